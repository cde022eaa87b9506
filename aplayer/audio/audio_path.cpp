// The sound path: decode, resample to the device's mix format, trim to the asked time after
// a seek, scale by the volume, and feed WASAPI. While the device plays, its played position
// is the clock; the device follows the clock's run state (pause, the start gate). Away from 1x
// the converted sound passes the tempo filter (pitch kept); the audio delay shifts the sound's
// times against the picture.
#include "aplayer/audio/audio_tempo.h"
#include "aplayer/demux/playback.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>

namespace aplayer {
namespace {

constexpr double kPrimeMs = 120;  // queued in the device before the sound counts as ready
// A frame without a time. Known times may be below 0: an audio delay shifts them there.
constexpr long long kNoTime = LLONG_MIN;

AVSampleFormat DeviceFormat(AudioOutput::SampleKind kind) {
  switch (kind) {
    case AudioOutput::kInt16: return AV_SAMPLE_FMT_S16;
    case AudioOutput::kInt32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_FLT;
  }
}

}  // namespace

bool Playback::ResampleFrame(AVFrame* frame, long long ms, std::vector<uint8_t>* out) {
  // Broadcast recordings change rate or channels midway (HE-AAC, a programme break): the
  // converter is made again for the new input.
  if (swr_ && (frame->sample_rate != swrRate_ || frame->format != swrFormat_ ||
               frame->ch_layout.nb_channels != swrChannels_))
    swr_free(&swr_);
  if (!swr_) {
    swrRate_ = frame->sample_rate;
    swrFormat_ = frame->format;
    swrChannels_ = frame->ch_layout.nb_channels;
    AVChannelLayout in{}, outLayout{};
    if (frame->ch_layout.nb_channels > 0 && frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_copy(&in, &frame->ch_layout);
    else
      av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
    av_channel_layout_default(&outLayout, audio_.Channels());
    swr_alloc_set_opts2(&swr_, &outLayout, DeviceFormat(audio_.Kind()), audio_.Rate(), &in,
                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&outLayout);
    if (!swr_ || swr_init(swr_) < 0) {
      swr_free(&swr_);
      return false;
    }
  }
  int capacity = swr_get_out_samples(swr_, frame->nb_samples);
  if (capacity <= 0) return true;
  int bpf = audio_.BytesPerFrame();
  size_t base = out->size();
  out->resize(base + static_cast<size_t>(capacity) * bpf);
  uint8_t* dst = out->data() + base;
  int n = swr_convert(swr_, &dst, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (n < 0) n = 0;
  // After a seek, the sound before the asked time is cut away.
  long long target = targetMs_;
  int skip = 0;
  if (ms != kNoTime && ms < target)
    skip = static_cast<int>(std::min<long long>(n, (target - ms) * audio_.Rate() / 1000));
  if (skip > 0) memmove(dst, dst + static_cast<size_t>(skip) * bpf, static_cast<size_t>(n - skip) * bpf);
  out->resize(base + static_cast<size_t>(n - skip) * bpf);
  return true;
}

void Playback::ApplyVolume(uint8_t* data, int frames) {
  int volume = muted_ ? 0 : volume_.load();
  if (volume >= 100) return;
  double gain = volume / 100.0;
  size_t samples = static_cast<size_t>(frames) * audio_.Channels();
  switch (audio_.Kind()) {
    case AudioOutput::kFloat32: {
      float* s = reinterpret_cast<float*>(data);
      for (size_t i = 0; i < samples; ++i) s[i] = static_cast<float>(s[i] * gain);
      break;
    }
    case AudioOutput::kInt16: {
      int16_t* s = reinterpret_cast<int16_t*>(data);
      for (size_t i = 0; i < samples; ++i) s[i] = static_cast<int16_t>(s[i] * gain);
      break;
    }
    case AudioOutput::kInt32: {
      int32_t* s = reinterpret_cast<int32_t*>(data);
      for (size_t i = 0; i < samples; ++i) s[i] = static_cast<int32_t>(s[i] * gain);
      break;
    }
  }
}

void Playback::AudioThread() {
  HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Sound that starves is heard at once; a late picture is only dropped.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> pending;  // converted sound not yet in the device
  size_t pendingOffset = 0;
  int serial = -1;
  bool ready = false, draining = false, ended = false;
  double baseMs = -1;  // media time of the first sample after the device's last reset
  int writeFailures = 0;
  int decoding = audioIndex_;  // the stream audioCodec_ decodes; a track switch changes it
  AudioTempo tempo;
  long long tempoFirstMs = kNoTime;  // time of the first sound fed to the filter since the serial began
  std::vector<uint8_t> converted;  // before the tempo filter
  double speed = 1;          // of this serial's sound
  long long delay = 0;       // the audio delay this serial's sound times carry
  const bool shifted = info_.video;  // sound alone has nothing to be early or late against
  double deviceLag = 0, rateWall = -1, ratePlayed = 0;  // see the clock sync below
  bool dead = false;     // the device refuses sound
  const int bpf = audio_.BytesPerFrame();
  PacketQueue::Item item;
  while (!quit_ && frame) {
    // The device follows the clock: started when it runs, stopped while paused.
    bool running = clock_.Running() && Current(serial);
    if (running && !audio_.Started() && !ended) audio_.Start();
    if (!running && audio_.Started()) audio_.Stop();
    if (audio_.Started() && baseMs >= 0 && !ended) {
      double played = audio_.PlayedMs();
      if (played >= 0) {
        // A device that plays less than the wall clock while its buffer is full is not slow:
        // it is filling a latency of its own (PulseAudio under wine does for its first two
        // seconds). The clock keeps real time across that; a starved device still holds it.
        double now = MediaClock::Now();
        if (rateWall < 0) {
          rateWall = now;
          ratePlayed = played;
        } else if (now - rateWall >= 100) {
          double wall = now - rateWall, progress = played - ratePlayed;
          if (progress < wall * 0.9 && audio_.QueuedFrames() * 1000.0 / audio_.Rate() > 30)
            deviceLag += wall - std::max(0.0, progress);
          else if (progress > wall)  // coarse position steps even out; the lag never goes below 0
            deviceLag = std::max(0.0, deviceLag - (progress - wall));
          rateWall = now;
          ratePlayed = played;
        }
        // A delay changed since the sound was timed moves the clock (and so the picture) at once.
        double delayChange = shifted ? static_cast<double>(audioDelayMs_ - delay) : 0;
        clock_.Sync(baseMs + (played + deviceLag) * speed + delayChange);
      }
    } else {
      rateWall = -1;  // measured again from the next start
    }
    if (serial >= 0 && audioQueue_.Serial() != serial) {
      // A seek: what waits for the device is from before it.
      pending.clear();
      pendingOffset = 0;
    }
    size_t left = pending.size() - pendingOffset;
    if (left > 0) {
      int frames = std::min(audio_.FreeFrames(), static_cast<int>(left / bpf));
      if (frames > 0) {
        uint8_t* chunk = pending.data() + pendingOffset;
        ApplyVolume(chunk, frames);
        if (audio_.Write(chunk, frames)) {
          pendingOffset += static_cast<size_t>(frames) * bpf;
          writeFailures = 0;
        } else if (++writeFailures > 50) {
          // The device went away (unplugged, its service restarted): the picture goes on
          // alone on the system clock, and the end no longer waits for sound.
          pending.clear();
          pendingOffset = 0;
          dead = true;
          deviceGone_ = true;
        }
      }
      if (pendingOffset == pending.size()) {
        pending.clear();
        pendingOffset = 0;
      }
      double queuedMs = audio_.QueuedFrames() * 1000.0 / audio_.Rate();
      bool full = pending.size() - pendingOffset > 0;
      if (!ready && Current(serial) && (queuedMs >= kPrimeMs || full)) {
        ready = true;
        Ready(serial, false);
      }
      if (full) {
        // Back when about 100 ms are left in the device: few wake-ups, no gap.
        Sleep(static_cast<DWORD>(std::max(5.0, std::min(50.0, queuedMs - 100))));
        continue;
      }
    }
    if (dead && Current(serial) && !ended) {
      audio_.Stop();
      ended = true;
      if (!ready) {
        ready = true;
        Ready(serial, false);
      }
      StreamEnded(serial, false);
    }
    if (dead) {
      pending.clear();
      pendingOffset = 0;
    }
    if (draining) {
      // Everything is in the device: the end comes when it has played out.
      if (!ready && Current(serial)) {
        ready = true;
        Ready(serial, false);
      }
      if (!ended && Current(serial) && (audio_.QueuedFrames() == 0 || !audio_.Started())) {
        if (audio_.QueuedFrames() == 0) {
          ended = true;
          audio_.Stop();
          StreamEnded(serial, false);
        }
      }
      // Still take a new serial (a seek) from the queue.
      if (!audioQueue_.Get(&item, std::chrono::milliseconds(10))) continue;
    } else if (!audioQueue_.Get(&item, std::chrono::milliseconds(10))) {
      continue;
    }
    if (item.serial != audioQueue_.Serial()) {
      if (item.packet) av_packet_free(&item.packet);
      continue;
    }
    if (item.serial != serial) {
      // A new start (open or seek): drop what is queued and count played time anew.
      avcodec_flush_buffers(audioCodec_);
      if (swr_) swr_init(swr_);
      audio_.Reset();
      pending.clear();
      pendingOffset = 0;
      serial = item.serial;
      ready = draining = ended = false;
      baseMs = -1;
      deviceLag = 0;
      rateWall = -1;
      speed = speed_;
      delay = shifted ? audioDelayMs_.load() : 0;
      if (!tempo.Configure(speed, audio_.Rate(), audio_.Channels(), DeviceFormat(audio_.Kind()))) speed = 1;
      tempo.Reset();
      tempoFirstMs = kNoTime;
    }
    if (item.packet && item.packet->stream_index != decoding) {
      // Another sound track from here on.
      avcodec_free_context(&audioCodec_);
      decoding = item.packet->stream_index;
      audioCodec_ = OpenDecoder(decoding);
    }
    if (!audioCodec_) {
      if (item.packet)
        av_packet_free(&item.packet);
      else
        draining = true;
      continue;
    }
    bool end = item.packet == nullptr;
    int sent = avcodec_send_packet(audioCodec_, item.packet);
    if (item.packet) av_packet_free(&item.packet);
    if (sent < 0 && !end) continue;
    while (avcodec_receive_frame(audioCodec_, frame) >= 0) {
      long long ms = frame->best_effort_timestamp == AV_NOPTS_VALUE
                         ? kNoTime
                         : ToMs(frame->best_effort_timestamp, decoding) + delay;
      size_t before = pending.size();
      bool wasEmpty = before == pendingOffset && baseMs < 0;
      bool ok;
      if (tempo.Active()) {
        // The filter holds some sound before it gives any: what comes out first is the sound
        // first fed in.
        converted.clear();
        ok = ResampleFrame(frame, ms, &converted) &&
             tempo.Process(converted.data(), static_cast<int>(converted.size() / bpf), &pending);
        if (tempoFirstMs == kNoTime && !converted.empty()) tempoFirstMs = ms;
        if (tempoFirstMs != kNoTime) ms = tempoFirstMs;
      } else {
        ok = ResampleFrame(frame, ms, &pending);
      }
      if (ok && wasEmpty && pending.size() > before) {
        long long target = targetMs_;
        if (ms > target + 20) {
          // The sound starts after the picture: silence until then, so the clock starts at the
          // target and the first pictures are not dropped as late.
          long long gap = std::min<long long>(ms - target, 5000 + std::max(0ll, delay));
          size_t bytes = static_cast<size_t>(gap / speed * audio_.Rate() / 1000) * bpf;
          pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(before), bytes, 0);
          baseMs = static_cast<double>(ms - gap);
        } else {
          baseMs = static_cast<double>(ms != kNoTime ? std::max(ms, target) : target);
        }
      }
      av_frame_unref(frame);
    }
    if (end) {
      if (tempo.Active()) tempo.Drain(&pending);
      draining = true;
    }
  }
  audio_.Stop();
  av_frame_free(&frame);
  if (SUCCEEDED(co)) CoUninitialize();
}

}  // namespace aplayer

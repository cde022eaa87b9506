// The sound path: decode, resample to the device's mix format, trim to the asked time after
// a seek, scale by the volume, and feed WASAPI. While the device plays, its played position
// is the clock; the device follows the clock's run state (pause, the start gate). Away from 1x
// the converted sound passes the tempo filter (pitch kept); the audio delay shifts the sound's
// times against the picture.
#include "aplayer/audio/audio_tempo.h"
#include "aplayer/audio/sound_shaper.h"
#include "aplayer/demux/playback.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/replaygain.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cmath>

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

void Playback::ShapeSound(SoundShaper& shaper, uint8_t* data, int frames, std::vector<float>* scratch) {
  shaper.SetVolume(volume_, muted_);
  shaper.SetNormalize(normalize_);
  shaper.SetReplayGainDb(ReplayGainDb());
  size_t samples = static_cast<size_t>(frames) * audio_.Channels();
  if (audio_.Kind() == AudioOutput::kFloat32) {
    shaper.Process(reinterpret_cast<float*>(data), frames);
    return;
  }
  // Integer devices: through float and back, rounded and held within the type.
  scratch->resize(samples);
  float* f = scratch->data();
  if (audio_.Kind() == AudioOutput::kInt16) {
    int16_t* s = reinterpret_cast<int16_t*>(data);
    for (size_t i = 0; i < samples; ++i) f[i] = s[i] / 32768.0f;
    shaper.Process(f, frames);
    for (size_t i = 0; i < samples; ++i) s[i] = static_cast<int16_t>(std::lrint(std::clamp(f[i] * 32768.0f, -32768.0f, 32767.0f)));
  } else {
    int32_t* s = reinterpret_cast<int32_t*>(data);
    for (size_t i = 0; i < samples; ++i) f[i] = static_cast<float>(s[i] / 2147483648.0);
    shaper.Process(f, frames);
    for (size_t i = 0; i < samples; ++i)
      s[i] = static_cast<int32_t>(std::llrint(std::clamp(f[i] * 2147483648.0, -2147483648.0, 2147483647.0)));
  }
}

void Playback::ReadReplayGain() {
  replayGainTrackDb_.reset();
  replayGainAlbumDb_.reset();
  if (audioIndex_ < 0) return;
  const AVStream* st = format_->streams[audioIndex_];
  // The tags (Vorbis comments, APE, ID3 TXXX): the stream's, else the file's.
  auto tag = [&](const char* key) -> std::optional<double> {
    for (const AVDictionary* d : {static_cast<const AVDictionary*>(st->metadata),
                                  static_cast<const AVDictionary*>(format_->metadata)})
      if (const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0))
        if (std::optional<double> db = ParseReplayGainDb(e->value)) return db;
    return std::nullopt;
  };
  replayGainTrackDb_ = tag("REPLAYGAIN_TRACK_GAIN");
  replayGainAlbumDb_ = tag("REPLAYGAIN_ALBUM_GAIN");
  // What the demuxer read of its own (MP3's LAME header, an MP4's): in units of 1/100000 dB.
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_REPLAYGAIN, &size);
  if (data && size >= sizeof(AVReplayGain)) {
    const AVReplayGain* g = reinterpret_cast<const AVReplayGain*>(data);
    if (!replayGainTrackDb_ && g->track_gain != INT32_MIN) replayGainTrackDb_ = g->track_gain / 100000.0;
    if (!replayGainAlbumDb_ && g->album_gain != INT32_MIN) replayGainAlbumDb_ = g->album_gain / 100000.0;
  }
}

double Playback::ReplayGainDb() const {
  switch (replayGain_.load()) {
    case kReplayGainAlbum:
      if (replayGainAlbumDb_) return *replayGainAlbumDb_;
      [[fallthrough]];  // an album gain missing: the track's
    case kReplayGainTrack: return replayGainTrackDb_.value_or(0);
    default: return 0;
  }
}

bool Playback::ReopenSound(double now, int* bpf) {
  // Sound from here on goes to the device Open picks (the wanted one, else the default); the
  // converter is made again for its format, and what played is played again from the clock's
  // time, as a speed change does: the position stays where it is.
  audio_.Open();
  if (!audio_.IsOpen()) return false;
  swr_free(&swr_);
  *bpf = audio_.BytesPerFrame();
  Seek(static_cast<long long>(now));
  return true;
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
  double retryAt = 0;    // dead: when to look for a device again
  int bpf = audio_.BytesPerFrame();
  SoundShaper shaper;
  shaper.Configure(audio_.Rate(), audio_.Channels());
  std::vector<float> scratch;
  size_t shaped = 0;  // bytes of `pending` through the shaper (once each: it holds state)
  PacketQueue::Item item;
  while (!quit_ && frame) {
    // Another device: asked for, Windows' default changed (when following it), the device
    // went away, or none was left and one may be back. Within a second, the clock kept.
    bool lost = audio_.Lost() || (!dead && writeFailures > 50);
    if (audio_.TakeSwitch() || lost || (dead && MediaClock::Now() >= retryAt)) {
      if (ReopenSound(clock_.Time(), &bpf)) {
        shaper.Configure(audio_.Rate(), audio_.Channels());
        dead = ended = false;
        deviceGone_ = false;
        writeFailures = 0;
        pending.clear();
        pendingOffset = shaped = 0;
      } else if (!dead) {
        // None left: the picture goes on alone on the system clock, and the end no longer
        // waits for sound; a device is looked for again each second.
        dead = true;
        deviceGone_ = true;
        pending.clear();
        pendingOffset = shaped = 0;
        if (Current(serial) && !ended) {
          ended = true;
          if (!ready) {
            ready = true;
            Ready(serial, false);
          }
          StreamEnded(serial, false);
        }
      }
      if (dead) retryAt = MediaClock::Now() + 1000;
    }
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
      pendingOffset = shaped = 0;
    }
    size_t left = pending.size() - pendingOffset;
    if (left > 0) {
      int frames = std::min(audio_.FreeFrames(), static_cast<int>(left / bpf));
      if (frames > 0 && !dead) {
        uint8_t* chunk = pending.data() + pendingOffset;
        size_t end = pendingOffset + static_cast<size_t>(frames) * bpf;
        if (shaped < end) {
          size_t from = std::max(shaped, pendingOffset);
          ShapeSound(shaper, pending.data() + from, static_cast<int>((end - from) / bpf), &scratch);
          shaped = end;
        }
        if (audio_.Write(chunk, frames)) {
          pendingOffset = end;
          writeFailures = 0;
        } else {
          ++writeFailures;  // many in a row count as a device gone (above)
        }
      }
      if (pendingOffset == pending.size()) {
        pending.clear();
        pendingOffset = shaped = 0;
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
      ended = true;
      if (!ready) {
        ready = true;
        Ready(serial, false);
      }
      StreamEnded(serial, false);
    }
    if (dead) {
      pending.clear();
      pendingOffset = shaped = 0;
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
      pendingOffset = shaped = 0;
      shaper.Reset();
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

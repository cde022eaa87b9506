/*
 * Opens the media, takes what the request asks for from its packets and hands one result to a
 * callback. The constructor starts the thread; Run calls Work, which opens the input and either
 * goes on to ReadTrack or decodes one sound stream into a SpeechDetector and gives its decisions
 * and the cues to AlignCues. For a network address FFmpeg reads through ReadPacket and SeekPacket,
 * which share http_, avioPos_ and bytesRead_. Cancellation comes from another thread through
 * cancel_, which the packet loops and FFmpeg's interrupt callback check; a job cancelled before
 * its end delivers no result.
 */
#include "aplayer/sub/subtitle_sync.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include "aplayer/core/gbk.h"
#include "aplayer/stream/http_avio.h"
#include "aplayer/sub/speech_detect.h"
#include "aplayer/sub/subtitle_file.h"

namespace aplayer {

namespace {

constexpr int kAvioBuffer = 64 * 1024;
// An alignment needs a few minutes of speech; a sound shorter than this is not worth it.
constexpr long long kMinSoundMs = 20000;

// Case does not matter in the prefix. What does not match is opened by FFmpeg itself, without the
// HttpReader and so without the byte bound.
bool IsNetwork(const std::wstring& url) {
  return _wcsnicmp(url.c_str(), L"http://", 7) == 0 || _wcsnicmp(url.c_str(), L"https://", 8) == 0;
}

// These four owners free their FFmpeg object on every early return and on an exception; the free
// calls accept a pointer that is still null.
struct Format {
  AVFormatContext* ctx = nullptr;
  ~Format() { avformat_close_input(&ctx); }
};
struct Codec {
  AVCodecContext* ctx = nullptr;
  ~Codec() { avcodec_free_context(&ctx); }
};
struct Resampler {
  SwrContext* ctx = nullptr;
  ~Resampler() { swr_free(&ctx); }
};
struct Io {
  AVIOContext* ctx = nullptr;
  ~Io() {
    // FFmpeg may have replaced the buffer it was given, so the one freed is the context's current
    // one; avio_context_free leaves the buffer alone.
    if (ctx) av_freep(&ctx->buffer);
    avio_context_free(&ctx);
  }
};

// "0:01:02.35": an ASS event time.
std::string AssTime(long long ms) {
  char buf[32];
  // 3723456 ms gives 1:02:03.45: the hundredths are cut off, not rounded.
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%02lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 / 10);
  return buf;
}

}  // namespace

SubtitleSyncJob::SubtitleSyncJob(SubtitleSyncRequest request, std::function<void(int)> progress,
                                 std::function<void(const SubtitleSyncResult&)> done)
    : request_(std::move(request)), progress_(std::move(progress)), done_(std::move(done)) {
  // Started in the body, when all members are built, as Run uses them at once.
  thread_ = std::thread([this] { Run(); });
}

SubtitleSyncJob::~SubtitleSyncJob() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

void SubtitleSyncJob::Cancel() {
  // The flag is set before the lock is taken. Work stores the reader under the same lock and looks
  // at the flag afterwards, so either the reader is aborted here or Work sees the flag before it
  // connects.
  cancel_ = true;
  std::lock_guard<std::mutex> g(httpLock_);
  if (http_) http_->Abort();
}

void SubtitleSyncJob::Run() {
  SubtitleSyncResult result;
  try {
    result = Work();
  } catch (...) {
    result.outcome = SubtitleSyncOutcome::kFailed;  // out of memory on a huge file: said, not thrown
  }
  {
    std::lock_guard<std::mutex> g(httpLock_);
    // Work has returned, so its demuxer no longer calls into the reader; the lock keeps Cancel
    // from aborting it while it is destroyed.
    http_.reset();
  }
  // The callback runs before finished_ is set, so Finished() means it has returned. It must not
  // destroy the job: the destructor joins this very thread.
  if (!cancel_ && done_) done_(result);
  finished_ = true;
}

int SubtitleSyncJob::Interrupt(void* self) { return static_cast<SubtitleSyncJob*>(self)->cancel_ ? 1 : 0; }

int SubtitleSyncJob::ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<SubtitleSyncJob*>(opaque);
  // Past the bound the sound simply ends: what was heard so far is aligned.
  const long long bound = self->request_.maxNetworkBytes;
  if (bound > 0 && self->bytesRead_ >= bound) return AVERROR_EOF;
  const long long before = self->avioPos_;
  int n = HttpAvioRead(*self->http_, &self->avioPos_, buffer, size);
  // Only the distance moved by reading counts, not a seek, so the bound limits bytes read and not
  // the offset reached. It is checked before a read, so the last one may pass it: with a bound of
  // 100000 and full reads of 65536, the second ends at 131072 and the third gets the end of file.
  if (n > 0) self->bytesRead_ += self->avioPos_ - before;
  return n;
}

int64_t SubtitleSyncJob::SeekPacket(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<SubtitleSyncJob*>(opaque);
  return HttpAvioSeek(*self->http_, &self->avioPos_, offset, whence);
}

SubtitleSyncResult SubtitleSyncJob::Work() {
  // The outcome starts as kFailed, so each plain return below reports a failure.
  SubtitleSyncResult result;
  Io io;          // declared first: the demuxer goes before the reading it was given
  Format format;
  // Allocated by hand so that the interrupt callback and the custom reading are in place before
  // the open, which may already block.
  format.ctx = avformat_alloc_context();
  if (!format.ctx) return result;
  format.ctx->interrupt_callback.callback = &SubtitleSyncJob::Interrupt;
  format.ctx->interrupt_callback.opaque = this;
  std::string name;
  if (IsNetwork(request_.url)) {
    {
      std::lock_guard<std::mutex> g(httpLock_);
      http_.reset(new HttpReader(request_.url, request_.cookie, nullptr, nullptr));
    }
    if (cancel_) return result;
    int status = 0;
    if (!http_->Connect(&status)) return result;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
    io.ctx = buffer ? avio_alloc_context(buffer, kAvioBuffer, 0, this, &SubtitleSyncJob::ReadPacket, nullptr,
                                         &SubtitleSyncJob::SeekPacket)
                    : nullptr;
    if (!io.ctx) {
      // Without a context the buffer still belongs to this function; av_free accepts null if the
      // allocation itself failed.
      av_free(buffer);
      return result;
    }
    format.ctx->pb = io.ctx;
    // Tells avformat_close_input to leave pb alone; Io frees it.
    format.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Reading goes through pb, so the name only helps FFmpeg guess the format by its extension.
    // Cutting the query turns "a.mkv?x=1" into "a.mkv".
    name = qv::WideToUtf8(request_.url.substr(0, request_.url.find_first_of(L"?#")));
  } else {
    name = qv::WideToUtf8(request_.url);
  }
  if (avformat_open_input(&format.ctx, name.c_str(), nullptr, nullptr) < 0) {
    format.ctx = nullptr;  // freed by the failed open
    return result;
  }
  // An error here is tolerated as long as some streams were found.
  if (avformat_find_stream_info(format.ctx, nullptr) < 0 && format.ctx->nb_streams == 0) return result;
  AVFormatContext* fmt = format.ctx;
  if (request_.wholeTrack) return ReadTrack(fmt);
  // An index that is out of range or not a sound stream falls back to FFmpeg's own choice, as -1
  // does.
  int audio = request_.audioStream;
  if (audio < 0 || audio >= static_cast<int>(fmt->nb_streams) ||
      fmt->streams[audio]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
    audio = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const int subtitle = request_.subtitleStream;
  if (audio < 0) {
    result.outcome = SubtitleSyncOutcome::kNoSound;
    return result;
  }
  // Only the sound (and the text track) is read on: the pictures are skipped by the demuxer.
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    fmt->streams[i]->discard = static_cast<int>(i) == audio || static_cast<int>(i) == subtitle ? AVDISCARD_DEFAULT
                                                                                                 : AVDISCARD_ALL;
  AVStream* sound = fmt->streams[audio];
  const AVCodec* decoder = avcodec_find_decoder(sound->codecpar->codec_id);
  Codec codec;
  codec.ctx = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  if (!codec.ctx || avcodec_parameters_to_context(codec.ctx, sound->codecpar) < 0) return result;
  codec.ctx->pkt_timebase = sound->time_base;
  codec.ctx->thread_count = 1;  // one core: playback has the others
  // Decoders that can (AC-3, DTS) mix down to one channel themselves, a good part of the work.
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  av_opt_set_chlayout(codec.ctx, "downmix", &mono, AV_OPT_SEARCH_CHILDREN);
  if (avcodec_open2(codec.ctx, decoder, nullptr) < 0) {
    result.outcome = SubtitleSyncOutcome::kNoSound;
    return result;
  }

  // FFmpeg gives start_time in microseconds. It is taken off each time below, so that 0 is the
  // start of the media: with a start_time of 1400000, a cue stamped 3400 ms counts as 2000 ms.
  const long long startMs = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time / 1000 : 0;
  const long long durationMs = fmt->duration > 0 ? fmt->duration / 1000 : 0;
  // The bytes expected to be read, for the progress: the length, or the bound if that is smaller.
  // For a local file it is 0 and the progress goes by time.
  const long long totalBytes = http_ ? (request_.maxNetworkBytes > 0 && http_->Length() > 0
                                            ? std::min(http_->Length(), request_.maxNetworkBytes)
                                            : http_->Length())
                                     : 0;
  std::vector<CueSpan> cues = request_.cues;
  SpeechDetector detector;
  Resampler swr;
  std::vector<float> mixed;
  long long samplesOut = 0;  // at kSpeechRate from media position 0
  int lastPercent = -1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Takes one decoded frame to mono floats at kSpeechRate and on to the detector. The resampler is
  // made from the first frame, when the decoder's real format and layout are known. False means it
  // could not be set up, which ends the job as failed.
  auto feed = [&](AVFrame* f) {
    if (!swr.ctx) {
      AVChannelLayout in{};
      if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&in, &f->ch_layout);
      else
        av_channel_layout_default(&in, std::max(1, f->ch_layout.nb_channels));
      swr_alloc_set_opts2(&swr.ctx, &mono, AV_SAMPLE_FMT_FLT, kSpeechRate, &in,
                          static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      if (!swr.ctx || swr_init(swr.ctx) < 0) return false;
      // The first sound may start after position 0 (or a gap follows a cut): silence up to it.
      if (f->pts != AV_NOPTS_VALUE) {
        long long at = av_rescale_q(f->pts, sound->time_base, AVRational{1, 1000}) - startMs;
        // A first frame at 1500 ms, with nothing pushed yet, is due one and a half seconds of
        // silence. The limit of 24 hours keeps a wild timestamp from asking for a huge buffer.
        long long due = at * kSpeechRate / 1000 - samplesOut;
        if (due > 0 && due < 24LL * 3600 * kSpeechRate) {
          std::vector<float> silence(static_cast<size_t>(due), 0.0f);
          detector.Push(silence.data(), silence.size());
          samplesOut += due;
        }
      }
    }
    // An upper bound that includes samples the resampler holds back; swr_convert returns the true
    // count, and only that many are pushed.
    int capacity = swr_get_out_samples(swr.ctx, f->nb_samples);
    if (capacity <= 0) return true;
    mixed.resize(static_cast<size_t>(capacity));
    uint8_t* dst = reinterpret_cast<uint8_t*>(mixed.data());
    int n = swr_convert(swr.ctx, &dst, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (n > 0) {
      detector.Push(mixed.data(), static_cast<size_t>(n));
      samplesOut += n;
    }
    return true;
  };
  bool ok = packet && frame;
  while (ok && !cancel_) {
    int r = av_read_frame(fmt, packet);
    if (r < 0) break;  // the end, the byte bound, or a read that failed for good: align what came
    if (packet->stream_index == audio) {
      // A packet the decoder refuses is passed over and the reading goes on.
      if (avcodec_send_packet(codec.ctx, packet) >= 0)
        while (avcodec_receive_frame(codec.ctx, frame) >= 0) {
          ok = feed(frame);
          av_frame_unref(frame);
          if (!ok) break;
        }
      // Stays -1, and nothing is reported, when neither length is known. Otherwise it stops at 99:
      // 30 of 40 million bytes give 75.
      int percent = -1;
      if (totalBytes > 0)
        percent = static_cast<int>(std::min<long long>(99, bytesRead_ * 100 / totalBytes));
      else if (durationMs > 0)
        percent = static_cast<int>(std::min<long long>(99, samplesOut * 1000 / kSpeechRate * 100 / durationMs));
      if (percent > lastPercent && progress_) progress_(lastPercent = percent);
    } else if (packet->stream_index == subtitle && packet->pts != AV_NOPTS_VALUE) {
      // The text is not decoded: the packet's time and duration are all the alignment needs. Cues
      // without a length are left out.
      AVStream* text = fmt->streams[subtitle];
      long long start = av_rescale_q(packet->pts, text->time_base, AVRational{1, 1000}) - startMs;
      long long length = packet->duration > 0 ? av_rescale_q(packet->duration, text->time_base, AVRational{1, 1000}) : 0;
      if (start >= 0 && length > 0 && cues.size() < 200000) cues.push_back({start, start + length});
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  if (cancel_ || !ok) return result;
  detector.Finish();
  // There is one decision per hop, so the count times the hop is the length heard, silence pushed
  // at the start included.
  if (static_cast<long long>(detector.Speech().size()) * kSpeechHopMs < kMinSoundMs) {
    result.outcome = SubtitleSyncOutcome::kNoSound;
    return result;
  }
  // Cues from the request and from packets share this list, and packets need not come in order of
  // start time.
  std::sort(cues.begin(), cues.end(), [](const CueSpan& a, const CueSpan& b) { return a.start_ms < b.start_ms; });
  AlignOptions options;
  options.cancel = &cancel_;
  AlignOptions loose = options;
  loose.min_confidence = 0;  // to say how close the best came
  std::optional<SubtitleTiming> timing = AlignCues(detector.Speech(), cues, options);
  // A cancelled alignment may come back empty; leaving here keeps it from being taken as unclear
  // and run a second time.
  if (cancel_) return result;
  if (timing) {
    result.outcome = SubtitleSyncOutcome::kAligned;
    result.timing = *timing;
    result.confidence = timing->confidence;
  } else {
    // Only the confidence of this second run is passed on; its timing is not.
    std::optional<SubtitleTiming> best = AlignCues(detector.Speech(), cues, loose);
    result.outcome = SubtitleSyncOutcome::kUnclear;
    result.confidence = best ? best->confidence : 0;
  }
  return result;
}

SubtitleSyncResult SubtitleSyncJob::ReadTrack(AVFormatContext* fmt) {
  SubtitleSyncResult result;
  const int index = request_.subtitleStream;
  if (index < 0 || index >= static_cast<int>(fmt->nb_streams)) return result;
  AVStream* stream = fmt->streams[index];
  const AVCodecDescriptor* kind = avcodec_descriptor_get(stream->codecpar->codec_id);
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  // Picture subtitles carry no event text to put into a script, so they end here as failed.
  if (!kind || !(kind->props & AV_CODEC_PROP_TEXT_SUB) || !decoder) return result;
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    fmt->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  Codec codec;
  codec.ctx = avcodec_alloc_context3(decoder);
  if (!codec.ctx || avcodec_parameters_to_context(codec.ctx, stream->codecpar) < 0) return result;
  codec.ctx->pkt_timebase = stream->time_base;
  if (avcodec_open2(codec.ctx, decoder, nullptr) < 0) return result;
  const AVCodecID id = stream->codecpar->codec_id;
  // An ASS track keeps its own header; the others are drawn in the default style, as the first.
  std::string script = (id == AV_CODEC_ID_ASS || id == AV_CODEC_ID_SSA) && codec.ctx->subtitle_header
                           ? std::string(reinterpret_cast<const char*>(codec.ctx->subtitle_header),
                                         codec.ctx->subtitle_header_size)
                           : DefaultAssHeader();
  // The first Dialogue line has to start on a line of its own.
  if (!script.empty() && script.back() != '\n') script += '\n';
  const long long startMs = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time / 1000 : 0;
  const long long totalBytes = http_ ? http_->Length() : avio_size(fmt->pb);
  AVPacket* packet = av_packet_alloc();
  int lastPercent = -1;
  size_t events = 0;
  // A read error or the byte bound ends the loop just as the end of the file does, and the events
  // gathered so far become the script.
  while (packet && !cancel_ && av_read_frame(fmt, packet) >= 0) {
    AVSubtitle sub{};
    int got = 0;
    if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE &&
        avcodec_decode_subtitle2(codec.ctx, &sub, &got, packet) >= 0 && got) {
      long long start = av_rescale_q(packet->pts, stream->time_base, AVRational{1, 1000}) - startMs;
      // The decoder's display time comes first, then the packet's duration, then three seconds
      // when neither is given.
      long long length = sub.end_display_time > 0 && sub.end_display_time != UINT32_MAX
                             ? sub.end_display_time
                             : packet->duration > 0 ? av_rescale_q(packet->duration, stream->time_base, AVRational{1, 1000})
                                                    : 3000;
      start += sub.start_display_time;
      for (unsigned i = 0; i < sub.num_rects && start >= 0 && events < 200000; ++i) {
        // FFmpeg's event: ReadOrder, Layer, Style, ... Text; a script's: Layer, Start, End, Style, ...
        const char* ass = sub.rects[i]->ass;
        if (!ass) continue;
        const std::string line = ass;
        // "5,0,Default,,0,0,0,,Hi" has its first commas at 1 and 3. The 5 is dropped, the layer 0
        // kept and the times put after it: for 1000 to 3000 ms, "Dialogue:
        // 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Hi".
        const size_t a = line.find(','), b = a == std::string::npos ? a : line.find(',', a + 1);
        if (b == std::string::npos) continue;
        script += "Dialogue: " + line.substr(a + 1, b - a - 1) + "," + AssTime(start) + "," + AssTime(start + length) +
                  line.substr(b) + "\n";
        ++events;
      }
      avsubtitle_free(&sub);
    }
    av_packet_unref(packet);
    if (totalBytes > 0 && progress_) {
      // Goes by the position in the input, which serves local files and network addresses alike.
      int percent = static_cast<int>(std::min<long long>(99, avio_tell(fmt->pb) * 100 / totalBytes));
      if (percent > lastPercent) progress_(lastPercent = percent);
    }
  }
  av_packet_free(&packet);
  if (cancel_) return result;
  result.outcome = SubtitleSyncOutcome::kTrack;
  result.script = std::move(script);
  return result;
}

}  // namespace aplayer

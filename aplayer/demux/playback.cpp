// Opening, the demux thread, seeking and the start gate. The sound and picture threads are in
// audio_path.cpp and video_path.cpp.
#include "aplayer/demux/playback.h"
#include "aplayer/stream/avio_seek.h"
#include "aplayer/sub/subtitle_picture_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <mmsystem.h>

#include <algorithm>
#include <cstring>

#include "aplayer/core/gbk.h"
#include "aplayer/video/hw_decode.h"
#include "aplayer/stream/http_avio.h"
#include "aplayer/sub/srt.h"

namespace aplayer {
namespace {

constexpr ULONGLONG kOpenTimeoutMs = 20000;
constexpr long long kQueueBytesCap = 48ll * 1024 * 1024;  // both packet queues together
constexpr int kAvioBuffer = 64 * 1024;
constexpr ULONGLONG kScrubHoldMs = 400;  // a seek while scrubbing waits this long for the last one's picture

bool IsNetwork(const std::wstring& s) {
  return _wcsnicmp(s.c_str(), L"http://", 7) == 0 || _wcsnicmp(s.c_str(), L"https://", 8) == 0;
}

std::wstring CodecName(AVCodecID id) {
  const char* name = avcodec_get_name(id);
  return qv::Utf8ToWide(name ? name : "?");
}

// A codec FFmpeg does not know at all is named by its four-character code.
std::wstring CodecName(const AVCodecParameters* p) {
  if (p->codec_id != AV_CODEC_ID_NONE || !p->codec_tag) return CodecName(p->codec_id);
  char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
  av_fourcc_make_string(tag, p->codec_tag);
  return qv::Utf8ToWide(tag);
}

}  // namespace

bool IsTextSubtitle(const AVCodecParameters* p) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

bool IsPictureSubtitle(const AVCodecParameters* p) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id);
  return d && (d->props & AV_CODEC_PROP_BITMAP_SUB);
}

Playback::Playback(FrameSink* sink, AudioOutput* audio, PlaybackEvents events)
    : sink_(sink), events_(std::move(events)), audio_(*audio) {
  av_log_set_level(AV_LOG_QUIET);  // the engine reports through its states, never a console
}

Playback::~Playback() {
  quit_ = true;
  Abort();
  videoQueue_.Abort();
  audioQueue_.Abort();
  wake_.notify_all();
  for (std::thread* t : {&demux_, &video_, &sound_})
    if (t->joinable()) t->join();
  // Stopped and emptied for the next media; a device that went away is opened anew then.
  if (deviceGone_)
    audio_.Close();
  else
    audio_.Reset();
  av_frame_free(&shown_);
  videoDecoder_.reset();
  avcodec_free_context(&audioCodec_);
  avcodec_free_context(&subtitleCodec_);
  avformat_close_input(&format_);
  if (hls_) {
    HlsIo::FreeContext(&avio_);
  } else if (avio_) {
    av_freep(&avio_->buffer);
    avio_context_free(&avio_);
  }
  swr_free(&swr_);
  for (StreamInfo& s : streams_) avcodec_parameters_free(&s.par);
  {
    std::lock_guard<std::mutex> g(gateLock_);
    KeepTimerFine(false);
  }
  std::lock_guard<std::mutex> g(readerLock_);
  http_.reset();
}

void Playback::Abort() {
  abort_ = true;
  std::lock_guard<std::mutex> g(readerLock_);
  if (http_) http_->Abort();
  if (hls_) hls_->Abort();
}

int Playback::InterruptCallback(void* opaque) {
  auto* self = static_cast<Playback*>(opaque);
  return self->abort_ || (self->openDeadline_ && GetTickCount64() > self->openDeadline_) ? 1 : 0;
}

int Playback::ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<Playback*>(opaque);
  return HttpAvioRead(*self->http_, &self->avioPos_, buffer, size);
}

int64_t Playback::SeekPacket(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Playback*>(opaque);
  return HttpAvioSeek(*self->http_, &self->avioPos_, offset, whence);
}

OpenResult Playback::Open(const std::wstring& url, const std::string& cookie, std::wstring* missing) {
  openDeadline_ = GetTickCount64() + kOpenTimeoutMs;
  format_ = avformat_alloc_context();
  if (!format_) return OpenResult::kFailed;
  format_->interrupt_callback.callback = &Playback::InterruptCallback;
  format_->interrupt_callback.opaque = this;
  std::string name;
  if (IsNetwork(url)) {
    {
      std::lock_guard<std::mutex> g(readerLock_);
      if (abort_) return OpenResult::kFailed;
      http_.reset(new HttpReader(url, cookie, events_.received, events_.stalled));
    }
    int status = 0;
    if (!http_->Connect(&status)) return OpenResult::kFailed;
    uint8_t head[4096];
    int got = http_->Read(0, head, sizeof head);
    if (got > 0 && LooksLikeHls(head, got)) {
      if (OpenHls(url, cookie) != OpenResult::kOk) return OpenResult::kFailed;
      if (avformat_find_stream_info(format_, nullptr) < 0 && format_->nb_streams == 0) return OpenResult::kFailed;
      OpenResult result = OpenStreams(missing);
      openDeadline_ = 0;
      return abort_ ? OpenResult::kFailed : result;
    }
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
    avio_ = buffer ? avio_alloc_context(buffer, kAvioBuffer, 0, this, &Playback::ReadPacket, nullptr,
                                        &Playback::SeekPacket)
                   : nullptr;
    if (!avio_) {
      av_free(buffer);
      return OpenResult::kFailed;
    }
    format_->pb = avio_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The address's path still helps the probe by its extension.
    name = qv::WideToUtf8(url.substr(0, url.find_first_of(L"?#")));
  } else {
    DWORD attributes = GetFileAttributesW(url.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return OpenResult::kFailed;
    name = qv::WideToUtf8(url);  // FFmpeg opens UTF-8 names with the wide file API
  }
  if (avformat_open_input(&format_, name.c_str(), nullptr, nullptr) < 0) return OpenResult::kFailed;
  if (avformat_find_stream_info(format_, nullptr) < 0 && format_->nb_streams == 0) return OpenResult::kFailed;
  OpenResult result = OpenStreams(missing);
  openDeadline_ = 0;
  return abort_ ? OpenResult::kFailed : result;
}

OpenResult Playback::OpenHls(const std::wstring& url, const std::string& cookie) {
  std::string text;
  uint8_t chunk[16 * 1024];
  while (text.size() < kMaxHlsPlaylistBytes) {
    int n = http_->Read(static_cast<long long>(text.size()), chunk, sizeof chunk);
    if (n < 0) return OpenResult::kFailed;
    if (n == 0) break;
    text.append(reinterpret_cast<char*>(chunk), static_cast<std::size_t>(n));
  }
  {
    std::lock_guard<std::mutex> g(readerLock_);
    if (abort_) return OpenResult::kFailed;
    http_.reset();
    hls_.reset(new HlsIo(url, cookie, events_.received, events_.stalled, sink_->ShownHeight()));
  }
  AVDictionary* options = nullptr;
  avio_ = hls_->Attach(format_, text, &options);
  if (!avio_) {
    av_dict_free(&options);
    return OpenResult::kFailed;
  }
  format_->pb = avio_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  int opened = avformat_open_input(&format_, hls_->TopName().c_str(), av_find_input_format("hls"), &options);
  av_dict_free(&options);
  return opened < 0 ? OpenResult::kFailed : OpenResult::kOk;
}

// Any thread: works from the parameters copied at open.
AVCodecContext* Playback::OpenDecoder(int index) {
  if (index < 0 || index >= static_cast<int>(streams_.size()) || !streams_[index].par) return nullptr;
  const StreamInfo& stream = streams_[index];
  const AVCodec* codec = avcodec_find_decoder(stream.par->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  bool ok = avcodec_parameters_to_context(ctx, stream.par) >= 0;
  ctx->pkt_timebase = AVRational{stream.tbNum, stream.tbDen};
  if (stream.par->codec_type == AVMEDIA_TYPE_VIDEO) {
    ctx->thread_count = DecoderThreads(stream.par->width, stream.par->height,
                                       static_cast<int>(std::thread::hardware_concurrency()));
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  if (!ok || avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

OpenResult Playback::OpenStreams(std::wstring* missing) {
  // Per kind: the largest picture / the first sound stream that has a decoder. A kind that is
  // present with no decodable stream is a missing decoder, never silently dropped.
  // Unknown codecs are AV_CODEC_ID_NONE too: the first stream missing its decoder, by kind.
  const AVCodecParameters* videoMissing = nullptr;
  const AVCodecParameters* audioMissing = nullptr;
  long long bestArea = -1;
  streams_.resize(format_->nb_streams);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* s = format_->streams[i];
    StreamInfo& si = streams_[i];
    si.timeBase = av_q2d(s->time_base);
    si.tbNum = s->time_base.num;
    si.tbDen = s->time_base.den;
    si.sarNum = s->sample_aspect_ratio.num;
    si.sarDen = s->sample_aspect_ratio.den;
    size_t matrixSize = 0;
    if (const uint8_t* m = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize))
      if (matrixSize >= 9 * sizeof(int32_t)) si.orientation = OrientationFromMatrix(reinterpret_cast<const int32_t*>(m));
    AVFieldOrder fields = s->codecpar->field_order;
    si.interlaced = fields == AV_FIELD_TT || fields == AV_FIELD_BB || fields == AV_FIELD_TB || fields == AV_FIELD_BT;
    si.par = avcodec_parameters_alloc();
    if (si.par) avcodec_parameters_copy(si.par, s->codecpar);
  }
  BuildTracks();
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* s = format_->streams[i];
    AVCodecParameters* p = s->codecpar;
    s->discard = AVDISCARD_ALL;
    bool decodable = avcodec_find_decoder(p->codec_id) != nullptr;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      long long area = static_cast<long long>(p->width) * p->height;
      if (decodable && area > bestArea) {
        bestArea = area;
        videoIndex_ = static_cast<int>(i);
      } else if (!decodable && !videoMissing) {
        videoMissing = p;
      }
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && !decodable && !audioMissing) {
      audioMissing = p;
    }
    if (p->codec_type == AVMEDIA_TYPE_SUBTITLE && (s->disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED)))
      defaultSubtitle_ = true;
  }
  // Sound and subtitles by the viewer's languages, then the flags, then the first.
  {
    std::lock_guard<std::mutex> g(trackLock_);
    auto streamOf = [this](TrackKind kind) {
      const TrackRecord* t = FindTrack(tracks_, kind, PickTrack(tracks_, kind, languages_));
      return t ? t->stream : -1;
    };
    audioIndex_ = streamOf(TrackKind::kAudio);
    subtitleIndex_ = streamOf(TrackKind::kSubtitle);
  }
  if (subtitleIndex_ >= 0) pictureSubtitles_ = IsPictureSubtitle(format_->streams[subtitleIndex_]->codecpar);
  if (videoIndex_ < 0 && videoMissing) {
    *missing = L"video decoder: " + CodecName(videoMissing);
    return OpenResult::kNoDecoder;
  }
  if (audioIndex_ < 0 && audioMissing) {
    *missing = L"audio decoder: " + CodecName(audioMissing);
    return OpenResult::kNoDecoder;
  }
  if (videoIndex_ >= 0) {
    videoDecoder_.reset(new VideoDecoder);
    const StreamInfo& si = streams_[videoIndex_];
    if (!si.par || !videoDecoder_->Open(si.par, AVRational{si.tbNum, si.tbDen}, allowHardware_)) {
      *missing = L"video decoder: " + CodecName(format_->streams[videoIndex_]->codecpar);
      return OpenResult::kNoDecoder;
    }
    AVStream* s = format_->streams[videoIndex_];
    bool swaps = TurnedBy(streams_[videoIndex_].orientation, Picture().rotation).Swaps();
    width_ = swaps ? s->codecpar->height : s->codecpar->width;  // as shown
    height_ = swaps ? s->codecpar->width : s->codecpar->height;
    info_.video = true;
    // Some decoders (RealVideo) learn the size only from the first picture: the container's.
    info_.width = s->codecpar->width > 0 ? s->codecpar->width : videoDecoder_->Context()->width;
    info_.height = s->codecpar->height > 0 ? s->codecpar->height : videoDecoder_->Context()->height;
    AVRational sar = av_guess_sample_aspect_ratio(format_, s, nullptr);
    double par = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    if (info_.width > 0 && info_.height > 0) info_.aspect = info_.width * par / info_.height;
    AVRational rate = av_guess_frame_rate(format_, s, nullptr);
    if (rate.num > 0 && rate.den > 0) frameMs_ = std::min(1000.0 / av_q2d(rate), 200.0);
    s->discard = AVDISCARD_DEFAULT;
  }
  if (audioIndex_ >= 0) {
    audioCodec_ = OpenDecoder(audioIndex_);
    if (!audioCodec_) {
      *missing = L"audio decoder: " + CodecName(format_->streams[audioIndex_]->codecpar);
      return OpenResult::kNoDecoder;
    }
    // No sound device: the picture plays alone; sound alone has nothing to play on.
    audioOn_ = audio_.IsOpen() || audio_.Open();
    info_.audio = audioOn_;
    ReadReplayGain();
    if (audioOn_) format_->streams[audioIndex_]->discard = AVDISCARD_DEFAULT;
  }
  if (!info_.video && !info_.audio) return OpenResult::kFailed;
  if (subtitleIndex_ >= 0 && (pictureSubtitles_ ? !!events_.picture : !!events_.cue)) {
    subtitleCodec_ = OpenDecoder(subtitleIndex_);
    if (subtitleCodec_) format_->streams[subtitleIndex_]->discard = AVDISCARD_DEFAULT;
  }
  startUs_ = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
  info_.durationMs = format_->duration != AV_NOPTS_VALUE && format_->duration > 0 ? format_->duration / 1000 : 0;
  clock_.Reset(0);
  return OpenResult::kOk;
}

void Playback::PictureSubtitle(const AVSubtitle& sub, long long start, long long end) {
  // The stream's canvas (the PGS composition, the VobSub index's size); else the video's.
  events_.picture(PictureFromSubtitle(sub, subtitleCodec_->width > 0 ? subtitleCodec_->width : info_.width,
                                      subtitleCodec_->height > 0 ? subtitleCodec_->height : info_.height, start, end));
}

std::string Playback::SubtitleHeader() const {
  if (!subtitleCodec_ || !subtitleCodec_->subtitle_header) return std::string();
  AVCodecID id = subtitleCodec_->codec_id;
  // SubRip, WebVTT and mov_text get FFmpeg's generic header: ours (the default style) instead.
  if (id != AV_CODEC_ID_ASS && id != AV_CODEC_ID_SSA) return std::string();
  return std::string(reinterpret_cast<const char*>(subtitleCodec_->subtitle_header),
                     subtitleCodec_->subtitle_header_size);
}

std::vector<std::pair<std::string, std::string>> Playback::AttachedFonts() const {
  std::vector<std::pair<std::string, std::string>> fonts;
  for (unsigned i = 0; format_ && i < format_->nb_streams; ++i) {
    const AVStream* s = format_->streams[i];
    const AVCodecParameters* p = s->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_ATTACHMENT || !p->extradata || p->extradata_size <= 0) continue;
    const AVDictionaryEntry* mime = av_dict_get(s->metadata, "mimetype", nullptr, 0);
    const AVDictionaryEntry* name = av_dict_get(s->metadata, "filename", nullptr, 0);
    bool font = p->codec_id == AV_CODEC_ID_TTF || p->codec_id == AV_CODEC_ID_OTF ||
                (mime && (strstr(mime->value, "font") || strstr(mime->value, "truetype") || strstr(mime->value, "opentype")));
    if (!font) continue;
    fonts.emplace_back(name ? name->value : "", std::string(reinterpret_cast<const char*>(p->extradata), p->extradata_size));
  }
  return fonts;
}

long long Playback::ToMs(long long pts, int streamIndex) const {
  if (pts == AV_NOPTS_VALUE || streamIndex < 0 || streamIndex >= static_cast<int>(streams_.size())) return -1;
  const StreamInfo& s = streams_[streamIndex];
  return av_rescale_q(pts, AVRational{s.tbNum, s.tbDen}, AVRational{1, 1000}) - startUs_ / 1000;
}

void Playback::Start() {
  {
    std::lock_guard<std::mutex> g(gateLock_);
    KeepTimerFine(!paused_);
  }
  demux_ = std::thread([this] { DemuxThread(); });
  if (info_.video) video_ = std::thread([this] { VideoThread(); });
  if (audioOn_) sound_ = std::thread([this] { AudioThread(); });
}

void Playback::SetPaused(bool paused) {
  bool resync;
  {
    std::lock_guard<std::mutex> g(gateLock_);
    paused_ = paused;
    KeepTimerFine(!paused);
    if (paused)
      clock_.Pause();
    else if (gateOpen_ && !stepped_)
      clock_.Start();
    resync = !paused && stepped_;
    if (!paused) {
      stepped_ = false;
      stepRequests_ = 0;  // steps asked too late to be shown are void once it plays
    }
  }
  // Frames were stepped while the sound stood still: the sound joins them at the position.
  if (resync) Seek(PositionMs());
}

void Playback::Seek(long long ms) {
  {
    std::lock_guard<std::mutex> g(gateLock_);
    if (info_.durationMs > 0) ms = std::min(ms, info_.durationMs);
    seekFrom_ = seeking_ ? seekTarget_ : static_cast<long long>(clock_.Time());
    seekPending_ = true;
    seekTarget_ = std::max(0ll, ms);
    seeking_ = true;
  }
  wake_.notify_all();
}

const char* Playback::DecoderName() const {
  std::lock_guard<std::mutex> g(decoderLock_);
  return videoDecoder_ ? videoDecoder_->Name() : "";
}

void Playback::SetVolume(int volume, bool muted) {
  volume_ = volume;
  muted_ = muted;
}

long long Playback::PositionMs() {
  long long ms;
  {
    std::lock_guard<std::mutex> g(gateLock_);
    ms = seeking_ ? seekTarget_ : static_cast<long long>(clock_.Time());
  }
  if (info_.durationMs > 0) ms = std::min(ms, info_.durationMs);
  return std::max(0ll, ms);
}

// Both kinds ready (or absent) opens the gate: the clock runs unless paused.
void Playback::Ready(int serial, bool video) {
  std::function<void()> event;
  {
    std::lock_guard<std::mutex> g(gateLock_);
    if (serial != serial_ || gateOpen_) return;
    (video ? videoReady_ : audioReady_) = true;
    if ((info_.video && !videoReady_) || (audioOn_ && !audioReady_)) return;
    gateOpen_ = true;
    if (!seekPending_) seeking_ = false;
    if (!paused_) clock_.Start();
    // Only the first opening reports; a seek's end shows in Seeking().
    if (!startedSent_) event = events_.started;
    startedSent_ = true;
  }
  if (event) event();
}

void Playback::StreamEnded(int serial, bool video) {
  bool failed;
  {
    std::lock_guard<std::mutex> g(gateLock_);
    if (serial != serial_ || endSent_) return;
    (video ? videoEnded_ : audioEnded_) = true;
    if ((info_.video && !videoEnded_) || (audioOn_ && !audioEnded_)) return;
    endSent_ = true;
    failed = readFailed_;
  }
  if (events_.ended) events_.ended(failed);
}

// Puts a packet where it belongs (takes it).
void Playback::Route(AVPacket* packet) {
  int index = packet->stream_index;
  if (index < 0 || index >= static_cast<int>(streams_.size())) {  // a stream that came later
    av_packet_free(&packet);
    return;
  }
  PacketQueue* queue = index == videoIndex_ && info_.video ? &videoQueue_
                       : index == audioIndex_ && audioOn_   ? &audioQueue_
                                                            : nullptr;
  if (queue) {
    long long duration = packet->duration;
    queue->Put(packet, duration);
    return;
  }
  if (index == subtitleIndex_ && subtitleCodec_) DecodeSubtitle(packet);
  av_packet_free(&packet);
}

bool Playback::SeekTo(long long ms) {
  long long ts = startUs_ + ms * 1000;
  if (avformat_seek_file(format_, -1, INT64_MIN, ts, ts, 0) >= 0) return true;
  if (av_seek_frame(format_, -1, ts, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  // No index and no time stamps to search: a byte position in proportion.
  if ((format_->iformat->flags & AVFMT_NO_BYTE_SEEK) || !format_->pb) return false;
  long long size = avio_size(format_->pb);
  long long pos = size > 0 && info_.durationMs > 0 ? size * ms / info_.durationMs : 0;
  return av_seek_frame(format_, -1, pos, AVSEEK_FLAG_BYTE) >= 0;
}

long long Playback::PacketMs(const AVPacket* packet) const {
  return ToMs(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, packet->stream_index);
}

// Where the picture at ms lies in the file: from the index when there is one, else in
// proportion to the bit rate from the key frame.
long long Playback::BytePosAt(long long ms, long long keyPos, long long keyMs) const {
  AVStream* s = format_->streams[videoIndex_];
  int64_t ts = av_rescale_q(ms * 1000 + startUs_, AVRational{1, 1000000}, s->time_base);
  if (const AVIndexEntry* e = avformat_index_get_entry_from_timestamp(s, ts, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD))
    if (e->pos >= keyPos) return e->pos + e->size;
  double bytesPerMs = format_->bit_rate > 0 ? format_->bit_rate / 8000.0
                      : info_.durationMs > 0 ? static_cast<double>(http_->Length()) / info_.durationMs
                                             : 0;
  return keyPos + static_cast<long long>(bytesPerMs * static_cast<double>(ms - keyMs)) + 1;
}

void Playback::DoSeek(long long ms, long long from, bool scrub) {
  // The picture must start from a key frame at or before the target, or nothing decodes until
  // the next one (MPEG-TS and -PS have no index and land anywhere): seek further back until the
  // first picture packet read is a key frame. Packets read while looking are kept.
  std::vector<AVPacket*> held;
  auto drop = [&held] {
    for (AVPacket*& p : held) av_packet_free(&p);
    held.clear();
  };
  // Reads up to the first picture packet (kept in held, like all before it); null when none.
  int readError = 0;  // of the last readToPicture that found no picture
  auto readToPicture = [&]() -> AVPacket* {
    readError = 0;
    for (int n = 0; n < 2000 && !quit_; ++n) {
      AVPacket* p = av_packet_alloc();
      int r = p ? av_read_frame(format_, p) : AVERROR(ENOMEM);
      if (r < 0) {
        readError = r;
        av_packet_free(&p);
        return nullptr;
      }
      held.push_back(p);
      if (p->stream_index == videoIndex_) return p;
    }
    return nullptr;
  };
  auto seekBefore = [&](long long target) -> AVPacket* {
    long long back = 0;
    for (int attempt = 0;; ++attempt) {
      long long at = std::max(0ll, target - back);
      drop();
      if (!SeekTo(at) || !info_.video) return nullptr;
      AVPacket* picture = readToPicture();
      // A search by time stamps can land inside a packet (RealMedia resyncs on bytes that look
      // like a header): unreadable data there is a bad landing, not the file's end.
      bool badLanding = !picture && readError != AVERROR_EOF && readError != 0 && held.empty();
      if (at == 0 || attempt >= 6 || (!picture && !badLanding) || (picture && (picture->flags & AV_PKT_FLAG_KEY)))
        return picture;
      back = back ? back * 2 : 1000;  // 1, 2, 4 ... seconds before
    }
  };
  AVPacket* key = seekBefore(ms);
  // Over the network, decoding forward from the key frame waits for every byte up to the
  // target: unless those are cached, the seek plays from the key frame instead.
  long long land = ms;
  bool onKey = false;
  if (http_ && key && (key->flags & AV_PKT_FLAG_KEY)) {
    long long keyMs = PacketMs(key);
    bool cached = key->pos >= 0 && http_->Cached(key->pos, BytePosAt(ms, key->pos, keyMs));
    if (keyMs >= 0 && keyMs < ms && (scrub || !cached)) {
      if (scrub || ms <= from || keyMs >= from) {
        land = keyMs;
        onKey = true;
      } else {
        // A step forward whose key frame lies behind where playback was: the next key frame
        // after the target, or the exact seek when there is none.
        long long ts = startUs_ + ms * 1000;
        drop();
        AVPacket* next = avformat_seek_file(format_, -1, ts, ts, INT64_MAX, 0) >= 0 ? readToPicture() : nullptr;
        long long nextMs = next && (next->flags & AV_PKT_FLAG_KEY) ? PacketMs(next) : -1;
        if (nextMs >= ms) {
          land = nextMs;
          onKey = true;
        } else {
          seekBefore(ms);
        }
      }
    }
  }
  lastSeekTick_ = GetTickCount64();
  {
    std::lock_guard<std::mutex> g(gateLock_);
    int serial = videoQueue_.Flush();
    audioQueue_.Flush();
    targetMs_ = land;
    serial_ = serial;
    videoReady_ = audioReady_ = gateOpen_ = false;
    videoEnded_ = audioEnded_ = endSent_ = false;
    readFailed_ = false;
    clock_.Reset(static_cast<double>(land));
    clock_.SetRate(speed_);
    if (!seekPending_) seekTarget_ = land;  // the position shown while the seek runs
    landing_ = onKey ? 1 : 0;
    landOnFrameSerial_ = landOnFrame_ ? serial : -1;
    landOnFrame_ = false;
  }
  for (AVPacket* p : held) Route(p);
}

bool Playback::QueuesFull() {
  if (videoQueue_.Bytes() + audioQueue_.Bytes() > kQueueBytesCap) return true;
  // Enough: more than a few dozen packets and two seconds in every queue that is fed.
  // Media seconds: faster playback uses them up sooner.
  const double want = 2.0 * std::max(1.0, speed_.load());
  auto enough = [this, want](PacketQueue& q, int index) {
    if (index < 0) return true;
    double seconds = q.Duration() * streams_[index].timeBase;
    return q.Count() > 25 && (seconds > want || (seconds <= 0 && q.Count() > 100));
  };
  return enough(videoQueue_, info_.video ? videoIndex_.load() : -1) &&
         enough(audioQueue_, audioOn_ ? audioIndex_.load() : -1);
}

void Playback::DecodeSubtitle(AVPacket* packet) {
  AVSubtitle sub{};
  int got = 0;
  if (avcodec_decode_subtitle2(subtitleCodec_, &sub, &got, packet) < 0 || !got) return;
  long long start = ToMs(packet->pts, subtitleIndex_);
  if (start >= 0) {
    long long end = sub.end_display_time > 0 && sub.end_display_time != UINT32_MAX
                        ? start + sub.end_display_time
                        : start + (packet->duration > 0
                                                       ? static_cast<long long>(packet->duration * 1000.0 *
                                                                                streams_[subtitleIndex_].timeBase)
                                                       : 3000);
    start += sub.start_display_time;
    if (pictureSubtitles_) {
      // PGS and DVB show a picture until the next display set; VobSub says when it ends.
      bool open = sub.end_display_time == 0 || sub.end_display_time == UINT32_MAX;
      PictureSubtitle(sub, start, open ? INT64_MAX : ToMs(packet->pts, subtitleIndex_) + sub.end_display_time);
      avsubtitle_free(&sub);
      return;
    }
    std::string text, lines;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
      const AVSubtitleRect* r = sub.rects[i];
      if (r->ass) lines += std::string(r->ass) + '\n';
      std::string part = r->ass ? AssDialogueText(r->ass) : r->text ? std::string(r->text) : std::string();
      if (part.empty()) continue;
      if (!text.empty()) text += '\n';
      text += part;
    }
    if (!text.empty() || !lines.empty()) events_.cue(start, end, text, lines);
  }
  avsubtitle_free(&sub);
}

void Playback::DemuxThread() {
  AVPacket* packet = av_packet_alloc();
  bool atEnd = false;
  while (!quit_ && packet) {
    long long target = -1, from = 0;
    bool scrub = scrubbing_;
    {
      std::lock_guard<std::mutex> g(gateLock_);
      // While scrubbing, a new seek waits a moment for the last one's picture (the last asked
      // wins meanwhile), so dragging shows pictures rather than only starting seeks.
      bool hold = scrub && !gateOpen_ && GetTickCount64() - lastSeekTick_ < kScrubHoldMs;
      if (seekPending_ && !hold) {
        target = seekTarget_;
        from = seekFrom_;
        seekPending_ = false;
      }
    }
    if (switchPending_.exchange(false)) ApplyTrackSwitch();
    if (target >= 0) {
      DoSeek(target, from, scrub);
      atEnd = false;
      continue;
    }
    if (atEnd || QueuesFull()) {
      std::unique_lock<std::mutex> lk(wakeLock_);
      wake_.wait_for(lk, std::chrono::milliseconds(atEnd ? 50 : 10));
      continue;
    }
    int r = av_read_frame(format_, packet);
    if (r == AVERROR(EAGAIN)) {
      Sleep(5);
      continue;
    }
    if (r < 0) {
      if (quit_) break;
      // The end, or a network read that broke off for good (the reader already tried again).
      // A demuxer that stops with an error of its own at the end of a file (RealMedia does)
      // has simply ended.
      if (http_ && http_->Failed()) readFailed_ = true;
      if (info_.video) videoQueue_.PutEnd();
      if (audioOn_) audioQueue_.PutEnd();
      atEnd = true;
      continue;
    }
    AVPacket* owned = av_packet_alloc();
    if (owned) {
      av_packet_move_ref(owned, packet);
      Route(owned);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
}

}  // namespace aplayer

#include "aplayer/video/thumbnailer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

#include "aplayer/core/gbk.h"
#include "aplayer/demux/playback.h"  // FrameSwsMatrix
#include "aplayer/stream/avio_seek.h"
#include "aplayer/stream/http_reader.h"

namespace aplayer {
namespace {
constexpr size_t kCachePictures = 96;       // ~5.5 MiB at 160 x 90
constexpr int kAvioBuffer = 32 * 1024;
constexpr long long kNetworkReadAhead = 512 * 1024;  // a key frame's worth, not minutes of media
constexpr int kMaxPacketsPerPicture = 600;  // a stream with hardly any key frames gives up
}  // namespace

Thumbnailer::Thumbnailer(ThumbnailSource source)
    : source_(std::move(source)),
      access_(ThumbnailAccessFor(source_.address, source_.cookie)),
      cache_(ThumbnailCache::BucketFor(source_.durationMs), kCachePictures) {
  if (access_ == ThumbnailAccess::kCachedOnly && !source_.playingReader) failed_ = true;
  try {
    thread_ = std::thread([this] { Thread(); });
  } catch (...) {
    failed_ = true;
  }
}

Thumbnailer::~Thumbnailer() {
  {
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
    if (http_) http_->Abort();  // a read waiting for the network ends now
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  CloseMedia();
}

void Thumbnailer::Ask(long long ms) {
  if (failed_) return;
  ms = std::max(0ll, ms);
  {
    std::lock_guard<std::mutex> g(lock_);
    ++askSerial_;
    ThumbnailPicture cached;
    if (cache_.Find(ms, &cached)) {
      cached.askedMs = ms;
      latest_ = std::move(cached);
      latestSerial_ = askSerial_;
      asked_ = -1;
      return;
    }
    asked_ = ms;
  }
  wake_.notify_all();
}

bool Thumbnailer::Latest(ThumbnailPicture* out) {
  std::lock_guard<std::mutex> g(lock_);
  if (latest_.askedMs < 0) return false;
  *out = latest_;
  return true;
}

void Thumbnailer::Thread() {
  // Below the playing media's threads: a picture may wait, the film may not.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  bool opened = false;
  for (;;) {
    long long ms, serial;
    {
      std::unique_lock<std::mutex> lk(lock_);
      wake_.wait(lk, [this] { return quit_ || asked_ >= 0; });
      if (quit_) return;
      ms = asked_;
      serial = askSerial_;
      asked_ = -1;
    }
    if (!opened) {
      // Opened at the first ask, not with the media: most films are never hovered.
      if (!OpenMedia()) {
        CloseMedia();
        stream_ = -1;
        // From the playing reader's cache the head of the file may come later; elsewhere
        // what cannot be opened now never will.
        if (access_ == ThumbnailAccess::kCachedOnly) continue;
        failed_ = true;
        return;
      }
      opened = true;
    }
    ThumbnailPicture picture;
    if (!Make(ms, &picture)) continue;
    std::lock_guard<std::mutex> g(lock_);
    cache_.Put(picture);
    // Shown until the newest ask's picture is made, never over a newer one (from the cache).
    if (serial > latestSerial_) {
      latest_ = std::move(picture);
      latestSerial_ = serial;
    }
  }
}

int Thumbnailer::Interrupt(void* self) { return static_cast<Thumbnailer*>(self)->quit_ ? 1 : 0; }

int Thumbnailer::ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<Thumbnailer*>(opaque);
  int n = self->access_ == ThumbnailAccess::kCachedOnly
              ? self->source_.playingReader->ReadCached(self->avioPos_, buffer, size)
              : self->http_->Read(self->avioPos_, buffer, size);
  if (n == 0) return AVERROR_EOF;
  if (n < 0) return AVERROR(EIO);
  self->avioPos_ += n;
  return n;
}

int64_t Thumbnailer::SeekPacket(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Thumbnailer*>(opaque);
  long long length = self->access_ == ThumbnailAccess::kCachedOnly ? self->source_.playingReader->Length()
                                                                    : self->http_->Length();
  return AvioSeek(&self->avioPos_, length, offset, whence);
}

bool Thumbnailer::OpenMedia() {
  format_ = avformat_alloc_context();
  if (!format_) return false;
  format_->interrupt_callback.callback = &Thumbnailer::Interrupt;
  format_->interrupt_callback.opaque = this;
  std::string name;
  if (access_ == ThumbnailAccess::kFile) {
    name = qv::WideToUtf8(source_.address);
  } else {
    if (access_ == ThumbnailAccess::kNetwork) {
      auto reader = std::make_unique<HttpReader>(source_.address, source_.cookie, nullptr, nullptr);
      reader->SetReadAhead(kNetworkReadAhead);
      {
        std::lock_guard<std::mutex> g(lock_);
        if (quit_) return false;
        http_ = std::move(reader);
      }
      int status = 0;
      if (!http_->Connect(&status)) return false;
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
    avio_ = buffer ? avio_alloc_context(buffer, kAvioBuffer, 0, this, &Thumbnailer::ReadPacket, nullptr,
                                        &Thumbnailer::SeekPacket)
                   : nullptr;
    if (!avio_) {
      av_free(buffer);
      return false;
    }
    format_->pb = avio_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    name = qv::WideToUtf8(source_.address.substr(0, source_.address.find_first_of(L"?#")));
  }
  if (avformat_open_input(&format_, name.c_str(), nullptr, nullptr) < 0) return false;  // frees format_
  if (avformat_find_stream_info(format_, nullptr) < 0 && format_->nb_streams == 0) return false;
  // The largest picture stream, as the playing side takes; cover pictures are not the film.
  long long best = 0;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* s = format_->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    long long area = static_cast<long long>(s->codecpar->width) * s->codecpar->height;
    if (area > best && avcodec_find_decoder(s->codecpar->codec_id)) {
      best = area;
      stream_ = static_cast<int>(i);
    }
  }
  if (stream_ < 0) return false;
  AVStream* s = format_->streams[stream_];
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_ || avcodec_parameters_to_context(codec_, s->codecpar) < 0) return false;
  codec_->thread_count = 1;  // threads of its own would run at normal priority
  codec_->skip_frame = AVDISCARD_NONKEY;
  if (avcodec_open2(codec_, decoder, nullptr) < 0) return false;
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
  rotation_ = matrix && size >= 9 * sizeof(int32_t)
                  ? UprightTurn(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)))
                  : 0;
  AVRational sar = s->sample_aspect_ratio.num > 0 ? s->sample_aspect_ratio : s->codecpar->sample_aspect_ratio;
  sarNum_ = sar.num;
  sarDen_ = sar.den;
  return true;
}

void Thumbnailer::CloseMedia() {
  if (sws_) sws_freeContext(sws_);
  sws_ = nullptr;
  if (codec_) avcodec_free_context(&codec_);
  if (format_) avformat_close_input(&format_);
  if (avio_) {
    av_freep(&avio_->buffer);
    avio_context_free(&avio_);
  }
  std::unique_ptr<HttpReader> gone;
  std::lock_guard<std::mutex> g(lock_);
  gone = std::move(http_);
}

// Seeks to the key frame at or before ms and reads its packet into `packet`; the reads go on
// from there. With an index the seek lands on it; MPEG-TS and -PS have none and land anywhere:
// the packets from the landing to ms are looked through for the last key frame (further back,
// 1, 2, 4 ... s, while there is none; from the start, the first key frame there is).
bool Thumbnailer::SeekToKeyFrame(long long ms, AVPacket* packet) {
  AVStream* s = format_->streams[stream_];
  long long startUs = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
  bool indexed = avformat_index_get_entries_count(s) > 0;
  auto packetMs = [&](const AVPacket* p) {
    long long t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    return t == AV_NOPTS_VALUE ? -1 : av_rescale_q(t, s->time_base, AVRational{1, 1000}) - startUs / 1000;
  };
  AVPacket* key = av_packet_alloc();
  if (!key) return false;
  bool found = false;
  long long back = 0;
  for (int attempt = 0; !found && !quit_; ++attempt) {
    long long at = std::max(0ll, ms - back);
    long long ts = startUs + at * 1000;
    bool sought = avformat_seek_file(format_, -1, INT64_MIN, ts, ts, 0) >= 0 ||
                  av_seek_frame(format_, -1, ts, AVSEEK_FLAG_BACKWARD) >= 0 ||
                  (at == 0 && av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE) >= 0);
    for (int n = 0; sought && !quit_ && n < kMaxPacketsPerPicture; ++n) {
      if (av_read_frame(format_, packet) < 0) break;
      if (packet->stream_index != stream_) {
        av_packet_unref(packet);
        continue;
      }
      long long t = packetMs(packet);
      bool isKey = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      if (isKey && indexed && !found && t <= ms) return av_packet_free(&key), true;  // landed on it: read on
      if (isKey && (t <= ms || (at == 0 && !found))) {
        av_packet_unref(key);
        av_packet_move_ref(key, packet);
        found = true;
        if (t > ms) break;
        continue;
      }
      av_packet_unref(packet);
      if (t > ms) break;
    }
    if (at == 0 || attempt >= 6) break;
    back = back ? back * 2 : 1000;
  }
  if (found && key->pos >= 0 && av_seek_frame(format_, stream_, key->pos, AVSEEK_FLAG_BYTE) >= 0) {
    // Read on from the key frame itself: a picture may need the packets after it (fields).
    for (int n = 0; !quit_ && n < kMaxPacketsPerPicture && av_read_frame(format_, packet) >= 0; ++n) {
      if (packet->stream_index == stream_ && packet->pos == key->pos) return av_packet_free(&key), true;
      av_packet_unref(packet);
    }
  }
  // No byte position to go back to: that packet alone.
  if (found) av_packet_move_ref(packet, key);
  av_packet_free(&key);
  return found;
}

bool Thumbnailer::Make(long long ms, ThumbnailPicture* out) {
  AVStream* s = format_->streams[stream_];
  long long startUs = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  avcodec_flush_buffers(codec_);
  bool got = false, draining = false, pending = packet && frame && SeekToKeyFrame(ms, packet);
  for (int n = 0; pending && !got && !quit_ && n < kMaxPacketsPerPicture; ++n) {
    if (!draining) {
      if (packet->stream_index == stream_) avcodec_send_packet(codec_, packet);
      av_packet_unref(packet);
      // The next key frame is past the one wanted: what has been sent must give the picture.
      int r = av_read_frame(format_, packet);
      if (r < 0 || (packet->stream_index == stream_ && (packet->flags & AV_PKT_FLAG_KEY))) {
        draining = true;
        avcodec_send_packet(codec_, nullptr);
      }
    }
    int r = avcodec_receive_frame(codec_, frame);
    if (r == 0) {
      long long pts = frame->best_effort_timestamp;
      long long frameMs =
          pts == AV_NOPTS_VALUE ? ms : av_rescale_q(pts, s->time_base, AVRational{1, 1000}) - startUs / 1000;
      got = Convert(frame, frameMs, out);
      av_frame_unref(frame);
    } else if (r == AVERROR_EOF || (draining && r == AVERROR(EAGAIN))) {
      break;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  if (got) out->askedMs = ms;
  return got;
}

bool Thumbnailer::Convert(const AVFrame* frame, long long frameMs, ThumbnailPicture* out) {
  int sarNum = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio.num : sarNum_;
  int sarDen = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio.den : sarDen_;
  int tw, th;
  ThumbnailSize(frame->width, frame->height, sarNum, sarDen, rotation_, &tw, &th);
  if (tw <= 0 || th <= 0) return false;
  bool sideways = rotation_ == 90 || rotation_ == 270;
  int sw = sideways ? th : tw, sh = sideways ? tw : th;  // scaled before the turn
  sws_ = sws_getCachedContext(sws_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), sw, sh,
                              AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  const int* coefficients = sws_getCoefficients(FrameSwsMatrix(frame));
  sws_setColorspaceDetails(sws_, coefficients, frame->color_range == AVCOL_RANGE_JPEG, sws_getCoefficients(SWS_CS_DEFAULT),
                           1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> pixels(static_cast<size_t>(sw) * sh * 4);
  uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {sw * 4, 0, 0, 0};
  if (sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return false;
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  out->bgra = TurnBgra(pixels, sw, sh, rotation_, &out->width, &out->height);
  out->frameMs = frameMs;
  return true;
}

}  // namespace aplayer

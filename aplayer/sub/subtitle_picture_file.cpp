/*
 * Reads the compressed packets of a picture subtitle file into time-sorted units, then decodes the
 * few needed for the moment asked for. Open does the reading, closes the file and prepares the
 * decoder; after that At finds the unit for a time and runs DecodeUnit on it. The decoder carries
 * state from one unit to the next, so At continues it for the following unit and restarts it some
 * units earlier for a jump. One converted picture is cached, and repeated calls inside the same
 * unit are answered from it.
 */
#include "aplayer/sub/subtitle_picture_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace aplayer {

namespace {

// Beyond this the rest of the file is left unread: a film's .sup is tens of megabytes.
constexpr size_t kMaxPacketBytes = 256u << 20;
// Display sets decoded before the one asked after a jump: a PGS set may only update the palette
// or the place of objects an earlier one defined.
constexpr size_t kLead = 4;
// Compared with the first byte of a packet in Open to find where a new display set begins.
constexpr uint8_t kPgsPresentationSegment = 0x16;

// Lower-cases the result, so "Film.SUP" gives "sup". A dot in a folder name does not count:
// "a.b/film" gives an empty string.
std::string Extension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  size_t slash = name.find_last_of("\\/");
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

SubtitlePicture PictureFromSubtitle(const AVSubtitle& sub, int canvasW, int canvasH, long long startMs,
                                    long long endMs) {
  SubtitlePicture picture;
  picture.startMs = startMs;
  picture.endMs = endMs;
  picture.canvasW = canvasW;
  picture.canvasH = canvasH;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* r = sub.rects[i];
    // data[0] holds the indices and data[1] the palette; without both there is nothing to draw.
    // The size limits bound the allocation below, and a line shorter than the width would make the
    // row copy read too far.
    if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1] || r->w > 8192 ||
        r->h > 8192 || r->linesize[0] < r->w)
      continue;
    SubtitleBitmap b;
    b.x = r->x;
    b.y = r->y;
    b.w = r->w;
    b.h = r->h;
    b.indices.resize(static_cast<size_t>(r->w) * r->h);
    // Copies row by row because the decoder's lines may be padded beyond the width, while indices
    // is packed.
    for (int y = 0; y < r->h; ++y)
      memcpy(&b.indices[static_cast<size_t>(y) * r->w], r->data[0] + static_cast<ptrdiff_t>(y) * r->linesize[0], r->w);
    // Entries past nb_colors stay 0, which is fully transparent, so a pixel that uses one is
    // skipped when blending.
    memcpy(b.palette, r->data[1], sizeof(uint32_t) * std::min(256, std::max(0, r->nb_colors)));
    picture.bitmaps.push_back(std::move(b));
  }
  return picture;
}

bool IsPictureSubtitleFile(const std::string& name) {
  std::string ext = Extension(name);
  return ext == "sup" || ext == "idx";
}

// Units hold plain pointers and free nothing themselves, so this is where the kept packets are
// released.
PictureSubtitleFile::~PictureSubtitleFile() {
  for (Unit& u : units_)
    for (AVPacket*& p : u.packets) av_packet_free(&p);
  avcodec_free_context(&codec_);
  avcodec_parameters_free(&par_);
}

// The error string is written without a null test, so callers must pass one.
bool PictureSubtitleFile::Open(const std::string& utf8Path, std::string* error) {
  std::string ext = Extension(utf8Path);
  if (ext != "sup" && ext != "idx") {
    *error = "not a picture subtitle file";
    return false;
  }
  if (ext == "idx") {
    // The index only says where the pictures are: they are in the .sub beside it.
    std::string sub = utf8Path.substr(0, utf8Path.size() - 3) + "sub";
    // Checked first so that a missing .sub gets its own message instead of the general one.
    if (avio_check(sub.c_str(), AVIO_FLAG_READ) < 0) {
      *error = "the .sub file of the index is missing";
      return false;
    }
  }
  AVFormatContext* format = nullptr;
  // The demuxer is named from the extension, so the format is not guessed from the content.
  if (avformat_open_input(&format, utf8Path.c_str(), av_find_input_format(ext == "idx" ? "vobsub" : "sup"),
                          nullptr) < 0) {
    *error = "not a readable picture subtitle file";
    return false;
  }
  int stream = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id);
    // An index may list several languages: the first is shown.
    if (stream < 0 && p->codec_type == AVMEDIA_TYPE_SUBTITLE && d && (d->props & AV_CODEC_PROP_BITMAP_SUB)) {
      stream = static_cast<int>(i);
    } else {
      // Tells the demuxer that packets of this stream are not wanted; the read loop still checks
      // the stream index.
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  if (stream >= 0) {
    par_ = avcodec_parameters_alloc();
    // A copy is needed because the format context is closed before decoding, and OpenDecoder reads
    // the parameters again at each restart.
    if (par_) avcodec_parameters_copy(par_, format->streams[stream]->codecpar);
    tbNum_ = format->streams[stream]->time_base.num;
    tbDen_ = format->streams[stream]->time_base.den;
    if (tbNum_ <= 0 || tbDen_ <= 0) tbNum_ = 1, tbDen_ = 90000;
    bool pgs = par_ && par_->codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
    AVPacket* packet = av_packet_alloc();
    size_t bytes = 0;
    while (packet && bytes < kMaxPacketBytes && av_read_frame(format, packet) >= 0) {
      long long ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (packet->stream_index != stream || packet->size <= 0) {
        av_packet_unref(packet);
        continue;
      }
      // A PGS display set starts with its presentation segment; its other segments belong to it.
      bool starts = !pgs || packet->data[0] == kPgsPresentationSegment || units_.empty();
      if (starts) {
        // A unit without a time could not be found by At, so it is not created.
        if (ts == AV_NOPTS_VALUE) {
          av_packet_unref(packet);
          continue;
        }
        Unit u;
        // Example: a timestamp of 450000 with a time base of 1/90000 becomes 5000 ms.
        u.startMs = av_rescale_q(ts, AVRational{tbNum_, tbDen_}, AVRational{1, 1000});
        units_.push_back(std::move(u));
      }
      AVPacket* kept = av_packet_alloc();
      if (!kept) break;
      // Moves the data without copying it and leaves packet blank for the next read. The unit now
      // owns kept.
      av_packet_move_ref(kept, packet);
      bytes += static_cast<size_t>(kept->size);
      units_.back().packets.push_back(kept);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  // Out of order in some files: drawn by time.
  std::stable_sort(units_.begin(), units_.end(), [](const Unit& a, const Unit& b) { return a.startMs < b.startMs; });
  // The decoder is opened here already, so a codec that FFmpeg cannot decode makes loading fail
  // instead of showing nothing later.
  if (units_.empty() || !OpenDecoder()) {
    *error = "no picture subtitles in the file";
    return false;
  }
  return true;
}

// Also serves as a reset: a fresh context has forgotten the earlier sets, and decoded_ = -1
// records that. On failure codec_ is null and DecodeUnit does nothing.
bool PictureSubtitleFile::OpenDecoder() {
  avcodec_free_context(&codec_);
  decoded_ = -1;
  if (!par_) return false;
  const AVCodec* decoder = avcodec_find_decoder(par_->codec_id);
  if (!decoder) return false;
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_ || avcodec_parameters_to_context(codec_, par_) < 0 || avcodec_open2(codec_, decoder, nullptr) < 0) {
    avcodec_free_context(&codec_);
    return false;
  }
  return true;
}

void PictureSubtitleFile::DecodeUnit(size_t index, bool keep) {
  decoded_ = static_cast<long long>(index);
  if (!codec_) return;
  const Unit& u = units_[index];
  for (AVPacket* packet : u.packets) {
    AVSubtitle sub{};
    int got = 0;
    // No picture from a packet is normal: the segments of a PGS set build up state and the picture
    // comes when the set is complete.
    if (avcodec_decode_subtitle2(codec_, &sub, &got, packet) < 0 || !got) continue;
    // Without keep the packets are decoded just for their effect on the decoder's state.
    if (keep) {
      // PGS shows a picture until the next display set; VobSub says when it ends.
      long long end = sub.end_display_time > 0 && sub.end_display_time != UINT32_MAX
                          ? u.startMs + sub.end_display_time
                          : INT64_MAX;
      // A picture may not outlast the start of the next unit. Example: start 10000 with a length
      // of 3000 and the next unit at 12000 ends at 12000.
      if (index + 1 < units_.size()) end = std::min(end, units_[index + 1].startMs);
      cached_ = PictureFromSubtitle(sub, codec_->width, codec_->height, u.startMs + sub.start_display_time, end);
      cachedValid_ = true;
    }
    // The bitmaps were copied into cached_, so the decoder's own can go.
    avsubtitle_free(&sub);
  }
}

// Takes the last unit that started at or before ms: with starts 1000, 4000 and 9000, time 5000
// picks the second. The pointer refers to cached_, whose content is replaced when a later call
// lands in another unit.
const SubtitlePicture* PictureSubtitleFile::At(long long ms) {
  auto it = std::upper_bound(units_.begin(), units_.end(), ms, [](long long t, const Unit& u) { return t < u.startMs; });
  if (it == units_.begin()) return nullptr;
  size_t index = static_cast<size_t>(it - units_.begin()) - 1;
  if (cachedUnit_ != static_cast<long long>(index)) {
    cachedValid_ = false;
    cachedUnit_ = static_cast<long long>(index);
    size_t from = index;
    // Going on to the directly following unit needs no restart. Example of a jump to unit 10:
    // units 6 to 9 are decoded and dropped, then 10 is kept.
    if (decoded_ < 0 || static_cast<long long>(index) != decoded_ + 1) {
      // A jump (a seek, or the first picture): the decoder starts over a few sets earlier.
      OpenDecoder();
      from = index >= kLead ? index - kLead : 0;
    }
    for (size_t i = from; i < index; ++i) DecodeUnit(i, false);
    DecodeUnit(index, true);
  }
  // A unit without bitmaps clears the screen, so it is reported as no picture. The times are
  // tested on each call, because ms may lie in the unit but outside its picture.
  if (!cachedValid_ || ms < cached_.startMs || ms >= cached_.endMs || cached_.bitmaps.empty()) return nullptr;
  return &cached_;
}

}  // namespace aplayer

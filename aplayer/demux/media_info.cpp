// The chapter list and the media info text, read from the demuxer after the open. Built as
// UTF-8 and handed out as GBK (characters outside it become "?").
#include "aplayer/demux/media_info.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <cwchar>
#include <vector>

#include "aplayer/core/gbk.h"
#include "aplayer/video/filter/orientation.h"

namespace aplayer {
namespace {

// Turns an opened FFmpeg format context into display text: artist and title, chapter starts, and a
// description of the file and its tracks. The helpers build UTF-16 pieces, the public functions
// gather them into fields or lines, and conversion to GBK comes last, on the finished text.
// Nothing is stored between calls and the context is only read, so the caller must keep it open
// meanwhile. A null C string from FFmpeg counts as empty text.
std::wstring Wide(const char* utf8) { return qv::Utf8ToWide(utf8 ? utf8 : ""); }
std::wstring Number(long long n) { return std::to_wstring(n); }

// A value on one line: tabs and line breaks would break the list's fields.
std::wstring Tag(const AVDictionary* metadata, const char* key) {
  // With flags 0 the whole key must match but case does not matter, so "TITLE" is found too.
  const AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
  std::wstring s = e ? Wide(e->value) : std::wstring();
  for (wchar_t& c : s)
    if (c == L'\t' || c == L'\r' || c == L'\n') c = L' ';
  return s;
}

}  // namespace

std::string TagText(const AVFormatContext* format) {
  if (!format) return "";
  std::wstring title = Tag(format->metadata, "title");
  if (title.empty()) return "";
  std::wstring artist = Tag(format->metadata, "artist");
  if (artist.empty()) artist = Tag(format->metadata, "album_artist");
  // The tab is written even without an artist, so a title alone still splits into two fields, the
  // first empty.
  return qv::WideToGbk(artist + L"\t" + title);
}

namespace {

std::string JoinGbk(const std::vector<std::wstring>& lines) {
  std::wstring out;
  for (const std::wstring& line : lines) {
    // The separator depends on the text so far, not the index: empty lines at the front vanish,
    // while one after text leaves a blank row, which TrackLines uses to part the tracks.
    if (!out.empty()) out += L"\r\n";
    out += line;
  }
  return qv::WideToGbk(out);
}

// 25 -> "25", 23.976... -> "23.976", 29.97 -> "29.97"
std::wstring Decimal(double v) {
  wchar_t buf[64];
  swprintf(buf, 64, L"%.3f", v);
  std::wstring s = buf;
  while (!s.empty() && s.back() == L'0') s.pop_back();
  // Three decimals are printed every time, so the point stops the loop above before the whole
  // part: 30 goes from "30.000" to "30." to "30".
  if (!s.empty() && s.back() == L'.') s.pop_back();
  return s;
}

std::wstring Clock(long long ms) {
  wchar_t buf[48];
  swprintf(buf, 48, L"%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

// Adding 500 rounds to the nearest thousand: 127500 shows as 128, 127499 as 127.
std::wstring KiloBits(long long bitsPerSecond) { return Number((bitsPerSecond + 500) / 1000) + L" kb/s"; }

std::wstring CodecText(const AVCodecParameters* p) {
  std::wstring text = Wide(avcodec_get_name(p->codec_id));
  const char* profile = avcodec_profile_name(p->codec_id, p->profile);
  if (profile) text += L" (" + Wide(profile) + L")";
  return text;
}

void TrackLines(const AVStream* s, int number, std::vector<std::wstring>* out) {
  const AVCodecParameters* p = s->codecpar;
  // Cover art is stored as a video stream, so the codec type alone cannot tell it from a real
  // picture track.
  bool cover = (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  const wchar_t* kind = p->codec_type == AVMEDIA_TYPE_VIDEO      ? (cover ? L"封面" : L"视频")
                        : p->codec_type == AVMEDIA_TYPE_AUDIO    ? L"音频"
                        : p->codec_type == AVMEDIA_TYPE_SUBTITLE ? L"字幕"
                                                                 : nullptr;
  if (!kind) return;  // fonts and data
  std::wstring title = Tag(s->metadata, "title");
  out->push_back(L"");
  out->push_back(kind + (L" " + Number(number)) + (title.empty() ? L"" : L" - " + title));
  out->push_back(L"编码: " + CodecText(p));
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (p->width > 0 && p->height > 0) {
      std::wstring size = Number(p->width) + L"x" + Number(p->height);
      AVRational sar = s->sample_aspect_ratio.num > 0 ? s->sample_aspect_ratio : p->sample_aspect_ratio;
      if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
        int num = 0, den = 0;
        // The products are made in 64 bits so they cannot overflow an int. 720x576 with 64:45
        // pixels gives 46080:25920, reduced to 16:9; terms are held to 100, so an awkward ratio
        // comes out approximate.
        av_reduce(&num, &den, static_cast<int64_t>(p->width) * sar.num, static_cast<int64_t>(p->height) * sar.den,
                  100);
        size += L" (显示 " + Number(num) + L":" + Number(den) + L")";
      }
      out->push_back(L"尺寸: " + size);
    }
    AVRational rate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
    if (rate.num > 0 && rate.den > 0 && !cover) out->push_back(L"帧率: " + Decimal(av_q2d(rate)) + L" fps");
    if (const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format)))
      out->push_back(L"像素格式: " + Wide(pix));
    if (p->color_range != AVCOL_RANGE_UNSPECIFIED) out->push_back(L"色彩范围: " + Wide(av_color_range_name(p->color_range)));
    if (p->color_space != AVCOL_SPC_UNSPECIFIED && av_color_space_name(p->color_space))
      out->push_back(L"色彩矩阵: " + Wide(av_color_space_name(p->color_space)));
    // The transfer says HDR (PQ, HLG) and what is done with it.
    if (p->color_trc != AVCOL_TRC_UNSPECIFIED && av_color_transfer_name(p->color_trc)) {
      std::wstring trc = Wide(av_color_transfer_name(p->color_trc));
      if (p->color_trc == AVCOL_TRC_SMPTE2084) trc += L" (HDR PQ, 色调映射到 SDR)";
      if (p->color_trc == AVCOL_TRC_ARIB_STD_B67) trc += L" (HDR HLG, 色调映射到 SDR)";
      out->push_back(L"传输特性: " + trc);
    }
    if (p->color_primaries != AVCOL_PRI_UNSPECIFIED && av_color_primaries_name(p->color_primaries))
      out->push_back(L"色彩原色: " + Wide(av_color_primaries_name(p->color_primaries)));
    if (p->field_order == AV_FIELD_TT || p->field_order == AV_FIELD_TB)
      out->push_back(L"扫描: 隔行 (上场优先)");
    else if (p->field_order == AV_FIELD_BB || p->field_order == AV_FIELD_BT)
      out->push_back(L"扫描: 隔行 (下场优先)");
    size_t matrixSize = 0;
    if (const uint8_t* m = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize)) {
      // The matrix is nine 32-bit values; a block under 36 bytes is not read and gets a default
      // Orientation.
      Orientation o = matrixSize >= 9 * sizeof(int32_t) ? OrientationFromMatrix(reinterpret_cast<const int32_t*>(m))
                                                        : Orientation{};
      if (!o.Identity())
        out->push_back(L"旋转: " + Number(o.rotation) + L"°" + (o.mirror ? L" 镜像" : L""));
    }
  } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (p->sample_rate > 0) out->push_back(L"采样率: " + Number(p->sample_rate) + L" Hz");
    if (p->ch_layout.nb_channels > 0) {
      std::wstring channels = Number(p->ch_layout.nb_channels);
      char layout[64] = "";
      // An unspecified order holds just a channel count, already printed; a known one adds its
      // name, as in "6 (5.1)".
      if (p->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
          av_channel_layout_describe(&p->ch_layout, layout, sizeof layout) > 0)
        channels += L" (" + Wide(layout) + L")";
      out->push_back(L"声道: " + channels);
    }
  }
  if (p->bit_rate > 0 && p->codec_type != AVMEDIA_TYPE_SUBTITLE) out->push_back(L"码率: " + KiloBits(p->bit_rate));
  std::wstring language = Tag(s->metadata, "language");
  // The code "und" means undetermined, so it is treated like a missing tag.
  if (!language.empty() && language != L"und") out->push_back(L"语言: " + language);
}

std::wstring NameOf(const std::wstring& pathOrUrl) {
  std::wstring name = pathOrUrl;
  bool network = _wcsnicmp(name.c_str(), L"http://", 7) == 0 || _wcsnicmp(name.c_str(), L"https://", 8) == 0;
  // This comes before the slash search because a query may hold slashes too. With neither mark,
  // find_first_of gives npos and substr keeps the whole address.
  if (network) name = name.substr(0, name.find_first_of(L"?#"));  // a query may carry a key
  size_t slash = name.find_last_of(network ? L"/" : L"\\/");
  // A name ending in a slash is returned whole rather than as an empty string.
  return slash == std::wstring::npos || slash + 1 == name.size() ? name : name.substr(slash + 1);
}

}  // namespace

std::string ChapterList(const AVFormatContext* format) {
  std::vector<std::wstring> lines;
  long long startMs = format->start_time != AV_NOPTS_VALUE ? format->start_time / 1000 : 0;
  for (unsigned i = 0; i < format->nb_chapters; ++i) {
    const AVChapter* c = format->chapters[i];
    // Chapter times are moved to count from the container's start time, as positions do. With a
    // start of 1400 ms, a chapter at 61400 is listed at 60000; one before the start becomes 0
    // below.
    long long ms = av_rescale_q(c->start, c->time_base, AVRational{1, 1000}) - startMs;
    lines.push_back(Number(ms > 0 ? ms : 0) + L"\t" + Tag(c->metadata, "title"));
  }
  return JoinGbk(lines);
}

std::string MediaInfoText(const AVFormatContext* format, const std::wstring& pathOrUrl,
                          const std::wstring& fallbackFont) {
  std::vector<std::wstring> lines;
  lines.push_back(L"文件: " + NameOf(pathOrUrl));
  const AVInputFormat* in = format->iformat;
  lines.push_back(L"容器: " + Wide(in->long_name ? in->long_name : in->name));
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) lines.push_back(L"时长: " + Clock(format->duration / 1000));
  if (format->bit_rate > 0) lines.push_back(L"总码率: " + KiloBits(format->bit_rate));
  int counts[AVMEDIA_TYPE_NB] = {};
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    int type = s->codecpar->codec_type;
    // FFmpeg's unknown type is -1, which would index outside counts.
    if (type < 0 || type >= AVMEDIA_TYPE_NB) continue;
    // Numbers start at 1 and run per codec type, so a cover shares the count with video: a film
    // followed by its cover gives 1 and 2.
    TrackLines(s, ++counts[type], &lines);
    const AVCodecDescriptor* d = avcodec_descriptor_get(s->codecpar->codec_id);
    // Picture subtitles carry their glyphs as images, so a font matters for text ones alone. This
    // must follow TrackLines, whose block for the track it extends.
    if (type == AVMEDIA_TYPE_SUBTITLE && d && (d->props & AV_CODEC_PROP_TEXT_SUB) && !fallbackFont.empty())
      lines.push_back(L"替代字体: " + fallbackFont);  // what a family the system lacks is drawn in
  }
  return JoinGbk(lines);
}

}  // namespace aplayer

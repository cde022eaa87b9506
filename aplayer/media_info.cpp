// The chapter list and the media info text, read from the demuxer after the open. Built as
// UTF-8 and handed out as GBK (characters outside it become "?").
#include "aplayer/media_info.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>
#include <vector>

#include "aplayer/gbk.h"

namespace aplayer {
namespace {

// The text passes through UTF-16 on its way, because the GBK conversion takes wide characters.
std::string ToGbk(const std::string& utf8) { return qv::WideToGbk(qv::Utf8ToWide(utf8)); }

// A value on one line: tabs and line breaks would break the list's fields.
std::string OneLine(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return s;
}

// Gives the tag's value on one line, or an empty string when the key is absent. With flags 0 the
// lookup ignores case and wants the whole key, so "Title" answers to "title".
std::string Tag(const AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
  return e ? OneLine(e->value) : std::string();
}

// No break follows the last line. Empty entries become blank lines: "a", "", "b" gives a, a blank
// line, then b. An empty entry at the very start leaves no trace, since the break is added only
// once there is text.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

// The pattern must take exactly one double. A result longer than 63 characters is cut.
std::string Format(const char* pattern, double a) {
  char buf[64];
  snprintf(buf, sizeof buf, pattern, a);
  return buf;
}

// 25 -> "25", 23.976... -> "23.976", 29.97 -> "29.97"
std::string Decimal(double v) {
  // Three decimals guarantee a point in the text, so stripping zeros stops there: "100.000"
  // becomes "100." and then "100", not "1".
  std::string s = Format("%.3f", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Hours are not wrapped or padded: 3723004 ms gives "1:02:03.004". The value must not be negative,
// or each part would carry its own minus sign.
std::string Clock(long long ms) {
  char buf[48];
  snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

// Adding 500 rounds to the nearest thousand: 127600 gives 128 kb/s.
std::string KiloBits(long long bitsPerSecond) { return std::to_string((bitsPerSecond + 500) / 1000) + " kb/s"; }

std::string CodecText(const AVCodecParameters* p) {
  std::string text = avcodec_get_name(p->codec_id);
  // Null when the profile is unknown or the codec has none; the codec name then stands alone.
  const char* profile = avcodec_profile_name(p->codec_id, p->profile);
  if (profile) text += std::string(" (") + profile + ")";
  return text;
}

// Appends one track's block to the list, opened by a blank line that sets it off from what came
// before. The number counts tracks of the same codec type, so a cover picture shares the count
// with the video tracks: one film track and one cover come out as 1 and 2.
void TrackLines(const AVStream* s, int number, std::vector<std::string>* out) {
  const AVCodecParameters* p = s->codecpar;
  const char* kind = p->codec_type == AVMEDIA_TYPE_VIDEO
                         ? ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) ? "封面" : "视频")
                     : p->codec_type == AVMEDIA_TYPE_AUDIO    ? "音频"
                     : p->codec_type == AVMEDIA_TYPE_SUBTITLE ? "字幕"
                                                              : nullptr;
  if (!kind) return;  // fonts and data
  std::string title = Tag(s->metadata, "title");
  out->push_back("");
  out->push_back(std::string(kind) + " " + std::to_string(number) + (title.empty() ? "" : " - " + title));
  out->push_back("编码: " + CodecText(p));
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (p->width > 0 && p->height > 0) {
      std::string size = std::to_string(p->width) + "x" + std::to_string(p->height);
      // The container's pixel shape wins over the codec's; a numerator of 0 means it is not known.
      AVRational sar = s->sample_aspect_ratio.num > 0 ? s->sample_aspect_ratio : p->sample_aspect_ratio;
      if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
        int num = 0, den = 0;
        // The products are made in 64 bits so that large pictures do not overflow. 720x576 with
        // pixels of 16:15 gives 11520:8640, reduced to 4:3. Ratios with terms above 100 are
        // approximated.
        av_reduce(&num, &den, static_cast<int64_t>(p->width) * sar.num, static_cast<int64_t>(p->height) * sar.den,
                  100);
        size += " (显示 " + std::to_string(num) + ":" + std::to_string(den) + ")";
      }
      out->push_back("尺寸: " + size);
    }
    AVRational rate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
    if (rate.num > 0 && rate.den > 0 && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
      out->push_back("帧率: " + Decimal(av_q2d(rate)) + " fps");
    if (const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format)))
      out->push_back(std::string("像素格式: ") + pix);
    if (p->color_range != AVCOL_RANGE_UNSPECIFIED)
      out->push_back(std::string("色彩范围: ") + av_color_range_name(p->color_range));
    if (p->color_space != AVCOL_SPC_UNSPECIFIED)
      if (const char* m = av_color_space_name(p->color_space)) out->push_back(std::string("色彩矩阵: ") + m);
  } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (p->sample_rate > 0) out->push_back("采样率: " + std::to_string(p->sample_rate) + " Hz");
    if (p->ch_layout.nb_channels > 0) {
      std::string channels = std::to_string(p->ch_layout.nb_channels);
      char layout[64] = "";
      // A layout of unspecified order has a channel count but no speaker positions to describe, so
      // just the number is shown.
      if (p->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
          av_channel_layout_describe(&p->ch_layout, layout, sizeof layout) > 0)
        channels += std::string(" (") + layout + ")";
      out->push_back("声道: " + channels);
    }
  }
  if (p->bit_rate > 0 && p->codec_type != AVMEDIA_TYPE_SUBTITLE) out->push_back("码率: " + KiloBits(p->bit_rate));
  std::string language = Tag(s->metadata, "language");
  // "und" is the standard language code for undetermined and would tell the reader nothing.
  if (!language.empty() && language != "und") out->push_back("语言: " + language);
}

std::wstring NameOf(const std::wstring& pathOrUrl) {
  std::wstring name = pathOrUrl;
  bool network = _wcsnicmp(name.c_str(), L"http://", 7) == 0 || _wcsnicmp(name.c_str(), L"https://", 8) == 0;
  if (network) name = name.substr(0, name.find_first_of(L"?#"));  // a query may carry a key
  // A backslash separates folders in local paths but not in addresses. When nothing follows the
  // last separator the whole text is kept, so the name does not come out empty.
  size_t slash = name.find_last_of(network ? L"/" : L"\\/");
  return slash == std::wstring::npos || slash + 1 == name.size() ? name : name.substr(slash + 1);
}

}  // namespace

std::string ChapterList(const AVFormatContext* format) {
  std::vector<std::string> lines;
  // The start time is in microseconds; files such as transport streams often do not begin at 0.
  long long startMs = format->start_time != AV_NOPTS_VALUE ? format->start_time / 1000 : 0;
  for (unsigned i = 0; i < format->nb_chapters; ++i) {
    const AVChapter* c = format->chapters[i];
    // Chapter times are shifted to count from the file's start: a chapter at 10000 ms in a file
    // starting at 1400 ms is listed at 8600. One before the start is listed at 0.
    long long ms = av_rescale_q(c->start, c->time_base, AVRational{1, 1000}) - startMs;
    lines.push_back(std::to_string(ms > 0 ? ms : 0) + "\t" + Tag(c->metadata, "title"));
  }
  return ToGbk(Join(lines));
}

std::string MediaInfoText(const AVFormatContext* format, const std::wstring& pathOrUrl) {
  std::vector<std::string> lines;
  lines.push_back("文件: " + qv::WideToUtf8(NameOf(pathOrUrl)));
  const AVInputFormat* in = format->iformat;
  lines.push_back(std::string("容器: ") + (in->long_name ? in->long_name : in->name));
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    lines.push_back("时长: " + Clock(format->duration / 1000));
  if (format->bit_rate > 0) lines.push_back("总码率: " + KiloBits(format->bit_rate));
  int counts[AVMEDIA_TYPE_NB] = {};
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    int type = s->codecpar->codec_type;
    // An unknown type is -1 and would index before the array.
    if (type < 0 || type >= AVMEDIA_TYPE_NB) continue;
    TrackLines(s, ++counts[type], &lines);
  }
  return ToGbk(Join(lines));
}

}  // namespace aplayer

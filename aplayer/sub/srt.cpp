/*
 * Turns SubRip bytes into cues sorted by start time and finds those on screen at a given moment.
 * ParseSrt splits the bytes into lines and is guided by the "-->" lines, not by cue numbers. The
 * lookups search by startMs, so they rely on the sorted order, and they return pointers into
 * file.cues that hold only while that vector is left unchanged.
 */
#include "aplayer/sub/srt.h"

#include "aplayer/sub/subtitle_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cctype>

namespace aplayer {

bool IsValidUtf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xE4 >> 4 is 14, so three bytes. Leads 0xC0 and
    // 0xC1 are refused because they could only spell ASCII in two bytes, and the length check must
    // come before the continuation bytes are read.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > n || (len == 2 && c < 0xC2)) return false;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

SrtEncoding DetectSrtEncoding(const std::string& bytes) {
  // A BOM settles the matter even when later bytes are not valid UTF-8.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return SrtEncoding::Utf8;
  return IsValidUtf8(bytes) ? SrtEncoding::Utf8 : SrtEncoding::Gbk;
}

namespace {

// "hh:mm:ss,mmm" (also "." before the milliseconds, one or more digits per field); WebVTT's
// "mm:ss.mmm" without the hours too.
bool ParseTime(const std::string& s, size_t& i, int& ms) {
  long clock[3] = {0, 0, 0};
  int fields = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  // Reads at most nine digits, so the value fits a 32-bit long.
  auto number = [&](long& v) {
    size_t start = i;
    v = 0;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i])) && i - start < 9) v = v * 10 + (s[i++] - '0');
    return i > start;
  };
  for (;;) {
    if (!number(clock[fields])) return false;
    ++fields;
    if (fields < 3 && i < s.size() && s[i] == ':') {
      ++i;
      continue;
    }
    break;
  }
  if (fields < 2 || i >= s.size() || (s[i] != ',' && s[i] != '.')) return false;
  ++i;
  size_t start = i;
  long frac;
  if (!number(frac)) return false;
  // Scale "5" to 500 and "12" to 120: the digits are a fraction of a second.
  for (size_t digits = i - start; digits < 3; ++digits) frac *= 10;
  // Surplus digits are cut off, not rounded: "1239" becomes 123.
  for (size_t digits = i - start; digits > 3; --digits) frac /= 10;
  // Minutes and seconds are counted from the last field: "01:02.5" has two fields, giving m = 1,
  // sec = 2 and 62500 ms in total.
  long h = fields == 3 ? clock[0] : 0, m = clock[fields - 2], sec = clock[fields - 1];
  if (m > 59 || sec > 59) return false;
  // The arithmetic is done in long long because a nine-digit hour count would overflow 32 bits
  // before the range check.
  long long total = ((h * 60LL + m) * 60 + sec) * 1000 + frac;
  if (total > 0x7fffffffLL) return false;
  ms = static_cast<int>(total);
  return true;
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  // Runs one past the last byte so that a final line without a newline is kept too.
  for (size_t i = start; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\n') {
      std::string line = bytes.substr(start, i - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = i + 1;
    }
  }
  return lines;
}

bool Blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

bool ParseSrt(const std::string& bytes, SrtFile& out) {
  out = SrtFile();
  out.encoding = DetectSrtEncoding(bytes);
  std::vector<std::string> lines = Lines(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t arrow = lines[i].find("-->");
    if (arrow == std::string::npos) continue;
    SrtCue cue;
    size_t p = 0;
    std::string left = lines[i].substr(0, arrow);
    if (!ParseTime(left, p, cue.startMs)) continue;
    p = arrow + 3;
    // ParseTime stops after the milliseconds, so anything following the end time on this line is
    // ignored.
    if (!ParseTime(lines[i], p, cue.endMs)) continue;
    size_t j = i + 1;
    std::string text;
    for (; j < lines.size() && !Blank(lines[j]); ++j) {
      // A timing line right after means the previous block had no blank line.
      if (lines[j].find("-->") != std::string::npos) break;
      if (!text.empty()) text += '\n';
      text += lines[j];
    }
    // A trailing cue number belongs to the next block.
    if (j < lines.size() && lines[j].find("-->") != std::string::npos && !text.empty()) {
      // With no blank line between blocks, "Hello\n12" before a timing line becomes "Hello".
      size_t nl = text.rfind('\n');
      std::string last = nl == std::string::npos ? text : text.substr(nl + 1);
      if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); }))
        text = nl == std::string::npos ? std::string() : text.substr(0, nl);
    }
    // The loop's ++i then lands on line j, which may be the next timing line.
    i = j - 1;
    if (cue.endMs <= cue.startMs) continue;
    cue.text = text;
    out.cues.push_back(cue);
  }
  // Stable, so cues with equal starts keep their file order.
  std::stable_sort(out.cues.begin(), out.cues.end(),
                   [](const SrtCue& a, const SrtCue& b) { return a.startMs < b.startMs; });
  return !out.cues.empty();
}

// The end is exclusive: a cue from 1000 to 2000 shows at 1999 but not at 2000. Only the 64 cues
// that started last are examined.
const SrtCue* CueAt(const SrtFile& file, int ms) {
  auto it = std::upper_bound(file.cues.begin(), file.cues.end(), ms,
                             [](int t, const SrtCue& c) { return t < c.startMs; });
  // Walk back over cues that started earlier; the latest one still running wins.
  for (int steps = 0; it != file.cues.begin() && steps < 64; ++steps) {  // bounded scan
    --it;
    if (ms < it->endMs) return &*it;
  }
  return nullptr;
}

std::vector<const SrtCue*> CuesAt(const SrtFile& file, int ms) {
  std::vector<const SrtCue*> out;
  auto it = std::upper_bound(file.cues.begin(), file.cues.end(), ms,
                             [](int t, const SrtCue& c) { return t < c.startMs; });
  for (int steps = 0; it != file.cues.begin() && steps < 64; ++steps) {  // bounded scan, as above
    --it;
    if (ms < it->endMs) out.push_back(&*it);
  }
  // The walk collected the latest start first.
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<const SrtCue*> CuesAtMapped(const SrtFile& file, int ms, double scale, long long splitMs, long long jumpMs) {
  std::vector<const SrtCue*> out;
  // Written this way round, the test also refuses NaN.
  if (!(scale > 0)) return out;
  // Each side of the split is one straight line: the time as written on it.
  auto side = [&](long long jump, bool after) {
    // Inverts shown = written * scale + jump. With scale 1.25, splitMs 6000 and jumpMs 500, ms
    // 8000 reads as 6400 before the split and 6000 after it. The start test below then keeps a cue
    // from being taken on both sides.
    const double written = std::floor((static_cast<double>(ms) - static_cast<double>(jump)) / scale);
    // Casting a double outside int's range is undefined, so such times match no cue.
    if (!(written >= INT_MIN && written <= INT_MAX)) return;
    for (const SrtCue* c : CuesAt(file, static_cast<int>(written)))
      if (splitMs < 0 || (c->startMs >= splitMs) == after) out.push_back(c);
  };
  // This side goes first to keep the result in start order, as the other adds only cues starting
  // at splitMs or later.
  side(0, false);
  if (splitMs >= 0) side(jumpMs, true);
  return out;
}

std::string AssDialogueText(const std::string& line) {
  size_t at = 0;
  // Skips exactly eight commas, so those in the text survive: "0,0,Default,,0,0,0,,Hi, you" leaves
  // "Hi, you".
  for (int field = 0; field < 8; ++field) {
    at = line.find(',', at);
    if (at == std::string::npos) return std::string();
    ++at;
  }
  return AssEventPlainText(line.substr(at));
}

}  // namespace aplayer

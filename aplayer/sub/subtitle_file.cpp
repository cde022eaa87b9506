/*
 * Turns the raw bytes of a subtitle file into a SubtitleDocument in two stages:
 * DecodeSubtitleBytes settles the encoding and yields UTF-8, then LoadSubtitleText picks the ASS
 * or the cue-text route. An ASS script is kept whole for drawing while ReadAssEvents extracts
 * plain cues from it. Other text goes through ParseSrt, and an ASS script is built by appending
 * one Dialogue line per cue to DefaultAssHeader. ConvertCue serves both outputs of that second
 * route, so the drawn text and the plain text agree on what counts as markup. No state is kept
 * between calls apart from constant tables.
 */
#include "aplayer/sub/subtitle_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

namespace aplayer {

namespace {

const char kBom8[] = "\xEF\xBB\xBF";

// Expects a value up to 0x10FFFF and does not reject surrogates; Utf16ToUtf8 filters those before
// calling. Example: U+4E2D takes the three-byte branch and becomes E4 B8 AD.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Strict: an odd length or an unpaired surrogate is not UTF-16.
bool Utf16ToUtf8(const std::string& b, bool bigEndian, std::string* out) {
  if (b.size() % 2) return false;
  out->clear();
  auto unit = [&](size_t i) {
    unsigned char x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
    return bigEndian ? (x << 8 | y) : (y << 8 | x);
  };
  for (size_t i = 2; i < b.size(); i += 2) {  // after the BOM
    unsigned u = unit(i);
    if (u >= 0xD800 && u < 0xDC00) {
      // The low half occupies bytes i+2 and i+3, so a high surrogate in the last unit fails here
      // instead of being read past the end.
      if (i + 3 >= b.size()) return false;
      unsigned v = unit(i + 2);
      if (v < 0xDC00 || v >= 0xE000) return false;
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(*out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
      // Skips the low half; the loop's own step skips the high one.
      i += 2;
    } else if (u >= 0xDC00 && u < 0xE000) {
      return false;
    } else {
      AppendUtf8(*out, u);
    }
  }
  return true;
}

// Code points of valid UTF-8.
std::vector<unsigned> CodePoints(const std::string& s) {
  std::vector<unsigned> cps;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte alone decides the length. This relies on validated input, since a stray
    // continuation byte would be taken for a two-byte lead.
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    cps.push_back(cp);
    i += len;
  }
  return cps;
}

// The most frequent characters of Chinese text, simplified and traditional: GBK read as Big5
// (or the other way round) gives valid but rare characters, so the reading with more of these wins.
const char kCommon[] =  // UTF-8 whatever the execution character set
    u8"的一是不了在人有我他这个们中来上大为和国地到以说时要就出会可也你对生能而子那得于着下自之年过"
    u8"发后作里用道行所然家种事成方多经么去法学如都同现当没动面起看定天分还进好小部其些主样理心她本"
    u8"前开但因只从想实日者意无力它与长把机十第公此已工使情明性知全三又关点正业外将两高间由问很最重"
    u8"吗呢吧啊嗯哦谢请别走快让给再见"
    u8"這個們來為國說時會對發後過裡種經麼學現當沒動進從實還樣開點業將兩間問與無見東門給長關頭話"
    u8"員體聲戰電義變寫號強讓傳應題語書條記導聽親嗎謝請別讓給見";

int CommonCount(const std::string& utf8) {
  // Built on the first call and reused. Being a set, it makes characters that kCommon lists twice
  // harmless.
  static const std::set<unsigned> common = [] {
    std::vector<unsigned> v = CodePoints(kCommon);
    return std::set<unsigned>(v.begin(), v.end());
  }();
  int n = 0;
  // Counts occurrences, not distinct characters, so a longer text separates the two readings more
  // clearly.
  for (unsigned cp : CodePoints(utf8)) n += common.count(cp) ? 1 : 0;
  return n;
}

// Text files hold no NUL and hardly any other control bytes.
bool LooksLikeText(const std::string& utf8) {
  size_t controls = 0;
  for (char ch : utf8) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
  }
  // Allows one control byte per hundred: 200 bytes may hold two, 199 bytes just one. Empty text
  // passes.
  return controls * 100 <= utf8.size();
}

const char kUnreadable[] = u8"字幕文件的编码无法识别（不是 UTF-8、UTF-16、GBK 或 Big5 文本）";

}  // namespace

// Tests run from the strongest evidence to the weakest: a byte order mark, then valid UTF-8, then
// the two code pages. On failure *utf8 and *encoding keep their former values; encoding and error
// may be null, utf8 may not.
bool DecodeSubtitleBytes(const std::string& bytes, std::string* utf8, TextEncoding* encoding, std::string* error) {
  std::string text;
  TextEncoding enc = TextEncoding::kUtf8;
  bool ok = false;
  // Comes first because FF and FE cannot occur in UTF-8: a UTF-16 file would otherwise fall
  // through to the code page guess.
  if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)) {
    bool be = bytes[0] == '\xFE';
    enc = be ? TextEncoding::kUtf16Be : TextEncoding::kUtf16Le;
    ok = Utf16ToUtf8(bytes, be, &text);
  } else if (bytes.compare(0, 3, kBom8) == 0) {
    // The mark is cut off so that it does not become part of the first line, where it would hide a
    // section name or a cue number.
    text = bytes.substr(3);
    ok = IsValidUtf8(text);
  } else if (IsValidUtf8(bytes)) {
    text = bytes;
    ok = true;
  } else {
    std::string gbk, big5;
    // The same bytes are often valid in both code pages, so both conversions run before either is
    // chosen.
    bool isGbk = CodePageToUtf8(bytes, 936, &gbk);
    bool isBig5 = CodePageToUtf8(bytes, 950, &big5);
    if (isGbk && isBig5) isBig5 = CommonCount(big5) > CommonCount(gbk);  // ties: the users' own GBK
    if (isBig5) {
      enc = TextEncoding::kBig5;
      text.swap(big5);
      ok = true;
    } else if (isGbk) {
      enc = TextEncoding::kGbk;
      text.swap(gbk);
      ok = true;
    }
  }
  // Applied to the decoded text, not to the bytes: UTF-16 holds a zero byte in each ASCII
  // character, which would fail the NUL test.
  if (!ok || !LooksLikeText(text)) {
    if (error) *error = kUnreadable;
    return false;
  }
  utf8->swap(text);
  if (encoding) *encoding = enc;
  return true;
}

namespace {

// Just s is lowered, so the suffix must be passed in lower case.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// ASS times have hundredths, so the last millisecond digit is cut off. Example: 3723450 ms is
// 372345 hundredths, printed as 1:02:03.45.
std::string AssTime(int ms) {
  char buf[32];
  int cs = ms / 10;
  snprintf(buf, sizeof buf, "%d:%02d:%02d.%02d", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
  return buf;
}

// "h:mm:ss.cc" of an ASS event.
bool ParseAssTime(const std::string& s, int* ms) {
  int h = 0, m = 0, sec = 0, frac = 0, fracDigits = 0;
  size_t i = 0;
  auto number = [&](int* v, int maxDigits) {
    size_t start = i;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i])) && i - start < static_cast<size_t>(maxDigits))
      *v = *v * 10 + (s[i++] - '0');
    return i > start;
  };
  while (i < s.size() && s[i] == ' ') ++i;
  if (!number(&h, 5) || i >= s.size() || s[i++] != ':' || !number(&m, 2) || i >= s.size() || s[i++] != ':' ||
      !number(&sec, 2))
    return false;
  // The fraction is optional and is scaled to milliseconds by its digit count: "0:01:02.5" reads 5
  // with one digit, is padded to 500 and gives 62500 ms.
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    number(&frac, 3);
    fracDigits = static_cast<int>(i - start);
  }
  while (fracDigits < 3) frac *= 10, ++fracDigits;
  *ms = ((h * 60 + m) * 60 + sec) * 1000 + frac;
  return true;
}

// Also removes the '\r' that splitting at '\n' leaves on files with CRLF line ends.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Plain cues of an ASS script's [Events], in the order its Format line gives.
void ReadAssEvents(const std::string& script, SrtFile* cues) {
  // The column order used when the script has no Format line before its first Dialogue line. Names
  // are in lower case to match what the Format branch stores.
  std::vector<std::string> format = {"layer", "start", "end", "style", "name", "marginl", "marginr", "marginv",
                                     "effect", "text"};
  bool inEvents = false;
  size_t pos = 0;
  while (pos < script.size()) {
    size_t nl = script.find('\n', pos);
    std::string line = script.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? script.size() : nl + 1;
    line = Trim(line);
    if (!line.empty() && line[0] == '[') {
      // Another section header ends the events, so the Format line of the styles section is not
      // mistaken for that of the events.
      inEvents = Lower(line) == "[events]";
      continue;
    }
    if (!inEvents) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = Lower(line.substr(0, colon));
    std::string rest = line.substr(colon + 1);
    if (key == "format") {
      format.clear();
      size_t at = 0;
      // The <= lets a trailing comma yield one last empty name; the test on the last column
      // further down then skips the Dialogue lines.
      while (at <= rest.size()) {
        size_t comma = rest.find(',', at);
        if (comma == std::string::npos) comma = rest.size();
        format.push_back(Lower(Trim(rest.substr(at, comma - at))));
        at = comma + 1;
      }
      continue;
    }
    // The text has to be the last column, because commas inside it are not escaped and it can be
    // told apart just by being the remainder.
    if (key != "dialogue" || format.empty() || format.back() != "text") continue;
    std::vector<std::string> fields;
    size_t at = 0;
    // Cuts one field fewer than there are columns. With ten columns,
    // "0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi, you" gives nine fields, and the rest, "Hi,
    // you", keeps its comma.
    for (size_t f = 0; f + 1 < format.size(); ++f) {
      size_t comma = rest.find(',', at);
      if (comma == std::string::npos) break;
      fields.push_back(rest.substr(at, comma - at));
      at = comma + 1;
    }
    // Too few commas: the line is skipped and reading goes on.
    if (fields.size() + 1 != format.size()) continue;
    SrtCue cue;
    bool haveStart = false, haveEnd = false;
    for (size_t f = 0; f < fields.size(); ++f) {
      if (format[f] == "start") haveStart = ParseAssTime(fields[f], &cue.startMs);
      if (format[f] == "end") haveEnd = ParseAssTime(fields[f], &cue.endMs);
    }
    if (!haveStart || !haveEnd || cue.endMs <= cue.startMs) continue;
    cue.text = AssEventPlainText(rest.substr(at));
    if (!cue.text.empty()) cues->cues.push_back(std::move(cue));
  }
  // Scripts may list events in an order other than time. A stable sort keeps events with the same
  // start in file order.
  std::stable_sort(cues->cues.begin(), cues->cues.end(),
                   [](const SrtCue& a, const SrtCue& b) { return a.startMs < b.startMs; });
}

// One markup tag <...> at s[i] ('<'): its lower-case name ("/i" for a closing one) and end.
bool Tag(const std::string& s, size_t i, std::string* name, std::string* body, size_t* end) {
  size_t close = s.find('>', i);
  // The length limit keeps a lone '<' from pairing with a '>' far away in the cue.
  if (close == std::string::npos || close - i > 200) return false;
  std::string inner = s.substr(i + 1, close - i - 1);
  size_t n = 0;
  if (n < inner.size() && inner[n] == '/') ++n;
  while (n < inner.size() && (isalnum(static_cast<unsigned char>(inner[n])))) ++n;
  std::string tag = Lower(inner.substr(0, n));
  static const char* known[] = {"i", "b", "u", "s", "font", "v", "c", "ruby", "rt", "lang", "span"};
  std::string bare = !tag.empty() && tag[0] == '/' ? tag.substr(1) : tag;
  if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return bare == k; })) return false;
  // The name has to end at a space, a dot or the end of the tag: "<v Ann>" and "<c.yellow>" pass,
  // "<i/>" is left as text.
  if (n < inner.size() && !isspace(static_cast<unsigned char>(inner[n])) && inner[n] != '.') return false;
  *name = tag;
  *body = inner;
  *end = close;
  return true;
}

// "#RRGGBB" (or a few names) of <font color=...> as ASS's &HBBGGRR&.
std::string FontColour(const std::string& body) {
  std::string lower = Lower(body);
  size_t at = lower.find("color");
  if (at == std::string::npos) return std::string();
  at = lower.find_first_not_of(" =\"'", at + 5);
  if (at == std::string::npos) return std::string();
  std::string v = lower.substr(at);
  unsigned rgb = 0;
  if (v[0] == '#' && v.size() >= 7 && std::all_of(v.begin() + 1, v.begin() + 7, [](char c) { return isxdigit(static_cast<unsigned char>(c)); })) {
    rgb = static_cast<unsigned>(strtoul(v.substr(1, 6).c_str(), nullptr, 16));
  } else {
    static const std::pair<const char*, unsigned> names[] = {
        {"white", 0xFFFFFF}, {"yellow", 0xFFFF00}, {"red", 0xFF0000}, {"green", 0x00FF00}, {"blue", 0x0000FF},
        {"cyan", 0x00FFFF}, {"magenta", 0xFF00FF}, {"black", 0x000000}};
    // Compares prefixes because v still holds the rest of the tag, such as the closing quote in
    // yellow" size="3".
    auto it = std::find_if(std::begin(names), std::end(names), [&](const auto& n) { return v.compare(0, strlen(n.first), n.first) == 0; });
    if (it == std::end(names)) return std::string();
    rgb = it->second;
  }
  char buf[24];
  // ASS wants blue first, so the bytes are written in reverse: #FF8000 becomes {\c&H0080FF&}.
  snprintf(buf, sizeof buf, "{\\c&H%02X%02X%02X&}", rgb & 0xFF, (rgb >> 8) & 0xFF, rgb >> 16);
  return buf;
}

// With ass false, tags vanish and braces and backslashes stay as typed. With it true, characters
// that ASS would interpret are escaped, since the result is placed in a Dialogue line.
std::string ConvertCue(const std::string& text, bool ass) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    std::string name, body;
    size_t end = 0;
    if (c == '<' && Tag(text, i, &name, &body, &end)) {
      if (ass) {
        if (name == "i" || name == "b" || name == "u" || name == "s") out += "{\\" + name + "1}";
        else if (name == "/i" || name == "/b" || name == "/u" || name == "/s") out += "{\\" + name.substr(1) + "0}";
        else if (name == "font") out += FontColour(body);
        else if (name == "/font") out += "{\\c}";
      }
      // Moves to the '>' and lets the loop step past it.
      i = end;
    } else if (c == '\n') {
      // A real line break would end the Dialogue line in the built script, so it becomes the two
      // characters \N.
      out += ass ? "\\N" : "\n";
    } else if (ass && (c == '{' || c == '}')) {
      out += c == '{' ? "\\{" : "\\}";  // never an override block of the viewer's text
    } else if (ass && c == '\\' && i + 1 < text.size() && strchr("Nnh", text[i + 1])) {
      out += "\\\xE2\x81\xA0";  // a word joiner between: "\N" typed in a cue stays two letters
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string CueTextToAss(const std::string& text) { return ConvertCue(text, true); }
std::string CueTextPlain(const std::string& text) { return ConvertCue(text, false); }

// Works on the Text column alone, which ReadAssEvents has already cut from its line. Example:
// "{\i1}Hi\Nyou{\i0}" becomes "Hi", a line break and "you". Line breaks and spaces at the end are
// removed, so an event of overrides alone comes out empty.
std::string AssEventPlainText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{') {
      size_t close = text.find('}', i);
      if (close == std::string::npos) break;  // an unclosed block hides the rest, as renderers do
      i = close;
    } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'N' || text[i + 1] == 'n')) {
      out += '\n';
      ++i;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'h') {
      out += ' ';
      ++i;
    } else if (c != '\r') {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Ends with the Format line of the events, so Dialogue lines can be appended directly; their ten
// columns must keep this order. SubtitleRenderer also uses it for embedded text without a header,
// and its DefaultStyle repeats these values: change both together.
std::string DefaultAssHeader() {
  return "[Script Info]\n"
         "ScriptType: v4.00+\n"
         "PlayResX: 384\n"
         "PlayResY: 288\n"
         "ScaledBorderAndShadow: yes\n"
         "WrapStyle: 0\n"
         "\n"
         "[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
         "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
         "MarginL, MarginR, MarginV, Encoding\n"
         "Style: Default,Microsoft YaHei,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,"
         "1.3,0.6,2,12,12,12,1\n"
         "\n"
         "[Events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
}

bool LoadSubtitleText(const std::string& bytes, const std::string& name, SubtitleDocument* out, std::string* error) {
  *out = SubtitleDocument();
  std::string text;
  if (!DecodeSubtitleBytes(bytes, &text, &out->encoding, error)) return false;
  // A look at the start is enough to choose the format. The cut may split a character, which does
  // no harm because the searches are for ASCII.
  std::string head = Lower(text.substr(0, 4096));
  // Section names in the content decide on their own. The extension counts just when no "-->" is
  // seen, so SubRip text named .ass is still read as cues.
  bool ass = head.find("[script info]") != std::string::npos || head.find("[events]") != std::string::npos ||
             ((EndsWithNoCase(name, ".ass") || EndsWithNoCase(name, ".ssa")) && head.find("-->") == std::string::npos);
  if (ass) {
    ReadAssEvents(text, &out->cues);
    // A script whose Dialogue lines leave no plain text is still accepted, as it may have
    // something to draw; it is refused when it has neither cues nor a Dialogue line.
    if (out->cues.cues.empty() && text.find("Dialogue:") == std::string::npos) {
      if (error) *error = u8"字幕文件中没有可显示的字幕";
      return false;
    }
    out->styled = true;
    out->ass = std::move(text);
    return true;
  }
  SrtFile parsed;
  if (!ParseSrt(text, parsed)) {
    if (error) *error = u8"字幕文件中没有可显示的字幕";
    return false;
  }
  out->ass = DefaultAssHeader();
  for (SrtCue& cue : parsed.cues) {
    // Fills the ten columns of the default header: layer, times, style, an empty name, three zero
    // margins, an empty effect, then the text.
    out->ass += "Dialogue: 0," + AssTime(cue.startMs) + "," + AssTime(cue.endMs) + ",Default,,0,0,0,," +
                CueTextToAss(cue.text) + "\n";
    // Has to follow the ASS conversion above, which needs the markup that this removes.
    cue.text = CueTextPlain(cue.text);
  }
  out->cues = std::move(parsed);
  return true;
}

}  // namespace aplayer

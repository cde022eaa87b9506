// Text rules shared by the player and the plug-in: GBK-aware find, replace, split and friends.
#include "web/text.h"

#include <climits>
#include <cstdint>

namespace qv {
namespace {

inline unsigned char Byte(const Text& t, size_t i) { return static_cast<unsigned char>(t[i]); }

// Width of the character that starts at byte i: a byte >= 0x80 leads a two-byte character.
inline size_t CharWidth(const Text& t, size_t i) { return Byte(t, i) >= 0x80 ? 2 : 1; }

inline unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Does sought occur at byte index i of text? With ignoreCase only single-byte characters of
// the sought text fold: the second byte of a two-byte character may look like a letter.
bool MatchAt(const Text& text, size_t i, const Text& sought, bool ignoreCase) {
  if (sought.size() > text.size() - i) return false;
  for (size_t j = 0; j < sought.size(); ++j) {
    unsigned char a = Byte(text, i + j), b = Byte(sought, j);
    if (a == b) {
      if (b >= 0x80 && j + 1 < sought.size()) {
        ++j;  // the second byte of a two-byte character compares exactly
        if (text[i + j] != sought[j]) return false;
      }
      continue;
    }
    if (!ignoreCase || b >= 0x80 || FoldAscii(a) != FoldAscii(b)) return false;
  }
  return true;
}

// The first character start at or after byte index `from`. A byte below 0x80 never leads a
// two-byte character, so a character starts right after the nearest such byte before `from`.
size_t CharStartFrom(const Text& t, size_t from) {
  size_t i = from;
  while (i > 0 && Byte(t, i - 1) >= 0x80) --i;
  while (i < from) i += CharWidth(t, i);
  return i;
}

bool IsIdeographicSpace(const Text& t, size_t i) {
  return i + 1 < t.size() && Byte(t, i) == 0xA1 && Byte(t, i + 1) == 0xA1;
}

// Calls visit(index, width, isSpace) for each character; ASCII and ideographic spaces count.
template <typename Visit>
void ForEachCharacter(const Text& t, Visit visit) {
  for (size_t i = 0; i < t.size();) {
    size_t w = CharWidth(t, i);
    visit(i, w, t[i] == ' ' || IsIdeographicSpace(t, i));
    i += w;
  }
}

}  // namespace

int TextFind(const Text& text, const Text& sought, int start, bool ignoreCase) {
  if (start < 1) start = 1;
  const size_t from = static_cast<size_t>(start) - 1;
  if (from >= text.size() || text.size() > INT_MAX) return -1;
  if (sought.empty()) return 1;
  for (size_t i = CharStartFrom(text, from); i < text.size(); i += CharWidth(text, i)) {
    if (MatchAt(text, i, sought, ignoreCase)) return static_cast<int>(i) + 1;
  }
  return -1;
}

int TextFindReverse(const Text& text, const Text& sought, int start, bool ignoreCase) {
  if (text.size() > INT_MAX) return -1;
  size_t limit = text.size();  // the match must end within the first `limit` bytes
  if (start != kNoStart) {
    if (start <= 1) return -1;
    if (static_cast<size_t>(start) - 1 < limit) limit = static_cast<size_t>(start) - 1;
  }
  if (sought.empty() || sought.size() > limit) return -1;
  int found = -1;
  for (size_t i = 0; i + sought.size() <= limit; i += CharWidth(text, i)) {
    if (MatchAt(text, i, sought, ignoreCase)) found = static_cast<int>(i) + 1;
  }
  return found;
}

Text TextReplace(const Text& text, const Text& sought, const Text& replacement, int start, int count,
                 bool matchCase) {
  if (start < 1) start = 1;
  const size_t from = static_cast<size_t>(start) - 1;
  if (text.empty() || sought.empty() || count == 0 || from >= text.size()) return text;
  Text out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (i >= from && count != 0 && MatchAt(text, i, sought, !matchCase)) {
      out += replacement;
      i += sought.size();
      if (count > 0) --count;
      continue;
    }
    size_t w = CharWidth(text, i);
    out.append(text, i, w);
    i += w;
  }
  return out;
}

std::vector<Text> TextSplit(const Text& text, const Text& separator) {
  std::vector<Text> parts;
  if (text.empty()) return parts;
  if (separator.empty()) {
    parts.push_back(text);
    return parts;
  }
  size_t partStart = 0, i = 0;
  while (i < text.size()) {
    if (MatchAt(text, i, separator, false)) {
      parts.push_back(text.substr(partStart, i - partStart));
      i += separator.size();
      partStart = i;
    } else {
      i += CharWidth(text, i);
    }
  }
  if (partStart < text.size()) parts.push_back(text.substr(partStart));
  return parts;
}

Text TextTrim(const Text& text) {
  size_t first = text.size(), last = 0;  // [first, last) holds the non-space characters
  ForEachCharacter(text, [&](size_t i, size_t w, bool space) {
    if (space) return;
    if (first == text.size()) first = i;
    last = i + w < text.size() ? i + w : text.size();
  });
  if (first == text.size()) return Text();
  return text.substr(first, last - first);
}

Text TextRemoveSpaces(const Text& text) {
  Text out;
  out.reserve(text.size());
  ForEachCharacter(text, [&](size_t i, size_t w, bool space) {
    if (!space) out.append(text, i, w);
  });
  return out;
}

namespace {
Text ConvertCase(const Text& text, bool upper) {
  Text out = text;
  for (size_t i = 0; i < out.size(); i += CharWidth(out, i)) {
    char& c = out[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}
}  // namespace

Text TextLower(const Text& text) { return ConvertCase(text, false); }
Text TextUpper(const Text& text) { return ConvertCase(text, true); }

Text TextMiddle(const Text& text, int start, int length) {
  if (start < 1 || length <= 0 || static_cast<size_t>(start) > text.size()) return Text();
  return text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(length));
}

int TextToInt(const Text& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Saturate rather than overflow: a run of digits longer than an int means "as far as it goes".
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

Text BytesToText(const Bytes& bytes) {
  Text out;
  for (unsigned char b : bytes) {
    if (b == 0) break;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

Bytes TextToBytes(const Text& text) { return Bytes(text.begin(), text.end()); }

Text TextJoin(const std::vector<Text>& parts, const Text& separator) {
  Text out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

Text TextBetween(const Text& text, const Text& left, const Text& right, int start, bool ignoreCase) {
  static const Text kQuoteMarker = "#\xD2\xFD\xBA\xC5";  // #引号
  const Text l = TextReplace(left, kQuoteMarker, "\"", 1, -1, true);
  const Text r = TextReplace(right, kQuoteMarker, "\"", 1, -1, true);
  int d = TextFind(text, l, start, ignoreCase);
  if (d == -1) return Text();
  if (l.size() > static_cast<size_t>(INT_MAX - d)) return Text();
  d += static_cast<int>(l.size());
  int e = TextFind(text, r, d, ignoreCase);
  if (e == -1) return Text();
  return TextMiddle(text, d, e - d);
}

Text UrlEncode(const Text& text, bool keepUnreserved, bool asUtf8) {
  static const char kHex[] = "0123456789ABCDEF";
  const Text source = asUtf8 ? AnsiToUtf8(text) : text;
  Text out;
  out.reserve(source.size() * 3);
  for (unsigned char c : source) {
    bool keep = keepUnreserved && (c == '-' || c == '.' || (c >= '0' && c <= '9') ||
                                   (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

Text UrlDecode(const Text& text, bool fromUtf8) {
  Text out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out.push_back(text[i++]);
      continue;
    }
    // A "%" always consumes the two bytes after it; a malformed escape is kept as written.
    size_t n = text.size() - i - 1 < 2 ? text.size() - i - 1 : 2;
    int hi = n == 2 ? HexValue(text[i + 1]) : -1, lo = n == 2 ? HexValue(text[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      int value = hi * 16 + lo;
      if (value != 0) out.push_back(static_cast<char>(value));  // a zero byte would end the text
    } else {
      out.append(text, i, n + 1);
    }
    i += n + 1;
  }
  return fromUtf8 ? Utf8ToAnsi(out) : out;
}

Text ReplaceMany(const Text& text, const std::vector<ReplacePair>& pairs, int count, int start,
                 bool matchCase) {
  Text out = text;
  for (const ReplacePair& p : pairs) {
    if (!p.sought.empty()) out = TextReplace(out, p.sought, p.replacement, start, count, matchCase);
  }
  return out;
}

}  // namespace qv

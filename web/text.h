// Text rules shared by the player and the plug-in. Portable: no <windows.h>.
// Text is GBK bytes (code page 936): a byte >= 0x80 starts a two-byte character.
// Positions are 1-based byte positions; -1 means "not found".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

using Text = std::string;
using Bytes = std::vector<unsigned char>;

// TextPrimitives
int TextFind(const Text& text, const Text& sought, int start = 1, bool ignoreCase = false);
// The last occurrence lying within the first start-1 bytes; without a start (start == kNoStart)
// within the whole text. An empty sought text is never found.
constexpr int kNoStart = INT32_MIN;
int TextFindReverse(const Text& text, const Text& sought, int start = kNoStart, bool ignoreCase = false);
// count < 0 means "all".
Text TextReplace(const Text& text, const Text& sought, const Text& replacement = Text(), int start = 1,
                 int count = -1, bool matchCase = false);
std::vector<Text> TextSplit(const Text& text, const Text& separator);
Text TextTrim(const Text& text);
Text TextRemoveSpaces(const Text& text);
Text TextLower(const Text& text);
Text TextUpper(const Text& text);
Text TextMiddle(const Text& text, int start, int length);
int TextToInt(const Text& text);
Text BytesToText(const Bytes& bytes);
Bytes TextToBytes(const Text& text);
Text TextJoin(const std::vector<Text>& parts, const Text& separator);

// Text between the first left marker at or after start and the next right marker.
// "#引号" in either marker stands for a double quote. Letter case is an explicit argument
// here; each deliverable supplies its own default through TextBetweenDefault below.
Text TextBetween(const Text& text, const Text& left, const Text& right, int start, bool ignoreCase);

// The deliverable's own letter-case rule: the player ignores case, the plug-in matches it.
// Each deliverable's build defines QV_TEXT_BETWEEN_IGNORE_CASE (1 or 0).
#ifdef QV_TEXT_BETWEEN_IGNORE_CASE
inline Text TextBetween(const Text& text, const Text& left, const Text& right) {
  return TextBetween(text, left, right, 1, QV_TEXT_BETWEEN_IGNORE_CASE != 0);
}
#endif

// Percent-encoding. UrlEncode's asUtf8 converts GBK to UTF-8 first; UrlDecode's fromUtf8
// converts the decoded bytes from UTF-8 to GBK.
Text UrlEncode(const Text& text, bool keepUnreserved = false, bool asUtf8 = false);
Text UrlDecode(const Text& text, bool fromUtf8 = false);

struct ReplacePair {
  Text sought;
  Text replacement;
};
// Applies each pair in turn (empty sought texts change nothing).
Text ReplaceMany(const Text& text, const std::vector<ReplacePair>& pairs, int count = -1, int start = 1,
                 bool matchCase = false);

// GBK <-> UTF-8. On Windows through the system code page functions with code page 936
// named explicitly; elsewhere through iconv, so both agree.
Text AnsiToUtf8(const Text& gbk);
Text Utf8ToAnsi(const Text& utf8);

}  // namespace qv

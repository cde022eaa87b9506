// Find, reverse find, replace, split and TextBetween over arbitrary GBK bytes.
#include "tests/fuzz/fuzz_input.h"
#include "web/text.h"

namespace {

// Runs the text functions on carved GBK bytes and checks their results against properties or, for
// the forward find, a simple scan. Positions count from 1 and -1 means not found; SameAt confirms
// that a reported position really holds the sought text.
bool SameAt(const qv::Text& text, int pos, const qv::Text& sought, bool ignoreCase) {
  if (pos < 1 || static_cast<size_t>(pos) - 1 + sought.size() > text.size()) return false;
  qv::Text piece = text.substr(static_cast<size_t>(pos) - 1, sought.size());
  return ignoreCase ? qv::TextLower(piece) == qv::TextLower(sought) || piece == sought : piece == sought;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const bool ignoreCase = flags & 1;
  // The signed cast gives starts from -128 to 127, so zero and negative ones are tried too.
  const int start = static_cast<int8_t>(in.Byte());
  const qv::Text left = in.Text();
  const qv::Text right = in.Text();
  const qv::Text text = in.Rest();

  const int found = qv::TextFind(text, left, start, ignoreCase);
  FUZZ_CHECK(found == -1 || found >= 1);
  if (found != -1 && !left.empty()) {
    FUZZ_CHECK(found >= start);
    FUZZ_CHECK(SameAt(text, found, left, ignoreCase));
  }
  if (!left.empty()) {
    // The first match at a character start (walking from the text's beginning) at or after start.
    int expected = -1;
    // A byte of 0x80 or more is stepped over together with its successor, so a match beginning on
    // a character's second byte does not count. The walk begins at 0 even for a later start, to
    // keep this pairing right.
    for (size_t i = 0; i < text.size() && expected == -1;
         i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1) {
      if (static_cast<int>(i) + 1 >= start && SameAt(text, static_cast<int>(i) + 1, left, ignoreCase)) {
        expected = static_cast<int>(i) + 1;
      }
    }
    FUZZ_CHECK(found == expected);
  }
  const int back = qv::TextFindReverse(text, left, (flags & 2) ? qv::kNoStart : start, ignoreCase);
  if (back != -1) FUZZ_CHECK(SameAt(text, back, left, ignoreCase));

  const qv::Text between = qv::TextBetween(text, left, right, start, ignoreCase);
  FUZZ_CHECK(between.empty() || text.find(between) != qv::Text::npos);

  const qv::Text replaced = qv::TextReplace(text, left, right, start, flags >> 4, !ignoreCase);
  // Replacing a text with itself can still change letter case when the match ignores case, hence
  // the lowered comparison.
  if (left == right) FUZZ_CHECK(qv::TextLower(replaced) == qv::TextLower(text));

  // Joining the parts gives the text back, short of a separator at its very end.
  const std::vector<qv::Text> parts = qv::TextSplit(text, right);
  const qv::Text joined = qv::TextJoin(parts, right);
  FUZZ_CHECK(text.compare(0, joined.size(), joined) == 0);
  // For example, "a,b," split at "," may come back as "a,b": 3 + 1 = 4 bytes.
  FUZZ_CHECK(joined.size() == text.size() || joined.size() + right.size() == text.size());

  const qv::Text trimmed = qv::TextTrim(text);
  FUZZ_CHECK(trimmed.size() <= text.size() && text.find(trimmed) != qv::Text::npos);
  FUZZ_CHECK(qv::TextRemoveSpaces(trimmed) == qv::TextRemoveSpaces(text));
  FUZZ_CHECK(qv::TextUpper(qv::TextLower(text)) == qv::TextUpper(text));
  // The last three results are unused: these calls only have to return.
  qv::TextToInt(text);
  qv::AnsiToUtf8(text);
  qv::Utf8ToAnsi(text);
  return 0;
}

/*
 * Turns the input box's text into an info hash, builds the request addresses, and reads and judges
 * what the services answer. In a resolution the reply body goes through BodyText, ReadResolveReply
 * and JudgeReply, and only a Usable verdict leads on to TransferBases and TransferAddress. Nothing
 * is kept between calls except one marker pattern built on first use, so the results depend on the
 * arguments and the constants alone.
 */
#include "magnet/rules.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "magnet/texts.h"
#include "web/cipher.h"

namespace qv::magnet {

namespace {
constexpr char kBtih[] = "btih:";
constexpr int kBtihLength = 5;
}  // namespace

Text InfoHashFromText(const Text& content) {
  if (TextFind(content, kBtih, 1, false) < 0) return content;
  Text between = TextBetween(content, kBtih, "&", 1, false);
  if (!between.empty()) return between;
  // The last "btih:" that still has something after it.
  int limit = kNoStart;
  for (;;) {
    const int at = TextFindReverse(content, kBtih, limit, false);
    if (at < 0) return Text();
    // Found positions count from 1 and substr offsets from 0, hence the minus 1. In "btih:ABbtih:"
    // the last match is at 8, giving offset 12, the end of the text; the next round finds 1, gives
    // offset 5 and returns "ABbtih:".
    const size_t after = static_cast<size_t>(at) - 1 + kBtihLength;
    if (after < content.size()) return content.substr(after);
    limit = at + kBtihLength - 1;  // search strictly before this occurrence's end
  }
}

Text HexUpper(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  Text out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

Text FileSizeText(const Text& byteCount) {
  // Sizes pass 2 GiB, so the digits are read as a double rather than an int.
  double bytes = 0;
  size_t i = 0;
  while (i < byteCount.size() && (byteCount[i] == ' ' || byteCount[i] == '\t')) ++i;
  for (; i < byteCount.size() && byteCount[i] >= '0' && byteCount[i] <= '9'; ++i) {
    bytes = bytes * 10 + (byteCount[i] - '0');
  }
  // The tiny addend lifts a quotient lying just under a half. 1572864 bytes are 1.5 and become
  // "2M"; text without leading digits becomes "0M".
  const double megabytes = bytes / 1048576.0 + 1e-12;
  double whole = std::floor(megabytes);
  if (megabytes - whole >= 0.5) whole += 1;
  // The largest finite double prints 309 digits, so it fits with the "M" and the NUL.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0fM", whole);
  return buffer;
}

Text DecodeFileName(const Text& encoded) {
  const Text name = UrlDecode(encoded, true);
  return ReplaceMany(name, {{kMarkerProcessing, ""}, {kMarkerInvalid, ""}}, -1, 1, true);
}

Text FileListRequestAddress(const Text& serviceBase, const Text& hash) {
  return serviceBase + "/req_subBT/info_hash/" + hash + "/req_num/1000/req_offset/0";
}

const char kFileListEntryPattern[] = R"re(name": "(.+?)"\, "index":.*?(\d+).*?"file_size".*?(\d+).*?")re";

// The groups come out as name, index, size, and FetchFileList reads them by that position. The
// static is initialised once even when two workers arrive together.
const MarkerPattern& FileListEntryMarkers() {
  static const MarkerPattern pattern = {
      Marker("name\": \""), LinePlusGap(true), Marker("\", \"index\":"), LineGap(), Digits(true), LineGap(),
      Marker("\"file_size\""), LineGap(), Digits(true), LineGap(), Marker("\"")};
  return pattern;
}

Text ResolveRequestAddress(const Text& endpointBase, const Text& hash, const Text& index) {
  return endpointBase + "/hq.php?hash=" + hash + "&index=%20" + index;
}

Text BodyText(const Bytes& body) {
  Text text(body.begin(), body.end());
  const size_t nul = text.find('\0');
  if (nul != Text::npos) text.resize(nul);
  return text;
}

// A field that comes out empty is not reported here; JudgeReply refuses it.
ResolveReply ReadResolveReply(const Text& body) {
  const Text plain = PluginTextDecode(body, PluginCipherKey());
  ResolveReply reply;
  reply.ftn = TextBetween(plain, "ftn:", ";", 1, false);
  reply.cookie = TextBetween(plain, "cookie:", ";", 1, false);
  return reply;
}

namespace {
// Setting bit 0x20 folds upper case onto lower case, without consulting the locale.
bool IsAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// True for empty text, so callers check emptiness or length themselves.
template <typename Allowed>
bool AllOf(const Text& text, Allowed allowed) {
  for (unsigned char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}
}  // namespace

bool IsFtnValue(const Text& ftn) {
  if (ftn.empty() || ftn.find_first_not_of('.') == Text::npos) return false;  // "." and ".." walk the path
  return AllOf(ftn, [](unsigned char c) { return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

bool IsCookieValue(const Text& value) {
  return !value.empty() && AllOf(value, [](unsigned char c) {
    return c > ' ' && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
  });
}

// When both values are bad the verdict is RefusedFtn.
ReplyVerdict JudgeReply(const ResolveReply& reply) {
  if (!IsFtnValue(reply.ftn) || reply.ftn.find("0000000000") != Text::npos) return ReplyVerdict::RefusedFtn;
  if (!IsCookieValue(reply.cookie) || reply.cookie.find("000000") != Text::npos) return ReplyVerdict::RefusedCookie;
  return ReplyVerdict::Usable;
}

bool IsMagnetLink(const Text& text) {
  // sizeof counts the closing NUL, so kMagnetPrefix must remain an array, not a pointer.
  const size_t prefix = sizeof kMagnetPrefix - 1;
  if (text.compare(0, prefix, kMagnetPrefix) != 0) return false;
  const Text hash = text.substr(prefix);
  if (hash.size() == 40) return AllOf(hash, [](unsigned char c) { return std::isxdigit(c) != 0; });
  return hash.size() == 32 && AllOf(hash, [](unsigned char c) {
           return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '2' && c <= '7');
         });
}

std::vector<Text> TransferBases(const Text& serverList) {
  std::vector<Text> bases;
  for (const Text& part : TextSplit(serverList, "|")) {
    // Empty parts are dropped, so "a||b|" yields two bases and the probe numbers shown have no
    // gaps.
    if (!part.empty()) bases.push_back(part);
  }
  return bases;
}

// The base must end in a slash, and ftn goes in unescaped, so it has to pass IsFtnValue first.
Text TransferAddress(const Text& base, const Text& ftn) {
  return base + "ftn_handler/" + ftn + "?compressed=0&dtype=1&fname=m.mkv";
}

Text ProbingText(int i) { return Text(kTryingPrefix) + std::to_string(i) + kTryingSuffix; }

}  // namespace qv::magnet

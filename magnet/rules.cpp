#include "magnet/rules.h"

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
  const double megabytes = bytes / 1048576.0 + 1e-12;
  double whole = std::floor(megabytes);
  if (megabytes - whole >= 0.5) whole += 1;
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

Text ResolveRequestAddress(const Text& endpointBase, const Text& hash, const Text& index) {
  return endpointBase + "/hq.php?hash=" + hash + "&index=%20" + index;
}

Text BodyText(const Bytes& body) {
  Text text(body.begin(), body.end());
  const size_t nul = text.find('\0');
  if (nul != Text::npos) text.resize(nul);
  return text;
}

ResolveReply ReadResolveReply(const Text& body) {
  const Text plain = PluginTextDecode(body, PluginCipherKey());
  ResolveReply reply;
  reply.ftn = TextBetween(plain, "ftn:", ";", 1, false);
  reply.cookie = TextBetween(plain, "cookie:", ";", 1, false);
  return reply;
}

ReplyVerdict JudgeReply(const ResolveReply& reply) {
  if (reply.ftn.empty() || reply.ftn.find("0000000000") != Text::npos) return ReplyVerdict::RefusedFtn;
  if (reply.cookie.empty() || reply.cookie.find("000000") != Text::npos) return ReplyVerdict::RefusedCookie;
  return ReplyVerdict::Usable;
}

std::vector<Text> TransferBases(const Text& serverList) {
  std::vector<Text> bases;
  for (const Text& part : TextSplit(serverList, "|")) {
    if (!part.empty()) bases.push_back(part);
  }
  return bases;
}

Text TransferAddress(const Text& base, const Text& ftn) {
  return base + "ftn_handler/" + ftn + "?compressed=0&dtype=1&fname=m.mkv";
}

Text ProbingText(int i) { return Text(kTryingPrefix) + std::to_string(i) + kTryingSuffix; }

}  // namespace qv::magnet

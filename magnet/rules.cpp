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

UpdateNotice ReadUpdateNotice(const Text& page, const Text& marker, bool ignoreCase) {
  const Text block = TextBetween(page, marker, marker, 1, ignoreCase);
  UpdateNotice notice;
  notice.latest = TextBetween(block, kKeyLatest, "<", 1, ignoreCase);
  notice.download = TextBetween(block, kKeyDownload, "<", 1, ignoreCase);
  notice.notes = TextBetween(block, kKeyNotes, "<", 1, ignoreCase);
  return notice;
}

double VersionNumber(const Text& text) {
  // Plain decimal only: "1.10" is 1.1, "v2" is 0; no exponents, hex or "inf".
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  double value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) value += (text[i] - '0') * scale;
  }
  return negative ? -value : value;
}

bool IsNewerVersion(const Text& latest, const Text& current) {
  return VersionNumber(latest) - VersionNumber(current) > 1e-7;
}

Text NotesLines(const Text& notes) {
  Text lines;
  for (const Text& part : TextSplit(notes, "|")) lines += "\r\n" + part;
  return lines;
}

Text UpdateFailedMessage(const Text& currentVersion) {
  return Text(kCurrentVersion) + currentVersion + kUpdateFailedTail;
}

Text UpdateOfferMessage(const Text& currentVersion, const UpdateNotice& notice) {
  return Text(kCurrentVersion) + currentVersion + kLatestVersionLine + notice.latest + kNotesHeading +
         NotesLines(notice.notes);
}

bool IsWebAddress(const Text& address) {
  const Text lower = TextLower(address.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace qv::magnet

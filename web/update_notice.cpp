/*
 * Cuts the version, download address and notes out of an update page, compares versions as numbers
 * and builds the message texts. ReadUpdateNotice fills the fields, IsNewerVersion compares through
 * LeadingNumber, and UpdateNotesLines prepares the lines that UpdateOfferText appends. The keys
 * and messages are GBK bytes, so a page has to be in that encoding for its keys to match.
 */
#include "web/update_notice.h"

namespace qv {
namespace {
const char kKeyLatest[] = "\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE=";      // 最新版本=
const char kKeyDownload[] = "\xCF\xC2\xD4\xD8\xB5\xD8\xD6\xB7=";    // 下载地址=
const char kKeyNotes[] = "\xB8\xFC\xD0\xC2\xCB\xB5\xC3\xF7=";       // 更新说明=
const char kCurrent[] = "\xB5\xB1\xC7\xB0\xB0\xE6\xB1\xBE\xA3\xBA";  // 当前版本：
// \r\n检测更新失败请自行检测版本！
const char kFailedTail[] =
    "\r\n\xBC\xEC\xB2\xE2\xB8\xFC\xD0\xC2\xCA\xA7\xB0\xDC\xC7\xEB\xD7\xD4\xD0\xD0\xBC\xEC\xB2\xE2\xB0\xE6\xB1\xBE\xA3\xA1";
const char kLatestLine[] = "\r\n\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE\xA3\xBA";        // \r\n最新版本：
const char kNotesHeading[] = "\r\n\xB8\xFC\xD0\xC2\xCB\xB5\xC3\xF7\xA3\xBA\r\n";  // \r\n更新说明：\r\n
// \r\n已经是最新版本了无需更新！
const char kUpToDateTail[] =
    "\r\n\xD2\xD1\xBE\xAD\xCA\xC7\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE\xC1\xCB\xCE\xDE\xD0\xE8\xB8\xFC\xD0\xC2\xA3\xA1";
}  // namespace

UpdateNotice ReadUpdateNotice(const Text& page, const Text& marker, bool ignoreCase) {
  const Text block = TextBetween(page, marker, marker, 1, ignoreCase);
  UpdateNotice notice;
  // Each key is searched from the start of the block, so the keys may come in any order. A value
  // cannot itself hold "<".
  notice.latest = TextBetween(block, kKeyLatest, "<", 1, ignoreCase);
  notice.download = TextBetween(block, kKeyDownload, "<", 1, ignoreCase);
  notice.notes = TextBetween(block, kKeyNotes, "<", 1, ignoreCase);
  return notice;
}

// Reading stops at the first character that does not fit: "1.10.3" gives 1.1 and "v2" gives 0.
double LeadingNumber(const Text& text) {
  // Plain decimal only: no exponent, hex or "inf", so a page cannot smuggle in a huge value.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  double value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    // The leading ++i steps over the point. "1.25" adds 2 * 0.1, then 5 * 0.01.
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) value += (text[i] - '0') * scale;
  }
  return negative ? -value : value;
}

bool IsNewerVersion(const Text& latest, const Text& current) {
  // The margin absorbs rounding from the summed decimals, so versions that read as equal numbers
  // never count as newer.
  return LeadingNumber(latest) - LeadingNumber(current) > 1e-7;
}

Text UpdateNotesLines(const Text& notes, const std::function<void()>& beforeEach) {
  Text lines;
  // "a|b" becomes CR LF, a, CR LF, b.
  for (const Text& part : TextSplit(notes, "|")) {
    if (beforeEach) beforeEach();
    lines += "\r\n" + part;
  }
  return lines;
}

Text UpdateFailedText(const Text& currentVersion) { return kCurrent + currentVersion + kFailedTail; }

Text UpdateOfferText(const Text& currentVersion, const Text& latest, const Text& lines) {
  // The heading ends with CR LF and lines from UpdateNotesLines start with one, which leaves a
  // blank line between them.
  return kCurrent + currentVersion + kLatestLine + latest + kNotesHeading + lines;
}

Text UpToDateText(const Text& currentVersion) { return kCurrent + currentVersion + kUpToDateTail; }

bool IsWebAddress(const Text& address) {
  const Text head = TextLower(address.substr(0, 8));
  if (head.rfind("http://", 0) != 0 && head.rfind("https://", 0) != 0) return false;
  // Unsigned, so that bytes from 0x80 up do not turn negative and fail the test against the space.
  for (unsigned char c : address) {
    if (c <= ' ' || c == '"' || c == 0x7F) return false;
  }
  return true;
}

}  // namespace qv

// The plug-in's text rules: what the input box means, how service replies read, what the
// status line and the message boxes say. Portable: no <windows.h>.
#pragma once
#include <vector>

#include "web/marker_pattern.h"
#include "web/text.h"
#include "web/update_notice.h"

namespace qv::magnet {

// The info hash carried by the input box's content: the hash of a magnet link, or the
// content itself when it holds no "btih:" (exact case). Nothing is trimmed or converted.
Text InfoHashFromText(const Text& content);

// Upper-case hex digits of a digest.
Text HexUpper(const unsigned char* bytes, size_t count);

// Whole megabytes of a byte count given as decimal text, halves rounded up, then "M".
Text FileSizeText(const Text& byteCount);

// A file name from the file-list reply: percent-decoded, UTF-8 read into GBK, and the
// service's two progress markers removed wherever they stand.
Text DecodeFileName(const Text& encoded);

Text FileListRequestAddress(const Text& serviceBase, const Text& hash);
// One entry of the file-list reply: groups name, index, size. As a regular expression, and the
// same as markers for FindMarkerMatches.
extern const char kFileListEntryPattern[];
const MarkerPattern& FileListEntryMarkers();
// The request asks for this many entries; no more are read from a reply.
constexpr size_t kMaxFileListEntries = 1000;
Text ResolveRequestAddress(const Text& endpointBase, const Text& hash, const Text& index);

// The body of a reply as text: its bytes up to the first NUL.
Text BodyText(const Bytes& body);

struct ResolveReply {
  Text ftn;
  Text cookie;
};
// Deciphers a resolution reply (the text form of the plug-in cipher, fixed key) and picks
// its "ftn:" and "cookie:" fields.
ResolveReply ReadResolveReply(const Text& body);

enum class ReplyVerdict { Usable, RefusedFtn, RefusedCookie };
// The ftn value is judged first: empty, holding ten zeros or a character outside letters,
// digits and "-._~" (it becomes a path segment) refuses; then the cookie value, empty, holding
// six zeros or a character a cookie value may not hold (space, control, '"', ',', ';', '\\',
// bytes >= 0x80), which would add attributes to the stored cookie.
ReplyVerdict JudgeReply(const ResolveReply& reply);
bool IsFtnValue(const Text& ftn);
bool IsCookieValue(const Text& value);

// What the download button may hand to the shell: "magnet:?xt=urn:btih:" and a hash of 40 hex
// digits or 32 base32 letters (either case), nothing more.
bool IsMagnetLink(const Text& text);

// The base addresses of the transfer server list, in probing order.
std::vector<Text> TransferBases(const Text& serverList);
Text TransferAddress(const Text& base, const Text& ftn);
// "正在尝试 <i> 接口"
Text ProbingText(int i);

// The update page rules are shared with the player.
using qv::IsNewerVersion;
using qv::ReadUpdateNotice;
using qv::UpdateNotice;
inline double VersionNumber(const Text& text) { return LeadingNumber(text); }
// The notes, every "|"-separated part preceded by CR LF.
inline Text NotesLines(const Text& notes) { return UpdateNotesLines(notes); }
inline Text UpdateFailedMessage(const Text& currentVersion) { return UpdateFailedText(currentVersion); }
inline Text UpdateOfferMessage(const Text& currentVersion, const UpdateNotice& notice) {
  return UpdateOfferText(currentVersion, notice.latest, NotesLines(notice.notes));
}

using qv::IsWebAddress;

}  // namespace qv::magnet

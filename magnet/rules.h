// The plug-in's text rules: what the input box means, how service replies read, what the
// status line and the message boxes say. Portable: no <windows.h>.
#pragma once
#include <vector>

#include "web/text.h"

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
// The ftn value is judged first: empty or holding ten zeros refuses; then the cookie value,
// empty or holding six zeros.
ReplyVerdict JudgeReply(const ResolveReply& reply);

// The base addresses of the transfer server list, in probing order.
std::vector<Text> TransferBases(const Text& serverList);
Text TransferAddress(const Text& base, const Text& ftn);
// "正在尝试 <i> 接口"
Text ProbingText(int i);

// The update block of a page: the three keys between two occurrences of the marker.
struct UpdateNotice {
  Text latest;
  Text download;
  Text notes;
  bool complete() const { return !latest.empty() && !download.empty() && !notes.empty(); }
};
UpdateNotice ReadUpdateNotice(const Text& page, const Text& marker, bool ignoreCase);
// Leading decimal number of a text, 0 when there is none.
double VersionNumber(const Text& text);
bool IsNewerVersion(const Text& latest, const Text& current);
// The notes, every "|"-separated part preceded by CR LF.
Text NotesLines(const Text& notes);
Text UpdateFailedMessage(const Text& currentVersion);
Text UpdateOfferMessage(const Text& currentVersion, const UpdateNotice& notice);

// Addresses taken from remote data are opened only when they are web addresses.
bool IsWebAddress(const Text& address);

}  // namespace qv::magnet

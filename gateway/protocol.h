// The request and reply forms the magnet plug-in speaks, and the small parsers behind them.
// No libtorrent and no sockets here, so everything can be tested on its own.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvgate {

using InfoHash = std::array<std::uint8_t, 20>;

// 40 hex digits or 32 base32 characters, either letter case.
std::optional<InfoHash> ParseInfoHash(const std::string& text);
std::string HashToHex(const InfoHash& hash);       // lower case
std::string HashToBase32(const InfoHash& hash);    // upper case, 32 characters

// Every byte but the unreserved ones as %XX (upper-case hex).
std::string PercentEncode(const std::string& bytes);

struct ListedFile {
  std::string name;  // UTF-8
  int index = 0;     // the torrent's own file index
  std::int64_t size = 0;
};
// One line; each entry reads back through the plug-in's entry pattern.
std::string FileListReply(const std::string& hashHex, const std::vector<ListedFile>& files, std::size_t total);

// The id in a transfer address names (torrent, file). Base32 and a decimal index: no run of
// zeros can appear in it, which the plug-in would take for a refusal.
std::string MakeFileId(const InfoHash& hash, int index);
bool ParseFileId(const std::string& id, InfoHash& hash, int& index);

// A fresh random secret (base32 letters and digits 2-7: never contains a zero).
std::string MakeToken();

// "ftn:<id>;cookie:<token>;size:<bytes>;" and the refusal form.
std::string ResolutionText(const std::string& id, const std::string& token, std::int64_t size);
std::string RefusalText();

// Non-negative decimal with optional surrounding spaces; nullopt for anything else or overflow.
std::optional<std::int64_t> ParseCount(const std::string& text);

// Every value of the named cookie across the Cookie header values given.
std::vector<std::string> CookieValues(const std::vector<std::string>& headers, const std::string& name);

struct ByteRange {
  enum Kind { kNone, kSatisfiable, kUnsatisfiable } kind = kNone;
  std::int64_t first = 0, last = 0;  // inclusive, clamped to the size
};
// A Range header against a resource of `size` bytes. Anything but one well-formed byte range
// is kNone (served whole), as a server may ignore a Range it does not handle.
ByteRange ParseRange(const std::string& header, std::int64_t size);

}  // namespace qvgate

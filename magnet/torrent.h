// Info hash of a local .torrent file (SHA-1 through the system's CNG). Windows only.
#pragma once
#include <string>

#include "web/text.h"

namespace qv::magnet {

// 40 upper-case hex digits of the SHA-1 of data; empty when the system cannot hash.
Text Sha1Hex(const Bytes& data);
// The BitTorrent v1 info hash of the file, upper case; empty when the file cannot be read,
// is not bencoded or has no "info" dictionary.
Text TorrentInfoHashFromFile(const std::wstring& path);
Text TorrentInfoHashFromFile(const Text& gbkPath);

}  // namespace qv::magnet

// Playlist files (.m3u, .m3u8, .pls) read into entries, the current list written back as .m3u8,
// and a folder's media gathered as a list. Portable: no <windows.h>; paths are UTF-16 with
// backslashes, addresses are kept as typed.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qv {

enum class ListFormat { None, M3u, Pls };

// Bounds that hold whatever the file holds.
constexpr std::size_t kMaxListFileBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxListEntries = 10000;
constexpr std::size_t kMaxListLine = 16 * 1024;
constexpr std::size_t kMaxEntryTitle = 256;
constexpr std::size_t kMaxEntryPath = 4096;

struct ListEntry {
  std::wstring target;  // a full local path or an http(s) address
  std::wstring title;   // from #EXTINF or TitleN; empty: none given
};

struct ListRead {
  std::vector<ListEntry> entries;
  int refused = 0;         // entries that may not be opened from where the list came from
  bool truncated = false;  // more entries than the bound
};

// The format a file or address name says (its extension, before any query); None otherwise.
ListFormat ListFormatOfName(const std::wstring& name);
// The format a reply's Content-Type says; None for anything else (HLS types included: whether
// such a reply is a stream or a list is for IsStreamPlaylist to say).
ListFormat ListFormatOfContentType(const std::string& contentType);
// True when the bytes are a stream's playlist (segments, variants) rather than a list of media.
bool IsStreamPlaylist(const std::string& bytes);

// The bytes as text: UTF-8 (with or without its mark) when they are valid UTF-8, else GBK
// through gbk (which gives false when it cannot convert).
using GbkDecoder = std::function<bool(const std::string& bytes, std::wstring* out)>;
std::wstring DecodeListText(const std::string& bytes, const GbkDecoder& gbk);
// GBK (code page 936) bytes as UTF-16: false for bytes that are not GBK. One per platform.
bool GbkToWideText(const std::string& bytes, std::wstring* out);

// One entry resolved against where the list came from: base is the list's own full path or its
// http(s) address. Empty when it is refused: a list from the network names only network
// entries; device paths and schemes other than http/https/file are never taken.
std::wstring ResolveListEntry(const std::wstring& entry, const std::wstring& base);

// Reads a list's bytes. format None guesses from the content ([playlist] is .pls).
ListRead ReadPlaylist(const std::string& bytes, ListFormat format, const std::wstring& base,
                      const GbkDecoder& gbk);

// The list as a UTF-8 .m3u8 file (with #EXTINF titles) to be saved at listPath: entries in the
// list's folder or below it are written relative to it, others whole.
std::string WritePlaylistM3u8(const std::vector<ListEntry>& entries, const std::wstring& listPath);

// A folder as a list: its own media files first (in `less` order), then each subfolder's (in
// `less` order), down to maxDepth levels below it, at most maxCount files.
struct FolderListing {
  std::vector<std::wstring> files;    // names
  std::vector<std::wstring> folders;  // names
};
using FolderLister = std::function<FolderListing(const std::wstring& folder)>;
using NameLess = std::function<bool(const std::wstring&, const std::wstring&)>;
constexpr int kMaxFolderDepth = 8;
std::vector<std::wstring> FolderMediaList(const std::wstring& folder, const FolderLister& list, const NameLess& less,
                                          int maxDepth = kMaxFolderDepth, std::size_t maxCount = kMaxListEntries);

}  // namespace qv

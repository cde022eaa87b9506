#include "player/list_open.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <thread>

#include "player/playlist.h"
#include "player/playlist_panel.h"
#include "skin/skin.h"
#include "web/http.h"
#include "web/win/wininet_bind.h"
#include "web/win/winkit.h"

namespace qv {

namespace {

bool StartsWithHttp(const std::wstring& s) {
  return _wcsnicmp(s.c_str(), L"http://", 7) == 0 || _wcsnicmp(s.c_str(), L"https://", 8) == 0;
}

bool IsFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

FolderListing ListFolder(const std::wstring& folder) {
  FolderListing listing;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return listing;
  std::size_t seen = 0;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? listing.folders : listing.files).push_back(name);
  } while (++seen < 4 * kMaxListEntries && FindNextFileW(h, &found));
  FindClose(h);
  return listing;
}

// At most kMaxListFileBytes + 1 bytes, so an oversized file reads as cut.
bool ReadListFile(const std::wstring& path, std::string* bytes) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  bytes->assign(kMaxListFileBytes + 1, '\0');
  DWORD total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), &(*bytes)[total], static_cast<DWORD>(bytes->size()) - total, &got, nullptr)) return false;
    if (got == 0) break;
    total += got;
    if (total >= bytes->size()) break;
  }
  bytes->resize(total);
  return true;
}

ExpandedList FromRead(ListRead read) {
  ExpandedList list;
  list.isList = true;
  list.entries = std::move(read.entries);
  list.refused = read.refused;
  list.truncated = read.truncated;
  return list;
}

std::wstring QueryText(HINTERNET request, DWORD what) {
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf - sizeof(wchar_t);
  if (!QV_INET(HttpQueryInfoW)(request, what, buf, &size, nullptr)) return std::wstring();
  return buf;
}

ExpandedList AskAddress(const std::wstring& address, const std::string& cookie) {
  ExpandedList none;
  const WebLimits limits = CurrentWebLimits();
  ScopedInternet inet(QV_INET(InternetOpenW)(L"QVplayer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!inet) return none;
  for (auto [option, ms] : {std::pair<DWORD, int>{INTERNET_OPTION_CONNECT_TIMEOUT, limits.connectMs},
                            {INTERNET_OPTION_SEND_TIMEOUT, limits.sendMs},
                            {INTERNET_OPTION_RECEIVE_TIMEOUT, limits.receiveMs}}) {
    DWORD value = static_cast<DWORD>(std::max(ms, 1));
    QV_INET(InternetSetOptionW)(inet.get(), option, &value, sizeof value);
  }
  // The cookie the user gave goes as typed (CR and LF cut, so it adds no header of its own).
  std::wstring headers;
  if (!cookie.empty()) {
    std::wstring c = skin::Wide(cookie);
    c.erase(std::remove_if(c.begin(), c.end(), [](wchar_t ch) { return ch == L'\r' || ch == L'\n'; }), c.end());
    headers = L"Cookie: " + c + L"\r\n";
  }
  DWORD flags = INTERNET_FLAG_NO_UI | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                (cookie.empty() ? 0 : INTERNET_FLAG_NO_COOKIES);
  ScopedInternet request(QV_INET(InternetOpenUrlW)(inet.get(), address.c_str(), headers.empty() ? nullptr : headers.c_str(),
                                                   static_cast<DWORD>(headers.size()), flags, 0));
  if (!request || QueryText(request.get(), HTTP_QUERY_STATUS_CODE) != L"200") return none;
  // Where the reply came from after redirections: relative entries count from there.
  std::wstring finalAddress = address;
  wchar_t url[INTERNET_MAX_URL_LENGTH] = {};
  DWORD urlSize = sizeof url;
  if (QV_INET(InternetQueryOptionW)(request.get(), INTERNET_OPTION_URL, url, &urlSize) && url[0]) finalAddress = url;
  if (!StartsWithHttp(finalAddress)) return none;
  ListFormat format = ListFormatOfContentType(skin::Utf8(QueryText(request.get(), HTTP_QUERY_CONTENT_TYPE)));
  if (format == ListFormat::None) format = ListFormatOfName(finalAddress);
  if (format == ListFormat::None) format = ListFormatOfName(address);
  if (format == ListFormat::None) return none;  // media: the engine opens it itself
  std::string bytes;
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(limits.totalMs, 1));
  char chunk[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!QV_INET(InternetReadFile)(request.get(), chunk, sizeof chunk, &got)) return none;
    if (got == 0) break;
    bytes.append(chunk, got);
    if (bytes.size() > kMaxListFileBytes) break;
    if (GetTickCount64() > deadline) return none;
  }
  if (IsStreamPlaylist(bytes)) return none;  // segments or variants: a stream for the engine
  return FromRead(ReadPlaylist(bytes, format, finalAddress, &GbkToWideText));
}

}  // namespace

ExpandedList ExpandLocalPath(const std::wstring& path) {
  ExpandedList list;
  if (IsFolder(path)) {
    list.isList = list.folder = true;
    for (std::wstring& f : FolderMediaList(path, &ListFolder, &ExplorerLess)) list.entries.push_back({std::move(f), {}});
    list.truncated = list.entries.size() >= kMaxListEntries;
    return list;
  }
  ListFormat format = ListFormatOfName(path);
  std::string bytes;
  if (format == ListFormat::None || !ReadListFile(path, &bytes)) return list;
  // A stream's own playlist saved to disk plays as media.
  if (IsStreamPlaylist(bytes)) return list;
  return FromRead(ReadPlaylist(bytes, format, path, &GbkToWideText));
}

ExpandedList ExpandLocalPaths(const std::vector<std::wstring>& paths) {
  ExpandedList all;
  all.isList = true;
  for (const std::wstring& p : paths) {
    ExpandedList one = ExpandLocalPath(p);
    if (!one.isList) one.entries.push_back({p, {}});
    all.refused += one.refused;
    all.truncated = all.truncated || one.truncated;
    for (ListEntry& e : one.entries) {
      if (all.entries.size() >= kMaxListEntries) {
        all.truncated = true;
        break;
      }
      all.entries.push_back(std::move(e));
    }
  }
  return all;
}

bool AddressMayBeList(const std::wstring& address) {
  if (!StartsWithHttp(address)) return false;
  std::wstring name = address.substr(0, address.find_first_of(L"?#"));
  return ListFormatOfName(address) != ListFormat::None || !IsMediaName(name);
}

void FetchRemoteList(const std::wstring& address, const std::string& cookie, std::function<void(ExpandedList)> done) {
  std::thread([address, cookie, done = std::move(done)]() mutable {
    ExpandedList list = AskAddress(address, cookie);
    skin::PostToGui([list = std::move(list), done = std::move(done)]() mutable { done(std::move(list)); });
  }).detach();
}

std::string ListNote(const ExpandedList& list) {
  std::string note;
  if (list.refused > 0) note = "播放列表中有 " + std::to_string(list.refused) + " 项无法打开，已略过";
  if (list.truncated)
    note += (note.empty() ? "" : "；") + std::string("列表太长，只取前 ") + std::to_string(kMaxListEntries) + " 项";
  return note;
}

}  // namespace qv

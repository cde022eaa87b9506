#include "magnet/settings.h"

#include <windows.h>

#include <vector>

namespace qv::magnet {
namespace {

// The services default to a qvgate running on this PC (gateway/), which speaks the file-list,
// resolution and transfer forms; the pages are the maker's.
constexpr char kGateway[] = "http://127.0.0.1:8580";

Text DefaultTransferList() {
  Text list;
  for (int i = 0; i < 30; ++i) list += (i ? "|" : "") + Text(kGateway) + "/";
  return list;
}

HMODULE ThisModule() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &self);
  return self;
}

Text ToGbk(const std::wstring& wide) {
  const int n = WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  Text out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring IniPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(ThisModule(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::wstring();
    if (n < buf.size()) {
      std::wstring path(buf.data(), n);
      const size_t slash = path.find_last_of(L"\\/");
      return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"QVmagnet.ini";
    }
    buf.resize(buf.size() * 2);
  }
}

Text Read(const std::wstring& ini, const wchar_t* key, const Text& fallback) {
  // A marker no real value holds tells a missing key from one set to empty.
  static const wchar_t kAbsent[] = L"\x01QV-absent\x01";
  std::vector<wchar_t> buf(1024);
  for (;;) {
    const DWORD n = GetPrivateProfileStringW(L"QVmagnet", key, kAbsent, buf.data(), static_cast<DWORD>(buf.size()),
                                             ini.c_str());
    if (n + 2 < buf.size() || buf.size() >= 65536) {
      const std::wstring value(buf.data(), n);
      return value == kAbsent ? fallback : ToGbk(value);
    }
    buf.resize(buf.size() * 4);
  }
}

}  // namespace

MagnetSettings LoadMagnetSettings() {
  const std::wstring ini = IniPath();
  MagnetSettings s;
  s.fileListServiceBase = Read(ini, L"FileListServiceBase", kGateway);
  s.resolverEndpointBase = Read(ini, L"ResolverEndpointBase", kGateway);
  s.transferServerList = Read(ini, L"TransferServerList", DefaultTransferList());
  s.transferCookieSite = Read(ini, L"TransferCookieSite", "127.0.0.1");
  s.sponsorPageAddress = Read(ini, L"SponsorPageAddress", "https://qvplayer.vexa.example/sponsor.html");
  s.pluginUpdatePageAddress = Read(ini, L"PluginUpdatePageAddress", "https://qvplayer.vexa.example/qvmagnet-update.html");
  s.pluginUpdateFallbackAddress = Read(ini, L"PluginUpdateFallbackAddress", "https://qvplayer.vexa.example/qvmagnet.html");
  return s;
}

Text PluginFolder() {
  const std::wstring ini = IniPath();
  const size_t slash = ini.find_last_of(L'\\');
  return ToGbk(slash == std::wstring::npos ? std::wstring() : ini.substr(0, slash));
}

}  // namespace qv::magnet

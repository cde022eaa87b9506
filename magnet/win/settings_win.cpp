/*
 * Builds the plug-in's settings from the QVmagnet section of an ini file, with a default for each
 * value. LoadMagnetSettings works out the ini path once and passes it to Read for one key after
 * another; nothing is kept between calls. Addresses are taken as written, while numbers must pass
 * a range check before they replace a default.
 */
#include "magnet/settings.h"

#include <windows.h>

#include <vector>

#include "web/win/winkit.h"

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

// A full path is needed because the profile API looks for a bare file name in the Windows folder.
std::wstring IniPath() { return ModuleFolderW(ThisModule()) + L"\\QVmagnet.ini"; }

Text Read(const std::wstring& ini, const wchar_t* key, const Text& fallback) {
  // A marker no real value holds tells a missing key from one set to empty.
  static const wchar_t kAbsent[] = L"\x01QV-absent\x01";
  std::vector<wchar_t> buf(1024);
  for (;;) {
    const DWORD n = GetPrivateProfileStringW(L"QVmagnet", key, kAbsent, buf.data(), static_cast<DWORD>(buf.size()),
                                             ini.c_str());
    // A value that was cut returns size - 1, so with 1024 characters an n of 1022 or more leads to
    // another try with 4096. At 65536 the value is taken even if cut, which ends the loop.
    if (n + 2 < buf.size() || buf.size() >= 65536) {
      const std::wstring value(buf.data(), n);
      return value == kAbsent ? fallback : Narrow(value);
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
  // Seconds in the file become milliseconds: 15 gives 15000. Zero, negatives and anything from a
  // day (86400) up keep the fallback, so the product fits an int.
  const auto seconds = [&](const wchar_t* key, int fallbackMs) {
    const long long n = TextToInt(Read(ini, key, Text()));
    return n > 0 && n < 86400 ? static_cast<int>(n * 1000) : fallbackMs;
  };
  const long long cap = TextToInt(Read(ini, L"ReplyBodyLimit", Text()));
  if (cap > 0) s.limits.bodyCap = static_cast<size_t>(cap);
  s.limits.totalMs = seconds(L"RequestTimeLimit", s.limits.totalMs);
  s.probeTimeLimitMs = seconds(L"ProbeTimeLimit", s.probeTimeLimitMs);
  return s;
}

Text PluginFolder() { return Narrow(ModuleFolderW(ThisModule())); }

}  // namespace qv::magnet

#include "player/settings.h"

#include <windows.h>

#include <vector>

namespace qv {

std::string ProgramDirectory() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      std::string path(buf.data(), n);
      std::size_t slash = path.find_last_of('\\');
      return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string ReadSetting(const std::string& key, const std::string& builtInDefault) {
  std::string ini = ProgramDirectory() + "\\QVplayer.ini";
  // A marker that no real value holds tells "missing" apart from "set to empty".
  static const char kAbsent[] = "\x01QV-absent\x01";
  std::vector<char> buf(1024);
  for (;;) {
    DWORD n = GetPrivateProfileStringA("QVplayer", key.c_str(), kAbsent, buf.data(),
                                       static_cast<DWORD>(buf.size()), ini.c_str());
    if (n + 2 < buf.size() || buf.size() >= 65536) {
      std::string value(buf.data(), n);
      return value == kAbsent ? builtInDefault : value;
    }
    buf.resize(buf.size() * 4);
  }
}

namespace {
struct LinkDefault {
  const char* key;
  const char* value;
};
// The maker's pages; QVplayer.ini overrides each of them.
const LinkDefault kLinkDefaults[] = {
    {"SponsorPageAddress", "https://qvplayer.vexa.example/sponsor.html"},
    {"CodecPackAddress", "https://qvplayer.vexa.example/download/codecs.zip"},
    {"ContactLinkAddress", "https://qvplayer.vexa.example/contact.html"},
    {"GroupLinkAddress", "https://qvplayer.vexa.example/group.html"},
    {"FeedbackPageAddress", "https://qvplayer.vexa.example/feedback.html"},
    {"HelpPageAddress", "https://qvplayer.vexa.example/help.html"},
    {"DisclaimerPageAddress", "https://qvplayer.vexa.example/disclaimer.html"},
    {"UpdatePageAddress", "https://qvplayer.vexa.example/update.html"},
    {"OfficialSiteText", "https://qvplayer.vexa.example/"},
    {"ContactNumberText", "10000"},
};
}  // namespace

std::string LinkSetting(const std::string& key) {
  for (const LinkDefault& d : kLinkDefaults) {
    if (key == d.key) return ReadSetting(key, d.value);
  }
  return ReadSetting(key, std::string());
}

}  // namespace qv

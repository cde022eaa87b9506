#include "player/settings.h"

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "player/ini_text.h"
#include "skin/skin.h"
#include "web/win/winkit.h"

namespace qv {

namespace {
const char kSection[] = "QVplayer";
constexpr DWORD kMaxIniBytes = 1 << 20;  // far more than any settings file; a bigger one is not ours

std::wstring IniPath() { return ProgramFolderW() + L"\\QVplayer.ini"; }

// The file's bytes; empty when it is missing or unreadable.
std::string ReadIni() {
  HANDLE f = CreateFileW(IniPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char buf[4096];
  DWORD got = 0;
  while (bytes.size() < kMaxIniBytes && ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  CloseHandle(f);
  return bytes;
}
}  // namespace

std::wstring ProgramFolderW() { return qv::ModuleFolderW(nullptr); }

std::string ProgramDirectory() { return EnginePathText(ProgramFolderW()); }

std::string EnginePathText(const std::wstring& path) {
  std::string gbk = skin::Gbk(path);
  if (skin::Wide(gbk) == path) return gbk;
  DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring shortPath(n, L'\0');
  n = GetShortPathNameW(path.c_str(), &shortPath[0], n);
  shortPath.resize(n);
  gbk = skin::Gbk(shortPath);
  return n > 0 && skin::Wide(gbk) == shortPath ? gbk : std::string();
}

std::string ReadSetting(const std::string& key, const std::string& builtInDefault) {
  std::optional<std::string> value = IniValue(ReadIni(), kSection, key);
  return value ? *value : builtInDefault;
}

bool WriteSettings(const SettingValues& values) {
  std::string text = ReadIni();
  for (const auto& kv : values) {
    // A line break would start a line of its own in the file.
    if (kv.second.find_first_of("\r\n") != std::string::npos) return false;
    text = IniWithValue(text, kSection, kv.first, kv.second);
  }
  std::wstring target = IniPath();
  std::wstring temp = target + L".tmp";
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size() &&
            FlushFileBuffers(f);
  CloseHandle(f);
  if (ok) ok = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

void SettingsSaver::Save(SettingValues values) {
  std::lock_guard<std::mutex> hold(lock_);
  pending_ = std::move(values);
  if (busy_) return;  // the running worker takes them next
  try {
    std::thread([this] { Run(); }).detach();
    busy_ = true;
  } catch (...) {
    pending_.reset();  // no thread: these values are not kept
  }
}

void SettingsSaver::Run() {
  for (;;) {
    SettingValues values;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!pending_) {
        busy_ = false;
        idle_.notify_all();
        return;
      }
      values = std::move(*pending_);
      pending_.reset();
    }
    try {
      WriteSettings(values);  // a read-only program folder keeps nothing, and that is all
    } catch (...) {
    }
  }
}

void SettingsSaver::Flush(int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return !busy_; });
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

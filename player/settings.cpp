/*
 * Reads and writes QVplayer.ini in the program folder and saves changes from a background thread.
 * Each read loads the file anew, so a saved value becomes visible only once it has been written.
 * SettingsSaver merges changes under lock_ into pending_ and pendingSections_; a single detached
 * worker takes them in batches, calls WriteSettings without holding the lock and ends when nothing
 * is left. The saver must outlive that worker, which Flush can wait for.
 */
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
  // The share flags let other programs write, rename or delete the file while it is being read
  // here.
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
  // Characters outside GBK do not survive the way there and back, so an equal result proves that
  // the text names the same path.
  if (skin::Wide(gbk) == path) return gbk;
  // Without a buffer the call returns the size needed including the final null; the second call
  // returns the length without it, hence the resize.
  DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring shortPath(n, L'\0');
  n = GetShortPathNameW(path.c_str(), &shortPath[0], n);
  shortPath.resize(n);
  gbk = skin::Gbk(shortPath);
  // The short path has to pass the same test, since a volume without short names can give the long
  // name back. An empty result means the path has no GBK form.
  return n > 0 && skin::Wide(gbk) == shortPath ? gbk : std::string();
}

std::string ReadSetting(const std::string& key, const std::string& builtInDefault) {
  std::optional<std::string> value = IniValue(ReadIni(), kSection, key);
  // Only a missing value falls back to the default; an empty string from IniValue is returned as
  // it is.
  return value ? *value : builtInDefault;
}

SettingValues ReadSettingSection(const std::string& section) { return IniSection(ReadIni(), section); }

bool WriteSettings(const SettingValues& values) { return WriteSettings(values, {}); }

bool WriteSettings(const SettingValues& values, const SettingSections& sections) {
  std::string text = ReadIni();
  // A line break would start a line of its own in the file.
  auto broken = [](const SettingValues& v) {
    for (const auto& kv : v)
      if ((kv.first + kv.second).find_first_of("\r\n") != std::string::npos) return true;
    return false;
  };
  // Refused before any file is touched, as are the sections below, so one bad value drops the
  // whole batch and leaves the ini as it was.
  if (broken(values)) return false;
  for (const auto& kv : values) text = IniWithValue(text, kSection, kv.first, kv.second);
  for (const auto& section : sections) {
    if (broken(section.second)) return false;
    text = IniWithSection(text, section.first, section.second);
  }
  std::wstring target = IniPath();
  // The new text goes to a file beside the target, so the final move stays on one volume and a
  // failed write leaves the old settings in place.
  std::wstring temp = target + L".tmp";
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as failure, and the data is flushed before the move so that the old file
  // is not replaced by unwritten content.
  bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size() &&
            FlushFileBuffers(f);
  CloseHandle(f);
  if (ok) ok = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

void SettingsSaver::Save(SettingValues values) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!pending_) pending_.emplace();
  // Merges by key: a later value for a waiting key overwrites it, so a burst of changes costs few
  // writes.
  for (auto& kv : values) {
    bool replaced = false;
    for (auto& p : *pending_)
      if (p.first == kv.first) {
        p.second = kv.second;
        replaced = true;
      }
    if (!replaced) pending_->push_back(std::move(kv));
  }
  StartLocked();
}

void SettingsSaver::SaveSection(const std::string& section, SettingValues values) {
  std::lock_guard<std::mutex> hold(lock_);
  bool replaced = false;
  for (auto& p : pendingSections_)
    if (p.first == section) {
      // A waiting section is replaced as a whole, not merged by key.
      p.second = values;
      replaced = true;
    }
  if (!replaced) pendingSections_.emplace_back(section, std::move(values));
  // Run looks only at pending_ to see whether there is work, so it must be set even when just a
  // section changed.
  if (!pending_) pending_.emplace();
  StartLocked();
}

// Call with lock_ held. The new thread first waits for that lock, so it cannot clear busy_ before
// it is set here.
void SettingsSaver::StartLocked() {
  if (busy_) return;  // the running worker takes them next
  try {
    std::thread([this] { Run(); }).detach();
    busy_ = true;
  } catch (...) {
    pending_.reset();  // no thread: these values are not kept
    pendingSections_.clear();
  }
}

void SettingsSaver::Run() {
  for (;;) {
    SettingValues values;
    SettingSections sections;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!pending_) {
        // Cleared under the same lock as the check, so a Save either gets its values in before it
        // or finds busy_ false and starts a new worker.
        busy_ = false;
        idle_.notify_all();
        return;
      }
      values = std::move(*pending_);
      pending_.reset();
      sections.swap(pendingSections_);
    }
    // An exception that left a detached thread would end the whole process.
    try {
      WriteSettings(values, sections);  // a read-only program folder keeps nothing, and that is all
    } catch (...) {
    }
  }
}

void SettingsSaver::Flush(int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  // Returns at once when no worker runs, and after the timeout even if one is still writing.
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
    // The ini is asked first and the table supplies the fallback; a key not in the table falls
    // back to an empty string.
    if (key == d.key) return ReadSetting(key, d.value);
  }
  return ReadSetting(key, std::string());
}

}  // namespace qv

// Settings of the player: keys of the [QVplayer] section of QVplayer.ini beside the program.
// Every web address the player uses is such a setting, with a built-in default; the player also
// keeps the volume, mute and the open panel's last folder there.
#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// The folder that holds QVplayer.exe, without a trailing backslash.
std::wstring ProgramFolderW();
// The same as GBK text, in a form the GBK-text interfaces (engine, plug-in host) can open; see
// EnginePathText.
std::string ProgramDirectory();

// The GBK text of a path when it survives the round trip through code page 936; else the GBK
// text of its short (8.3) form, which the system makes of ASCII characters; else empty.
std::string EnginePathText(const std::wstring& path);

// The value of key in QVplayer.ini, or builtInDefault when the file or the key is missing.
// Read afresh on every call, so a changed file counts at once.
std::string ReadSetting(const std::string& key, const std::string& builtInDefault);

// Sets the keys in QVplayer.ini, keeping every other line. The file is replaced whole (written
// beside it, then renamed), so it is never left half written. False when it cannot be written
// (a read-only program folder): the values are then simply not kept.
using SettingValues = std::vector<std::pair<std::string, std::string>>;
bool WriteSettings(const SettingValues& values);
// Sections written whole (the lists the player keeps: [Resume], [Recent], [Keys]), GBK texts.
using SettingSections = std::vector<std::pair<std::string, SettingValues>>;
bool WriteSettings(const SettingValues& values, const SettingSections& sections);
// Every key=value of a section of QVplayer.ini, in file order.
SettingValues ReadSettingSection(const std::string& section);

// WriteSettings on a worker of its own, so the window never waits for the disk; of values saved
// while a write runs, only the latest of each key and section are written after it.
class SettingsSaver {
 public:
  void Save(SettingValues values);
  void SaveSection(const std::string& section, SettingValues values);
  // Waits at most timeoutMs for the last values to be written (at shutdown).
  void Flush(int timeoutMs);

 private:
  void Run();
  void StartLocked();
  std::mutex lock_;
  std::condition_variable idle_;
  std::optional<SettingValues> pending_;
  SettingSections pendingSections_;
  bool busy_ = false;
};

// The link settings of the main menu and the about text, each with its built-in default:
// SponsorPageAddress, CodecPackAddress, ContactLinkAddress, GroupLinkAddress,
// FeedbackPageAddress, HelpPageAddress, DisclaimerPageAddress, UpdatePageAddress,
// OfficialSiteText, ContactNumberText. An unknown key gives the ini value or empty.
std::string LinkSetting(const std::string& key);

}  // namespace qv

// What the player remembers of files between runs: where each was left (resume) and the files
// opened last (recent files). Paths are GBK texts as the ini keeps them (a path outside GBK by
// its short form); they compare without regard to ASCII case, as Windows paths do.
// Portable: no <windows.h>.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

using PathEntries = std::vector<std::pair<std::string, std::string>>;  // ini key=value lines

constexpr int kResumeFiles = 200;
constexpr int kResumeMinMs = 5000;       // the first seconds of a file are not worth keeping
constexpr int kResumeEndMarginMs = 10000;  // nor the last ones: that file counts as seen
constexpr int kRecentFiles = 10;

// True for two GBK paths that differ at most in the case of ASCII letters.
bool SamePath(const std::string& a, const std::string& b);

// Positions of the last kResumeFiles files left before their end, the latest first.
class ResumeList {
 public:
  // From the [Resume] section: "1=<ms>|<path>", ...; malformed lines are skipped.
  void Load(const PathEntries& entries);
  PathEntries Entries() const;
  // The file was left at positionMs of durationMs: kept when past its first 5 s and more than
  // 10 s before its end, else forgotten (played to the end, or only begun).
  void Leave(const std::string& path, int positionMs, int durationMs);
  void Forget(const std::string& path);
  std::optional<int> Find(const std::string& path) const;

 private:
  std::vector<std::pair<std::string, int>> items_;
};

// The last kRecentFiles opened files, the latest first.
class RecentFiles {
 public:
  void Load(const PathEntries& entries);  // [Recent]: "1=<path>", ...
  PathEntries Entries() const;
  void Add(const std::string& path);
  void Remove(const std::string& path);
  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

// "从 12:34 继续播放": minutes and seconds, hours in front from one hour on (GBK).
std::string ResumeNote(int positionMs);
// "12:34" / "1:02:03" of a position.
std::string ClockText(int positionMs);

}  // namespace qv

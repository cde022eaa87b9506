/*
 * Keeps two lists that are saved as numbered ini entries: positions to resume from and recently
 * opened files. Both run from latest to oldest and hold a path once, as judged by SamePath; adding
 * removes the old entry, inserts at the front and cuts the tail. Load relies on that order,
 * keeping the first of equal paths, and Entries writes it back numbered from 1.
 */
#include "player/resume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {
// Folds ASCII letters only, whatever the locale, so GBK bytes pass unchanged.
unsigned char Folded(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

template <typename T, typename Key>
void EraseSame(std::vector<T>& items, const std::string& path, Key key) {
  items.erase(std::remove_if(items.begin(), items.end(), [&](const T& t) { return SamePath(key(t), path); }),
              items.end());
}
}  // namespace

bool SamePath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Plain char may be signed, and then bytes from 0x81 up would compare as negative numbers.
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // A lead byte at the very end has no partner and is compared as a single byte.
    if (x >= 0x81 && x <= 0xFE && i + 1 < a.size()) {
      // A two-byte GBK character: its second byte may look like an ASCII letter and must match as is.
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (Folded(x) != Folded(y)) return false;
  }
  return true;
}

void ResumeList::Load(const PathEntries& entries) {
  items_.clear();
  for (const auto& e : entries) {
    const std::string& v = e.second;
    std::size_t bar = v.find('|');
    // The first non-digit must be the bar, with 1 to 9 digits before it and a path behind it. Nine
    // digits reach at most 999999999, which fits an int, so atoi cannot overflow.
    if (bar == 0 || bar == std::string::npos || bar + 1 >= v.size() ||
        v.find_first_not_of("0123456789") != bar || bar > 9)
      continue;
    std::string path = v.substr(bar + 1);
    if (Find(path)) continue;  // the first (latest) one counts
    items_.emplace_back(path, std::atoi(v.substr(0, bar).c_str()));
    if (static_cast<int>(items_.size()) == kResumeFiles) break;
  }
}

PathEntries ResumeList::Entries() const {
  PathEntries out;
  for (std::size_t i = 0; i < items_.size(); ++i)
    out.emplace_back(std::to_string(i + 1), std::to_string(items_[i].second) + "|" + items_[i].first);
  return out;
}

void ResumeList::Leave(const std::string& path, int positionMs, int durationMs) {
  // Comes before the checks, so a file left too early or near its end also loses its older
  // position.
  Forget(path);
  // For a file of 600000 ms, positions 5001 to 589999 are kept. A file of 15 s or less is never
  // kept, as its two margins meet.
  if (path.empty() || positionMs <= kResumeMinMs || durationMs <= 0 || positionMs >= durationMs - kResumeEndMarginMs)
    return;
  items_.insert(items_.begin(), {path, positionMs});
  if (static_cast<int>(items_.size()) > kResumeFiles) items_.resize(kResumeFiles);
}

void ResumeList::Forget(const std::string& path) {
  EraseSame(items_, path, [](const std::pair<std::string, int>& p) -> const std::string& { return p.first; });
}

std::optional<int> ResumeList::Find(const std::string& path) const {
  for (const auto& item : items_)
    if (SamePath(item.first, path)) return item.second;
  return std::nullopt;
}

void RecentFiles::Load(const PathEntries& entries) {
  paths_.clear();
  for (const auto& e : entries) {
    if (e.second.empty()) continue;
    bool seen = false;
    for (const std::string& p : paths_) seen = seen || SamePath(p, e.second);
    if (!seen) paths_.push_back(e.second);
    if (static_cast<int>(paths_.size()) == kRecentFiles) break;
  }
}

PathEntries RecentFiles::Entries() const {
  PathEntries out;
  for (std::size_t i = 0; i < paths_.size(); ++i) out.emplace_back(std::to_string(i + 1), paths_[i]);
  return out;
}

void RecentFiles::Add(const std::string& path) {
  if (path.empty()) return;
  // Opening a listed file again moves it to the front instead of listing it twice.
  Remove(path);
  paths_.insert(paths_.begin(), path);
  if (static_cast<int>(paths_.size()) > kRecentFiles) paths_.resize(kRecentFiles);
}

void RecentFiles::Remove(const std::string& path) {
  EraseSame(paths_, path, [](const std::string& p) -> const std::string& { return p; });
}

std::string ClockText(int positionMs) {
  // Negative positions count as 0 and part seconds are cut off: 3723999 ms becomes 3723 s, shown
  // as 1:02:03.
  int s = std::max(0, positionMs) / 1000;
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%d:%02d", s / 60, s % 60);
  return buf;
}

std::string ResumeNote(int positionMs) { return "从 " + ClockText(positionMs) + " 继续播放"; }

}  // namespace qv

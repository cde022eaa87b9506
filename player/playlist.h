// The playlist: the files that play one after the other, with the one playing now. Opening a file
// makes the media files of its folder the list (in Explorer's order); several files handed in at
// once, a folder or a playlist file are the list in their order. Entries are local paths or
// network addresses. Portable: no <windows.h>; paths are UTF-16.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace qv {

// True for a name whose extension is one of the media types the player plays.
bool IsMediaName(const std::wstring& name);

class Playlist {
 public:
  // The list and the index of the one to play (clamped; -1 for an empty list).
  void Set(std::vector<std::wstring> paths, int current);
  // Sorts names with `less` (Explorer's order) and makes `current` (a path of the list) current.
  void SetSorted(std::vector<std::wstring> paths, const std::wstring& current,
                 const std::function<bool(const std::wstring&, const std::wstring&)>& less);
  void Clear() { Set({}, -1); }
  // Titles of the entries (a list file's own), index by index; an entry without one shows its name.
  void SetTitles(std::vector<std::wstring> titles);
  std::wstring Title(int i) const;

  int Count() const { return static_cast<int>(paths_.size()); }
  // 0-based; -1 none (also after the playing one was taken out of the list).
  int Current() const { return gone_ ? -1 : current_; }
  const std::vector<std::wstring>& Paths() const { return paths_; }
  const std::wstring& At(int i) const { return paths_[static_cast<std::size_t>(i)]; }
  // The entries after and before the playing one; -1 when there is none.
  int NextIndex() const;
  int PreviousIndex() const;
  // The first entry from index `from` on, in steps of `step` (1 or -1), that `present` takes;
  // -1 when none. skipped (when given) counts the entries passed over.
  int FirstPresent(int from, int step, const std::function<bool(const std::wstring&)>& present,
                   int* skipped = nullptr) const;
  // Moves to index i (0-based) and gives its path; empty when out of range.
  std::wstring Select(int i);
  // Takes entry i out of the list (never off the disk). The playing one taken out keeps its
  // place between its neighbours: next and previous are still the files around it.
  void Remove(int i);

 private:
  std::vector<std::wstring> paths_;
  std::vector<std::wstring> titles_;
  int current_ = -1;
  bool gone_ = false;  // current_ is the entry before the place of the one taken out
};

}  // namespace qv

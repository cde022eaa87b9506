/*
 * Keeps the play order and the position in it. Set replaces the list and resets everything else,
 * Select moves the position, and Remove shifts it so that NextIndex and PreviousIndex still find
 * the neighbours.
 */
#include "player/playlist.h"

#include <algorithm>
#include <cwctype>

namespace qv {

namespace {
// The containers and sound files the engine plays.
const wchar_t* const kMediaExtensions[] = {
    L"mp4", L"m4v", L"mov", L"3gp", L"3g2", L"mkv", L"webm", L"avi", L"flv", L"f4v", L"ts",   L"m2ts", L"mts",
    L"mpg", L"mpeg", L"vob", L"wmv", L"asf", L"rm", L"rmvb", L"ogv", L"ogg", L"oga", L"mp3",  L"aac",  L"m4a",
    L"flac", L"wav", L"wma", L"opus", L"ac3", L"dts", L"mka", L"divx", L"xvid", L"dat"};
}  // namespace

bool IsMediaName(const std::wstring& name) {
  // The last dot or separator decides: in "a.b\c" it is the backslash, so the dot of a folder name
  // is not taken for an extension.
  std::size_t dot = name.find_last_of(L".\\/");
  if (dot == std::wstring::npos || name[dot] != L'.') return false;
  std::wstring ext = name.substr(dot + 1);
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  for (const wchar_t* e : kMediaExtensions)
    if (ext == e) return true;
  return false;
}

void Playlist::Set(std::vector<std::wstring> paths, int current) {
  paths_ = std::move(paths);
  // Old titles would no longer match by index, so SetTitles has to come after Set.
  titles_.clear();
  // An empty list is handled first because std::clamp needs a low bound no greater than the high
  // one.
  current_ = paths_.empty() ? -1 : std::clamp(current, 0, Count() - 1);
  gone_ = false;
}

int Playlist::NextIndex() const {
  int n = current_ + 1;
  // current_ may be -1 with gone_ set, when the first entry was removed while playing; next is
  // then index 0.
  return (current_ >= 0 || gone_) && n < Count() ? n : -1;
}

int Playlist::PreviousIndex() const {
  int p = gone_ ? current_ : current_ - 1;
  return p >= 0 && p < Count() ? p : -1;
}

void Playlist::SetSorted(std::vector<std::wstring> paths, const std::wstring& current,
                         const std::function<bool(const std::wstring&, const std::wstring&)>& less) {
  std::stable_sort(paths.begin(), paths.end(), less);
  // Windows names: the same file whatever the case it was typed in.
  auto same = [&current](const std::wstring& p) {
    return p.size() == current.size() &&
           std::equal(p.begin(), p.end(), current.begin(), [](wchar_t a, wchar_t b) {
             return std::towlower(a) == std::towlower(b);
           });
  };
  auto it = std::find_if(paths.begin(), paths.end(), same);
  if (it == paths.end()) {
    paths.insert(paths.begin(), current);  // not listed (a name that is not media): it plays first
    it = paths.begin();
  }
  int index = static_cast<int>(it - paths.begin());
  Set(std::move(paths), index);
}

void Playlist::SetTitles(std::vector<std::wstring> titles) {
  titles_ = std::move(titles);
  // Padded with empty titles or cut, so that Remove can erase the same index in both vectors.
  titles_.resize(paths_.size());
}

std::wstring Playlist::Title(int i) const {
  return i >= 0 && static_cast<std::size_t>(i) < titles_.size() ? titles_[static_cast<std::size_t>(i)] : std::wstring();
}

int Playlist::FirstPresent(int from, int step, const std::function<bool(const std::wstring&)>& present,
                           int* skipped) const {
  int passed = 0, found = -1;
  // A start of -1, as NextIndex gives at the end, skips the loop and yields -1; a step of 0 would
  // never end.
  for (int i = from; i >= 0 && i < Count() && step != 0; i += step) {
    if (present(At(i))) {
      found = i;
      break;
    }
    ++passed;
  }
  if (skipped) *skipped = passed;
  return found;
}

std::wstring Playlist::Select(int i) {
  if (i < 0 || i >= Count()) return std::wstring();
  current_ = i;
  gone_ = false;
  return paths_[static_cast<std::size_t>(i)];
}

void Playlist::Remove(int i) {
  if (i < 0 || i >= Count()) return;
  paths_.erase(paths_.begin() + i);
  if (static_cast<std::size_t>(i) < titles_.size()) titles_.erase(titles_.begin() + i);
  // With entry 2 of 0..3 playing and removed, current_ becomes 1 and gone_ is set: previous is 1,
  // and next is 2, the old entry 3 moved up. Removing an earlier entry only shifts the position.
  if (i <= current_) {
    if (i == current_) gone_ = true;
    --current_;
  }
}

}  // namespace qv

// A folder's media in Explorer's order (StrCmpLogicalW), as the playlist takes them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "player/playlist.h"
#include "player/playlist_panel.h"

namespace {

// Runs of digits compare as numbers, so ep2 comes before ep10, where a plain text comparison would
// put ep10 first.
TEST(PlaylistOrder, ExplorersNaturalOrder) {
  struct Case {
    std::vector<std::wstring> names;  // in the expected order
  } cases[] = {
      {{L"C:\\v\\ep1.mp4", L"C:\\v\\ep2.mp4", L"C:\\v\\ep10.mp4"}},
      {{L"C:\\v\\Ep 9.mkv", L"C:\\v\\ep 10.mkv", L"C:\\v\\EP 11.mkv"}},  // case does not count
      {{L"C:\\v\\a2b.mp4", L"C:\\v\\a10b.mp4", L"C:\\v\\b1.mp4"}},
      {{L"C:\\v\\第1集.mp4", L"C:\\v\\第2集.mp4", L"C:\\v\\第12集.mp4"}},
  };
  for (const Case& c : cases) {
    // Handed over in reverse, so the expected order can come only from the sort. The second name
    // is the opened one and has to be found again at index 1.
    std::vector<std::wstring> shuffled(c.names.rbegin(), c.names.rend());
    qv::Playlist list;
    list.SetSorted(shuffled, c.names[1], &qv::ExplorerLess);
    EXPECT_EQ(list.Paths(), c.names);
    EXPECT_EQ(list.Current(), 1);
  }
}

TEST(PlaylistOrder, OnlyTheFoldersMediaFiles) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"qv_playlist_order";
  // The result is not checked: a folder remaining from an earlier run makes this fail, and
  // CREATE_ALWAYS below then simply rewrites its files.
  CreateDirectoryW(dir.c_str(), nullptr);
  CreateDirectoryW((dir + L"\\season.mp4").c_str(), nullptr);  // a folder, whatever its name
  for (const wchar_t* name : {L"ep10.mp4", L"ep2.MKV", L"ep1.mp4", L"ep1.srt", L"notes.txt"}) {
    HANDLE f = CreateFileW((dir + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
  }
  std::vector<std::wstring> files = qv::MediaFilesOf(dir);
  // Sorted here because the test does not rely on the order in which MediaFilesOf lists a folder.
  std::sort(files.begin(), files.end(), &qv::ExplorerLess);
  EXPECT_EQ(files, (std::vector<std::wstring>{dir + L"\\ep1.mp4", dir + L"\\ep2.MKV", dir + L"\\ep10.mp4"}));
  // A missing folder gives an empty list.
  EXPECT_TRUE(qv::MediaFilesOf(dir + L"\\missing").empty());
}

}  // namespace

// The player's lists and key map: the playlist, resume positions, recent files, [Keys] entries,
// and the ini sections that keep them.
#include <gtest/gtest.h>

#include "player/ini_text.h"
#include "player/keymap.h"
#include "player/playlist.h"
#include "player/resume.h"
#include "player/tracks.h"

namespace {

// The calls build on one another, so their order matters. Set's second argument is the index of
// the playing entry, b here, and the neighbours are counted from it.
TEST(Playlist, NextPreviousAndTakingEntriesOut) {
  qv::Playlist list;
  list.Set({L"a", L"b", L"c", L"d"}, 1);
  EXPECT_EQ(list.NextIndex(), 2);
  EXPECT_EQ(list.PreviousIndex(), 0);
  // Removing before the playing one shifts it; the playing one taken out keeps its neighbours.
  list.Remove(0);
  EXPECT_EQ(list.Current(), 0);
  list.Remove(0);
  // With the playing entry gone there is no current index, but the list still remembers the gap.
  // The entry that slid into slot 0 is next, and nothing lies before it.
  EXPECT_EQ(list.Current(), -1);
  EXPECT_EQ(list.NextIndex(), 0);
  EXPECT_EQ(list.PreviousIndex(), -1);
  EXPECT_EQ(list.Paths(), (std::vector<std::wstring>{L"c", L"d"}));
  EXPECT_EQ(list.Select(1), L"d");
  EXPECT_EQ(list.NextIndex(), -1);  // the last one: the end is the end
  // An index past the end gives an empty path and leaves d current. The removal below relies on
  // that: taking out index 1 leaves a gap with nothing after it and index 0 before it.
  EXPECT_EQ(list.Select(5), L"");
  list.Remove(1);
  EXPECT_EQ(list.NextIndex(), -1);
  EXPECT_EQ(list.PreviousIndex(), 0);
  list.Remove(0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.NextIndex(), -1);
  EXPECT_EQ(list.PreviousIndex(), -1);
}

// The extension after the last dot of the file name decides, whatever its case. A dot in a folder
// name does not count, nor does a bare "mp4" or a name ending in its dot.
TEST(Playlist, MediaNames) {
  struct Case {
    const wchar_t* name;
    bool media;
  } cases[] = {{L"C:\\v\\ep1.MKV", true}, {L"a.mp4", true}, {L"song.flac", true}, {L"C:\\v\\ep1.srt", false},
               {L"notes.txt", false},     {L"C:\\v.mp4\\readme", false}, {L"mp4", false}, {L"x.", false}};
  for (const Case& c : cases) EXPECT_EQ(qv::IsMediaName(c.name), c.media) << c.name;
}

TEST(Playlist, TitlesFollowTheirEntriesAndMissingOnesArePassedOver) {
  qv::Playlist list;
  list.Set({L"a", L"gone1", L"gone2", L"d"}, 0);
  list.SetTitles({L"A", L"", L"G2"});  // fewer titles than entries: the rest have none
  EXPECT_EQ(list.Title(2), L"G2");
  EXPECT_EQ(list.Title(3), L"");
  // Titles are erased together with their paths. Dropping gone1 also drops its empty title, so G2
  // moves from index 2 to 1 and stays with gone2.
  list.Remove(1);
  EXPECT_EQ(list.Title(1), L"G2");
  EXPECT_EQ(list.Title(0), L"A");
  list.Set({L"x"}, 0);
  EXPECT_EQ(list.Title(0), L"");  // a new list brings its own titles or none

  list.Set({L"a", L"gone1", L"gone2", L"d"}, 0);
  // Stands in for a check on disk. A path shorter than four characters is compared by what it has,
  // so "a" counts as present.
  auto present = [](const std::wstring& p) { return p.compare(0, 4, L"gone") != 0; };
  struct Case {
    int from, step, want, skipped;
  } cases[] = {{1, 1, 3, 2}, {2, -1, 0, 2}, {0, 1, 0, 0}, {1, -1, 0, 1}, {4, 1, -1, 0}, {-1, -1, -1, 0}};
  // The walk starts at the given index itself: from 1 forwards it passes gone1 and gone2 and stops
  // at 3 with two skipped. A start outside the list, 4 or -1, finds nothing and skips nothing.
  for (const Case& c : cases) {
    // A value no call would report, so the cases expecting 0 also prove that the count is written
    // when nothing was skipped.
    int skipped = -7;
    EXPECT_EQ(list.FirstPresent(c.from, c.step, present, &skipped), c.want) << c.from << " " << c.step;
    EXPECT_EQ(skipped, c.skipped) << c.from << " " << c.step;
  }
  list.Set({L"gone1", L"gone2"}, 0);
  int skipped = 0;
  // When no entry is present the walk ends at -1, and the count still tells how many were passed
  // over.
  EXPECT_EQ(list.FirstPresent(0, 1, present, &skipped), -1);
  EXPECT_EQ(skipped, 2);
}

TEST(Playlist, SortedWithTheOpenedOneCurrent) {
  qv::Playlist list;
  // Ordering by length instead of by alphabet shows that the caller's comparison is the one used.
  auto byLength = [](const std::wstring& a, const std::wstring& b) { return a.size() < b.size(); };
  list.SetSorted({L"ccc", L"a", L"bb"}, L"bb", byLength);
  EXPECT_EQ(list.Paths(), (std::vector<std::wstring>{L"a", L"bb", L"ccc"}));
  EXPECT_EQ(list.Current(), 1);
  // Opened but not among the folder's media: it plays first, the folder after it.
  list.SetSorted({L"bb", L"a"}, L"z.dat", byLength);
  EXPECT_EQ(list.Paths(), (std::vector<std::wstring>{L"z.dat", L"a", L"bb"}));
  EXPECT_EQ(list.Current(), 0);  // The opened path in another case is the listed file, not a second entry.
  list.SetSorted({L"C:\\v\\Ep1.mp4", L"C:\\v\\ep20.mp4"}, L"c:\\V\\EP1.MP4", byLength);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Current(), 0);
}

// A place is kept when it is more than 5000 ms in and more than 10000 ms before the end. For 17000
// ms the upper bound is 7000, so 6000 is kept and 8000 is not. A duration of 0 keeps nothing.
TEST(Resume, KeptOnlyBetweenTheFirstSecondsAndTheEnd) {
  struct Case {
    int position, duration;
    bool kept;
  } cases[] = {
      {5000, 600000, false},   {5001, 600000, true},  {589999, 600000, true}, {590000, 600000, false},
      {600000, 600000, false}, {8000, 0, false},      {8000, 17000, false},   {6000, 17000, true},
  };
  for (const Case& c : cases) {
    qv::ResumeList list;
    list.Leave("C:\\v\\film.mkv", 300000, 600000);  // an older place, replaced or forgotten
    // The same file in another case. When the new position is not worth keeping, the older 300000
    // must go too, or Find would still return it.
    list.Leave("c:\\V\\FILM.mkv", c.position, c.duration);
    std::optional<int> at = list.Find("C:\\v\\film.mkv");
    EXPECT_EQ(at.has_value(), c.kept) << c.position << " of " << c.duration;
    if (c.kept) {
      EXPECT_EQ(*at, c.position);
    }
  }
}

TEST(Resume, TheLatest200AreKeptAndReadBack) {
  qv::ResumeList list;
  // Five more than the list holds, so f0 to f4 fall out and f5 is the oldest left. Adding i to the
  // position lets each entry be recognised: f204 has 60204.
  for (int i = 0; i < 205; ++i) list.Leave("C:\\f" + std::to_string(i) + ".mp4", 60000 + i, 3600000);
  qv::PathEntries entries = list.Entries();
  ASSERT_EQ(entries.size(), 200u);
  // Entries are numbered from 1 with the latest first, and each value is the position in
  // milliseconds, a bar, then the path.
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"1", "60204|C:\\f204.mp4"}));
  EXPECT_FALSE(list.Find("C:\\f4.mp4"));
  EXPECT_EQ(list.Find("C:\\f5.mp4"), 60005);

  qv::ResumeList read;
  // Bad values are dropped one by one without stopping the load: a position that is no number, an
  // empty one, no bar at all, and one too large for an int. Entry 5 is the first file again in
  // another case, and the earlier entry wins.
  read.Load({{"1", "7000|C:\\\xb5\xda\xd2\xbb.mkv"}, {"2", "x|C:\\bad.mkv"}, {"3", "|C:\\none.mkv"},
             {"4", "9000"}, {"5", "8000|C:\\\xb5\xda\xd2\xbb.MKV"}, {"6", "99999999999|C:\\big.mkv"}});
  EXPECT_EQ(read.Entries(), (qv::PathEntries{{"1", "7000|C:\\\xb5\xda\xd2\xbb.mkv"}}));
}

TEST(Resume, PathsCompareWithoutAsciiCaseButWholeGbkCharacters) {
  // 0xB5 0x61 and 0xB5 0x41: two different GBK characters whose second bytes look like a and A.
  EXPECT_TRUE(qv::SamePath("C:\\Films\\A.mkv", "c:\\films\\a.MKV"));
  EXPECT_FALSE(qv::SamePath("C:\\\xb5\x61.mkv", "C:\\\xb5\x41.mkv"));
  // A path that is merely the beginning of another is a different file.
  EXPECT_FALSE(qv::SamePath("C:\\a.mkv", "C:\\a.mk"));
}

TEST(Resume, NoteAndClockTexts) {
  // Milliseconds are cut off, not rounded: 754999 is 754 whole seconds, or 12:34, although 12:35
  // is one millisecond away.
  EXPECT_EQ(qv::ResumeNote(754999), "从 12:34 继续播放");
  EXPECT_EQ(qv::ClockText(7000), "0:07");
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds. Once there are hours the minutes get two
  // digits; below an hour the hour part is left out.
  EXPECT_EQ(qv::ClockText(3723000), "1:02:03");
}

TEST(RecentFiles, LatestFirstTenAtMostNoTwins) {
  qv::RecentFiles recent;
  for (int i = 0; i < 12; ++i) recent.Add("C:\\" + std::to_string(i) + ".mp4");
  // The twin is taken out before the limit is applied. After twelve additions the list holds 11
  // down to 2, and moving 5 to the front keeps ten, so 2 stays last. The newer spelling replaces
  // the old one.
  recent.Add("c:\\5.MP4");
  ASSERT_EQ(recent.Paths().size(), 10u);
  EXPECT_EQ(recent.Paths()[0], "c:\\5.MP4");
  EXPECT_EQ(recent.Paths()[1], "C:\\11.mp4");
  EXPECT_EQ(recent.Paths()[9], "C:\\2.mp4");  // 5 moved up, not a second time in
  qv::RecentFiles read;
  // Loading keeps the given order, skips empty paths and keeps the first of two twins. Writing
  // numbers afresh, so b.mp4 goes from 4 to 2.
  read.Load({{"1", "C:\\a.mp4"}, {"2", ""}, {"3", "c:\\A.mp4"}, {"4", "C:\\b.mp4"}});
  EXPECT_EQ(read.Entries(), (qv::PathEntries{{"1", "C:\\a.mp4"}, {"2", "C:\\b.mp4"}}));
}

// Reading ignores case and surrounding spaces; writing gives one fixed spelling with the modifiers
// in the order Ctrl, Shift, Alt. Key numbers are Windows virtual-key codes, which for letters and
// digits equal the upper-case character.
TEST(KeyMap, ChordsReadAndWriteBack) {
  struct Case {
    const char* text;
    int key;
    bool ctrl, shift, alt;
    const char* back;  // nullptr: does not read
  } cases[] = {
      {"PgDn", 0x22, false, false, false, "PgDn"},    {"pagedown", 0x22, false, false, false, "PgDn"},
      {" ctrl + x ", 'X', true, false, false, "Ctrl+X"}, {"Shift+s", 'S', false, true, false, "Shift+S"},
      {"Ctrl+Shift+Alt+F5", 0x74, true, true, true, "Ctrl+Shift+Alt+F5"},
      {"]", 0xDD, false, false, false, "]"},          {"Ctrl+.", 0xBE, true, false, false, "Ctrl+."},
      {"Backspace", 0x08, false, false, false, "Backspace"}, {"7", '7', false, false, false, "7"},
      {"", 0, false, false, false, nullptr},          {"Ctrl+", 0, false, false, false, nullptr},
      {"Hyper+X", 0, false, false, false, nullptr},   {"F25", 0, false, false, false, nullptr},
      {"Ctrl+Nothing", 0, false, false, false, nullptr}, {"\xb2\xa5", 0, false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<qv::KeyChord> chord = qv::ParseKeyChord(c.text);
    ASSERT_EQ(chord.has_value(), c.back != nullptr) << c.text;
    // Texts that must not read end here, as there is no chord to look into.
    if (!chord) continue;
    EXPECT_EQ(chord->key, c.key) << c.text;
    EXPECT_EQ(chord->ctrl, c.ctrl) << c.text;
    EXPECT_EQ(chord->shift, c.shift) << c.text;
    EXPECT_EQ(chord->alt, c.alt) << c.text;
    EXPECT_EQ(qv::KeyChordText(*chord), c.back) << c.text;
  }
}

TEST(KeyMap, DefaultsAndTheUsersSection) {
  qv::KeyMap map;
  struct Case {
    const char* key;
    qv::KeyAction action;
  } defaults[] = {
      {"PgDn", qv::KeyAction::Next},          {"PgUp", qv::KeyAction::Previous},
      {"]", qv::KeyAction::SpeedUp},          {"[", qv::KeyAction::SpeedDown},
      {"Backspace", qv::KeyAction::SpeedReset}, {".", qv::KeyAction::FrameForward},
      {",", qv::KeyAction::FrameBack},        {"X", qv::KeyAction::SubtitleDelayLater},
      {"Z", qv::KeyAction::SubtitleDelayEarlier}, {"Ctrl+X", qv::KeyAction::AudioDelayLater},
      {"Ctrl+Z", qv::KeyAction::AudioDelayEarlier}, {"A", qv::KeyAction::NextAudioTrack},
      {"S", qv::KeyAction::NextSubtitleTrack}, {"Shift+S", qv::KeyAction::Screenshot},
      {"I", qv::KeyAction::MediaInfo},        {"L", qv::KeyAction::Playlist},
      {"Home", qv::KeyAction::Restart},       {"Ctrl+S", qv::KeyAction::None},
      {"Shift+Z", qv::KeyAction::SubtitleSync},
      {"B", qv::KeyAction::AbLoop},           {"R", qv::KeyAction::Repeat},
      {"H", qv::KeyAction::Shuffle},          {"N", qv::KeyAction::Normalize},
      {"1", qv::KeyAction::ContrastDown},     {"2", qv::KeyAction::ContrastUp},
      {"3", qv::KeyAction::BrightnessDown},   {"4", qv::KeyAction::BrightnessUp},
      {"5", qv::KeyAction::GammaDown},        {"6", qv::KeyAction::GammaUp},
      {"7", qv::KeyAction::SaturationDown},   {"8", qv::KeyAction::SaturationUp},
      {"D", qv::KeyAction::Deinterlace},      {"9", qv::KeyAction::None},
  };
  // A chord matches with its exact modifiers: S, Shift+S and Ctrl+S are three different keys, and
  // the last has no action. Each key text must be readable, since the result is dereferenced at
  // once.
  for (const Case& c : defaults) EXPECT_EQ(map.Find(*qv::ParseKeyChord(c.key)), c.action) << c.key;
  // No two actions share a default key: each finds its own.
  for (const qv::KeyActionInfo& a : qv::KeyActions())
    EXPECT_EQ(map.Find(*qv::ParseKeyChord(a.defaultKey)), a.action) << a.name;

  // The user's section: Screenshot takes S from the subtitle track, Playlist is freed, the rest
  // (unknown names, unreadable keys) changes nothing.
  map.Apply({{"screenshot", "S"}, {"Playlist", ""}, {"Volume", "V"}, {"MediaInfo", "Ctrl+?"}, {"Next", "N"}});
  EXPECT_EQ(map.Find(*qv::ParseKeyChord("S")), qv::KeyAction::Screenshot);
  EXPECT_FALSE(map.ChordOf(qv::KeyAction::NextSubtitleTrack));
  EXPECT_FALSE(map.ChordOf(qv::KeyAction::Playlist));
  EXPECT_EQ(map.Find(*qv::ParseKeyChord("Shift+S")), qv::KeyAction::None);
  EXPECT_EQ(map.Find(*qv::ParseKeyChord("I")), qv::KeyAction::MediaInfo);
  // N belonged to Normalize by default. A key the user assigns is taken from its former owner, and
  // the action's own old key, PgDn, is freed.
  EXPECT_EQ(map.Find(*qv::ParseKeyChord("N")), qv::KeyAction::Next);
  EXPECT_EQ(map.Find(*qv::ParseKeyChord("PgDn")), qv::KeyAction::None);
  qv::PathEntries entries = map.Entries();
  ASSERT_EQ(entries.size(), qv::KeyActions().size());
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"Next", "N"}));
  // Actions without a key are still listed, with an empty value. Apply reads an empty value as no
  // key, whereas a missing name would leave the default in place.
  for (const auto& e : entries) {
    if (e.first == "Playlist" || e.first == "NextSubtitleTrack") {
      EXPECT_EQ(e.second, "") << e.first;
    }
  }
}

TEST(IniText, WholeSectionsReadAndReplaced) {
  const std::string ini = "[QVplayer]\r\nVolume=20\r\n[Recent]\r\n1=C:\\a.mp4\r\n; note\r\n2 = \"C:\\b.mp4\" \r\n"
                          "[Other]\r\nX=1\r\n[recent]\r\n3=C:\\c.mp4";
  // Both blocks count as one section because names ignore case. The comment line is skipped, and
  // spaces and quotes around values go.
  EXPECT_EQ(qv::IniSection(ini, "Recent"),
            (qv::IniEntries{{"1", "C:\\a.mp4"}, {"2", "C:\\b.mp4"}, {"3", "C:\\c.mp4"}}));
  EXPECT_TRUE(qv::IniSection(ini, "Keys").empty());
  // The new entries take the place of the first block, and the later [recent] block is removed;
  // otherwise its entry 3 would come back at the next read.
  EXPECT_EQ(qv::IniWithSection(ini, "Recent", {{"1", "C:\\d.mp4"}}),
            "[QVplayer]\r\nVolume=20\r\n[Recent]\r\n1=C:\\d.mp4\r\n[Other]\r\nX=1\r\n");
  EXPECT_EQ(qv::IniWithSection("[QVplayer]\r\nMute=1", "Keys", {{"Next", "PgDn"}, {"Playlist", ""}}),
            "[QVplayer]\r\nMute=1\r\n[Keys]\r\nNext=PgDn\r\nPlaylist=\r\n");
  // An empty list still writes the heading.
  EXPECT_EQ(qv::IniWithSection("", "Recent", {}), "[Recent]\r\n");
}

}  // namespace

namespace {

TEST(Tracks, ListNextAndTexts) {
  const std::string list =
      "video\t0\th264\t\t\tdefault,selected\t1920x1080\r\n"
      "audio\t0\taac\tchi\t\xb9\xfa\xd3\xef\tdefault\t2ch 48000Hz\r\n"
      "audio\t1\tac3\teng\tCommentary\tselected\t6ch 48000Hz\r\n"
      "subtitle\t0\tsubrip\t\t\t\t\r\n"
      "subtitle\t1\tass\tchi\t\tselected,external\tC:\\v\\ep1.chs.ass\r\n"
      "subtitle\t2\tsup\t\t\texternal\tC:\\v\\\xb1\\ep1.sup\r\n"
      "subtitle\t3\tsrt\t\t\texternal\tC:\\\xd7\xd6\xc4\xbb.srt\r\n"
      "broken line\r\n\r\n";
  std::vector<qv::MediaTrack> tracks = qv::ParseTracks(list);
  // Seven of the lines are tracks; the one without tabs and the empty one are passed over.
  ASSERT_EQ(tracks.size(), 7u);
  std::vector<qv::MediaTrack> audio = qv::TracksOfKind(tracks, "audio");
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(qv::TrackLabel(audio[0]), "chi \xb9\xfa\xd3\xef");
  EXPECT_EQ(qv::TrackLabel(audio[1]), "eng Commentary");
  std::vector<qv::MediaTrack> subs = qv::TracksOfKind(tracks, "subtitle");
  // With no language, title or file to show, the label falls back to the track's number.
  EXPECT_EQ(qv::TrackLabel(subs[0]), "#0");
  EXPECT_TRUE(subs[1].external);
  EXPECT_EQ(subs[1].detail, "C:\\v\\ep1.chs.ass");
  // Files by their names; a GBK character whose trail byte is a backslash does not cut the name.
  EXPECT_EQ(qv::TrackLabel(subs[1]), "ep1.chs.ass");
  EXPECT_EQ(qv::TrackLabel(subs[2]), "\xb1\\ep1.sup");
  EXPECT_EQ(qv::TrackLabel(subs[3]), "\xd7\xd6\xc4\xbb.srt");
  EXPECT_TRUE(qv::IsTextSubtitle(subs[1]));
  EXPECT_FALSE(qv::IsTextSubtitle(subs[2]));
  EXPECT_FALSE(qv::IsTextSubtitle(audio[0]));
  // Leaves track 0 and the selected track 1, so the selection is on the last one for the wrap
  // below.
  subs.resize(2);
  // Sound wraps round; subtitles go to none after the last, then to the first.
  EXPECT_EQ(qv::NextTrackId(audio, false), "0");
  // "-1" stands for no subtitles. With nothing selected the next step is the first track, and an
  // empty list gives an empty text, which differs from "-1".
  EXPECT_EQ(qv::NextTrackId(subs, true), "-1");
  subs[1].selected = false;
  EXPECT_EQ(qv::NextTrackId(subs, true), "0");
  subs[0].selected = true;
  EXPECT_EQ(qv::NextTrackId(subs, true), "1");
  EXPECT_EQ(qv::NextTrackId({}, true), "");
}

TEST(Tracks, ChaptersSpeedsAndNotes) {
  // A title may be empty or missing along with its tab, and the last line needs no break. A start
  // that is not a number drops that line.
  std::vector<qv::Chapter> chapters = qv::ParseChapters("0\tOpening\r\n90500\t\r\nx\tbad\r\n125000");
  ASSERT_EQ(chapters.size(), 3u);
  EXPECT_EQ(chapters[1].startMs, 90500);
  EXPECT_EQ(chapters[0].title, "Opening");
  EXPECT_EQ(chapters[2].title, "");
  struct Case {
    double from;
    int steps;
    const char* value;
  } speeds[] = {{1.0, 5, "1.5"}, {1.0, -1, "0.9"}, {0.3, -1, "0.25"}, {0.25, -1, "0.25"}, {3.95, 1, "4"},
                {1.4, 1, "1.5"}, {1.0, 0, "1"}};
  // One step is 0.1 and the result is held between 0.25 and 4: 0.3 less a step would be 0.2 and
  // becomes 0.25. The text has no trailing zeros.
  for (const Case& c : speeds) EXPECT_EQ(qv::SpeedValue(qv::SteppedSpeed(c.from, c.steps)), c.value) << c.from;
  EXPECT_EQ(qv::SpeedNote(1.5), "速度 1.5×");
  EXPECT_EQ(qv::DelayNote("字幕延迟", 200), "字幕延迟 +200 ms");
  EXPECT_EQ(qv::DelayNote("音频延迟", -100), "音频延迟 -100 ms");
  EXPECT_EQ(qv::DelayNote("字幕延迟", 0), "字幕延迟 0 ms");
}

}  // namespace

// Playlist files: entries resolved against the list's folder or address, titles, encodings, the
// bounds, the saved .m3u8, and a folder walked as a list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "player/playlist_file.h"

namespace {

// An unset format leaves ReadPlaylist to work it out from the base name or the content. The GBK
// converter is handed in for bytes that do not decode as UTF-8.
qv::ListRead Read(const std::string& bytes, const std::wstring& base, qv::ListFormat f = qv::ListFormat::None) {
  return qv::ReadPlaylist(bytes, f, base, &qv::GbkToWideText);
}

// Strips a result down to its targets, so one comparison checks the number of entries, their
// values and their order. Titles and the refused count need their own checks.
std::vector<std::wstring> Targets(const qv::ListRead& r) {
  std::vector<std::wstring> t;
  for (const qv::ListEntry& e : r.entries) t.push_back(e.target);
  return t;
}

// Each row resolves one entry against a list on a drive, on a share or on the web. For
// "../ch/2.m3u8" in the web list, the query and "all.m3u" go first, ".." then removes "lists", and
// "/tv/ch/2.m3u8" is left. In the share list the first ".." removes "lists" and the second finds
// nothing more to remove.
TEST(PlaylistFile, EntriesResolved) {
  const std::wstring local = L"D:\\影视\\list.m3u8";
  const std::wstring share = L"\\\\nas\\video\\lists\\a.m3u";
  const std::wstring web = L"http://127.0.0.1:8080/tv/lists/all.m3u?token=1";
  struct Case {
    const wchar_t* entry;
    const std::wstring& base;
    const wchar_t* want;  // empty: refused
  } cases[] = {
      {L"ep1.mp4", local, L"D:\\影视\\ep1.mp4"},
      {L"第二季/ep 2.mkv", local, L"D:\\影视\\第二季\\ep 2.mkv"},
      {L".\\a\\..\\b.mp4", local, L"D:\\影视\\b.mp4"},
      {L"..\\..\\..\\up.mp4", local, L"D:\\up.mp4"},  // never above the drive
      {L"\\root.mp4", local, L"D:\\root.mp4"},
      {L"E:/other/x.mp4", local, L"E:\\other\\x.mp4"},
      {L"  C:\\x.mp4  ", local, L"C:\\x.mp4"},
      {L"file:///C:/dir%20/x.mp4.", local, L"C:\\dir\\x.mp4"},  // Windows drops trailing dots and spaces
      {L"file:///C:/My%20Videos/%E4%B8%AD.mp4", local, L"C:\\My Videos\\中.mp4"},
      {L"file://localhost/C:/a.mp4", local, L"C:\\a.mp4"},
      {L"file://nas/video/a.mp4", local, L"\\\\nas\\video\\a.mp4"},
      {L"..\\..\\x.mp4", share, L"\\\\nas\\video\\x.mp4"},  // the share is the root
      {L"\\y.mp4", share, L"\\\\nas\\video\\y.mp4"},
      {L"HTTPS://cdn.example/a.m3u8", local, L"HTTPS://cdn.example/a.m3u8"},
      {L"http://h/a/./b/../c.ts?x=../y", local, L"http://h/a/c.ts?x=../y"},
      {L"seg/1.ts", web, L"http://127.0.0.1:8080/tv/lists/seg/1.ts"},
      {L"../ch/2.m3u8", web, L"http://127.0.0.1:8080/tv/ch/2.m3u8"},
      {L"/live/3.ts", web, L"http://127.0.0.1:8080/live/3.ts"},
      {L"//127.0.0.2/z.mp4", web, L"http://127.0.0.2/z.mp4"},
      {L"http://127.0.0.3/w.mp4", web, L"http://127.0.0.3/w.mp4"},
      // A list from the network never reaches the disk or a share.
      {L"C:\\Windows\\win.ini", web, L""},
      {L"file:///C:/a.mp4", web, L""},
      {L"\\\\nas\\video\\a.mp4", web, L""},
      // Devices, raw namespaces and other schemes are no media.
      {L"\\\\.\\PhysicalDrive0", local, L""},
      {L"\\\\?\\C:\\a.mp4", local, L""},
      {L"file://./PhysicalDrive0", local, L""},
      {L"file:///C:/a%01.mp4", local, L""},
      {L"COM1", local, L""},
      {L"sub\\nul.mp4", local, L""},
      {L"javascript:alert(1)", local, L""},
      {L"smb://nas/a.mp4", local, L""},
      {L"http://", local, L""},
      {L"a\tb.mp4", local, L""},
      {L"", local, L""},
  };
  // The result is a std::wstring, so this compares text and not pointers. A refused entry comes
  // back as an empty string, which the L"" rows rely on.
  for (const Case& c : cases) EXPECT_EQ(qv::ResolveListEntry(c.entry, c.base), c.want) << c.entry;
}

// The first list mixes everything in one text and the table below it varies only the encoding. A
// title belongs to the next entry line alone, whether that entry is accepted or refused.
TEST(PlaylistFile, M3uTitlesOrderAndEncodings) {
  const std::wstring base = L"C:\\v\\list.m3u8";
  // UTF-8 (escaped: narrow literals are GBK here) with its mark, CRLF, a comma inside a quoted attribute, comments and blank lines.
  std::string utf8 =
      "\xEF\xBB\xBF#EXTM3U\r\n"
      "#EXTINF:12 tvg-name=\"a,b\",\xe7\x89\x87\xe5\xa4\xb4 One\r\n"
      "intro.mp4\r\n\r\n"
      "# a remark\r\n"
      "#EXTINF:-1,\r\n"
      "\xe7\xac\xac\xe4\xba\x8c\xe5\xad\xa3/ep2.mkv\r\n"
      "#EXTINF:5,Gone\r\n"
      "javascript:x\r\n"
      "last.mp4";
  // Four entry lines go in and three come out, since the javascript one is refused. "last.mp4" has
  // no line end after it and must still count.
  qv::ListRead r = Read(utf8, base);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(Targets(r), (std::vector<std::wstring>{L"C:\\v\\intro.mp4", L"C:\\v\\第二季\\ep2.mkv", L"C:\\v\\last.mp4"}));
  // The title starts after the first comma outside quotes. Cutting at the very first comma would
  // leave the tail of the tvg-name attribute in front of it.
  EXPECT_EQ(r.entries[0].title, L"片头 One");
  EXPECT_EQ(r.entries[1].title, L"");
  EXPECT_EQ(r.entries[2].title, L"");  // the refused entry's title went with it
  EXPECT_EQ(r.refused, 1);
  EXPECT_FALSE(r.truncated);

  // Some literals below are split in two because a hex escape swallows every hex digit after it:
  // "\xac1" would be read as one oversized escape, not as a byte and the digit 1.
  struct Case {
    std::string bytes;
    std::wstring target, title;
  } cases[] = {
      {"#EXTINF:1,\xe7\xac\xac" "1\n\xe7\xac\xac" "1.mp4\n", L"C:\\v\\第1.mp4", L"第1"},  // UTF-8, no mark
      {"#EXTINF:1,\xb5\xda" "1\xbc\xaf\n\xb5\xda" "1\xbc\xaf.mp4\n", L"C:\\v\\第1集.mp4", L"第1集"},  // GBK
      {"#EXTINF:1,old\rmac.mp4\r", L"C:\\v\\mac.mp4", L"old"},                                    // CR only
      {"\xEF\xBB\xBF" "a\xff.mp4\n", L"C:\\v\\a\xFFFD.mp4", L""},  // marked UTF-8, one bad byte
  };
  for (const Case& c : cases) {
    // The mark settles the encoding. With it, the stray 0xff turns into U+FFFD and the rest stays
    // UTF-8; without it, the bytes of the second row are taken as GBK.
    qv::ListRead one = Read(c.bytes, base);
    ASSERT_EQ(one.entries.size(), 1u) << c.bytes;
    EXPECT_EQ(one.entries[0].target, c.target) << c.bytes;
    EXPECT_EQ(one.entries[0].title, c.title) << c.bytes;
  }
}

// Entries are ordered by the number in their key, not by their line. Here 3, 1 and 10 come out as
// 1, 3, 10, where a text sort would put 10 before 3. A key may be in lower case, a title without a
// file makes no entry, and the huge number is dropped.
TEST(PlaylistFile, PlsInItsNumbersOrder) {
  std::string pls =
      "[playlist]\n"
      "NumberOfEntries=3\n"
      "File3=http://127.0.0.1/c.mp3\n"
      "Title3=Third\n"
      "file1=a.mp3\n"
      "Title2=No file\n"
      "File10=sub/j.mp3\n"
      "File99999999=huge.mp3\n"
      "Version=2\n";
  qv::ListRead r = Read(pls, L"C:\\m\\radio.pls");
  EXPECT_EQ(Targets(r), (std::vector<std::wstring>{L"C:\\m\\a.mp3", L"http://127.0.0.1/c.mp3", L"C:\\m\\sub\\j.mp3"}));
  ASSERT_EQ(r.entries.size(), 3u);
  // Title3 finds its entry by number: File3 ends up at index 1, behind file1.
  EXPECT_EQ(r.entries[1].title, L"Third");
  // The format comes from the content when the name does not say.
  EXPECT_EQ(Targets(Read(pls, L"C:\\m\\radio.txt")), Targets(r));
}

TEST(PlaylistFile, Bounds) {
  std::string many;
  // Five entries more than the limit, each named by its index, so the last one kept shows which
  // end was cut.
  for (std::size_t i = 0; i < qv::kMaxListEntries + 5; ++i) many += "f" + std::to_string(i) + ".mp4\n";
  qv::ListRead r = Read(many, L"C:\\l.m3u");
  EXPECT_EQ(r.entries.size(), qv::kMaxListEntries);
  EXPECT_TRUE(r.truncated);
  // Names count from 0, so the last of the first kMaxListEntries entries carries that number less
  // one. The surplus is dropped from the end.
  EXPECT_EQ(r.entries.back().target, L"C:\\f" + std::to_wstring(qv::kMaxListEntries - 1) + L".mp4");

  // The run of letters alone is one over the line limit. The overlong line counts as a refused
  // entry and takes the waiting title "t" with it, so "ok.mp4" must come out untitled.
  std::string longLine = "#EXTINF:1,t\n" + std::string(qv::kMaxListLine + 1, 'a') + ".mp4\nok.mp4\n";
  r = Read(longLine, L"C:\\l.m3u");
  EXPECT_EQ(Targets(r), std::vector<std::wstring>{L"C:\\ok.mp4"});
  EXPECT_EQ(r.entries[0].title, L"");
  EXPECT_EQ(r.refused, 1);

  // An overlong title is cut to the limit and its entry kept, unlike an overlong line, which is
  // lost as a whole.
  r = Read("#EXTINF:1," + std::string(1000, 'x') + "\na.mp4\n", L"C:\\l.m3u");
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].title.size(), qv::kMaxEntryTitle);
}

TEST(PlaylistFile, FormatsAndStreams) {
  struct Name {
    const wchar_t* name;
    qv::ListFormat f;
  } names[] = {{L"C:\\a\\List.M3U8", qv::ListFormat::M3u},
               {L"a.m3u", qv::ListFormat::M3u},
               {L"b.PLS", qv::ListFormat::Pls},
               {L"http://h/p/index.m3u8?t=1#x", qv::ListFormat::M3u},
               {L"http://h/list.m3u/file.mp4", qv::ListFormat::None},
               {L"http://h/play?f=a.m3u", qv::ListFormat::None},
               {L"C:\\a.m3u8\\b.mp4", qv::ListFormat::None},
               {L"movie.mp4", qv::ListFormat::None}};
  // Only the extension of the last path part counts, in either case, after the query and fragment
  // are cut off. So "index.m3u8?t=1#x" is a list, while "play?f=a.m3u" and a folder named "a.m3u8"
  // are not.
  for (const Name& n : names) EXPECT_EQ(qv::ListFormatOfName(n.name), n.f) << n.name;
  struct Type {
    const char* type;
    qv::ListFormat f;
  } types[] = {{"audio/x-mpegurl", qv::ListFormat::M3u},
               {"Application/VND.Apple.MpegURL; charset=utf-8", qv::ListFormat::M3u},
               {" audio/x-scpls ", qv::ListFormat::Pls},
               {"video/mp4", qv::ListFormat::None},
               {"", qv::ListFormat::None}};
  // Case, surrounding spaces and parameters such as "; charset=utf-8" play no part in the match.
  for (const Type& t : types) EXPECT_EQ(qv::ListFormatOfContentType(t.type), t.f) << t.type;
  struct Body {
    const char* bytes;
    bool stream;
  } bodies[] = {{"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n", true},
                {"#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\nlow.m3u8\r\n", true},
                {"#EXTM3U\n#EXTINF:1,x\na.mp4\n# #EXT-X-TARGETDURATION in a remark\n", false},
                {"", false}};
  // A stream is known by its #EXT-X- tags at the start of a line. The third body has such a tag
  // only inside a remark and stays an ordinary list.
  for (const Body& b : bodies) EXPECT_EQ(qv::IsStreamPlaylist(b.bytes), b.stream) << b.bytes;
}

// Writes a list, checks the raw bytes, then reads them back with the same base. Targets must
// survive, but a title may change: an empty one comes back as the file name and a line break as a
// space.
TEST(PlaylistFile, SavedListReadsBackTheSame) {
  std::vector<qv::ListEntry> list = {{L"D:\\剧\\第1集.mp4", L"第一集"},
                                     {L"d:\\剧\\花絮\\a.mkv", L""},
                                     {L"E:\\other\\b.mp4", L"B"},
                                     {L"http://127.0.0.1/c.mp4?x=1", L"line\nbreak"}};
  std::string bytes = qv::WritePlaylistM3u8(list, L"D:\\剧\\saved.m3u8");
  // Relative beside the list, whole elsewhere; UTF-8 without a mark; one line per title.
  EXPECT_EQ(bytes.compare(0, 9, "#EXTM3U\r\n"), 0);
  // The line ends on both sides of the search text make it match a whole line, so a full path
  // ending in the same name would not pass.
  EXPECT_NE(bytes.find("\r\n\xe7\xac\xac" "1\xe9\x9b\x86.mp4\r\n"), std::string::npos);
  // This entry's drive is a small "d" and the list's a capital "D", yet it is still written as
  // relative. That is why it reads back with "D:" below.
  EXPECT_NE(bytes.find("\r\n\xe8\x8a\xb1\xe7\xb5\xae\\a.mkv\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\r\nE:\\other\\b.mp4\r\n"), std::string::npos);
  // Read back from the list's new place, the same entries.
  qv::ListRead r = Read(bytes, L"D:\\剧\\saved.m3u8");
  ASSERT_EQ(r.entries.size(), list.size());
  EXPECT_EQ(r.entries[0].target, list[0].target);
  EXPECT_EQ(r.entries[0].title, L"第一集");
  EXPECT_EQ(r.entries[1].target, L"D:\\剧\\花絮\\a.mkv");
  EXPECT_EQ(r.entries[1].title, L"a.mkv");
  EXPECT_EQ(r.entries[2].target, list[2].target);
  EXPECT_EQ(r.entries[3].target, list[3].target);
  // A break left in the title would put "break" on a line of its own, to be read back as an entry.
  EXPECT_EQ(r.entries[3].title, L"line break");
}

TEST(PlaylistFile, FolderAsAList) {
  // A tree of names: folder -> (files, subfolders).
  std::map<std::wstring, qv::FolderListing> tree = {
      {L"C:\\v", {{L"ep10.mp4", L"ep2.mp4", L"notes.txt", L"ep1.srt"}, {L"特辑", L"b"}}},
      {L"C:\\v\\b", {{L"x.mkv"}, {L"deep"}}},
      {L"C:\\v\\b\\deep", {{L"d.mp4"}, {}}},
      {L"C:\\v\\特辑", {{L"s1.mp4"}, {}}},
  };
  // An unknown folder gives an empty listing. The count check comes first because tree[f] alone
  // would add the missing folder to the map.
  auto lister = [&tree](const std::wstring& f) { return tree.count(f) ? tree[f] : qv::FolderListing{}; };
  // Plain order for the test: digits sort as text here, the player passes Explorer's order.
  auto less = [](const std::wstring& a, const std::wstring& b) { return a < b; };
  // A folder's own media files come before its subfolders, and each group is sorted: "b" precedes
  // "特辑" although the listing has them the other way round. The text and subtitle files are left
  // out, and the trailing backslash of the start folder is not doubled.
  EXPECT_EQ(qv::FolderMediaList(L"C:\\v\\", lister, less),
            (std::vector<std::wstring>{L"C:\\v\\ep10.mp4", L"C:\\v\\ep2.mp4", L"C:\\v\\b\\x.mkv",
                                       L"C:\\v\\b\\deep\\d.mp4", L"C:\\v\\特辑\\s1.mp4"}));
  // Depth 1 takes in the direct subfolders but not "deep", which lies two levels down.
  EXPECT_EQ(qv::FolderMediaList(L"C:\\v", lister, less, 1),
            (std::vector<std::wstring>{L"C:\\v\\ep10.mp4", L"C:\\v\\ep2.mp4", L"C:\\v\\b\\x.mkv", L"C:\\v\\特辑\\s1.mp4"}));
  // The last argument bounds the number of files: the tree holds five, and the walk stops at
  // three.
  EXPECT_EQ(qv::FolderMediaList(L"C:\\v", lister, less, 8, 3).size(), 3u);
  // A folder that names itself below itself ends at the depth bound.
  auto loop = [](const std::wstring&) {
    return qv::FolderListing{{L"a.mp4"}, {L"again"}};
  };
  // The start folder is level 0, so a depth of 3 visits four levels with one "a.mp4" in each.
  EXPECT_EQ(qv::FolderMediaList(L"C:\\loop", loop, less, 3).size(), 4u);
}

}  // namespace

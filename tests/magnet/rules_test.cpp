// The plug-in's text rules: input box to info hash, file-list cells, resolution replies,
// probing texts and the update page.
#include <gtest/gtest.h>

#include "magnet/rules.h"
#include "magnet/texts.h"
#include "web/cipher.h"

using namespace qv;
using namespace qv::magnet;

// Three outcomes are pinned here. Non-empty text between "btih:" and "&" wins; failing that, the
// text after the last "btih:" is taken; input without the marker comes back unchanged, spaces
// included. So "btih:AAA btih:BBB", which has no "&", gives "BBB", while "btih:AAA&x btih:BBB"
// stops at the "&" and gives "AAA".
TEST(InfoHashFromText, FollowsTheInputRules) {
  // Forty hex digits in mixed case: the hash must come out with its case untouched.
  const char* hash = "0123456789ABCDEF0123456789abcdef01234567";
  const struct {
    // Some byte literals below are split in two because a \x escape swallows every hex digit after
    // it; "\xD0btih" written in one piece would take the "b" into the escape.
    Text input, expected;
  } cases[] = {
      {Text(kMagnetPrefix) + hash + "&dn=clip.mkv&tr=http%3A%2F%2Fx", hash},
      {Text(kMagnetPrefix) + hash, hash},
      {hash, hash},
      {"", ""},
      {" spaced ", " spaced "},
      {"MAGNET:?XT=URN:BTIH:ABC&DN=X", "MAGNET:?XT=URN:BTIH:ABC&DN=X"},  // no lower-case "btih:"
      {"magnet:?xt=urn:btih:&dn=x", "&dn=x"},                            // empty between the markers
      {"btih:AAA&x btih:BBB", "AAA"},
      {"btih:AAA btih:BBB", "BBB"},
      {"magnet:?xt=urn:btih:", ""},
      {"btih:AAAbtih:", "AAAbtih:"},  // the last marker ends the text: the one before it counts
      {"x btih:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"},
      {"\xD6\xD0" "btih:\xCE\xC4&", "\xCE\xC4"},  // 中btih:文&
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed input
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(InfoHashFromText(c.input), c.expected) << c.input;
}

// The result matches (bytes + 524288) / 1048576 with the fraction dropped: 524287 falls one byte
// short and gives 0, 524288 gives 1. Text that is empty or not a number counts as zero. The
// 10737418240 row needs more than 32 bits.
TEST(FileListCells, SizesRoundToWholeMegabytes) {
  const struct {
    Text bytes, expected;
  } cases[] = {
      {"734003200", "700M"},  // 700 x 1048576
      {"1572864", "2M"},      // 1.5 x 1048576: halves round up
      {"524287", "0M"},
      {"524288", "1M"},
      {"0", "0M"},
      {"", "0M"},
      {"abc", "0M"},
      {"1048575", "1M"},
      {"10737418240", "10240M"},  // past 2 GiB
      {"2097151", "2M"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSizeText(c.bytes), c.expected) << c.bytes;
}

// Names arrive as UTF-8, percent-encoded or raw, and leave in GBK, so the expected bytes differ
// from the input even for the same characters. Markers go wherever they stand and however often
// they repeat: three in a row before "d" leave just "d".
TEST(FileListCells, NamesAreDecodedAndMarkersRemoved) {
  const Text kInvalidUtf8 = "%E3%80%90%E6%97%A0%E6%95%88%E9%93%BE%E6%8E%A5%E3%80%91";  // 【无效链接】
  const Text kProcessingUtf8 = "%E3%80%90%E5%A4%84%E7%90%86%E4%B8%AD%2C%E8%AF%B7%E7%AD%89%E5%BE%85%E3%80%91";
  const struct {
    Text encoded, expected;
  } cases[] = {
      {"%E4%B8%AD%E6%96%87.mkv", "\xD6\xD0\xCE\xC4.mkv"},  // 中文.mkv
      {kInvalidUtf8 + "a.mkv", "a.mkv"},
      {"a" + kProcessingUtf8 + "b.mkv", "ab.mkv"},
      {kProcessingUtf8 + kInvalidUtf8 + kProcessingUtf8 + "d", "d"},
      {"\xE3\x80\x90\xE6\x97\xA0\xE6\x95\x88\xE9\x93\xBE\xE6\x8E\xA5\xE3\x80\x91" "e.avi", "e.avi"},  // raw UTF-8
      {"plain.mp4", "plain.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeFileName(c.encoded), c.expected) << c.encoded;
}

TEST(Addresses, RequestAndTransferForms) {
  EXPECT_EQ(FileListRequestAddress("http://127.0.0.1:81", "ABC"),
            "http://127.0.0.1:81/req_subBT/info_hash/ABC/req_num/1000/req_offset/0");
  // The escaped space before the index is part of the address and stays even when the index is
  // empty.
  EXPECT_EQ(ResolveRequestAddress("http://h", "ABC", "7"), "http://h/hq.php?hash=ABC&index=%207");
  EXPECT_EQ(ResolveRequestAddress("http://h", "ABC", ""), "http://h/hq.php?hash=ABC&index=%20");
  // The transfer base brings its own trailing slash, unlike the request bases above, so the path
  // is appended without another one.
  EXPECT_EQ(TransferAddress("http://127.0.0.2:80/", "F1"),
            "http://127.0.0.2:80/ftn_handler/F1?compressed=0&dtype=1&fname=m.mkv");
  const auto bases = TransferBases("http://a/|http://b/||http://c/");
  // ASSERT stops the test here on a wrong count, since the next line indexes the third entry.
  ASSERT_EQ(bases.size(), 3u);
  EXPECT_EQ(bases[2], "http://c/");
  EXPECT_EQ(ProbingText(12), "\xD5\xFD\xD4\xDA\xB3\xA2\xCA\xD4 12 \xBD\xD3\xBF\xDA");  // 正在尝试 12 接口
  // The text ends at the first zero byte, so "c" is lost although it belongs to the body.
  const Bytes body = {'a', 'b', 0, 'c'};
  EXPECT_EQ(BodyText(body), "ab");
}

TEST(ResolveReply, FieldsAndVerdicts) {
  // Encoding the plain text with the plug-in's own key lets the rows stay readable while
  // ReadResolveReply still goes through its decoding step.
  const auto reply = [](const Text& plain) { return ReadResolveReply(PluginTextEncode(plain, PluginCipherKey())); };
  // A field runs from its label to the next ";", in either order, and the first of two equal
  // labels counts. The ftn is judged before the cookie, so a reply with both empty is RefusedFtn.
  // Two values, a0000000000b and a000000b, are refused although their characters are acceptable
  // elsewhere in the table.
  const struct {
    Text plain, ftn, cookie;
    ReplyVerdict verdict;
  } cases[] = {
      {"ftn:F1a;cookie:c0ffee;size:12;", "F1a", "c0ffee", ReplyVerdict::Usable},
      {"size:1;cookie:K;ftn:X;", "X", "K", ReplyVerdict::Usable},
      {"ftn:a0000000000b;cookie:K;", "a0000000000b", "K", ReplyVerdict::RefusedFtn},
      {"ftn:X;cookie:a000000b;", "X", "a000000b", ReplyVerdict::RefusedCookie},
      {"ftn:;cookie:;", "", "", ReplyVerdict::RefusedFtn},
      {"ftn:X;size:3;", "X", "", ReplyVerdict::RefusedCookie},
      {"ftn:X;cookie:K", "X", "", ReplyVerdict::RefusedCookie},  // no ";" after the value
      {"FTN:X;COOKIE:K;", "", "", ReplyVerdict::RefusedFtn},      // labels match exact case
      {"ftn:X;ftn:Y;cookie:K;", "X", "K", ReplyVerdict::Usable},
      {"", "", "", ReplyVerdict::RefusedFtn},
      // Values outside their alphabets: a cookie that would set attributes, an ftn that leaves
      // its path segment.
      {"ftn:X;cookie:K9; domain=evil.example;", "X", "K9", ReplyVerdict::Usable},  // the field ends at ";"
      {"ftn:X;cookie:K9\x01;", "X", "K9\x01", ReplyVerdict::RefusedCookie},
      {"ftn:X;cookie:K9 domain=x;", "X", "K9 domain=x", ReplyVerdict::RefusedCookie},
      {"ftn:X;cookie:\"K9\";", "X", "\"K9\"", ReplyVerdict::RefusedCookie},
      {"ftn:X;cookie:K9,expires=1;", "X", "K9,expires=1", ReplyVerdict::RefusedCookie},
      {"ftn:X;cookie:\xD6\xD0;", "X", "\xD6\xD0", ReplyVerdict::RefusedCookie},
      {"ftn:X;cookie:a=b/c+d%2F!~;", "X", "a=b/c+d%2F!~", ReplyVerdict::Usable},
      {"ftn:../admin;cookie:K;", "../admin", "K", ReplyVerdict::RefusedFtn},
      {"ftn:..;cookie:K;", "..", "K", ReplyVerdict::RefusedFtn},
      {"ftn:a?b=c;cookie:K;", "a?b=c", "K", ReplyVerdict::RefusedFtn},
      {"ftn:a%2Fb;cookie:K;", "a%2Fb", "K", ReplyVerdict::RefusedFtn},
      {"ftn:a b;cookie:K;", "a b", "K", ReplyVerdict::RefusedFtn},
      {"ftn:A-z_0.9~;cookie:K;", "A-z_0.9~", "K", ReplyVerdict::Usable},
  };
  for (const auto& c : cases) {
    // Reading and judging are separate steps: a refused reply still carries the values that were
    // read, which is why the fields are checked in refused rows too.
    const ResolveReply r = reply(c.plain);
    EXPECT_EQ(r.ftn, c.ftn) << c.plain;
    EXPECT_EQ(r.cookie, c.cookie) << c.plain;
    EXPECT_EQ(JudgeReply(r), c.verdict) << c.plain;
  }
  // Not cipher text at all: nothing usable.
  EXPECT_EQ(JudgeReply(ReadResolveReply("<html>busy</html>")), ReplyVerdict::RefusedFtn);
}

TEST(UpdateNotice, ReadsTheMarkedBlockInExactCase) {
  // Each value ends at the next "<", so "<br>" works here and a bare "<" does in the block with
  // the empty download below.
  const Text block = Text(kKeyLatest) + "1.3<br>" + kKeyDownload + "http://127.0.0.1/d.zip<br>" + kKeyNotes + "a|b<br>";
  const Text page = "<html>" + Text(kUpdateMarker) + block + kUpdateMarker + "</html>";
  UpdateNotice n = ReadUpdateNotice(page, kUpdateMarker, false);
  EXPECT_TRUE(n.Complete());
  EXPECT_EQ(n.latest, "1.3");
  EXPECT_EQ(n.download, "http://127.0.0.1/d.zip");
  EXPECT_EQ(n.notes, "a|b");
  // The notes keep their "|" when read; building the message turns each part into a line of its
  // own, so "a|b" becomes "\r\na\r\nb" after the heading.
  EXPECT_EQ(UpdateOfferMessage("1.2", n),
            Text(kCurrentVersion) + "1.2" + kLatestVersionLine + "1.3" + kNotesHeading + "\r\na\r\nb");

  // The same page is read twice, and the last argument alone decides: false demands the marker's
  // exact case, true accepts this lower-case spelling.
  EXPECT_FALSE(ReadUpdateNotice("////qvjx" + block + "////qvjx", kUpdateMarker, false).Complete());
  EXPECT_TRUE(ReadUpdateNotice("////qvjx" + block + "////qvjx", kUpdateMarker, true).Complete());
  EXPECT_FALSE(ReadUpdateNotice(Text(kUpdateMarker) + block, kUpdateMarker, false).Complete());  // one marker only
  // All three keys are present, but an empty download address is enough to leave the notice
  // incomplete.
  const Text emptyDownload = Text(kKeyLatest) + "1.3<" + kKeyDownload + "<" + kKeyNotes + "x<";
  EXPECT_FALSE(ReadUpdateNotice(kUpdateMarker + emptyDownload + kUpdateMarker, kUpdateMarker, false).Complete());
  EXPECT_EQ(UpdateFailedMessage("1.2"), Text(kCurrentVersion) + "1.2" + kUpdateFailedTail);
}

// Versions are read as decimal fractions, not as dotted parts: 1.10 equals 1.1 and is older than
// 1.9. Leading blanks and trailing letters are ignored, so " 1.5x" is 1.5, but exponents and "inf"
// are not taken as large numbers. The 1.2000001 row needs double precision; as floats both sides
// would round to the same value.
TEST(UpdateNotice, VersionsCompareAsNumbers) {
  const struct {
    Text latest, current;
    bool newer;
  } cases[] = {
      {"1.3", "1.2", true},  {"1.2", "1.2", false}, {"1.10", "1.9", false}, {"2", "1.2", true},
      {"v2", "1.2", false},  {"", "1.2", false},    {"1.2000001", "1.2", true}, {"1e9", "1.2", false},
      {"inf", "1.2", false}, {" 1.5x", "1.2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewerVersion(c.latest, c.current), c.newer) << c.latest;
}

TEST(RemoteAddresses, TheDownloadButtonOpensOnlyAMagnetLink) {
  const Text hex = "456A749858EED16D4A0C5519F8749C098EE4B53A";
  EXPECT_TRUE(IsMagnetLink(kMagnetPrefix + hex));
  EXPECT_TRUE(IsMagnetLink(kMagnetPrefix + TextLower(hex)));
  EXPECT_TRUE(IsMagnetLink(Text(kMagnetPrefix) + "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE4ZU"));  // base32
  // Near misses, several with the right length of 40: one ends in "G", one in a quote and a space,
  // one in a newline. Others have 39 or 41 digits, or a "1", which base32 lacks. The prefix must
  // match in case, and "&dn=x" is refused here although InfoHashFromText accepts such input.
  for (const Text& no : {Text(), Text(kMagnetPrefix), hex, kMagnetPrefix + hex + "&dn=x",
                         kMagnetPrefix + hex.substr(1), kMagnetPrefix + hex + "0", kMagnetPrefix + hex.substr(1) + "G",
                         kMagnetPrefix + hex.substr(2) + "\" ", Text(kMagnetPrefix) + "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE4Z1",
                         "MAGNET:?xt=urn:btih:" + hex, "http://x/" + hex, kMagnetPrefix + hex.substr(1) + "\n"}) {
    EXPECT_FALSE(IsMagnetLink(no)) << no;
  }
}

TEST(RemoteAddresses, OnlyWebAddressesOpen) {
  EXPECT_TRUE(IsWebAddress("http://x/a.zip"));
  EXPECT_TRUE(IsWebAddress("HTTPS://x/"));
  EXPECT_FALSE(IsWebAddress("file:///C:/Windows/system32/calc.exe"));
  EXPECT_FALSE(IsWebAddress("C:\\Windows\\system32\\calc.exe"));
  EXPECT_FALSE(IsWebAddress("cmd /c calc"));
  EXPECT_FALSE(IsWebAddress(" http://x/"));
  EXPECT_FALSE(IsWebAddress("http:/x"));
}

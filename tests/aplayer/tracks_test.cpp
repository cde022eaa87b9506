// The track list's text and the rules that pick a track at open (portable, native and win64).
#include "aplayer/demux/tracks.h"

#include <gtest/gtest.h>

using namespace aplayer;

namespace {

// The defaults describe a playable track with no flags, so a caller names only what differs. The
// three bools are positional: reaching playable means spelling out isDefault and forced first.
TrackRecord Track(TrackKind kind, int id, const std::string& language, bool isDefault = false, bool forced = false,
                  bool playable = true) {
  TrackRecord t;
  t.kind = kind;
  t.id = id;
  t.language = language;
  t.isDefault = isDefault;
  t.forced = forced;
  t.playable = playable;
  return t;
}

TEST(Tracks, ListTextHasOneLinePerTrackAndSevenFields) {
  TrackRecord v = Track(TrackKind::kVideo, 0, "und", true);
  v.codec = "h264";
  v.detail = "1920x1080";
  v.selected = true;
  TrackRecord a = Track(TrackKind::kAudio, 1, "jpn", false, true);
  a.codec = "aac";
  // A raw tab would add a field and a raw line break would add a record. Each such character
  // becomes one space, so the CR LF pair leaves two spaces in the expected title.
  a.title = "Commentary\twith\r\nbreaks";
  a.detail = "2ch 48000Hz";
  // Id 0 is also the video track's: ids are unique only within a kind, so a track is named by kind
  // and id together.
  TrackRecord s = Track(TrackKind::kSubtitle, 0, "");
  s.codec = "subrip";
  s.external = true;
  s.isDefault = true;
  s.selected = true;
  s.detail = "C:\\film.zh.srt";
  // Empty fields keep their tabs, so a field's place never shifts. CR LF stands between records,
  // with none after the last.
  EXPECT_EQ(FormatTrackList({v, a, s}),
            "video\t0\th264\tund\t\tdefault,selected\t1920x1080\r\n"
            "audio\t1\taac\tjpn\tCommentary with  breaks\tforced\t2ch 48000Hz\r\n"
            "subtitle\t0\tsubrip\t\t\tdefault,external,selected\tC:\\film.zh.srt");
  EXPECT_EQ(FormatTrackList({}), "");
}

// An unknown code such as "xyz" still equals itself, but an empty one matches nothing, not even
// another empty one. A region suffix doesn't matter: "zh-CN" meets "chi".
TEST(Tracks, LanguageCodesOfOneLanguageMeet) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"zh", "chi", true},  {"zh", "zho", true},  {"chi", "zho", true},    {"en", "eng", true},
      {"ja", "jpn", true},  {"ENG", "en", true},  {"zh-CN", "chi", true},  {"pt_BR", "por", true},
      {"fre", "fra", true}, {"ger", "de", true},  {"chs", "zho", true},    {"cht", "zh", true},
      {"en", "ja", false},  {"zh", "yue", false}, {"xyz", "xyz", true},    {"", "", false},
      {"en", "", false},    {"und", "eng", false},  {"chinese", "chi", true}, {"tw", "zh-Hant", true},
      {"jp", "jpn", true},  {"English", "en", true}, {u8"简体", "zh", true},  {"jp", "en", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameLanguage(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(Tracks, PreferenceTextSplitsOnCommasSemicolonsAndSpaces) {
  // Codes come out in lower case and in the order given, which ranks them. Runs of separators
  // yield no empty entries, and "zh", "chi" and "zho" stay separate though they name one language.
  EXPECT_EQ(ParseLanguages("zh,CHI; zho  en,,"), (std::vector<std::string>{"zh", "chi", "zho", "en"}));
  EXPECT_TRUE(ParseLanguages("").empty());
}

TEST(Tracks, PickPrefersLanguageThenDefaultThenFirst) {
  const TrackKind A = TrackKind::kAudio, S = TrackKind::kSubtitle;
  // Each id is the track's place within its kind, not in this vector: sound 2 sits at index 3. The
  // wanted numbers below are such ids.
  std::vector<TrackRecord> tracks = {
      Track(TrackKind::kVideo, 0, "und", true),
      Track(A, 0, "jpn"),
      Track(A, 1, "chi", true),
      Track(A, 2, "eng"),
      Track(A, 3, "kor", false, false, /*playable=*/false),
      Track(S, 0, "eng"),
      Track(S, 1, "chi", false, /*forced=*/true),
  };
  struct Case {
    TrackKind kind;
    const char* languages;
    int want;
  } cases[] = {
      {A, "en", 2},           // by language, 639-1 against the container's 639-2/B
      {A, "zh,chi,zho,en", 1},
      {A, "fr,ja", 0},        // the first language with a track wins, not the list order of tracks
      {A, "", 1},             // no preference: the default-flagged one
      {A, "de", 1},           // none matches: the default-flagged one
      {A, "ko", 1},           // a matching track that cannot play is passed over
      {S, "en", 0},
      {S, "", 1},             // a forced subtitle counts as flagged
      {TrackKind::kVideo, "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PickTrack(tracks, c.kind, ParseLanguages(c.languages)), c.want)
        << TrackKindName(c.kind) << " with \"" << c.languages << "\"";

  std::vector<TrackRecord> plain = {Track(A, 0, ""), Track(A, 1, "")};
  // The empty languages don't match "en" and no track is flagged, so both earlier rules fall
  // through.
  EXPECT_EQ(PickTrack(plain, A, {"en"}), 0) << "nothing flagged: the first";
  EXPECT_EQ(PickTrack(plain, S, {}), -1) << "no track of the kind";
  EXPECT_EQ(FindTrack(tracks, A, 2)->language, "eng");
  EXPECT_EQ(FindTrack(tracks, S, 5), nullptr);
}

}  // namespace

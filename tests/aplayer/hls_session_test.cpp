// HLS names and variants: every address of a playlist becomes a name of the session and back,
// a master reaches the demuxer as one stand-in variant, and the throughput picks the variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aplayer/stream/hls_session.h"

namespace {

using aplayer::HlsSession;

// One base is joined with each reference, and an empty want means refused. The base directory is
// /vod/a/, so "../b/seg1.ts?x=1" drops a and gives /vod/b/seg1.ts?x=1, while four ".." stop at the
// root. The base's own token=1 query is not passed on; "?other=2" replaces it but keeps
// index.m3u8.
TEST(HlsSession, AddressesJoined) {
  const std::string base = "http://127.0.0.1:8080/vod/a/index.m3u8?token=1";
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {{"seg0.ts", "http://127.0.0.1:8080/vod/a/seg0.ts"},
               {"../b/seg1.ts?x=1", "http://127.0.0.1:8080/vod/b/seg1.ts?x=1"},
               {"/live/k.key", "http://127.0.0.1:8080/live/k.key"},
               {"//127.0.0.2/c.ts", "http://127.0.0.2/c.ts"},
               {"HTTPS://cdn.example/x.ts", "HTTPS://cdn.example/x.ts"},
               {"./x/./y/../z.ts", "http://127.0.0.1:8080/vod/a/x/z.ts"},
               {"../../../../up.ts", "http://127.0.0.1:8080/up.ts"},
               {"?other=2", "http://127.0.0.1:8080/vod/a/index.m3u8?other=2"},
               {"skd://drm-key", ""},
               {"file:///C:/Windows/win.ini", ""},
               {"data:text/plain,abc", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(aplayer::JoinHlsAddress(base, c.ref), c.want) << c.ref;
  EXPECT_EQ(aplayer::JoinHlsAddress("http://h", "s.ts"), "http://h/s.ts");
}

TEST(HlsSession, MediaPlaylistNamesReadBack) {
  HlsSession session("http://127.0.0.1:9/vod/index.m3u8");
  HlsSession::Target top = session.Lookup(session.TopName());
  ASSERT_EQ(top.kind, HlsSession::Kind::kPlaylist);
  EXPECT_EQ(top.address, "http://127.0.0.1:9/vod/index.m3u8");
  std::string text =
      "#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/k1.key\",IV=0x01\r\n"
      "#EXTINF:2.000,\r\nseg7.ts\r\n#EXTINF:2.000,\r\nhttp://127.0.0.2/other/seg8.TS?sig=a.b\r\n"
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://drm\"\r\n#EXTINF:1.5,\r\nnoext\r\n#EXT-X-ENDLIST\r\n";
  std::string out = session.Rewrite(text, "http://127.0.0.1:9/vod/index.m3u8", top);
  // Every address is a name of the session; tags stay as they were.
  EXPECT_EQ(out.find("http"), std::string::npos) << out;
  // The SAMPLE-AES key has a scheme that JoinHlsAddress refuses; its address must vanish from the
  // text rather than pass through.
  EXPECT_EQ(out.find("skd:"), std::string::npos) << out;
  // The input ends its lines with \r\n, so finding "7\n" also shows that the carriage return is
  // dropped.
  EXPECT_NE(out.find("#EXT-X-MEDIA-SEQUENCE:7\n"), std::string::npos);
  EXPECT_NE(out.find("#EXT-X-ENDLIST\n"), std::string::npos);
  std::vector<std::string> names;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    // Key names sit inside a tag line and do not start it, so this collects the segment names
    // only, in playlist order.
    if (line.compare(0, 5, "file:") == 0) names.push_back(line);
    at = end + 1;
  }
  ASSERT_EQ(names.size(), 3u);
  // The name's extension need not match the address: seg8.TS comes back with a lower-case .ts, and
  // noext, which has none, gets .ts too.
  struct Back {
    std::string name;
    HlsSession::Kind kind;
    const char* address;
    const char* ext;
  } backs[] = {{names[0], HlsSession::Kind::kSegment, "http://127.0.0.1:9/vod/seg7.ts", ".ts"},
               {names[1], HlsSession::Kind::kSegment, "http://127.0.0.2/other/seg8.TS?sig=a.b", ".ts"},
               {names[2], HlsSession::Kind::kSegment, "http://127.0.0.1:9/vod/noext", ".ts"}};
  for (const Back& b : backs) {
    HlsSession::Target t = session.Lookup(b.name);
    EXPECT_EQ(t.kind, b.kind) << b.name;
    EXPECT_EQ(t.address, b.address) << b.name;
    EXPECT_EQ(b.name.substr(b.name.size() - 3), b.ext) << b.name;  // the demuxer checks extensions
  }
  std::size_t keyAt = out.find("URI=\"") + 5;
  std::string keyName = out.substr(keyAt, out.find('"', keyAt) - keyAt);
  HlsSession::Target key = session.Lookup(keyName);
  EXPECT_EQ(key.kind, HlsSession::Kind::kKey);
  EXPECT_EQ(key.address, "http://127.0.0.1:9/vod/keys/k1.key");
  // The demuxer asks for encrypted segments through its crypto prefixes.
  EXPECT_EQ(session.Lookup("crypto+" + names[0]).address, backs[0].address);
  EXPECT_EQ(session.Lookup("crypto:" + names[0]).address, backs[0].address);
  // A playlist read again gives the same names (a live reload).
  EXPECT_EQ(session.Rewrite(text, "http://127.0.0.1:9/vod/index.m3u8", top), out);
  // No master was read here, so variant.m3u8 and seq3.ts are unknown. Even an address that is in
  // the playlist is refused, because it is not a name of the session.
  for (const char* bad : {"file:/qvhls/none", "file:/qvhls/99.ts", "file:/etc/passwd", "file:/qvhls/variant.m3u8",
                          "file:/qvhls/seq3.ts", "file:/qvhls/-1.ts", "http://127.0.0.1:9/vod/seg7.ts"})
    EXPECT_EQ(session.Lookup(bad).kind, HlsSession::Kind::kNone) << bad;
}

// Variants are numbered in this order, high 0 and low 1, not by bandwidth. The I-frame line
// between them takes no number.
const char kMaster[] =
    "#EXTM3U\n#EXT-X-VERSION:3\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",URI=\"audio/en.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720,AUDIO=\"aud\"\nhigh/index.m3u8\n"
    "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=640x360,AUDIO=\"aud\"\nlow/index.m3u8\n";

// MediaOf("h") lists h0.ts, h1.ts and h2.ts as sequence numbers 0 to 2, 2 s each. Both variants
// get the same numbering, so a sequence number can carry over from one to the other.
std::string MediaOf(const char* variant) {
  std::string t = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < 3; ++i) t += "#EXTINF:2.0,\n" + std::string(variant) + std::to_string(i) + ".ts\n";
  return t + "#EXT-X-ENDLIST\n";
}

// The stand-in's segments are named by their sequence numbers, which must look up again: a media
// sequence that is not a decimal-integer (a sign, a tail) counts from 0.
TEST(HlsSession, StandInSegmentsLookUpWhateverTheMediaSequenceSays) {
  const std::string top = "http://127.0.0.1:9/show/master.m3u8";
  const struct {
    const char* tag;
    // First sequence number expected. The case with a URI keeps the 5 before its comma; the
    // 19-digit one would fit a signed 64-bit integer, yet it counts from 0 as well.
    long long first;
  } cases[] = {{"7", 7}, {"-128", 0}, {"5,URI=\"k.key\"", 5}, {"x", 0}, {"1234567890123456789", 0}};
  for (const auto& c : cases) {
    // A new session for each case, so that names left by the one before cannot make a lookup
    // succeed.
    HlsSession session(top);
    // The master has to be rewritten first: without one, variant.m3u8 looks up as kNone.
    session.Rewrite(kMaster, top, session.Lookup(session.TopName()));
    HlsSession::Target standIn = session.Lookup("file:/qvhls/variant.m3u8");
    std::string media = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:" + std::string(c.tag) + "\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n";
    std::string out = session.Rewrite(media, session.StandInAddress(), standIn);
    // Two segments, two numbers: "7" must give seq7.ts and seq8.ts, "-128" seq0.ts and seq1.ts.
    for (long long n : {c.first, c.first + 1}) {
      std::string name = "file:/qvhls/seq" + std::to_string(n) + ".ts";
      ASSERT_NE(out.find(name + "\n"), std::string::npos) << c.tag << "\n" << out;
      EXPECT_EQ(session.Lookup(name).kind, HlsSession::Kind::kStandInSegment) << c.tag;
    }
  }
}

TEST(HlsSession, MasterBecomesOneStandInThatStepsDown) {
  const std::string top = "http://127.0.0.1:9/show/master.m3u8";
  HlsSession session(top);
  std::string out = session.Rewrite(kMaster, top, session.Lookup(session.TopName()));
  ASSERT_TRUE(session.IsMaster());
  ASSERT_EQ(session.VariantCount(), 2);
  // One variant reaches the demuxer, the renditions as they are (named), no trick-play list.
  EXPECT_EQ(out.find("iframes"), std::string::npos) << out;
  std::size_t first = out.find("#EXT-X-STREAM-INF:");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("#EXT-X-STREAM-INF:", first + 1), std::string::npos) << out;
  EXPECT_NE(out.find("BANDWIDTH=2000000,RESOLUTION=1280x720,AUDIO=\"aud\"\nfile:/qvhls/variant.m3u8\n"),
            std::string::npos)
      << out;
  std::size_t audioAt = out.find("URI=\"") + 5;
  EXPECT_EQ(session.Lookup(out.substr(audioAt, out.find('"', audioAt) - audioAt)).address,
            "http://127.0.0.1:9/show/audio/en.m3u8");

  // The stand-in is the first variant's playlist, its segments named by sequence number.
  HlsSession::Target standIn = session.Lookup("file:/qvhls/variant.m3u8");
  ASSERT_EQ(standIn.kind, HlsSession::Kind::kStandIn);
  EXPECT_EQ(session.StandInAddress(), "http://127.0.0.1:9/show/high/index.m3u8");
  std::string media = session.Rewrite(MediaOf("h"), session.StandInAddress(), standIn);
  EXPECT_NE(media.find("\nfile:/qvhls/seq1.ts\n"), std::string::npos) << media;
  HlsSession::Target seg = session.Lookup("file:/qvhls/seq1.ts");
  ASSERT_EQ(seg.kind, HlsSession::Kind::kStandInSegment);
  EXPECT_EQ(seg.sequence, 1);
  double seconds = 0;
  EXPECT_EQ(session.StandInSegment(0, &seconds), "http://127.0.0.1:9/show/high/h0.ts");
  EXPECT_EQ(seconds, 2.0);
  // -1 means nothing to read: the current variant's playlist already covers sequence number 1.
  EXPECT_EQ(session.VariantToRead(1), -1);

  // 2 s of media took 3 s to arrive: down to the low variant, whose playlist is read for the
  // next sequence number; the high one's segments remain where the low one has none.
  session.SegmentDone(500000, 3000, 2.0);
  EXPECT_EQ(session.CurrentVariant(), 1);
  EXPECT_EQ(session.StandInSegment(1, nullptr), "http://127.0.0.1:9/show/high/h1.ts");
  ASSERT_EQ(session.VariantToRead(1), 1);
  // The list is handed in with the variant's own address, against which l1.ts is joined. After
  // this call the same sequence number 1 moves from h1.ts to l1.ts.
  session.VariantRead(1, MediaOf("l"), session.VariantAddress(1));
  EXPECT_EQ(session.VariantToRead(1), -1);
  EXPECT_EQ(session.StandInSegment(1, nullptr), "http://127.0.0.1:9/show/low/l1.ts");
}

TEST(HlsSession, AdaptationSteps) {
  // Bandwidths 2M (0, the default), 300k (1), 800k (2), in a master's own order.
  struct Step {
    // The rate is bytes * 8 / ms in kbit/s: 150000 bytes in 1000 ms are 1200, 1000000 are 8000.
    long long bytes, ms;  // of one 2 s segment
    int want;
  };
  struct Case {
    const char* what;
    // 0 sets no cap. With 400 only the 360 variant fits, so the start is 1 and 40 Mbit/s does not
    // lift it; with 700 the 720 one is still taken, but not 1080.
    int maxHeight;
    int start;
    // State carries from step to step. In the broken run 480 kbit/s drops 2 to 1 and the count
    // begins again, so the second fast segment after it steps up, and only to 2, the next
    // bandwidth, though 8 Mbit/s exceeds 2M. The draining case needs 2500 ms for 2 s of media, so
    // even at 9.6 Mbit/s it goes from 0 to 2.
    std::vector<Step> steps;
  } cases[] = {
      {"holds while the rate carries it", 0, 0, {{1000000, 1000, 0}, {1000000, 1000, 0}}},
      {"down to what the rate carries", 0, 0, {{150000, 1000, 2}}},  // 1.2 Mbit/s: 800k fits
      {"down to the lowest when nothing fits", 0, 0, {{10000, 1000, 1}}},
      {"draining: down even at a good rate", 0, 0, {{3000000, 2500, 2}}},
      {"up only after two fast segments", 0, 0, {{150000, 1000, 2}, {1000000, 1000, 2}, {1000000, 1000, 0}}},
      {"a slow one between breaks the run", 0, 0,
       {{150000, 1000, 2}, {1000000, 1000, 2}, {60000, 1000, 1}, {1000000, 1000, 1}, {1000000, 1000, 2}}},
      {"the window caps the start and the steps up", 400, 1, {{5000000, 1000, 1}, {5000000, 1000, 1}}},
      {"a variant a little taller than the window suits it", 700, 2, {{5000000, 1000, 2}, {5000000, 1000, 2}}},
  };
  for (const Case& c : cases) {
    aplayer::HlsAdaptation a;
    // Bandwidths and heights pair up by index, and that index is what Current and Measured return.
    a.Reset({2000000, 300000, 800000}, {1080, 360, 720}, c.maxHeight);
    EXPECT_EQ(a.Current(), c.start) << c.what;
    for (const Step& s : c.steps) EXPECT_EQ(a.Measured(s.bytes, s.ms, 2.0), s.want) << c.what;
  }
}

}  // namespace

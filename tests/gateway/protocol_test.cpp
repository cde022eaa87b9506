// The reply forms and parsers of the gateway, without a BitTorrent session.
#include <gtest/gtest.h>

#include <thread>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <set>
#include <sstream>

#include "entry_pattern.h"
#include "gateway/access.h"
#include "gateway/quota.h"
#include "gateway/stream_slots.h"
#include "gateway/protocol.h"
#include "gateway/settings.h"
#include "gateway/status.h"
#include "web/cipher.h"
#include "web/text.h"

using namespace qvgate;
using qvgate_test::ReadEntries;

namespace {
// SHA-1 of "abc": a9993e36...; its base32 form per RFC 4648.
const std::string kHex = "a9993e364706816aba3e25717850c26c9cd0d89d";
// Base32 packs five bits into a digit and hex four, so the same 160 bits take 32 digits here and
// 40 above. The first bytes a9 99 split into 10101 00110 01100, which are 21, 6 and 12: V, G and
// M.
const std::string kBase32 = "VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5";
}  // namespace

// Both spellings of a hash must parse to the same bytes whatever the letter case. The right length
// alone does not make a text valid: forty spaces are refused like an empty text.
TEST(GatewayProtocol, InfoHashForms) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {kHex, true},
      {"A9993E364706816ABA3E25717850C26C9CD0D89D", true},
      {kBase32, true},
      {"vgmt4nsha2awvor6evyxqugcnsonbwe5", true},
      {kHex.substr(1), false},                              // 39 digits
      {kHex + "0", false},                                  // 41 digits
      {"g9993e364706816aba3e25717850c26c9cd0d89d", false},  // not hex
      {"VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE1", false},          // '1' is no base32 digit
      {"", false},
      {std::string(40, ' '), false},
  };
  for (const Case& c : cases) {
    auto hash = ParseInfoHash(c.text);
    EXPECT_EQ(hash.has_value(), c.ok) << c.text;
    // A failed EXPECT does not end the test, so the optional is checked again before it is
    // dereferenced.
    if (hash && c.ok) {
      EXPECT_EQ(HashToHex(*hash), kHex) << c.text;
    }
  }
  // The base32 encoder writes capitals, so the lower-case form above is accepted on input but not
  // produced.
  EXPECT_EQ(HashToBase32(*ParseInfoHash(kHex)), kBase32);
}

// The names hold what could upset a reader of the list: quotes, commas, the field words index and
// file_size, slashes, & and %. They travel percent-encoded, so a name is decoded before it is
// compared, while index and size are compared as decimal text.
TEST(GatewayProtocol, FileListReplyReadsBackThroughTheEntryPattern) {
  std::vector<ListedFile> files = {
      {u8"中文名字.mkv", 0, 734003200},
      {"a \"quoted\", name 123 index file_size.mp4", 2, 0},
      {"dir/sub/clip 7.avi", 17, 1572864},
      {u8"【无效链接】x%y&z.txt", 3, 524287},
  };
  std::string reply = FileListReply(kHex, files, 9);
  // The names carry no line break themselves, so this checks the layout of the reply: all entries
  // stand on one line.
  EXPECT_EQ(reply.find('\n'), std::string::npos);
  auto entries = ReadEntries(reply);
  // This is an ASSERT because the loop uses the positions of files to index entries, and a missing
  // entry would be read past the end.
  ASSERT_EQ(entries.size(), files.size()) << reply;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(qv::UrlDecode(entries[i].name), files[i].name);
    EXPECT_EQ(entries[i].index, std::to_string(files[i].index));
    EXPECT_EQ(entries[i].size, std::to_string(files[i].size));
  }
  // The plug-in turns the name into GBK: 中文名字.mkv
  EXPECT_EQ(qv::UrlDecode(entries[0].name, true), "\xD6\xD0\xCE\xC4\xC3\xFB\xD7\xD6.mkv");
  EXPECT_TRUE(ReadEntries(FileListReply(kHex, {}, 0)).empty());
}

// A refusal shows as a run of zeros, ten in the file id and six in the cookie, as the next test
// checks on RefusalText. An id or token holding such a run would be taken for one.
TEST(GatewayProtocol, FileIdsAndTokensNeverLookLikeRefusals) {
  InfoHash zero{};  // all zero bytes: the worst case for a run of zeros
  // A non-negative int has at most ten digits and does not start with 0 unless it is 0, so its
  // longest run of zeros is nine, as in 1000000000, one short of a refusal.
  for (int index : {0, 1, 10, 1000000000, 2000000000, INT32_MAX}) {
    std::string id = MakeFileId(zero, index);
    EXPECT_EQ(id.find("0000000000"), std::string::npos) << id;
    InfoHash back;
    // -1 is no valid index, so a parser that returned true without setting it would fail the
    // comparison, even for index 0.
    int backIndex = -1;
    ASSERT_TRUE(ParseFileId(id, back, backIndex)) << id;
    EXPECT_EQ(back, zero);
    EXPECT_EQ(backIndex, index);
  }
  InfoHash hash;
  int index;
  // The texts lack a hash or an index, have a letter for a number, eleven digits, INT32_MAX plus
  // one (2147483648), a hash of 31 digits, or a trailing semicolon. The parser must match the
  // whole text, not just a valid beginning.
  for (std::string bad : std::vector<std::string>{"", "_1", kBase32, kBase32 + "_", kBase32 + "_x", kBase32 + "_12345678901", kBase32 + "_2147483648",
                          kBase32.substr(1) + "_1", kBase32 + "_1;"})
    EXPECT_FALSE(ParseFileId(bad, hash, index)) << bad;

  // The set drops duplicates, so it reaches 200 entries only if all the tokens differ.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string token = MakeToken();
    EXPECT_EQ(token.size(), 26u);
    // Without the digit 0 a token cannot hold the six zeros that mark a refused cookie.
    EXPECT_EQ(token.find('0'), std::string::npos);
    // These characters end or split a value in the resolution text or in a Cookie header, so a
    // token holding one could come back cut short.
    EXPECT_EQ(token.find_first_of(";= ,"), std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(GatewayProtocol, ResolutionTextReadsAsThePlugInReadsIt) {
  std::string id = MakeFileId(*ParseInfoHash(kHex), 5);
  // The same key must serve both directions. In the decoded text a value runs from its label to
  // the next semicolon, so id, token and size must not contain one.
  std::string encoded = qv::PluginTextEncode(ResolutionText(id, "TOKENABC", 48577), "Q");
  std::string plain = qv::PluginTextDecode(encoded, "Q");
  EXPECT_EQ(qv::TextBetween(plain, "ftn:", ";", 1, false), id);
  EXPECT_EQ(qv::TextBetween(plain, "cookie:", ";", 1, false), "TOKENABC");
  EXPECT_EQ(qv::TextBetween(plain, "size:", ";", 1, false), "48577");

  std::string refusal = qv::PluginTextDecode(qv::PluginTextEncode(RefusalText(), "Q"), "Q");
  // Here the run of zeros must be found, the reverse of the check on real ids and tokens.
  EXPECT_NE(qv::TextBetween(refusal, "ftn:", ";", 1, false).find("0000000000"), std::string::npos);
  EXPECT_NE(qv::TextBetween(refusal, "cookie:", ";", 1, false).find("000000"), std::string::npos);
}

// For a body of 100 bytes the last position is 99. A header that is malformed, reversed or asks
// for several ranges counts as no range, while a well-formed one that covers no byte is
// unsatisfiable. HTTP lets a server ignore the first kind and answer the second with status 416.
TEST(GatewayProtocol, RangeHeaders) {
  struct Case {
    std::string header;
    ByteRange::Kind kind;
    // Both ends are inclusive and are compared only for satisfiable ranges. "bytes=-5" counts from
    // the end, 100 - 5 = 95 up to 99, and "bytes=-500" stops at 0 instead of going negative.
    std::int64_t first, last;
  } cases[] = {
      {"", ByteRange::kNone, 0, 0},
      {"bytes=0-", ByteRange::kSatisfiable, 0, 99},
      {"bytes=10-19", ByteRange::kSatisfiable, 10, 19},
      {"bytes=95-200", ByteRange::kSatisfiable, 95, 99},  // end clamped to the length
      {"bytes=99-99", ByteRange::kSatisfiable, 99, 99},
      {"bytes=-5", ByteRange::kSatisfiable, 95, 99},
      {"bytes=-500", ByteRange::kSatisfiable, 0, 99},
      {"bytes=100-", ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=200-300", ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-0", ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=20-10", ByteRange::kNone, 0, 0},
      {"bytes=0-1,5-6", ByteRange::kNone, 0, 0},
      {"bytes=a-", ByteRange::kNone, 0, 0},
      {"bytes=-", ByteRange::kNone, 0, 0},
      {"items=0-5", ByteRange::kNone, 0, 0},
  };
  for (const Case& c : cases) {
    ByteRange r = ParseRange(c.header, 100);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == ByteRange::kSatisfiable) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
  // An empty body has no first or last byte, so both an open range from 0 and a suffix of one byte
  // find nothing to send.
  EXPECT_EQ(ParseRange("bytes=0-", 0).kind, ByteRange::kUnsatisfiable);
  EXPECT_EQ(ParseRange("bytes=-1", 0).kind, ByteRange::kUnsatisfiable);
}

TEST(GatewayProtocol, CookieValuesAndCounts) {
  // Values are collected from all the Cookie headers in order, without the spaces around the name
  // and the value.
  EXPECT_EQ(CookieValues({"a=1; FTN5K=xyz; b=2", "FTN5K = second"}, "FTN5K"),
            (std::vector<std::string>{"xyz", "second"}));
  // Names match whole and with their case; FTN5Kx and xFTN5K merely contain the name.
  EXPECT_TRUE(CookieValues({"ftn5k=lower; FTN5Kx=1; xFTN5K=2"}, "FTN5K").empty());
  EXPECT_EQ(ParseCount(" 12"), 12);
  EXPECT_EQ(ParseCount("0"), 0);
  // Twenty nines exceed even an unsigned 64-bit integer (about 1.8e19), so overflow must be
  // refused and not wrapped. A lone space is refused too, although a space before digits is
  // accepted.
  for (std::string bad : {"", " ", "-1", "1a", "99999999999999999999"}) EXPECT_FALSE(ParseCount(bad)) << bad;
}

TEST(GatewayProtocol, SettingsFile) {
  Settings s;
  std::string error;
  // This covers # and ; comments, spaces around keys and values, and a CRLF line end. Repeated
  // peer and allowed_clients lines add to their lists, and allowed_clients also splits at commas,
  // so its two lines give three clients.
  ASSERT_TRUE(ParseSettings("# comment\n  listen_port = 9000 \r\n; other\ndht=off\npeer = 127.0.0.1:6881\n"
                            "peer=[::1]:6882\ncipher_key = K\nmax_disk_mb=10\n"
                            "allowed_clients = 192.168.1.0/24, ::1\nallowed_clients = 10.0.0.1\n"
                            "access_key = k3y-0123456789abcdef\ntrusted_proxies = 127.0.0.1\n",
                            s, error))
      << error;
  EXPECT_EQ(s.listenPort, 9000);
  EXPECT_FALSE(s.dht);
  EXPECT_EQ(s.peers, (std::vector<std::string>{"127.0.0.1:6881", "[::1]:6882"}));
  EXPECT_EQ(s.cipherKey, "K");
  EXPECT_EQ(s.maxDiskMb, 10);
  EXPECT_EQ(s.listenAddress, "127.0.0.1");  // untouched default
  EXPECT_EQ(s.allowedClients, (std::vector<std::string>{"192.168.1.0/24", "::1", "10.0.0.1"}));
  EXPECT_EQ(s.accessKey, "k3y-0123456789abcdef");
  // Settings keep addresses as text. MakeAccessPolicy turns them into networks, so a host name in
  // either list fails at this step, with the offending entry in the error.
  AccessPolicy policy;
  EXPECT_TRUE(MakeAccessPolicy(s, policy, error)) << error;
  EXPECT_EQ(policy.clients.size(), 3u);
  EXPECT_EQ(policy.trustedProxies.size(), 1u);
  s.trustedProxies.push_back("proxy.lan");
  EXPECT_FALSE(MakeAccessPolicy(s, policy, error));
  EXPECT_NE(error.find("proxy.lan"), std::string::npos) << error;
  // The bad proxy is taken out again so that the next failure can come only from the client entry.
  s.trustedProxies.pop_back();
  s.allowedClients.push_back("host.lan");
  EXPECT_FALSE(MakeAccessPolicy(s, policy, error));
  EXPECT_NE(error.find("host.lan"), std::string::npos) << error;

  for (std::string bad : {"listen_port = 70000", "dht = maybe", "no_such = 1", "just words", "max_streams = 0",
                          "cipher_key =", "access_key = short", "access_key = has/slash-0123456789",
                          "allowed_clients = ,"}) {
    Settings t;
    error.clear();
    EXPECT_FALSE(ParseSettings(bad, t, error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  }
  // The shipped example must stay loadable.
  Settings example;
  EXPECT_TRUE(LoadSettingsFile(QV_SOURCE_DIR "/gateway/qvgate.conf.example", example, error)) << error;
  // The example must give the same cipher key as the built-in default, which in turn must equal
  // the build's QV_CIPHER_KEY. A change to just one of the three fails here.
  EXPECT_EQ(example.cipherKey, Settings().cipherKey);
  EXPECT_EQ(Settings().cipherKey, QV_CIPHER_KEY);

  // The old name of boost_pieces still works in existing config files.
  for (std::string line : {"piece_deadlines = off", "boost_pieces = off"}) {
    // A fresh object for each spelling, so the second cannot pass on a value the first one set.
    Settings t;
    ASSERT_TRUE(ParseSettings(line, t, error)) << error;
    EXPECT_FALSE(t.boostPieces) << line;
  }
  EXPECT_FALSE(ParseSettings("peer_stall_timeout = 0", s, error));
}

// An address without a prefix length stands for itself only. fd00::/8 compares the first eight
// bits, so fd12::1 matches and fe80::1 does not; /0 compares none. An IPv4 address mapped into
// IPv6 counts as the IPv4 one.
TEST(GatewayAccess, NetworksAndClients) {
  struct Case {
    const char* network;
    const char* address;
    bool in;
  } cases[] = {
      {"192.168.1.0/24", "192.168.1.77", true},   {"192.168.1.0/24", "192.168.2.1", false},
      {"10.0.0.5", "10.0.0.5", true},             {"10.0.0.5", "10.0.0.6", false},
      {"0.0.0.0/0", "8.8.8.8", true},             {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},             {"[::1]", "::1", true},
      {"192.168.1.0/24", "::ffff:192.168.1.9", true},
  };
  for (const Case& c : cases) {
    auto network = ParseNetwork(c.network);
    auto address = ParseAddress(c.address);
    // Both must have parsed before they are dereferenced below, so a failure ends the test here.
    ASSERT_TRUE(network && address) << c.network << " " << c.address;
    EXPECT_EQ(InNetwork(*address, *network), c.in) << c.network << " " << c.address;
  }
  // Prefix lengths stop at 32 for IPv4 and 128 for IPv6, a slash needs a number after it, and host
  // names are not looked up.
  for (const char* bad : {"", "192.168.1.0/33", "1.2.3", "fd00::/129", "host.lan", "1.2.3.4/", "1.2.3.4/x"})
    EXPECT_FALSE(ParseNetwork(bad)) << bad;

  AccessPolicy loopbackOnly, lan;
  lan.clients = {*ParseNetwork("192.168.1.0/24")};
  // An empty client list means loopback alone, which covers ::1 and other 127.x.x.x addresses
  // besides 127.0.0.1.
  EXPECT_TRUE(ClientAllowed(loopbackOnly, *ParseAddress("127.0.0.1")));
  EXPECT_TRUE(ClientAllowed(loopbackOnly, *ParseAddress("127.3.4.5")));
  EXPECT_TRUE(ClientAllowed(loopbackOnly, *ParseAddress("::1")));
  EXPECT_FALSE(ClientAllowed(loopbackOnly, *ParseAddress("192.168.1.5")));
  EXPECT_TRUE(ClientAllowed(lan, *ParseAddress("192.168.1.5")));
  EXPECT_FALSE(ClientAllowed(lan, *ParseAddress("127.0.0.1")));  // a list replaces the default
}

TEST(GatewayAccess, HostOriginAndKey) {
  AccessPolicy policy;
  // The mixed case here and mediabox.lan in the table show that host names compare without regard
  // to case.
  policy.hostNames = {"MediaBox.lan"};
  const Address16 local = *ParseAddress("192.168.1.10");
  struct HostCase {
    const char* host;
    bool allowed;
  } hosts[] = {
      {"127.0.0.1:8580", true}, {"localhost:8580", true}, {"LOCALHOST", true},   {"[::1]:8580", true},
      {"127.9.9.9", true},      {"192.168.1.10:8580", true}, {"mediabox.lan:8580", true},
      {"192.168.1.11:8580", false}, {"evil.example", false}, {"localhost.evil.example", false},
      {"", false},              {"127.0.0.1:85x0", false}, {"127.0.0.1:8580@evil", false}, {"[::1", false},
  };
  // The port is optional but must be a number when given. A name must match as a whole:
  // localhost.evil.example begins with localhost and is still refused.
  for (const HostCase& c : hosts) EXPECT_EQ(HostAllowed(policy, c.host, local), c.allowed) << c.host;

  const std::string host = "127.0.0.1:8580", own = "http://127.0.0.1:8580", other = "http://evil.example",
                    nullOrigin = "null", cross = "cross-site", same = "same-site", sameOrigin = "same-origin",
                    none = "none";
  // The arguments are the Origin, the Sec-Fetch-Site value and the Host; a null pointer stands for
  // a header that was not sent.
  EXPECT_FALSE(FromOtherSite(nullptr, nullptr, host));  // the plug-in sends neither
  EXPECT_FALSE(FromOtherSite(&own, &sameOrigin, host));
  EXPECT_FALSE(FromOtherSite(nullptr, &none, host));
  EXPECT_TRUE(FromOtherSite(&other, nullptr, host));
  EXPECT_TRUE(FromOtherSite(&nullOrigin, nullptr, host));
  EXPECT_TRUE(FromOtherSite(nullptr, &cross, host));
  // In browsers same-site can still mean another origin, such as a sibling host or another port,
  // so it is treated like cross-site.
  EXPECT_TRUE(FromOtherSite(nullptr, &same, host));
  // One sign is enough: a matching Origin does not outweigh cross-site.
  EXPECT_TRUE(FromOtherSite(&own, &cross, host));

  policy.accessKey = "k3y-0123456789abcdef";
  struct KeyCase {
    const char* target;
    bool ok;
    const char* rest;
  } keys[] = {
      {"/k/k3y-0123456789abcdef/status.json", true, "/status.json"},
      {"/k/k3y-0123456789abcdef/hq.php?hash=1", true, "/hq.php?hash=1"},
      {"/k/k3y-0123456789abcdef", true, "/"},
      {"/k/k3y-0123456789abcdef?x=1", true, "/?x=1"},
      {"/status.json", false, ""},
      {"/k/k3y-0123456789abcdeX/status.json", false, ""},
      {"/k/k3y-0123456789abcde/status.json", false, ""},
      {"/k//status.json", false, ""},
  };
  for (const KeyCase& c : keys) {
    // TakeAccessKey rewrites its argument, hence the copy. On success "/k/" and the key are cut
    // off and the rest starts with a slash, which is added when nothing or just a query follows: a
    // target ending in "?x=1" right after the key becomes "/?x=1".
    std::string target = c.target;
    EXPECT_EQ(TakeAccessKey(policy, target), c.ok) << c.target;
    if (c.ok) {
      EXPECT_EQ(target, c.rest) << c.target;
    }
  }
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  // Texts of different length are unequal even when one begins with the other.
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

// Without a key the gateway starts only while everything about it is loopback: the listening
// address, the listed clients and the host names, with no proxy at all. One exception is enough to
// need the key. With the key, LAN clients, other names and proxies are accepted.
TEST(GatewayAccess, AnyoneBeyondLoopbackNeedsTheAccessKey) {
  auto policy = [](std::vector<const char*> clients, std::vector<std::string> hosts, std::vector<const char*> proxies,
                   bool key) {
    AccessPolicy p;
    for (const char* c : clients) p.clients.push_back(*ParseNetwork(c));
    for (const char* c : proxies) p.trustedProxies.push_back(*ParseNetwork(c));
    p.hostNames = std::move(hosts);
    if (key) p.accessKey = "k3y-0123456789abcdef";
    return p;
  };
  // A proxy on loopback needs the key as well, since the clients it speaks for may be elsewhere.
  struct Case {
    const char* what;
    const char* listen;
    AccessPolicy policy;
    bool starts;
  } cases[] = {
      {"loopback", "127.0.0.1", policy({}, {}, {}, false), true},
      {"IPv6 loopback", "::1", policy({}, {}, {}, false), true},
      {"loopback listed", "127.0.0.1", policy({"127.0.0.1", "::1", "127.0.0.0/8"}, {"localhost"}, {}, false), true},
      {"all interfaces", "0.0.0.0", policy({}, {}, {}, false), false},
      {"all interfaces, LAN listed", "0.0.0.0", policy({"192.168.1.0/24"}, {}, {}, false), false},
      {"all interfaces, only loopback listed", "0.0.0.0", policy({"127.0.0.1"}, {}, {}, false), false},
      {"LAN listed on loopback", "127.0.0.1", policy({"192.168.1.0/24"}, {}, {}, false), false},
      {"a host name", "127.0.0.1", policy({}, {"mediabox.lan"}, {}, false), false},
      {"a proxy", "127.0.0.1", policy({}, {}, {"127.0.0.1"}, false), false},
      {"LAN with a key", "192.168.1.10", policy({"192.168.1.0/24"}, {"mediabox.lan"}, {"127.0.0.1"}, true), true},
      {"all interfaces with a key", "0.0.0.0", policy({}, {}, {}, true), true},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ListenIsSafe(c.listen, c.policy, error), c.starts) << c.what;
    if (!c.starts) {
      // A refusal has to point at the settings concerned, so the message is searched for both
      // names.
      EXPECT_NE(error.find("access_key"), std::string::npos) << c.what << ": " << error;
      EXPECT_NE(error.find("allowed_clients"), std::string::npos) << c.what << ": " << error;
    }
  }
}

// The three headers show that a request came through a proxy. Unless the sender is a listed proxy
// or a key is set, such a request is refused. With the key alone it is let in, but the header is
// not believed: the sender stays the client.
TEST(GatewayAccess, ForwardedRequestsNeedATrustedProxyOrTheKey) {
  AccessPolicy open, keyed, proxied;
  keyed.accessKey = "k3y-0123456789abcdef";
  proxied.trustedProxies = {*ParseNetwork("127.0.0.1")};
  // Both are loopback addresses, so the untrusted case shows that being local does not make a
  // sender a trusted proxy.
  const Address16 proxy = *ParseAddress("127.0.0.1"), stranger = *ParseAddress("127.0.0.5");
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    const AccessPolicy& policy;
    Address16 sender;
    V forwarded, xff;
    bool via;
    bool refused;
    const char* client;  // "" when the sender stays the client
  } cases[] = {
      {"no such header", open, stranger, {}, {}, false, false, ""},
      {"X-Forwarded-For, no key", open, stranger, {}, {"192.168.1.7"}, false, true, ""},
      {"Forwarded, no key", open, stranger, {"for=192.168.1.7"}, {}, false, true, ""},
      {"Via, no key", open, stranger, {}, {}, true, true, ""},
      {"X-Forwarded-For with the key", keyed, stranger, {}, {"192.168.1.7"}, false, false, ""},
      {"untrusted sender", proxied, stranger, {}, {"192.168.1.7"}, false, true, ""},
      {"trusted proxy", proxied, proxy, {}, {"10.0.0.1, 192.168.1.7"}, false, false, "192.168.1.7"},
      {"trusted proxy, two headers", proxied, proxy, {}, {"10.0.0.1", "192.168.1.8"}, false, false, "192.168.1.8"},
      {"trusted proxy, Forwarded", proxied, proxy, {"for=10.0.0.1, for=\"[2001:db8::1]:4711\";proto=http"}, {}, false,
       false, "2001:db8::1"},
      {"trusted proxy, Forwarded with a port", proxied, proxy, {"For=192.168.1.9:5000"}, {}, false, false,
       "192.168.1.9"},
      {"trusted proxy, Via alone", proxied, proxy, {}, {}, true, false, ""},
      {"trusted proxy forwarding garbage", proxied, proxy, {}, {"evil"}, false, true, ""},
  };
  for (const Case& c : cases) {
    ForwardedClient got = ClientOfRequest(c.policy, c.sender, c.forwarded, c.xff, c.via);
    EXPECT_EQ(got.refused, c.refused) << c.what;
    // An unset client means the sender is used. Via alone tells of a proxy but not for whom it
    // asks, so it leaves the client unset; a header without a usable address is refused even from
    // the trusted proxy.
    if (std::string(c.client).empty()) {
      EXPECT_FALSE(got.client) << c.what;
    } else {
      ASSERT_TRUE(got.client) << c.what;
      EXPECT_EQ(*got.client, *ParseAddress(c.client)) << c.what;
    }
  }
}

// The key is found in either letter case, without "/k/" before it, and percent-encoded once or
// twice: %256b decodes to %6b and that to k. A text without the key comes back unchanged.
TEST(GatewayAccess, TheKeyIsMaskedInAnyForm) {
  const std::string key = "k3y-0123456789abcdef";
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"/k/k3y-0123456789abcdef/status.json", "/k/*/status.json"},
      {"/K/k3y-0123456789abcdef/x", "/K/*/x"},
      {"/x/k/K3Y-0123456789ABCDEF/", "/x/k/*/"},
      {"/a?k3y-0123456789abcdef&k3y-0123456789abcdef", "/a?*&*"},
      {"/k/%6b3y-0123456789abcdef/", "/k/*/"},
      {"/k/%256b3y-0123456789abcdef/", "/k/*/"},
      {"/k/k3y-0123456789abcde/", "/k/k3y-0123456789abcde/"},  // not the key: as it was
      {"/status.json", "/status.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskKey(c.text, key), c.masked) << c.text;
  // An empty key would match at every position, so it must mask nothing.
  EXPECT_EQ(MaskKey("/k/anything", ""), "/k/anything");
}

TEST(GatewayAccess, RequestLinesAreRateLimitedAndCounted) {
  LogLimiter limit(10, 5);  // 10 a second, 5 at once
  std::uint64_t skipped = 99;
  int allowed = 0;
  // Allow returns a bool, so the sum counts the granted lines. The time stays at 1000 ms, so
  // nothing refills and just the burst of five passes.
  for (int i = 0; i < 20; ++i) allowed += limit.Allow(1000, skipped);
  EXPECT_EQ(allowed, 5);
  EXPECT_FALSE(limit.Allow(1050, skipped));  // half a token in 50 ms
  // 100 ms at ten a second make one whole token. A granted call also reports how many were skipped
  // since the last granted one.
  EXPECT_TRUE(limit.Allow(1100, skipped));
  EXPECT_EQ(skipped, 16u);  // the 15 over the burst and the one at 1050
  // 3900 ms would make 39 tokens, but no more than five are held.
  EXPECT_TRUE(limit.Allow(5000, skipped));
  EXPECT_EQ(skipped, 0u);
  int later = 0;
  for (int i = 0; i < 20; ++i) later += limit.Allow(5000, skipped);
  EXPECT_EQ(later, 4);  // the burst refilled, one used just before
}

TEST(GatewayAccess, LoggedPathsAreEscaped) {
  // Raw line breaks could fake a second log line and the escape byte could steer a terminal. The
  // percent sign becomes %25, so an escape written by the logger differs from one that stood in
  // the path.
  EXPECT_EQ(EscapeForLog("/a b\r\n\x1b[31m%"), "/a%20b%0D%0A%1B[31m%25");
  // 600 characters come back as 515, so a long path takes up a bounded part of the log.
  EXPECT_EQ(EscapeForLog(std::string(600, 'a')).size(), 512u + 3);
}

TEST(GatewayStatus, InvalidUtf8BecomesReplacementCharacters) {
  // This is U+FFFD in UTF-8. One is put in for each bad byte, not for each sequence, so the
  // cut-short E4 B8 gives two.
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {u8"中文 影片.mkv", u8"中文 影片.mkv"},
      {"plain", "plain"},
      {"\xD6\xD0\xCE\xC4", bad + bad + bad + bad},  // GBK bytes
      {"a\xE4\xB8", "a" + bad + bad},                // cut short
      {"\xC0\xAF", bad + bad},                       // overlong '/'
      {"\xED\xA0\x80", bad + bad + bad},             // UTF-16 surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},   // past U+10FFFF
      {"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},      // four bytes, valid
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
}

// The value is cut to one decimal: 99999 of 100000 is 99.999 and gives 99.9, so 100.0 means
// complete. EXPECT_EQ compares doubles exactly, so the result must be the same double as the
// literal.
TEST(GatewayStatus, ProgressIsRoundedDown) {
  EXPECT_EQ(ProgressPercent(0, 100), 0.0);
  EXPECT_EQ(ProgressPercent(999, 1000), 99.9);
  EXPECT_EQ(ProgressPercent(99999, 100000), 99.9);  // never 100 before the last byte
  EXPECT_EQ(ProgressPercent(300, 300), 100.0);
}

namespace {
// Names as a hostile swarm could send them.
StatusReport HostileReport() {
  StatusReport r;
  r.version = "1.0";
  // Fixed times make the results predictable: the uptime is 100 s, and the first torrent, last
  // used at 1700000040, has been idle for 60 s.
  r.now = 1700000100;
  r.started = 1700000000;
  r.diskUsed = 3 * 1024 * 1024;
  r.diskCap = 4096LL * 1024 * 1024;
  r.streams = 1;
  r.maxStreams = 4;
  r.maxTorrents = 20;
  StatusTorrent t;
  // Markup, quotes, a backslash, a control byte and a byte that no valid UTF-8 contains need
  // different treatment in HTML and JSON.
  t.name = "<script>alert(1)</script>\"q\"\\\x01\xFF";
  t.hashHex = kHex;
  t.size = 2000;
  // The last two numbers are the size of the file and the bytes present. 1000 + 500 of 2000 make
  // 75 percent for the torrent.
  t.files = {{u8"中文 影片.mkv", 1, 1000, 1000}, {"a\"</td>.txt", 3, 1000, 500}};
  t.peers = 3;
  t.seeds = 2;
  t.state = TorrentState::kFailed;
  t.reason = "piece 7 not received within 30 s";
  t.lastUse = 1700000040;
  r.torrents.push_back(t);
  // This torrent has no name, size or files, as before its metadata arrives, so there is nothing
  // to compute progress from.
  StatusTorrent waiting;
  waiting.hashHex = std::string(40, 'b');
  waiting.state = TorrentState::kFetchingMetadata;
  waiting.lastUse = 1700000100;
  r.torrents.push_back(waiting);
  return r;
}
}  // namespace

TEST(GatewayStatus, JsonReadsBackWithEveryField) {
  std::istringstream in(StatusJson(HostileReport()));
  boost::property_tree::ptree json;
  // read_json throws on malformed input. The test stops here in that case, as the lines below
  // would read an incomplete tree.
  ASSERT_NO_THROW(boost::property_tree::read_json(in, json));
  EXPECT_EQ(json.get<std::string>("version"), "1.0");
  EXPECT_EQ(json.get<int>("uptime_seconds"), 100);
  EXPECT_EQ(json.get<std::string>("time"), "2023-11-14T22:15:00Z");
  EXPECT_EQ(json.get<long long>("disk.used_bytes"), 3 * 1024 * 1024);
  EXPECT_EQ(json.get<int>("streams.in_use"), 1);
  EXPECT_EQ(json.get<int>("streams.max"), 4);
  std::vector<boost::property_tree::ptree> rows;
  // A property tree stores array elements as children with empty keys, so they are copied to a
  // vector to be reached by number.
  for (auto& row : json.get_child("torrents")) rows.push_back(row.second);
  ASSERT_EQ(rows.size(), 2u);
  // The control byte must survive the trip, which JSON allows only in escaped form, while the
  // invalid FF has become U+FFFD.
  EXPECT_EQ(rows[0].get<std::string>("name"), "<script>alert(1)</script>\"q\"\\\x01\xEF\xBF\xBD");
  EXPECT_EQ(rows[0].get<std::string>("info_hash"), kHex);
  // Read as text because the tree keeps the digits as written; comparing numbers would not notice
  // a missing ".0".
  EXPECT_EQ(rows[0].get<std::string>("progress_percent"), "75.0");
  EXPECT_EQ(rows[0].get<long long>("wanted_bytes"), 2000);
  EXPECT_EQ(rows[0].get<std::string>("state"), "failed");
  EXPECT_EQ(rows[0].get<std::string>("reason"), "piece 7 not received within 30 s");
  EXPECT_EQ(rows[0].get<int>("idle_seconds"), 60);
  std::vector<boost::property_tree::ptree> files;
  for (auto& f : rows[0].get_child("files")) files.push_back(f.second);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].get<std::string>("name"), u8"中文 影片.mkv");
  EXPECT_EQ(files[0].get<std::string>("progress_percent"), "100.0");
  EXPECT_EQ(files[1].get<std::string>("name"), "a\"</td>.txt");
  // Nothing resolved yet: no progress rather than a made-up one.
  EXPECT_EQ(rows[1].get<std::string>("progress_percent"), "null");
  EXPECT_EQ(rows[1].get<std::string>("state"), "fetching_metadata");
}

TEST(GatewayStatus, PageEscapesNamesAndShowsTheRows) {
  std::string page = StatusPage(HostileReport());
  // The page must hold no script of its own either, so a match can only mean trouble with the
  // name.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // Unescaped, this name would close its table cell.
  EXPECT_EQ(page.find("</td>.txt"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;q&quot;"), std::string::npos);
  EXPECT_NE(page.find(u8"中文 影片.mkv &middot; 100.0 % of 1000 B"), std::string::npos);
  EXPECT_NE(page.find("75.0 %"), std::string::npos);
  EXPECT_NE(page.find("failed: piece 7 not received within 30 s"), std::string::npos);
  EXPECT_NE(page.find("fetching metadata"), std::string::npos);
  EXPECT_NE(page.find("3.0 MiB of 4.0 GiB"), std::string::npos);
  EXPECT_NE(page.find("1 min ago"), std::string::npos);
  // Works offline and from a LAN: nothing is loaded from anywhere, no script runs.
  for (const char* outside : {"http://", "https://", "src=", "@import", "<link", "url("})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

TEST(GatewayQuota, NoClientTakesTheLastFreeSlotWhileHoldingOne) {
  Quota waits(4, 2);
  std::vector<Quota::Slot> held;
  // Four slots, at most two to a client. a is refused a third by its share. b brings the use to
  // three and may not take the fourth because it already holds one; c holds none and gets it, and
  // d finds nothing left.
  struct Step {
    const char* client;
    bool granted;
  } steps[] = {{"a", true}, {"a", true}, {"a", false},  // its share
               {"b", true}, {"b", false},                // the last one is kept for someone else
               {"c", true}, {"d", false}};               // all taken
  for (const Step& s : steps) {
    Quota::Slot slot = waits.Take(s.client);
    EXPECT_EQ(slot != nullptr, s.granted) << s.client << " at " << waits.InUse();
    // A slot is returned when its last handle goes away, so granted ones are kept here. Otherwise
    // each would be free again at the end of its step.
    if (slot) held.push_back(slot);
  }
  held.clear();
  EXPECT_EQ(waits.InUse(), 0);
}

TEST(GatewayQuota, AStalledStreamGivesItsSlotUp) {
  using namespace std::chrono_literals;
  StreamSlots slots(2, 2, 0ms);
  // A transfer that ends as soon as it is asked to, as the server's writer does.
  auto endWhenAsked = [](StreamSlots::Ticket& t) {
    // The thread refers to the caller's own ticket, so that ticket must outlive the thread and be
    // left alone until the join. Resetting it gives the slot back.
    return std::thread([&t] {
      while (!t->yield) std::this_thread::yield();
      t.reset();
    });
  };
  auto a = slots.Take("a", 0ms), b = slots.Take("b", 0ms);
  ASSERT_TRUE(a && b);
  // Both send: a newcomer is turned away at once, whatever it would wait.
  EXPECT_FALSE(slots.Take("c", 10s));
  // b's client stops taking bytes: the newcomer waits and b is asked to go; the slot is back
  // when b's transfer ends.
  b->WriteBegins();
  // Started before Take, which blocks this thread while it waits for b's slot; nobody else would
  // answer the request to yield.
  std::thread ending = endWhenAsked(b);
  auto c = slots.Take("c", 10s);
  // b belongs to the other thread until this returns, and destroying a std::thread that was not
  // joined ends the program.
  ending.join();
  EXPECT_TRUE(c);
  EXPECT_FALSE(a->yield) << "the stream that sends was asked to go";
  // A client holding a slot displaces only its own: a's sending stream stays even though c's
  // stalls, and a's second request waits for nothing.
  c->WriteBegins();
  EXPECT_FALSE(slots.Take("a", 10s));
  EXPECT_FALSE(c->yield);
  // A half-closed client waiting for a piece goes for anyone holding none.
  a->halfClosed = true;
  a->Waits();
  // c sends again and is no longer stalled, which leaves a as the one to be asked.
  c->WriteEnds();
  std::thread endingA = endWhenAsked(a);
  auto d = slots.Take("d", 10s);
  endingA.join();
  EXPECT_TRUE(d);
  EXPECT_FALSE(c->yield);
}

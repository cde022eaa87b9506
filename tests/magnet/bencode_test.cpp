// The info span of committed .torrent fixtures, malformed and hostile input. The Windows build
// also checks the info hashes against SHA-1 values computed with Python's hashlib when the
// fixtures were made (fixtures/make_torrents.py).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "magnet/bencode.h"
#ifdef _WIN32
#include "magnet/torrent.h"
#endif

using qv::magnet::ByteSpan;
using qv::magnet::FindInfoSpan;

namespace {

// Binary mode keeps the bytes as they are, so offsets match the file. A file that cannot be opened
// gives an empty string, which the caller has to check for.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/magnet/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Span(const std::string& data, ByteSpan& span) {
  return FindInfoSpan(reinterpret_cast<const unsigned char*>(data.data()), data.size(), span);
}

struct FixtureCase {
  const char* file;
  size_t offset;
  size_t length;
  const char* sha1;  // hashlib, lower case
};
// Offsets count from 0, and lengths include both the opening 'd' and the closing 'e' of the info
// dictionary.
const FixtureCase kFixtures[] = {
    {"single.torrent", 50, 131, "456a749858eed16d4a0c5519f8749c098ee4b53a"},
    {"multi.torrent", 62, 225, "58db4e3e6b9fc6b74f69e6aa6ab0cb879576f558"},
};

}  // namespace

TEST(Bencode, FindsTheTopLevelInfoValueOfFixtures) {
  for (const auto& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const std::string data = Fixture(c.file);
    // Stops here when a fixture cannot be read, so that this does not show up as a parser failure.
    ASSERT_FALSE(data.empty());
    ByteSpan span;
    ASSERT_TRUE(Span(data, span));
    EXPECT_EQ(span.offset, c.offset);
    EXPECT_EQ(span.length, c.length);
    EXPECT_EQ(data[span.offset], 'd');
    EXPECT_EQ(data[span.offset + span.length - 1], 'e');
  }
}

TEST(Bencode, RejectsMalformedAndHostileInput) {
  // Two nesting cases: in deep the info value is itself a list, while deepList is balanced and
  // correct bencode apart from its depth. As 150 levels are accepted further down, the reader's
  // depth limit must lie between 150 and 5000.
  const std::string deep = "d4:info" + std::string(100000, 'l') + std::string(100000, 'e') + "e";
  const std::string deepList = "d4:infod1:a" + std::string(5000, 'l') + std::string(5000, 'e') + "ee";
  const struct {
    const char* why;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"lone d", "d"},
      {"no info", "d3:foo3:bare"},
      {"info not a dictionary", "d4:infoi1ee"},
      {"info a list", "d4:infolee"},
      {"unterminated info", "d4:infod"},
      {"unterminated top", "d4:infode"},
      {"string past the end", "d4:infod1:a9999:xee"},
      {"string length overflow", "d4:infod1:a99999999999999999999999999:xee"},
      {"length without colon", "d4:infod1:a3xyzee"},
      {"length with leading zero", "d4:infod1:a03:xyzee"},
      {"integer with leading zero", "d4:infod1:ai03eee"},
      {"negative zero", "d4:infod1:ai-0eee"},
      {"empty integer", "d4:infod1:aieee"},
      {"bare minus", "d4:infod1:ai-eee"},
      {"unterminated integer", "d4:infod1:ai12"},
      {"integer key", "di1e4:infodee"},
      {"unknown type", "d4:infod1:axee"},
      {"trailing data", "d4:infodee" "junk"},
      {"top level a list", "l4:infodee"},
      {"top level a string", "4:info"},
      {"nesting bomb", deep},
      {"deep lists inside info", deepList},
      {"missing value", "d4:infodee" "e"},
      {"key without value", "d4:info"},
  };
  // EXPECT rather than ASSERT, so one wrongly accepted input does not hide the cases after it.
  for (const auto& c : cases) {
    ByteSpan span;
    EXPECT_FALSE(Span(c.data, span)) << c.why;
  }
}

TEST(Bencode, AcceptsEdgeFormsOfValidInput) {
  // The 150 lists are within the depth limit. The span is 'd', "1:a", 300 list bytes and 'e',
  // which makes 305 bytes.
  const std::string nested = "d4:infod1:a" + std::string(150, 'l') + std::string(150, 'e') + "ee";
  // An offset of 7 is the outer 'd' plus the six bytes of "4:info". In the second case an empty
  // key with an empty value comes first and moves it to 11. The case with a zero byte passes its
  // length, 23, because a plain C string would end there; its literal is split so that the
  // following 'e' is not read as part of the \xff escape.
  const struct {
    std::string data;
    size_t offset, length;
  } cases[] = {
      {"d4:infodee", 7, 2},
      {"d0:0:4:infod1:ai-12e1:bi0e1:c0:ee", 11, 21},
      {"d4:infod4:infoi1ee4:infoi2ee", 7, 11},  // the first info counts
      {std::string("d4:infod6:pieces3:\x00\xff" "eee", 23), 7, 15},
      {nested, 7, 305},
  };
  for (const auto& c : cases) {
    ByteSpan span;
    ASSERT_TRUE(Span(c.data, span)) << c.data.substr(0, 40);
    EXPECT_EQ(span.offset, c.offset);
    EXPECT_EQ(span.length, c.length);
  }
}

#ifdef _WIN32
// The table holds lower-case digits and the function returns upper-case ones, hence TextUpper.
TEST(TorrentHash, MatchesHashesComputedWhenTheFixturesWereMade) {
  for (const auto& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(QV_SOURCE_DIR) + "/tests/magnet/fixtures/" + c.file;
    const qv::Text hash = qv::magnet::TorrentInfoHashFromFile(path);
    EXPECT_EQ(hash, qv::TextUpper(c.sha1));
  }
}

// A missing file and a file that is not bencode both give an empty string, with no exception.
// "abc" is the standard SHA-1 test message, so Sha1Hex is checked apart from any torrent parsing.
TEST(TorrentHash, EmptyForUnreadableOrInvalidFiles) {
  EXPECT_EQ(qv::magnet::TorrentInfoHashFromFile(std::string(QV_SOURCE_DIR) + "/no/such.torrent"), "");
  EXPECT_EQ(qv::magnet::TorrentInfoHashFromFile(std::string(QV_SOURCE_DIR) + "/tests/magnet/fixtures/make_torrents.py"), "");
  const std::string abc = "abc";
  EXPECT_EQ(qv::magnet::Sha1Hex(qv::Bytes(abc.begin(), abc.end())), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}
#endif

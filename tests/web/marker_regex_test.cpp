// The services' entry patterns read as markers find what VBScript.RegExp finds with the
// regular expressions they replace, tricky replies included.
#include <windows.h>

#include <gtest/gtest.h>

#include "magnet/rules.h"
#include "subtitles/subtitle_rules.h"
#include "web/marker_pattern.h"
#include "web/regex.h"

namespace {

using qv::Text;

// Puts the captures of each match into one row, the shape FindMarkerMatches returns, so both
// results compare with ==. A reply without a match skips the loop and gives no rows.
std::vector<std::vector<Text>> ByRegex(const char* pattern, const Text& subject) {
  qv::RegexObject regex;
  // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
  // Replies without a match must pass here too, so true does not mean that something was found.
  EXPECT_TRUE(regex.Match(pattern, subject));
  std::vector<std::vector<Text>> out;
  // Matches and captures are both numbered from 1, hence the <= in both loops.
  for (int i = 1; i <= regex.MatchCount(); ++i) {
    std::vector<Text> row;
    for (int j = 1; j <= regex.SubMatchCount(); ++j) row.push_back(regex.SubMatchText(i, j));
    out.push_back(row);
  }
  return out;
}

// The cap of 1000 rows holds for the marker side alone, so a reply with more matches would differ
// here although both readers agree.
void ExpectSame(const char* regex, const qv::MarkerPattern& markers, const std::vector<Text>& replies) {
  for (const Text& reply : replies) {
    EXPECT_EQ(qv::FindMarkerMatches(markers, reply, 1000), ByRegex(regex, reply)) << reply;
  }
}

// No rows are written out, since the regular expression supplies them. The same mistake made in
// the pattern and in the markers would therefore pass.
TEST(MarkerPatterns, SubtitleEntriesAsTheRegularExpressionReadsThem) {
  const Text entry = "<AG>{&quot;CHS&quot;:[&quot;a&quot;]}</AG>x\n<AW>http://a/1.zip</AW>\n<TF>Film</TF><TI>in.srt</TI>";
  ExpectSame(qv::subtitles::kEntryPattern, qv::subtitles::EntryMarkers(),
             {
                 entry + entry,
                 "<ag>lower</Ag><aw>a</AW><tf>b</tf><ti>c</ti>",            // markers in any case
                 "<AG>1</AG><AW>a\nb</AW><AW>c</AW><TF>f</TF><TI>i</TI>",   // the first <AW> spans a line
                 "<AG>1</AG><AW>a\r</AW><AW>c</AW><TF>f\n</TF><TF>g</TF><TI>\n</TI>",
                 "<AG><AG>2</AG><AW>a</AW><TF>f</TF><TI>i</TI>",
                 "<AG>1</AG><AW>a</AW><TF>f</TF>",                           // no <TI>: nothing
                 "<AG>1</AG><AW>a</AW><TF>f</TF><TI>i</TI><AG>2</AG><AW>\n</AW>",
                 "<AG>\xD6\xD0\xCE\xC4</AG><AW>\xB5\xD8</AW><TF>\xC6\xAC</TF><TI>\xC3\xFB</TI>",  // GBK text
                 Text(5000, 'x') + "<AG>",
                 "",
             });
}

// Replies with a real line break or GBK bytes use ordinary literals, because a raw string would
// keep \n and \xD6 as typed characters.
TEST(MarkerPatterns, FileListEntriesAsTheRegularExpressionReadsThem) {
  const Text row = R"({"name": "a%20b.mkv", "index": 3, "file_size": 734003200, "cid": "x"})";
  ExpectSame(qv::magnet::kFileListEntryPattern, qv::magnet::FileListEntryMarkers(),
             {
                 "[" + row + ", " + row + "]",
                 R"({"name": "", "index": 1, "file_size": 2, "x": "y"})",        // an empty name takes the next quote
                 R"({"name": "a", "index": x7y, "file_size": z9, "x": "y"})",
                 "{\"name\": \"a\nb\", \"index\": 1, \"file_size\": 2\"}{\"name\": \"c\", \"index\": 4, \"file_size\": 5\"}",
                 R"({"name": "a", "index": 1, "file_size": 2})",                   // no quote after the size
                 R"({"NAME": "a", "INDEX": 12, "FILE_SIZE": 345 "})",
                 R"({"name": "a", "index": 1 2, "file_size": 34 5"})",
                 "{\"name\": \"\xD6\xD0\", \"index\": 1, \"file_size\": 2\"}",
                 "{\"name\": \"a\", \"index\": 1,\n \"file_size\": 2\"}",            // size on the next line
             });
}

}  // namespace

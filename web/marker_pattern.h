// The services' list patterns, read without a regular expression engine: literal markers with
// lazy gaps and digit runs between them. Matches what the regular expression with the same
// shape finds (markers ignore ASCII letter case, "." stops at CR and LF, the text is GBK), in
// time linear in the reply: a reply of unpartnered opening markers cannot make it rescan to
// the end once per marker. Portable.
#pragma once
#include <vector>

#include "web/text.h"

namespace qv {

struct MarkerStep {
  enum Kind {
    kMarker,    // the text, exactly (ASCII letters in either case)
    kAny,       // [\s\S]*?  (lazy: as little as lets the rest match)
    kLine,      // .*?       (the same within one line)
    kLinePlus,  // .+?
    kDigits,    // \d+       (greedy)
  };
  Kind kind;
  Text marker;  // kMarker only
  bool capture = false;
};

using MarkerPattern = std::vector<MarkerStep>;

// Pattern builders for readable tables.
inline MarkerStep Marker(const Text& text) { return {MarkerStep::kMarker, text, false}; }
inline MarkerStep AnyGap(bool capture = false) { return {MarkerStep::kAny, Text(), capture}; }
inline MarkerStep LineGap(bool capture = false) { return {MarkerStep::kLine, Text(), capture}; }
inline MarkerStep LinePlusGap(bool capture = false) { return {MarkerStep::kLinePlus, Text(), capture}; }
inline MarkerStep Digits(bool capture = false) { return {MarkerStep::kDigits, Text(), capture}; }

// The captured groups of each match, in order, at most maxMatches matches. The pattern starts
// with a marker; every gap is followed by a marker or a digit run, or ends the pattern; the
// marker that follows a digit run (directly or after a line gap) does not start with a digit.
std::vector<std::vector<Text>> FindMarkerMatches(const MarkerPattern& pattern, const Text& subject,
                                                 size_t maxMatches);

}  // namespace qv

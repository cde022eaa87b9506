/*
 * Builds the address of a subtitle search, cuts the reply into entries and names the language of
 * an entry. A caller requests SearchRequestAddress, gives the reply to ReadEntries, and passes an
 * entry's language field to LanguageLabel. Nothing is kept between calls except constant tables
 * and the marker pattern, built on first use.
 */
#include "subtitles/subtitle_rules.h"

namespace qv::subtitles {

const char kHint[] = "\xC7\xEB\xCA\xE4\xC8\xEB\xD0\xE8\xD2\xAA\xCB\xD1\xCB\xF7\xB5\xC4\xB5\xE7\xD3\xB0\xC3\xFB";
const char kNetworkFailed[] = "\xC7\xEB\xBC\xEC\xB2\xE9\xCD\xF8\xC2\xE7\xCA\xC7\xB7\xF1\xD5\xFD\xB3\xA3\xA3\xA1";
const char kNothingFound[] = "\xCE\xB4\xD5\xD2\xB5\xBD\xCF\xE0\xB9\xD8\xD7\xD6\xC4\xBB\xA3\xA1";
const char kFound[] =
    "\xC7\xEB\xCB\xAB\xBB\xF7\xD7\xD4\xD0\xD0\xBD\xE2\xD1\xB9,\xB5\xE3\xBB\xF7\xA1\xBE\xBC\xD3\xD4\xD8\xD7\xD6"
    "\xC4\xBB\xA1\xBF\xB0\xB4\xC5\xA5\xB5\xBC\xC8\xEB\xA3\xA1";
const char kNotWebAddress[] =
    "\xCF\xC2\xD4\xD8\xB5\xD8\xD6\xB7\xB2\xBB\xCA\xC7\xCD\xF8\xD2\xB3\xB5\xD8\xD6\xB7\xA3\xAC\xD2\xD1\xBE\xDC\xBE"
    "\xF8\xB4\xF2\xBF\xAA\xA3\xA1";
const char kLabelUnknown[] = "\xCE\xB4\xD6\xAA\xD7\xD6\xC4\xBB";
const char kLoadFailed[] = "\xCE\xDE\xB7\xA8\xBC\xD3\xD4\xD8\xD7\xD6\xC4\xBB\xCE\xC4\xBC\xFE\xA3\xBA";

const char kEntryPattern[] =
    R"(<AG>([\s\S]*?)</AG>[\s\S]*?<AW>(.*?)</AW>[\s\S]*?<TF>(.*?)</TF>[\s\S]*?<TI>([\s\S]*?)</TI>)";

// Gaps marked true are the captured groups. LineGap stands where the expression has a dot, which
// stops at a line end; AnyGap may run across lines.
const MarkerPattern& EntryMarkers() {
  static const MarkerPattern pattern = {
      Marker("<AG>"), AnyGap(true), Marker("</AG>"), AnyGap(), Marker("<AW>"),  LineGap(true),
      Marker("</AW>"), AnyGap(),    Marker("<TF>"),  LineGap(true), Marker("</TF>"), AnyGap(),
      Marker("<TI>"), AnyGap(true), Marker("</TI>")};
  return pattern;
}

std::vector<Entry> ReadEntries(const Text& reply) {
  std::vector<Entry> entries;
  for (std::vector<Text>& g : FindMarkerMatches(EntryMarkers(), reply, kMaxEntries)) {
    // The order of the groups must match the order of Entry's fields, since they are filled by
    // position.
    entries.push_back({std::move(g[0]), std::move(g[1]), std::move(g[2]), std::move(g[3])});
  }
  return entries;
}

namespace {
struct LanguageMarker {
  const char* marker;
  const char* label;
};
const LanguageMarker kMarkers[] = {
    {"NA&quot;:[&quot;", kLabelUnknown},
    {"CHS&quot;:[&quot;", "\xBC\xF2\xCC\xE5\xD6\xD0\xCE\xC4"},   // 简体中文
    {"ENG&quot;:[&quot;", "\xD3\xA2\xCE\xC4\xD7\xD6\xC4\xBB"},   // 英文字幕
    {"DUAL&quot;:[&quot;", "\xD6\xD0\xD3\xA2\xD7\xD6\xC4\xBB"},  // 中英字幕
    {"KOR&quot;:[&quot;", "\xBA\xAB\xCE\xC4\xD7\xD6\xC4\xBB"},   // 韩文字幕
    {"JAP&quot;:[&quot;", "\xC8\xD5\xCE\xC4\xD7\xD6\xC4\xBB"},   // 日文字幕
};
}  // namespace

Text SearchRequestAddress(const Text& serviceBase, const Text& filmName) {
  return serviceBase + "subtitle_search?query=" + UrlEncode(filmName, false, true) + "&lang=0&hash=&platform=pc";
}

Text LanguageLabel(const Text& languageField) {
  Text label;
  for (const LanguageMarker& m : kMarkers) {
    // There is no early exit, so a later row of kMarkers replaces an earlier one: a field with
    // items for both CHS and ENG gets the ENG label. Reordering the table changes the results.
    if (!TextBetween(languageField, m.marker, "&quot;]", 1, true).empty()) label = m.label;
  }
  return label.empty() ? Text(kLabelUnknown) : label;
}

}  // namespace qv::subtitles

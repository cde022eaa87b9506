// The subtitle search service's request and the reading of its entries. Portable.
#pragma once
#include <vector>

#include "web/marker_pattern.h"
#include "web/text.h"

namespace qv::subtitles {

// Texts of the window (GBK).
extern const char kHint[];          // 请输入需要搜索的电影名
extern const char kNetworkFailed[]; // 请检查网络是否正常！
extern const char kNothingFound[];  // 未找到相关字幕！
extern const char kFound[];         // 请双击自行解压,点击【加载字幕】按钮导入！
extern const char kNotWebAddress[]; // 下载地址不是网页地址，已拒绝打开！
extern const char kLabelUnknown[];  // 未知字幕
extern const char kLoadFailed[];    // 无法加载字幕文件：(the file's name follows)

// Groups: 1 language field, 2 download address, 3 film name, 4 name inside the archive. As a
// regular expression, and the same as markers for FindMarkerMatches.
extern const char kEntryPattern[];
const MarkerPattern& EntryMarkers();

struct Entry {
  Text languages, address, film, inner;
};
// At most this many entries are read from one reply.
constexpr size_t kMaxEntries = 1000;
// The entries of a reply, in order.
std::vector<Entry> ReadEntries(const Text& reply);

// serviceBase + "subtitle_search?query=" + every UTF-8 byte of the name as %XX + the rest.
Text SearchRequestAddress(const Text& serviceBase, const Text& filmName);

// The label of a language field: the last of the markers (NA, CHS, ENG, DUAL, KOR, JAP) that
// is followed by an item wins; none gives 未知字幕. Markers ignore letter case, as every
// TextBetween of the player.
Text LanguageLabel(const Text& languageField);

}  // namespace qv::subtitles

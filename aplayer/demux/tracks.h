// The media's tracks as the engine lists them (configuration 600) and the rules that pick one
// at open: preferred languages first, then the default-flagged track, then the first.
// Portable (no Windows headers): unit-tested natively.
#pragma once
#include <string>
#include <vector>

namespace aplayer {

enum class TrackKind { kVideo, kAudio, kSubtitle };

struct TrackRecord {
  TrackKind kind = TrackKind::kVideo;
  int id = 0;          // per kind, in list order: what 601/602/603 take
  int stream = -1;     // the container's stream index; -1 for a track from outside the media
  std::string codec;   // FFmpeg's codec name
  std::string language, title;  // UTF-8 as the container has them
  bool isDefault = false, forced = false, external = false, selected = false;
  bool playable = true;  // the engine can decode and show it
  std::string detail;  // "1920x1080", "2ch 48000Hz", or an external file's path
};

const char* TrackKindName(TrackKind kind);

// One track per line (CR LF between lines), fields TAB-separated: kind, id, codec, language,
// title, flags (comma-joined "default", "forced", "external", "selected"), detail. Tabs and
// line breaks inside a field become spaces.
std::string FormatTrackList(const std::vector<TrackRecord>& tracks);

// "zh,chi,zho,en" (commas, semicolons or spaces) -> {"zh", "chi", "zho", "en"}, lower case.
std::vector<std::string> ParseLanguages(const std::string& text);

// One canonical form per language: ISO 639-1, 639-2/B and 639-2/T codes of the same language
// meet ("zh" = "chi" = "zho"; "en" = "eng"), region and script parts are dropped ("zh-CN",
// "pt_BR"), case is ignored. Unknown codes stay as they are, lower case.
std::string CanonicalLanguage(const std::string& tag);
bool SameLanguage(const std::string& a, const std::string& b);

// The id of the track of that kind to use at open: the first playable track in the first
// preferred language that has one; else the first default-flagged (for subtitles also a forced)
// one; else the first playable. -1 when the kind has no playable track.
int PickTrack(const std::vector<TrackRecord>& tracks, TrackKind kind, const std::vector<std::string>& languages);

// The record of that kind and id, null when there is none.
const TrackRecord* FindTrack(const std::vector<TrackRecord>& tracks, TrackKind kind, int id);

}  // namespace aplayer

// The engine's track and chapter lists as the menus and keys use them, and the short texts shown
// over the picture when a viewer changes something. Portable: no <windows.h>; texts are GBK.
#pragma once
#include <string>
#include <vector>

namespace qv {

struct MediaTrack {
  std::string kind;  // "video", "audio", "subtitle"
  std::string id;
  std::string codec, language, title, detail;
  bool selected = false;
  bool isDefault = false;
  bool external = false;
};

// The track list (one track a line, TAB-separated fields); lines that do not read are skipped.
std::vector<MediaTrack> ParseTracks(const std::string& text);
std::vector<MediaTrack> TracksOfKind(const std::vector<MediaTrack>& tracks, const std::string& kind);
// "chi 国语", "eng", or "#2" when the track has neither language nor title; a subtitle file by
// its file name ("film.chs.srt").
std::string TrackLabel(const MediaTrack& track);
// A subtitle of text (drawn by the renderer, timed from cues), not of pictures (PGS, VobSub, DVB).
bool IsTextSubtitle(const MediaTrack& track);
// The id after the selected one among tracks (of one kind), wrapping round; with noneAfterLast,
// after the last comes "-1" (none), and after none the first. Empty when there is no track.
std::string NextTrackId(const std::vector<MediaTrack>& tracks, bool noneAfterLast);

struct Chapter {
  int startMs = 0;
  std::string title;
};
std::vector<Chapter> ParseChapters(const std::string& text);

constexpr int kDelayStepMs = 100;  // one press of a delay key

// Speed: steps of 0.1 between 0.25 and 4, kept to two decimals.
constexpr double kMinSpeed = 0.25;
constexpr double kMaxSpeed = 4.0;
double SteppedSpeed(double speed, int steps);
std::string SpeedValue(double speed);  // "1.5", "1", "0.25": the engine's value
std::string SpeedNote(double speed);   // "速度 1.5×"
std::string DelayNote(const std::string& what, int ms);  // "字幕延迟 +200 ms", "音频延迟 -100 ms", "... 0 ms"

}  // namespace qv

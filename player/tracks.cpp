/*
 * Reads the engine's track and chapter lists, one entry per line with tabs between fields, and
 * makes the texts and choices the player shows from them. ParseTracks fills the records that the
 * filter, label and next-track functions work on. Malformed lines are skipped rather than failing
 * the whole list. The functions keep no state, so they can be called in any order.
 */
#include "player/tracks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {
// Empty parts are kept, so fields hold their places: "a,,b" gives "a", "" and "b". An empty text
// gives one empty part, so the result has at least one element.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    std::size_t next = s.find(sep, at);
    parts.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string line : Split(text, '\n')) {
    // Accepts CR LF line ends as well as plain LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Compares whole words between commas, so a longer word that merely contains the flag does not
// count.
bool HasFlag(const std::string& flags, const char* flag) {
  for (const std::string& f : Split(flags, ','))
    if (f == flag) return true;
  return false;
}
}  // namespace

std::vector<MediaTrack> ParseTracks(const std::string& text) {
  std::vector<MediaTrack> tracks;
  for (const std::string& line : Lines(text)) {
    std::vector<std::string> f = Split(line, '\t');
    if (f.size() < 2 || f[0].empty() || f[1].empty()) continue;
    // Fields missing at the end become empty and extra ones are dropped, so the indexes up to 6
    // below are valid for a line with only a kind and an id.
    f.resize(7);
    MediaTrack t;
    t.kind = f[0];
    t.id = f[1];
    t.codec = f[2];
    t.language = f[3];
    t.title = f[4];
    t.selected = HasFlag(f[5], "selected");
    t.isDefault = HasFlag(f[5], "default");
    t.external = HasFlag(f[5], "external");
    t.detail = f[6];
    tracks.push_back(t);
  }
  return tracks;
}

std::vector<MediaTrack> TracksOfKind(const std::vector<MediaTrack>& tracks, const std::string& kind) {
  std::vector<MediaTrack> out;
  for (const MediaTrack& t : tracks)
    if (t.kind == kind) out.push_back(t);
  return out;
}

std::string TrackLabel(const MediaTrack& track) {
  if (track.external && !track.detail.empty()) {
    // GBK: a trail byte may be 0x5C ('\\'), so the name is found by walking the characters.
    std::size_t name = 0;
    // Each separator moves the start of the name past itself: for "D:\subs\a.srt" it goes to 3,
    // then to 8, leaving "a.srt".
    for (std::size_t i = 0; i < track.detail.size(); ++i) {
      unsigned char ch = static_cast<unsigned char>(track.detail[i]);
      if (ch >= 0x81 && i + 1 < track.detail.size()) {
        ++i;
      } else if (ch == '\\' || ch == '/') {
        name = i + 1;
      }
    }
    // A path that ends in a separator leaves no name, and the label then comes from the language
    // and title below.
    if (name < track.detail.size()) return track.detail.substr(name);
  }
  std::string label = track.language;
  if (!track.title.empty()) label += (label.empty() ? "" : " ") + track.title;
  return label.empty() ? "#" + track.id : label;
}

// The codecs listed here hold pictures, not text, so they are ruled out whatever the track's kind.
bool IsTextSubtitle(const MediaTrack& track) {
  for (const char* picture : {"hdmv_pgs_subtitle", "dvd_subtitle", "dvb_subtitle", "sup", "idx", "sub"})
    if (track.codec == picture) return false;
  return track.kind == "subtitle";
}

// For ids 3, 4 and 5 with 4 selected the answer is "5". With 5 selected it is "-1" if
// noneAfterLast is set, else "3". If several are marked selected, the last one counts; an empty
// list gives an empty id.
std::string NextTrackId(const std::vector<MediaTrack>& tracks, bool noneAfterLast) {
  if (tracks.empty()) return std::string();
  std::size_t selected = tracks.size();
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].selected) selected = i;
  if (selected == tracks.size()) return tracks[0].id;  // none shown: the first
  if (selected + 1 < tracks.size()) return tracks[selected + 1].id;
  return noneAfterLast ? "-1" : tracks[0].id;
}

std::vector<Chapter> ParseChapters(const std::string& text) {
  std::vector<Chapter> chapters;
  for (const std::string& line : Lines(text)) {
    std::size_t tab = line.find('\t');
    std::string start = line.substr(0, tab);
    // Only plain digits pass, so a sign, a blank or a decimal point drops the line.
    if (start.empty() || start.size() > 10 || start.find_first_not_of("0123456789") != std::string::npos) continue;
    chapters.push_back({std::atoi(start.c_str()), tab == std::string::npos ? std::string() : line.substr(tab + 1)});
  }
  return chapters;
}

double SteppedSpeed(double speed, int steps) {
  // Tenths are not exact in binary, so repeated steps would drift; rounding to hundredths keeps
  // 1.1 plus one step at 1.2.
  double s = std::round((speed + steps * 0.1) * 100.0) / 100.0;
  return s < kMinSpeed ? kMinSpeed : s > kMaxSpeed ? kMaxSpeed : s;
}

std::string SpeedValue(double speed) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", speed);
  // "1.50" becomes "1.5" and "1.00" becomes "1". The point stops the zero stripping, so "10.00"
  // ends as "10" and not "1".
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string SpeedNote(double speed) { return "速度 " + SpeedValue(speed) + "×"; }

std::string DelayNote(const std::string& what, int ms) {
  // Negative numbers bring their own sign, so only the plus is added; zero stays bare.
  return what + " " + (ms > 0 ? "+" : "") + std::to_string(ms) + " ms";
}

}  // namespace qv

// Which subtitle shows: the files offered as tracks (503, or found beside the media), the
// media's own text cues, and the cue on screen. Any thread; the renderer draws the choice.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aplayer/demux/tracks.h"
#include "aplayer/sub/srt.h"
#include "aplayer/sub/subtitle_align.h"
#include "aplayer/sub/subtitle_file.h"
#include "aplayer/sub/subtitle_picture_file.h"

namespace aplayer {

class SubtitleRenderer;

struct SubtitleSelectionOptions {
  SubtitleRenderer* renderer = nullptr;  // draws the file shown and the media's own track
  std::function<void()> redraw;          // the picture is drawn again (a paused one too)
};

// The cue on screen: its lines joined by '\n' as drawn, and by CR LF as read back.
struct CueOnScreen {
  std::wstring text, lines;
};

class SubtitleSelection {
 public:
  explicit SubtitleSelection(SubtitleSelectionOptions options);
  SubtitleSelection(const SubtitleSelection&) = delete;
  SubtitleSelection& operator=(const SubtitleSelection&) = delete;

  // 503: the file is offered and shown at once; false when it cannot be read.
  bool LoadFile(const std::wstring& path);
  // The media's folder: every subtitle file of the same base name that reads is offered;
  // with `show`, the first of them (the preferred language first) is shown.
  void LoadBesideMedia(const std::wstring& mediaPath, const std::string& languages, bool show);
  bool ShowingFile();

  // The files after the media's own subtitle tracks (which lose `selected` while a file shows).
  void AddTracks(std::vector<TrackRecord>* tracks);
  // Shows the file listed in `tracks` under subtitle id `id`: 1 shown, 0 unreadable now,
  // -1 when that id is not a file.
  int ShowListed(const std::vector<TrackRecord>& tracks, int id);
  void HideFile();  // the media's track (or none) shows instead

  // The media's own text track.
  void SwitchEmbedded(bool text, const std::string& header);
  void AddEmbeddedCue(long long start, long long end, const std::string& utf8, const std::string& assLines);

  // A found timing moves the cues (the renderer's and these alike).
  void SetTimeMap(const SubtitleTimeMap& map);
  // The cues of the file shown as written ("" when none is shown), for finding its timing.
  std::vector<CueSpan> FileCues();
  // A text subtitle file's whole script (UTF-8); false for pictures or what does not read.
  static bool ReadTextFile(const std::wstring& path, std::string* script);

  // The media closed: its cues go; the files too unless keepFiles.
  void Reset(bool keepFiles);

  // The cue at `positionMs` (none unless playing), kept for Cue(). A file shown wins over the
  // media's own text track.
  CueOnScreen CueAt(long long positionMs, bool playing);
  std::string Cue();  // GBK, lines joined by CR LF

 private:
  struct LoadedSubtitle {
    SubtitleDocument doc;                          // a text file
    std::unique_ptr<PictureSubtitleFile> pictures;  // a .sup or .idx
  };
  struct ExternalFile {
    std::wstring path;
    std::string language;  // the tag in its name ("" none)
  };

  static bool ReadSubtitleFile(const std::wstring& path, LoadedSubtitle* out);
  int ExternalIndex(const std::wstring& path);
  int AddExternal(const std::wstring& path, const std::string& language);
  void ShowExternal(int index, LoadedSubtitle&& loaded);

  SubtitleSelectionOptions options_;
  std::mutex lock_;
  SrtFile srt_;       // the cues of the subtitle file shown
  SrtFile embedded_;  // the media's own text track
  std::vector<ExternalFile> externals_;  // subtitle files offered as tracks (503, beside the media)
  int shownExternal_ = -1;               // the one in externals_ shown, -1 none
  std::string cueGbk_;
  SubtitleTimeMap timeMap_;
};

// The font file for families a script names that this system lacks: "" when none is there.
std::string SubtitleFallbackFont();

}  // namespace aplayer

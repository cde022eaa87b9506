// Text subtitles through libass: an external script (.ass/.ssa as it is, .srt/.vtt converted to
// ASS events with the default style) or the media's own text track (its header, then each
// decoded event), with the fonts attached to the media handed over before the first event.
// Thread-safe: events arrive from the engine's control thread, drawing happens at paint.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aplayer/sub/font_fallback.h"
#include "aplayer/sub/subtitle_align.h"
#include "aplayer/sub/subtitle_picture.h"

struct ass_library;
struct ass_renderer;
struct ass_track;
struct ass_image;

namespace aplayer {

class PictureSubtitleFile;

// Blends libass's alpha-mask images onto a BGRA picture (rows top-down, `stride` bytes apart).
// One function, so every presenter composes subtitles the same way.
void BlendSubtitleImages(uint8_t* bgra, int w, int h, int stride, const ass_image* images);

// Blends a picture subtitle, scaled from its canvas to the w x h picture, the same way.
void BlendSubtitlePicture(uint8_t* bgra, int w, int h, int stride, const SubtitlePicture& picture);

// The same two onto a layer of premultiplied BGRA (transparent where nothing is drawn), for a
// presenter that lays the subtitles over the picture itself: colours as above, alpha the coverage.
void BlendSubtitleImagesOnLayer(uint8_t* bgra, int w, int h, int stride, const ass_image* images);
void BlendSubtitlePictureOnLayer(uint8_t* bgra, int w, int h, int stride, const SubtitlePicture& picture);

struct SubtitleSettings {
  double scale = 1;     // size factor
  double margin = 0;    // percent of the height the lines move up from the bottom
  bool styles = true;   // false: every event in the default style
  long long delayMs = 0;  // positive = later
};

// A subtitle setting id's text (delay, scale, margin, styles) into `settings`; false when the
// text is out of range.
bool ParseSubtitleSetting(int id, const std::string& text, SubtitleSettings* settings);

class SubtitleRenderer {
 public:
  // defaultFont: a font file (UTF-8 path) used for every family the system does not have;
  // "": any font the system has (FindFallbackFont), so a cue is never left undrawn.
  explicit SubtitleRenderer(const std::string& defaultFont = std::string());
  ~SubtitleRenderer();
  SubtitleRenderer(const SubtitleRenderer&) = delete;
  SubtitleRenderer& operator=(const SubtitleRenderer&) = delete;

  // A new media: its text track and its attached fonts are dropped; the external script stays
  // when `keepExternal`.
  void Reset(bool keepExternal);
  void AddFont(const std::string& name, const std::string& data);
  // The media's own text track: the script header (empty for a non-ASS track: the default
  // style is used), then events as FFmpeg decodes them ("ReadOrder,Layer,Style,...,Text").
  void SetEmbeddedHeader(const std::string& header);
  void AddEmbeddedEvent(const std::string& line, long long startMs, long long durationMs);
  // Another track of the media chosen while playing: its events and pictures so far are void;
  // a text track starts over with its header.
  void SwitchEmbedded(bool text, const std::string& header);
  // A decoded picture subtitle of the media's track (shown when no external file is).
  void AddPicture(SubtitlePicture&& picture);
  // An external file's whole script (UTF-8); "" removes it (and an external picture file).
  // It wins over the media's track.
  void SetExternal(const std::string& script);
  // An external picture subtitle file (.sup, .idx): shown instead of any script or media track.
  void SetExternalPictures(std::unique_ptr<PictureSubtitleFile> file);
  void SetSettings(const SubtitleSettings& settings);
  // A found timing (scale, split) applied to the events of the text tracks, the media's and the
  // file's, those to come too; the identity map gives them their own times back. A new media
  // (Reset) starts from the identity.
  void SetTimeMap(const SubtitleTimeMap& map);
  // A second text subtitle drawn with the first (its whole UTF-8 script; "" none): at the top
  // (its bottom-aligned styles moved up, other places kept) or the bottom, with its own delay.
  // Kept across a Reset that keeps the external file.
  void SetSecond(const std::string& script);
  void SetSecondPlacement(bool top, long long delayMs);
  bool HasSecond();
  // The font drawn for families the system lacks ("" when there is none at all), for media info.
  std::string FallbackFontName();
  SubtitleSettings Settings();
  bool HasTrack();
  // Draws the events at a media time onto a w x h picture (the video's own size is `videoW` x
  // `videoH`, for the script's proportions). False when nothing was drawn.
  bool Draw(uint8_t* bgra, int w, int h, int stride, int videoW, int videoH, long long timeMs);
  // The same as a w x h layer of premultiplied BGRA (`layer` is left empty when nothing shows).
  // Made again only when what is on screen changed since the last call (libass's change
  // detection, the picture subtitle shown) or the size did: false then, `layer` untouched.
  bool DrawLayer(std::vector<uint32_t>* layer, int w, int h, int videoW, int videoH, long long timeMs);

 private:
  ass_track* Active() { return external_ ? external_ : embedded_; }
  void ApplySettings();
  // Picture subtitles show (an external picture file, else the media's when no script is loaded).
  bool PictureMode() const { return externalPictures_ || (!external_ && !pictures_.empty()); }
  // The picture subtitle shown at timeMs (null: none); one without a canvas size gets
  // canvasW x canvasH, copied into *sized.
  const SubtitlePicture* ShownPicture(long long timeMs, int canvasW, int canvasH, SubtitlePicture* sized);
  ass_image* RenderAss(int w, int h, int videoW, int videoH, long long timeMs, int* changed);
  void SetUpFonts();
  void ReplaceTrack(ass_track** track, const std::string& script);
  ass_image* RenderSecond(int w, int h, int videoW, int videoH, long long timeMs, int* changed);
  void PlaceSecond();
  void AvoidMain(const ass_image* main, int h);
  using EventTimes = std::vector<std::pair<long long, long long>>;  // (start, duration) as written
  void Retime(ass_track* track, EventTimes* written);

  std::mutex lock_;
  ass_library* library_ = nullptr;
  ass_renderer* renderer_ = nullptr;
  ass_track* external_ = nullptr;
  ass_track* embedded_ = nullptr;
  // The second subtitle has a renderer of its own: both sets of images are alive at once.
  ass_renderer* secondRenderer_ = nullptr;
  ass_track* second_ = nullptr;
  std::vector<int> secondAlignment_;  // its styles' own alignments
  bool secondTop_ = true;
  long long secondDelayMs_ = 0;
  double secondLift_ = 0;     // percent of the height it is raised over the first at the bottom
  bool layerSecond_ = false;  // the last layer had the second subtitle's images
  std::unique_ptr<PictureSubtitleFile> externalPictures_;
  bool fontsDirty_ = true;
  FallbackFont fallback_;
  bool fallbackAdded_ = false;  // its bytes handed to libass since the fonts were last cleared
  SubtitleTimeMap timeMap_;
  EventTimes externalTimes_, embeddedTimes_;
  std::vector<SubtitlePicture> pictures_;  // by start, a bounded window around the playing time
  SubtitleSettings settings_;
  // What the last DrawLayer made: its size and what it showed (a picture's start, or markers).
  bool layerValid_ = false;
  int layerW_ = 0, layerH_ = 0;
  long long layerShown_ = 0;
};

}  // namespace aplayer

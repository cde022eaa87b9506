/*
 * Draws the current subtitles, text through libass or pictures from palettes, onto a video frame
 * (Draw) or onto a separate transparent layer (DrawLayer). Up to two subtitles appear together:
 * the main one, and a second text track with its own renderer, delay and placement. Tracks,
 * pictures, fonts, settings and the time map are shared state under lock_, so the public methods
 * take the lock and the private helpers expect it to be held. Changes are applied lazily: fonts
 * are set up before the next rendering, and layerValid_ is cleared to force the layer to be drawn
 * again.
 */
#include "aplayer/sub/subtitle_render.h"

#include "aplayer/sub/subtitle_picture_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <ass/ass.h>
}

#include "aplayer/core/engine_ids.h"
#include "aplayer/sub/subtitle_file.h"

namespace aplayer {

namespace {

// One subtitle pixel of colour (r, g, b) at coverage a (0..255) over p. The same arithmetic for
// an opaque picture and a premultiplied layer (c * a + p * (1 - a) either way); a layer's
// alpha also rises by what covers it.
template <bool kLayer>
inline void BlendPixel(uint8_t* p, int r, int g, int b, int a) {
  p[0] = static_cast<uint8_t>(p[0] + ((b - p[0]) * a + 127) / 255);
  p[1] = static_cast<uint8_t>(p[1] + ((g - p[1]) * a + 127) / 255);
  p[2] = static_cast<uint8_t>(p[2] + ((r - p[2]) * a + 127) / 255);
  // Example: alpha 128 covered by 128 rises by (127 * 128 + 127) / 255 = 64 to 192.
  if (kLayer) p[3] = static_cast<uint8_t>(p[3] + ((255 - p[3]) * a + 127) / 255);
}

template <bool kLayer>
void BlendImages(uint8_t* bgra, int w, int h, int stride, const ASS_Image* images) {
  for (const ASS_Image* img = images; img; img = img->next) {
    // The low byte of a libass colour is transparency, not alpha: 0 is opaque, and 255 means there
    // is nothing to draw.
    unsigned opacity = 255 - (img->color & 0xFF);
    if (!opacity || img->w <= 0 || img->h <= 0) continue;
    int r = img->color >> 24, g = (img->color >> 16) & 0xFF, b = (img->color >> 8) & 0xFF;
    // Clipped to the picture: libass may place glyphs partly outside it.
    int x0 = std::max(0, img->dst_x), y0 = std::max(0, img->dst_y);
    // An image wholly outside the picture ends up with x1 <= x0 or y1 <= y0, and the loops do not
    // run.
    int x1 = std::min(w, img->dst_x + img->w), y1 = std::min(h, img->dst_y + img->h);
    for (int y = y0; y < y1; ++y) {
      // Shifted left by dst_x so that the mask is indexed with the same x as the picture.
      const uint8_t* mask = img->bitmap + static_cast<ptrdiff_t>(y - img->dst_y) * img->stride - img->dst_x;
      uint8_t* dst = bgra + static_cast<ptrdiff_t>(y) * stride;
      for (int x = x0; x < x1; ++x) {
        unsigned a = mask[x] * opacity;  // 0 .. 255*255
        if (!a) continue;
        // Example: a mask of 128 at full opacity is 32640, and (32640 + 128 + 128) >> 8 gives 128;
        // 65025 gives 255.
        a = (a + 128 + ((a + 128) >> 8)) >> 8;  // /255, rounded
        BlendPixel<kLayer>(dst + x * 4, r, g, b, static_cast<int>(a));
      }
    }
  }
}

// Stretches the subtitle canvas over the whole w x h picture, with separate factors for width and
// height. Bitmaps are blended in list order, so a later one covers an earlier one.
template <bool kLayer>
void BlendPicture(uint8_t* bgra, int w, int h, int stride, const SubtitlePicture& picture) {
  if (picture.canvasW <= 0 || picture.canvasH <= 0 || w <= 0 || h <= 0) return;
  double sx = static_cast<double>(w) / picture.canvasW, sy = static_cast<double>(h) / picture.canvasH;
  std::vector<int> column;
  for (const SubtitleBitmap& b : picture.bitmaps) {
    // The start is rounded down and the end up, so thin bitmaps do not vanish when scaled down.
    // Example: canvas 1920 shown at 1280 puts a bitmap with x 300 and width 300 at columns 200 to
    // 399.
    int x0 = std::max(0, static_cast<int>(b.x * sx)), x1 = std::min(w, static_cast<int>((b.x + b.w) * sx + 0.999));
    int y0 = std::max(0, static_cast<int>(b.y * sy)), y1 = std::min(h, static_cast<int>((b.y + b.h) * sy + 0.999));
    // The size check guards the row pointer below against a bitmap whose indices do not fill w *
    // h.
    if (x0 >= x1 || y0 >= y1 || b.indices.size() < static_cast<size_t>(b.w) * b.h) continue;
    // Nearest source pixel per destination column and row: bitmaps of a few colours stay crisp.
    column.resize(x1 - x0);
    // Worked out once per bitmap, as the columns are the same for each row. In the example above,
    // column 201 samples (201.5 / 0.667) = 302, which is source column 2; the clamp catches the
    // rounded edges.
    for (int x = x0; x < x1; ++x) column[x - x0] = std::min(b.w - 1, std::max(0, static_cast<int>((x + 0.5) / sx) - b.x));
    for (int y = y0; y < y1; ++y) {
      int srcY = std::min(b.h - 1, std::max(0, static_cast<int>((y + 0.5) / sy) - b.y));
      const uint8_t* src = &b.indices[static_cast<size_t>(srcY) * b.w];
      uint8_t* dst = bgra + static_cast<ptrdiff_t>(y) * stride;
      for (int x = x0; x < x1; ++x) {
        uint32_t c = b.palette[src[column[x - x0]]];
        int a = static_cast<int>(c >> 24);
        // Transparent palette entries leave the destination as it is, which also covers entries
        // the decoder did not fill.
        if (!a) continue;
        BlendPixel<kLayer>(dst + x * 4, static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                           static_cast<int>(c & 0xFF), a);
      }
    }
  }
}

}  // namespace

// For an opaque BGRA picture: the fourth byte of each pixel is left alone.
void BlendSubtitleImages(uint8_t* bgra, int w, int h, int stride, const ASS_Image* images) {
  BlendImages<false>(bgra, w, h, stride, images);
}

void BlendSubtitlePicture(uint8_t* bgra, int w, int h, int stride, const SubtitlePicture& picture) {
  BlendPicture<false>(bgra, w, h, stride, picture);
}

// For a premultiplied layer that starts as zeros; the alpha byte is updated along with the
// colours.
void BlendSubtitleImagesOnLayer(uint8_t* bgra, int w, int h, int stride, const ASS_Image* images) {
  BlendImages<true>(bgra, w, h, stride, images);
}

void BlendSubtitlePictureOnLayer(uint8_t* bgra, int w, int h, int stride, const SubtitlePicture& picture) {
  BlendPicture<true>(bgra, w, h, stride, picture);
}

namespace {

constexpr size_t kMaxPictures = 64;

// Swallows libass messages, which its default callback would print.
void Quiet(int, const char*, va_list, void*) {}

// The default style as an override, for "styles off": the same look as converted SubRip.
ASS_Style DefaultStyle() {
  ASS_Style s{};
  s.Name = const_cast<char*>("Default");
  s.FontName = const_cast<char*>("Microsoft YaHei");
  s.FontSize = 20;
  // Here libass wants RRGGBBAA with transparency last: opaque white is 0xFFFFFF00, where the
  // script header writes &H00FFFFFF.
  s.PrimaryColour = 0xFFFFFF00;
  s.SecondaryColour = 0xFFFFFF00;
  s.OutlineColour = 0x00000000;
  // Black at half transparency, the &H80000000 of the script header.
  s.BackColour = 0x00000080;
  // 1 is the 100 percent of a script's ScaleX and ScaleY columns.
  s.ScaleX = s.ScaleY = 1;
  s.BorderStyle = 1;
  s.Outline = 1.3;
  s.Shadow = 0.6;
  s.Alignment = 2;
  s.MarginL = s.MarginR = s.MarginV = 12;
  s.Encoding = 1;
  s.Blur = 0;
  s.Justify = 0;
  return s;
}

}  // namespace

// Changes *settings only when the whole text is a number in the range of that id; otherwise it
// returns false and leaves the settings as they were.
bool ParseSubtitleSetting(int id, const std::string& text, SubtitleSettings* settings) {
  char* end = nullptr;
  double v = strtod(text.c_str(), &end);
  // *end refuses trailing characters, as in "1.5x", and v != v is true just for NaN, which would
  // slip through the range tests below.
  if (text.empty() || !end || *end || v != v) return false;
  switch (id) {
    case kConfigSubtitleDelay:
      // One day either way, in milliseconds.
      if (v < -86400000.0 || v > 86400000.0) return false;
      settings->delayMs = static_cast<long long>(v);
      return true;
    case kConfigSubtitleScale:
      if (v < 0.25 || v > 4) return false;
      settings->scale = v;
      return true;
    case kConfigSubtitleMargin:
      if (v < 0 || v > 100) return false;
      settings->margin = v;
      return true;
    case kConfigSubtitleStyles:
      // Compares the text and not the number, so "1.0" is refused.
      if (text != "0" && text != "1") return false;
      settings->styles = text == "1";
      return true;
  }
  return false;
}

SubtitleRenderer::SubtitleRenderer(const std::string& defaultFont) {
  if (defaultFont.empty()) {
    fallback_ = FindFallbackFont();
  } else {
    fallback_.file = defaultFont;
    size_t slash = defaultFont.find_last_of("\\/");
    // With a font given by path, its file name serves as the name that FallbackFontName reports.
    fallback_.family = defaultFont.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  library_ = ass_library_init();
  // Without a library the object still works for pictures: the text methods test library_, the
  // renderers or the tracks before use.
  if (!library_) return;
  ass_set_message_cb(library_, Quiet, nullptr);
  renderer_ = ass_renderer_init(library_);
  // A renderer's images last until its next frame, and it reports changes against its own previous
  // frame. Sharing one between two tracks would break both.
  secondRenderer_ = ass_renderer_init(library_);
}

// Tracks and renderers belong to the library, so it is released last.
SubtitleRenderer::~SubtitleRenderer() {
  if (external_) ass_free_track(external_);
  if (embedded_) ass_free_track(embedded_);
  if (second_) ass_free_track(second_);
  if (secondRenderer_) ass_renderer_done(secondRenderer_);
  if (renderer_) ass_renderer_done(renderer_);
  if (library_) ass_library_done(library_);
}

// Prepares for other media: embedded text, pictures and fonts go, and with keepExternal the
// external file and the second track stay.
void SubtitleRenderer::Reset(bool keepExternal) {
  std::lock_guard<std::mutex> g(lock_);
  layerValid_ = false;
  if (embedded_) ass_free_track(embedded_);
  embedded_ = nullptr;
  pictures_.clear();
  if (!keepExternal) {
    if (external_) ass_free_track(external_);
    external_ = nullptr;
    externalPictures_.reset();
    if (second_) ass_free_track(second_);
    second_ = nullptr;
  }
  if (library_) ass_clear_fonts(library_);
  fontsDirty_ = true;
  // Clearing the library's fonts also removed a fallback added from memory, so SetUpFonts has to
  // add it again.
  fallbackAdded_ = false;
  embeddedTimes_.clear();
  timeMap_ = SubtitleTimeMap();
  Retime(external_, &externalTimes_);  // a file kept for the next media: its own times again
}

void SubtitleRenderer::AddFont(const std::string& name, const std::string& data) {
  std::lock_guard<std::mutex> g(lock_);
  // The size limit also keeps the cast to int below in range.
  if (!library_ || data.empty() || data.size() > 64u << 20) return;
  ass_add_font(library_, name.c_str(), data.data(), static_cast<int>(data.size()));
  // The new font is taken up by SetUpFonts before the next text is rendered.
  fontsDirty_ = true;
}

void SubtitleRenderer::SetEmbeddedHeader(const std::string& header) {
  std::lock_guard<std::mutex> g(lock_);
  if (!library_) return;
  if (embedded_) ass_free_track(embedded_);
  embedded_ = ass_new_track(library_);
  // Saved times are matched to events by index, so they must go when the track is replaced.
  embeddedTimes_.clear();
  if (!embedded_) return;
  // A stream without a header gets the default one, so its events have a style to refer to. The
  // local copy is there because libass takes a writable pointer.
  std::string h = header.empty() ? DefaultAssHeader() : header;
  ass_process_codec_private(embedded_, &h[0], static_cast<int>(h.size()));
}

void SubtitleRenderer::SwitchEmbedded(bool text, const std::string& header) {
  {
    // Held in an inner block: SetEmbeddedHeader locks the same mutex, and calling it with the lock
    // still held would deadlock.
    std::lock_guard<std::mutex> g(lock_);
    layerValid_ = false;
    pictures_.clear();
    if (embedded_) ass_free_track(embedded_);
    embedded_ = nullptr;
  }
  if (text) SetEmbeddedHeader(header);
}

void SubtitleRenderer::AddEmbeddedEvent(const std::string& line, long long startMs, long long durationMs) {
  std::lock_guard<std::mutex> g(lock_);
  if (!embedded_ || line.empty() || line.size() > (1u << 20)) return;
  std::string copy = line;
  // libass drops an event whose ReadOrder it has seen: a seek back delivers the same ones again.
  const int before = embedded_->n_events;
  // A duration of zero or less is raised to 1 ms, so that the event has some length.
  ass_process_chunk(embedded_, &copy[0], static_cast<int>(copy.size()), startMs, std::max(1LL, durationMs));
  // Runs just when an event was really added. While the map is the identity nothing is saved,
  // since the track then still holds the times as written and Retime can pick them up later.
  if (embedded_->n_events > before && !timeMap_.Identity()) Retime(embedded_, &embeddedTimes_);
}

void SubtitleRenderer::AddPicture(SubtitlePicture&& picture) {
  std::lock_guard<std::mutex> g(lock_);
  // Keeps pictures_ sorted by start with no start twice, which the search in ShownPicture relies
  // on.
  auto at = std::lower_bound(pictures_.begin(), pictures_.end(), picture.startMs,
                             [](const SubtitlePicture& p, long long ms) { return p.startMs < ms; });
  if (at != pictures_.end() && at->startMs == picture.startMs) {
    *at = std::move(picture);  // a seek back decodes the same display set again
  } else {
    long long start = picture.startMs;
    at = pictures_.insert(at, std::move(picture));
    // Far behind or far ahead of this one: decoded again when playback gets there.
    pictures_.erase(std::remove_if(pictures_.begin(), pictures_.end(),
                                   [&](const SubtitlePicture& p) {
                                     // Example: adding a picture at 300000 ms keeps those starting
                                     // from 180000 to 420000 ms.
                                     return p.startMs < start - 120000 || p.startMs > start + 120000;
                                   }),
                    pictures_.end());
    // One call adds one picture, so removing one is enough to hold the limit.
    if (pictures_.size() > kMaxPictures) pictures_.erase(pictures_.begin());
  }
}

// The track of a whole script in place of *track (null for "" or one that does not read).
void SubtitleRenderer::ReplaceTrack(ass_track** track, const std::string& script) {
  // Runs with lock_ held by the caller. The old track is freed before the script is checked, so an
  // empty script simply removes the track.
  layerValid_ = false;
  if (*track) ass_free_track(*track);
  *track = nullptr;
  if (!library_ || script.empty() || script.size() > 0x7ffffffe) return;
  // ass_read_memory takes a writable buffer, hence the copy of the const script.
  std::string copy = script;
  *track = ass_read_memory(library_, &copy[0], copy.size(), nullptr);
}

void SubtitleRenderer::SetExternal(const std::string& script) {
  std::lock_guard<std::mutex> g(lock_);
  // External text and external pictures exclude each other; setting one drops the other here and
  // in SetExternalPictures.
  externalPictures_.reset();
  ReplaceTrack(&external_, script);
  externalTimes_.clear();
  // A script set while a time map is in force is mapped at once, like the track it replaces.
  if (!timeMap_.Identity()) Retime(external_, &externalTimes_);
}

void SubtitleRenderer::SetExternalPictures(std::unique_ptr<PictureSubtitleFile> file) {
  std::lock_guard<std::mutex> g(lock_);
  layerValid_ = false;
  if (external_) ass_free_track(external_);
  external_ = nullptr;
  // Takes ownership. Passing null leaves neither external text nor external pictures.
  externalPictures_ = std::move(file);
}

void SubtitleRenderer::SetSettings(const SubtitleSettings& settings) {
  std::lock_guard<std::mutex> g(lock_);
  // Without this DrawLayer could keep the old layer: for pictures it compares start times, which a
  // new delay does not alter.
  layerValid_ = false;
  settings_ = settings;
  ApplySettings();
}

// Computes from the times as written, not from the current ones, so repeated maps do not pile up.
// Example: a duration of 2000 at scale 1.5 becomes 3000, and going back to scale 1 gives 2000
// again. The list must belong to this track, index by index.
void SubtitleRenderer::Retime(ass_track* track, EventTimes* written) {
  if (!track) return;
  // Events not seen before are as written; the ones seen keep their written times here.
  for (size_t i = written->size(); i < static_cast<size_t>(track->n_events); ++i)
    written->emplace_back(track->events[i].Start, track->events[i].Duration);
  for (int i = 0; i < track->n_events; ++i) {
    const auto& w = (*written)[static_cast<size_t>(i)];
    // The start decides the side of a split; the length only scales.
    track->events[i].Start = timeMap_.Map(w.first);
    // At least 1 ms, so that shrinking does not leave an event without length.
    track->events[i].Duration =
        std::max(1LL, static_cast<long long>(std::llround(static_cast<double>(w.second) * timeMap_.scale)));
  }
  layerValid_ = false;
}

// Applies to the external and the embedded track. The second track keeps its own times and is
// shifted by secondDelayMs_ alone.
void SubtitleRenderer::SetTimeMap(const SubtitleTimeMap& map) {
  std::lock_guard<std::mutex> g(lock_);
  timeMap_ = map;
  Retime(external_, &externalTimes_);
  Retime(embedded_, &embeddedTimes_);
}

void SubtitleRenderer::SetSecond(const std::string& script) {
  std::lock_guard<std::mutex> g(lock_);
  secondAlignment_.clear();
  ReplaceTrack(&second_, script);
  if (!second_) return;
  // Remembers the script's own alignments before PlaceSecond overwrites them in the track.
  for (int i = 0; i < second_->n_styles; ++i) secondAlignment_.push_back(second_->styles[i].Alignment);
  PlaceSecond();
}

void SubtitleRenderer::SetSecondPlacement(bool top, long long delayMs) {
  std::lock_guard<std::mutex> g(lock_);
  layerValid_ = false;
  secondTop_ = top;
  secondDelayMs_ = delayMs;
  PlaceSecond();
  // The line position and the override style of the second renderer both depend on secondTop_.
  ApplySettings();
  // libass keeps a line that stays on screen where it was until its settings change: a frame
  // size of nothing until the next drawing makes the lines take their new place at once.
  if (secondRenderer_) ass_set_frame_size(secondRenderer_, 0, 0);
}

bool SubtitleRenderer::HasSecond() {
  std::lock_guard<std::mutex> g(lock_);
  return second_ != nullptr;
}

void SubtitleRenderer::PlaceSecond() {
  if (!second_) return;
  // libass keeps alignments the SSA way: 1-3 along the bottom, 5-7 along the top.
  for (int i = 0; i < second_->n_styles && i < static_cast<int>(secondAlignment_.size()); ++i) {
    // Starts from the saved value, so switching top and bottom repeatedly does not add 4 twice.
    // Example: 2, bottom centre, becomes 6 at the top and 2 again later; middle and top alignments
    // are left alone.
    int own = secondAlignment_[static_cast<size_t>(i)];
    second_->styles[i].Alignment = secondTop_ && own >= 1 && own <= 3 ? own + 4 : own;
  }
}

std::string SubtitleRenderer::FallbackFontName() {
  std::lock_guard<std::mutex> g(lock_);
  return fallback_.Empty() ? std::string() : fallback_.family;
}

SubtitleSettings SubtitleRenderer::Settings() {
  std::lock_guard<std::mutex> g(lock_);
  return settings_;
}

bool SubtitleRenderer::HasTrack() {
  std::lock_guard<std::mutex> g(lock_);
  // Text needs a working renderer to count, while pictures are drawn without libass.
  return (renderer_ && (Active() || second_)) || !pictures_.empty() || externalPictures_;
}

void SubtitleRenderer::ApplySettings() {
  // Built once and shared by both renderers; the settings choose whether it takes effect, through
  // the override bits below.
  static ASS_Style style = DefaultStyle();
  static ASS_Style topStyle = [] {
    ASS_Style s = DefaultStyle();
    s.Alignment += 4;  // SSA numbering, as libass keeps it: bottom to top
    return s;
  }();
  for (ASS_Renderer* r : {renderer_, secondRenderer_}) {
    if (!r) continue;
    ass_set_font_scale(r, settings_.scale);
    // The main track uses the margin. The second one sits at 0 when at the top, and otherwise at
    // the larger of the margin and the lift found by AvoidMain.
    ass_set_line_position(r, r != secondRenderer_ ? settings_.margin : secondTop_ ? 0 : std::max(settings_.margin, secondLift_));
    ass_set_selective_style_override(r, r == secondRenderer_ && secondTop_ ? &topStyle : &style);
    ass_set_selective_style_override_enabled(
        r, settings_.styles ? ASS_OVERRIDE_DEFAULT
                            : ASS_OVERRIDE_FULL_STYLE | ASS_OVERRIDE_BIT_FONT_SIZE_FIELDS | ASS_OVERRIDE_BIT_BORDER);
  }
}

// Returns a pointer into the external file's cache, into pictures_ or to *sized, so the caller has
// to use it while still holding lock_.
const SubtitlePicture* SubtitleRenderer::ShownPicture(long long timeMs, int canvasW, int canvasH,
                                                      SubtitlePicture* sized) {
  // A positive delay shows subtitles later: with 500, a picture starting at 10000 appears at
  // 10500.
  long long t = timeMs - settings_.delayMs;
  const SubtitlePicture* shown = nullptr;
  if (externalPictures_) {
    // Decoded here, a display set at a time: short work even on the window thread.
    shown = externalPictures_->At(t);
  } else {
    // The latest one started, until its end.
    auto it = std::upper_bound(pictures_.begin(), pictures_.end(), t,
                               [](long long ms, const SubtitlePicture& p) { return ms < p.startMs; });
    // The search gives the first picture after t, so the one before it is the candidate. It is
    // dropped if it has ended or holds no bitmaps, the sign to clear the screen.
    if (it == pictures_.begin() || t >= std::prev(it)->endMs || std::prev(it)->bitmaps.empty()) return nullptr;
    shown = &*std::prev(it);
  }
  // Pictures without a canvas size could not be scaled, and BlendPicture would skip them.
  if (shown && (shown->canvasW <= 0 || shown->canvasH <= 0)) {
    *sized = *shown;  // an index without its size: the picture's own
    sized->canvasW = canvasW;
    sized->canvasH = canvasH;
    shown = sized;
  }
  return shown;
}

void SubtitleRenderer::SetUpFonts() {
  // Setting fonts again is costly, so it happens just after fonts were added or cleared.
  if (!fontsDirty_) return;
  // The attached fonts take part only after this; DirectWrite finds the installed ones. A
  // fallback known only by its bytes (GDI's) goes in beside the attached fonts, by its name.
  if (!fallback_.data.empty() && !fallbackAdded_) {
    ass_add_font(library_, fallback_.family.c_str(), fallback_.data.data(), static_cast<int>(fallback_.data.size()));
    fallbackAdded_ = true;
  }
  for (ASS_Renderer* r : {renderer_, secondRenderer_})
    if (r)
      ass_set_fonts(r, fallback_.file.empty() ? nullptr : fallback_.file.c_str(),
                    fallback_.data.empty() ? "Microsoft YaHei" : fallback_.family.c_str(), ASS_FONTPROVIDER_AUTODETECT,
                    nullptr, 1);
  ApplySettings();
  fontsDirty_ = false;
}

// The images belong to the renderer and last until its next frame. *changed is 0 when they equal
// those of the previous call, which DrawLayer uses to skip work.
ASS_Image* SubtitleRenderer::RenderAss(int w, int h, int videoW, int videoH, long long timeMs, int* changed) {
  ass_track* track = Active();
  *changed = 0;
  if (!renderer_ || !track) return nullptr;
  SetUpFonts();
  ass_set_frame_size(renderer_, w, h);
  // The video's own size lets libass scale effects as the script intended; the drawing size stands
  // in when it is unknown.
  ass_set_storage_size(renderer_, videoW > 0 ? videoW : w, videoH > 0 ? videoH : h);
  return ass_render_frame(renderer_, track, timeMs - settings_.delayMs, changed);
}

ASS_Image* SubtitleRenderer::RenderSecond(int w, int h, int videoW, int videoH, long long timeMs, int* changed) {
  *changed = 0;
  if (!secondRenderer_ || !second_) return nullptr;
  SetUpFonts();
  ass_set_frame_size(secondRenderer_, w, h);
  ass_set_storage_size(secondRenderer_, videoW > 0 ? videoW : w, videoH > 0 ? videoH : h);
  // Uses the second track's own delay; settings_.delayMs does not affect it.
  return ass_render_frame(secondRenderer_, second_, timeMs - secondDelayMs_, changed);
}

// Has to run after the main track is rendered and before RenderSecond, so that the second track is
// laid out with the new position in the same frame.
void SubtitleRenderer::AvoidMain(const ASS_Image* main, int h) {
  if (!secondRenderer_ || !second_ || secondTop_) return;
  // Both at the bottom: the second goes just above the first one's lines, however many.
  int top = h;
  // Images starting in the upper half are ignored: a sign at the top must not push the second
  // subtitle up the screen.
  for (const ASS_Image* i = main; i; i = i->next)
    if (i->w > 0 && i->h > 0 && i->dst_y >= h / 2) top = std::min(top, i->dst_y);
  // libass takes the position as a percentage of the height from the bottom. Example: height 1000
  // with the topmost line at 880 gives 12, plus 1 for a gap, so 13.
  const double lift = top < h ? std::min(100.0, std::ceil((h - top) * 100.0 / h) + 1) : 0;
  // An unchanged lift is not set again, so the second renderer is not disturbed while the main
  // lines stay at the same height.
  if (lift == secondLift_) return;
  secondLift_ = lift;
  ass_set_line_position(secondRenderer_, std::max(settings_.margin, lift));
}

// Blends into an opaque frame on each call and returns whether something was drawn. The second
// subtitle goes last and so lies on top.
bool SubtitleRenderer::Draw(uint8_t* bgra, int w, int h, int stride, int videoW, int videoH, long long timeMs) {
  std::lock_guard<std::mutex> g(lock_);
  if (w <= 0 || h <= 0) return false;
  layerValid_ = false;  // libass compares its next images with these now
  bool drawn = false;
  if (PictureMode()) {
    SubtitlePicture sized;
    const SubtitlePicture* shown = ShownPicture(timeMs, videoW > 0 ? videoW : w, videoH > 0 ? videoH : h, &sized);
    if (shown) BlendSubtitlePicture(bgra, w, h, stride, *shown);
    drawn = shown != nullptr;
  } else {
    int changed = 0;
    ASS_Image* images = RenderAss(w, h, videoW, videoH, timeMs, &changed);
    if (images) BlendSubtitleImages(bgra, w, h, stride, images);
    drawn = images != nullptr;
    AvoidMain(images, h);
  }
  int changed = 0;
  if (ASS_Image* second = RenderSecond(w, h, videoW, videoH, timeMs, &changed)) {
    BlendSubtitleImages(bgra, w, h, stride, second);
    drawn = true;
  }
  return drawn;
}

// Returns false when the layer already holds the right image, and the caller's buffer is then left
// untouched. True means it was rewritten; an empty layer means there is nothing to show. The same
// buffer has to be passed again for this to hold.
bool SubtitleRenderer::DrawLayer(std::vector<uint32_t>* layer, int w, int h, int videoW, int videoH, long long timeMs) {
  std::lock_guard<std::mutex> g(lock_);
  // Two values at the very bottom of the range, out of the way of picture start times, which share
  // the same key.
  const long long kNothing = LLONG_MIN, kLibass = LLONG_MIN + 1;
  const bool sameSize = layerValid_ && layerW_ == w && layerH_ == h;
  long long shownKey = kNothing;
  // The second subtitle's own renderer: its images stay valid beside the first's.
  int secondChanged = 0;
  ASS_Image* second = nullptr;
  bool secondSame = true;
  auto renderSecond = [&] {
    second = w > 0 && h > 0 ? RenderSecond(w, h, videoW, videoH, timeMs, &secondChanged) : nullptr;
    // Also compares whether a second track exists: once it is removed RenderSecond reports no
    // change, and the old lines would otherwise stay in the layer.
    secondSame = !secondChanged && layerSecond_ == (second_ != nullptr);
  };
  auto blendSecond = [&] {
    if (!second) return;
    // The main subtitle may have drawn nothing, in which case the layer is still empty and is
    // allocated here.
    if (layer->empty()) layer->assign(static_cast<size_t>(w) * h, 0);
    BlendSubtitleImagesOnLayer(reinterpret_cast<uint8_t*>(layer->data()), w, h, w * 4, second);
  };
  if (w <= 0 || h <= 0) {
    if (sameSize && layerShown_ == kNothing) return false;
    layer->clear();
  } else if (PictureMode()) {
    SubtitlePicture sized;
    const SubtitlePicture* shown = ShownPicture(timeMs, videoW > 0 ? videoW : w, videoH > 0 ? videoH : h, &sized);
    if (shown) shownKey = shown->startMs;
    // Comes before the test below, which needs to know whether the second subtitle changed.
    renderSecond();
    if (sameSize && layerShown_ == shownKey && secondSame) return false;
    layer->clear();
    if (shown) {
      layer->assign(static_cast<size_t>(w) * h, 0);
      BlendSubtitlePictureOnLayer(reinterpret_cast<uint8_t*>(layer->data()), w, h, w * 4, *shown);
    }
    blendSecond();
  } else {
    int changed = 0;
    ASS_Image* images = RenderAss(w, h, videoW, videoH, timeMs, &changed);
    shownKey = renderer_ && Active() ? kLibass : kNothing;
    // Must precede renderSecond, which lays out the second track with the lift set here.
    AvoidMain(images, h);
    renderSecond();
    if (sameSize && layerShown_ == shownKey && !changed && secondSame) return false;
    layer->clear();
    // Without images the layer stays empty unless the second subtitle fills it.
    if (images) {
      layer->assign(static_cast<size_t>(w) * h, 0);
      BlendSubtitleImagesOnLayer(reinterpret_cast<uint8_t*>(layer->data()), w, h, w * 4, images);
    }
    blendSecond();
  }
  // Reached just after a rewrite, so these fields describe what the caller's layer now holds; the
  // early returns leave them valid as they are.
  layerValid_ = true;
  layerW_ = w;
  layerH_ = h;
  layerShown_ = shownKey;
  layerSecond_ = second_ != nullptr;
  return true;
}

}  // namespace aplayer

// The configuration ids: one row per id, found by id in FindConfigRow; then what each row's
// getter and setter do (the viewer's controls act on the media open now; a refused value
// leaves the setting as it was).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aplayer/audio/sound_settings.h"
#include "aplayer/core/gbk.h"
#include "aplayer/core/media_engine.h"
#include "aplayer/video/out/screenshot.h"

namespace aplayer {
namespace {

constexpr long long kMaxAudioDelayMs = 10000;  // the packet queues hold the picture that long
constexpr double kMinSpeed = 0.25, kMaxSpeed = 4;

// The aspect override's names and values; 0 = the media's own.
bool ParseAspect(const std::string& text, double* aspect) {
  // The text is matched whole and as text, not as a number: "1.85" is found, while "1.850" and
  // "16/9" are not.
  static const struct {
    const char* name;
    double value;
  } kAspects[] = {{"auto", 0}, {"4:3", 4.0 / 3}, {"16:9", 16.0 / 9}, {"1.85", 1.85}, {"2.35", 2.35}};
  for (const auto& a : kAspects)
    if (text == a.name) {
      *aspect = a.value;
      return true;
    }
  // With no match *aspect is left untouched, so the caller must go by the result and not by the
  // value.
  return false;
}

bool IsUtf8(const std::string& text) {
  // Empty text is let through first, because MultiByteToWideChar fails on a length of 0. With no
  // output buffer it only counts characters, and MB_ERR_INVALID_CHARS turns a malformed sequence
  // into a result of 0.
  return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0) > 0;
}

bool ParseInt(const std::string& text, long long* out) {
  // strtoll would read empty text as 0 with end on the terminator, which the last test would take
  // for a valid number.
  if (text.empty()) return false;
  char* end = nullptr;
  *out = strtoll(text.c_str(), &end, 10);
  // The number must reach the end of the text: "250" passes, "250ms" does not. *out is written
  // even on failure, and a number too big for long long arrives clamped to its limit, so callers
  // check their own range afterwards.
  return end && *end == 0;
}

}  // namespace

const ConfigRow* MediaEngine::FindConfigRow(int id) {
  using E = MediaEngine;
  // A null setter marks a read-only id. Ids that share a function are told apart by the id passed
  // to it, and several of those functions end in a catch-all branch, so a new id on such a row
  // needs its own case there first.
  static const ConfigRow kRows[] = {
      {kConfigCodecPath, &E::StoredText, &E::Store},
      {kConfigGuid, &E::StoredText, &E::Store},
      {kConfigMute, &E::StoredText, &E::SetMute},
      {kConfigSubtitle, &E::StoredText, &E::SetSubtitleFile},
      {kConfigCue, &E::CueText, nullptr},
      {kConfigFramesPainted, &E::FramesPaintedText, nullptr},
      {kConfigFrameTime, &E::PlaybackCountText, nullptr},
      {kConfigFramesDropped, &E::PlaybackCountText, nullptr},
      {kConfigTracks, &E::TrackValue, nullptr},
      {kConfigAudioTrack, &E::TrackValue, &E::SelectTrack},
      {kConfigVideoTrack, &E::TrackValue, &E::SelectTrack},
      {kConfigSubtitleTrack, &E::TrackValue, &E::SelectTrack},
      {kConfigLanguages, &E::StoredText, &E::Store},
      {kConfigSubtitleDelay, &E::StoredText, &E::SetSubtitleSetting},
      {kConfigAudioDelay, &E::StoredText, &E::SetAudioDelay},
      {kConfigSpeed, &E::StoredText, &E::SetSpeed},
      {kConfigFrameStep, &E::StoredText, &E::StepFrame},
      {kConfigScreenshot, &E::StoredText, &E::Screenshot},
      {kConfigChapters, &E::MediaText, nullptr},
      {kConfigAspect, &E::StoredText, &E::SetGeometry},
      {kConfigZoom, &E::StoredText, &E::SetGeometry},
      {kConfigMediaInfo, &E::MediaText, nullptr},
      {kConfigOpenPath, &E::StoredText, &E::SetOpenPath},
      {kConfigSeekLanding, &E::SeekLandingText, nullptr},
      {kConfigDecoder, &E::DecoderText, nullptr},
      {kConfigHwDecode, &E::StoredText, &E::SetHwDecode},
      {kConfigSubtitleScale, &E::StoredText, &E::SetSubtitleSetting},
      {kConfigSubtitleMargin, &E::StoredText, &E::SetSubtitleSetting},
      {kConfigSubtitleStyles, &E::StoredText, &E::SetSubtitleSetting},
      {kConfigScrubbing, &E::StoredText, &E::SetScrubbing},
      {kConfigOsd, &E::StoredText, &E::SetOsd},
      {kConfigVideoOutput, &E::StoredText, &E::SetVideoOutput},
      {kConfigSubtitleTimeScale, &E::ExtrasText, &E::SetExtras},
      {kConfigSubtitleSync, &E::ExtrasText, &E::SetExtras},
      {kConfigSubtitleSplit, &E::ExtrasText, &E::SetExtras},
      {kConfigSubtitleSyncMegabytes, &E::ExtrasText, &E::SetExtras},
      {kConfigSecondSubtitleTrack, &E::ExtrasText, &E::SetExtras},
      {kConfigSecondSubtitleDelay, &E::ExtrasText, &E::SetExtras},
      {kConfigSecondSubtitlePosition, &E::ExtrasText, &E::SetExtras},
      {kConfigSecondLanguages, &E::ExtrasText, &E::SetExtras},
      {kConfigThumbnailAsk, &E::ThumbnailValue, &E::AskThumbnail},
      {kConfigThumbnail, &E::ThumbnailValue, nullptr},
      {kConfigThumbnailNetwork, &E::ThumbnailValue, &E::SetThumbnailNetwork},
      {kConfigTags, &E::MediaText, nullptr},
      {kConfigNormalize, &E::StoredText, &E::SetSound},
      {kConfigReplayGain, &E::StoredText, &E::SetSound},
      {kConfigAudioDevice, &E::StoredText, &E::SetSound},
      {kConfigAudioDeviceInUse, &E::SoundText, nullptr},
      {kConfigRotation, &E::PictureText, &E::SetPicture},
      {kConfigDeinterlace, &E::PictureText, &E::SetPicture},
      {kConfigBrightness, &E::PictureText, &E::SetPicture},
      {kConfigContrast, &E::PictureText, &E::SetPicture},
      {kConfigSaturation, &E::PictureText, &E::SetPicture},
      {kConfigGamma, &E::PictureText, &E::SetPicture},
      {kConfigCookie, &E::StoredText, &E::Store},
  };
  // The table is static, so the returned pointer stays valid. Null means the id has no row, which
  // GetConfig and SetConfig treat as plain stored text.
  for (const ConfigRow& row : kRows)
    if (row.id == id) return &row;
  return nullptr;
}

int MediaEngine::GetConfig(int id, char* buffer, int size) {
  const ConfigRow* row = FindConfigRow(id);
  std::string value = (this->*(row ? row->get : &MediaEngine::StoredText))(id);
  // A null buffer or a size of 0 skips the copy, so a caller can ask for the length alone.
  if (buffer && size > 0) {
    // One byte is kept for the terminator: "software" read into 5 bytes gives "soft".
    size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
    memcpy(buffer, value.data(), n);
    buffer[n] = 0;
  }
  // The full length is returned, not the part copied, and the terminator is not counted. A result
  // of size or more tells the caller the text was cut.
  return static_cast<int>(value.size());
}

int MediaEngine::SetConfig(int id, const char* value) {
  const ConfigRow* row = FindConfigRow(id);
  // Only a listed id without a setter is refused here; an id with no row goes on to Store.
  if (row && !row->set) return 0;  // read-only
  std::string text = value ? value : "";
  return (this->*(row ? row->set : &MediaEngine::Store))(id, text);
}

// ---- getters ----

std::string MediaEngine::StoredText(int id) {
  std::lock_guard<std::mutex> g(configLock_);
  auto it = config_.find(id);
  // An id never set reads the same as one set to empty text. The string is copied out while the
  // lock is held.
  return it != config_.end() ? it->second : std::string();
}

std::string MediaEngine::CueText(int) { return subtitles_.Cue(); }

std::string MediaEngine::FramesPaintedText(int) { return std::to_string(view_.FramesPainted()); }

std::string MediaEngine::TrackValue(int id) {
  // Empty text means nothing is playing, whereas "-1" at the end means media is playing with no
  // selected track of this kind.
  if (!Playing()) return "";
  std::vector<TrackRecord> tracks = TrackList();
  if (id == kConfigTracks) return qv::WideToGbk(qv::Utf8ToWide(FormatTrackList(tracks)));
  TrackKind kind = id == kConfigAudioTrack ? TrackKind::kAudio
                   : id == kConfigVideoTrack ? TrackKind::kVideo
                                             : TrackKind::kSubtitle;
  // Ids are numbered per kind, so the kind has to be compared as well as the selected flag.
  for (const TrackRecord& t : tracks)
    if (t.kind == kind && t.selected) return std::to_string(t.id);
  return "-1";
}

std::string MediaEngine::SeekLandingText(int) {
  std::lock_guard<std::mutex> g(playbackLock_);
  int landing = playback_ ? playback_->SeekLanding() : -1;
  // A negative landing, also used when there is no playback, reads as empty; 0 reads "exact" and
  // anything above reads "keyframe".
  return landing < 0 ? "" : landing ? "keyframe" : "exact";
}

std::string MediaEngine::PlaybackCountText(int id) {
  std::lock_guard<std::mutex> g(playbackLock_);
  // Without a playback both counts read "0" rather than empty text.
  long long n = !playback_ ? 0 : id == kConfigFrameTime ? playback_->FrameTimeMs() : playback_->FramesDropped();
  return std::to_string(n);
}

std::string MediaEngine::DecoderText(int) {
  std::lock_guard<std::mutex> g(playbackLock_);
  return playback_ ? playback_->DecoderName() : "";
}

std::string MediaEngine::PictureText(int id) {
  std::lock_guard<std::mutex> g(configLock_);
  switch (id) {
    case kConfigRotation: return std::to_string(picture_.rotation);
    case kConfigDeinterlace:
      return picture_.deinterlace == DeinterlaceMode::kOn ? "on" : picture_.deinterlace == DeinterlaceMode::kOff ? "off" : "auto";
    case kConfigBrightness: return std::to_string(picture_.brightness);
    case kConfigContrast: return std::to_string(picture_.contrast);
    case kConfigSaturation: return std::to_string(picture_.saturation);
    // Any id without a case above would read as gamma.
    default: return std::to_string(picture_.gamma);
  }
}

std::string MediaEngine::MediaText(int id) {
  std::lock_guard<std::mutex> g(stateLock_);
  return id == kConfigChapters ? chapters_ : id == kConfigTags ? tags_ : mediaInfo_;
}

std::string MediaEngine::ThumbnailValue(int id) {
  if (id == kConfigThumbnail) return thumbnails_.Picture();
  if (id == kConfigThumbnailNetwork) return thumbnails_.NetworkAllowed();
  return "";  // an ask is no setting: nothing to read back
}

std::string MediaEngine::SoundText(int id) { return SoundSettingValue(id, StoredText(id), audio_); }

// ---- setters ----

// The player asks while the pointer moves over the bar: never waits (the picture comes later, 661).
int MediaEngine::AskThumbnail(int, const std::string& text) { return Playing() ? thumbnails_.Ask(text) : 0; }

int MediaEngine::SetThumbnailNetwork(int, const std::string& text) { return thumbnails_.SetNetworkAllowed(text); }

int MediaEngine::Store(int id, const std::string& text) {
  std::lock_guard<std::mutex> g(configLock_);
  config_[id] = text;
  return 1;
}

int MediaEngine::SetMute(int id, const std::string& text) {
  Store(id, text);
  // Only the exact text "1" mutes; "true" or empty text unmutes. The flag is set before
  // ApplyVolume is called.
  muted_ = text == "1";
  ApplyVolume();
  return 1;
}

int MediaEngine::SetSubtitleFile(int id, const std::string& text) {
  Store(id, text);
  extras_.SubtitleChanged();
  return subtitles_.LoadFile(qv::GbkToWide(text)) ? 1 : 0;
}

int MediaEngine::SetSubtitleSetting(int id, const std::string& text) {
  Store(id, text);
  // The parser works on a copy, so subs_ gets new settings only once the text was accepted, with
  // the other fields carried over.
  SubtitleSettings settings = subs_.Settings();
  if (!ParseSubtitleSetting(id, text, &settings)) return 0;
  subs_.SetSettings(settings);
  window_.Redraw();  // a paused picture shows it too
  return 1;
}

// The timing found from the sound and the second subtitle (subtitle_extras.h).
std::string MediaEngine::ExtrasText(int id) { return extras_.Get(id); }

int MediaEngine::SetExtras(int id, const std::string& text) { return extras_.Set(id, text); }

SubtitleExtrasHost MediaEngine::ExtrasHost() {
  // The host holds pointers into this engine and callbacks that capture it, so it must not be used
  // after the engine is gone. Several callbacks take stateLock_ or configLock_ themselves; calling
  // them with that lock held would deadlock.
  SubtitleExtrasHost h;
  h.subs = &subs_;
  h.selection = &subtitles_;
  h.playing = [this] { return Playing(); };
  h.tracks = [this] { return TrackList(); };
  h.url = [this] {
    std::lock_guard<std::mutex> g(stateLock_);
    return mediaUrl_;
  };
  h.cookie = [this] { return StoredText(kConfigCookie); };
  // A delay found by the extras bypasses SetSubtitleSetting, so its text is stored here too and
  // kConfigSubtitleDelay reads back the value in use.
  h.setDelay = [this](long long ms) {
    SubtitleSettings settings = subs_.Settings();
    settings.delayMs = ms;
    subs_.SetSettings(settings);
    Store(kConfigSubtitleDelay, std::to_string(ms));
    window_.Redraw();
  };
  h.message = [this](const std::wstring& text) { view_.SetOsd(text); };
  h.repaint = [this] { window_.Redraw(); };
  return h;
}

int MediaEngine::SetScrubbing(int id, const std::string& text) {
  Store(id, text);
  std::lock_guard<std::mutex> g(playbackLock_);
  // The text is stored with or without a playback, but only an open one is told.
  if (playback_) playback_->SetScrubbing(text == "1");
  return 1;
}

int MediaEngine::SetOpenPath(int id, const std::string& text) {
  // TakeOpenPath decodes this text as UTF-8, so malformed text is turned away before it is stored.
  // Empty text passes.
  if (!IsUtf8(text)) return 0;
  return Store(id, text);
}

int MediaEngine::SetSound(int id, const std::string& text) {
  {
    // This inner block ends before Store takes configLock_, so the two locks are not held
    // together.
    std::lock_guard<std::mutex> g(playbackLock_);
    // The playback pointer is null when nothing is open; the setting is still judged, and stored
    // if accepted.
    if (!SetSoundSetting(id, text, playback_.get(), audio_)) return 0;
  }
  return Store(id, text);
}

int MediaEngine::SetOsd(int id, const std::string& text) {
  view_.SetOsd(qv::GbkToWide(text));
  return Store(id, text);
}

int MediaEngine::SetHwDecode(int id, const std::string& text) {
  if (text != "auto" && text != "software") return 0;
  return Store(id, text);
}

int MediaEngine::SetVideoOutput(int id, const std::string& text) {
  if (text != "auto" && text != "d3d11" && text != "gdi") return 0;
  return Store(id, text);
}

// The picture settings are the engine's: kept from one media to the next, taken at once by
// the media open now (a paused one shows its picture again made the new way).
int MediaEngine::SetPicture(int id, const std::string& text) {
  PictureSettings next;
  {
    std::lock_guard<std::mutex> g(configLock_);
    // The change is made on a copy and written back after the checks, so a refused value leaves
    // picture_ as it was.
    next = picture_;
  }
  long long n = 0;
  if (id == kConfigDeinterlace) {
    if (text == "auto") next.deinterlace = DeinterlaceMode::kAuto;
    else if (text == "on") next.deinterlace = DeinterlaceMode::kOn;
    else if (text == "off") next.deinterlace = DeinterlaceMode::kOff;
    else return 0;
  } else if (!ParseInt(text, &n)) {
    return 0;
  } else if (id == kConfigRotation) {
    // Only these four quarter turns are taken: "-90" and "360" are refused, not wrapped round.
    if (n != 0 && n != 90 && n != 180 && n != 270) return 0;
    next.rotation = static_cast<int>(n);
  } else {
    // The check runs on the long long, so the later cast to int cannot lose anything.
    if (n < -100 || n > 100) return 0;
    // The reference points into the local copy, so the assignment below reaches whichever field
    // the id chose.
    int& field = id == kConfigBrightness ? next.brightness
                 : id == kConfigContrast ? next.contrast
                 : id == kConfigSaturation ? next.saturation
                                           : next.gamma;
    field = static_cast<int>(n);
  }
  {
    std::lock_guard<std::mutex> g(configLock_);
    picture_ = next;
  }
  std::lock_guard<std::mutex> g(playbackLock_);
  if (playback_) {
    playback_->SetPicture(next);
    // Seeking to the current position makes the paused frame again with the new settings. State()
    // runs with playbackLock_ held, so it must not take that lock.
    if (State() == kStatePaused) playback_->Seek(playback_->PositionMs());
  }
  return 1;
}

int MediaEngine::SelectTrack(int configId, const std::string& text) {
  TrackKind kind = configId == kConfigAudioTrack ? TrackKind::kAudio
                   : configId == kConfigVideoTrack ? TrackKind::kVideo
                                                   : TrackKind::kSubtitle;
  long long id;
  // ParseInt comes first because id has no value until it has run. -1 stands for no track, and the
  // INT_MAX limit keeps the casts to int exact.
  if (!ParseInt(text, &id) || id < -1 || id > INT_MAX || !Playing()) return 0;
  if (kind == TrackKind::kSubtitle) {
    extras_.SubtitleChanged();  // a timing being found was for the one shown so far
    // A subtitle file: listed after the media's own tracks.
    int shown = subtitles_.ShowListed(TrackList(), static_cast<int>(id));
    // A result of 0 or more is the final answer for a listed file. A negative one means the id was
    // not handled there, and the playback's own tracks are tried next.
    if (shown >= 0) return shown;
  }
  {
    std::lock_guard<std::mutex> g(playbackLock_);
    // Returning here on refusal leaves a shown subtitle file in place, since it is hidden only
    // after the switch succeeded. Nothing is stored: TrackValue reads the selection from the live
    // track list.
    if (!playback_ || !playback_->SelectTrack(kind, static_cast<int>(id))) return 0;
  }
  // One subtitle at a time: the media's track (or none) hides the file shown.
  if (kind == TrackKind::kSubtitle) subtitles_.HideFile();
  return 1;
}

int MediaEngine::SetAudioDelay(int id, const std::string& text) {
  long long ms;
  // Both limits are included: "-10000" and "10000" are taken, "10001" is refused.
  if (!ParseInt(text, &ms) || ms < -kMaxAudioDelayMs || ms > kMaxAudioDelayMs || !Playing()) return 0;
  {
    std::lock_guard<std::mutex> g(playbackLock_);
    // Playing() was asked without this lock, so the playback may have gone since and is tested
    // again.
    if (!playback_) return 0;
    playback_->SetAudioDelay(ms);
  }
  // The parsed number is stored, not the text given: "+0250" reads back as "250".
  return Store(id, std::to_string(ms));
}

int MediaEngine::SetSpeed(int id, const std::string& text) {
  char* end = nullptr;
  // Empty text never reaches strtod, so end stays null and the next test refuses it.
  double speed = text.empty() ? 0 : strtod(text.c_str(), &end);
  // isfinite is needed because NaN would slip through both range comparisons. The 1e-9 slack keeps
  // rounding from refusing a value right at 0.25 or 4.
  if (!end || *end || !std::isfinite(speed) || speed < kMinSpeed - 1e-9 || speed > kMaxSpeed + 1e-9 || !Playing())
    return 0;
  {
    std::lock_guard<std::mutex> g(playbackLock_);
    if (!playback_) return 0;
    playback_->SetSpeed(speed);
  }
  char shown[32];
  // "%g" drops trailing zeros and keeps six significant digits, so "1.50" reads back as "1.5".
  snprintf(shown, sizeof(shown), "%g", speed);
  return Store(id, shown);
}

int MediaEngine::StepFrame(int, const std::string& text) {
  int w, h;
  VideoSize(&w, &h);
  if ((text != "1" && text != "-1") || !Playing() || w <= 0) return 0;  // sound alone has no frames
  Command c{Command::Step};
  c.start = text == "1" ? 1 : -1;
  // The step is only queued here; the result is that of Post, not a sign that the frame is already
  // on screen.
  return Post(std::move(c));
}

int MediaEngine::Screenshot(int, const std::string& utf8Path) {
  if (!Playing() || utf8Path.empty() || !IsUtf8(utf8Path)) return 0;
  FramePtr frame;
  double aspect = 0;
  PictureLook look;
  {
    std::lock_guard<std::mutex> g(playbackLock_);
    // Frame, aspect and look are fetched under one hold of the lock, so all three come from the
    // same playback. Without one, frame stays null and the result is 0.
    if (playback_) frame = playback_->ShownFrame(view_.AspectOverride(), &aspect), look = playback_->ShownLook();
  }
  // Converted and encoded outside the lock: a close is not held up by it.
  return frame && SaveFramePng(frame.get(), aspect, qv::Utf8ToWide(utf8Path), look) ? 1 : 0;
}

int MediaEngine::SetGeometry(int id, const std::string& text) {
  double aspect = 0;
  // The conditional picks the check by id: an aspect must be a name in the table, a zoom must be
  // "0" or "1". Everything is checked before Store, so a refused text changes nothing.
  if (!Playing() || (id == kConfigAspect ? !ParseAspect(text, &aspect) : text != "0" && text != "1")) return 0;
  Store(id, text);
  if (id == kConfigAspect)
    view_.SetAspectOverride(aspect);
  else
    view_.SetZoom(text == "1");
  return 1;
}

// 614 is taken by the open it was set for.
std::wstring MediaEngine::TakeOpenPath() {
  std::lock_guard<std::mutex> g(configLock_);
  auto it = config_.find(kConfigOpenPath);
  // An empty path tells the caller that none was set; a stored empty text gives the same result.
  if (it == config_.end()) return std::wstring();
  std::wstring path = qv::Utf8ToWide(it->second);
  // Found and erased under one lock, so a path set once serves a single open.
  config_.erase(it);
  return path;
}

void MediaEngine::ResetViewerGeometry() {
  {
    std::lock_guard<std::mutex> g(configLock_);
    // Written directly because SetGeometry refuses when nothing is playing, and calling Store here
    // would lock configLock_ a second time.
    config_[kConfigAspect] = "auto";
    config_[kConfigZoom] = "0";
  }
  // The view is set as well, so that what it shows matches the texts just written.
  view_.SetAspectOverride(0);
  view_.SetZoom(false);
}

}  // namespace aplayer

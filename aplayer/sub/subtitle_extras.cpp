#include "aplayer/sub/subtitle_extras.h"

#include <cerrno>
#include <cstdlib>

#include "aplayer/core/engine_ids.h"
#include "aplayer/core/gbk.h"
#include "aplayer/sub/subtitle_render.h"
#include "aplayer/sub/subtitle_selection.h"

namespace aplayer {

namespace {

constexpr long long kMaxSecondDelayMs = 600000;

bool ParseLong(const std::string& text, long long* out) {
  if (text.empty() || text.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || !end || *end) return false;
  *out = v;
  return true;
}

// Subtitles of pictures have no cues to time and no text to draw a second time.
bool IsTextCodec(const std::string& codec) {
  for (const char* picture : {"hdmv_pgs_subtitle", "dvd_subtitle", "dvb_subtitle", "xsub", "dvb_teletext", "sup", "idx"})
    if (codec == picture) return false;
  return !codec.empty();
}

const TrackRecord* Shown(const std::vector<TrackRecord>& tracks, TrackKind kind) {
  for (const TrackRecord& t : tracks)
    if (t.kind == kind && t.selected) return &t;
  return nullptr;
}

}  // namespace

SubtitleExtras::SubtitleExtras(SubtitleExtrasHost host) : host_(std::move(host)) {}

SubtitleExtras::~SubtitleExtras() { Shutdown(); }

void SubtitleExtras::Shutdown() {
  sync_.Cancel();
  second_.Cancel();
}

bool SubtitleExtras::Handles(int id) {
  return id >= kConfigSubtitleTimeScale && id <= kConfigSecondLanguages;
}

void SubtitleExtras::Store(int id, const std::string& value) {
  std::lock_guard<std::mutex> g(lock_);
  values_[id] = value;
}

std::string SubtitleExtras::Load(int id, const std::string& fallback) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = values_.find(id);
  return it == values_.end() ? fallback : it->second;
}

SubtitleTimeMap SubtitleExtras::TimeMap() {
  std::lock_guard<std::mutex> g(lock_);
  return map_;
}

void SubtitleExtras::ApplyMap() {
  SubtitleTimeMap map = TimeMap();
  host_.subs->SetTimeMap(map);
  host_.selection->SetTimeMap(map);  // the cue text (505) follows it too
  host_.repaint();
}

std::string SubtitleExtras::Get(int id) {
  switch (id) {
    case kConfigSubtitleSync: return state_.Text();
    case kConfigSubtitleTimeScale: return Load(id, "1");
    case kConfigSubtitleSyncMegabytes: return Load(id, "1024");
    case kConfigSecondSubtitleTrack: return Load(id, "-1");
    case kConfigSecondSubtitleDelay: return Load(id, "0");
    case kConfigSecondSubtitlePosition: return Load(id, "top");
    default: return Load(id, "");
  }
}

int SubtitleExtras::Set(int id, const std::string& text) {
  long long n = 0;
  switch (id) {
    case kConfigSubtitleTimeScale:
    case kConfigSubtitleSplit: {
      SubtitleTimeMap map = TimeMap();
      if (!(id == kConfigSubtitleTimeScale ? ParseTimeScale(text, &map) : ParseTimeSplit(text, &map))) return 0;
      {
        std::lock_guard<std::mutex> g(lock_);
        map_ = map;
        values_[id] = id == kConfigSubtitleTimeScale ? TimeScaleText(map.scale) : text;
      }
      ApplyMap();
      return 1;
    }
    case kConfigSubtitleSync:
      if (text == "1") return StartSync();
      if (text == "restore") return Restore();
      if (text != "0") return 0;
      SubtitleChanged();  // the same as when the subtitle changes
      return 1;
    case kConfigSubtitleSyncMegabytes:
      if (!ParseLong(text, &n) || n < 1 || n > (1 << 20)) return 0;
      Store(id, std::to_string(n));
      return 1;
    case kConfigSecondSubtitleTrack: return ChooseSecond(text);
    case kConfigSecondSubtitleDelay:
    case kConfigSecondSubtitlePosition: {
      if (id == kConfigSecondSubtitleDelay && (!ParseLong(text, &n) || n < -kMaxSecondDelayMs || n > kMaxSecondDelayMs))
        return 0;
      if (id == kConfigSecondSubtitlePosition && text != "top" && text != "bottom") return 0;
      Store(id, id == kConfigSecondSubtitleDelay ? std::to_string(n) : text);
      ParseLong(Get(kConfigSecondSubtitleDelay), &n);
      host_.subs->SetSecondPlacement(Get(kConfigSecondSubtitlePosition) == "top", n);
      host_.repaint();
      return 1;
    }
    case kConfigSecondLanguages: Store(id, text); return 1;
    default: return 0;
  }
}

int SubtitleExtras::StartSync() {
  if (!host_.playing()) return 0;
  const std::vector<TrackRecord> tracks = host_.tracks();
  const TrackRecord* shown = Shown(tracks, TrackKind::kSubtitle);
  if (!shown || !IsTextCodec(shown->codec)) return 0;
  SubtitleSyncRequest request;
  if (shown->external) {
    request.cues = host_.selection->FileCues();
    if (request.cues.empty()) return 0;
  } else {
    request.subtitleStream = shown->stream;
  }
  if (const TrackRecord* sound = Shown(tracks, TrackKind::kAudio)) request.audioStream = sound->stream;
  request.url = host_.url();
  request.cookie = host_.cookie();
  long long megabytes = 1024;
  ParseLong(Get(kConfigSubtitleSyncMegabytes), &megabytes);
  request.maxNetworkBytes = megabytes << 20;
  state_.Running(0);
  host_.message(SubtitleSyncState::ProgressMessage(0));
  sync_.Start(
      std::move(request),
      [this](int percent) {
        state_.Running(percent);
        host_.message(SubtitleSyncState::ProgressMessage(percent));
      },
      [this](const SubtitleSyncResult& result) {
        if (result.outcome == SubtitleSyncOutcome::kAligned) {
          const SubtitleTiming& t = result.timing;
          SubtitleTimeMap map;
          map.scale = t.scale;
          if (t.has_split) {
            map.splitMs = t.split_ms;
            map.jumpMs = t.second_delay_ms - t.delay_ms;
          }
          {
            std::lock_guard<std::mutex> g(lock_);
            map_ = map;
            values_[kConfigSubtitleTimeScale] = TimeScaleText(map.scale);
            values_[kConfigSubtitleSplit] =
                t.has_split ? std::to_string(map.splitMs) + " " + std::to_string(map.jumpMs) : std::string();
          }
          host_.setDelay(t.delay_ms);
          ApplyMap();
        }
        state_.Finished(result);
        host_.message(SubtitleSyncState::ResultMessage(result));
      });
  return 1;
}

int SubtitleExtras::Restore() {
  if (sync_.Cancel()) state_.Cancelled();
  {
    std::lock_guard<std::mutex> g(lock_);
    map_ = SubtitleTimeMap();
    values_[kConfigSubtitleTimeScale] = "1";
    values_[kConfigSubtitleSplit] = "";
  }
  host_.setDelay(0);
  ApplyMap();
  return 1;
}

int SubtitleExtras::ChooseSecond(const std::string& text) {
  long long id = 0;
  if (!ParseLong(text, &id) || id < -1 || id > 1000000 || !host_.playing()) return 0;
  if (id == -1) {
    second_.Cancel();
    host_.subs->SetSecond(std::string());
    Store(kConfigSecondSubtitleTrack, "-1");
    host_.repaint();
    return 1;
  }
  const std::vector<TrackRecord> tracks = host_.tracks();
  const TrackRecord* t = FindTrack(tracks, TrackKind::kSubtitle, static_cast<int>(id));
  if (!t || !IsTextCodec(t->codec)) return 0;
  second_.Cancel();
  if (t->external) {
    std::string script;
    if (!SubtitleSelection::ReadTextFile(qv::Utf8ToWide(t->detail), &script)) return 0;
    host_.subs->SetSecond(script);
    host_.repaint();
  } else {
    // The media's own track is read whole beside playback; it shows once that is done.
    host_.subs->SetSecond(std::string());
    SubtitleSyncRequest request;
    request.url = host_.url();
    request.cookie = host_.cookie();
    request.subtitleStream = t->stream;
    request.wholeTrack = true;
    long long megabytes = 1024;
    ParseLong(Get(kConfigSubtitleSyncMegabytes), &megabytes);
    request.maxNetworkBytes = megabytes << 20;
    second_.Start(std::move(request), nullptr, [this](const SubtitleSyncResult& result) {
      if (result.outcome != SubtitleSyncOutcome::kTrack) {
        host_.message(L"第二字幕无法读取");
        return;
      }
      host_.subs->SetSecond(result.script);
      host_.repaint();
    });
  }
  Store(kConfigSecondSubtitleTrack, std::to_string(id));
  return 1;
}

void SubtitleExtras::MediaOpening() {
  if (sync_.Cancel()) state_.Cancelled();
  second_.Cancel();
  {
    std::lock_guard<std::mutex> g(lock_);
    map_ = SubtitleTimeMap();
    for (int id : {kConfigSubtitleTimeScale, kConfigSubtitleSplit, kConfigSecondSubtitleTrack, kConfigSecondSubtitleDelay})
      values_.erase(id);
  }
  host_.subs->SetSecond(std::string());
  long long delay = 0;
  host_.subs->SetSecondPlacement(Get(kConfigSecondSubtitlePosition) == "top", delay);
}

void SubtitleExtras::SubtitleChanged() {
  if (!sync_.Cancel()) return;
  state_.Cancelled();
  host_.message(L"字幕自动同步已取消");
}

void SubtitleExtras::MediaOpened() {
  const std::vector<std::string> languages = ParseLanguages(Get(kConfigSecondLanguages));
  if (languages.empty()) return;
  const std::vector<TrackRecord> tracks = host_.tracks();
  for (const std::string& language : languages)
    for (const TrackRecord& t : tracks)
      if (t.kind == TrackKind::kSubtitle && !t.selected && IsTextCodec(t.codec) && SameLanguage(t.language, language)) {
        ChooseSecond(std::to_string(t.id));
        return;
      }
}

}  // namespace aplayer

// The media's tracks: the list, the choice at open (playback.cpp) and switches while playing;
// the viewer's timing controls (audio delay, speed, frame step).
#include "aplayer/demux/playback.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>

namespace aplayer {
namespace {

std::string Tag(AVDictionary* metadata, const char* key) {
  AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

}  // namespace

void Playback::SetLanguages(std::vector<std::string> languages) {
  std::lock_guard<std::mutex> g(trackLock_);
  languages_ = std::move(languages);
}

// At open: one record per picture, sound and subtitle stream, ids counted per kind.
void Playback::BuildTracks() {
  std::lock_guard<std::mutex> g(trackLock_);
  tracks_.clear();
  int next[3] = {0, 0, 0};
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* s = format_->streams[i];
    const AVCodecParameters* p = s->codecpar;
    TrackRecord t;
    char detail[64] = "";
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      t.kind = TrackKind::kVideo;
      snprintf(detail, sizeof(detail), "%dx%d", p->width, p->height);
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      t.kind = TrackKind::kAudio;
      snprintf(detail, sizeof(detail), "%dch %dHz", p->ch_layout.nb_channels, p->sample_rate);
    } else if (p->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      t.kind = TrackKind::kSubtitle;
    } else {
      continue;
    }
    t.id = next[static_cast<int>(t.kind)]++;
    t.stream = static_cast<int>(i);
    const char* codec = avcodec_get_name(p->codec_id);
    t.codec = codec ? codec : "";
    t.language = Tag(s->metadata, "language");
    t.title = Tag(s->metadata, "title");
    t.isDefault = (s->disposition & AV_DISPOSITION_DEFAULT) != 0;
    t.forced = (s->disposition & AV_DISPOSITION_FORCED) != 0;
    // Subtitles: text or pictures, each when there is someone to hand them to.
    t.playable = avcodec_find_decoder(p->codec_id) != nullptr &&
                 (t.kind != TrackKind::kSubtitle || (IsTextSubtitle(p) && events_.cue) ||
                  (IsPictureSubtitle(p) && events_.picture));
    t.detail = detail;
    tracks_.push_back(std::move(t));
  }
}

std::vector<TrackRecord> Playback::Tracks() {
  std::lock_guard<std::mutex> g(trackLock_);
  std::vector<TrackRecord> out = tracks_;
  for (TrackRecord& t : out) {
    int in = t.kind == TrackKind::kVideo ? (info_.video ? videoIndex_.load() : -1)
             : t.kind == TrackKind::kAudio ? (audioOn_ ? audioIndex_.load() : -1)
                                           : (SubtitlesShown() ? subtitleIndex_.load() : -1);
    t.selected = t.stream >= 0 && t.stream == in;
  }
  return out;
}

int Playback::SelectedTrack(TrackKind kind) {
  for (const TrackRecord& t : Tracks())
    if (t.kind == kind && t.selected) return t.id;
  return -1;
}

bool Playback::SelectTrack(TrackKind kind, int id) {
  int stream = -1;
  {
    std::lock_guard<std::mutex> g(trackLock_);
    bool on = kind == TrackKind::kVideo ? info_.video : kind == TrackKind::kAudio ? audioOn_ : SubtitlesShown();
    if (!on) return false;
    if (kind != TrackKind::kSubtitle || id != -1) {
      const TrackRecord* t = FindTrack(tracks_, kind, id);
      if (!t || !t->playable || t->stream < 0) return false;
      stream = t->stream;
    }
    std::atomic<int>& current = kind == TrackKind::kVideo   ? videoIndex_
                                : kind == TrackKind::kAudio ? audioIndex_
                                                            : subtitleIndex_;
    int& asked = kind == TrackKind::kVideo ? switchVideo_ : kind == TrackKind::kAudio ? switchAudio_ : switchSubtitle_;
    if (stream == current && asked == -2) return true;
    asked = stream;
  }
  switchPending_ = true;
  // The new track's packets at the position were passed over: read them again from there.
  if (stream >= 0)
    Seek(PositionMs());
  else
    wake_.notify_all();
  return true;
}

// Demux thread: the streams read change before the seek that follows.
void Playback::ApplyTrackSwitch() {
  int video, audio, subtitle;
  {
    std::lock_guard<std::mutex> g(trackLock_);
    video = switchVideo_;
    audio = switchAudio_;
    subtitle = switchSubtitle_;
    switchVideo_ = switchAudio_ = switchSubtitle_ = -2;
  }
  auto change = [this](std::atomic<int>& index, int to) {
    if (to == -2 || to == index) return false;
    int from = index;
    if (from >= 0 && from < static_cast<int>(format_->nb_streams)) format_->streams[from]->discard = AVDISCARD_ALL;
    if (to >= 0) format_->streams[to]->discard = AVDISCARD_DEFAULT;
    index = to;
    return true;
  };
  // The decoding threads open the new decoders when the new stream's packets reach them.
  change(videoIndex_, video);
  change(audioIndex_, audio);
  if (change(subtitleIndex_, subtitle)) {
    avcodec_free_context(&subtitleCodec_);
    const StreamInfo* si = subtitle >= 0 ? &streams_[subtitle] : nullptr;
    pictureSubtitles_ = si && si->par && IsPictureSubtitle(si->par);
    if (si) subtitleCodec_ = OpenDecoder(subtitle);
    if (events_.cuesReset) events_.cuesReset(subtitleCodec_ && !pictureSubtitles_, SubtitleHeader());
  }
}

void Playback::SetAudioDelay(long long ms) { audioDelayMs_ = ms; }

void Playback::SetSpeed(double speed) {
  speed_ = speed;
  // The sound already in the device was made for the old speed: played again from the
  // position through the new filter. Without sound the clock changes pace at once.
  if (audioOn_)
    Seek(PositionMs());
  else
    clock_.SetRate(speed);
}

void Playback::StepFrame(int direction) {
  if (!info_.video) return;
  {
    std::lock_guard<std::mutex> g(gateLock_);
    stepped_ = true;
    if (direction < 0) {
      // Decoded again from the key frame before, up to the frame before the one on screen.
      stepRequests_ = 0;
      landOnFrame_ = true;
      seekPending_ = true;
      seekFrom_ = frameTimeMs_;
      seekTarget_ = std::max(0ll, frameTimeMs_.load() - 1);
      seeking_ = true;
    }
  }
  if (direction > 0)
    ++stepRequests_;
  else
    wake_.notify_all();
}

}  // namespace aplayer

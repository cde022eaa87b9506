// MediaEngine: one child window (a VideoWindow, made on the caller's thread, which also
// receives every event) + one control thread that runs commands and pipeline events in order
// and owns the current Playback (playback.h). The subtitles shown are a SubtitleSelection's.
// engine.cpp: commands, states, the control thread; engine_config.cpp: the configuration ids.
#pragma once
#include <windows.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aplayer/audio/audio_output.h"
#include "aplayer/caller/engine_api.h"
#include "aplayer/core/engine_ids.h"
#include "aplayer/demux/playback.h"
#include "aplayer/demux/tracks.h"
#include "aplayer/sub/subtitle_extras.h"
#include "aplayer/sub/subtitle_render.h"
#include "aplayer/sub/subtitle_selection.h"
#include "aplayer/video/out/video_view.h"
#include "aplayer/video/out/video_window.h"
#include "aplayer/video/thumbnail_service.h"

namespace aplayer {

class MediaEngine;

// One configuration id: how it reads and how it is set (1 taken, 0 refused). The table is in
// engine_config.cpp; an id it lacks is a plain text kept as set.
struct ConfigRow {
  int id;
  std::string (MediaEngine::*get)(int id);
  int (MediaEngine::*set)(int id, const std::string& text);  // nullptr: read-only
};

class MediaEngine final : public Engine {
 public:
  MediaEngine(HINSTANCE module, EventSink sink, void* context);
  bool Start(HWND parent, int x, int y, int w, int h);

  // ---- Engine interface (any thread) ----
  void Destroy() override;
  HWND Window() override { return window_.Handle(); }
  int Open(const wchar_t* url) override;
  int Close() override;
  int Play() override;
  int Pause() override;
  int SetLogo(HBITMAP logo) override;
  int State() override;
  int Duration() override;
  int Position() override;
  int Seek(int ms) override;
  int VideoWidth() override;
  int VideoHeight() override;
  int Volume() override { return volume_; }
  int SetVolume(int v) override;
  int IsSeeking() override;
  int BufferProgress() override;
  int GetConfig(int id, char* buffer, int size) override;
  int SetConfig(int id, const char* value) override;

 private:
  struct Command {
    enum Type { Open, Close, Play, Pause, Started, Ended, Cue, CuesReset, Step } type;
    std::wstring url;
    int generation = 0;
    bool failed = false;
    long long start = 0, end = 0;
    std::string text;
    std::string assLines;
    bool textTrack = false;  // CuesReset: the new track is text (its header in `text`)
  };
  struct QueuedEvent {
    int kind, a, b, c;
    std::wstring text;
  };

  ~MediaEngine();

  bool Playing();
  int Post(Command&& c);
  void Emit(int kind, int a, int b = 0, int c = 0, const std::wstring& text = std::wstring());
  void SetState(int s);
  void SetBuffer(int percent, bool always = false);
  void ApplyVolume();
  void AbortPlayback();
  PlaybackEvents EventsFor(int generation);

  // control thread
  void ControlThread();
  void DoOpen(const std::wstring& url);
  bool NewerCommandWaiting();
  void DoClose();
  void Fail(bool brokeOff = false);
  void Teardown(bool keepSubtitles = false);

  // window thread
  void Mouse(UINT msg, WPARAM wp, LPARAM lp);
  CueOnScreen CueNow();
  bool WindowDestroyed();
  bool DestroyCalled();
  void DrainEvents();

  void VideoSize(int* w, int* h);
  std::vector<TrackRecord> TrackList();

  // ---- configuration (engine_config.cpp) ----
  static const ConfigRow* FindConfigRow(int id);
  std::string StoredText(int id);
  int Store(int id, const std::string& text);
  std::string CueText(int id);
  std::string FramesPaintedText(int id);
  std::string TrackValue(int id);
  std::string SeekLandingText(int id);
  std::string PlaybackCountText(int id);
  std::string DecoderText(int id);
  std::string MediaText(int id);
  std::string SoundText(int id);
  std::string PictureText(int id);
  int SetPicture(int id, const std::string& text);
  int SetMute(int id, const std::string& text);
  int SetSubtitleFile(int id, const std::string& text);
  int SetSubtitleSetting(int id, const std::string& text);
  int SetScrubbing(int id, const std::string& text);
  int SetOpenPath(int id, const std::string& text);
  int SetOsd(int id, const std::string& text);
  int SetHwDecode(int id, const std::string& text);
  int SetVideoOutput(int id, const std::string& text);
  int SelectTrack(int id, const std::string& text);
  int SetAudioDelay(int id, const std::string& text);
  int SetSpeed(int id, const std::string& text);
  int StepFrame(int id, const std::string& text);
  int Screenshot(int id, const std::string& text);
  int SetGeometry(int id, const std::string& text);
  std::string ExtrasText(int id);
  int SetExtras(int id, const std::string& text);
  SubtitleExtrasHost ExtrasHost();
  std::string ThumbnailValue(int id);
  int AskThumbnail(int id, const std::string& text);
  int SetThumbnailNetwork(int id, const std::string& text);
  int SetSound(int id, const std::string& text);
  std::wstring TakeOpenPath();
  void ResetViewerGeometry();

  EventSink sink_;
  void* context_;
  std::thread control_;
  SubtitleRenderer subs_{SubtitleFallbackFont()};  // drawn by view_: declared first, destroyed last
  VideoView view_;
  VideoWindow window_;
  SubtitleSelection subtitles_;
  SubtitleExtras extras_;  // its jobs reach subs_, view_ and subtitles_: declared after them
  AudioOutput audio_;  // control thread (and the current media's sound thread)

  std::mutex cmdLock_;
  std::deque<Command> commands_;
  bool quit_ = false;
  HANDLE wake_ = nullptr;
  HANDLE controlDone_ = nullptr;
  std::atomic<bool> abandoned_{false};

  std::mutex eventLock_;
  std::deque<QueuedEvent> events_;

  std::mutex lifeLock_;
  bool destroyCalled_ = false, windowGone_ = false;

  std::mutex stateLock_;  // guards the fields up to mediaInfo_
  int state_ = kStateIdle;
  long long durationMs_ = 0;
  int videoW_ = 0, videoH_ = 0;
  int bufferPercent_ = 0;
  std::string chapters_, mediaInfo_, tags_;  // GBK texts of the open media
  std::wstring mediaUrl_;                    // the media open now

  std::atomic<int> volume_{100};
  std::atomic<bool> muted_{false};

  // Owned by the control thread; the lock lets other threads reach it (positions, aborts).
  std::mutex playbackLock_;
  std::unique_ptr<Playback> playback_;
  int generation_ = 0;               // control thread
  ULONGLONG startDeadline_ = 0;      // control thread
  std::atomic<bool> isNetwork_{false};
  std::atomic<int> lastOpenPercent_{-10};
  // The open media's seek-bar pictures: after playback_, so they go first (they may read its
  // network reader).
  ThumbnailService thumbnails_;

  std::mutex configLock_;
  std::map<int, std::string> config_;
  PictureSettings picture_;  // configLock_: 650-655
};

}  // namespace aplayer

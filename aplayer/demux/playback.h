// One opened media and its pipeline: the reader (libavformat over a file, or over our
// WinInet reader for network addresses), a demux thread filling bounded packet queues, the
// sound path (decode -> swresample -> WASAPI; its device position drives the clock) and the
// picture path (decode -> swscale -> the frame sink at each frame's time, late frames
// dropped). Seeks land on the asked time: seek, flush, then decode forward to the target;
// over the network, when the bytes up to the target are not cached yet, on the key frame.
//
// Open runs on the caller's thread; everything after Start runs on the pipeline's threads,
// which report through PlaybackEvents (from those threads; never re-entering the object).
#pragma once
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aplayer/audio/audio_output.h"
#include "aplayer/video/out/d3d11_presenter.h"
#include "aplayer/video/filter/deinterlace.h"
#include "aplayer/video/frame_drop.h"
#include "aplayer/stream/hls_io.h"
#include "aplayer/video/picture_convert.h"
#include "aplayer/stream/http_reader.h"
#include "aplayer/core/media_clock.h"
#include "aplayer/core/packet_queue.h"
#include "aplayer/demux/tracks.h"
#include "aplayer/sub/subtitle_picture.h"
#include "aplayer/video/out/screenshot.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVSubtitle;
struct SwrContext;
struct SwsContext;

namespace aplayer {

class VideoDecoder;

// The viewer's picture settings, kept by the engine from one media to the next.
struct PictureSettings {
  int rotation = 0;  // clockwise, on top of the stream's own
  DeinterlaceMode deinterlace = DeinterlaceMode::kAuto;
  int brightness = 0, contrast = 0, saturation = 0, gamma = 0;  // -100 .. 100
};

// Where pictures go: the video window.
class FrameSink {
 public:
  // The size to convert a w x h picture to (display aspect in `aspect`); 0 x 0 when there
  // is no room to show it (nothing is converted then).
  virtual void TargetSize(int w, int h, double aspect, int* outW, int* outH) = 0;
  // A BGRA picture, rows top-down, stride w * 4. The sink may swap `pixels` with a buffer
  // of its own for reuse.
  virtual void Present(std::vector<uint8_t>& pixels, int w, int h, long long timeMs) = 0;
  // The picture as decoded, for a sink that converts and scales on the GPU; false when not
  // taken (then it comes again as BGRA through Present).
  virtual bool PresentYuv(const YuvPicture&, double /*aspect*/, long long /*timeMs*/) { return false; }
  // The height pictures are shown at now (0: not known), for choosing among a stream's variants.
  virtual int ShownHeight() const { return 0; }

 protected:
  ~FrameSink() = default;
};

struct PlaybackEvents {
  std::function<void()> started;   // first picture and sound ready after Start
  std::function<void(bool failed)> ended;  // all played out; failed: reading broke off
  std::function<void(long long received)> received;  // network bytes so far
  std::function<void(int percent)> stalled;          // a network read waits; 100 when it ends
  // Text track: the plain text and the event lines as decoded ("ReadOrder,Layer,Style,...").
  std::function<void(long long startMs, long long endMs, const std::string& utf8, const std::string& assLines)> cue;
  std::function<void(SubtitlePicture&& picture)> picture;  // picture track (from the demux thread)
  // Another subtitle track (or none): the cues and pictures so far are void. `text`: the new
  // track is text, `header` its script header (SubtitleHeader()).
  std::function<void(bool text, const std::string& header)> cuesReset;
};

// Subtitle codecs the engine shows: text (drawn by libass) and pictures (PGS, VobSub, DVB).
bool IsTextSubtitle(const AVCodecParameters* p);
bool IsPictureSubtitle(const AVCodecParameters* p);

struct MediaInfo {
  long long durationMs = 0;
  int width = 0, height = 0;
  double aspect = 0;  // display aspect of the picture, 0 when unknown
  bool video = false, audio = false;
};

enum class OpenResult { kOk, kFailed, kNoDecoder };

// The swscale matrix (SWS_CS_*) a picture was made with (video_path.cpp).
int FrameSwsMatrix(const AVFrame* frame);

class SoundShaper;

class Playback {
 public:
  // The sound output is the engine's, kept from one media to the next (opening a device costs
  // time, and a new stream may start with a latency to fill); closed device = opened here.
  Playback(FrameSink* sink, AudioOutput* audio, PlaybackEvents events);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Blocking. kNoDecoder sets *missing to what cannot be decoded.
  OpenResult Open(const std::wstring& url, const std::string& cookie, std::wstring* missing);
  void Start();
  void SetPaused(bool paused);
  void Seek(long long ms);
  // While the progress bar is dragged: seeks land on key frames over the network and a new
  // one waits (briefly) for the previous one's picture.
  void SetScrubbing(bool on) { scrubbing_ = on; }
  // How the last seek landed: -1 none yet, 0 exactly, 1 on a key frame.
  int SeekLanding() const { return landing_; }
  void Abort();  // any thread: ends reads and a running Open
  void SetVolume(int volume, bool muted);  // 0..200 %: above 100 through the limiter
  // Any thread, at once: the dynamic normalisation, and which ReplayGain of the tags applies.
  void SetNormalize(bool on) { normalize_ = on; }
  enum ReplayGainMode { kReplayGainOff = 0, kReplayGainTrack = 1, kReplayGainAlbum = 2 };
  void SetReplayGain(ReplayGainMode mode) { replayGain_ = mode; }
  // Before Open: whether the picture may be decoded on the GPU (on by default).
  void AllowHardwareDecoding(bool allow) { allowHardware_ = allow; }
  // "d3d11va", "dxva2" or "software" for the picture; "" without one.
  const char* DecoderName() const;

  // Tracks (playback_tracks.cpp). Languages are taken at Open.
  void SetLanguages(std::vector<std::string> languages);
  std::vector<TrackRecord> Tracks();  // the media's own tracks, those in use marked selected
  int SelectedTrack(TrackKind kind);  // id, -1 when none
  // Switches while playing, position kept (a seek to it, so the new track starts in sync);
  // subtitles take -1 for none. False when there is no such playable track.
  bool SelectTrack(TrackKind kind, int id);
  void SetAudioDelay(long long ms);  // positive: the sound later
  void SetSpeed(double speed);       // 0.25 .. 4, pitch kept
  // Forward: the next picture; back: the one before the picture on screen. Pauses first.
  void StepFrame(int direction);
  void VideoSize(int* w, int* h) const { *w = width_; *h = height_; }  // as shown (turned)
  void SetPicture(const PictureSettings& settings);  // any thread; from the next picture on
  PictureSettings Picture() const;
  // How the frame on screen was made into its picture (turn, adjustments), for screenshots.
  PictureLook ShownLook() const;

  MediaInfo Info() const { return info_; }
  long long PositionMs();
  bool Seeking() const { return seeking_; }
  long long FrameTimeMs() const { return frameTimeMs_; }
  long FramesDropped() const { return dropped_; }
  // After Open: whether a text track is decoded, its ASS script header ("" for a track without
  // styles of its own), and the fonts attached to the media (file name, bytes).
  bool SubtitlesShown() const { return events_.cue || events_.picture; }  // someone takes them
  bool HasTextTrack() const { return subtitleCodec_ != nullptr && !pictureSubtitles_; }
  std::string SubtitleHeader() const;
  bool HasDefaultSubtitle() const { return defaultSubtitle_; }  // a default or forced track
  std::vector<std::pair<std::string, std::string>> AttachedFonts() const;
  // The open media, for reading between Open and Start (nothing else touches it then).
  const AVFormatContext* Format() const { return format_; }
  // The network reader after Open (null for a local file); it lives as long as this object.
  HttpReader* Reader() const { return http_.get(); }
  // Any thread: a reference to the frame on screen and the aspect it is shown at
  // (screenshot.cpp); null when no picture has been shown.
  FramePtr ShownFrame(double aspectOverride, double* displayAspect);

 private:
  // playback.cpp
  static int InterruptCallback(void* self);
  static int ReadPacket(void* self, uint8_t* buffer, int size);
  static int64_t SeekPacket(void* self, int64_t offset, int whence);
  OpenResult OpenStreams(std::wstring* missing);
  // The address answered with an HLS playlist (http_ holds the reply): FFmpeg's hls demuxer.
  OpenResult OpenHls(const std::wstring& url, const std::string& cookie);
  AVCodecContext* OpenDecoder(int index);
  void BuildTracks();
  void ApplyTrackSwitch();
  void DemuxThread();
  bool QueuesFull();
  void DoSeek(long long ms, long long from, bool scrub);
  bool SeekTo(long long ms);
  long long PacketMs(const AVPacket* packet) const;
  long long BytePosAt(long long ms, long long keyPos, long long keyMs) const;
  void Route(AVPacket* packet);
  void DecodeSubtitle(AVPacket* packet);
  void PictureSubtitle(const AVSubtitle& sub, long long start, long long end);
  void Ready(int serial, bool video);
  void StreamEnded(int serial, bool video);
  long long ToMs(long long pts, int streamIndex) const;
  bool Current(int serial) const { return serial == serial_ && !quit_; }

  // video_path.cpp
  void VideoThread();
  bool WaitUntilDue(long long ms, int serial);
  void ApplyDropLevel(FrameDropPolicy::Level level);
  void PresentFrame(AVFrame* frame, long long ms);
  void KeepTimerFine(bool on);

  // screenshot.cpp
  void KeepShown(const AVFrame* frame);

  // audio_path.cpp
  void AudioThread();
  bool ResampleFrame(AVFrame* frame, long long ms, std::vector<uint8_t>* out);
  void ShapeSound(SoundShaper& shaper, uint8_t* data, int frames, std::vector<float>* scratch);
  void ReadReplayGain();  // at open: the gains the tags give
  double ReplayGainDb() const;
  bool ReopenSound(double now, int* bpf);

  FrameSink* sink_;
  PlaybackEvents events_;
  MediaInfo info_;
  std::atomic<bool> abort_{false}, quit_{false};
  ULONGLONG openDeadline_ = 0;

  std::mutex readerLock_;  // the reader pointer, for Abort
  std::unique_ptr<HttpReader> http_;
  std::unique_ptr<HlsIo> hls_;  // an HLS address: the demuxer reads every part through it
  AVIOContext* avio_ = nullptr;
  long long avioPos_ = 0;

  AVFormatContext* format_ = nullptr;
  // What the decoding threads need of a stream, taken at open: a stream that appears later
  // (MPEG-TS, FLV) reallocates format_->streams under them.
  struct StreamInfo {
    double timeBase = 0;  // seconds per tick
    int tbNum = 0, tbDen = 1;
    int sarNum = 0, sarDen = 0;  // the container's pixel aspect, 0 when it has none
    Orientation orientation;     // from the stream's display matrix
    bool interlaced = false;     // the stream's field order says so
    AVCodecParameters* par = nullptr;
  };
  std::vector<StreamInfo> streams_;
  // The streams in use: written by the demux thread (at a switch) and at open.
  std::atomic<int> videoIndex_{-1}, audioIndex_{-1}, subtitleIndex_{-1};
  std::unique_ptr<VideoDecoder> videoDecoder_;  // replaced by the video thread at a track switch
  mutable std::mutex decoderLock_;               // that replacement against DecoderName()
  bool allowHardware_ = true;
  AVCodecContext* audioCodec_ = nullptr;
  AVCodecContext* subtitleCodec_ = nullptr;
  std::atomic<bool> pictureSubtitles_{false};  // switched by the demux thread
  bool defaultSubtitle_ = false;  // the subtitle track is PGS, VobSub or DVB
  long long startUs_ = 0;  // the container's start time: position 0
  double frameMs_ = 40;    // one frame interval

  AudioOutput& audio_;
  bool audioOn_ = false;
  std::vector<std::string> languages_;
  std::mutex trackLock_;  // tracks_ while Open builds it; the switch asked
  std::vector<TrackRecord> tracks_;
  int switchVideo_ = -2, switchAudio_ = -2, switchSubtitle_ = -2;  // stream index asked; -2: none asked
  std::atomic<bool> switchPending_{false};
  std::atomic<long long> audioDelayMs_{0};
  std::atomic<double> speed_{1.0};
  std::atomic<int> stepRequests_{0};
  bool stepped_ = false;        // gateLock_: frames were stepped; the sound is re-synced at play
  bool landOnFrame_ = false;    // gateLock_: the seek asked is a step back
  int landOnFrameSerial_ = -1;  // gateLock_: the serial of that step back: the clock takes the
                                //   time of the frame it shows
  bool timerFine_ = false;      // gateLock_: timeBeginPeriod(1) in force
  std::atomic<int> width_{0}, height_{0};
  std::vector<uint8_t> pixels_;  // the picture thread's BGRA buffer, swapped with the sink's
  PictureConverter converter_;   // the picture thread's
  Deinterlacer deinterlacer_;    // the picture thread's
  mutable std::mutex pictureLock_;
  PictureSettings picture_;      // pictureLock_
  PictureLook shownLook_;        // pictureLock_: of the frame on screen
  std::atomic<bool> deviceGone_{false};  // the sound device stopped taking sound
  SwrContext* swr_ = nullptr;
  int swrRate_ = 0, swrFormat_ = -1, swrChannels_ = 0;  // what swr_ was made for
  MediaClock clock_;
  PacketQueue videoQueue_, audioQueue_;
  std::thread demux_, video_, sound_;
  std::mutex wakeLock_;
  std::condition_variable wake_;  // the demux thread: seek asked, or room in the queues

  // Seeking and the start gate; guarded by gateLock_.
  std::mutex gateLock_;
  bool seekPending_ = false;
  long long seekTarget_ = 0;
  long long seekFrom_ = 0;       // where playback was when the pending seek was asked
  ULONGLONG lastSeekTick_ = 0;   // demux thread: when the last seek was made
  std::atomic<bool> scrubbing_{false};
  std::atomic<int> landing_{-1};
  std::atomic<int> serial_{0};
  std::atomic<long long> targetMs_{0};  // where the current serial starts playing
  std::atomic<bool> seeking_{false};
  bool videoReady_ = false, audioReady_ = false, gateOpen_ = false, startedSent_ = false;
  bool paused_ = false;
  bool videoEnded_ = false, audioEnded_ = false, endSent_ = false;
  std::atomic<bool> readFailed_{false};

  std::atomic<int> volume_{100};
  std::atomic<bool> muted_{false};
  std::atomic<bool> normalize_{false};
  std::atomic<int> replayGain_{kReplayGainOff};
  std::optional<double> replayGainTrackDb_, replayGainAlbumDb_;  // from the tags, at open
  std::atomic<long long> frameTimeMs_{0};
  std::atomic<long> dropped_{0};  // late frames, after decoding or skipped by the decoder
  FrameDropPolicy drop_;          // picture thread

  std::mutex shownLock_;
  AVFrame* shown_ = nullptr;  // a reference to the frame on screen
};

}  // namespace aplayer

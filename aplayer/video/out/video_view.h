// What the engine window shows: the latest picture letter-boxed (or the logo while nothing
// plays) and the subtitle cue over it. Pictures arrive from the picture thread already at
// the size they are shown; painting happens on the window's thread.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aplayer/video/out/d3d11_presenter.h"
#include "aplayer/video/out/osd.h"
#include "aplayer/demux/playback.h"
#include "aplayer/sub/subtitle_render.h"

namespace aplayer {

class VideoView final : public FrameSink {
 public:
  VideoView() = default;
  ~VideoView();
  VideoView(const VideoView&) = delete;
  VideoView& operator=(const VideoView&) = delete;

  void Attach(HWND window, UINT frameMessage);  // the window to post frameMessage to
  void Resized(int width, int height);          // the window's client size (window thread)

  // FrameSink (picture thread)
  void TargetSize(int w, int h, double aspect, int* outW, int* outH) override;
  int ShownHeight() const override { return clientH_; }
  void Present(std::vector<uint8_t>& pixels, int w, int h, long long timeMs) override;
  bool PresentYuv(const YuvPicture& picture, double aspect, long long timeMs) override;

  // Pictures through Direct3D 11 from the next one on (where a device can be made; else, and
  // when the device is lost, through GDI).
  void UseDirect3D(bool use) { useD3d_ = use; }
  bool OnDirect3D() const { return gpuActive_; }

  void SetLogo(HBITMAP logo);  // takes ownership
  // A sound-only media's cover, shown letter-boxed in place of the logo (any thread); empty: none.
  void SetCover(std::vector<uint8_t> bgra, int w, int h);
  void SetCue(const std::wstring& cue);
  // Text subtitles drawn onto the picture at its time (the cue text is then not drawn apart).
  void SetSubtitles(SubtitleRenderer* subtitles) { subtitles_ = subtitles; }
  // The viewer's geometry (any thread): a display aspect in place of the media's (0: the
  // media's own) and crop-to-fill in place of letter-boxing.
  void SetAspectOverride(double aspect);
  void SetZoom(bool fill);
  double AspectOverride() const { return aspectOverride_; }
  // A short message over the picture (any thread); the next replaces it, "" removes it.
  void SetOsd(const std::wstring& text);
  void Tick();  // window thread, a few times a second: a message whose time is up goes
  void Clear();  // no picture: the logo shows
  long FramesPainted() const { return framesPainted_; }
  void ResetFramesPainted() { framesPainted_ = 0; }
  void Paint(HDC target);  // window thread

 private:
  static RECT Letterbox(int cw, int ch, double aspect);
  RECT PictureRect(int cw, int ch, double aspect) const;  // letter-boxed, or covering when zoomed
  RECT FrameRect(int cw, int ch, bool* asConverted);     // lock_ held: where the held frame goes
  static BITMAPINFO FrameInfo(int w, int h);
  bool PaintDirect(HDC target, int cw, int ch);
  void DrawCue(HDC dc, const RECT& picture, const std::wstring& text);
  bool PaintDirect3D(int cw, int ch);  // window thread
  void NameOutput(bool direct3d);
  void TakeOverlay();
  bool UpdateSubtitleLayer(int cw, int ch, long long timeMs, bool wait);
  RECT GpuPictureRect(int cw, int ch) const;

  HWND window_ = nullptr;
  UINT frameMessage_ = 0;
  std::atomic<int> clientW_{0}, clientH_{0};
  std::atomic<bool> framePosted_{false};
  std::atomic<double> aspectOverride_{0};
  std::atomic<bool> zoom_{false};
  std::atomic<long> framesPainted_{0};

  std::mutex lock_;  // everything below except the window-thread-only part
  std::vector<uint8_t> frame_;
  int frameW_ = 0, frameH_ = 0;
  double sourceAspect_ = 0;  // the media's display aspect, from the picture thread
  bool haveFrame_ = false;
  long long frameTimeMs_ = 0;
  int videoW_ = 0, videoH_ = 0;  // the picture's own size, for the subtitles' proportions
  long long frameCount_ = 0, lastPainted_ = 0;
  HBITMAP logo_ = nullptr;
  std::vector<uint8_t> cover_;
  int coverW_ = 0, coverH_ = 0;
  std::wstring cue_;
  std::wstring osd_;
  ULONGLONG osdUntil_ = 0;

  // The Direct3D 11 path (d3d11_presenter.h).
  std::atomic<bool> useD3d_{false}, gpuActive_{false}, d3dFailed_{false};
  std::mutex gpuLock_;  // the presenter; never waited for on the window thread
  std::unique_ptr<D3D11Presenter> presenter_;
  std::atomic<double> gpuAspect_{0};
  std::atomic<long long> gpuTimeMs_{0};  // the time of the picture the presenter holds
  // The overlay's two parts, put together for the presenter's next draw: the subtitles at the
  // picture's place in a subW_ x subH_ window (made by whichever thread saw them change) and
  // what GDI draws over the whole window (window thread: the cue, the on-screen message).
  std::mutex layerLock_;  // held while the subtitles are drawn; tried only on the window thread
  std::mutex overlayLock_;
  std::vector<uint32_t> subLayer_, gdiLayer_;
  RECT subRect_{};
  int subW_ = 0, subH_ = 0, gdiW_ = 0, gdiH_ = 0;
  bool overlayDirty_ = false;
  std::atomic<int> namedOutput_{0};

  // Window thread only.
  SubtitleRenderer* subtitles_ = nullptr;
  std::wstring overlayCue_, overlayOsd_;  // what gdiLayer_ shows, at overlayW_ x overlayH_
  int overlayW_ = 0, overlayH_ = 0;
  RECT overlayPicture_{};                 // the picture's place the cue was put on
  HBITMAP memBitmap_ = nullptr;
  uint8_t* memBits_ = nullptr;  // memBitmap_'s BGRA rows, top-down
  int memW_ = 0, memH_ = 0;
  HFONT font_ = nullptr;
  int fontHeight_ = 0;
  OsdPainter osdPainter_;
};

}  // namespace aplayer

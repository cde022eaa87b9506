// The engine's child window: its procedure, the painting of the VideoView, the cue timer.
// Made and driven on the thread that creates it (which also receives every event); Redraw,
// PostEvents and Close may be called from any thread.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "aplayer/sub/subtitle_selection.h"

namespace aplayer {

class VideoView;

struct VideoWindowOptions {
  HINSTANCE module = nullptr;
  VideoView* view = nullptr;  // painted into the window, told its size, the cue and the ticks
  std::function<void(UINT msg, WPARAM wp, LPARAM lp)> mouse;  // each mouse message as it arrives
  std::function<CueOnScreen()> cue;  // the cue for now: every 100 ms and at UpdateCue
  std::function<void()> events;      // after PostEvents: deliver what is queued
  // WM_NCDESTROY: true when the owner is to be released once the outermost message has been
  // handled (a callback may destroy the owner from inside a message).
  std::function<bool()> destroyed;
  std::function<void()> release;  // frees the owner, and this object with it
};

class VideoWindow {
 public:
  explicit VideoWindow(VideoWindowOptions options) : options_(std::move(options)) {}
  VideoWindow(const VideoWindow&) = delete;
  VideoWindow& operator=(const VideoWindow&) = delete;

  // A child of parent, below its siblings so panels the host lays over the video stay visible.
  bool Create(HWND parent, int x, int y, int w, int h);
  HWND Handle() const { return hwnd_; }

  void Redraw();      // any thread: the view painted again at once
  void PostEvents();  // any thread: options.events runs on the window's thread
  void Close();       // destroyed now on the window's thread, else from its queue
  void UpdateCue();   // window thread

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  VideoWindowOptions options_;
  HWND hwnd_ = nullptr;
  DWORD thread_ = 0;
  int depth_ = 0;  // window thread only, as below
  bool releasePending_ = false;
  std::wstring windowText_;
};

}  // namespace aplayer

// The interface APlayer.dll (the engine) gives its wrapper. One engine = one video window.
// Calls may come from any thread; events reach the sink on the thread that created the
// engine (through the engine window's messages), never from inside a call.
#pragma once
#include <windows.h>

namespace aplayer {

enum EventKind : int {
  kEventMouse = 1,   // a, b, c: message, wParam, lParam of the video area
  kEventState = 2,   // a, b: old state, new state
  kEventBuffer = 5,  // a: percent 0..100
  kEventCodec = 7,   // text: what is missing
};

struct Event {
  int kind;
  int a, b, c;
  const wchar_t* text;
};

typedef void (*EventSink)(void* context, const Event& event);

class Engine {
 public:
  virtual void Destroy() = 0;  // releases the media, the window and the object
  virtual HWND Window() = 0;
  virtual int Open(const wchar_t* pathOrUrl) = 0;
  virtual int Close() = 0;
  virtual int Play() = 0;
  virtual int Pause() = 0;
  virtual int SetLogo(HBITMAP logo) = 0;  // takes ownership
  virtual int State() = 0;
  virtual int Duration() = 0;
  virtual int Position() = 0;
  virtual int Seek(int milliseconds) = 0;
  virtual int VideoWidth() = 0;
  virtual int VideoHeight() = 0;
  virtual int Volume() = 0;
  virtual int SetVolume(int volume) = 0;
  virtual int IsSeeking() = 0;
  virtual int BufferProgress() = 0;
  // Configuration texts are GBK bytes; the result is copied into buffer (NUL-terminated,
  // cut at size-1) and the full length is returned.
  virtual int GetConfig(int id, char* buffer, int size) = 0;
  virtual int SetConfig(int id, const char* value) = 0;

 protected:
  ~Engine() = default;
};

}  // namespace aplayer

// APlayer.dll's one export. Null when the window cannot be set up.
extern "C" typedef aplayer::Engine* (*APlayerEngineCreateFn)(HWND parent, int x, int y, int width, int height,
                                                             aplayer::EventSink sink, void* context);
#define APLAYER_ENGINE_CREATE "APlayerEngineCreate"
#define APLAYER_ENGINE_VERSION "QV APlayer 1.1 (FFmpeg)"

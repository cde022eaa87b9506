// The player's one engine object: a thin, late-bound front of APlayerCaller.dll.
// Every operation is one wrapper call on the stored handle; calls from other threads
// (progress worker, plug-in callbacks) are serialised by a lock around each call.
#pragma once
#include <windows.h>

#include <mutex>
#include <optional>
#include <vector>

#include "aplayer/core/engine_ids.h"
#include "web/text.h"
#include "web/timetext.h"

namespace qv {

// Engine states and configuration ids: the engine's own names, from the one header.
using aplayer::EngineState;
using aplayer::kStateIdle;
using aplayer::kStateOpening;
using aplayer::kStatePaused;
using aplayer::kStateActive;
using aplayer::kStatePlaying;
using aplayer::kStateClosing;
using aplayer::ConfigId;
using aplayer::kConfigCodecPath;
using aplayer::kConfigGuid;
using aplayer::kConfigHwDecode;
using aplayer::kConfigVideoOutput;
using aplayer::kConfigDeinterlace;
using aplayer::kConfigMute;
using aplayer::kConfigSubtitle;
using aplayer::kConfigCue;
using aplayer::kConfigFramesPainted;
using aplayer::kConfigCookie;
using aplayer::kConfigOpenPath;

// Callbacks the wrapper calls, slot by slot, on the thread that created the engine.
typedef void(WINAPI* EngineCallback1)(int message, int wParam, int lParam);  // video area mouse
typedef void(WINAPI* EngineCallback2)(int oldState, int newState);           // state change
typedef void(WINAPI* EngineCallback3)();
typedef void(WINAPI* EngineCallback4)(int value);
typedef void(WINAPI* EngineCallback5)(int percent);  // buffering
typedef void(WINAPI* EngineCallback6)();
typedef void(WINAPI* EngineCallback7)(const char* text);  // missing decoder, GBK text
typedef void(WINAPI* EngineCallback8)(int a, int b);

struct EngineCallbacks {
  EngineCallback1 message = nullptr;
  EngineCallback2 state = nullptr;
  EngineCallback3 slot3 = nullptr;
  EngineCallback4 slot4 = nullptr;
  EngineCallback5 buffer = nullptr;
  EngineCallback6 slot6 = nullptr;
  EngineCallback7 codec = nullptr;
  EngineCallback8 slot8 = nullptr;
};

// Typed accessors over the engine's text configuration. Holds a copy of the engine handle.
class EngineConfig {
 public:
  ~EngineConfig() { handle_ = 0; }
  void SetHandle(int handle) { handle_ = handle; }
  int Handle() const { return handle_; }

  int SetConfig(int id, const Text& value);
  Text GetConfig(int id);

  // Value encodings: numbers are decimal text, flags "1"/"0" (true only for exactly "1"),
  // lists are items separated by ";".
  Text ReadText(int id) { return GetConfig(id); }
  int WriteText(int id, const Text& value) { return SetConfig(id, value); }
  int ReadNumber(int id);
  int WriteNumber(int id, int value);
  bool ReadFlag(int id);
  int WriteFlag(int id, int value);  // sends "1" only for 1, "0" for anything else
  // Writes the flag when a value is given, then reads it (ids 14..17, 27, 28).
  bool Flag(int id, std::optional<int> value = std::nullopt);
  std::vector<Text> ReadList(int id);

  // The ids the player uses by name.
  int SetCodecPath(const Text& path) { return WriteText(kConfigCodecPath, path); }
  Text CodecPath() { return ReadText(kConfigCodecPath); }
  int SetGuid(const Text& guid) { return WriteText(kConfigGuid, guid); }
  Text Guid() { return ReadText(kConfigGuid); }
  int SetMute(int on) { return WriteFlag(kConfigMute, on); }
  bool Mute() { return ReadFlag(kConfigMute); }

 private:
  int handle_ = 0;
};

class PlayerEngine {
 public:
  PlayerEngine() = default;
  PlayerEngine(const PlayerEngine&) = delete;
  PlayerEngine& operator=(const PlayerEngine&) = delete;

  // Omitted rectangle values and callbacks are passed as 0. Gives the engine handle.
  int Create(HWND parent, std::optional<int> x = std::nullopt, std::optional<int> y = std::nullopt,
             std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt,
             const EngineCallbacks& callbacks = EngineCallbacks());
  int Open(const Text& pathOrUrl);
  // A path or address of any characters: plain GBK text is opened as it is, anything else
  // through the engine's wide open (its UTF-8 text in id 614): GBK cannot carry it, and a
  // short (8.3) name exists only where the volume makes them.
  int OpenWide(const std::wstring& pathOrUrl);
  int Close();
  int Play();
  int Pause();
  Text GetVersion();
  // PNG or BMP bytes -> a screen-compatible bitmap handed to the engine (which owns it).
  int SetCustomLogo(const Bytes& picture);
  int GetState();
  int GetDuration();
  Text GetDurationText() { return TimeText(GetDuration()); }
  int GetPosition();
  Text GetPositionText() { return TimeText(GetPosition()); }
  int SetPosition(int milliseconds);
  int GetVideoWidth();
  int GetVideoHeight();
  int GetVolume();
  int SetVolume(int volume);
  int IsSeeking();
  int GetBufferProgress();
  Text GetConfig(int id);
  int SetConfig(int id, const Text& value);
  int GetHandle() const { return handle_; }
  HWND GetWindow() const { return window_; }
  void Move(std::optional<int> x = std::nullopt, std::optional<int> y = std::nullopt,
            std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt);
  int Left(std::optional<int> value = std::nullopt);
  int Top(std::optional<int> value = std::nullopt);
  int Width(std::optional<int> value = std::nullopt);
  int Height(std::optional<int> value = std::nullopt);
  int Destroy();
  int ConfigPercent();  // (100 / id 5) * id 29, truncated; 0 when id 5 reads 0
  void SetCodecPath(const Text& path) { config_.SetCodecPath(path); }
  void SetConfig3(const Text& value) { config_.SetGuid(value); }
  EngineConfig& Config() { return config_; }

 private:
  std::recursive_mutex lock_;
  int handle_ = 0;
  HWND window_ = nullptr;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  EngineConfig config_;
};

// Where the wrapper library is loaded from: the program directory's APlayerCaller.dll
// unless a path is set here (before the first call; tests use it).
void SetEngineWrapperPath(const Text& dllPath);
// What happens when the library or one of its functions cannot be bound. The default shows
// a message naming both and ends the process; tests may install a recorder instead, and the
// failed call then gives 0.
typedef void (*EngineBindFailure)(const Text& library, const Text& function);
void SetEngineBindFailureHandler(EngineBindFailure handler);

// Picture bytes (PNG or BMP) -> a new screen-compatible bitmap of the picture's size, or null.
HBITMAP BitmapFromPicture(const Bytes& picture);

}  // namespace qv

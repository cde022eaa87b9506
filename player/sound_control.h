// SoundControl: the 声音 submenu and its settings: 音量平衡 (the engine's dynamic normalisation),
// ReplayGain from the tags (off / track / album) and the output device (音频设备: "default"
// first, which follows Windows' default device, then every active device by its name). All
// three are kept in QVplayer.ini (Normalize, ReplayGain, AudioDevice) and handed to the engine
// at start and on each change.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/PlayerEngine.h"
#include "player/settings.h"
#include "skin/skin.h"

namespace qv {

struct AudioDevice {
  std::string id;    // the endpoint id (ASCII)
  std::string name;  // its friendly name, GBK
};
// The active render devices, in the system's order.
std::vector<AudioDevice> ListAudioDevices();

struct SoundControlOptions {
  PlayerEngine* engine = nullptr;
  SettingsSaver* saver = nullptr;
  std::function<void(const std::string&)> note;
};

class SoundControl {
 public:
  explicit SoundControl(SoundControlOptions options) : options_(std::move(options)) {}

  void Create();  // the settings read and handed to the engine
  void ToggleNormalize();
  // "off", "track" or "album".
  void SetReplayGain(const std::string& mode);
  // An endpoint id; empty: the default device, followed when it changes.
  void SetDevice(const std::string& id, const std::string& name);
  void FillMenu(skin::PopupMenu& menu, const std::string& normalizeKey);

  bool Normalize() const { return normalize_; }

 private:
  SoundControlOptions options_;
  bool normalize_ = false;
  std::string replayGain_ = "off";
  std::string device_;
};

}  // namespace qv

/*
 * Validates the text of a sound setting and turns it into calls on the playback or the audio
 * output. SetSoundSetting handles one change, while ApplySoundSettings runs the stored texts
 * through again for a new playback. Both read ReplayGain through the same helper. Nothing is
 * stored here: the kept texts come from the caller.
 */
#include "aplayer/audio/sound_settings.h"

#include "aplayer/audio/audio_output.h"
#include "aplayer/core/engine_ids.h"
#include "aplayer/core/gbk.h"
#include "aplayer/demux/playback.h"

namespace aplayer {

namespace {
// Matching is exact and case-sensitive. On an unknown text *mode stays untouched, which
// ApplySoundSettings relies on.
bool ReplayGainMode(const std::string& text, Playback::ReplayGainMode* mode) {
  if (text == "off" || text.empty()) {
    *mode = Playback::kReplayGainOff;
  } else if (text == "track") {
    *mode = Playback::kReplayGainTrack;
  } else if (text == "album") {
    *mode = Playback::kReplayGainAlbum;
  } else {
    return false;
  }
  return true;
}
}  // namespace

bool SetSoundSetting(int id, const std::string& text, Playback* playback, AudioOutput& audio) {
  switch (id) {
    case kConfigNormalize:
      // Checked before playback, so a bad value is refused even with nothing open.
      if (text != "0" && text != "1") return false;
      if (playback) playback->SetNormalize(text == "1");
      return true;
    case kConfigReplayGain: {
      Playback::ReplayGainMode mode;
      if (!ReplayGainMode(text, &mode)) return false;
      if (playback) playback->SetReplayGain(mode);
      return true;
    }
    case kConfigAudioDevice:
      // Endpoint ids are ASCII; the sound thread moves to it (or the next open opens it).
      audio.SetWanted(qv::GbkToWide(text));
      return true;
    default: return false;
  }
}

std::string SoundSettingValue(int id, const std::string& kept, AudioOutput& audio) {
  if (id == kConfigAudioDeviceInUse) return qv::WideToGbk(audio.InUse());
  return kept;
}

void ApplySoundSettings(Playback& playback, const std::map<int, std::string>& config) {
  auto value = [&](int id) {
    auto it = config.find(id);
    return it == config.end() ? std::string() : it->second;
  };
  playback.SetNormalize(value(kConfigNormalize) == "1");
  Playback::ReplayGainMode mode = Playback::kReplayGainOff;
  // The result can be ignored: an unknown stored text leaves the kReplayGainOff set above.
  ReplayGainMode(value(kConfigReplayGain), &mode);
  playback.SetReplayGain(mode);
}

}  // namespace aplayer

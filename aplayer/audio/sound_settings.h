// The engine's sound settings (670 normalisation, 671 ReplayGain, 672 the output device, 673
// the device in use): checked, kept, and handed to the output and the media playing.
#pragma once
#include <map>
#include <string>

namespace aplayer {

class AudioOutput;
class Playback;

// False when refused (a value it does not know, or 673, which only reads). playback may be
// null (nothing open): the setting counts from the next open.
bool SetSoundSetting(int id, const std::string& text, Playback* playback, AudioOutput& audio);
// The value to read: 673 from the output, the others as kept.
std::string SoundSettingValue(int id, const std::string& kept, AudioOutput& audio);
// A new media starts with the settings kept (the engine's configuration texts by id).
void ApplySoundSettings(Playback& playback, const std::map<int, std::string>& config);

}  // namespace aplayer

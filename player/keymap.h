// The player's key map: what each key does, from the defaults and the [Keys] section of
// QVplayer.ini, where users change it ("Screenshot=Ctrl+P", "NextSubtitle=" to free S).
// Portable: no <windows.h>; keys are Windows virtual-key codes as numbers.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

enum class KeyAction {
  None,
  Next, Previous, Restart,
  SpeedUp, SpeedDown, SpeedReset,
  FrameForward, FrameBack,
  SubtitleDelayLater, SubtitleDelayEarlier, AudioDelayLater, AudioDelayEarlier,
  NextAudioTrack, NextSubtitleTrack,
  Screenshot, MediaInfo, Playlist,
  SubtitleSync,
  AbLoop, Repeat, Shuffle, Normalize,
  ContrastDown, ContrastUp, BrightnessDown, BrightnessUp, GammaDown, GammaUp, SaturationDown, SaturationUp,
  Deinterlace,
};

struct KeyChord {
  int key = 0;  // virtual-key code; 0: none
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const KeyChord& o) const {
    return key == o.key && ctrl == o.ctrl && shift == o.shift && alt == o.alt;
  }
};

// "Ctrl+Shift+X", "PgDn", "]", "F5": modifiers joined by "+", names without regard to case.
// Nothing for an empty text, an unknown name or modifiers without a key.
std::optional<KeyChord> ParseKeyChord(const std::string& text);
// The text ParseKeyChord reads back ("Ctrl+X", "PgDn", "]").
std::string KeyChordText(const KeyChord& chord);

// Action names as the [Keys] section spells them, with their default keys, in menu order.
struct KeyActionInfo {
  KeyAction action;
  const char* name;
  const char* defaultKey;
};
const std::vector<KeyActionInfo>& KeyActions();

class KeyMap {
 public:
  KeyMap();  // the defaults
  // Entries of the [Keys] section, in file order: a known action with a key takes that key (and
  // takes it away from the action that had it); an empty value frees the action's key; an unknown
  // action or a key that does not read keeps what was there.
  void Apply(const std::vector<std::pair<std::string, std::string>>& entries);
  KeyAction Find(const KeyChord& chord) const;
  std::optional<KeyChord> ChordOf(KeyAction action) const;
  // Every action with its key text ("" when it has none), for writing the section.
  std::vector<std::pair<std::string, std::string>> Entries() const;

 private:
  std::vector<std::pair<KeyAction, std::optional<KeyChord>>> keys_;
};

}  // namespace qv

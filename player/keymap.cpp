#include "player/keymap.h"

#include <cctype>

namespace qv {

namespace {
struct NamedKey {
  const char* name;
  int key;
};
// Virtual-key codes by name; the first name of a code is the one written back. Punctuation keys
// are those of the US layout (VK_OEM_*).
const NamedKey kNamedKeys[] = {
    {"PgDn", 0x22},      {"PageDown", 0x22},  {"PgUp", 0x21},     {"PageUp", 0x21},   {"Home", 0x24},
    {"End", 0x23},       {"Backspace", 0x08}, {"Tab", 0x09},      {"Enter", 0x0D},    {"Esc", 0x1B},
    {"Escape", 0x1B},    {"Space", 0x20},     {"Left", 0x25},     {"Up", 0x26},       {"Right", 0x27},
    {"Down", 0x28},      {"Insert", 0x2D},    {"Delete", 0x2E},   {"Del", 0x2E},      {";", 0xBA},
    {"=", 0xBB},         {",", 0xBC},         {"-", 0xBD},        {".", 0xBE},        {"/", 0xBF},
    {"`", 0xC0},         {"[", 0xDB},         {"\\", 0xDC},       {"]", 0xDD},        {"'", 0xDE},
};

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7F are where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Letters and digits have their uppercase ASCII value as virtual-key code, so "x" gives 0x58
// without a table entry. A lone "f" is therefore the letter, not an unfinished function key.
std::optional<int> KeyOfName(const std::string& name) {
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return std::toupper(static_cast<unsigned char>(name[0]));
  std::string lower = Lower(name);
  for (const NamedKey& k : kNamedKeys)
    if (Lower(k.name) == lower) return k.key;
  // F1 .. F24
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f' &&
      lower.find_first_not_of("0123456789", 1) == std::string::npos) {
    // The length check leaves one or two digits, so stoi can neither throw nor overflow. "F5"
    // gives 0x74; "F0" and "F25" fall through to no key.
    int n = std::stoi(lower.substr(1));
    if (n >= 1 && n <= 24) return 0x70 + n - 1;
  }
  return std::nullopt;
}
}  // namespace

std::optional<KeyChord> ParseKeyChord(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  KeyChord chord;
  // The key is what follows the last "+" that joins parts; "Ctrl++" would be Ctrl and "+", which
  // no key here is, so a "+" at the very end is a fault.
  std::size_t at = 0;
  // For "Ctrl+Shift+X" the rounds read "ctrl" and "shift", at ends on 11 and the rest, "X", is the
  // key. For "Ctrl+" the loop stops at once and the whole text is looked up as a key name, which
  // fails.
  for (;;) {
    std::size_t plus = t.find('+', at);
    if (plus == std::string::npos || plus + 1 >= t.size()) break;
    std::string mod = Lower(Trim(t.substr(at, plus - at)));
    if (mod == "ctrl" || mod == "control")
      chord.ctrl = true;
    else if (mod == "shift")
      chord.shift = true;
    else if (mod == "alt")
      chord.alt = true;
    else
      return std::nullopt;
    at = plus + 1;
  }
  std::optional<int> key = KeyOfName(Trim(t.substr(at)));
  if (!key) return std::nullopt;
  chord.key = *key;
  return chord;
}

// Modifiers come out in a fixed order, so "shift+ctrl+x" is written back as "Ctrl+Shift+X".
std::string KeyChordText(const KeyChord& chord) {
  std::string out;
  if (chord.ctrl) out += "Ctrl+";
  if (chord.shift) out += "Shift+";
  if (chord.alt) out += "Alt+";
  if ((chord.key >= '0' && chord.key <= '9') || (chord.key >= 'A' && chord.key <= 'Z'))
    return out + static_cast<char>(chord.key);
  // 0x70 to 0x87 are F1 to F24. The range does not meet the digits and capitals tested above,
  // which end at 0x5A.
  if (chord.key >= 0x70 && chord.key <= 0x87) return out + "F" + std::to_string(chord.key - 0x70 + 1);
  for (const NamedKey& k : kNamedKeys)
    if (k.key == chord.key) return out + k.name;
  // A code without a name gives "?", which ParseKeyChord does not read back.
  return out + "?";
}

const std::vector<KeyActionInfo>& KeyActions() {
  static const std::vector<KeyActionInfo> actions = {
      {KeyAction::Next, "Next", "PgDn"},
      {KeyAction::Previous, "Previous", "PgUp"},
      {KeyAction::Restart, "Restart", "Home"},
      {KeyAction::SpeedUp, "SpeedUp", "]"},
      {KeyAction::SpeedDown, "SpeedDown", "["},
      {KeyAction::SpeedReset, "SpeedReset", "Backspace"},
      {KeyAction::FrameForward, "FrameForward", "."},
      {KeyAction::FrameBack, "FrameBack", ","},
      {KeyAction::SubtitleDelayLater, "SubtitleDelayLater", "X"},
      {KeyAction::SubtitleDelayEarlier, "SubtitleDelayEarlier", "Z"},
      {KeyAction::SubtitleSync, "SubtitleSync", "Shift+Z"},
      {KeyAction::AudioDelayLater, "AudioDelayLater", "Ctrl+X"},
      {KeyAction::AudioDelayEarlier, "AudioDelayEarlier", "Ctrl+Z"},
      {KeyAction::NextAudioTrack, "NextAudioTrack", "A"},
      {KeyAction::NextSubtitleTrack, "NextSubtitleTrack", "S"},
      {KeyAction::Screenshot, "Screenshot", "Shift+S"},
      {KeyAction::MediaInfo, "MediaInfo", "I"},
      {KeyAction::Playlist, "Playlist", "L"},
      {KeyAction::AbLoop, "ABLoop", "B"},
      {KeyAction::Repeat, "Repeat", "R"},
      {KeyAction::Shuffle, "Shuffle", "H"},
      {KeyAction::Normalize, "Normalize", "N"},
      {KeyAction::ContrastDown, "ContrastDown", "1"},
      {KeyAction::ContrastUp, "ContrastUp", "2"},
      {KeyAction::BrightnessDown, "BrightnessDown", "3"},
      {KeyAction::BrightnessUp, "BrightnessUp", "4"},
      {KeyAction::GammaDown, "GammaDown", "5"},
      {KeyAction::GammaUp, "GammaUp", "6"},
      {KeyAction::SaturationDown, "SaturationDown", "7"},
      {KeyAction::SaturationUp, "SaturationUp", "8"},
      {KeyAction::Deinterlace, "Deinterlace", "D"},
  };
  return actions;
}

KeyMap::KeyMap() {
  for (const KeyActionInfo& a : KeyActions()) keys_.emplace_back(a.action, ParseKeyChord(a.defaultKey));
}

void KeyMap::Apply(const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& entry : entries) {
    // keys_.size() marks an action name that was not found.
    std::size_t index = keys_.size();
    for (std::size_t i = 0; i < KeyActions().size(); ++i)
      if (Lower(KeyActions()[i].name) == Lower(Trim(entry.first))) index = i;
    if (index == keys_.size()) continue;
    // Tested before parsing, since ParseKeyChord returns nothing for an empty text and for an
    // unreadable one alike, and only the empty one may free the key.
    if (Trim(entry.second).empty()) {
      keys_[index].second.reset();
      continue;
    }
    std::optional<KeyChord> chord = ParseKeyChord(entry.second);
    if (!chord) continue;
    // The former holder loses the chord before the new one gets it: "Next=PgUp" leaves Previous
    // without a key until a later entry such as "Previous=PgDn" gives it one.
    for (auto& k : keys_)
      if (k.second && *k.second == *chord) k.second.reset();
    keys_[index].second = chord;
  }
}

// Modifiers must match exactly, so S and Shift+S can belong to different actions.
KeyAction KeyMap::Find(const KeyChord& chord) const {
  for (const auto& k : keys_)
    if (k.second && *k.second == chord) return k.first;
  return KeyAction::None;
}

std::optional<KeyChord> KeyMap::ChordOf(KeyAction action) const {
  for (const auto& k : keys_)
    if (k.first == action) return k.second;
  return std::nullopt;
}

// Actions without a key are written with an empty value. Left out, they would get their default
// back when the entries are next applied to a new KeyMap.
std::vector<std::pair<std::string, std::string>> KeyMap::Entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < keys_.size(); ++i)
    out.emplace_back(KeyActions()[i].name, keys_[i].second ? KeyChordText(*keys_[i].second) : std::string());
  return out;
}

}  // namespace qv

// What plays again and what comes after: the A-B loop, repeat one / repeat all, shuffle, and what
// the player does once the list has played out. Portable: no <windows.h>; times in milliseconds.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// A stretch of one file played over and over. A press of the loop key sets A, the next sets B,
// the third clears both (the menu sets each on its own).
class AbLoop {
 public:
  enum class Step { SetA, SetB, Cleared, Refused };
  Step Mark(int positionMs);
  // B before A swaps them, so the loop is the stretch between the two marks; B on A (or closer
  // than kMinimumMs) is refused: a loop that short would only stutter.
  Step SetA(int positionMs);
  Step SetB(int positionMs);
  void Clear() { a_ = b_ = -1; }

  bool HasA() const { return a_ >= 0; }
  bool Active() const { return a_ >= 0 && b_ > a_; }
  int A() const { return a_; }
  int B() const { return b_; }
  // Where to seek at this position: A once B is reached; nothing otherwise (also before A: a
  // seek there by the user is theirs to make).
  std::optional<int> JumpAt(int positionMs) const;

  static constexpr int kMinimumMs = 200;

 private:
  int a_ = -1, b_ = -1;
};

enum class RepeatMode { Off, One, All };
// The [QVplayer] Repeat value ("off", "one", "all") and back; anything else is Off.
RepeatMode ParseRepeat(const std::string& text);
std::string RepeatText(RepeatMode mode);
RepeatMode NextRepeat(RepeatMode mode);  // Off -> One -> All -> Off, for the key
std::string RepeatNote(RepeatMode mode);

// Order of play over a list of `count` entries: the list's own, or shuffled. The shuffled order
// is made once (a new one when the list changes) and starts with the entry playing, so every
// entry plays once before any plays twice.
class PlayOrder {
 public:
  // count entries, `current` playing (-1 none), shuffled or not; seed for the shuffle.
  void Reset(int count, int current, bool shuffle, std::uint32_t seed);
  bool Shuffled() const { return shuffle_; }
  // The entry to play after `current` when a file ends (byUser false) or on the Next key
  // (byUser true: repeat one does not hold the user on the same file); -1 when the list is done.
  int Next(int current, RepeatMode mode, bool byUser) const;
  int Previous(int current, RepeatMode mode) const;
  const std::vector<int>& Order() const { return order_; }

 private:
  int PlaceOf(int entry) const;
  std::vector<int> order_;
  bool shuffle_ = false;
};

// What the player does when the list has played out.
enum class AfterPlayback { Nothing, Close, Sleep, Shutdown };
std::string AfterPlaybackText(AfterPlayback a);  // the menu's words
// Sleep and shut down wait this long with a note that cancels them.
constexpr int kAfterPlaybackCountdownS = 30;
// The note of the countdown: "30 秒后关机" / "30 秒后睡眠".
std::string CountdownNote(AfterPlayback a, int secondsLeft);

}  // namespace qv

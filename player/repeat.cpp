/*
 * Holds the rules for what plays next: an A-B loop inside one file, the repeat modes, and the
 * order in which list entries follow each other. PlayOrder needs Reset whenever the entry count
 * changes, because Next and Previous walk the order stored there. Nothing here plays or seeks; the
 * results are positions, entry indexes or texts for the caller to act on.
 */
#include "player/repeat.h"

#include <algorithm>
#include <cstdlib>

namespace qv {

// Successive calls set A, set B, then clear. A refused B changes nothing, so the next call tries B
// again.
AbLoop::Step AbLoop::Mark(int positionMs) {
  if (!HasA()) return SetA(positionMs);
  if (!Active()) return SetB(positionMs);
  Clear();
  return Step::Cleared;
}

AbLoop::Step AbLoop::SetA(int positionMs) {
  if (positionMs < 0) return Step::Refused;
  if (b_ >= 0 && std::abs(b_ - positionMs) < kMinimumMs) return Step::Refused;
  a_ = positionMs;
  // Moving A past B swaps the ends: with A 10000 and B 20000, a new A at 30000 gives 20000 to
  // 30000.
  if (b_ >= 0 && b_ < a_) std::swap(a_, b_);
  return Step::SetA;
}

AbLoop::Step AbLoop::SetB(int positionMs) {
  if (positionMs < 0) return Step::Refused;
  if (a_ < 0) {
    // B alone loops from the start.
    if (positionMs < kMinimumMs) return Step::Refused;
    // The position has already passed the minimum, so the distance test below cannot refuse it and
    // leave A at 0.
    a_ = 0;
  }
  if (std::abs(positionMs - a_) < kMinimumMs) return Step::Refused;
  b_ = positionMs;
  if (b_ < a_) std::swap(a_, b_);
  return Step::SetB;
}

std::optional<int> AbLoop::JumpAt(int positionMs) const {
  // At or past B counts, so a seek beyond B also returns to A.
  if (Active() && positionMs >= b_) return a_;
  return std::nullopt;
}

RepeatMode ParseRepeat(const std::string& text) {
  if (text == "one") return RepeatMode::One;
  if (text == "all") return RepeatMode::All;
  return RepeatMode::Off;
}

std::string RepeatText(RepeatMode mode) {
  switch (mode) {
    case RepeatMode::One: return "one";
    case RepeatMode::All: return "all";
    case RepeatMode::Off: break;
  }
  return "off";
}

RepeatMode NextRepeat(RepeatMode mode) {
  switch (mode) {
    case RepeatMode::Off: return RepeatMode::One;
    case RepeatMode::One: return RepeatMode::All;
    case RepeatMode::All: break;
  }
  return RepeatMode::Off;
}

std::string RepeatNote(RepeatMode mode) {
  switch (mode) {
    case RepeatMode::One: return "单个循环";
    case RepeatMode::All: return "列表循环";
    case RepeatMode::Off: break;
  }
  return "不循环";
}

void PlayOrder::Reset(int count, int current, bool shuffle, std::uint32_t seed) {
  shuffle_ = shuffle;
  order_.clear();
  for (int i = 0; i < count; ++i) order_.push_back(i);
  if (!shuffle || count < 2) return;
  // Fisher-Yates over a small linear congruential generator: the same seed, the same order
  // (tests), and no dependence on a library's distribution.
  std::uint32_t state = seed ? seed : 1u;
  for (int i = count - 1; i > 0; --i) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly, so they are shifted out; the remainder
    // keeps j within 0 to i.
    int j = static_cast<int>((state >> 8) % static_cast<std::uint32_t>(i + 1));
    std::swap(order_[static_cast<std::size_t>(i)], order_[static_cast<std::size_t>(j)]);
  }
  // The playing one first: what is left of the order is all still to come.
  if (current >= 0 && current < count) {
    // order_ holds each index once, so current is found. With current 2, {3, 0, 2, 1} becomes {2,
    // 3, 0, 1}.
    auto at = std::find(order_.begin(), order_.end(), current);
    std::rotate(order_.begin(), at, at + 1);
  }
}

int PlayOrder::PlaceOf(int entry) const {
  auto at = std::find(order_.begin(), order_.end(), entry);
  return at == order_.end() ? -1 : static_cast<int>(at - order_.begin());
}

int PlayOrder::Next(int current, RepeatMode mode, bool byUser) const {
  int count = static_cast<int>(order_.size());
  if (count == 0) return -1;
  // Repeating one entry applies only when it ends by itself; a user's skip moves on.
  if (mode == RepeatMode::One && !byUser && current >= 0 && current < count) return current;
  int place = PlaceOf(current);
  int next = place + 1;  // none playing (-1): the first of the order
  if (next < count) return order_[static_cast<std::size_t>(next)];
  // After the last entry of {2, 0, 1}, All returns 2 and the other modes return -1.
  return mode == RepeatMode::All ? order_.front() : -1;
}

int PlayOrder::Previous(int current, RepeatMode mode) const {
  int count = static_cast<int>(order_.size());
  int place = PlaceOf(current);
  // With nothing playing there is no previous entry, whereas Next starts at the first.
  if (count == 0 || place < 0) return -1;
  if (place > 0) return order_[static_cast<std::size_t>(place - 1)];
  return mode == RepeatMode::All ? order_.back() : -1;
}

std::string AfterPlaybackText(AfterPlayback a) {
  switch (a) {
    case AfterPlayback::Close: return "关闭播放器";
    case AfterPlayback::Sleep: return "睡眠";
    case AfterPlayback::Shutdown: return "关机";
    case AfterPlayback::Nothing: break;
  }
  return "不做任何事";
}

std::string CountdownNote(AfterPlayback a, int secondsLeft) {
  return std::to_string(std::max(0, secondsLeft)) + " 秒后" + (a == AfterPlayback::Sleep ? "睡眠" : "关机") +
         "，点击取消";
}

}  // namespace qv

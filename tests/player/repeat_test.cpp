// The A-B loop, repeat and shuffle orders, and the after-playback note.
#include <gtest/gtest.h>

#include <algorithm>

#include "player/repeat.h"

namespace {

using qv::AbLoop;
using Step = qv::AbLoop::Step;

// One key drives the whole cycle: the first press sets A, the second B, the third clears both. An
// unset mark reads as -1, which keeps it apart from a real mark at 0.
TEST(AbLoop, MarksSetAThenBThenClear) {
  // Each row: the presses of the loop key (position ms) and the steps and marks they leave.
  struct Case {
    std::vector<int> presses;
    std::vector<Step> steps;
    int a, b;
    bool active;
  } cases[] = {
      {{1000, 4000}, {Step::SetA, Step::SetB}, 1000, 4000, true},
      {{1000, 4000, 6000}, {Step::SetA, Step::SetB, Step::Cleared}, -1, -1, false},
      {{5000, 2000}, {Step::SetA, Step::SetB}, 2000, 5000, true},  // B before A: swapped
      {{3000, 3100}, {Step::SetA, Step::Refused}, 3000, -1, false},  // too short to loop
      {{3000, 3100, 3500}, {Step::SetA, Step::Refused, Step::SetB}, 3000, 3500, true},
      {{0, 200}, {Step::SetA, Step::SetB}, 0, 200, true},
      {{-5}, {Step::Refused}, -1, -1, false},
  };
  for (const Case& c : cases) {
    AbLoop loop;
    std::vector<Step> steps;
    // A refused press changes nothing. In the fifth row 3100 is only 100 ms after A and is
    // refused, A stays at 3000, and the press at 3500 can still set B. A gap of 200 ms is enough,
    // as the sixth row shows.
    for (int p : c.presses) steps.push_back(loop.Mark(p));
    EXPECT_EQ(steps, c.steps) << "presses " << c.presses.size() << " from " << c.presses[0];
    EXPECT_EQ(loop.A(), c.a) << c.presses[0];
    EXPECT_EQ(loop.B(), c.b) << c.presses[0];
    EXPECT_EQ(loop.Active(), c.active) << c.presses[0];
  }
}

TEST(AbLoop, MenuMarksOnTheirOwn) {
  AbLoop loop;
  // With no A set, the distance is measured from 0, so 150 ms is too short. The refusal leaves the
  // loop unset.
  EXPECT_EQ(loop.SetB(150), Step::Refused);  // B alone loops from 0, but not this close to it
  EXPECT_EQ(loop.SetB(8000), Step::SetB);
  EXPECT_EQ(loop.A(), 0);
  // The step names the mark that was asked for, even though 9000 ends up as B and the old B, 8000,
  // becomes A.
  EXPECT_EQ(loop.SetA(9000), Step::SetA);  // A past B: the two swap
  EXPECT_EQ(loop.A(), 8000);
  EXPECT_EQ(loop.B(), 9000);
  // Only 50 ms before B at 9000, so it is refused by the same minimum length.
  EXPECT_EQ(loop.SetA(8950), Step::Refused);
  loop.Clear();
  EXPECT_FALSE(loop.HasA());
  EXPECT_FALSE(loop.JumpAt(100000).has_value());
}

// B itself already jumps, and so does any later position in the table: 4999 plays on, 5000 and
// 7000 go back to 2000. A test for equality would miss B whenever no report falls exactly on it.
TEST(AbLoop, JumpsBackToAOnlyOnceBIsReached) {
  AbLoop loop;
  loop.SetA(2000);
  loop.SetB(5000);
  struct Case {
    int position;
    int jump;  // -1: none
  } cases[] = {{0, -1}, {1999, -1}, {2000, -1}, {4999, -1}, {5000, 2000}, {7000, 2000}};
  // No jump is an empty optional. It is mapped to -1, which cannot be mistaken for a jump to 0.
  for (const Case& c : cases) EXPECT_EQ(loop.JumpAt(c.position).value_or(-1), c.jump) << c.position;
  // A alone is not a loop, so there is nothing to jump back from.
  AbLoop onlyA;
  onlyA.SetA(2000);
  EXPECT_FALSE(onlyA.JumpAt(9000).has_value());
}

TEST(Repeat, SettingTextsAndTheKeyCycle) {
  // Each mode must survive being written as text and parsed again.
  for (qv::RepeatMode m : {qv::RepeatMode::Off, qv::RepeatMode::One, qv::RepeatMode::All})
    EXPECT_EQ(qv::ParseRepeat(qv::RepeatText(m)), m);
  // The match is case-sensitive, and text that is not recognised falls back to Off.
  EXPECT_EQ(qv::ParseRepeat("ALL"), qv::RepeatMode::Off);
  EXPECT_EQ(qv::ParseRepeat(""), qv::RepeatMode::Off);
  EXPECT_EQ(qv::NextRepeat(qv::RepeatMode::Off), qv::RepeatMode::One);
  EXPECT_EQ(qv::NextRepeat(qv::RepeatMode::One), qv::RepeatMode::All);
  EXPECT_EQ(qv::NextRepeat(qv::RepeatMode::All), qv::RepeatMode::Off);
}

// Only All wraps round at either end. One repeats the entry when it ends by itself, but a user's
// Next moves on, and from the last entry gives -1 as with Off.
TEST(PlayOrder, NextAndPreviousInListOrder) {
  using qv::RepeatMode;
  qv::PlayOrder order;
  order.Reset(3, 0, false, 7);
  struct Case {
    int current;
    RepeatMode mode;
    bool byUser;
    int next;
  } cases[] = {
      {0, RepeatMode::Off, false, 1}, {2, RepeatMode::Off, false, -1}, {2, RepeatMode::All, false, 0},
      {1, RepeatMode::One, false, 1}, {1, RepeatMode::One, true, 2},   {2, RepeatMode::One, true, -1},
      {-1, RepeatMode::Off, false, 0},  // the playing one was taken out of the list
  };
  for (const Case& c : cases)
    EXPECT_EQ(order.Next(c.current, c.mode, c.byUser), c.next)
        << c.current << " mode " << static_cast<int>(c.mode) << " user " << c.byUser;
  EXPECT_EQ(order.Previous(0, RepeatMode::Off), -1);
  EXPECT_EQ(order.Previous(0, RepeatMode::All), 2);
  EXPECT_EQ(order.Previous(2, RepeatMode::Off), 1);
  qv::PlayOrder empty;
  // An empty list must answer -1 even with All, where wrapping has no entry to land on.
  empty.Reset(0, -1, true, 1);
  EXPECT_EQ(empty.Next(-1, RepeatMode::All, false), -1);
  EXPECT_EQ(empty.Previous(0, RepeatMode::All), -1);
}

// The playing entry is put at the front of the shuffled order, so it is not played a second time
// within the round. Several seeds are tried so that the result does not hang on one lucky order.
TEST(PlayOrder, ShuffleStartsAtThePlayingOneAndPlaysEveryEntryOnce) {
  for (std::uint32_t seed : {1u, 2u, 99u, 123456u}) {
    qv::PlayOrder order;
    order.Reset(10, 4, true, seed);
    ASSERT_EQ(order.Order().size(), 10u);
    EXPECT_EQ(order.Order().front(), 4) << seed;
    std::vector<int> seen{4};
    int at = 4;
    // Entry 4 is already counted, so nine steps cover the other nine.
    for (int i = 0; i < 9; ++i) {
      at = order.Next(at, qv::RepeatMode::Off, false);
      ASSERT_GE(at, 0) << seed;
      seen.push_back(at);
    }
    EXPECT_EQ(order.Next(at, qv::RepeatMode::Off, false), -1) << seed;
    // With All, the end of the round leads back to the front of the order, which is entry 4 and
    // not entry 0.
    EXPECT_EQ(order.Next(at, qv::RepeatMode::All, false), 4) << seed;
    // Sorted, the ten visited entries must be exactly 0 to 9, which rules out both a repeat and a
    // gap.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << seed;
  }
  // Shuffled at all: some seed moves something off its place.
  bool moved = false;
  // A single shuffle could by chance leave everything in place, so up to four seeds are tried and
  // the first move ends the search. Place 0 holds the playing entry 0, so only the nine places
  // behind it can show a move.
  for (std::uint32_t seed = 1; seed < 5 && !moved; ++seed) {
    qv::PlayOrder order;
    order.Reset(10, 0, true, seed);
    for (int i = 0; i < 10; ++i) moved = moved || order.Order()[static_cast<std::size_t>(i)] != i;
  }
  EXPECT_TRUE(moved);
}

TEST(AfterPlayback, CountdownNotes) {
  EXPECT_EQ(qv::CountdownNote(qv::AfterPlayback::Shutdown, 30), "30 秒后关机，点击取消");
  EXPECT_EQ(qv::CountdownNote(qv::AfterPlayback::Sleep, 1), "1 秒后睡眠，点击取消");
  // A count below zero is shown as 0, so a late tick never puts a negative number in the note.
  EXPECT_EQ(qv::CountdownNote(qv::AfterPlayback::Sleep, -2), "0 秒后睡眠，点击取消");
}

}  // namespace

// Media keys and the taskbar button, through a recording double of the taskbar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/shell_controls.h"

namespace {

using qv::MediaCommand;
using qv::TaskbarProgress;

// The codes are written as plain numbers, so the test does not lean on the constants the mapping
// may use. A code with no player action, such as 0 or the browser's back key, gives None.
TEST(MediaKeys, AppCommands) {
  struct Case {
    int appCommand;
    MediaCommand command;
  } cases[] = {
      {14, MediaCommand::PlayPause}, {46, MediaCommand::Play},     {47, MediaCommand::Pause},
      {13, MediaCommand::Stop},      {11, MediaCommand::Next},     {12, MediaCommand::Previous},
      {10, MediaCommand::VolumeUp},  {9, MediaCommand::VolumeDown}, {8, MediaCommand::Mute},
      {49, MediaCommand::Forward},   {50, MediaCommand::Back},     {1, MediaCommand::None},  // browser back
      {0, MediaCommand::None},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::MediaCommandOf(c.appCommand), c.command) << c.appCommand;
  // Mute counts as a volume command although it does not step the volume.
  EXPECT_TRUE(qv::IsVolumeCommand(MediaCommand::Mute));
  EXPECT_FALSE(qv::IsVolumeCommand(MediaCommand::PlayPause));
}

// Turns each call into a line of text, so that a step can be checked for which calls were made and
// in what order. A button is named by what it offers: while playing it reads "pause".
class Recorder : public qv::TaskbarSurface {
 public:
  void AddButtons(bool playing) override { calls.push_back(std::string("buttons ") + (playing ? "pause" : "play")); }
  void UpdatePlayButton(bool playing) override { calls.push_back(std::string("button ") + (playing ? "pause" : "play")); }
  void SetProgressState(TaskbarProgress s) override {
    // Indexed by the enum's value, so the names must stay in the order of TaskbarProgress.
    const char* names[] = {"none", "normal", "paused", "indeterminate"};
    calls.push_back(std::string("state ") + names[static_cast<int>(s)]);
  }
  void SetProgressValue(std::uint64_t done, std::uint64_t total) override {
    calls.push_back("value " + std::to_string(done) + "/" + std::to_string(total));
  }
  // Empties the record as it hands it over, so each check sees only the calls made since the one
  // before.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST(TaskbarMirror, StatesButtonsAndOnlyChanges) {
  Recorder r;
  qv::TaskbarMirror mirror(&r);
  // This report makes no call but is remembered: ButtonCreated then shows it, with 1000 and 30000
  // ms given as whole seconds, 1/30.
  mirror.Update(5, 1000, 30000);
  EXPECT_EQ(r.Take(), Calls{}) << "nothing before the taskbar button exists";
  mirror.ButtonCreated();
  EXPECT_EQ(r.Take(), (Calls{"buttons pause", "state normal", "value 1/30"}));
  // Step by step: each row an engine report and the calls it makes.
  struct Row {
    // The rows share one mirror, so each depends on those before it and their order matters. At
    // 1400 ms the second is still 1 and nothing is sent, while a change to or from pause sends the
    // value again even within the same second. A position of 45000 in 40000 is held at 40/40.
    int state, position, duration;
    Calls calls;
  } rows[] = {
      {5, 1400, 30000, {}},                      // the same second: nothing
      {5, 2000, 30000, {"value 2/30"}},
      {3, 2100, 30000, {"button play", "state paused", "value 2/30"}},
      {3, 2100, 30000, {}},
      {5, 2500, 30000, {"button pause", "state normal", "value 2/30"}},
      {6, 30000, 30000, {"button play", "state none"}},
      {0, 0, 0, {}},
      {1, 0, 0, {}},                             // opening: still nothing to show
      {5, 0, 0, {"button pause", "state indeterminate"}},  // a live stream has no end
      {5, 45000, 40000, {"state normal", "value 40/40"}},  // never past the end
  };
  for (const Row& row : rows) {
    mirror.Update(row.state, row.position, row.duration);
    EXPECT_EQ(r.Take(), row.calls) << row.state << " at " << row.position;
  }
  // Explorer restarted: the buttons and the state again, from scratch.
  mirror.ButtonCreated();
  // Nothing changed since the last row, yet everything is sent again, because a new taskbar button
  // knows none of it.
  EXPECT_EQ(r.Take(), (Calls{"buttons pause", "state normal", "value 40/40"}));
}

}  // namespace

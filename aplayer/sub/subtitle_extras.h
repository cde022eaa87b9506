// The engine's subtitle timing found from the sound (641 and the timing ids 640, 642, 643) and
// its second subtitle (644 - 647): the ids' values, the jobs beside playback, what goes to the
// renderer and the screen. The engine object hands over what it knows through `Host` and asks
// here for the ids it does not handle itself.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "aplayer/demux/tracks.h"
#include "aplayer/sub/side_jobs.h"
#include "aplayer/sub/subtitle_align.h"

namespace aplayer {

class SubtitleRenderer;
class SubtitleSelection;

struct SubtitleExtrasHost {
  SubtitleRenderer* subs = nullptr;
  SubtitleSelection* selection = nullptr;  // the files offered, the cue text
  std::function<bool()> playing;
  std::function<std::vector<TrackRecord>()> tracks;
  std::function<std::wstring()> url;      // the media open now
  std::function<std::string()> cookie;
  std::function<void(long long ms)> setDelay;       // 605, as the engine applies it
  std::function<void(const std::wstring&)> message;  // over the picture
  std::function<void()> repaint;
};

class SubtitleExtras {
 public:
  explicit SubtitleExtras(SubtitleExtrasHost host);
  ~SubtitleExtras();
  static bool Handles(int id);
  int Set(int id, const std::string& text);  // 1 taken, 0 refused
  std::string Get(int id);
  // A new media: jobs cancelled, its timing and second subtitle gone.
  void MediaOpening();
  // Another subtitle is to show: a timing being found for the last one is cancelled.
  void SubtitleChanged();
  // The media plays: the second subtitle of the preferred languages (647), if any.
  void MediaOpened();
  void Shutdown();  // before the host goes: no job may call it any more

 private:
  int StartSync();
  int Restore();
  int ChooseSecond(const std::string& text);
  void ApplyMap();
  SubtitleTimeMap TimeMap();
  void Store(int id, const std::string& value);
  std::string Load(int id, const std::string& fallback);

  SubtitleExtrasHost host_;
  std::mutex lock_;
  std::map<int, std::string> values_;
  SubtitleTimeMap map_;
  SubtitleSyncState state_;
  SideJob sync_, second_;
};

}  // namespace aplayer

// SubtitleWindow: search the subtitle service, list the archives found, open an archive's
// download address with the system, load an .srt into the engine. GUI thread only.
#pragma once
#include <windows.h>

#include <functional>

#include "skin/skin.h"
#include "web/text.h"

namespace qv::subtitles {

struct SubtitleWindowOptions {
  HWND owner = nullptr;   // the main window; disabled while the window is shown modally
  Text serviceBase;       // SubtitleServiceBase, with its trailing "/"
  // Opens a download address with the system (default ShellOpen). Only web addresses get here.
  std::function<void(const Text& address)> open;
  // Hands a chosen subtitle file to the engine; false when the engine refused it.
  std::function<bool(const Text& path)> load;
  // Asks the user for a subtitle file; empty when cancelled (default: the open-file dialog).
  std::function<Text()> choose;
};

class SubtitleWindow {
 public:
  explicit SubtitleWindow(SubtitleWindowOptions options);
  SubtitleWindow(const SubtitleWindow&) = delete;
  SubtitleWindow& operator=(const SubtitleWindow&) = delete;

  bool Create();  // builds the form, shown, not yet modal
  int RunModal(); // returns when the window is closed

  // What the controls do (also callable directly).
  void Search();
  void OpenRow(int rowUnderMouse);
  void LoadSubtitle();
  Text ChooseSubtitleFile() const;  // the open-file dialog

  skin::Window window;      // 字幕窗口
  skin::SkinFrame frame;    // 字幕窗口EX
  skin::Edit searchBox;     // 字幕搜索编辑框EX
  skin::Button searchButton;  // 字幕搜索按钮EX
  skin::Button loadButton;  // 字幕加载按钮
  skin::Label status;       // 字幕标签
  skin::ReportList list;    // 字幕搜索超级列表框EX
  Text dialogFolder;        // 字幕通用对话框: initial folder (desktop, trailing backslash)
  Text dialogFilter;        //   and filter ("name|pattern")

 private:
  SubtitleWindowOptions options_;
  bool searching_ = false;
};

// Shows the window modally over owner with the given service base; the engine receives the
// chosen file through load.
void RunSubtitleWindow(SubtitleWindowOptions options);

}  // namespace qv::subtitles

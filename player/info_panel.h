// The media info panel: the engine's text about the media and its tracks, one line a row, with a
// Copy button that puts the whole text on the clipboard. A child of the video window.
#pragma once
#include <windows.h>

#include <string>

#include "skin/skin.h"

namespace qv {

class InfoPanel {
 public:
  explicit InfoPanel(HWND video) : video_(video) {}
  bool Create();
  void Show(const std::string& text);  // GBK, CR LF lines
  void Place();
  bool CopyText();  // the whole text to the clipboard

  skin::Window window;    // 媒体信息窗口
  skin::Label heading;    // 媒体信息标题
  skin::ReportList lines; // 媒体信息列表
  skin::Button copy;      // 复制按钮
  skin::Button close;     // 关闭按钮

 private:
  HWND video_;
  std::string text_;
};

}  // namespace qv

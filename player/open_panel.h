// The open panel in the middle of the video area: a local file or a network address.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "skin/skin.h"

namespace qv {

struct OpenPanelOptions {
  HWND dialogOwner = nullptr;  // the main window: owner of the file dialog
  std::wstring folder;         // where the file dialog starts (empty: the desktop)
  // A network address (GBK) with its title and cookie text (empty: no cookie).
  std::function<void(const std::string& title, const std::string& address, const std::string& cookie)> openAddress;
  // A local file chosen in the dialog (full path).
  std::function<void(const std::wstring& path)> openFile;
  // The caption for an empty address.
  std::function<void(const std::string& caption)> setCaption;
  // Asks the user for a file; empty when cancelled (default: the system's open-file dialog).
  std::function<std::wstring(const std::wstring& folder)> choose;
};

class OpenPanel {
 public:
  explicit OpenPanel(OpenPanelOptions options) : options_(std::move(options)) {}
  OpenPanel(const OpenPanel&) = delete;
  OpenPanel& operator=(const OpenPanel&) = delete;

  // Builds the form (500 x 85, hidden, top-level: the owner places it), network row hidden.
  bool Create();

  // What the buttons do (also callable directly).
  void ToggleNetworkRow();
  void OpenLocalFile();
  void OpenNetworkAddress();
  // The dialog's next start folder (the last file's folder).
  void SetFolder(const std::wstring& folder) { options_.folder = folder; }

  skin::Window window;          // OpenPanel
  skin::Window host;            // 中控窗口窗口EX
  skin::PictureBox hostPicture;
  skin::Button network;         // 网络文件
  skin::Button local;           // 本地文件
  skin::Edit address;           // 地址编辑框
  skin::Edit cookies;           // cookies编辑框
  skin::Button playNetwork;     // 播放网络文件按钮
  std::string dialogFilter = "任何音频文件|*.*";  // 本地通用对话框: "name|pattern" pairs

 private:
  void ShowNetworkRow(bool show);

  OpenPanelOptions options_;
  bool networkShown_ = false;
};

}  // namespace qv

/*
 * Builds the form that opens a disk file or a network address, and turns its button clicks into
 * calls of the callbacks in OpenPanelOptions. Create has to succeed first, since the handlers read
 * and hide the controls it makes. The two opening handlers collect their input, pass it to a
 * callback if one is set and then hide the form; a cancelled dialog or an empty address leaves it
 * open.
 */
#include "player/open_panel.h"

#include "player/title_text.h"
#include "skin/assets.h"

namespace qv {

namespace {
const char kAddressHint[] = "播放地址";
const char kCookieHint[] = "带cookies播放[可空]";

void MakeButton(skin::Button& b, HWND parent, const char* name, const char* text, int x, int y, int w,
                int h, std::function<void()> onClick) {
  b.parent = parent;
  b.name = name;
  b.text = text;
  b.fontHeight = 15;
  b.SetBounds(x, y, w, h);
  b.onClick = std::move(onClick);
  b.Create();
}

// The handler below keeps a reference to e and the bare hint pointer, so the edit must not move
// and the hint must outlive it; the callers pass members and constants.
void MakeEdit(skin::Edit& e, HWND parent, const char* name, const char* hint, int x, int y, int w, int h) {
  e.parent = parent;
  e.name = name;
  e.text = hint;
  e.fontHeight = 15;
  e.SetBounds(x, y, w, h);
  e.onEnter = [&e, hint] {
    // Clears the box only while it still holds the hint, so text already typed survives.
    if (e.GetText() == hint) e.SetText(std::string());
  };
  e.Create();
}
}  // namespace

bool OpenPanel::Create() {
  window.name = "OpenPanel";
  window.title = "OpenPanel";
  window.taskbar = false;
  window.border = false;
  window.visible = false;
  window.background = RGB(0, 0, 0);  // the video area's black: only the controls show
  window.SetBounds(0, 0, 500, 85);
  if (!window.Create()) return false;
  HWND w = window.hwnd;

  host.parent = w;
  host.child = true;
  host.border = false;
  host.name = "中控窗口窗口EX";
  host.SetBounds(48, 0, 60, 60);
  host.Create();
  // The picture sits inside host, whose handle is there only after host.Create().
  hostPicture.parent = host.hwnd;
  hostPicture.name = "中控图片";
  hostPicture.SetBounds(10, 1, 40, 40);
  hostPicture.picture = skin::assets::Get("appicon");
  hostPicture.Create();

  MakeButton(network, w, "网络文件", "网络文件", 150, 0, 102, 43, [this] { ToggleNetworkRow(); });
  MakeButton(local, w, "本地文件", "本地文件", 252, 0, 99, 43, [this] { OpenLocalFile(); });
  // The second row starts at y 42 and is 43 high, which fills the form to its height of 85.
  MakeEdit(address, w, "地址编辑框", kAddressHint, 0, 42, 275, 43);
  MakeEdit(cookies, w, "cookies编辑框", kCookieHint, 260, 42, 152, 43);
  MakeButton(playNetwork, w, "播放网络文件按钮", "打开", 406, 50, 90, 32, [this] { OpenNetworkAddress(); });
  ShowNetworkRow(false);
  return true;
}

void OpenPanel::ShowNetworkRow(bool show) {
  address.Show(show);
  cookies.Show(show);
  playNetwork.Show(show);
}

void OpenPanel::ToggleNetworkRow() {
  networkShown_ = !networkShown_;
  ShowNetworkRow(networkShown_);
}

void OpenPanel::OpenLocalFile() {
  ShowNetworkRow(false);
  // The dialog starts on the desktop unless a folder was remembered.
  std::wstring folder = options_.folder.empty() ? skin::DesktopFolder() : options_.folder;
  std::wstring path = options_.choose ? options_.choose(folder)
                                      : skin::ChooseFileToOpen(options_.dialogOwner, dialogFilter, folder, L"QVplayer");
  if (path.empty()) return;
  // The callback runs before Hide, so the form ends up hidden whatever the callback does to it.
  if (options_.openFile) options_.openFile(path);
  window.Hide();
}

void OpenPanel::OpenNetworkAddress() {
  std::string text = address.GetText();
  if (text.empty()) {
    if (options_.setCaption) options_.setCaption("QVplayer   豆逼你根本没填好不...");
    return;
  }
  std::string cookie = cookies.GetText();
  // An untouched cookie box still returns its hint, which must not go out as a cookie.
  if (cookie == kCookieHint) cookie.clear();
  if (options_.openAddress) options_.openAddress(TextAfterLast(text, "/"), text, cookie);
  ShowNetworkRow(false);
  window.Hide();
}

}  // namespace qv

// The open panel in the middle of the video area: a local file or a network address.
#include <windows.h>

#include <vector>

#include "player/host_open.h"
#include "player/player.h"
#include "player/title_text.h"
#include "skin/assets.h"

namespace qv {

namespace {
const char kAddressHint[] = "播放地址";
const char kCookieHint[] = "带cookies播放[可空]";

void ShowNetworkRow(bool show) {
  OpenPanelForm& p = TheApp().open;
  p.address.Show(show);
  p.cookies.Show(show);
  p.playNetwork.Show(show);
}

// The system open-file dialog; empty when the user cancels.
std::string ChooseLocalFile() {
  OpenPanelForm& p = TheApp().open;
  return skin::Gbk(skin::ChooseFileToOpen(TheApp().main.window.hwnd, p.dialogFilter, skin::Wide(p.dialogFolder),
                                          L"QVplayer"));
}

void OpenLocalFile() {
  ShowNetworkRow(false);
  std::string path = ChooseLocalFile();
  if (path.empty()) return;
  OpenMedia(TextAfterLast(path, "\\"), path, std::string());
  TheApp().open.window.Hide();
}

void OpenNetworkAddress() {
  OpenPanelForm& p = TheApp().open;
  std::string address = p.address.GetText();
  if (address.empty()) {
    SetCaption("QVplayer   豆逼你根本没填好不...");
    return;
  }
  std::string cookie = p.cookies.GetText();
  if (cookie == kCookieHint) cookie.clear();
  OpenMedia(TextAfterLast(address, "/"), address, cookie);
  ShowNetworkRow(false);
  p.window.Hide();
}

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

void MakeEdit(skin::Edit& e, HWND parent, const char* name, const char* hint, int x, int y, int w, int h) {
  e.parent = parent;
  e.name = name;
  e.text = hint;
  e.fontHeight = 15;
  e.SetBounds(x, y, w, h);
  e.onEnter = [&e, hint] {
    if (e.GetText() == hint) e.SetText(std::string());
  };
  e.Create();
}
}  // namespace

void CreateOpenPanel() {
  App& app = TheApp();
  OpenPanelForm& p = app.open;
  p.window.name = "OpenPanel";
  p.window.title = "OpenPanel";
  p.window.taskbar = false;
  p.window.border = false;
  p.window.visible = false;
  p.window.background = RGB(0, 0, 0);  // the video area's black: only the controls show
  p.window.SetBounds(0, 0, 500, 85);
  p.window.Create();
  HWND w = p.window.hwnd;

  p.host.parent = w;
  p.host.child = true;
  p.host.border = false;
  p.host.name = "中控窗口窗口EX";
  p.host.SetBounds(48, 0, 60, 60);
  p.host.Create();
  p.hostPicture.parent = p.host.hwnd;
  p.hostPicture.name = "中控图片";
  p.hostPicture.SetBounds(10, 1, 40, 40);
  p.hostPicture.picture = skin::assets::Get("appicon");
  p.hostPicture.Create();

  MakeButton(p.network, w, "网络文件", "网络文件", 150, 0, 102, 43, [] {
    App& a = TheApp();
    a.NetworkFieldsFlag = !a.NetworkFieldsFlag;
    ShowNetworkRow(a.NetworkFieldsFlag);
  });
  MakeButton(p.local, w, "本地文件", "本地文件", 252, 0, 99, 43, [] { OpenLocalFile(); });
  MakeEdit(p.address, w, "地址编辑框", kAddressHint, 0, 42, 275, 43);
  MakeEdit(p.cookies, w, "cookies编辑框", kCookieHint, 260, 42, 152, 43);
  MakeButton(p.playNetwork, w, "播放网络文件按钮", "打开", 406, 50, 90, 32, [] { OpenNetworkAddress(); });

  // Panel created: the dialog starts on the desktop and lists every file; the network row waits.
  p.dialogFolder = skin::Gbk(skin::DesktopFolder());
  p.dialogFilter = "任何音频文件|*.*";
  ShowNetworkRow(false);
}

void OpenMedia(const std::string& title, const std::string& address, const std::string& cookie) {
  TheApp().CurrentTitle = title;
  if (!cookie.empty()) Engine().SetConfig(kConfigCookie, cookie);
  Engine().Open(address);
}

void HostPlayMedia(const std::string& title, const std::string& address,
                   const std::optional<std::string>& cookie) {
  skin::PostToGui([title, address, cookie] {
    if (TheApp().shuttingDown) return;
    TheApp().CurrentTitle = title;
    if (cookie) Engine().SetConfig(kConfigCookie, *cookie);
    Engine().Open(address);
  });
}

std::string CurrentTitleText() { return TheApp().CurrentTitle; }

}  // namespace qv

// A small window of skinned controls for the driver's end-to-end test (tests/skin/skin_e2e.py).
#include <windows.h>
#include <commdlg.h>

#include <string>

#include "skin/assets.h"
#include "skin/skin.h"

// Builds one form holding a title-bar frame, label, button, edit box, pictures, slider, report
// list and menu, then runs the message loop until the form is destroyed. Most callbacks write
// their result into the same label, so a driver in another process can act on a control and read
// the outcome as that label's text. The form is created first because its handle is the parent of
// the others. Controls and callbacks are locals that refer to one another, which holds because the
// loop runs inside this function.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  skin::Init();
  skin::Window form;
  form.name = "皮肤演示";
  form.title = "皮肤演示";
  form.x = 80, form.y = 80, form.dx = 480, form.dy = 300;
  form.onDestroy = [] { PostQuitMessage(0); };
  if (!form.Create()) return 1;

  skin::SkinFrame frame;
  frame.parent = form.hwnd;
  frame.name = "演示窗口EX";
  frame.caption = "皮肤演示";
  skin::Label label;
  label.parent = form.hwnd;
  label.name = "演示标签";
  label.text = "等待操作";
  label.SetBounds(20, 50, 300, 24);
  skin::Button button;
  button.parent = form.hwnd;
  button.name = "演示按钮";
  button.text = "点我";
  button.SetBounds(20, 90, 90, 32);
  int clicks = 0;
  button.onClick = [&] { label.SetText("已点击 " + std::to_string(++clicks)); };
  skin::Edit edit;
  edit.parent = form.hwnd;
  edit.name = "演示编辑框";
  edit.text = "请输入";
  edit.SetBounds(130, 90, 200, 32);
  edit.onEnter = [&] {
    if (edit.GetText() == "请输入") edit.SetText("");
  };
  skin::PictureBox picture;
  picture.parent = form.hwnd;
  picture.name = "演示图片框";
  picture.picture = skin::assets::Get("play");
  picture.SetBounds(350, 86, 40, 40);
  picture.onClick = [&] {
    // The shown picture's name is the only play/pause state. With no picture set, the click shows
    // "play".
    bool play = picture.GetPicture() && picture.GetPicture()->name == "play";
    picture.SetPicture(skin::assets::Get(play ? "pause" : "play"));
  };
  skin::Slider slider;
  slider.parent = form.hwnd;
  slider.name = "演示滑块条";
  slider.SetBounds(20, 150, 440, 22);
  slider.onRelease = [&] { label.SetText("滑到 " + std::to_string(slider.Pos())); };
  skin::ReportList list;
  list.parent = form.hwnd;
  list.name = "演示列表框";
  list.columns = {{"引索", 40}, {"片名", 265}, {"index", 0}};
  list.SetBounds(20, 185, 440, 100);
  // Columns count from 1, so cell 2 is the film name: row 1 gives "播放 第一集.mkv".
  list.onDoubleClick = [&](int row) { label.SetText("播放 " + list.Cell(row, 2)); };
  // Two tiles of one name, told apart by their tags (as the plug-in panel's tiles are).
  skin::PictureBox tiles[2];
  for (int i = 0; i < 2; i++) {
    tiles[i].parent = form.hwnd;
    tiles[i].name = "演示图块";
    tiles[i].tag = std::to_string(i + 1);
    tiles[i].picture = skin::assets::Get("plugin");
    tiles[i].SetBounds(340 + 60 * i, 40, 50, 50);
    // Copied by value into the callback, since i is gone when a click comes; the array itself
    // outlives the message loop.
    skin::PictureBox* t = &tiles[i];
    tiles[i].onClick = [&label, t] { label.SetText("图块 " + t->tag); };
  }
  skin::Button open;
  open.parent = form.hwnd;
  open.name = "打开文件";
  open.text = "打开";
  open.SetBounds(20, 130, 60, 0);
  open.dy = 16;
  open.onClick = [&] {
    wchar_t file[MAX_PATH] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = form.hwnd;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = L"DemoOpen";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_NOCHANGEDIR;
    // Cancelling the dialog returns zero, which leaves the label unchanged.
    if (GetOpenFileNameW(&ofn)) label.SetText(skin::Gbk(file));
  };
  skin::PopupMenu menu;
  menu.AddItem("第一项");
  menu.AddSeparator();
  menu.AddItem("第三项");
  menu.onClick = [&](int i) { label.SetText("菜单 " + std::to_string(i)); };
  frame.onButton = [&](int n) {
    RECT r;
    GetWindowRect(form.hwnd, &r);
    // Popup is given screen coordinates here, hence the offset from the window rectangle.
    if (n == 1) menu.Popup(form.hwnd, r.left + 300, r.top + 35);
  };
  for (skin::Control* c : std::initializer_list<skin::Control*>{&label, &button, &edit, &picture, &slider, &list}) {
    c->parent = form.hwnd;
  }
  if (!frame.Create() || !label.Create() || !button.Create() || !edit.Create() || !picture.Create() ||
      !slider.Create() || !list.Create() || !tiles[0].Create() || !tiles[1].Create() || !open.Create()) {
    return 1;
  }
  list.AddRow({"1", "第一集.mkv", "0"});
  list.AddRow({"2", "第二集.mkv", "1"});

  MSG m;
  // Greater than 0 ends the loop on WM_QUIT (0) and also on an error (-1).
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return static_cast<int>(m.wParam);
}

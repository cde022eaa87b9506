// The skinned controls under wine: events, and reading / driving them from another process through
// qvdrive.exe (the end-to-end driver), plus a screenshot check that they draw.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "skin/assets.h"
#include "skin/probe.h"
#include "skin/skin.h"

namespace {

using skin::Text;

std::wstring ExeDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  // Keeps the trailing separator so that callers can append a file name directly. With no
  // separator in the path, npos + 1 wraps to 0 and the result is empty.
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::string Utf8(const std::wstring& w) { return skin::Utf8(w); }
// Literals here are GBK (the build's narrow charset); qvdrive speaks UTF-8.
std::wstring W(const char* gbk) { return skin::Wide(gbk); }
std::string U(const char* gbk) { return skin::Utf8(skin::Wide(gbk)); }

struct DriveResult {
  // Stays -1 when qvdrive could not be started, so that case cannot pass for an exit code of 0.
  int code = -1;
  std::string out;  // UTF-8
};

// Runs qvdrive.exe with args while this thread keeps serving its windows.
DriveResult Drive(const std::vector<std::wstring>& args, DWORD timeoutMs = 20000) {
  // The path and each argument are quoted as they are, which keeps spaces intact. An argument must
  // therefore contain no double quote and must not end in a backslash.
  std::wstring cmd = L"\"" + ExeDir() + L"qvdrive.exe\"";
  for (const std::wstring& a : args) cmd += L" \"" + a + L"\"";
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  // The output is read only after qvdrive has ended, so the pipe has to hold all of it. With a
  // small buffer, a long "rows" answer would block qvdrive in its write until the time-out.
  CreatePipe(&rd, &wr, &sa, 1 << 20);
  // The pipe was made with both ends inheritable; this takes the read end back, so the child gets
  // only the write end.
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{sizeof(si)};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  DriveResult res;
  // The command line is passed as a writable buffer because CreateProcessW may modify it. Handle
  // inheritance must be on, or the child could not use the pipe as its standard output.
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(rd);
    CloseHandle(wr);
    return res;
  }
  // The child has its own copy of the write end. If this one stayed open, the ReadFile loop below
  // would never see the end of the pipe and would hang.
  CloseHandle(wr);
  DWORD start = GetTickCount();
  for (;;) {
    // Capping the elapsed time keeps the subtraction from wrapping: 20500 ms gone out of 20000
    // gives 0, not a huge wait. The tick difference is unsigned, so it also survives the counter's
    // wrap-around.
    DWORD left = timeoutMs - std::min(timeoutMs, GetTickCount() - start);
    // Wakes for the process ending or for any input to this thread. The process handle is object
    // 0; a message gives the next value and falls through to the pump.
    DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, left, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_TIMEOUT) {
      TerminateProcess(pi.hProcess, 99);
      break;
    }
    skin::PumpMessages();
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  res.code = static_cast<int>(code);
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(rd, buf, sizeof(buf), &got, nullptr) && got) res.out.append(buf, got);
  CloseHandle(rd);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  while (!res.out.empty() && (res.out.back() == '\n' || res.out.back() == '\r')) res.out.pop_back();
  return res;
}

// Starts qvdrive without waiting (for windows that run their own modal loop meanwhile).
HANDLE DriveAsync(const std::vector<std::wstring>& args) {
  std::wstring cmd = L"\"" + ExeDir() + L"qvdrive.exe\"";
  for (const std::wstring& a : args) cmd += L" \"" + a + L"\"";
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  // The caller owns this process handle and has to close it. A null result means qvdrive did not
  // start.
  return pi.hProcess;
}

// Serves this thread's windows for at least ms milliseconds, even when nothing arrives. Tests use
// it where an effect may come after Drive has returned.
void PumpFor(DWORD ms) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    skin::PumpMessages();
    Sleep(10);
  }
}

// One form with every kind of control, as the player's windows use them.
class SkinForm : public ::testing::Test {
 protected:
  // The form comes first because its handle is the parent of everything else, and each control
  // gets its settings before its Create. A failed ASSERT here ends the set-up, and googletest then
  // skips the test body.
  void SetUp() override {
    skin::Init();
    form.name = "皮肤测试窗口";
    form.title = "SkinTest";
    form.x = 60, form.y = 60, form.dx = 640, form.dy = 420;
    // Counts the request and answers with allowClose, which starts out false, so a close request
    // leaves the form standing.
    form.onClose = [this] {
      closeAsked++;
      return allowClose;
    };
    ASSERT_TRUE(form.Create());
    HWND p = form.hwnd;

    frame.parent = p;
    frame.name = "测试窗口EX";
    frame.caption = "QVplayer";
    frame.barHeight = 44;
    // Leaves room for the logo, which covers x 6 to 46.
    frame.captionLeft = 52;
    frame.onButton = [this](int n) { frameButtons.push_back(n); };
    ASSERT_TRUE(frame.Create());

    logo.parent = p;
    logo.name = "图片框EX1";
    logo.SetBounds(6, 2, 40, 40);
    logo.picture = skin::assets::Get("appicon");
    ASSERT_TRUE(logo.Create());

    button.parent = p;
    button.name = "测试按钮";
    button.text = "打开";
    button.SetBounds(20, 60, 90, 32);
    button.onClick = [this] { clicks++; };
    ASSERT_TRUE(button.Create());

    glyph.parent = p;
    glyph.name = "停止按钮";
    glyph.picture = skin::assets::Get("stop");
    glyph.SetBounds(120, 61, 30, 30);
    glyph.onClick = [this] { glyphClicks++; };
    ASSERT_TRUE(glyph.Create());

    picture.parent = p;
    picture.name = "播放暂停按钮";
    picture.picture = skin::assets::Get("play");
    picture.tag = "3";
    picture.SetBounds(160, 56, 40, 40);
    picture.onClick = [this] { pictureClicks++; };
    ASSERT_TRUE(picture.Create());

    label.parent = p;
    label.name = "时间标签";
    label.text = "播放进度：0:0:0\\0:0:0\r\n2015-12-31 11:25:08";
    label.SetBounds(220, 52, 200, 49);
    ASSERT_TRUE(label.Create());

    // A label over the title bar: it must show the bar through.
    barLabel.parent = p;
    barLabel.name = "标题标签";
    barLabel.text = "ab";
    barLabel.SetBounds(300, 4, 60, 30);
    ASSERT_TRUE(barLabel.Create());

    edit.parent = p;
    edit.name = "地址编辑框";
    edit.text = "播放地址";
    edit.SetBounds(20, 110, 275, 43);
    edit.onEnter = [this] {
      enters++;
      // Clears only the untouched hint; an address the user has typed survives a later entry.
      if (edit.GetText() == "播放地址") edit.SetText("");
    };
    edit.onDoubleClick = [this] { editDoubleClicks++; };
    edit.onChange = [this] { editChanges++; };
    ASSERT_TRUE(edit.Create());

    list.parent = p;
    list.name = "字幕搜索超级列表框EX";
    // The last column has width 0: the user does not see the address, but it stays readable
    // through Cell and the driver.
    list.columns = {{"序号", 50}, {"电影名称", 175}, {"语言", 90}, {"下载地址", 0}};
    list.SetBounds(20, 165, 500, 150);
    list.onDoubleClick = [this](int row) { listDoubleClicks.push_back(row); };
    ASSERT_TRUE(list.Create());
    list.AddRow({"1", "星际穿越", "简体中文", "http://127.0.0.1/a.zip"});
    list.AddRow({"2", "盗梦空间", "英文字幕", "http://127.0.0.1/b.zip"});
    list.AddRow({"3", "Heat", "未知字幕", ""});

    slider.parent = p;
    slider.name = "进度滑块条";
    slider.SetBounds(5, 330, 630, 22);
    slider.onPress = [this] { sliderEvents += "P"; };
    slider.onChange = [this] { sliderEvents += "C"; };
    // Adds the position to the log, so a drag that ends at 90 leaves something like "PCCR90".
    slider.onRelease = [this] { sliderEvents += "R" + std::to_string(slider.Pos()); };
    ASSERT_TRUE(slider.Create());

    volume.parent = p;
    volume.name = "声音滑块条";
    volume.SetBounds(400, 370, 100, 10);
    volume.pos = 50;
    ASSERT_TRUE(volume.Create());
    PumpFor(200);
  }

  // Declared before the controls and so destroyed after them: each control's struct is gone before
  // its parent window. SkinLifetime covers the opposite order.
  skin::Window form;
  skin::SkinFrame frame;
  skin::PictureBox logo;
  skin::Button button, glyph;
  skin::PictureBox picture;
  skin::Label label, barLabel;
  skin::Edit edit;
  skin::ReportList list;
  skin::Slider slider, volume;

  int closeAsked = 0;
  bool allowClose = false;
  int clicks = 0, glyphClicks = 0, pictureClicks = 0, enters = 0, editDoubleClicks = 0, editChanges = 0;
  std::vector<int> frameButtons, listDoubleClicks;
  std::string sliderEvents;
};

TEST_F(SkinForm, AnotherProcessFindsAndReadsEveryControl) {
  // The driver prints these values as "37 200 120 200 1": position, maximum, second position,
  // second maximum, idle. The volume slider, where only pos was set, shows the defaults around it:
  // "50 100 0 100 0".
  slider.SetMax(200);
  slider.SetPos(37);
  slider.SetMax2(200);
  slider.SetPos2(120);
  slider.SetIdle(true);
  frame.SetCaption("KDplayer   正在播放:星际穿越.mp4");

  // Each row is a qvdrive command and the text it should print. expected goes through U before it
  // is compared, and the window-text row is judged by its exit code alone.
  struct Case {
    std::vector<std::wstring> args;
    const char* expected;  // UTF-8
  } cases[] = {
      {{L"text", W("时间标签")}, "播放进度：0:0:0\\0:0:0\r\n2015-12-31 11:25:08"},
      {{L"text", W("测试窗口EX")}, "KDplayer   正在播放:星际穿越.mp4"},
      {{L"window-text", L"SkinTest"}, ""},  // the frame renamed its top-level window
      {{L"text", W("测试按钮")}, "打开"},
      {{L"text", W("地址编辑框")}, "播放地址"},
      {{L"slider", W("进度滑块条")}, "37 200 120 200 1"},
      {{L"slider", W("声音滑块条")}, "50 100 0 100 0"},
      {{L"rows", W("字幕搜索超级列表框EX")},
       "1\t星际穿越\t简体中文\thttp://127.0.0.1/a.zip\n2\t盗梦空间\t英文字幕\thttp://127.0.0.1/b.zip\n3\tHeat\t未知字幕\t"},
      {{L"columns", W("字幕搜索超级列表框EX")}, "序号:50\t电影名称:175\t语言:90\t下载地址:0"},
      {{L"row-count", W("字幕搜索超级列表框EX")}, "3"},
      {{L"picture", W("播放暂停按钮")}, "play"},
      {{L"tag", W("播放暂停按钮")}, "3"},
      {{L"kind", W("进度滑块条")}, "slider"},
      {{L"kind", W("测试窗口EX")}, "frame"},
      {{L"visible", W("声音滑块条")}, "1"},
  };
  for (const Case& c : cases) {
    DriveResult r = Drive(c.args);
    if (c.args[0] == L"window-text") {
      // A renamed window is no longer found by its old title.
      EXPECT_EQ(r.code, 3);
      continue;
    }
    EXPECT_EQ(r.code, 0) << Utf8(c.args[0]) << " " << Utf8(c.args[1]);
    EXPECT_EQ(r.out, U(c.expected)) << Utf8(c.args[0]) << " " << Utf8(c.args[1]);
  }
  // The form is still found by its name, which the caption change does not touch; what comes back
  // is the new title.
  DriveResult title = Drive({L"window-text", W("皮肤测试窗口")});
  EXPECT_EQ(title.out, U("KDplayer   正在播放:星际穿越.mp4"));

  volume.Hide();
  EXPECT_EQ(Drive({L"visible", W("声音滑块条")}).out, "0");
  // Code 3 means that nothing matched. The short time-out keeps the test from waiting long for a
  // control that does not exist.
  EXPECT_EQ(Drive({L"--timeout", L"300", L"text", W("没有这个控件")}).code, 3);
  // Conditions: met, and not met within the time-out.
  EXPECT_EQ(Drive({L"--contains", W("正在播放"), L"text", W("测试窗口EX")}).code, 0);
  // The button is found but its text is "打开", not "x", so the code is 1 for an unmet condition
  // rather than 3.
  EXPECT_EQ(Drive({L"--timeout", L"300", L"--equals", L"x", L"wait", L"text", W("测试按钮")}).code, 1);
}

TEST_F(SkinForm, ClicksTypingAndDraggingFromAnotherProcess) {
  ASSERT_EQ(Drive({L"click", W("测试按钮")}).code, 0);
  EXPECT_EQ(clicks, 1);
  Drive({L"click", W("停止按钮")});
  EXPECT_EQ(glyphClicks, 1);
  Drive({L"click", W("播放暂停按钮")});
  EXPECT_EQ(pictureClicks, 1);
  // A click outside the picture box's own area is not a click of it.
  Drive({L"click", W("播放暂停按钮"), L"60", L"20"});
  // The box is 40 by 40, so x 60 lies beyond its right edge and the count stays at 1.
  EXPECT_EQ(pictureClicks, 1);

  // Entering the edit box clears the hint once; typed text arrives in GBK.
  Drive({L"click", W("地址编辑框")});
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(edit.GetText(), "");
  Drive({L"type", W("地址编辑框"), W("http://127.0.0.1:8080/影片.mp4")});
  EXPECT_EQ(edit.GetText(), "http://127.0.0.1:8080/影片.mp4");
  // Only the fact that changes are reported is checked, since the number of events depends on how
  // the text is typed in.
  EXPECT_GT(editChanges, 0);
  EXPECT_EQ(Drive({L"text", W("地址编辑框")}).out, U("http://127.0.0.1:8080/影片.mp4"));
  Drive({L"click", W("地址编辑框")});  // already inside: no new entry
  EXPECT_EQ(enters, 1);
  Drive({L"dblclick", W("地址编辑框")});
  EXPECT_EQ(editDoubleClicks, 1);

  // Double-click on row 2 reports row 2 and makes it the current row.
  ASSERT_EQ(Drive({L"dblclick-row", W("字幕搜索超级列表框EX"), L"2"}).code, 0);
  ASSERT_EQ(listDoubleClicks.size(), 1u);
  EXPECT_EQ(listDoubleClicks[0], 2);
  EXPECT_EQ(list.CurrentRow(), 2);
  // Rows and columns count from 1, so this is the address in the zero-width fourth column of the
  // second row.
  EXPECT_EQ(list.Cell(2, 4), "http://127.0.0.1/b.zip");
  EXPECT_EQ(Drive({L"current-row", W("字幕搜索超级列表框EX")}).out, "2");

  // Dragging the slider: press, changes, release with the final position.
  slider.SetMax(300);
  ASSERT_EQ(Drive({L"slide", W("进度滑块条"), L"90"}).code, 0);
  ASSERT_GE(sliderEvents.size(), 3u);
  EXPECT_EQ(sliderEvents[0], 'P');
  EXPECT_NE(sliderEvents.find('C'), std::string::npos);
  // One unit of slack, because the drag goes through whole pixels and the conversion to a position
  // may round.
  EXPECT_NEAR(slider.Pos(), 90, 1);
  // Cuts the log at its first R. The rest must be exactly "R" and the final position, so there was
  // one release and no event followed it.
  EXPECT_EQ(sliderEvents.substr(sliderEvents.find('R')), "R" + std::to_string(slider.Pos()));
  EXPECT_FALSE(slider.Dragging());

  // Title-bar buttons: 1 is reported, 3 closes (asks onClose, which keeps the window here).
  ASSERT_EQ(Drive({L"frame-button", W("测试窗口EX"), L"1"}).code, 0);
  EXPECT_EQ(frameButtons, std::vector<int>{1});
  Drive({L"frame-button", W("测试窗口EX"), L"3"});
  // qvdrive may exit before the form has handled everything the click set off, so the messages get
  // time to arrive before the checks.
  PumpFor(200);
  EXPECT_EQ(closeAsked, 1);
  EXPECT_TRUE(IsWindow(form.hwnd));
  Drive({L"frame-button", W("测试窗口EX"), L"2"});
  PumpFor(200);
  EXPECT_TRUE(IsIconic(form.hwnd));
  // Still only the 1: the frame carries out closing and minimizing itself and does not report them
  // through onButton.
  EXPECT_EQ(frameButtons, std::vector<int>{1});
  ShowWindow(form.hwnd, SW_RESTORE);
}

TEST_F(SkinForm, DriverKeysReachSystemHotKeys) {
  int hits = 0;
  form.onMessage = [&](UINT msg, WPARAM wp, LPARAM, bool& handled) -> LRESULT {
    // The wParam of WM_HOTKEY is the id given to RegisterHotKey, so other hot keys are not
    // counted.
    if (msg == WM_HOTKEY && wp == 0x51) {
      hits++;
      handled = true;
    }
    return 0;
  };
  // No modifier, so plain space is taken system-wide while the test runs. Registration fails if
  // another program already holds that key.
  ASSERT_TRUE(RegisterHotKey(form.hwnd, 0x51, 0, VK_SPACE));
  EXPECT_EQ(Drive({L"key", L"space"}).code, 0);
  PumpFor(300);
  UnregisterHotKey(form.hwnd, 0x51);
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(Drive({L"key", L"nosuchkey"}).code, 2);
  // The callback refers to the local hits, while the form lives on until the fixture is torn down.
  // Without this reset, a late message would reach a variable that no longer exists.
  form.onMessage = nullptr;
}

TEST_F(SkinForm, SettersRaiseNoEventsAndClampValues) {
  slider.SetMax(10);
  slider.SetPos(25);
  EXPECT_EQ(slider.Pos(), 10);
  // Lowering the maximum has to pull the position along, here from 10 to 4, or the slider would
  // stand beyond its own end.
  slider.SetMax(4);
  EXPECT_EQ(slider.Pos(), 4);
  slider.SetPos(-3);
  EXPECT_EQ(slider.Pos(), 0);
  edit.SetText("带cookies播放[可空]");
  // These checks have to come before the Focus call below, which does raise an event.
  EXPECT_TRUE(sliderEvents.empty());
  EXPECT_EQ(editChanges, 0);
  EXPECT_EQ(enters, 0);
  // Focus given by the program counts as entering, once.
  edit.Focus();
  PumpFor(50);
  EXPECT_EQ(enters, 1);

  list.DeleteAllRows();
  EXPECT_EQ(list.RowCount(), 0);
  // 0 means no current row, since rows count from 1.
  EXPECT_EQ(list.CurrentRow(), 0);
  // Reading a cell that does not exist gives an empty string, not an error.
  EXPECT_EQ(list.Cell(1, 1), "");
  // AddRow returns the new row's number, which starts again at 1 after the clearing.
  EXPECT_EQ(list.AddRow({"1", "a"}), 1);
  EXPECT_EQ(list.Cell(1, 2), "a");
  list.SetCell(1, 2, "长名字");
  EXPECT_EQ(list.Cell(1, 2), "长名字");
}

TEST_F(SkinForm, PopupMenuReportsIndexWithSeparatorsCounted) {
  skin::PopupMenu menu;
  // An empty string stands for a separator. Counted from 1, the entries are rows 1 to 6 with
  // separators at 2 and 5, so "解码器下载" is 4; it would be 3 if separators were left out.
  for (const char* t : {"赞助Vexa", "", "检测更新", "解码器下载", "", "联系我"}) {
    if (*t) {
      menu.AddItem(t);
    } else {
      menu.AddSeparator();
    }
  }
  std::vector<int> chosen;
  menu.onClick = [&](int i) { chosen.push_back(i); };
  RECT r;
  GetWindowRect(form.hwnd, &r);
  menu.Popup(form.hwnd, r.left + 300, r.top + 35);
  ASSERT_TRUE(menu.IsOpen());
  DriveResult rows = Drive({L"rows", W("弹出菜单")});
  EXPECT_EQ(rows.out, U("赞助Vexa\n分割线\n检测更新\n解码器下载\n分割线\n联系我"));
  Drive({L"click-row", W("弹出菜单"), L"2"});  // a separator: nothing, the menu stays
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(menu.IsOpen());
  Drive({L"click-row", W("弹出菜单"), L"4"});
  EXPECT_EQ(chosen, std::vector<int>{4});
  EXPECT_FALSE(menu.IsOpen());
  // Esc closes without a choice.
  menu.Popup(form.hwnd, r.left + 300, r.top + 35);
  ASSERT_TRUE(menu.IsOpen());
  // SendMessage returns only after the menu has handled the key, so the result can be checked at
  // once without pumping.
  SendMessageW(menu.hwnd_, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(menu.IsOpen());
  EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(SkinForm, MessageBoxClosesByItselfOrByOk) {
  DWORD t0 = GetTickCount();
  // The result is 0 when the time runs out and 1 for OK. The lower bound of 350 ms allows for
  // coarse timers around the 400 asked for, the upper one for a slow machine.
  int r = skin::ShowMessageBox(form.hwnd, "提示： ", "当前版本：1.0\r\n已经是最新版本了无需更新！", 400);
  DWORD took = GetTickCount() - t0;
  EXPECT_EQ(r, 0);
  EXPECT_GE(took, 350u);
  EXPECT_LT(took, 5000u);
  EXPECT_TRUE(IsWindowEnabled(form.hwnd));  // the owner works again

  // Read and press OK from outside while the box runs its own loop.
  DriveResult text;
  HANDLE presser = nullptr;
  skin::Timer later;
  later.onTick = [&] {
    // Has to come first: Drive pumps messages, so a timer still running could tick again and enter
    // this callback a second time.
    later.Stop();
    text = Drive({L"--in", W("告警 :"), L"text", W("消息文本")});
    // Only started, not waited for, so that this callback returns and the box's own loop can serve
    // the click that ends it.
    presser = DriveAsync({L"--timeout", L"8000", L"--in", W("告警 :"), L"click", W("确定按钮")});
  };
  later.Start(200);
  // ShowMessageBox blocks until the box closes, which is why the timer is started before it. With
  // 30 s to run, a result of 1 comes from the press.
  r = skin::ShowMessageBox(form.hwnd, "告警 :", "程序目录\\codecs\\\r\n缺少解码器请检测文件完整性 ", 30000);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(text.out, U("程序目录\\codecs\\\r\n缺少解码器请检测文件完整性 "));
  ASSERT_TRUE(presser);
  // The box can be gone while qvdrive is still finishing, and its exit code is valid only once it
  // has ended.
  WaitForSingleObject(presser, 10000);
  DWORD pc = 99;
  GetExitCodeProcess(presser, &pc);
  EXPECT_EQ(pc, 0u);
  CloseHandle(presser);
}

TEST_F(SkinForm, FormsMoveBetweenParents) {
  skin::Window video;
  video.name = "VideoWindow";
  video.child = true;
  video.parent = form.hwnd;
  video.x = 0, video.y = 44, video.dx = 320, video.dy = 200;
  video.background = RGB(0, 0, 0);
  int activations = 0;
  video.onActivate = [&](bool on) { activations += on ? 1 : 0; };
  ASSERT_TRUE(video.Create());
  EXPECT_EQ(GetParent(video.hwnd), form.hwnd);
  video.Reparent(nullptr, 0, 0);
  EXPECT_EQ(GetParent(video.hwnd), nullptr);
  // Win32's SetParent does not change the style bits, so WS_CHILD is checked along with the
  // parent: cleared for a top-level form, set again for a child.
  EXPECT_FALSE(GetWindowLongPtrW(video.hwnd, GWL_STYLE) & WS_CHILD);
  video.MoveTo(0, 0, 400, 300);
  EXPECT_EQ(video.ClientWidth(), 400);
  video.Reparent(form.hwnd, 0, 44);
  EXPECT_EQ(GetParent(video.hwnd), form.hwnd);
  EXPECT_TRUE(GetWindowLongPtrW(video.hwnd, GWL_STYLE) & WS_CHILD);
  // Activation of the top-level window reaches the child form.
  SendMessageW(form.hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(Drive({L"kind", L"VideoWindow"}).out, "window");
}

TEST(SkinLifetime, StructsAndWindowsMayGoInEitherOrder) {
  skin::Init();
  // Declared outside the block below, so both structs outlive the form that owns their windows.
  skin::Edit edit;
  skin::Button button;
  HWND buttonHwnd = nullptr;
  int destroyed = 0;
  {
    skin::Window form;
    form.name = "临时窗口";
    form.dx = 200, form.dy = 100;
    form.visible = false;
    ASSERT_TRUE(form.Create());
    edit.parent = button.parent = form.hwnd;
    edit.SetBounds(0, 0, 100, 30);
    button.SetBounds(0, 40, 100, 30);
    ASSERT_TRUE(edit.Create());
    ASSERT_TRUE(button.Create());
    buttonHwnd = button.hwnd;
    // The struct goes first: its window goes with it.
    auto gone = std::make_unique<skin::Label>();
    gone->parent = form.hwnd;
    ASSERT_TRUE(gone->Create());
    HWND h = gone->hwnd;
    ASSERT_TRUE(IsWindow(h));
    gone.reset();
    EXPECT_FALSE(IsWindow(h));
    // A struct that is going away is not called back while its window is destroyed.
    form.onDestroy = [&] { destroyed++; };
  }
  EXPECT_EQ(destroyed, 0);
  // The window went first: the structs know, and their setters do nothing.
  EXPECT_EQ(edit.hwnd, nullptr);
  // The edit box keeps a second handle, which has to be cleared as well.
  EXPECT_EQ(edit.inner_, nullptr);
  EXPECT_EQ(button.hwnd, nullptr);
  EXPECT_FALSE(IsWindow(buttonHwnd));
  edit.SetText("x");
  button.SetText("y");
  // The struct holds the text itself, so GetText still answers without a window.
  EXPECT_EQ(edit.GetText(), "x");
  // Closing a window by itself does call back.
  skin::Window w;
  w.visible = false;
  w.dx = 50, w.dy = 50;
  w.onDestroy = [&] { destroyed++; };
  ASSERT_TRUE(w.Create());
  w.Close();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(w.hwnd, nullptr);
}

// Reads a 24-bit bottom-up BMP as written by qvdrive capture.
struct Bmp {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  COLORREF At(int x, int y) const {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes and is stored in
    // 16, while 640 takes 1920 and needs none.
    size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    // The last row is stored first, so y 0 of a 420-line picture is stored row 419. Bytes are in
    // blue, green, red order. There is no range check; x and y must lie inside the picture.
    const unsigned char* p = &px[(h - 1 - y) * stride + x * 3];
    return RGB(p[2], p[1], p[0]);
  }
};

bool LoadBmp(const std::wstring& path, Bmp* b) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  BITMAPFILEHEADER fh;
  BITMAPINFOHEADER ih;
  DWORD got = 0;
  // 0x4d42 is "BM" read as a little-endian word. A positive height means bottom-up rows, which At
  // relies on. The pixels are read straight after the two headers, so nothing may lie between
  // them.
  bool ok = ReadFile(f, &fh, sizeof(fh), &got, nullptr) && ReadFile(f, &ih, sizeof(ih), &got, nullptr) &&
            fh.bfType == 0x4d42 && ih.biBitCount == 24 && ih.biWidth > 0 && ih.biHeight > 0;
  if (ok) {
    b->w = ih.biWidth, b->h = ih.biHeight;
    b->px.resize(((static_cast<size_t>(b->w) * 3 + 3) & ~size_t{3}) * b->h);
    // ReadFile also succeeds at the end of a file with fewer bytes, so the count is what reveals a
    // truncated picture.
    ok = ReadFile(f, b->px.data(), static_cast<DWORD>(b->px.size()), &got, nullptr) && got == b->px.size();
  }
  CloseHandle(f);
  return ok;
}

// Compares channel by channel. The byte values are promoted to int before the subtraction, so a
// negative difference does not wrap.
bool Near(COLORREF a, COLORREF b, int tol = 6) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tol && std::abs(GetGValue(a) - GetGValue(b)) <= tol &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tol;
}

// Counts matching pixels in r, with right and bottom exclusive. Tests ask for a minimum number
// because smoothed text has no exact pixel to rely on.
int CountNear(const Bmp& b, RECT r, COLORREF c, int tol = 40) {
  int n = 0;
  for (int y = r.top; y < r.bottom; y++) {
    for (int x = r.left; x < r.right; x++) n += Near(b.At(x, y), c, tol) ? 1 : 0;
  }
  return n;
}

TEST_F(SkinForm, WindowAndControlsDrawTheSkin) {
  slider.SetMax(100);
  slider.SetPos(50);
  slider.SetPos2(50);
  frame.SetCaption("KDplayer   正在播放:测试");
  // A transparent host form over the title bar, with a label inside: both show the bar.
  skin::Window host;
  host.child = true;
  host.transparent = true;
  host.parent = form.hwnd;
  host.name = "中控窗口窗口EX";
  host.x = 430, host.y = 4, host.dx = 60, host.dy = 34;
  ASSERT_TRUE(host.Create());
  skin::Label inner;
  inner.parent = host.hwnd;
  inner.name = "中控标签";
  inner.text = "cd";
  inner.SetBounds(30, 2, 30, 30);
  ASSERT_TRUE(inner.Create());
  SetForegroundWindow(form.hwnd);
  RedrawWindow(form.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpFor(300);
  std::wstring shot = ExeDir() + L"skin_test_shot.bmp";
  // Removes an earlier shot, so a capture that writes nothing cannot pass on an old picture.
  DeleteFileW(shot.c_str());
  ASSERT_EQ(Drive({L"capture", W("皮肤测试窗口"), shot}).code, 0);
  Bmp b;
  ASSERT_TRUE(LoadBmp(shot, &b));
  // The picture has exactly the form's size, so the control bounds from SetUp serve directly as
  // pixel coordinates below.
  ASSERT_EQ(b.w, 640);
  ASSERT_EQ(b.h, 420);

  EXPECT_TRUE(Near(b.At(450, 20), skin::color::kBar)) << std::hex << b.At(450, 20);    // title bar
  EXPECT_TRUE(Near(b.At(600, 250), skin::color::kBack)) << std::hex << b.At(600, 250);  // background
  EXPECT_TRUE(Near(b.At(0, 200), skin::color::kBorder));                                 // border
  // A point near the button's corner, clear of its text. The hover colour counts too, since the
  // mouse may happen to rest there.
  EXPECT_TRUE(Near(b.At(25, 64), skin::color::kPanel) || Near(b.At(25, 64), skin::color::kHover));  // button face
  // Caption text, button text and label lines put light pixels where they are.
  EXPECT_GT(CountNear(b, {60, 8, 260, 36}, skin::color::kText, 60), 20);
  EXPECT_GT(CountNear(b, {20, 60, 110, 92}, skin::color::kText, 60), 10);
  // The label is 49 high and holds two lines; each half is checked by itself, so a missing second
  // line does not go unnoticed.
  EXPECT_GT(CountNear(b, {220, 52, 420, 76}, skin::color::kText, 60), 20);
  EXPECT_GT(CountNear(b, {220, 77, 420, 101}, skin::color::kText, 60), 20);
  // The blue play disc, the slider's played half in the accent colour, the unplayed half not.
  EXPECT_GT(CountNear(b, {160, 56, 200, 96}, skin::color::kAccent, 30), 400);
  // The slider spans x 5 to 635, so position 50 of 100 lies near 320. The samples stop at 300 and
  // start again at 340 to stay clear of the thumb.
  EXPECT_GT(CountNear(b, {20, 339, 300, 343}, skin::color::kAccent, 30), 500);
  EXPECT_EQ(CountNear(b, {340, 339, 620, 343}, skin::color::kAccent, 30), 0);
  // The transparent label over the title bar shows the bar, not the form's background.
  EXPECT_TRUE(Near(b.At(355, 6), skin::color::kBar)) << std::hex << b.At(355, 6);
  EXPECT_GT(CountNear(b, {300, 4, 360, 34}, skin::color::kText, 60), 10);  // its text, above the bar
  // This point is in the host form but left of its label; the next one is just inside the label,
  // whose corner is at 430 + 30, 4 + 2.
  EXPECT_TRUE(Near(b.At(435, 8), skin::color::kBar)) << std::hex << b.At(435, 8);
  EXPECT_TRUE(Near(b.At(461, 6), skin::color::kBar)) << std::hex << b.At(461, 6);
  EXPECT_GT(CountNear(b, {460, 6, 490, 36}, skin::color::kText, 60), 10);
  EXPECT_GT(CountNear(b, {6, 2, 46, 42}, skin::color::kAccent, 30), 600);   // the corner picture too
  // The report list's rows.
  EXPECT_GT(CountNear(b, {25, 190, 515, 240}, skin::color::kText, 60), 50);
  // QV_SKIN_HOLD=<ms> keeps the window up for a look at the screen.
  if (const char* hold = getenv("QV_SKIN_HOLD")) PumpFor(static_cast<DWORD>(atoi(hold)));
}

TEST(SkinPictures, EveryCarriedPictureDecodesAtItsSize) {
  skin::Init();
  struct {
    const char* name;
    int w, h;
  } cases[] = {{"play", 40, 40},    {"pause", 40, 40},   {"sound", 15, 15},    {"muted", 15, 15},
               {"ontop", 20, 20},   {"notop", 20, 20},   {"plugin", 50, 50},   {"appicon", 40, 40},
               {"logo", 370, 110},  {"stop", 25, 25},    {"back", 25, 25},     {"forward", 25, 25},
               {"subtitle", 25, 25}, {"fullscreen", 25, 25}, {"tools", 25, 25}, {"menu", 25, 25}};
  for (const auto& c : cases) {
    skin::PictureRef p = skin::assets::Get(c.name);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->width, c.w) << c.name;
    EXPECT_EQ(p->height, c.h) << c.name;
    // The name has to match the key asked for, because callers tell pictures apart by it, as the
    // demo's play/pause click does.
    EXPECT_EQ(p->name, c.name);
  }
  EXPECT_EQ(skin::assets::Get("nothing"), nullptr);
  // The logo is a 32-bit BMP file.
  skin::assets::Blob logo = skin::assets::Logo();
  // 54 bytes are the two BMP headers, 14 and 40, so the bytes read below exist. The bit count is a
  // little-endian word at offset 28.
  ASSERT_GT(logo.size, 54u);
  EXPECT_EQ(logo.data[0], 'B');
  EXPECT_EQ(logo.data[1], 'M');
  EXPECT_EQ(logo.data[28] | (logo.data[29] << 8), 32);
  // Bad bytes give no picture, never a crash.
  const unsigned char junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  // The bytes begin like a PNG signature and then go wrong, so a look at the first few is not
  // enough to reject them.
  EXPECT_EQ(skin::Picture::FromBytes(junk, sizeof(junk)), nullptr);
  EXPECT_EQ(skin::Picture::FromBytes(nullptr, 0), nullptr);
}

TEST(SkinText, GbkRoundTripsThroughTheWideFunctions) {
  const char* gbk = "豆逼你根本没填好不...";
  EXPECT_EQ(skin::Gbk(skin::Wide(gbk)), gbk);
  // Spelled as bytes, so this check does not depend on the charset the source is compiled with.
  // The next one does: its literal must reach the program as GBK.
  EXPECT_EQ(skin::Wide("\xb2\xa5\xb7\xc5"), L"\x64ad\x653e");  // 播放
  EXPECT_EQ(skin::Utf8(skin::Wide("播放")), "\xe6\x92\xad\xe6\x94\xbe");
}

}  // namespace

/*
 * Carries the taskbar mirror's calls, the jump list and the power actions to Windows.
 * MakeTaskbarSurface picks between the real taskbar list and a log file, and both answer to the
 * same interface, so the caller need not know which one it holds. Clicks come back through
 * ThumbButtonClicked with the ids that AddButtons gave out. Environment variables are looked up at
 * each call that depends on them.
 */
#include "player/shell_win.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>

#include "skin/assets.h"

namespace qv {

namespace {

// On success the count leaves out the closing null; when the buffer is too small it is the size
// needed, at least MAX_PATH. So a value too long for the buffer reads as unset, the same as a
// missing one.
std::wstring EnvPath(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(name, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

// The file is opened and closed for each line, so a reader sees the line as soon as the call
// returns. Binary mode keeps the line end a single byte. A file that cannot be opened drops the
// line silently.
void AppendLine(const std::wstring& file, const std::string& line) {
  if (FILE* f = _wfopen(file.c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

// A small icon of one of the skin's pictures, drawn with its alpha.
HICON IconOf(const char* name) {
  skin::PictureRef picture = skin::assets::Get(name);
  if (!picture) return nullptr;
  int size = GetSystemMetrics(SM_CXSMICON);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = size;
  // A negative height makes the rows run from the top down.
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, color);
  picture->Draw(dc, 0, 0, size, size);
  // The bitmap has to leave the device context before the context is deleted and before an icon is
  // made from it.
  SelectObject(dc, old);
  DeleteDC(dc);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are still ours to delete, whether or not it
  // gave an icon.
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

// Owns one reference to the taskbar list and the four icons, and gives them back in its
// destructor; the window is only borrowed. An icon that could not be made stays null and is
// skipped there.
class TaskbarList : public TaskbarSurface {
 public:
  TaskbarList(HWND window, ITaskbarList3* list) : window_(window), list_(list) {
    icons_[0] = IconOf("back");
    icons_[1] = IconOf("play");
    icons_[2] = IconOf("forward");
    pauseIcon_ = IconOf("pause");
  }
  ~TaskbarList() override {
    list_->Release();
    for (HICON i : icons_)
      if (i) DestroyIcon(i);
    if (pauseIcon_) DestroyIcon(pauseIcon_);
  }
  void AddButtons(bool playing) override {
    THUMBBUTTON b[3] = {};
    const wchar_t* tips[3] = {L"上一个", L"播放", L"下一个"};
    for (int i = 0; i < 3; ++i) {
      b[i].dwMask = static_cast<THUMBBUTTONMASK>(THB_ICON | THB_TOOLTIP | THB_FLAGS);
      // The ids 0, 1 and 2 are the ThumbButton values, and ThumbButtonClicked accepts just these.
      b[i].iId = static_cast<UINT>(i);
      b[i].hIcon = icons_[i];
      b[i].dwFlags = THBF_ENABLED;
      lstrcpynW(b[i].szTip, tips[i], ARRAYSIZE(b[i].szTip));
    }
    // The middle button's icon and tip depend on the state, so they replace what the loop put
    // there.
    FillPlayButton(b[1], playing);
    list_->ThumbBarAddButtons(window_, 3, b);
  }
  void UpdatePlayButton(bool playing) override {
    THUMBBUTTON b{};
    b.dwMask = static_cast<THUMBBUTTONMASK>(THB_ICON | THB_TOOLTIP | THB_FLAGS);
    b.iId = static_cast<UINT>(ThumbButton::PlayPause);
    b.dwFlags = THBF_ENABLED;
    FillPlayButton(b, playing);
    list_->ThumbBarUpdateButtons(window_, 1, &b);
  }
  void SetProgressState(TaskbarProgress state) override {
    TBPFLAG flag = TBPF_NOPROGRESS;
    switch (state) {
      case TaskbarProgress::Normal: flag = TBPF_NORMAL; break;
      case TaskbarProgress::Paused: flag = TBPF_PAUSED; break;
      case TaskbarProgress::Indeterminate: flag = TBPF_INDETERMINATE; break;
      case TaskbarProgress::None: break;
    }
    list_->SetProgressState(window_, flag);
  }
  void SetProgressValue(std::uint64_t done, std::uint64_t total) override {
    list_->SetProgressValue(window_, done, total);
  }

 private:
  // The button shows what a press will do: pause while playing, play otherwise.
  void FillPlayButton(THUMBBUTTON& b, bool playing) {
    b.hIcon = playing ? pauseIcon_ : icons_[1];
    lstrcpynW(b.szTip, playing ? L"暂停" : L"播放", ARRAYSIZE(b.szTip));
  }
  HWND window_;
  ITaskbarList3* list_;
  HICON icons_[3] = {};
  HICON pauseIcon_ = nullptr;
};

// Writes every call as a line, for the end-to-end tests.
class TaskbarLog : public TaskbarSurface {
 public:
  explicit TaskbarLog(std::wstring file) : file_(std::move(file)) {}
  void AddButtons(bool playing) override { AppendLine(file_, std::string("buttons ") + (playing ? "pause" : "play")); }
  void UpdatePlayButton(bool playing) override {
    AppendLine(file_, std::string("button ") + (playing ? "pause" : "play"));
  }
  void SetProgressState(TaskbarProgress state) override {
    // Indexed by the value of TaskbarProgress, so the names must stay in the order of that enum.
    const char* names[] = {"none", "normal", "paused", "indeterminate"};
    AppendLine(file_, std::string("state ") + names[static_cast<int>(state)]);
  }
  void SetProgressValue(std::uint64_t done, std::uint64_t total) override {
    AppendLine(file_, "value " + std::to_string(done) + "/" + std::to_string(total));
  }

 private:
  std::wstring file_;
};

}  // namespace

// The caller owns the surface. Creating the list needs COM running on this thread; without it the
// call fails and nullptr comes back, which TaskbarMirror accepts by sending nothing.
std::unique_ptr<TaskbarSurface> MakeTaskbarSurface(HWND window) {
  std::wstring log = EnvPath(L"QV_TEST_TASKBAR_LOG");
  if (!log.empty()) return std::make_unique<TaskbarLog>(log);
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&list))) ||
      !list)
    return nullptr;
  // HrInit must succeed before any other method of the list is used. On failure the reference is
  // dropped here, since no TaskbarList has taken it over yet.
  if (FAILED(list->HrInit())) {
    list->Release();
    return nullptr;
  }
  return std::make_unique<TaskbarList>(window, list);
}

UINT TaskbarButtonCreatedMessage() {
  // The system gives a registered name its number at run time, so this cannot be a case label; it
  // is asked for once and kept.
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

int ThumbButtonClicked(WPARAM wp) {
  if (HIWORD(wp) != THBN_CLICKED) return -1;
  int id = LOWORD(wp);
  return id >= 0 && id <= 2 ? id : -1;
}

void AddToJumpList(const std::wstring& path) { SHAddToRecentDocs(SHARD_PATHW, path.c_str()); }

bool RunPowerAction(AfterPlayback action) {
  if (action != AfterPlayback::Sleep && action != AfterPlayback::Shutdown) return false;
  std::wstring log = EnvPath(L"QV_TEST_POWER_LOG");
  // Returns before any system call, so a test run leaves the computer on.
  if (!log.empty()) {
    AppendLine(log, action == AfterPlayback::Sleep ? "sleep" : "shutdown");
    return true;
  }
  if (action == AfterPlayback::Sleep) {
    // powrprof is not there on every system: bound when asked.
    typedef BOOLEAN(WINAPI * SuspendFn)(BOOLEAN, BOOLEAN, BOOLEAN);
    HMODULE power = LoadLibraryW(L"powrprof.dll");
    auto suspend = power ? reinterpret_cast<SuspendFn>(reinterpret_cast<void*>(GetProcAddress(power, "SetSuspendState")))
                         : nullptr;
    // The first FALSE asks for sleep rather than hibernation. A missing library or function gives
    // false, as a refusal does.
    return suspend && suspend(FALSE, FALSE, FALSE);
  }
  // Shutting down needs the privilege switched on in our own token.
  HANDLE token = nullptr;
  // Failures in this block are not reported on their own: without the privilege ExitWindowsEx
  // refuses, and that result is returned.
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    TOKEN_PRIVILEGES p{};
    p.PrivilegeCount = 1;
    p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &p.Privileges[0].Luid))
      AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
    CloseHandle(token);
  }
  // True means that the shutdown has been started, not that it has finished.
  return ExitWindowsEx(EWX_SHUTDOWN | EWX_POWEROFF, SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_FLAG_PLANNED) != 0;
}

}  // namespace qv

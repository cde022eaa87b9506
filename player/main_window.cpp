// Start-up of MainWindow, the single instance, the window tree, the engine, what comes in from
// outside (command line, second start, drops), the remembered settings, and shutdown.
#include "player/main_window.h"

#include <shellapi.h>

#include <cstdlib>

#include "engine/pumping_wait.h"
#include "player/folders.h"
#include "player/hotkeys.h"
#include "player/list_open.h"
#include "player/main_menu.h"
#include "player/picture_settings.h"
#include "player/settings.h"
#include "player/shell_win.h"
#include "player/subtitle_search.h"
#include "player/title_text.h"
#include "skin/assets.h"

namespace qv {

namespace {
const char kInstanceEvent[] = "QVplayer";
const char kInstanceValue[] = "QV-player";
// Handed to the engine as configuration 3.
const char kEngineGuid[] = "{6C1F4A3E-2B7D-4E85-9A10-3F5B8C7D2E19}";
// WM_COPYDATA from a second start: dwData is this tag, the data a UTF-16 path or address;
// with several files, the list tag and the full paths separated by NUL.
constexpr ULONG_PTR kOpenArgumentTag = 0x51560001;
constexpr ULONG_PTR kOpenListTag = 0x51560002;
constexpr DWORD kMaxArgumentChars = 32768;

[[noreturn]] void EndProgram(int code) { std::exit(code); }

bool IsAddress(const std::wstring& s) { return s.find(L"://") != std::wstring::npos; }

std::wstring Trimmed(std::wstring s) {
  std::size_t b = s.find_first_not_of(L" \t\"");
  if (b == std::wstring::npos) return std::wstring();
  return s.substr(b, s.find_last_not_of(L" \t\"") - b + 1);
}

// A file named relative to this process's folder, made whole, so another process can open it.
std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  full.resize(n);
  return full;
}

std::wstring FolderOf(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool IsFolderW(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

MainWindow::MainWindow(MainWindowOptions options)
    : options_(std::move(options)) {}

bool MainWindow::SettleSingleInstance() {
  HWND mainWindow = window.hwnd;
  HANDLE other = OpenEventA(EVENT_ALL_ACCESS, FALSE, kInstanceEvent);
  if (other) {
    CloseHandle(other);
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(HKEY_CURRENT_USER, kInstanceValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      value = 0;
    HWND running = reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));
    // A hung first instance must not hang this one too.
    SendMessageTimeoutA(running, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    SetWindowPos(running, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(running, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    std::wstring argument = Trimmed(options_.argument);
    // Several files (Explorer's "open" on a selection): the running player's playlist.
    std::vector<std::wstring> files = CommandLineFiles();
    bool list = files.size() > 1;
    if (list) {
      argument.clear();
      for (const std::wstring& f : files) argument += (argument.empty() ? L"" : std::wstring(1, L'\0')) + f;
    }
    if (!argument.empty() && argument.size() < kMaxArgumentChars) {
      // The running player opens it; a relative path means this process's current folder.
      if (!list && !IsAddress(argument)) argument = FullPath(argument);
      COPYDATASTRUCT data{};
      data.dwData = list ? kOpenListTag : kOpenArgumentTag;
      data.cbData = static_cast<DWORD>(argument.size() * sizeof(wchar_t));
      data.lpData = &argument[0];
      // The running player may come to the front with the file it is handed.
      DWORD pid = 0;
      GetWindowThreadProcessId(running, &pid);
      if (pid) AllowSetForegroundWindow(pid);
      SendMessageTimeoutW(running, WM_COPYDATA, reinterpret_cast<WPARAM>(mainWindow),
                          reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, nullptr);
    }
    return false;
  }
  instanceEvent_ = CreateEventA(nullptr, FALSE, FALSE, kInstanceEvent);
  DWORD value = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(mainWindow));
  RegSetValueExA(HKEY_CURRENT_USER, kInstanceValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                 sizeof value);
  return true;
}

// The files of the command line, made whole (addresses left out): with more than one, a playlist.
std::vector<std::wstring> MainWindow::CommandLineFiles() const {
  std::vector<std::wstring> files;
  if (options_.moreArguments.empty()) return files;
  std::vector<std::wstring> all{options_.argument};
  all.insert(all.end(), options_.moreArguments.begin(), options_.moreArguments.end());
  for (const std::wstring& a : all) {
    std::wstring t = Trimmed(a);
    if (!t.empty() && !IsAddress(t)) files.push_back(FullPath(t));
  }
  return files;
}

void MainWindow::CreateMainForm() {
  window.name = "MainWindow";
  window.title = "QVplayer";
  window.visible = false;
  window.SetBounds(50, 50, 1000, 600);
  window.resizable = true;
  window.minWidth = MinClientSize(96).w, window.minHeight = MinClientSize(96).h;
  window.onSize = [this](int, int) { Relayout(); };
  window.onDpiChanged = [this](int) { Relayout(); };
  window.onDestroy = [this] { Shutdown(); };
  window.onActivate = [this](bool active) {
    // Back in front: the video window gets the focus back when it had it (after the default
    // handling, which focuses the main window itself).
    if (active && videoHadFocus_ && !fullScreen_)
      skin::PostToGui([this] {
        if (video.hwnd && GetActiveWindow() == window.hwnd) SetFocus(video.hwnd);
      });
  };
  window.onMessage = [this](UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
    return MainMessage(msg, wp, lp, handled);
  };
  window.Create();

  frame.parent = window.hwnd;
  frame.name = "QVplayer窗口EX1";
  frame.caption = "QVplayer";
  frame.barHeight = 50;
  frame.captionLeft = 54;
  frame.maximizeButton = true;
  frame.onButton = [this](int button) {
    if (button == 1) PopMenu();
  };
  frame.Create();

  icon.parent = window.hwnd;
  icon.name = "图片框EX1";
  icon.SetBounds(6, 6, 40, 40);
  icon.picture = skin::assets::Get("appicon");
  icon.Create();
  SetWindowPos(icon.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);  // above the frame

  TransportOptions t;
  t.parent = window.hwnd;
  t.engine = engine_.get();
  t.stop = [this] {
    if (viewer) viewer->UserStopped();
    ApplyPlayerState(5, 0);
  };
  t.playPause = [this] { TogglePlayPause(); };
  t.fullScreen = [this] { EnterFullScreen(); };
  t.topmost = [this] { ToggleTopmost(); };
  t.subtitles = [this] { ShowSubtitleSearch(window.hwnd, *engine_); };
  t.tools = [this] { TogglePluginPanel(); };
  t.menu = [this] { PopMenu(); };
  t.volumeChanged = [this](int) { SaveSettingsSoon(); };
  t.muteChanged = [this](bool) { SaveSettings(); };
  t.tick = [this] {
    UpdateKeepAwake();
    UpdateTaskbar();
  };
  transport = std::make_unique<TransportBar>(std::move(t));
  transport->Create();
}

void MainWindow::CreateVideoWindow() {
  skin::Window& v = video;
  v.name = "VideoWindow";
  v.title = "VideoWindow";
  v.taskbar = false;
  v.border = false;
  v.visible = false;
  v.background = RGB(0, 0, 0);
  v.SetBounds(0, 0, 1000, 488);
  v.onDestroy = [this] { Shutdown(); };
  v.onDoubleClick = [this](int, int) { EngineMouse(WM_LBUTTONDBLCLK); };
  v.onMessage = [this](UINT msg, WPARAM wp, LPARAM lp, bool& handled) { return VideoMessage(msg, wp, lp, handled); };
  v.Create();
  v.Reparent(window.hwnd, 0, 0);
  Relayout();
}

void MainWindow::CreateEngine() {
  PlayerEngine& engine = *engine_;
  engine.Create(video.hwnd, 0, 0, video.ClientWidth(), video.ClientHeight(), BindEngineCallbacks());
  if (HWND picture = engine.GetWindow()) {
    // The open panel lies over the picture: keep the engine's window from painting over it.
    SetWindowLongPtrW(picture, GWL_STYLE, GetWindowLongPtrW(picture, GWL_STYLE) | WS_CLIPSIBLINGS);
    SetWindowPos(picture, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    skin::PassSizingBorder(picture);  // the picture reaches the window's sides
  }
  skin::assets::Blob logo = skin::assets::Logo();
  engine.SetCustomLogo(Bytes(logo.data, logo.data + logo.size));
  engine.SetConfig(kConfigCodecPath, EnginePathText(options_.programFolder) + "\\codecs\\");
  engine.SetConfig(kConfigGuid, kEngineGuid);
  // HardwareDecoding=software keeps the decoding off the GPU, VideoOutput=gdi the drawing (a
  // driver that misbehaves); the engine refuses values it does not know.
  engine.SetConfig(kConfigHwDecode, ReadSetting("HardwareDecoding", "auto"));
  engine.SetConfig(kConfigVideoOutput, ReadSetting("VideoOutput", "auto"));
  // A second subtitle in these languages at each open (e.g. "en,eng" under a Chinese one), at the
  // top unless "bottom"; the automatic sync reads at most this much of a network file.
  engine.SetConfig(aplayer::kConfigSecondLanguages, ReadSetting("SecondSubtitleLanguages", ""));
  engine.SetConfig(aplayer::kConfigSecondSubtitlePosition, ReadSetting("SecondSubtitlePosition", "top"));
  engine.SetConfig(aplayer::kConfigSubtitleSyncMegabytes, ReadSetting("SubtitleSyncMaxMB", "1024"));
  // SeekPreviewNetwork=1: pictures over the progress bar for network addresses too (each costs
  // the server requests); off by default.
  engine.SetConfig(aplayer::kConfigThumbnailNetwork, ReadSetting("SeekPreviewNetwork", "0") == "1" ? "1" : "0");
  engine.SetConfig(kConfigDeinterlace, DeinterlaceSetting(ReadSetting("Deinterlace", "auto")));
}

bool MainWindow::Load() {
  CreateMainForm();
  transport->menu.Hide();  // the frame's menu button opens the menu instead
  if (!SettleSingleInstance()) return false;
  bool maximized = RestorePlacement();

  const std::wstring& dir = options_.programFolder;
  if (GetFileAttributesW((dir + L"\\APlayer.dll").c_str()) == INVALID_FILE_ATTRIBUTES) {
    skin::ShowMessageBox(nullptr, "告警 :", "   程序目录下APlayer.dll丢失文件", 10000);
    EndProgram(0);
  }
  std::wstring pluginDir = dir + L"\\plugin";
  if (!IsFolderW(pluginDir)) CreateFolderPath(pluginDir);

  transport->mute.SetPicture(skin::assets::Get("sound"));
  transport->playPause.SetPicture(skin::assets::Get("play"));
  transport->onTop.SetPicture(skin::assets::Get("notop"));

  CreateVideoWindow();
  OpenPanelOptions o;
  o.dialogOwner = window.hwnd;
  o.openAddress = [this](const std::string& title, const std::string& address, const std::string& cookie) {
    OpenAddress(title, address, cookie);
  };
  o.openFile = [this](const std::wstring& path) {
    lastFolder_ = FolderOf(path);
    open->SetFolder(lastFolder_);
    SaveSettings();
    OpenLocalPath(path);
  };
  o.setCaption = [this](const std::string& caption) { SetCaption(caption); };
  open = std::make_unique<OpenPanel>(std::move(o));
  open->Create();
  open->window.Reparent(video.hwnd, 0, 0);
  FollowMainWindow(open->window, [](const MainLayout& l) { return l.openPanel; });
  CreateEngine();
  CreateViewer();
  ApplyRememberedSettings();
  SetWindowPos(open->window.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  video.Show();
  open->window.Show();
  BuildMainMenu(*menu, window.hwnd, options_.version);
  mainMenuItems_ = menu->Count();
  // Files dropped from the desktop or a folder window, on either window.
  DragAcceptFiles(window.hwnd, TRUE);
  DragAcceptFiles(video.hwnd, TRUE);

  ShowPlaced(maximized);
  transport->StartProgress();
  std::wstring argument = options_.argument;
  if (!options_.moreArguments.empty()) {
    // Several files: the playlist in their order.
    std::vector<std::wstring> files = CommandLineFiles();
    skin::PostToGui([this, files] { OpenLocalPaths(files); });
  } else if (!Trimmed(argument).empty()) {
    skin::PostToGui([this, argument] { OpenFromOutside(argument); });
  }
  return true;
}

void MainWindow::ExitCleanup() {
  shuttingDown_ = true;
  // A progress worker still asking the engine must finish before the engine object goes.
  if (!transport || transport->StopProgress()) engine_.reset();
  FreeHotKeyTable();
  menu.reset();
}

void MainWindow::Shutdown() {
  static bool started = false;
  if (started) return;
  started = true;
  shuttingDown_ = true;
  if (saveTimer_.Running()) SaveSettings();
  if (viewer) viewer->Shutdown();
  saver_.Flush(2000);
  cursorTimer_.Stop();
  ShowCursorAgain();
  RegDeleteValueA(HKEY_CURRENT_USER, kInstanceValue);
  ReleaseAllHotKeys(video.hwnd);
  transport->StopProgress();
  SetThreadExecutionState(ES_CONTINUOUS);
  engine_->Close();
  PumpingWait(500);
  engine_->Destroy();
  PumpingWait(300);
  EndProgram(0);
}

// ---- opening ------------------------------------------------------------------------------------

void MainWindow::CreateViewer() {
  ViewerOptions o;
  o.owner = window.hwnd;
  o.video = video.hwnd;
  o.engine = engine_.get();
  o.saver = &saver_;
  o.openEntry = [this](const std::wstring& entry, const std::string& title) {
    if (IsAddress(entry)) {
      std::string address = skin::Gbk(entry);
      OpenMedia(title.empty() ? TitleOfPath(address) : title, address, std::string());
    } else {
      OpenFile(entry, title);
    }
    open->window.Hide();
  };
  o.title = [this] { return currentTitle_; };
  o.paused = [this] {
    pausedByUser_ = true;
    transport->playPause.SetPicture(skin::assets::Get("play"));
    UpdateKeepAwake();
  };
  o.settling = [this] { return resetting_ > 0; };
  o.topmost = [this] { return topmost_; };
  o.toggleTopmost = [this] { ToggleTopmost(); };
  o.nextEntry = [this](const Playlist& list, bool byUser) { return loops->NextEntry(list, byUser); };
  o.previousEntry = [this](const Playlist& list) { return loops->PreviousEntry(list); };
  o.listEnded = [this] { loops->ListEnded(); };
  o.act = [this](KeyAction a) {
    switch (a) {
      case KeyAction::AbLoop: loops->MarkLoop(); break;
      case KeyAction::Repeat: loops->CycleRepeat(); break;
      case KeyAction::Shuffle: loops->ToggleShuffle(); break;
      case KeyAction::Normalize: sound->ToggleNormalize(); break;
      default: break;
    }
  };
  o.moreMenus = [this](const ViewerOptions::SubmenuMaker& sub, const std::function<std::string(KeyAction)>& hint) {
    loops->FillMenu(sub("循环", "循环菜单"), hint(KeyAction::AbLoop), hint(KeyAction::Repeat), hint(KeyAction::Shuffle));
    sound->FillMenu(sub("声音", "声音菜单"), hint(KeyAction::Normalize));
  };
  viewer = std::make_unique<Viewer>(std::move(o));
  viewer->Create();
  CreateShellControls();
}

void MainWindow::PopMenu() {
  viewer->AppendToMainMenu(*menu, mainMenuItems_);
  PopMainMenu(*menu, window.hwnd);
}

void MainWindow::OpenMedia(const std::string& title, const std::string& address, const std::string& cookie,
                           const std::wstring& filePath) {
  ++openSerial_;  // an address still being asked about is no longer wanted
  if (viewer) {
    viewer->BeforeOpen();
    if (!filePath.empty()) viewer->FileOpening(filePath);
  }
  if (loops) loops->MediaOpening();
  if (!filePath.empty()) AddToJumpList(filePath);
  currentTitle_ = title;
  if (!cookie.empty()) engine_->SetConfig(kConfigCookie, cookie);
  if (filePath.empty())
    engine_->Open(address);
  else
    engine_->OpenWide(filePath);
}

void MainWindow::OpenFile(const std::wstring& path, const std::string& title) {
  // Any name opens: a path outside GBK goes through the engine's wide open. The title shows
  // the long name (characters outside GBK as "?").
  OpenMedia(title.empty() ? TitleOfPath(skin::Gbk(path)) : title, skin::Gbk(path), std::string(), path);
}

void MainWindow::OpenLocalPath(const std::wstring& path) {
  ExpandedList list = ExpandLocalPath(path);
  if (list.isList) {
    OpenExpanded(list, list.folder ? "文件夹中没有媒体文件" : "播放列表中没有可播放的文件");
    return;
  }
  viewer->FileChosen(path);
  OpenFile(path);
  open->window.Hide();
}

void MainWindow::OpenLocalPaths(const std::vector<std::wstring>& paths) {
  if (shuttingDown_) return;
  OpenExpanded(ExpandLocalPaths(paths), "列表中没有可播放的文件");
}

void MainWindow::OpenExpanded(const ExpandedList& list, const std::string& emptyNote) {
  std::vector<std::wstring> targets, titles;
  for (const ListEntry& e : list.entries) {
    targets.push_back(e.target);
    titles.push_back(e.title);
  }
  std::string note = ListNote(list);
  viewer->OpenList(targets, titles, targets.empty() && note.empty() ? emptyNote : note);
  if (!targets.empty()) open->window.Hide();
}

void MainWindow::OpenAddress(const std::string& title, const std::string& address, const std::string& cookie) {
  std::wstring wide = skin::Wide(address);
  if (!AddressMayBeList(wide)) {
    OpenMedia(title, address, cookie);
    return;
  }
  // Asked first: a reply that is a playlist becomes the list, anything else goes to the engine.
  int serial = ++openSerial_;
  FetchRemoteList(wide, cookie, [this, serial, title, address, cookie](ExpandedList list) {
    if (serial != openSerial_ || shuttingDown_) return;
    if (!list.isList) {
      OpenMedia(title, address, cookie);
      return;
    }
    OpenExpanded(list, "播放列表中没有可播放的文件");
  });
}

void MainWindow::OpenFromOutside(const std::wstring& argument) {
  std::wstring a = Trimmed(argument);
  if (a.empty() || shuttingDown_) return;
  if (IsAddress(a)) {
    std::string address = skin::Gbk(a);
    OpenAddress(TitleOfPath(address), address, std::string());
    open->window.Hide();
  } else {
    OpenLocalPath(FullPath(a));
  }
}

void MainWindow::Dropped(HDROP drop) {
  std::vector<std::wstring> paths;
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count && i < 10000; ++i) {
    UINT n = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring p(n + 1, L'\0');
    p.resize(DragQueryFileW(drop, i, &p[0], n + 1));
    if (!p.empty()) paths.push_back(p);
  }
  DragFinish(drop);
  if (paths.empty()) return;
  std::wstring path = paths[0];
  // A subtitle file dropped on playing media is its subtitle, not new media.
  int state = engine_->GetState();
  bool playing = state == kStatePlaying || state == kStatePaused;
  std::size_t dot = path.find_last_of(L".\\");
  bool subtitle = false;
  if (dot != std::wstring::npos && path[dot] == L'.')
    for (const wchar_t* ext : {L".srt", L".ass", L".ssa", L".vtt", L".sup", L".idx"})
      subtitle = subtitle || lstrcmpiW(path.c_str() + dot, ext) == 0;
  if (playing && subtitle) {
    if (viewer) viewer->LoadSubtitlePath(path);
    return;
  }
  // Several files dropped at once: the playlist in their order.
  if (paths.size() > 1 && !shuttingDown_) {
    OpenLocalPaths(paths);
    return;
  }
  OpenFromOutside(path);
}

LRESULT MainWindow::MainMessage(UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
  handled = false;
  LRESULT result = 0;
  if (ShellMessage(msg, wp, lp, result)) {
    handled = true;
    return result;
  }
  if (msg == WM_WINDOWPOSCHANGED) PlacementChanged();  // then the default: WM_SIZE, WM_MOVE
  if (msg == WM_DROPFILES) {
    handled = true;
    Dropped(reinterpret_cast<HDROP>(wp));
    return 0;
  }
  if (msg == WM_COPYDATA) {
    // Another start of the player hands over its argument. Only that form is taken: a tag of
    // ours, whole UTF-16 characters, a bounded length, no embedded NUL.
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!data || (data->dwData != kOpenArgumentTag && data->dwData != kOpenListTag) || data->cbData == 0 || data->cbData % sizeof(wchar_t) != 0 ||
        data->cbData / sizeof(wchar_t) > kMaxArgumentChars || !data->lpData)
      return 0;
    std::wstring argument(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
    if (data->dwData == kOpenListTag) {
      std::vector<std::wstring> files;
      for (std::size_t at = 0; at <= argument.size() && files.size() < 10000;) {
        std::size_t end = std::min(argument.find(L'\0', at), argument.size());
        std::wstring f = Trimmed(argument.substr(at, end - at));
        if (!f.empty() && !IsAddress(f)) files.push_back(f);
        at = end + 1;
      }
      if (files.empty()) return 0;
      handled = true;
      skin::PostToGui([this, files] {
        if (shuttingDown_) return;
        SetForegroundWindow(fullScreen_ ? video.hwnd : window.hwnd);
        OpenLocalPaths(files);
      });
      return TRUE;
    }
    if (argument.find(L'\0') != std::wstring::npos) return 0;
    handled = true;
    // Opened after the sender is let go: opening waits for the engine.
    skin::PostToGui([this, argument] {
      SetForegroundWindow(fullScreen_ ? video.hwnd : window.hwnd);
      OpenFromOutside(argument);
    });
    return TRUE;
  }
  return 0;
}

LRESULT MainWindow::VideoMessage(UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
  handled = false;
  // In full screen the video window is the one in front: the media keys come to it.
  LRESULT result = 0;
  if (msg == WM_APPCOMMAND && ShellMessage(msg, wp, lp, result)) {
    handled = true;
    return result;
  }
  // The video window counts as active while it has the keyboard focus: a click into the
  // picture gives it the focus, full screen activates it, any other window takes it away.
  if (msg == WM_SETFOCUS) {
    videoHadFocus_ = true;
    VideoWindowActivated(true);
  }
  if (msg == WM_KILLFOCUS) {
    // Focus moving to another window of ours ends the video's turn; losing it with the
    // whole window (another program in front) keeps it for the return.
    HWND next = reinterpret_cast<HWND>(wp);
    DWORD pid = 0;
    if (next) GetWindowThreadProcessId(next, &pid);
    if (next && pid == GetCurrentProcessId()) videoHadFocus_ = false;
    VideoWindowActivated(false);
  }
  if (msg == WM_PARENTNOTIFY && LOWORD(wp) == WM_LBUTTONDOWN) {
    if (GetFocus() != video.hwnd) SetFocus(video.hwnd);
  }
  if (msg == WM_DROPFILES) {
    handled = true;
    Dropped(reinterpret_cast<HDROP>(wp));
  }
  if (msg == WM_SIZE && viewer) viewer->Layout();
  return 0;
}

// ---- remembered settings ------------------------------------------------------------------------

void MainWindow::ApplyRememberedSettings() {
  std::string volume = ReadSetting("Volume", "");
  if (!volume.empty() && volume.find_first_not_of("0123456789") == std::string::npos && volume.size() <= 3)
    transport->SetVolume(std::atoi(volume.c_str()), false);
  if (ReadSetting("Mute", "0") == "1") transport->SetMuted(true);
  std::wstring folder = skin::Wide(ReadSetting("LastFolder", ""));
  if (!folder.empty() && IsFolderW(folder)) {
    lastFolder_ = folder;
    open->SetFolder(folder);
  }
  saveTimer_.onTick = [this] { SaveSettings(); };
}

void MainWindow::SaveSettingsSoon() {
  // A drag of the volume slider moves it many times a second: one write when it settles.
  saveTimer_.Start(500);
}

void MainWindow::SaveSettings() {
  saveTimer_.Stop();
  SettingValues values = {
      {"Volume", std::to_string(transport->Volume())}, {"Mute", transport->Muted() ? "1" : "0"}};
  // A folder outside GBK is kept by its short form, which GBK holds.
  std::string folder = lastFolder_.empty() ? std::string() : EnginePathText(lastFolder_);
  if (!folder.empty()) values.emplace_back("LastFolder", folder);
  AddPlacementSettings(values);
  saver_.Save(std::move(values));
}

}  // namespace qv

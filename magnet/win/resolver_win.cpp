// ResolverWindow: the form, its handlers, the file-list run and the stream resolution.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "magnet/resolver.h"
#include "magnet/rules.h"
#include "magnet/settings.h"
#include "magnet/texts.h"
#include "magnet/torrent.h"
#include "skin/skin.h"
#include "web/cipher.h"
#include "web/http.h"
#include "web/sitecookies.h"
#include "web/win/winkit.h"
#include "web/winhelpers.h"

namespace qv::magnet {
namespace {

std::atomic<HostPlayCallback> g_callback{nullptr};

// Each trigger starts a new run; a run whose number is no longer the latest writes nothing
// more, so rows of two runs never interleave and an old resolution never hands over a stream.
// The counters change on the GUI thread, where every write of a run is made, too.
std::atomic<unsigned> g_fileListRun{0};
std::atomic<unsigned> g_resolveRun{0};
// Resolutions talk to the servers one at a time: the transfer cookie of one must not be
// replaced by an older one while it probes.
std::mutex g_resolveLock;

struct Form {
  skin::Window window;
  skin::SkinFrame frame;
  skin::Window body;
  skin::Edit input;
  skin::Button parse;
  skin::Button download;
  skin::Button sponsor;
  skin::Button openLocal;
  skin::Label status;
  skin::ReportList list;
  bool activated = false;
};

Form* g_form = nullptr;  // the open window (GUI thread only)

constexpr int kBarHeight = 30;

// Runs fn with the open form on the GUI thread and waits; false when no window is open.
bool WithForm(const std::function<void(Form&)>& fn) {
  bool done = false;
  skin::SendToGui([&] {
    if (g_form) {
      fn(*g_form);
      done = true;
    }
  });
  return done;
}

void ShowStatus(const std::atomic<unsigned>& counter, unsigned run, const Text& text) {
  WithForm([&](Form& f) {
    if (counter.load() == run) f.status.SetText(text);
  });
}

// The settings, read anew for each action, with their request limits in force.
MagnetSettings Settings() {
  MagnetSettings settings = LoadMagnetSettings();
  SetWebLimits(settings.limits);
  return settings;
}

// ---- worker threads ---------------------------------------------------------------------

struct WorkerStart {
  void (*fn)(unsigned);
  unsigned argument;
  HMODULE module;
};

DWORD WINAPI WorkerEntry(LPVOID p) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(p));
  try {
    start->fn(start->argument);
  } catch (...) {
  }
  HMODULE module = start->module;
  start.reset();
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

// ---- file list --------------------------------------------------------------------------

void FetchFileList(unsigned run) {
  const auto current = [run] { return g_fileListRun.load() == run; };
  Text hash = InfoHashFromInput();
  if (hash.size() != 40) ShowStatus(g_fileListRun, run, kHashLengthWarning);
  hash = InfoHashFromInput();
  const MagnetSettings settings = Settings();
  const Text reply = BodyText(plugin::WebRequest(FileListRequestAddress(settings.fileListServiceBase, hash)));
  if (!current()) return;
  const std::vector<std::vector<Text>> entries = FindMarkerMatches(FileListEntryMarkers(), reply, kMaxFileListEntries);
  if (entries.empty()) {
    ShowStatus(g_fileListRun, run, kFileListFailed);
    return;
  }
  ShowStatus(g_fileListRun, run, kFileListDone);
  for (const std::vector<Text>& entry : entries) {
    PumpPendingMessages();
    const Text name = DecodeFileName(entry[0]);
    const Text index = entry[1];
    const Text size = FileSizeText(entry[2]);
    bool written = false;
    WithForm([&](Form& f) {
      if (!current()) return;
      const int rows = f.list.RowCount();
      f.list.AddRow({std::to_string(rows + 1), name, size, index});
      written = true;
    });
    if (!written) return;
  }
}

void StartFileList(Form& f) {
  f.input.SetText(InfoHashFromText(f.input.GetText()));
  f.list.DeleteAllRows();
  StartWorker(FetchFileList, ++g_fileListRun);
}

// ---- resolution -------------------------------------------------------------------------

// The probes share one time budget: thirty silent servers must not each take a full time-out.
Text ProbeTransferServers(const Text& ftn, const MagnetSettings& settings, unsigned run) {
  const std::vector<Text> bases = TransferBases(settings.transferServerList);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(settings.probeTimeLimitMs);
  for (size_t i = 0; i < bases.size(); ++i) {
    if (g_resolveRun.load() != run) return Text();
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    ShowStatus(g_resolveRun, run, ProbingText(static_cast<int>(i) + 1));
    PumpPendingMessages();
    const Text candidate = TransferAddress(bases[i], ftn);
    const int left = static_cast<int>(deadline - now);
    if (UrlStatusOk(candidate, std::min(left, settings.limits.receiveMs))) return candidate;
  }
  return Text();
}

void ResolveStream(unsigned run) {
  const auto current = [run] { return g_resolveRun.load() == run; };
  Text title, index;
  WithForm([&](Form& f) {
    const int row = f.list.CurrentRow();
    if (row > 0) {
      title = f.list.Cell(row, 2);
      index = f.list.Cell(row, 4);
    }
  });
  const Text hash = InfoHashFromInput();

  std::lock_guard<std::mutex> serial(g_resolveLock);
  if (!current()) return;
  const MagnetSettings settings = Settings();
  const Text body = BodyText(plugin::WebRequest(ResolveRequestAddress(settings.resolverEndpointBase, hash, index)));
  if (!current()) return;
  const ResolveReply reply = ReadResolveReply(body);
  const Text cookieText = Text(kCookieName) + "=" + reply.cookie;
  // Stored before the checks: a refused or broken reply deletes the previous cookie. A value
  // outside the cookie alphabet is never stored: it could carry attributes of its own.
  Text cookieData = IsCookieValue(reply.cookie) ? reply.cookie : Text();
  SetSiteCookie(settings.transferCookieSite, kCookieName, &cookieData);

  switch (JudgeReply(reply)) {
    case ReplyVerdict::RefusedFtn:
      ShowStatus(g_resolveRun, run, kRefused1);
      return;
    case ReplyVerdict::RefusedCookie:
      ShowStatus(g_resolveRun, run, kRefused2);
      return;
    case ReplyVerdict::Usable:
      break;
  }
  const Text address = ProbeTransferServers(reply.ftn, settings, run);
  if (!current()) return;
  if (address.empty()) {
    ShowStatus(g_resolveRun, run, kNoServer);
    return;
  }
  ShowStatus(g_resolveRun, run, kResolved);
  const HostPlayCallback callback = g_callback.load();
  if (!callback || !current()) return;
  const Text key = PluginCipherKey();
  const Text t = PluginTextEncode(title, key), a = PluginTextEncode(address, key), c = PluginTextEncode(cookieText, key);
  callback(t.c_str(), a.c_str(), c.c_str());
}

// ---- the other handlers -----------------------------------------------------------------

void ClearHint(Form& f) {
  if (f.input.GetText() == kHintText) f.input.SetText(Text());
}

Text ClipboardText(HWND owner) {
  Text text;
  if (!OpenClipboard(owner)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = skin::Gbk(wide);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// Waits while the window stays served: a waitable timer and the thread's messages.
void ResponsiveWait(int milliseconds) {
  ScopedHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  if (!timer) return;
  LARGE_INTEGER due;
  due.QuadPart = -10000LL * milliseconds;
  if (SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) PumpUntilSignalled(timer.get());
}

void PasteAndList(Form& f) {
  f.input.SetText(ClipboardText(f.window.hwnd));
  ResponsiveWait(500);
  if (g_form != &f) return;  // closed while waiting
  StartFileList(f);
}

void OpenLocalTorrent(Form& f) {
  const std::wstring file = skin::ChooseFileToOpen(f.window.hwnd, kTorrentFilter, skin::DesktopFolder());
  if (file.empty()) return;
  if (g_form != &f) return;
  const Text hash = TorrentInfoHashFromFile(file);
  if (hash.empty()) {
    f.status.SetText(kTorrentOpenFailed);
    return;
  }
  f.input.SetText(kMagnetPrefix + hash);
}

// Only a well-formed magnet link reaches the shell; anything else is a wrong hash.
void OpenMagnetLink(Form& f) {
  const Text link = kMagnetPrefix + InfoHashFromText(f.input.GetText());
  if (IsMagnetLink(link)) {
    ShellOpen(link);
  } else {
    f.status.SetText(kHashLengthWarning);
  }
}

void StartResolve(Form& f) {
  if (f.list.RowCount() == 0) return;
  f.status.SetText(kResolving);
  StartWorker(ResolveStream, ++g_resolveRun);
}

void UpdateWorker(unsigned) { CheckForUpdate(); }

void BuildForm(Form& f) {
  f.window.name = "ResolverWindow";
  f.window.title = kWindowTitle;
  f.window.SetBounds(50, 50, 399, 360 + kBarHeight);
  f.window.onActivate = [&f](bool active) {
    if (active && !f.activated) {
      f.activated = true;
      StartWorker(UpdateWorker, 0);
    }
  };
  f.window.onDestroy = [&f] {
    if (g_form == &f) g_form = nullptr;
  };
  f.window.Create();

  f.frame.parent = f.window.hwnd;
  f.frame.name = "ResolverFrame";
  f.frame.caption = kWindowTitle;
  f.frame.barHeight = kBarHeight;
  f.frame.menuButton = false;
  f.frame.Create();

  // The form's controls sit in a body below the title bar, at the form's own coordinates.
  f.body.parent = f.window.hwnd;
  f.body.child = true;
  f.body.border = false;
  f.body.name = "ResolverBody";
  f.body.SetBounds(0, kBarHeight, 399, 360);
  f.body.Create();
  const HWND body = f.body.hwnd;

  f.input.parent = body;
  f.input.name = "编辑框磁力链接";
  f.input.SetBounds(8, 8, 256, 32);
  f.input.text = kHintText;
  f.input.onEnter = [&f] { ClearHint(f); };
  f.input.onDoubleClick = [&f] { PasteAndList(f); };
  f.input.Create();

  const struct {
    skin::Button* button;
    const char* name;
    int x, y, dx, dy;
    const char* text;
  } buttons[] = {
      {&f.parse, "按钮解析种子", 272, 8, 112, 32, kParseCaption},
      {&f.download, "按钮下载种子", 8, 48, 120, 32, kDownloadCaption},
      {&f.sponsor, "按钮赞助", 144, 48, 120, 32, kSponsorCaption},
      {&f.openLocal, "按钮打开本地", 272, 48, 112, 32, kOpenLocalCaption},
  };
  for (const auto& b : buttons) {
    b.button->parent = body;
    b.button->name = b.name;
    b.button->SetBounds(b.x, b.y, b.dx, b.dy);
    b.button->text = b.text;
  }
  f.parse.onClick = [&f] { StartFileList(f); };
  f.download.onClick = [&f] { OpenMagnetLink(f); };
  f.sponsor.onClick = [] { ShellOpen(LoadMagnetSettings().sponsorPageAddress); };
  f.openLocal.onClick = [&f] { OpenLocalTorrent(f); };
  for (const auto& b : buttons) b.button->Create();

  f.status.parent = body;
  f.status.name = "透明标签提示";
  f.status.SetBounds(8, 88, 376, 24);
  f.status.text = kStatusInitial;
  f.status.fontHeight = 16;
  f.status.fontWeight = FW_BOLD;
  f.status.charset = GB2312_CHARSET;
  f.status.Create();

  f.list.parent = body;
  f.list.name = "超级列表框1";
  f.list.SetBounds(8, 112, 376, 215);
  f.list.AddColumn(kColumnRow, 40);
  f.list.AddColumn(kColumnTitle, 265);
  f.list.AddColumn(kColumnSize, 55);
  f.list.AddColumn(kColumnIndex, 0);
  f.list.onDoubleClick = [&f](int) { StartResolve(f); };
  f.list.Create();
}

}  // namespace

void SetHostCallback(HostPlayCallback callback) { g_callback.store(callback); }

Text InfoHashFromInput() {
  Text content;
  WithForm([&](Form& f) { content = f.input.GetText(); });
  return InfoHashFromText(content);
}

void StartWorker(void (*fn)(unsigned), unsigned argument) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WorkerEntry), &module)) {
    return;
  }
  auto* start = new WorkerStart{fn, argument, module};
  HANDLE thread = CreateThread(nullptr, 0, WorkerEntry, start, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
  } else {
    delete start;
    FreeLibrary(module);
  }
}

void RunResolverWindow() {
  if (g_form) {
    if (g_form->window.hwnd) SetForegroundWindow(g_form->window.hwnd);
    return;
  }
  auto form = std::make_unique<Form>();
  g_form = form.get();
  BuildForm(*form);
  form->window.RunModal();
  g_form = nullptr;
}

void CheckForUpdate() {
  const MagnetSettings settings = Settings();
  const Text page = Utf8ToAnsi(BodyText(plugin::WebRequest(settings.pluginUpdatePageAddress)));
  const UpdateNotice notice = ReadUpdateNotice(page, kUpdateMarker, false);
  const auto box = [](const Text& text) {
    MessageBoxW(nullptr, skin::Wide(text).c_str(), skin::Wide(kUpdateCaption).c_str(), MB_OK | MB_TASKMODAL);
  };
  if (!notice.Complete()) {
    box(UpdateFailedMessage(kPluginVersion));
    ShellOpen(settings.pluginUpdateFallbackAddress);
    return;
  }
  if (!IsNewerVersion(notice.latest, kPluginVersion)) return;
  box(UpdateOfferMessage(kPluginVersion, notice));
  // The address comes from a web page: only a web address is handed to the shell.
  if (IsWebAddress(notice.download)) ShellOpen(notice.download);
}

}  // namespace qv::magnet

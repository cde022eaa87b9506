// QVmagnet.dll driven as the player drives it: loaded from a folder with its own QVmagnet.ini
// pointing at the loopback fake services, its exports called, its window shown modally on this
// (GUI) thread while a driver thread clicks the named controls, and a recording host callback.
#include <winsock2.h>  // before windows.h, for the fake service client
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_client.h"
#include "gui_probe.h"
#include "magnet/texts.h"
#include "plugins/qv_plugin.h"
#include "skin/probe.h"
#include "skin/skin.h"
#include "web/sitecookies.h"

using namespace qv::magnet;
namespace probe = skin::probe;

namespace {

// PluginEnvironment fills the pointers below before the first test runs, and the tests then share
// them and this fake service.
qvtest::FakeService g_fake;
HMODULE g_dll = nullptr;
QvDllInfoEntry g_info = nullptr;
QvSelfLoadEntry g_selfLoad = nullptr;
int(__stdcall* g_status)(const char*) = nullptr;

const std::string kHash = "456A749858EED16D4A0C5519F8749C098EE4B53A";  // single.torrent
const std::string kFolder = std::string(QV_BINARY_DIR) + "/testbin/magnet_plugin_run";

// ---- the host side ------------------------------------------------------------------------

struct Call {
  std::string title, address, cookies;
  int callback;
};
// Guards g_calls, which the host callbacks fill while the driver thread polls it. Tests clear the
// list without the lock, but only while no window is open.
std::mutex g_callsLock;
std::vector<Call> g_calls;

// The plug-in hands its strings over enciphered. A null pointer becomes "<null>", so it cannot be
// mistaken for an empty string.
std::string Decode(const char* text) { return text ? qv::PluginTextCipher::Decode(text) : "<null>"; }

void Record(int which, const char* t, const char* a, const char* c) {
  std::lock_guard<std::mutex> lock(g_callsLock);
  g_calls.push_back({Decode(t), Decode(a), Decode(c), which});
}
// Two separate functions, so that a test can tell which of the pointers it passed was called.
void __stdcall HostCallbackA(const char* t, const char* a, const char* c) { Record(1, t, a, c); }
void __stdcall HostCallbackB(const char* t, const char* a, const char* c) { Record(2, t, a, c); }

// Returns a copy made under the lock, so callers can examine it while further calls arrive.
std::vector<Call> Calls() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  return g_calls;
}

// ---- driving the window from another thread ------------------------------------------------

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000) {
  // Polls every 20 ms against the steady clock, which changes to the system time do not affect.
  // The final check after the deadline counts a condition that came true during the last sleep.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::wstring W(const std::string& gbk) { return skin::Wide(gbk); }

// The driver thread's hold on the window. Controls are looked up by name at each use, so only the
// top-level handle is kept.
struct Driver {
  HWND top = nullptr;

  HWND Control(const wchar_t* name) const { return probe::FindByName(top, name); }
  std::string Text(const wchar_t* name) const {
    std::wstring w;
    probe::QueryText(Control(name), probe::kText, &w);
    return skin::Gbk(w);
  }
  std::string Status() const { return Text(L"透明标签提示"); }
  std::string Input() const { return Text(L"编辑框磁力链接"); }
  void SetInput(const std::string& gbk) const {
    // Sent, not posted: the call returns after the window has handled the text, and the temporary
    // string lives until then.
    SendMessageW(Control(L"编辑框磁力链接"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(W(gbk).c_str()));
  }
  // Rows of the file list, cells joined by '\t'.
  std::vector<std::string> Rows() const {
    std::wstring all;
    std::vector<std::string> rows;
    // An empty text means no rows. Without this check the loop below would report one empty row.
    if (!probe::QueryText(Control(L"超级列表框1"), probe::kRows, &all) || all.empty()) return rows;
    size_t start = 0;
    for (;;) {
      const size_t cut = all.find(L'\n', start);
      // For the last row cut is npos, and substr clips the oversized count to the end of the text.
      // For "a\nb" the first round takes "a" and moves start to 2, the second takes "b" and leaves
      // the loop.
      rows.push_back(skin::Gbk(all.substr(start, cut - start)));
      if (cut == std::wstring::npos) break;
      start = cut + 1;
    }
    return rows;
  }
  // Waits at most 2 seconds for the window to handle the message. A handler that opens a modal
  // dialog keeps the message pending, and the driver must not be stuck behind it for good.
  static void Send(HWND h, UINT msg, WPARAM keys, int x, int y) {
    DWORD_PTR r = 0;
    SendMessageTimeoutW(h, msg, keys, MAKELPARAM(x, y), SMTO_NORMAL, 2000, &r);
  }
  // Presses and releases the left button in the middle of the control, in client coordinates.
  void Click(const wchar_t* name) const {
    HWND h = Control(name);
    RECT rc;
    GetClientRect(h, &rc);
    Send(h, WM_LBUTTONDOWN, MK_LBUTTON, rc.right / 2, rc.bottom / 2);
    Send(h, WM_LBUTTONUP, 0, rc.right / 2, rc.bottom / 2);
  }
  // The named control is a wrapper; mouse messages for the text box have to go to the standard
  // Edit inside it.
  HWND InnerEdit() const { return FindWindowExW(Control(L"编辑框磁力链接"), nullptr, L"Edit", nullptr); }
  HWND ListView() const { return FindWindowExW(Control(L"超级列表框1"), nullptr, L"SysListView32", nullptr); }
  // Selects a row (1-based; 0 selects none) and double-clicks it.
  void DoubleClickRow(int row) const {
    HWND lv = ListView();
    LVITEMW item{};
    // Only the state bits named in the mask are changed, so the mask is needed for clearing as
    // well as for setting.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    // Index -1 applies the change to all rows, which drops any earlier selection before the wanted
    // row is selected.
    SendMessageW(lv, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
    // Used for row 0 only, where there is no item to take a position from.
    int y = 200;
    if (row > 0) {
      item.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(lv, LVM_SETITEMSTATE, row - 1, reinterpret_cast<LPARAM>(&item));
      RECT r{};
      // LVM_GETITEMRECT reads from left which part of the item is wanted, then overwrites the
      // structure with the rectangle.
      r.left = LVIR_BOUNDS;
      SendMessageW(lv, LVM_GETITEMRECT, row - 1, reinterpret_cast<LPARAM>(&r));
      y = (r.top + r.bottom) / 2;
    }
    // A double-click message sent directly selects nothing by itself in the steps above, which is
    // why the row's state was set beforehand.
    Send(lv, WM_LBUTTONDBLCLK, MK_LBUTTON, 20, y);
    Send(lv, WM_LBUTTONUP, 0, 20, y);
  }
  bool WaitStatus(const std::string& text, int timeoutMs = 15000) const {
    return WaitFor([&] { return Status() == text; }, timeoutMs);
  }
  // Posted, so the driver thread can finish without waiting for the window to close.
  void Close() const { PostMessageW(top, WM_CLOSE, 0, 0); }
  // Moves the keyboard focus out of the input box, as a click elsewhere would.
  void FocusListView() const {
    const DWORD gui = GetWindowThreadProcessId(top, nullptr);
    // SetFocus works only on windows attached to the calling thread's input queue, so the two
    // queues are joined for this one call and parted again.
    AttachThreadInput(GetCurrentThreadId(), gui, TRUE);
    SetFocus(ListView());
    AttachThreadInput(GetCurrentThreadId(), gui, FALSE);
  }
};

// Carries the search terms into the EnumWindows callback and the result out of it, through the
// LPARAM.
struct DialogSearch {
  std::wstring title;
  int childId;
  HWND found;
};

BOOL CALLBACK MatchOwnDialog(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<DialogSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[64] = L"", text[256] = L"";
  GetClassNameW(h, cls, 64);
  GetWindowTextW(h, text, 256);
  // #32770 is the window class of standard Windows dialogs. The process check keeps out dialogs of
  // other programs on the same desktop. An empty title or a child id of 0 switches that condition
  // off.
  if (pid == GetCurrentProcessId() && IsWindowVisible(h) && std::wstring(cls) == L"#32770" &&
      (s->title.empty() || s->title == text) && (!s->childId || GetDlgItem(h, s->childId))) {
    s->found = h;
    // FALSE ends the enumeration, so the first match is the one reported.
    return FALSE;
  }
  return TRUE;
}

// A visible dialog of this process (any title when title is empty) holding childId (when not 0).
HWND FindOwnDialog(const std::wstring& title, int childId = 0) {
  DialogSearch s{title, childId, nullptr};
  EnumWindows(MatchOwnDialog, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

BOOL CALLBACK CollectText(HWND h, LPARAM lp) {
  // Texts longer than 1023 characters are cut to fit.
  wchar_t buf[1024] = L"";
  GetWindowTextW(h, buf, 1024);
  reinterpret_cast<std::vector<std::wstring>*>(lp)->push_back(buf);
  return TRUE;
}

std::vector<std::wstring> ChildTexts(HWND dialog) {
  std::vector<std::wstring> texts;
  // Visits nested children too, not just the direct ones.
  EnumChildWindows(dialog, CollectText, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

struct FileNameBox {
  std::wstring path;
  bool set;
};

// The file name box of the open-file dialog: an edit with the id of cmb13 (inside a combo
// box) or edt1.
BOOL CALLBACK FillFileName(HWND h, LPARAM lp) {
  auto* n = reinterpret_cast<FileNameBox*>(lp);
  wchar_t cls[16] = L"";
  GetClassNameW(h, cls, 16);
  const int id = GetDlgCtrlID(h);
  if (std::wstring(cls) == L"Edit" && (id == 0x47c || id == 0x480)) {
    SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(n->path.c_str()));
    n->set = true;
  }
  // Goes on after a match, so both boxes are filled if a dialog has both.
  return TRUE;
}

// Shows the window through QV自用载入 on this thread and runs script on a driver thread; the
// script's end closes the window. Returns what the script reported.
void WithWindow(HostPlayCallback callback, const std::function<void(Driver&)>& script) {
  std::atomic<bool> found{false};
  // The driver has to start before the load call, as that call blocks this thread for as long as
  // the window is open.
  std::thread driver([&] {
    Driver d;
    // Waits for the file list as well as the window itself, so the script does not start on a
    // half-built window.
    WaitFor([&] {
      auto tops = probe::FindTopLevel(W(kWindowTitle), L"", true);
      if (!tops.empty()) d.top = tops.front();
      return d.top != nullptr && d.Control(L"超级列表框1") != nullptr;
    });
    found = d.top != nullptr;
    if (!d.top) return;
    // A failed ASSERT inside a script returns from the script only. Close still runs after it, so
    // the load call below can return.
    script(d);
    d.Close();
  });
  g_selfLoad(callback);
  // Joined before returning, because scripts write to the test's local variables by reference and
  // the test reads them right afterwards.
  driver.join();
  ASSERT_TRUE(found) << "the resolver window did not appear";
}

// ---- fake services ------------------------------------------------------------------------

std::string Json(const std::string& s) {
  // Escapes only quotes and backslashes, so the text must not contain control characters: a"b
  // becomes "a\"b".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The entry is JSON carried inside a JSON string. Its quotes are therefore still escaped in the
// route table, and turn into plain quotes once the fake service has read the table.
std::string Entry(const std::string& name, int index, const std::string& size) {
  return "{\\\"name\\\": \\\"" + name + "\\\", \\\"index\\\": " + std::to_string(index) + ", \\\"file_size\\\": " + size +
         ", \\\"cid\\\": \\\"x\\\"}";
}

std::string FileListPath(const std::string& hash) { return "/req_subBT/info_hash/" + hash + "/req_num/1000/req_offset/0"; }

// The path is escaped here, but body is inserted as it is and must already be fit for a JSON
// string. extra holds further members and starts with a comma.
std::string Route(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "{\"path\": " + Json(path) + ", \"body\": \"" + body + "\"" + extra + "}";
}

// The indexes 3, 5 and 9 differ from the row numbers 1 to 3, so a mix-up of the two would show.
// The sizes test rounding to whole MiB: 734003200 is exactly 700, 1572864 is 1.5 and shows as 2M,
// and 524287 is one byte short of a half and shows as 0M.
std::string ThreeEntries() {
  return "{\\\"list\\\": [" + Entry("%E4%B8%AD%E6%96%87.mkv", 3, "734003200") + ", " +
         Entry("%E3%80%90%E6%97%A0%E6%95%88%E9%93%BE%E6%8E%A5%E3%80%91b.mp4", 5, "1572864") + ", " +
         Entry("c.srt", 9, "524287") + "]}";
}

// The reply text is enciphered the way the plug-in expects it. The path includes the encoded space
// that the plug-in sends before the index.
std::string Resolution(const std::string& index, const std::string& plain, const std::string& extra = "") {
  return Route("/hq.php?hash=" + kHash + "&index=%20" + index, qv::PluginTextCipher::Encode(plain), extra);
}

// Gives each server number its own loopback address, so the log can tell which server was
// contacted: 5 becomes 127.0.0.5.
std::string TransferBase(int server) { return g_fake.Url("127.0.0." + std::to_string(server), "/"); }

// The plug-in's update page (UTF-8; JSON escapes keep this source's GBK out of it).
std::string UpdateRoute(const std::string& latest, const std::string& download, const std::string& notes) {
  return "{\"path\": \"/update.html\", \"body\": \"<p>////QVJX\\u6700\\u65b0\\u7248\\u672c=" + latest +
         "<br>\\u4e0b\\u8f7d\\u5730\\u5740=" + download + "<br>\\u66f4\\u65b0\\u8bf4\\u660e=" + notes +
         "<br>////QVJX</p>\"}";
}

// Transfer servers: 127.0.0.5 says "200 Ok", 127.0.0.9 "200 OK" with the cookie FTN5K=K1
// (403 without it); the others have no route (404).
std::string TransferRoutes() {
  return std::string("{\"host\": \"127.0.0.9\", \"prefix\": \"/ftn_handler/\", \"cookie\": \"FTN5K=K1\", \"body\": \"media\"},"
         "{\"host\": \"127.0.0.9\", \"prefix\": \"/ftn_handler/\", \"status\": \"403 Forbidden\"},"
         "{\"host\": \"127.0.0.5\", \"prefix\": \"/ftn_handler/\", \"status\": \"200 Ok\"},") +
         UpdateRoute("1.2", "http://127.0.0.1/new.zip", "a|b");
}

// Replaces the whole table and empties the log, so request counts start again from zero. The
// test's routes stand before the shared transfer routes, which lets a test put its own
// /ftn_handler/ route in front. TransferRoutes closes the list without a comma, so an empty
// argument also gives valid JSON.
void SetRoutes(const std::vector<std::string>& routes) {
  std::string json = "[";
  for (const auto& r : routes) json += r + ",";
  g_fake.SetRoutes(json + TransferRoutes() + "]");
  g_fake.ResetLog();
}

int TransferProbes(int server) {
  int n = 0;
  const std::string log = g_fake.LogJson();
  // The closing quote is part of the search text; without it, server 2 would also count requests
  // to servers 20 to 29.
  const std::string needle = "\"local\": \"127.0.0." + std::to_string(server) + "\"";
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The plug-in's settings file; extra lines go at the end. Read anew by each action.
void WriteSettings(const std::string& extra = "") {
  std::string servers;
  // Thirty servers, 2 to 31, with a bar between neighbours and none at the ends. The probing tests
  // rely on this order and this number.
  for (int i = 2; i <= 31; ++i) servers += (i > 2 ? "|" : "") + TransferBase(i);
  WriteFile(kFolder + "/QVmagnet.ini",
            "[QVmagnet]\r\nFileListServiceBase=" + g_fake.Url("") + "\r\nResolverEndpointBase=" + g_fake.Url("") +
                "\r\nTransferServerList=" + servers + "\r\nTransferCookieSite=127.0.0.9\r\n" +
                "PluginUpdatePageAddress=" + g_fake.Url("/update.html") +
                "\r\nPluginUpdateFallbackAddress=C:\\qv-no-such-folder\\fallback.htm\r\n"
                "SponsorPageAddress=C:\\qv-no-such-folder\\sponsor.htm\r\n" + extra);
}

class PluginEnvironment : public ::testing::Environment {
 public:
  // A fatal failure here keeps GoogleTest from running the tests, so they need not check the
  // pointers again.
  void SetUp() override {
    ASSERT_TRUE(g_fake.Available()) << "run under magnet_fake.py";
    CreateDirectoryA(kFolder.c_str(), nullptr);
    const std::string dll = kFolder + "/QVmagnet.dll";
    // FALSE lets the copy overwrite the DLL left by an earlier run.
    ASSERT_TRUE(CopyFileA((std::string(QV_BINARY_DIR) + "/bin/plugin/QVmagnet.dll").c_str(), dll.c_str(), FALSE));
    // Written before the DLL is loaded, so the settings are in place from its first code onward.
    WriteSettings();
    g_dll = LoadLibraryA(dll.c_str());
    ASSERT_NE(g_dll, nullptr);
    g_info = reinterpret_cast<QvDllInfoEntry>(GetProcAddress(g_dll, QV_ENTRY_INFO));
    g_selfLoad = reinterpret_cast<QvSelfLoadEntry>(GetProcAddress(g_dll, QV_ENTRY_SELF_LOAD));
    // GetProcAddress compares names byte by byte, so this export name is spelled out as bytes and
    // does not depend on the encoding of the source file.
    g_status = reinterpret_cast<int(__stdcall*)(const char*)>(GetProcAddress(g_dll, "\xCD\xF8\xD2\xB3_\xC8\xA1\xB7\xB5\xBB\xD8\xD7\xB4\xCC\xAC"));
    ASSERT_TRUE(g_info && g_selfLoad && g_status);
  }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

}  // namespace

TEST(Exports, InfoEntryHandsOutNameAndAFreshIconCopy) {
  EXPECT_EQ(GetProcAddress(g_dll, QV_ENTRY_LOAD_WINDOW), nullptr);
  // The ordinals are part of the contract as well: 1 to 3 must lead to the same functions as the
  // names.
  EXPECT_EQ(GetProcAddress(g_dll, MAKEINTRESOURCEA(1)), reinterpret_cast<FARPROC>(g_info));
  EXPECT_EQ(GetProcAddress(g_dll, MAKEINTRESOURCEA(2)), reinterpret_cast<FARPROC>(g_selfLoad));
  EXPECT_EQ(GetProcAddress(g_dll, MAKEINTRESOURCEA(3)), reinterpret_cast<FARPROC>(g_status));

  std::ifstream png(std::string(QV_SOURCE_DIR) + "/magnet/magnet_icon.png", std::ios::binary);
  const std::string icon((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  // Confirms that the reference image was read in full before the plug-in's bytes are compared
  // with it.
  ASSERT_EQ(icon.size(), 4433u);

  QvSlot name = 0, first = 0, length = 0;
  EXPECT_EQ(g_info(&name, &first, &length), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(name), kDisplayName);
  ASSERT_EQ(length, 4433);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), length), icon);

  // On a second call the name pointer must stay the same, while the icon must be a new block with
  // equal content.
  QvSlot name2 = 0, second = 0, length2 = 0;
  EXPECT_EQ(g_info(&name2, &second, &length2), 1);
  EXPECT_EQ(name2, name);
  EXPECT_NE(second, first);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second), length2), icon);
}

TEST(Exports, StatusProbeExport) {
  // The three routes separate "200 OK" from "200 Ok" and from an error status. Only the first may
  // count as success, so the comparison is case-sensitive. A null address must give 0 as well.
  SetRoutes({Route("/ok", "x"), Route("/ok-lower", "x", ", \"status\": \"200 Ok\""), Route("/gone", "", ", \"status\": \"404 Not Found\"")});
  EXPECT_EQ(g_status(g_fake.Url("/ok").c_str()), 1);
  EXPECT_EQ(g_status(g_fake.Url("/ok-lower").c_str()), 0);
  EXPECT_EQ(g_status(g_fake.Url("/gone").c_str()), 0);
  EXPECT_EQ(g_status(nullptr), 0);
}

TEST(ResolverWindow, FileListThenResolutionHandsTheStreamToTheHost) {
  // The resolution is registered for index 3, the index of the first entry. The size field ahead
  // of ftn and cookie must not disturb the reading of those two.
  SetRoutes({Route(FileListPath(kHash), ThreeEntries()), Resolution("3", "size:9;ftn:F1;cookie:K1;")});
  g_calls.clear();
  std::vector<std::string> rows;
  std::string inputAfter, statusAfterList, finalStatus;
  WithWindow(HostCallbackA, [&](Driver& d) {
    EXPECT_EQ(d.Input(), kHintText);
    EXPECT_EQ(d.Status(), kStatusInitial);
    // A full link with further parameters goes in; afterwards the box must hold the bare hash.
    d.SetInput(std::string(kMagnetPrefix) + kHash + "&dn=clip&tr=x");
    d.Click(L"按钮解析种子");
    WaitFor([&] { return d.Rows().size() == 3; });
    rows = d.Rows();
    inputAfter = d.Input();
    statusAfterList = d.Status();
    // Row 1 carries index 3, the only one with a resolution route here.
    d.DoubleClickRow(1);
    d.WaitStatus(kResolved);
    // The status and the host call are awaited separately, so the test does not depend on which of
    // them comes first.
    WaitFor([] { return !Calls().empty(); });
    finalStatus = d.Status();
  });
  EXPECT_EQ(inputAfter, kHash);
  EXPECT_EQ(statusAfterList, kFileListDone);
  ASSERT_EQ(rows.size(), 3u);
  // The cells are row number, decoded name, size in whole MiB and the service's index.
  EXPECT_EQ(rows[0], "1\t\xD6\xD0\xCE\xC4.mkv\t700M\t3");  // 中文.mkv
  EXPECT_EQ(rows[1], "2\tb.mp4\t2M\t5");
  EXPECT_EQ(rows[2], "3\tc.srt\t0M\t9");
  EXPECT_EQ(finalStatus, kResolved);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].callback, 1);
  EXPECT_EQ(calls[0].title, "\xD6\xD0\xCE\xC4.mkv");
  EXPECT_EQ(calls[0].address, TransferBase(9) + "ftn_handler/F1?compressed=0&dtype=1&fname=m.mkv");
  // The cookie reaches the host as name=value, with the name added to the bare K1 of the reply.
  EXPECT_EQ(calls[0].cookies, "FTN5K=K1");
  // Probed in list order up to the first "200 OK"; 127.0.0.5's "200 Ok" does not count.
  for (int server = 2; server <= 9; ++server) EXPECT_EQ(TransferProbes(server), 1) << server;
  for (int server = 10; server <= 31; ++server) EXPECT_EQ(TransferProbes(server), 0) << server;
  // Resolving a row must not fetch the file list a second time.
  EXPECT_EQ(g_fake.RequestCount(FileListPath(kHash)), 1);
}

TEST(ResolverWindow, RefusalsAndExhaustedProbesShowTheirStatus) {
  SetRoutes({Route(FileListPath(kHash), ThreeEntries())});
  g_calls.clear();
  const struct {
    const char* plain;
    const char* status;
    int probes;  // requests to the transfer servers
  } cases[] = {
      {"ftn:F1;cookie:K1;", kResolved, 8},
      {"ftn:F1;size:3;", kRefused2, 0},  // no cookie field: nothing probed, stored cookie deleted
      {"ftn:a0000000000b;cookie:K1;", kRefused1, 0},
      {"ftn:F1;cookie:a000000b;", kRefused2, 0},
      {"ftn:;cookie:;", kRefused1, 0},
      {"", kRefused1, 0},
      {"ftn:F2;cookie:K2;", kNoServer, 30},  // 127.0.0.9 refuses K2
  };
  std::vector<std::string> statuses;
  std::vector<int> probes;
  std::vector<std::string> storedCookies;
  WithWindow(HostCallbackA, [&](Driver& d) {
    d.SetInput(kHash);
    d.Click(L"按钮解析种子");
    // On failure this leaves the script early. The size check after the window has closed then
    // stops the test before it indexes missing results.
    ASSERT_TRUE(WaitFor([&] { return d.Rows().size() == 3; }));
    for (const auto& c : cases) {
      // Setting the routes anew for each case also clears the log, so the probe counts do not add
      // up across cases.
      SetRoutes({Route(FileListPath(kHash), ThreeEntries()), Resolution("3", c.plain)});
      d.DoubleClickRow(1);
      // Allows more time than usual, since the last case goes through all thirty servers.
      d.WaitStatus(c.status, 30000);
      statuses.push_back(d.Status());
      int n = 0;
      for (int server = 2; server <= 31; ++server) n += TransferProbes(server);
      probes.push_back(n);
      // Read after each case, because the cookie store carries over from one reply to the next.
      storedCookies.push_back(qv::ReadSiteCookies("127.0.0.9", "FTN5K"));
    }
  });
  ASSERT_EQ(statuses.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(statuses[i], cases[i].status) << cases[i].plain;
    EXPECT_EQ(probes[i], cases[i].probes) << cases[i].plain;
  }
  EXPECT_EQ(storedCookies[0], "FTN5K=K1");
  EXPECT_EQ(storedCookies[1], "");  // deleted by the reply without a cookie
  EXPECT_EQ(storedCookies[2], "FTN5K=K1");  // stored before the ftn value was refused
  EXPECT_EQ(Calls().size(), 1u);   // only the usable reply reached the host
}

TEST(ResolverWindow, EmptyRepliesAndHashLengthWarning) {
  // A 32-character base32 hash instead of 40 hex digits: it draws a warning but the request still
  // goes out.
  const std::string base32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  // The one-second delay keeps the warning on show long enough for the 20 ms polling to catch it
  // before the failure status replaces it.
  SetRoutes({Route(FileListPath(base32), "{}", ", \"delay\": 1.0"), Route(FileListPath(kHash), "{\\\"list\\\": []}")});
  bool sawWarning = false;
  std::string afterShort, afterFull;
  // 99 cannot be confused with the expected 0, so a script that ended early does not pass by
  // accident.
  size_t rowsShort = 99, rowsFull = 99;
  std::string statusBeforeEmptyListClick;
  WithWindow(HostCallbackA, [&](Driver& d) {
    d.SetInput(std::string(kMagnetPrefix) + base32);
    d.Click(L"按钮解析种子");
    sawWarning = WaitFor([&] { return d.Status() == kHashLengthWarning; });
    d.WaitStatus(kFileListFailed);
    afterShort = d.Status();
    rowsShort = d.Rows().size();
    d.SetInput(kHash);
    d.Click(L"按钮解析种子");
    d.WaitStatus(kFileListFailed);
    afterFull = d.Status();
    rowsFull = d.Rows().size();
    // A double-click on the empty list does nothing.
    statusBeforeEmptyListClick = d.Status();
    // Row 0 clears the selection and clicks without a target. The pause after it gives an unwanted
    // reaction time to become visible in the status.
    d.DoubleClickRow(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(d.Status(), statusBeforeEmptyListClick);
  });
  EXPECT_TRUE(sawWarning);
  EXPECT_EQ(afterShort, kFileListFailed);
  EXPECT_EQ(afterFull, kFileListFailed);
  EXPECT_EQ(rowsShort, 0u);
  EXPECT_EQ(rowsFull, 0u);
  EXPECT_EQ(g_fake.RequestCount(FileListPath(base32)), 1);  // still sent
  // Neither the failed lists nor the double-click may lead to a resolution request.
  EXPECT_EQ(g_fake.RequestCount("/hq.php"), 0);
}

TEST(ResolverWindow, HintClearingPasteAndAFreshWindowWithTheLatestCallback) {
  SetRoutes({Route(FileListPath(kHash), ThreeEntries()), Resolution("5", "ftn:F1;cookie:K1;")});
  g_calls.clear();
  std::string afterClick, afterPartialClick;
  WithWindow(HostCallbackA, [&](Driver& d) {
    // Sent to the inner Edit, since this click is what makes the untouched hint disappear.
    Driver::Send(d.InnerEdit(), WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    Driver::Send(d.InnerEdit(), WM_LBUTTONUP, 0, 5, 5);
    afterClick = d.Input();
    // A partly edited hint stays when the box is entered again.
    const std::string partial = std::string(kHintText).substr(0, std::string(kHintText).size() - 2);
    d.SetInput(partial);
    // The focus has to leave the box first; otherwise the next click would not count as entering
    // it again.
    d.FocusListView();
    Driver::Send(d.InnerEdit(), WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    Driver::Send(d.InnerEdit(), WM_LBUTTONUP, 0, 5, 5);
    afterPartialClick = d.Input() == partial ? "kept" : d.Input();
  });
  EXPECT_EQ(afterClick, "");
  EXPECT_EQ(afterPartialClick, "kept");

  // The tile clicked again: a fresh window, and the stream goes to the callback given now.
  std::string input, status;
  size_t rowsAtStart = 99;
  std::vector<std::string> rows;
  long long pasteMs = 0;
  // This run passes the other callback, so a plug-in that kept the first pointer would be found
  // out by the recorded number.
  WithWindow(HostCallbackB, [&](Driver& d) {
    input = d.Input();
    status = d.Status();
    rowsAtStart = d.Rows().size();
    const std::wstring link = W(std::string(kMagnetPrefix) + kHash + "&dn=x");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (link.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(mem), link.c_str(), (link.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(mem);
    // From here on the clipboard owns the memory.
    SetClipboardData(CF_UNICODETEXT, mem);
    CloseClipboard();
    const auto start = std::chrono::steady_clock::now();
    DWORD_PTR r = 0;
    // Timed around a blocking send, so the measured span is how long the window took to handle the
    // double-click. It uses its own limit of 5 seconds, as the handler is expected to take at
    // least 450 ms.
    SendMessageTimeoutW(d.InnerEdit(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5), SMTO_NORMAL, 5000, &r);
    pasteMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    Driver::Send(d.InnerEdit(), WM_LBUTTONUP, 0, 5, 5);
    // The rows must arrive without a click on the parse button: pasting by double-click starts the
    // run itself.
    WaitFor([&] { return d.Rows().size() == 3; });
    rows = d.Rows();
    EXPECT_EQ(d.Input(), kHash);
    // Row 2 carries index 5, matching the one resolution route set up for this test.
    d.DoubleClickRow(2);
    d.WaitStatus(kResolved);
    WaitFor([] { return !Calls().empty(); });
  });
  EXPECT_EQ(input, kHintText);
  EXPECT_EQ(status, kStatusInitial);
  EXPECT_EQ(rowsAtStart, 0u);
  EXPECT_GE(pasteMs, 450);
  EXPECT_EQ(rows.size(), 3u);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].callback, 2);
  EXPECT_EQ(calls[0].title, "b.mp4");
}

TEST(ResolverWindow, NewerRunsSupersedeOlderOnes) {
  // Forty characters, so the length warning stays out of this test.
  const std::string other(40, 'B');
  // The older request of each pair is delayed by 1.5 seconds and the newer is not, so the replies
  // arrive in reverse order. The other hash also has its list under the key "x" instead of "list",
  // and its row is expected all the same.
  SetRoutes({Route(FileListPath(kHash), ThreeEntries(), ", \"delay\": 1.5"),
             Route(FileListPath(other), "{\\\"x\\\": [" + Entry("only.mkv", 1, "1048576") + "]}"),
             Resolution("3", "ftn:F1;cookie:K1;", ", \"delay\": 1.5"), Resolution("5", "ftn:F1;cookie:K1;")});
  g_calls.clear();
  std::vector<std::string> rowsAfterBoth, rowsOfA;
  WithWindow(HostCallbackA, [&](Driver& d) {
    d.SetInput(kHash);
    d.Click(L"按钮解析种子");
    // The worker reads the box itself: the second hash goes in once the first was sent.
    WaitFor([&] { return g_fake.RequestCount(FileListPath(kHash)) == 1; });
    d.SetInput(other);
    d.Click(L"按钮解析种子");
    // Longer than the 1.5 second delay, so a late reply that wrongly replaced the rows would be
    // visible by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the slow, older reply has come
    rowsAfterBoth = d.Rows();

    d.SetInput(kHash);
    d.Click(L"按钮解析种子");
    // Only the list of kHash has three rows, so this count shows that the single row of the other
    // hash has been replaced.
    WaitFor([&] { return d.Rows().size() == 3; });
    rowsOfA = d.Rows();
    d.DoubleClickRow(1);  // index 3: slow
    // The slow request must be on its way before the second row is clicked; otherwise nothing
    // would be overtaken.
    WaitFor([&] { return g_fake.RequestCount("/hq.php?hash=" + kHash + "&index=%203") == 1; });
    d.DoubleClickRow(2);  // index 5: fast, started later
    d.WaitStatus(kResolved);
    // Leaves time for the older resolution to arrive, so that a second host call would be recorded
    // before the window closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  });
  ASSERT_EQ(rowsAfterBoth.size(), 1u);
  EXPECT_EQ(rowsAfterBoth[0], "1\tonly.mkv\t1M\t1");
  EXPECT_EQ(rowsOfA.size(), 3u);
  const auto calls = Calls();
  // A single call, for the row clicked last: the older resolution must not reach the host.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "b.mp4");
}

TEST(ResolverWindow, OpenLocalTorrentWritesTheMagnetLink) {
  SetRoutes({});
  const std::string fixtures = std::string(QV_SOURCE_DIR) + "/tests/magnet/fixtures/";
  std::string good, bad, statusAfterBad;
  // Works the open-file dialog from the driver thread: waits for it, fills in the path and
  // confirms. Returns false if the dialog or its name box is not found, or if it does not close in
  // time.
  const auto choose = [](const std::string& path) {
    HWND dialog = nullptr;
    // The open-file dialog: the one holding the file name box (cmb13).
    WaitFor([&] { return (dialog = FindOwnDialog(L"", 0x47c)) != nullptr; }, 10000);
    if (!dialog) return false;
    FileNameBox name{L"Z:" + W(path), false};  // the dialog wants a drive path; wine maps / to Z:
    for (wchar_t& c : name.path) {
      if (c == L'/') c = L'\\';
    }
    EnumChildWindows(dialog, FillFileName, reinterpret_cast<LPARAM>(&name));
    if (!name.set) return false;
    // Posted, so this thread is free to watch for the dialog's disappearance.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return WaitFor([&] { return !IsWindow(dialog); }, 10000);
  };
  WithWindow(HostCallbackA, [&](Driver& d) {
    // The click needs its own thread, since its message may stay unanswered while the dialog is
    // open, and the dialog closes only when this thread fills it in.
    std::thread click([&] { d.Click(L"按钮打开本地"); });
    EXPECT_TRUE(choose(fixtures + "single.torrent"));
    click.join();
    // The box still shows the hint at this point, so any other text means the torrent has been
    // read.
    WaitFor([&] { return d.Input() != kHintText; });
    good = d.Input();
    std::thread click2([&] { d.Click(L"按钮打开本地"); });
    EXPECT_TRUE(choose(fixtures + "make_torrents.py"));
    click2.join();
    d.WaitStatus(kTorrentOpenFailed);
    statusAfterBad = d.Status();
    bad = d.Input();
  });
  EXPECT_EQ(good, std::string(kMagnetPrefix) + kHash);
  EXPECT_EQ(statusAfterBad, kTorrentOpenFailed);
  EXPECT_EQ(bad, good);  // unchanged by the failed open
}

TEST(UpdateCheck, FailureAndNewerVersionShowTaskModalBoxes) {
  // The expected texts take 1.2 as the plug-in's own version. In the second case the notes
  // "one|two" must appear on two lines, as each bar becomes a line break.
  const struct {
    std::string route;
    std::string expected;  // GBK; empty: no box at all
  } cases[] = {
      {"{\"path\": \"/update.html\", \"body\": \"no block here\"}", std::string(kCurrentVersion) + "1.2" + kUpdateFailedTail},
      {UpdateRoute("1.3", "file:///C:/windows/notepad.exe", "one|two"),
       std::string(kCurrentVersion) + "1.2" + kLatestVersionLine + "1.3" + kNotesHeading + "\r\none\r\ntwo"},
      {UpdateRoute("1.10", "http://127.0.0.1/x.zip", "n"), ""},  // 1.10 < 1.2 as numbers
  };
  for (const auto& c : cases) {
    // Goes around the SetRoutes helper, which would add a second route for /update.html.
    g_fake.SetRoutes("[" + c.route + "]");
    g_fake.ResetLog();
    std::vector<std::wstring> texts;
    bool boxSeen = false;
    WithWindow(HostCallbackA, [&](Driver& d) {
      // Waits for the request first, so the time allowed for the box does not include the window's
      // start.
      WaitFor([] { return g_fake.RequestCount("/update.html") == 1; });
      HWND box = nullptr;
      // When no box is expected the whole wait has to pass, so it is kept to 1.5 seconds; an
      // expected box gets up to 10.
      boxSeen = WaitFor([&] { return (box = FindOwnDialog(W(kUpdateCaption))) != nullptr; }, c.expected.empty() ? 1500 : 10000);
      if (box) {
        texts = ChildTexts(box);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        // The box must be gone before the script ends, because a task-modal box disables the
        // window that is to be closed next.
        WaitFor([&] { return !IsWindow(box); });
      }
      (void)d;
    });
    EXPECT_EQ(g_fake.RequestCount("/update.html"), 1);
    EXPECT_EQ(boxSeen, !c.expected.empty()) << c.route;
    if (!c.expected.empty()) {
      bool found = false;
      // The box has other children, such as its button, so one child with exactly the expected
      // text is enough.
      for (const auto& t : texts) found = found || t == W(c.expected);
      EXPECT_TRUE(found) << c.route;
    }
  }
}

// Hostile services: every run ends in the window's own status, within the limits of the
// settings, and the window answers a driver's probe throughout.
TEST(HostileServices, EveryRunEndsInItsStatusWhileTheWindowAnswers) {
  // Short limits keep the slow cases brief. The settings are read anew by each action, so no
  // reload of the DLL is needed.
  WriteSettings("RequestTimeLimit=3\r\nProbeTimeLimit=4\r\n");
  // Builds a route that names a misbehaviour for the fake service to act out, in place of a fixed
  // reply.
  const auto hostile = [](const std::string& path, const std::string& name, const std::string& extra = "") {
    return "{\"path\": " + Json(path) + ", \"hostile\": \"" + name + "\"" + extra + "}";
  };
  g_calls.clear();
  std::string names;
  // 100000 name fields that are opened and never followed by an index or a size. The run must end
  // in the failure status without a long search holding up the window.
  for (int i = 0; i < 100000; ++i) names += "{\\\"name\\\": \\\"";
  const struct {
    const char* what;
    std::vector<std::string> routes;
    bool resolve;  // double-click a row after a good file list, else parse
    const char* status;
  } cases[] = {
      {"file list, trickle", {hostile(FileListPath(kHash), "trickle")}, false, kFileListFailed},
      {"file list, flood", {hostile(FileListPath(kHash), "flood")}, false, kFileListFailed},
      {"file list, ag-flood", {hostile(FileListPath(kHash), "ag-flood")}, false, kFileListFailed},
      {"file list, 100 000 unpartnered names", {Route(FileListPath(kHash), names)}, false, kFileListFailed},
      {"file list, dropped body", {hostile(FileListPath(kHash), "dropped-body")}, false, kFileListFailed},
      {"resolution, cookie with an attribute",
       {Route(FileListPath(kHash), ThreeEntries()),
        hostile("/hq.php?hash=" + kHash + "&index=%203", "cookie-domain", ", \"key\": " + Json(qv::PluginCipherKey()))},
       true, kRefused2},
      {"resolution, thirty silent transfer servers",
       {Route(FileListPath(kHash), ThreeEntries()), Resolution("3", "ftn:F1;cookie:K1;"),
        "{\"prefix\": \"/ftn_handler/\", \"delay\": 30}"},
       true, kNoServer},
  };
  for (const auto& c : cases) {
    SetRoutes(c.routes);
    std::string value = "old";
    // Each case starts with a known stored cookie, so a refusal that should delete it can be told
    // from one that left it alone.
    qv::SetSiteCookie("127.0.0.9", "FTN5K", &value);
    std::string status, cookie;
    unsigned long long took = 0, longest = 0;
    WithWindow(HostCallbackA, [&](Driver& d) {
      d.SetInput(kHash);
      if (c.resolve) {
        // In the resolution cases the good list is loaded before the probe and the clock start, so
        // only the hostile part is measured.
        d.Click(L"按钮解析种子");
        ASSERT_TRUE(WaitFor([&] { return d.Rows().size() == 3; }));
      }
      qvtest::GuiProbe probe(d.top);
      const ULONGLONG start = GetTickCount64();
      if (c.resolve) {
        d.DoubleClickRow(1);
      } else {
        d.Click(L"按钮解析种子");
      }
      WaitFor([&] { return d.Status() == c.status; }, 30000);
      took = GetTickCount64() - start;
      // Stopped while the window is still open; closing it would otherwise count as a time without
      // answers.
      longest = probe.Stop();
      status = d.Status();
      cookie = qv::ReadSiteCookies("127.0.0.9", "FTN5K");
    });
    std::printf("%s: status after %llu ms, longest unanswered probe %llu ms, %s\n", c.what, took, longest,
                qvtest::WorkingSetText().c_str());
    EXPECT_EQ(status, c.status) << c.what;
    // Bounds that only a hang breaks: the time limits of the settings plus room to spare.
    EXPECT_LT(took, 3000u + 10000u + 5000u) << c.what;
    // Work on the window's own thread would show here, even if the run itself ended within its
    // limits.
    EXPECT_LT(longest, 2000u) << c.what;
    if (c.status == kRefused2) EXPECT_EQ(cookie, "") << "a refused cookie value is never stored";
  }
  EXPECT_TRUE(Calls().empty());  // nothing reached the host
  // The settings file is shared, so the default limits are put back for the tests that follow.
  WriteSettings();
}

// The download button hands the shell nothing but a magnet link of the expected form.
TEST(ResolverWindow, DownloadButtonRefusesWhatIsNoMagnetLink) {
  SetRoutes({});
  // The inputs are text that is no link at all, a correct link with more text after it, and a link
  // whose hash is one digit short (39 instead of 40).
  for (const std::string& input : {std::string("x\" --evil"), std::string(kMagnetPrefix) + kHash + " /c calc",
                                   std::string(kMagnetPrefix) + kHash.substr(1)}) {
    std::string before, after;
    // A new window for each input, so the status starts from its initial text and a warning left
    // by the previous input cannot satisfy the check.
    WithWindow(HostCallbackA, [&](Driver& d) {
      before = d.Status();
      d.SetInput(input);
      d.Click(L"按钮下载种子");
      d.WaitStatus(kHashLengthWarning, 5000);
      after = d.Status();
    });
    EXPECT_EQ(before, kStatusInitial) << input;
    EXPECT_EQ(after, kHashLengthWarning) << input;
  }
}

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
#include "magnet/texts.h"
#include "plugins/qv_plugin.h"
#include "skin/probe.h"
#include "skin/skin.h"
#include "web/sitecookies.h"

using namespace qv::magnet;
namespace probe = skin::probe;

namespace {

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
std::mutex g_callsLock;
std::vector<Call> g_calls;

std::string Decode(const char* text) { return text ? qv::PluginTextCipher::Decode(text) : "<null>"; }

void Record(int which, const char* t, const char* a, const char* c) {
  std::lock_guard<std::mutex> lock(g_callsLock);
  g_calls.push_back({Decode(t), Decode(a), Decode(c), which});
}
void __stdcall HostCallbackA(const char* t, const char* a, const char* c) { Record(1, t, a, c); }
void __stdcall HostCallbackB(const char* t, const char* a, const char* c) { Record(2, t, a, c); }

std::vector<Call> Calls() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  return g_calls;
}

// ---- driving the window from another thread ------------------------------------------------

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::wstring W(const std::string& gbk) { return skin::Wide(gbk); }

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
    SendMessageW(Control(L"编辑框磁力链接"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(W(gbk).c_str()));
  }
  // Rows of the file list, cells joined by '\t'.
  std::vector<std::string> Rows() const {
    std::wstring all;
    std::vector<std::string> rows;
    if (!probe::QueryText(Control(L"超级列表框1"), probe::kRows, &all) || all.empty()) return rows;
    size_t start = 0;
    for (;;) {
      const size_t cut = all.find(L'\n', start);
      rows.push_back(skin::Gbk(all.substr(start, cut - start)));
      if (cut == std::wstring::npos) break;
      start = cut + 1;
    }
    return rows;
  }
  static void Send(HWND h, UINT msg, WPARAM keys, int x, int y) {
    DWORD_PTR r = 0;
    SendMessageTimeoutW(h, msg, keys, MAKELPARAM(x, y), SMTO_NORMAL, 2000, &r);
  }
  void Click(const wchar_t* name) const {
    HWND h = Control(name);
    RECT rc;
    GetClientRect(h, &rc);
    Send(h, WM_LBUTTONDOWN, MK_LBUTTON, rc.right / 2, rc.bottom / 2);
    Send(h, WM_LBUTTONUP, 0, rc.right / 2, rc.bottom / 2);
  }
  HWND InnerEdit() const { return FindWindowExW(Control(L"编辑框磁力链接"), nullptr, L"Edit", nullptr); }
  HWND ListView() const { return FindWindowExW(Control(L"超级列表框1"), nullptr, L"SysListView32", nullptr); }
  // Selects a row (1-based; 0 selects none) and double-clicks it.
  void DoubleClickRow(int row) const {
    HWND lv = ListView();
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    SendMessageW(lv, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
    int y = 200;
    if (row > 0) {
      item.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(lv, LVM_SETITEMSTATE, row - 1, reinterpret_cast<LPARAM>(&item));
      RECT r{};
      r.left = LVIR_BOUNDS;
      SendMessageW(lv, LVM_GETITEMRECT, row - 1, reinterpret_cast<LPARAM>(&r));
      y = (r.top + r.bottom) / 2;
    }
    Send(lv, WM_LBUTTONDBLCLK, MK_LBUTTON, 20, y);
    Send(lv, WM_LBUTTONUP, 0, 20, y);
  }
  bool WaitStatus(const std::string& text, int timeoutMs = 15000) const {
    return WaitFor([&] { return Status() == text; }, timeoutMs);
  }
  void Close() const { PostMessageW(top, WM_CLOSE, 0, 0); }
};

HWND FindOwnDialog(const std::wstring& title) {
  struct S {
    std::wstring title;
    HWND found;
  } s{title, nullptr};
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<S*>(lp);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        wchar_t cls[64] = L"", text[256] = L"";
        GetClassNameW(h, cls, 64);
        GetWindowTextW(h, text, 256);
        if (pid == GetCurrentProcessId() && IsWindowVisible(h) && std::wstring(cls) == L"#32770" &&
            (s->title.empty() || s->title == text)) {
          s->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::vector<std::wstring> ChildTexts(HWND dialog) {
  std::vector<std::wstring> texts;
  EnumChildWindows(
      dialog,
      [](HWND h, LPARAM lp) -> BOOL {
        wchar_t buf[1024] = L"";
        GetWindowTextW(h, buf, 1024);
        reinterpret_cast<std::vector<std::wstring>*>(lp)->push_back(buf);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Shows the window through QV自用载入 on this thread and runs script on a driver thread; the
// script's end closes the window. Returns what the script reported.
void WithWindow(HostPlayCallback callback, const std::function<void(Driver&)>& script) {
  std::atomic<bool> found{false};
  std::thread driver([&] {
    Driver d;
    WaitFor([&] {
      auto tops = probe::FindTopLevel(W(kWindowTitle), L"", true);
      if (!tops.empty()) d.top = tops.front();
      return d.top != nullptr && d.Control(L"超级列表框1") != nullptr;
    });
    found = d.top != nullptr;
    if (!d.top) return;
    script(d);
    d.Close();
  });
  g_selfLoad(callback);
  driver.join();
  ASSERT_TRUE(found) << "the resolver window did not appear";
}

// ---- fake services ------------------------------------------------------------------------

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Entry(const std::string& name, int index, const std::string& size) {
  return "{\\\"name\\\": \\\"" + name + "\\\", \\\"index\\\": " + std::to_string(index) + ", \\\"file_size\\\": " + size +
         ", \\\"cid\\\": \\\"x\\\"}";
}

std::string FileListPath(const std::string& hash) { return "/req_subBT/info_hash/" + hash + "/req_num/1000/req_offset/0"; }

std::string Route(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "{\"path\": " + Json(path) + ", \"body\": \"" + body + "\"" + extra + "}";
}

std::string ThreeEntries() {
  return "{\\\"list\\\": [" + Entry("%E4%B8%AD%E6%96%87.mkv", 3, "734003200") + ", " +
         Entry("%E3%80%90%E6%97%A0%E6%95%88%E9%93%BE%E6%8E%A5%E3%80%91b.mp4", 5, "1572864") + ", " +
         Entry("c.srt", 9, "524287") + "]}";
}

std::string Resolution(const std::string& index, const std::string& plain, const std::string& extra = "") {
  return Route("/hq.php?hash=" + kHash + "&index=%20" + index, qv::PluginTextCipher::Encode(plain), extra);
}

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

void SetRoutes(const std::vector<std::string>& routes) {
  std::string json = "[";
  for (const auto& r : routes) json += r + ",";
  g_fake.SetRoutes(json + TransferRoutes() + "]");
  g_fake.ResetLog();
}

int TransferProbes(int server) {
  int n = 0;
  const std::string log = g_fake.LogJson();
  const std::string needle = "\"local\": \"127.0.0." + std::to_string(server) + "\"";
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class PluginEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(g_fake.Available()) << "run under magnet_fake.py";
    CreateDirectoryA(kFolder.c_str(), nullptr);
    const std::string dll = kFolder + "/QVmagnet.dll";
    ASSERT_TRUE(CopyFileA((std::string(QV_BINARY_DIR) + "/bin/plugin/QVmagnet.dll").c_str(), dll.c_str(), FALSE));
    std::string servers;
    for (int i = 2; i <= 31; ++i) servers += (i > 2 ? "|" : "") + TransferBase(i);
    WriteFile(kFolder + "/QVmagnet.ini",
              "[QVmagnet]\r\nFileListServiceBase=" + g_fake.Url("") + "\r\nResolverEndpointBase=" + g_fake.Url("") +
                  "\r\nTransferServerList=" + servers + "\r\nTransferCookieSite=127.0.0.9\r\n" +
                  "PluginUpdatePageAddress=" + g_fake.Url("/update.html") +
                  "\r\nPluginUpdateFallbackAddress=C:\\qv-no-such-folder\\fallback.htm\r\n"
                  "SponsorPageAddress=C:\\qv-no-such-folder\\sponsor.htm\r\n");
    g_dll = LoadLibraryA(dll.c_str());
    ASSERT_NE(g_dll, nullptr);
    g_info = reinterpret_cast<QvDllInfoEntry>(GetProcAddress(g_dll, QV_ENTRY_INFO));
    g_selfLoad = reinterpret_cast<QvSelfLoadEntry>(GetProcAddress(g_dll, QV_ENTRY_SELF_LOAD));
    g_status = reinterpret_cast<int(__stdcall*)(const char*)>(GetProcAddress(g_dll, "\xCD\xF8\xD2\xB3_\xC8\xA1\xB7\xB5\xBB\xD8\xD7\xB4\xCC\xAC"));
    ASSERT_TRUE(g_info && g_selfLoad && g_status);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

}  // namespace

TEST(Exports, InfoEntryHandsOutNameAndAFreshIconCopy) {
  EXPECT_EQ(GetProcAddress(g_dll, QV_ENTRY_LOAD_WINDOW), nullptr);
  EXPECT_EQ(GetProcAddress(g_dll, MAKEINTRESOURCEA(1)), reinterpret_cast<FARPROC>(g_info));
  EXPECT_EQ(GetProcAddress(g_dll, MAKEINTRESOURCEA(2)), reinterpret_cast<FARPROC>(g_selfLoad));
  EXPECT_EQ(GetProcAddress(g_dll, MAKEINTRESOURCEA(3)), reinterpret_cast<FARPROC>(g_status));

  std::ifstream png(std::string(QV_SOURCE_DIR) + "/magnet/magnet_icon.png", std::ios::binary);
  const std::string icon((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  ASSERT_EQ(icon.size(), 4433u);

  QvSlot name = 0, first = 0, length = 0;
  EXPECT_EQ(g_info(&name, &first, &length), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(name), kDisplayName);
  ASSERT_EQ(length, 4433);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), length), icon);

  QvSlot name2 = 0, second = 0, length2 = 0;
  EXPECT_EQ(g_info(&name2, &second, &length2), 1);
  EXPECT_EQ(name2, name);
  EXPECT_NE(second, first);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second), length2), icon);
}

TEST(Exports, StatusProbeExport) {
  SetRoutes({Route("/ok", "x"), Route("/ok-lower", "x", ", \"status\": \"200 Ok\""), Route("/gone", "", ", \"status\": \"404 Not Found\"")});
  EXPECT_EQ(g_status(g_fake.Url("/ok").c_str()), 1);
  EXPECT_EQ(g_status(g_fake.Url("/ok-lower").c_str()), 0);
  EXPECT_EQ(g_status(g_fake.Url("/gone").c_str()), 0);
  EXPECT_EQ(g_status(nullptr), 0);
}

TEST(ResolverWindow, FileListThenResolutionHandsTheStreamToTheHost) {
  SetRoutes({Route(FileListPath(kHash), ThreeEntries()), Resolution("3", "size:9;ftn:F1;cookie:K1;")});
  g_calls.clear();
  std::vector<std::string> rows;
  std::string inputAfter, statusAfterList, finalStatus;
  WithWindow(HostCallbackA, [&](Driver& d) {
    EXPECT_EQ(d.Input(), kHintText);
    EXPECT_EQ(d.Status(), kStatusInitial);
    d.SetInput(std::string(kMagnetPrefix) + kHash + "&dn=clip&tr=x");
    d.Click(L"按钮解析种子");
    WaitFor([&] { return d.Rows().size() == 3; });
    rows = d.Rows();
    inputAfter = d.Input();
    statusAfterList = d.Status();
    d.DoubleClickRow(1);
    d.WaitStatus(kResolved);
    WaitFor([] { return !Calls().empty(); });
    finalStatus = d.Status();
  });
  EXPECT_EQ(inputAfter, kHash);
  EXPECT_EQ(statusAfterList, kFileListDone);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "1\t\xD6\xD0\xCE\xC4.mkv\t700M\t3");  // 中文.mkv
  EXPECT_EQ(rows[1], "2\tb.mp4\t2M\t5");
  EXPECT_EQ(rows[2], "3\tc.srt\t0M\t9");
  EXPECT_EQ(finalStatus, kResolved);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].callback, 1);
  EXPECT_EQ(calls[0].title, "\xD6\xD0\xCE\xC4.mkv");
  EXPECT_EQ(calls[0].address, TransferBase(9) + "ftn_handler/F1?compressed=0&dtype=1&fname=m.mkv");
  EXPECT_EQ(calls[0].cookies, "FTN5K=K1");
  // Probed in list order up to the first "200 OK"; 127.0.0.5's "200 Ok" does not count.
  for (int server = 2; server <= 9; ++server) EXPECT_EQ(TransferProbes(server), 1) << server;
  for (int server = 10; server <= 31; ++server) EXPECT_EQ(TransferProbes(server), 0) << server;
  EXPECT_EQ(g_fake.RequestCount(FileListPath(kHash)), 1);
}

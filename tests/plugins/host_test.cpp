// The player's plug-in host against the test plug-ins: binding and the loaded-library list, the
// info copies, the callbacks (plain, enciphered, from a plug-in's own thread) and the panel's tiles.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "skin/probe.h"
#include "skin/skin.h"
#include "test_icon.h"

namespace {

using qv::PluginRecord;

// ---- files ----------------------------------------------------------------------------------

std::string ModuleDir() {
  char path[MAX_PATH];
  // GetModuleFileNameA returns the length without the terminating zero, so the string is built
  // from exactly n bytes.
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  // Keeps the trailing backslash, since callers append names directly: "C:\out\host.exe" gives
  // "C:\out\". With no backslash, rfind gives npos, npos + 1 wraps to 0 and the result is empty.
  return dir.substr(0, dir.rfind('\\') + 1);
}

// The build puts the test plug-ins into testplugins\ beside this program.
std::string BuiltPlugin(const std::string& name) { return ModuleDir() + "testplugins\\" + name + ".dll"; }

// Deletes depth first, because RemoveDirectoryA removes empty folders only. dir must end in a
// backslash: the search pattern and the child paths are made by plain appending. A folder that
// does not exist is passed over quietly.
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA((dir + "*").c_str(), &f);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = f.cFileName;
      // Without this skip the recursion would enter the folder itself and its parent. The continue
      // jumps to the loop condition, so FindNextFileA still advances.
      if (name == "." || name == "..") continue;
      if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(dir + name + "\\");
      else
        DeleteFileA((dir + name).c_str());
    } while (FindNextFileA(h, &f));
    // The search handle keeps the folder open, so it has to be closed before the folder can be
    // removed below.
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// A fresh folder per test case, under a folder with a Chinese name; ends in a backslash.
std::string FreshFolder(const std::string& name) {
  std::string root = ModuleDir() + "插件测试\\";
  // The result is ignored because the shared root normally exists already after the first test
  // case.
  CreateDirectoryA(root.c_str(), nullptr);
  std::string dir = root + name + "\\";
  RemoveTree(dir);  // loaded DLLs of an earlier run cannot be in use: new process
  // CreateDirectoryA fails on an existing folder, so this also reports anything RemoveTree could
  // not delete.
  EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
  return dir;
}

// Copies a built test plug-in into folder, which must end in a backslash, and returns the full
// path of the copy. A non-empty "as" renames the copy, which lets one DLL stand in for many
// plug-ins; an existing target is overwritten.
std::string Install(const std::string& folder, const std::string& built, const std::string& as = "") {
  std::string target = folder + (as.empty() ? built : as) + ".dll";
  EXPECT_TRUE(CopyFileA(BuiltPlugin(built).c_str(), target.c_str(), FALSE)) << target;
  return target;
}

// Returns void because ASSERT_NE can be used only in functions that return nothing.
void WriteTextFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // The file was opened with share mode 0, so until this close the host could not open it.
  CloseHandle(h);
}

// Asks the host's own list, not Windows. Tests that must know whether the module is really in the
// process also call GetModuleHandleA.
bool IsLoaded(const std::string& path) {
  for (const std::string& p : qv::LoadedPluginLibraries())
    if (lstrcmpiA(p.c_str(), path.c_str()) == 0) return true;
  return false;
}

// "C:\x\tp_info.dll" gives "tp_info". A path without a backslash or without a dot loses nothing at
// that end, because npos then means "from the start" or "to the end".
std::string BaseName(const std::string& path) {
  std::string base = path.substr(path.rfind('\\') + 1);
  return base.substr(0, base.rfind('.'));
}

// The plug-ins return the array from the same header, so the copies can be compared with it byte
// for byte.
const std::vector<uint8_t> kIcon(kTestIcon, kTestIcon + sizeof kTestIcon);

// ---- what the callbacks deliver ---------------------------------------------------------------

struct Delivery {
  // One call of the play sink. The cookie keeps two cases apart: nullopt when the plug-in passed
  // null, and an empty string when it passed an empty text.
  std::string title, address;
  std::optional<std::string> cookie;
  DWORD thread;
  // The thread is left out of the comparison, so expected values can put 0 there; tests that care
  // about the thread check it separately.
  bool operator==(const Delivery& o) const {
    return title == o.title && address == o.address && cookie == o.cookie;
  }
};
// Lets gtest print readable values when a comparison fails, with a null cookie shown differently
// from an empty one.
std::ostream& operator<<(std::ostream& os, const Delivery& d) {
  return os << "{" << d.title << ", " << d.address << ", " << (d.cookie ? "\"" + *d.cookie + "\"" : "null") << "}";
}

// Collects deliveries under a lock, because a plug-in may call back from its own thread while the
// test thread reads the list. Readers get a copy, so later deliveries do not change what they
// hold.
class Deliveries {
 public:
  void Add(const std::string& t, const std::string& a, const std::optional<std::string>& c) {
    std::lock_guard<std::mutex> lock(m_);
    // The thread id is taken here, inside the call, so it names the thread on which the sink ran.
    list_.push_back({t, a, c, GetCurrentThreadId()});
    cv_.notify_all();
  }
  // Returns what has arrived once there are n deliveries or the time is up. After a time-out the
  // list can be shorter than n, so callers check its size before indexing.
  std::vector<Delivery> WaitFor(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(m_);
    // The lock is released while waiting, so Add can get in. The condition is tested before the
    // first wait, so a delivery that came earlier is not missed.
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return list_.size() >= n; });
    return list_;
  }
  // Does not wait. It suits plug-ins that call back before their entry returns, and checks that
  // nothing has arrived so far.
  std::vector<Delivery> Now() {
    std::lock_guard<std::mutex> lock(m_);
    return list_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Delivery> list_;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown has to remove it before gtest destroys the
    // object.
    qv::SetHostPlaySink([this](const std::string& t, const std::string& a, const std::optional<std::string>& c) {
      got.Add(t, a, c);
      // Runs after Add has recorded the delivery and released its lock, so the hook may read the
      // list or cause further deliveries without blocking on the mutex.
      if (onDelivery) onDelivery();
    });
  }
  void TearDown() override { qv::SetHostPlaySink(nullptr); }
  Deliveries got;
  std::function<void()> onDelivery;  // runs inside the callback (on the caller's thread)
};

// ---- the panel ------------------------------------------------------------------------------

struct Panel {
  skin::Window window;
  explicit Panel(const std::string& folder) {
    window.name = "PluginPanel";
    window.title = "PluginPanel";
    window.taskbar = false;
    window.visible = false;
    window.SetBounds(40, 40, 190, 180);
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(window.Create());
    qv::BuildPluginTiles(window.hwnd, folder);
  }
  HWND Find(const std::string& name) const { return skin::probe::FindByName(window.hwnd, skin::Wide(name)); }
  // Tiles and captions are numbered from 1, while the plug-in list is indexed from 0: tile i
  // belongs to list[i - 1].
  HWND Tile(int i) const { return Find("插件图片框EX" + std::to_string(i)); }
  HWND Caption(int i) const { return Find("标签ex" + std::to_string(i)); }
  // Turns the screen position of a control into the panel's client coordinates, so results do not
  // depend on where the panel stands.
  POINT Place(HWND h) const {
    RECT r;
    GetWindowRect(h, &r);
    POINT p{r.left, r.top};
    ScreenToClient(window.hwnd, &p);
    return p;
  }
  // Shown as far as the control goes (the test panel itself stays hidden).
  static bool Visible(HWND h) { return (GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) != 0; }
  // The marker for a failed query differs from an empty text, so a check for "" also proves that
  // the control answered.
  static std::string Text(HWND h, int code) {
    std::wstring w;
    return skin::probe::QueryText(h, code, &w) ? skin::Gbk(w) : std::string("<no answer>");
  }
  // SendMessageW returns after the window procedure has handled the message, so whatever the click
  // runs synchronously is over when this returns. The point (25, 25) is the middle of a 50 by 50
  // tile.
  static void Click(HWND h) {
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(25, 25));
    SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(25, 25));
  }
};

// ---- binding ----------------------------------------------------------------------------------

TEST_F(HostTest, PluginStaysLoadedAndIsFoundAgainUnderAnotherSpelling) {
  std::string dir = FreshFolder("bind");
  std::string path = Install(dir, "tp_info");
  PluginRecord r;
  ASSERT_TRUE(qv::ReadPluginInfo(path, r));
  EXPECT_EQ(r.path, path);
  EXPECT_TRUE(IsLoaded(path));
  HMODULE first = GetModuleHandleA(path.c_str());
  ASSERT_NE(first, nullptr);
  // The count is taken here instead of expecting 1, since the list may still hold libraries from
  // earlier tests in this process.
  size_t count = qv::LoadedPluginLibraries().size();

  // Upper case and a relative path with ".." name the same library: no second load.
  char old[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, old);
  SetCurrentDirectoryA(dir.c_str());
  FARPROC again = qv::BindPluginEntry("..\\BIND\\TP_INFO.DLL", QV_ENTRY_INFO);
  // The current directory belongs to the whole process. It is restored before the next ASSERT,
  // which would leave the test on failure.
  SetCurrentDirectoryA(old);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(qv::LoadedPluginLibraries().size(), count);
  EXPECT_EQ(GetModuleHandleA(path.c_str()), first);

  // An entry the plug-in lacks: nothing, the library stays.
  EXPECT_EQ(qv::BindPluginEntry(path, QV_ENTRY_SELF_LOAD), nullptr);
  EXPECT_TRUE(IsLoaded(path));
}

TEST_F(HostTest, DllsThatAreNoPluginsAreUnloadedAndSkipped) {
  std::string dir = FreshFolder("noplugin");
  std::string plainOnly = Install(dir, "tp_plainonly");
  std::string notDll = dir + "x.dll";
  WriteTextFile(notDll, "MZ? no, just text pretending to be a library\r\n");
  std::string missing = dir + "missing.dll";
  // Keeps Windows from showing an error box for the file that is no valid image, which would hold
  // up an unattended run.
  SetErrorMode(SEM_FAILCRITICALERRORS);
  for (const std::string& path : {plainOnly, notDll, missing}) {
    PluginRecord r;
    EXPECT_FALSE(qv::ReadPluginInfo(path, r)) << path;
    EXPECT_FALSE(IsLoaded(path)) << path;
    // Checks Windows as well as the host's list: a library dropped from the list but never freed
    // would pass the line above and fail here.
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr) << path;
  }
}

// Full-width characters whose second byte is an ASCII letter: 丂 (81 41) and 乣 (81 61) differ
// although a byte-wise case-insensitive compare would call them equal.
TEST_F(HostTest, PathCompareKeepsTheSecondByteOfGbkCharacters) {
  std::string dir = FreshFolder("gbk");
  std::string a = Install(dir, "tp_named", "\x81\x41");
  std::string b = Install(dir, "tp_named", "\x81\x61");
  PluginRecord ra, rb;
  ASSERT_TRUE(qv::ReadPluginInfo(a, ra));
  ASSERT_TRUE(qv::ReadPluginInfo(b, rb));
  // tp_named reports its own file name, so the two names show that each path reached its own
  // library and not the other's.
  EXPECT_EQ(ra.name, "\x81\x41");
  EXPECT_EQ(rb.name, "\x81\x61");
  EXPECT_TRUE(IsLoaded(a));
  EXPECT_TRUE(IsLoaded(b));
}

// ---- the info copies --------------------------------------------------------------------------

TEST_F(HostTest, InfoGivesCopiedNameAndIconOrNone) {
  struct Case {
    const char* dll;
    std::string name;
    std::optional<std::vector<uint8_t>> icon;
  } cases[] = {
      {"tp_info", "仅信息", kIcon},
      {"tp_noicon", "无图标", std::nullopt},        // icon address 0
      {"tp_zeroicon", "零长度", std::nullopt},      // address set, length 0
      {"tp_negicon", "零长度", std::nullopt},       // address set, length -1
      {"tp_badicon", "坏图标", std::vector<uint8_t>{'t', 'h', 'i', 's'}},  // bytes as they are
      {"tp_cookies", "", kIcon},                    // null name
  };
  std::string dir = FreshFolder("info");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dll);
    PluginRecord r;
    // Stale values go in first, so the test also shows that reading overwrites them: tp_cookies
    // must empty the name, and tp_noicon must turn a filled icon into nullopt.
    r.name = "stale";
    r.icon = kIcon;
    ASSERT_TRUE(qv::ReadPluginInfo(Install(dir, c.dll), r));
    EXPECT_EQ(r.name, c.name);
    // Fatal on a mismatch, because the lines below dereference r.icon.
    ASSERT_EQ(r.icon.has_value(), c.icon.has_value());
    // The table holds just the first four bytes, "this". The full length of 28, without the
    // terminating zero, is checked separately, and then those four bytes are compared with the
    // start of the copy.
    if (c.icon && std::string(c.dll) == "tp_badicon") {
      EXPECT_EQ(r.icon->size(), strlen("this is not a picture at all"));
      EXPECT_TRUE(std::equal(c.icon->begin(), c.icon->end(), r.icon->begin()));
    } else if (c.icon) {
      EXPECT_EQ(*r.icon, *c.icon);
    }
  }
}

// ---- the callbacks ----------------------------------------------------------------------------

TEST_F(HostTest, BothLaunchEntriesPlainFirstThenEnciphered) {
  std::string dir = FreshFolder("both");
  qv::LaunchPlugin(Install(dir, "tp_both"), qv::HostPlayPlain, qv::HostPlayEnciphered);
  std::vector<Delivery> expected = {
      {"明文", "http://127.0.0.1:9/plain.mp4", std::string("a=1"), 0},
      {"密文", "http://127.0.0.1:9/self.mp4", std::string("FTN5K=abc"), 0},
  };
  // No waiting is needed: tp_both calls each callback inside the entry itself, so both deliveries
  // are in when LaunchPlugin returns.
  EXPECT_EQ(got.Now(), expected);
}

TEST_F(HostTest, NullCookiesLeaveTheCookieAloneTheEncodedEmptyTextSetsIt) {
  std::string dir = FreshFolder("cookies");
  // tp_cookies calls three times: with a null cookie, with the encoded empty text, and with three
  // nulls. A null title or address arrives as an empty string, while a null cookie stays nullopt.
  qv::LaunchPlugin(Install(dir, "tp_cookies"), qv::HostPlayPlain, qv::HostPlayEnciphered);
  std::vector<Delivery> expected = {
      {"one", "http://127.0.0.1:9/one.mp4", std::nullopt, 0},
      {"two", "http://127.0.0.1:9/two.mp4", std::string(), 0},
      {"", "", std::nullopt, 0},  // all three null
  };
  EXPECT_EQ(got.Now(), expected);
}

TEST_F(HostTest, PlainCallbackCopiesTextsAsTheyAre) {
  char title[] = "标题", address[] = "D:\\媒体\\a.mp4", cookie[] = "";
  qv::HostPlayPlain(title, address, cookie);
  title[0] = address[0] = 'X';  // the caller's buffers change after the call
  // The changed buffer is passed again, so this delivery must begin with "X:" while the first must
  // still begin with "D:". That tells a copy from a kept pointer.
  qv::HostPlayPlain(nullptr, address, nullptr);
  std::vector<Delivery> expected = {
      {"标题", "D:\\媒体\\a.mp4", std::string(), 0},
      {"", "X:\\媒体\\a.mp4", std::nullopt, 0},
  };
  EXPECT_EQ(got.Now(), expected);
}

TEST_F(HostTest, EncipheredCallbackFromThePluginsOwnThreadAfterItsEntryReturned) {
  std::string dir = FreshFolder("worker");
  qv::LaunchPlugin(Install(dir, "tp_worker"), qv::HostPlayPlain, qv::HostPlayEnciphered);
  // Relies on the worker sleeping 200 ms before it calls; WaitFor below then allows up to five
  // seconds.
  EXPECT_TRUE(got.Now().empty()) << "the plug-in calls only after a pause";
  std::vector<Delivery> list = got.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  // The plug-in wipes its buffers right after the call: the texts were copied during it.
  EXPECT_EQ(list[0], (Delivery{"线程标题", "http://127.0.0.1:9/worker.mp4", std::string("FTN5K=worker"), 0}));
  // The sink ran on the plug-in's worker thread, so code behind it cannot assume the thread that
  // launched the plug-in.
  EXPECT_NE(list[0].thread, GetCurrentThreadId());
}

// ---- the panel --------------------------------------------------------------------------------

TEST_F(HostTest, PanelTilesForPluginsOnlyWithDefaultPictureWhereThereIsNoIcon) {
  std::string dir = FreshFolder("panel");
  Install(dir, "tp_info");
  Install(dir, "tp_plainonly");
  WriteTextFile(dir + "x.dll", "not a library");
  CreateDirectoryA((dir + "folder.dll").c_str(), nullptr);
  Install(dir, "tp_badicon");
  Install(dir, "tp_noicon");
  Install(dir, "tp_zeroicon");

  Panel panel(dir);
  std::vector<PluginRecord> list = qv::CurrentPluginList();
  // Seven entries are in the folder and three drop out: the DLL without an info entry, the text
  // file and the directory named like a DLL.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(panel.Tile(5), nullptr);
  for (int i = 1; i <= 4; i++) {
    SCOPED_TRACE(i);
    const PluginRecord& r = list[static_cast<size_t>(i) - 1];
    HWND tile = panel.Tile(i), caption = panel.Caption(i);
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(Panel::Visible(tile));
    EXPECT_TRUE(Panel::Visible(caption));
    EXPECT_EQ(Panel::Text(tile, skin::probe::kTag), std::to_string(i));
    EXPECT_EQ(Panel::Text(caption, skin::probe::kText), r.name);
    // Only the real picture shows as the plug-in's icon; everything else keeps the default.
    std::string base = BaseName(r.path);
    // Looks the plug-in up by its file name, so the test does not depend on the order of the scan.
    // tp_badicon has icon bytes, but they are no picture, so it shows the default too.
    EXPECT_EQ(Panel::Text(tile, skin::probe::kPictureName), base == "tp_info" ? "icon" : "plugin") << base;
  }
  // The template stays hidden and untagged.
  HWND templ = panel.Find("插件图片框EX");
  ASSERT_NE(templ, nullptr);
  EXPECT_FALSE(Panel::Visible(templ));
  EXPECT_EQ(Panel::Text(templ, skin::probe::kTag), "");
  EXPECT_NE(panel.Find("插件窗口EX"), nullptr);
}

TEST_F(HostTest, SevenPluginsAllLoadedSixTilesInTwoRowsOfThree) {
  std::string dir = FreshFolder("seven");
  std::vector<std::string> paths;
  for (int i = 1; i <= 7; i++) paths.push_back(Install(dir, "tp_named", "p" + std::to_string(i)));
  Panel panel(dir);
  ASSERT_EQ(qv::CurrentPluginList().size(), 7u);
  // The seventh plug-in has no tile but must still be loaded.
  for (const std::string& p : paths) EXPECT_NE(GetModuleHandleA(p.c_str()), nullptr) << p;
  // Columns are 60 apart and rows 80 apart. The caption sits 3 to the left and 46 below its tile's
  // corner, so tile 4 at (10, 90) has its caption at (7, 136).
  const POINT tiles[] = {{10, 10}, {70, 10}, {130, 10}, {10, 90}, {70, 90}, {130, 90}};
  for (int i = 1; i <= 6; i++) {
    SCOPED_TRACE(i);
    HWND tile = panel.Tile(i), caption = panel.Caption(i);
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(caption, nullptr);
    POINT t = panel.Place(tile), c = panel.Place(caption);
    EXPECT_EQ(t.x, tiles[i - 1].x);
    EXPECT_EQ(t.y, tiles[i - 1].y);
    EXPECT_EQ(c.x, tiles[i - 1].x - 3);
    EXPECT_EQ(c.y, tiles[i - 1].y + 46);
    RECT r;
    // A client rectangle starts at (0, 0), so right and bottom are the width and height.
    GetClientRect(tile, &r);
    EXPECT_EQ(r.right, 50);
    EXPECT_EQ(r.bottom, 50);
    GetClientRect(caption, &r);
    EXPECT_EQ(r.right, 55);
    EXPECT_EQ(r.bottom, 30);
  }
  EXPECT_EQ(panel.Tile(7), nullptr);
  EXPECT_EQ(panel.Caption(7), nullptr);
}

TEST_F(HostTest, TwentyOnePluginsUnloadTheFirstWhoseCopiesStayShown) {
  std::string dir = FreshFolder("twentyone");
  // Adding 100 gives n101 to n121, all of equal length, so sorting by name matches the numbering.
  for (int i = 1; i <= 21; i++) Install(dir, "tp_named", "n" + std::to_string(100 + i));
  Panel panel(dir);
  std::vector<PluginRecord> list = qv::CurrentPluginList();
  ASSERT_EQ(list.size(), 21u);
  EXPECT_EQ(qv::LoadedPluginLibraries().size(), qv::kMaxLoadedPlugins);
  const PluginRecord& first = list[0];
  EXPECT_FALSE(IsLoaded(first.path));
  EXPECT_EQ(GetModuleHandleA(first.path.c_str()), nullptr);
  // Starts at 1: the first plug-in alone made room, and the other twenty stay loaded.
  for (size_t i = 1; i < list.size(); i++) EXPECT_TRUE(IsLoaded(list[i].path)) << list[i].path;
  // The copies outlive the library they came from.
  EXPECT_EQ(first.name, BaseName(first.path));
  ASSERT_TRUE(first.icon.has_value());
  EXPECT_EQ(*first.icon, kIcon);
  EXPECT_EQ(Panel::Text(panel.Caption(1), skin::probe::kText), first.name);
  EXPECT_EQ(Panel::Text(panel.Tile(1), skin::probe::kPictureName), "icon");
}

TEST_F(HostTest, ClickOnATileLaunchesItsPluginTheTemplateNothing) {
  std::string dir = FreshFolder("click");
  Install(dir, "tp_info");
  Panel panel(dir);
  ASSERT_EQ(qv::CurrentPluginList().size(), 1u);
  Panel::Click(panel.Tile(1));  // a plug-in without launch entries: nothing, no crash
  EXPECT_TRUE(got.Now().empty());

  std::string dir2 = FreshFolder("click2");
  Install(dir2, "tp_both");
  Panel panel2(dir2);
  // The template is clicked before the tile, while the list is still empty. tp_both would deliver
  // at once if launched, so an empty list is real evidence here.
  Panel::Click(panel2.Find("插件图片框EX"));
  EXPECT_TRUE(got.Now().empty()) << "the template launched something";
  Panel::Click(panel2.Tile(1));
  std::vector<Delivery> list = got.Now();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, "明文");
  EXPECT_EQ(list[1].title, "密文");
  // The plug-in ran on the thread that handled the click, not on a separate one.
  EXPECT_EQ(list[0].thread, GetCurrentThreadId());
}

TEST_F(HostTest, EachPanelScansAnew) {
  std::string dir = FreshFolder("rescan");
  Install(dir, "tp_info");
  {
    // The inner block ends the first panel before the second plug-in is added, so the later count
    // must come from a new scan.
    Panel panel(dir);
    EXPECT_NE(panel.Tile(1), nullptr);
    EXPECT_EQ(panel.Tile(2), nullptr);
  }
  Install(dir, "tp_noicon");
  Panel panel(dir);
  EXPECT_NE(panel.Tile(1), nullptr);
  EXPECT_NE(panel.Tile(2), nullptr);
  EXPECT_EQ(qv::CurrentPluginList().size(), 2u);
}

TEST_F(HostTest, EmptyOrMissingFolderGivesNoTiles) {
  std::string dir = FreshFolder("empty");
  Panel empty(dir);
  EXPECT_EQ(empty.Tile(1), nullptr);
  EXPECT_TRUE(qv::CurrentPluginList().empty());
  // A folder that does not exist must behave like an empty one.
  Panel missing(dir + "nothing\\");
  EXPECT_EQ(missing.Tile(1), nullptr);
}

// While a plug-in's entry runs (its modal window serves the player's messages), the panel may be
// closed and a new one built from a folder of twenty other plug-ins: the running plug-in must
// not be unloaded, and its click handler must come back safely.
TEST_F(HostTest, RunningPluginSurvivesAPanelRebuiltDuringItsEntry) {
  std::string many = FreshFolder("many");
  // Twenty other plug-ins are as many as pushed out the oldest library in the twenty-one test, so
  // the running one comes under the same pressure.
  for (int i = 1; i <= 20; i++) Install(many, "tp_named", "m" + std::to_string(100 + i));
  std::string dir = FreshFolder("reenter");
  std::string running = Install(dir, "tp_both", "reenter");

  auto panel = std::make_unique<Panel>(dir);
  std::unique_ptr<Panel> second;
  bool rebuilt = false;
  onDelivery = [&] {
    // tp_both delivers twice, once per entry. The flag limits the rebuild to the first delivery
    // and is set before the work starts.
    if (rebuilt) return;
    rebuilt = true;
    // Destroys the window but keeps the Panel object, while the click handler of one of its tiles
    // is still on the call stack.
    panel->window.Destroy();  // the tools button closes the panel ...
    second = std::make_unique<Panel>(many);  // ... and opens it again
  };
  // The click runs the plain entry, whose callback triggers the hook above; control then returns
  // through the plug-in and its enciphered entry makes the second delivery.
  Panel::Click(panel->Tile(1));
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(got.Now().size(), 2u) << "the enciphered entry still ran after the rebuild";
  EXPECT_TRUE(IsLoaded(running));
  EXPECT_NE(GetModuleHandleA(running.c_str()), nullptr);
  // The list now describes the second panel's folder, so the running plug-in is still loaded
  // without being in it.
  EXPECT_EQ(qv::CurrentPluginList().size(), 20u);
  // A later rebuild, with nothing running, may drop it again.
  Panel third(many);
  EXPECT_EQ(qv::CurrentPluginList().size(), 20u);
}

}  // namespace

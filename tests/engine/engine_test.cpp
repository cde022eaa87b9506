// PlayerEngine over the real wrapper, PumpingWait and the wrapper payload.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <thread>

#include "aplayer/core/gbk.h"
#include "engine/PlayerEngine.h"
#include "engine/payload.h"
#include "engine/pumping_wait.h"

using namespace qv;

namespace {

std::string WinPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  // Wine maps drive Z: to the root of the Unix file system, so "/a/b" becomes "Z:\a\b".
  return "Z:" + path;
}
std::string ProgramDir() { return WinPath(std::string(QV_BINARY_DIR) + "/bin"); }
std::string Fixture(const std::string& name) {
  return WinPath(std::string(QV_SOURCE_DIR) + "/tests/fixtures/media/" + name);
}

// A file that cannot be opened gives empty bytes rather than an error, so tests check for that
// before using the content. The extra parentheses around the first iterator keep the line from
// being read as a function declaration.
Bytes ReadAll(const std::string& gbkPath) {
  std::ifstream in(GbkToWide(gbkPath).c_str(), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Checks the condition first, then dispatches the thread's waiting messages between checks, so
// windows created on this thread keep working while a test waits.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  while (!pred()) {
    if (GetTickCount64() - start > static_cast<DWORD>(timeoutMs)) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  return true;
}

// Each state change as an (old, new) pair in the order reported. It is shared by the tests, which
// clear it before an open so that old entries cannot satisfy a new wait.
std::vector<std::pair<int, int>> g_states;
void WINAPI OnState(int oldState, int newState) { g_states.emplace_back(oldState, newState); }

HWND Host() {
  // Created at the first call and then shared by the tests, so the window class is registered just
  // once.
  static HWND host = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QVEngineTestHost";
    RegisterClassW(&wc);
    return CreateWindowW(L"QVEngineTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 500,
                         400, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }();
  return host;
}

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetEngineWrapperPath(ProgramDir() + "\\APlayerCaller.dll"); }
};

TEST_F(EngineTest, UnconnectedObjectGivesZeroEverywhere) {
  PlayerEngine engine;
  // Without a parent window the create fails, and the checks below show that each accessor then
  // gives a zero, null or empty default instead of failing.
  EXPECT_EQ(engine.Create(nullptr, 0, 0, 100, 100), 0);
  EXPECT_EQ(engine.GetHandle(), 0);
  EXPECT_EQ(engine.GetWindow(), nullptr);
  EXPECT_EQ(engine.Width(), 0) << "nothing stored for a failed create";
  EXPECT_EQ(engine.Open(Fixture("bars.mp4")), 0);
  EXPECT_EQ(engine.GetState(), 0);
  EXPECT_EQ(engine.GetDuration(), 0);
  EXPECT_EQ(engine.GetDurationText(), "0:0:0");
  EXPECT_EQ(engine.GetVersion(), "");
  EXPECT_EQ(engine.SetConfig(2, "x"), 0);
  EXPECT_EQ(engine.GetConfig(2), "");
  EXPECT_EQ(engine.ConfigPercent(), 0);
  EXPECT_EQ(engine.Destroy(), 0);
}

TEST_F(EngineTest, RectangleAccessorsAndConfiguration) {
  PlayerEngine engine;
  int handle = engine.Create(Host(), 10, 20, 300, 200);
  ASSERT_GT(handle, 0);
  HWND window = engine.GetWindow();
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(engine.Config().Handle(), handle);
  EXPECT_NE(engine.GetVersion(), "");

  // With an argument the accessor moves the window and returns the new value; without one, as in
  // Left() below, it just reads.
  EXPECT_EQ(engine.Top(35), 35);
  EXPECT_EQ(engine.Left(), 10);
  RECT rc;
  GetWindowRect(window, &rc);
  // Turns the screen rectangle into host coordinates, the ones that Create and Top use.
  MapWindowPoints(nullptr, Host(), reinterpret_cast<POINT*>(&rc), 2);
  EXPECT_EQ(rc.left, 10);
  EXPECT_EQ(rc.top, 35);
  EXPECT_EQ(rc.right - rc.left, 300);
  engine.Move(std::nullopt, std::nullopt, 320, 240);
  GetClientRect(window, &rc);
  EXPECT_EQ(rc.right, 320);
  EXPECT_EQ(rc.bottom, 240);
  EXPECT_EQ(engine.Width(), 320);

  EngineConfig& config = engine.Config();
  // The return value reports that the write was accepted, not which value was stored.
  EXPECT_EQ(config.WriteFlag(12, 2), 1);
  EXPECT_EQ(engine.GetConfig(12), "0") << "a flag written with 2 sends 0";
  config.WriteFlag(12, 1);
  EXPECT_TRUE(config.ReadFlag(12));
  // With a second argument Flag writes first and then reports the state. As with WriteFlag, just 1
  // counts as on, so 7 gives false.
  EXPECT_TRUE(config.Flag(14, 1));
  EXPECT_FALSE(config.Flag(14, 7));
  EXPECT_FALSE(config.Flag(15));
  config.WriteNumber(6, -42);
  EXPECT_EQ(config.ReadNumber(6), -42);
  engine.SetConfig(10, "a;b;;c");
  // Two separators in a row keep the empty entry between them.
  EXPECT_EQ(config.ReadList(10), (std::vector<Text>{"a", "b", "", "c"}));
  engine.SetCodecPath("Z:\\prog\\codecs\\");
  engine.SetConfig3("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(config.CodecPath(), "Z:\\prog\\codecs\\");
  EXPECT_EQ(engine.GetConfig(3), "{01234567-89AB-CDEF-0123-456789ABCDEF}");

  // The percentage is b of a, cut to a whole number: 4 and 3 give 3 * 100 / 4 = 75, and 3 and 1
  // give 33. A first value of 0 or empty text gives 0 instead of a division by zero, and the sign
  // is kept.
  const struct { const char* a; const char* b; int percent; } cases[] = {
      {"4", "3", 75}, {"3", "1", 33}, {"0", "5", 0}, {"", "", 0}, {"-4", "2", -50}};
  for (auto& c : cases) {
    engine.SetConfig(5, c.a);
    engine.SetConfig(29, c.b);
    EXPECT_EQ(engine.ConfigPercent(), c.percent) << c.a << " " << c.b;
  }

  EXPECT_GT(engine.Destroy(), 0);
  EXPECT_EQ(engine.GetHandle(), 0);
  EXPECT_EQ(engine.GetWindow(), nullptr);
  EXPECT_EQ(engine.Height(), 0);
  EXPECT_EQ(engine.Destroy(), 0) << "second destroy passes handle 0";
  // The window may go away a little after Destroy returns, so the test pumps messages for up to a
  // second before checking.
  PumpUntil([&] { return !IsWindow(window); }, 1000);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(EngineTest, PlaysThroughTheWrapperFromSeveralThreads) {
  PlayerEngine engine;
  EngineCallbacks callbacks;
  callbacks.state = &OnState;
  g_states.clear();
  ASSERT_GT(engine.Create(Host(), 0, 0, 320, 240, callbacks), 0);
  // The plug-in path: cookie and open from another thread.
  std::thread plugin([&] {
    engine.SetConfig(1105, "FTN5K=1");
    engine.Open(Fixture("bars.mp4"));
  });
  // join does not dispatch messages, so the calls on the other thread have to finish without help
  // from this one; if they waited for this thread, the test would hang here.
  plugin.join();
  // Waits for the move from state 1 to 5, the last one expected from this open.
  ASSERT_TRUE(PumpUntil([] { return !g_states.empty() && g_states.back() == std::make_pair(1, 5); }, 15000));
  // Duration texts have no leading zeros.
  EXPECT_EQ(engine.GetDurationText(), "0:0:4");
  // The progress worker reads while the GUI thread seeks.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread progress([&] {
    while (!stop) {
      engine.GetState();
      engine.GetPositionText();
      ++reads;
      Sleep(1);
    }
  });
  engine.SetPosition(2000);
  // Lets the reader run at least 50 rounds while the seek completes, so that reads and the seek
  // really overlap. The result is not checked here; the expectations below judge the outcome.
  PumpUntil([&] { return reads > 50 && engine.IsSeeking() == 0; }, 5000);
  // The worker loops until this is set, so it has to come before the join.
  stop = true;
  progress.join();
  EXPECT_GT(reads.load(), 10);
  EXPECT_GE(engine.GetPosition(), 2000);
  // Playback goes on after the seek, so the seconds are left out of the comparison.
  EXPECT_EQ(engine.GetPositionText().substr(0, 4), "0:0:");
  engine.Close();
  EXPECT_TRUE(PumpUntil([] { return g_states.back() == std::make_pair(6, 0); }, 5000));
  engine.Destroy();
}

TEST_F(EngineTest, OpenWideUsesTheWideOpenForNamesOutsideGbk) {
  // wine gives every file a short name, so what shows the wide open was used is the name the
  // engine opened (the first line of its media info), not the open's success alone.
  std::wstring dir = GbkToWide(WinPath(std::string(QV_BINARY_DIR) + "/testtmp"));
  CreateDirectoryW(dir.c_str(), nullptr);
  struct Case {
    std::wstring path;
    const wchar_t* nameLine;
  } cases[] = {
      {dir + L"\\한국어 영상.mp4", L"文件: 한국어 영상.mp4"},  // outside GBK: the wide open
      {dir + L"\\中文 影片.mp4", L"文件: 中文 影片.mp4"},      // plain GBK: the usual open
  };
  PlayerEngine engine;
  EngineCallbacks callbacks;
  callbacks.state = &OnState;
  ASSERT_GT(engine.Create(Host(), 0, 0, 320, 240, callbacks), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    // FALSE allows overwriting, so a copy left by an earlier run does not make this fail.
    ASSERT_TRUE(CopyFileW(GbkToWide(Fixture("bars.mp4")).c_str(), c.path.c_str(), FALSE));
    // Without this, the (1, 5) left by the first file would end the wait for the second at once.
    g_states.clear();
    ASSERT_EQ(engine.OpenWide(c.path), 1);
    ASSERT_TRUE(PumpUntil([] { return !g_states.empty() && g_states.back() == std::make_pair(1, 5); }, 15000));
    Text info = engine.GetConfig(aplayer::kConfigMediaInfo);
    // The first line of the media info carries the file name the engine opened, compared up to the
    // first CR LF.
    EXPECT_EQ(info.substr(0, info.find("\r\n")), WideToGbk(c.nameLine));
    // Empty in both cases: a path put there for the wide open has been used up, so it cannot
    // affect a later open.
    EXPECT_EQ(engine.GetConfig(kConfigOpenPath), "");
  }
  engine.Close();
  EXPECT_TRUE(PumpUntil([] { return g_states.back() == std::make_pair(6, 0); }, 5000));
  engine.Destroy();
}

TEST_F(EngineTest, LogoFromPngAndBmpBytes) {
  Bytes png = ReadAll(Fixture("logo_green.png"));
  ASSERT_FALSE(png.empty());
  HBITMAP bitmap = BitmapFromPicture(png);
  ASSERT_NE(bitmap, nullptr);
  BITMAP bm{};
  GetObjectW(bitmap, sizeof(bm), &bm);
  EXPECT_EQ(bm.bmWidth, 30);
  EXPECT_EQ(bm.bmHeight, 10);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // GetPixel reads from a device context, so the bitmap is selected into one for the check and
  // taken out again before it is deleted.
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(0, 200, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);

  // A 2x1 24-bit BMP: blue then red.
  Bytes bmp(62, 0);
  // Writes a number low byte first, as BMP headers need: 62 becomes 3E 00 00 00.
  auto put32 = [&](size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  // The file size: 14 bytes of file header, 40 of info header and 8 of pixels. The pixels
  // therefore start at 54, as the next field says.
  put32(2, 62);
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 1);
  bmp[26] = 1;
  bmp[28] = 24;
  put32(34, 8);
  // Pixels are stored blue, green, red: 255,0,0 is blue and 0,0,255 is red. Two zero bytes pad the
  // 6 bytes of the row to a multiple of 4.
  const unsigned char row[8] = {255, 0, 0, 0, 0, 255, 0, 0};
  std::copy(row, row + 8, bmp.begin() + 54);
  bitmap = BitmapFromPicture(bmp);
  ASSERT_NE(bitmap, nullptr);
  dc = CreateCompatibleDC(nullptr);
  old = SelectObject(dc, bitmap);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);

  // Bytes that are no picture, and no bytes at all, give a null bitmap.
  EXPECT_EQ(BitmapFromPicture(Bytes{1, 2, 3, 4}), nullptr);
  EXPECT_EQ(BitmapFromPicture(Bytes()), nullptr);

  PlayerEngine engine;
  ASSERT_GT(engine.Create(Host(), 0, 0, 100, 100), 0);
  EXPECT_EQ(engine.SetCustomLogo(png), 1);
  // A logo that cannot be decoded is refused with 0, while the PNG above is accepted with 1.
  EXPECT_EQ(engine.SetCustomLogo(Bytes{9, 9, 9}), 0);
  engine.Destroy();
}

// ---- PumpingWait ----

int g_dispatched = 0;
LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Counts only the test's own message, so whatever else the system sends to the window does not
  // change the total.
  if (msg == WM_APP + 7) {
    ++g_dispatched;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(PumpingWaitTest, WaitsTheTimeAndDispatchesMessages) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QVPumpCounter";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(L"QVPumpCounter", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  g_dispatched = 0;
  // Already in the queue when the wait starts; the thread below adds a second message about 100 ms
  // into it, so two must have been counted at the end.
  PostMessageW(window, WM_APP + 7, 0, 0);
  // A message posted from another thread in the middle of the wait is handled then too.
  std::thread late([window] {
    Sleep(100);
    PostMessageW(window, WM_APP + 7, 0, 0);
  });
  ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(PumpingWait(300));
  const ULONGLONG elapsed = GetTickCount64() - start;
  late.join();
  // Slightly under 300, because the tick counter advances in steps of several milliseconds.
  EXPECT_GE(elapsed, 280u);
  EXPECT_LT(elapsed, 1000u);
  EXPECT_EQ(g_dispatched, 2);

  start = GetTickCount64();
  // With 1 as the second argument the same count of 1 lasts about a second instead of a
  // millisecond.
  EXPECT_TRUE(PumpingWait(1, 1));
  EXPECT_GE(GetTickCount64() - start, 980u);
  start = GetTickCount64();
  // Negative and zero times succeed without a noticeable delay.
  EXPECT_TRUE(PumpingWait(-5));
  EXPECT_TRUE(PumpingWait(0));
  EXPECT_LT(GetTickCount64() - start, 200u);

  // A quit request seen during the wait is left for the message loop.
  PostQuitMessage(3);
  PumpingWait(20);
  MSG msg;
  // The filter picks out the quit message alone, and PM_REMOVE takes it off the queue so it does
  // not reach later tests. Its wParam is the exit code given to PostQuitMessage.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  DestroyWindow(window);
}

// ---- payload ----

std::string TempDir(const std::string& leaf) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps test runs going on at the same time in separate folders.
  std::wstring dir = std::wstring(temp) + GbkToWide(leaf) + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  // Removes a wrapper left in the folder, since WriteEngineWrapperIfMissing would otherwise keep
  // it and the test would check an old file.
  DeleteFileW((dir + L"\\APlayerCaller.dll").c_str());
  return WideToGbk(dir);
}

TEST(PayloadTest, EmbeddedPayloadInflatesToTheBuiltWrapper) {
  size_t size = 0;
  const unsigned char* payload = EngineWrapperPayload(&size);
  ASSERT_GT(size, 8u);
  // The payload starts with an 8-byte header, two little-endian numbers: this tag, then the size
  // of the inflated file. The compressed data follows.
  EXPECT_EQ(payload[0] | payload[1] << 8 | payload[2] << 16 | payload[3] << 24, 0x033E0F0D);
  Bytes built = ReadAll(ProgramDir() + "\\APlayerCaller.dll");
  ASSERT_FALSE(built.empty());
  unsigned recorded = payload[4] | payload[5] << 8 | payload[6] << 16 | payload[7] << 24;
  // The recorded size is compared with the wrapper in the program folder, so a payload that was
  // not rebuilt after the wrapper changed shows up here.
  EXPECT_EQ(recorded, built.size());
  Bytes inflated;
  ASSERT_TRUE(InflateEngineWrapperPayload(payload, size, inflated));
  EXPECT_TRUE(inflated == built);

  std::string dir = TempDir("qv播放器");  // a GBK folder name
  ASSERT_TRUE(WriteEngineWrapperIfMissing(dir));
  EXPECT_TRUE(ReadAll(dir + "\\APlayerCaller.dll") == built);
}

TEST(PayloadTest, ExistingWrapperIsLeftAlone) {
  std::string dir = TempDir("qvexisting");
  std::wstring path = GbkToWide(dir) + L"\\APlayerCaller.dll";
  {
    // The stream lives in its own block, so the file is written and closed before the call below
    // looks at it.
    std::ofstream out(path.c_str(), std::ios::binary);
    out << "someone else's wrapper";
  }
  // A wrapper that is already there counts as success, whatever it contains.
  EXPECT_TRUE(WriteEngineWrapperIfMissing(dir));
  Bytes kept = ReadAll(dir + "\\APlayerCaller.dll");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone else's wrapper");
}

TEST(PayloadTest, CorruptPayloadWritesNothing) {
  size_t size = 0;
  const unsigned char* good = EngineWrapperPayload(&size);
  // Each copy is damaged in one way, and the list below adds a payload that is only the 8-byte
  // header. Every case gets its own folder, so a file left by one cannot hide the result of
  // another.
  Bytes flipped(good, good + size), tag(good, good + size), small(good, good + size), cut(good, good + size / 2);
  // XOR with a nonzero value is certain to change the byte in the middle of the data.
  flipped[size / 2] ^= 0x55;
  tag[0] ^= 1;
  small[4] = 16;  // recorded size far below the real one: output buffer too small
  // With the upper three bytes cleared, the recorded size is exactly 16.
  small[5] = small[6] = small[7] = 0;
  const std::pair<const char*, Bytes> cases[] = {
      {"flipped", flipped}, {"tag", tag}, {"size", small}, {"truncated", cut}, {"header only", Bytes(good, good + 8)}};
  for (const auto& c : cases) {
    std::string dir = TempDir(std::string("qvcorrupt_") + c.first);
    EXPECT_FALSE(WriteEngineWrapperIfMissing(dir, c.second.data(), c.second.size())) << c.first;
    // Neither the final file nor the .part file may be left behind; a broken wrapper under the
    // final name would be kept by later calls as an existing one.
    EXPECT_EQ(GetFileAttributesW((GbkToWide(dir) + L"\\APlayerCaller.dll").c_str()), INVALID_FILE_ATTRIBUTES)
        << c.first;
    EXPECT_EQ(GetFileAttributesW((GbkToWide(dir) + L"\\APlayerCaller.dll.part").c_str()), INVALID_FILE_ATTRIBUTES)
        << c.first;
  }
  Bytes out;
  // No payload at all is reported as a failure too.
  EXPECT_FALSE(InflateEngineWrapperPayload(nullptr, 0, out));
}

}  // namespace

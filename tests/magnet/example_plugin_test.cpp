// The documented example plug-in (docs/example-plugin), built by its own build.sh, bound the way
// the player binds plug-ins: by the GBK entry names of the contract header.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/qv_plugin.h"

namespace {

struct Played {
  std::string title, address;
  bool cookiesNull;
};
std::vector<Played> g_played;

// A null title or address is stored as an empty string, but null cookies are recorded as such,
// because the test must tell null from empty.
void QV_STDCALL Record(const char* title, const char* address, const char* cookies) {
  g_played.push_back({title ? title : "", address ? address : "", cookies == nullptr});
}

void SetClipboard(const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // The clipboard requires movable memory and owns it once SetClipboardData succeeds, so the block
  // is not freed here. The extra character is the terminating zero.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(mem);
  SetClipboardData(CF_UNICODETEXT, mem);
  CloseClipboard();
}

}  // namespace

TEST(ExamplePlugin, BindsByTheContractNamesAndPlaysTheClipboardAddress) {
  HMODULE dll = LoadLibraryA(QV_EXAMPLE_PLUGIN);
  ASSERT_NE(dll, nullptr);
  auto info = reinterpret_cast<QvDllInfoEntry>(GetProcAddress(dll, QV_ENTRY_INFO));
  auto load = reinterpret_cast<QvLoadWindowEntry>(GetProcAddress(dll, QV_ENTRY_LOAD_WINDOW));
  ASSERT_NE(info, nullptr);
  ASSERT_NE(load, nullptr);
  // The example offers only the load-window entry; the self-load entry must be absent.
  EXPECT_EQ(GetProcAddress(dll, QV_ENTRY_SELF_LOAD), nullptr);

  QvSlot name = 0, icon = 0, length = 0;
  info(&name, &icon, &length);
  EXPECT_STREQ(reinterpret_cast<const char*>(name), "\xCA\xBE\xC0\xFD\xA3\xBA\xBC\xF4\xCC\xF9\xB0\xE5\xB2\xA5\xB7\xC5");
  EXPECT_EQ(icon, 0);
  EXPECT_EQ(length, 0);

  // Text that is no address must not reach the callback. This also leaves g_played empty, so the
  // single entry found later can only come from the second load.
  SetClipboard(L"not an address");
  load(Record);
  EXPECT_TRUE(g_played.empty());
  SetClipboard(L"http://127.0.0.1:9/\u4e2d.mp4");
  load(Record);
  // ASSERT, because the lines below index the first element.
  ASSERT_EQ(g_played.size(), 1u);
  EXPECT_EQ(g_played[0].title, "\xBC\xF4\xCC\xF9\xB0\xE5\xD6\xD0\xB5\xC4\xB5\xD8\xD6\xB7");
  EXPECT_EQ(g_played[0].address, "http://127.0.0.1:9/\xD6\xD0.mp4");  // GBK
  EXPECT_TRUE(g_played[0].cookiesNull);
  FreeLibrary(dll);
}

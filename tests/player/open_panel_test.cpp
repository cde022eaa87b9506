// The open panel built alone, with its options standing in for the main window.
#include "player/open_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OpenPanel, HandsOnWhatTheUserChoseAndKeepsEmptyAddressesOut) {
  skin::Init();
  std::vector<std::wstring> asked, files;
  std::vector<std::vector<std::string>> addresses;
  std::string caption;
  qv::OpenPanelOptions o;
  o.folder = L"C:\\media";
  o.choose = [&](const std::wstring& folder) {
    asked.push_back(folder);
    return asked.size() == 1 ? std::wstring(L"C:\\media\\\u526a\u8f91 \u2713.mp4") : std::wstring();
  };
  o.openFile = [&](const std::wstring& path) { files.push_back(path); };
  o.openAddress = [&](const std::string& title, const std::string& address, const std::string& cookie) {
    addresses.push_back({title, address, cookie});
  };
  o.setCaption = [&](const std::string& text) { caption = text; };
  qv::OpenPanel panel(std::move(o));
  ASSERT_TRUE(panel.Create()) << GetLastError();
  EXPECT_FALSE(panel.address.IsVisible());

  // A chosen file goes on whole and wide; the panel steps aside. A cancelled dialog opens nothing.
  panel.window.Show();
  panel.OpenLocalFile();
  EXPECT_EQ(files, std::vector<std::wstring>{L"C:\\media\\\u526a\u8f91 \u2713.mp4"});
  EXPECT_FALSE(panel.window.IsVisible());
  panel.SetFolder(L"D:\\films");
  panel.OpenLocalFile();
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"C:\\media", L"D:\\films"}));
  EXPECT_EQ(files.size(), 1u);

  // The network row: an empty address is refused with the notice; the cookie hint is no cookie.
  panel.window.Show();
  panel.ToggleNetworkRow();
  EXPECT_TRUE(panel.address.IsVisible());
  panel.address.SetText("");
  panel.OpenNetworkAddress();
  EXPECT_EQ(caption, "QVplayer   豆逼你根本没填好不...");
  EXPECT_TRUE(addresses.empty());
  panel.address.SetText("http://127.0.0.1:9/media/clip.mp4");
  panel.OpenNetworkAddress();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0], (std::vector<std::string>{"clip.mp4", "http://127.0.0.1:9/media/clip.mp4", ""}));
  panel.cookies.SetText("sid=1");
  panel.OpenNetworkAddress();
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[1][2], "sid=1");
}

}  // namespace

// The plug-in panel and the engine wrapper's payload on a system whose code page is not GBK,
// from a folder with a Chinese name. Registered to run with QV_WINE_LOCALE=en_US.UTF-8.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/payload.h"
#include "plugin_host.h"
#include "skin/probe.h"
#include "skin/skin.h"
#include "web/win/winkit.h"

namespace {

std::wstring Fresh(const std::wstring& folder) {
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

TEST(OtherCodePage, ChineseProgramFolderGetsItsWrapperAndItsPluginTiles) {
  ASSERT_NE(GetACP(), 936u) << "meant for a system code page other than GBK (QV_WINE_LOCALE=en_US.UTF-8)";
  const std::wstring program = Fresh(qv::ModuleFolderW(nullptr) + L"\\播放器目录");
  const std::wstring plugins = Fresh(program + L"\\plugin");

  // The wrapper beside the program.
  const std::wstring wrapper = program + L"\\APlayerCaller.dll";
  DeleteFileW(wrapper.c_str());
  EXPECT_TRUE(qv::WriteEngineWrapperIfMissing(program));
  EXPECT_NE(GetFileAttributesW(wrapper.c_str()), INVALID_FILE_ATTRIBUTES);

  // The magnet plug-in and a test plug-in in its plugin folder; the panel shows both tiles.
  const struct {
    std::wstring from, name;
  } copies[] = {{qv::Widen(QV_BINARY_DIR "/bin/plugin/QVmagnet.dll"), L"QVmagnet.dll"},
                {qv::Widen(QV_BINARY_DIR "/testbin/testplugins/tp_info.dll"), L"插件.dll"}};
  for (const auto& c : copies) {
    ASSERT_TRUE(CopyFileW(c.from.c_str(), (plugins + L"\\" + c.name).c_str(), FALSE)) << qv::Narrow(c.name);
  }
  skin::Window panel;
  panel.name = "PluginPanel";
  panel.title = "PluginPanel";
  panel.taskbar = false;
  panel.visible = false;
  panel.SetBounds(40, 40, 190, 180);
  ASSERT_TRUE(panel.Create());
  qv::BuildPluginTiles(panel.hwnd, qv::Narrow(plugins) + "\\");

  std::vector<std::string> captions;
  for (int i = 1; i <= 2; ++i) {
    HWND caption = skin::probe::FindByName(panel.hwnd, L"标签ex" + std::to_wstring(i));
    ASSERT_NE(caption, nullptr) << i;
    std::wstring text;
    ASSERT_TRUE(skin::probe::QueryText(caption, skin::probe::kText, &text));
    captions.push_back(qv::Narrow(text));
  }
  EXPECT_NE(std::find(captions.begin(), captions.end(), "磁力链接"), captions.end());
  const std::vector<qv::PluginRecord> records = qv::CurrentPluginList();
  ASSERT_EQ(records.size(), 2u);
  for (const qv::PluginRecord& r : records) {
    // The full paths handed on are GBK text of the Chinese folder.
    EXPECT_EQ(r.path.rfind(qv::Narrow(plugins) + "\\", 0), 0u) << r.path;
  }
}

}  // namespace

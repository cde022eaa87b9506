// The plug-in panel: scan of the plugin folder and up to six tiles (picture and caption).
#include <algorithm>
#include <memory>

#include "plugin_host.h"
#include "skin/assets.h"
#include "skin/skin.h"
#include "web/text.h"
#include "web/win/winkit.h"
#include "web/winhelpers.h"

namespace qv {

namespace {

constexpr int kMaxTiles = 6;

// Everything one panel window shows, with the plug-in list it was built from.
struct PanelState {
  skin::SkinFrame frame;              // 插件窗口EX
  skin::PictureBox templatePicture;   // 插件图片框EX
  skin::Label templateLabel;          // 标签ex
  std::unique_ptr<skin::PictureBox> pictures[kMaxTiles];
  std::unique_ptr<skin::Label> labels[kMaxTiles];
  std::vector<PluginRecord> records;
  HostPlayCallback plain = nullptr;
  HostPlayCallback enciphered = nullptr;

  // The skin clears a control's hwnd when its window goes with the panel.
  bool PanelAlive() const { return frame.hwnd != nullptr; }
};

// Panels built so far. A state stays until its panel is gone and no launch is running, since a
// plug-in's modal window may outlive the panel whose tile started it while the tile's click
// handler is still on the stack.
// Never destroyed: at exit the controls' windows may outlive the skin's own state.
std::vector<std::unique_ptr<PanelState>>& States() {
  static auto* states = new std::vector<std::unique_ptr<PanelState>>();
  return *states;
}
int g_launchDepth = 0;

void DropClosedPanels() {
  if (g_launchDepth > 0) return;
  auto& states = States();
  for (size_t i = 0; i + 1 < states.size();) {  // the newest stays: it holds the current list
    if (!states[i]->PanelAlive())
      states.erase(states.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

void TileClicked(PanelState* state, const skin::PictureBox* box) {
  int i = TextToInt(box->tag);
  if (i < 1 || i > static_cast<int>(state->records.size())) return;
  // Copies: the plug-in's modal loop may close the panel while its entry runs.
  std::string path = state->records[static_cast<size_t>(i) - 1].path;
  HostPlayCallback plain = state->plain, enciphered = state->enciphered;
  ++g_launchDepth;
  LaunchPlugin(path, plain, enciphered);
  --g_launchDepth;
}

void CreateTemplates(PanelState* s, HWND panel) {
  s->frame.parent = panel;
  s->frame.name = "插件窗口EX";
  s->frame.menuButton = s->frame.minimizeButton = s->frame.closeButton = false;
  s->frame.SetBounds(0, 0, 1, 1);
  s->frame.Create();

  // The templates stay hidden: every tile is a copy, and the template itself never launches.
  s->templatePicture.parent = panel;
  s->templatePicture.name = "插件图片框EX";
  s->templatePicture.SetBounds(10, 10, 50, 50);
  s->templatePicture.visible = false;
  s->templatePicture.picture = skin::assets::Get("plugin");
  skin::PictureBox* templ = &s->templatePicture;
  s->templatePicture.onClick = [s, templ] { TileClicked(s, templ); };
  s->templatePicture.Create();

  s->templateLabel.parent = panel;
  s->templateLabel.name = "标签ex";
  s->templateLabel.SetBounds(7, 56, 55, 30);
  s->templateLabel.visible = false;
  s->templateLabel.fontHeight = 12;
  s->templateLabel.align = skin::Label::Center;
  s->templateLabel.centerVertically = false;
  s->templateLabel.Create();
}

void CreateTile(PanelState* s, HWND panel, int i) {
  const PluginRecord& record = s->records[static_cast<size_t>(i) - 1];
  int c = (i - 1) % 3, r = (i - 1) / 3;
  std::string number = std::to_string(i);

  auto picture = std::make_unique<skin::PictureBox>();
  skin::PictureBox* box = picture.get();
  box->parent = panel;
  box->name = s->templatePicture.name + number;
  box->SetBounds(10 + 60 * c, 10 + 80 * r, s->templatePicture.dx, s->templatePicture.dy);
  box->tag = number;
  box->visible = true;
  box->picture = s->templatePicture.picture;
  // Bytes that are no picture leave the default one.
  if (record.icon) box->SetPictureBytes(record.icon->data(), record.icon->size(), "icon");
  box->onClick = [s, box] { TileClicked(s, box); };
  box->Create();

  auto label = std::make_unique<skin::Label>();
  label->parent = panel;
  label->name = s->templateLabel.name + number;
  label->SetBounds(7 + 60 * c, 56 + 80 * r, s->templateLabel.dx, s->templateLabel.dy);
  label->visible = true;
  label->fontHeight = s->templateLabel.fontHeight;
  label->align = s->templateLabel.align;
  label->centerVertically = s->templateLabel.centerVertically;
  label->text = record.name;
  label->Create();

  s->pictures[i - 1] = std::move(picture);
  s->labels[i - 1] = std::move(label);
}

}  // namespace

std::vector<PluginRecord> ScanPluginFolder(const std::string& folder) {
  std::vector<std::string> files;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(Widen(folder + "*.dll").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + Narrow(std::wstring(found.cFileName)));
      PumpPendingMessages();
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  std::vector<PluginRecord> records;
  for (const std::string& file : files) {
    PumpPendingMessages();
    PluginRecord record;
    if (ReadPluginInfo(file, record)) records.push_back(std::move(record));
  }
  return records;
}

void BuildPluginTiles(HWND panel, const std::string& folder) {
  DropClosedPanels();
  States().push_back(std::make_unique<PanelState>());
  PanelState* s = States().back().get();
  CreateTemplates(s, panel);

  s->records = ScanPluginFolder(folder);
  s->plain = HostPlayPlain;
  s->enciphered = HostPlayEnciphered;

  int n = std::min(static_cast<int>(s->records.size()), kMaxTiles);
  for (int i = 1; i <= n; i++) {
    PumpPendingMessages();
    if (!s->PanelAlive()) return;  // closed while we were pumping
    CreateTile(s, panel, i);
  }
}

std::vector<PluginRecord> CurrentPluginList() {
  if (States().empty()) return {};
  return States().back()->records;
}

}  // namespace qv

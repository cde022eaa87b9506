#include "subtitles/subtitle_window.h"

#include <utility>
#include <vector>

#include "subtitles/subtitle_rules.h"
#include "web/http.h"
#include "web/update_notice.h"
#include "web/winhelpers.h"

namespace qv::subtitles {
namespace {
const char kTitle[] = "字幕搜索";
const char kFilter[] = "字幕文件|*.srt";
}  // namespace

SubtitleWindow::SubtitleWindow(SubtitleWindowOptions options) : options_(std::move(options)) {
  if (!options_.open) options_.open = [](const Text& address) { ShellOpen(address); };
  if (!options_.choose) options_.choose = [this] { return ChooseSubtitleFile(); };
}

bool SubtitleWindow::Create() {
  window.name = "字幕窗口";
  window.title = kTitle;
  window.owner = options_.owner;
  window.taskbar = false;
  RECT ownerRect{};
  int left = 100, top = 100;
  if (options_.owner && GetWindowRect(options_.owner, &ownerRect)) {
    // Centred on the owner, at its scale (the size is in design pixels).
    left = ownerRect.left + ((ownerRect.right - ownerRect.left) - skin::Px(options_.owner, 500)) / 2;
    top = ownerRect.top + ((ownerRect.bottom - ownerRect.top) - skin::Px(options_.owner, 300)) / 2;
  }
  window.SetBounds(left, top, 500, 300);
  if (!window.Create()) return false;
  const HWND form = window.hwnd;

  frame.parent = form;
  frame.name = "字幕窗口EX";
  frame.caption = kTitle;
  frame.menuButton = false;
  frame.Create();

  searchBox.parent = form;
  searchBox.name = "字幕搜索编辑框EX";
  searchBox.SetBounds(8, 40, 270, 32);
  searchBox.text = kHint;
  // The hint goes when the user enters the box and is never put back.
  searchBox.onEnter = [this] {
    if (searchBox.GetText() == kHint) searchBox.SetText(Text());
  };
  searchBox.Create();

  searchButton.parent = form;
  searchButton.name = "字幕搜索按钮EX";
  searchButton.SetBounds(296, 40, 90, 32);
  searchButton.text = "搜索字幕";
  searchButton.onClick = [this] { Search(); };
  searchButton.Create();

  loadButton.parent = form;
  loadButton.name = "字幕加载按钮";
  loadButton.SetBounds(400, 40, 90, 32);
  loadButton.text = "加载字幕";
  loadButton.onClick = [this] { LoadSubtitle(); };
  loadButton.Create();

  status.parent = form;
  status.name = "字幕标签";
  status.SetBounds(0, 72, 504, 32);
  status.align = skin::Label::Center;
  status.Create();

  list.parent = form;
  list.name = "字幕搜索超级列表框EX";
  list.SetBounds(0, 105, 500, 190);
  list.AddColumn("序号", 50);
  list.AddColumn("电影名称", 175);
  list.AddColumn("压缩包内名称", 175);
  list.AddColumn("语言", 90);
  list.AddColumn("下载地址", 0);  // hidden: the address stays out of sight
  list.onDoubleClick = [this](int row) { OpenRow(row); };
  list.Create();

  dialogFolder = skin::Gbk(skin::DesktopFolder());
  dialogFilter = kFilter;
  return true;
}

int SubtitleWindow::RunModal() { return window.hwnd ? window.RunModal() : 0; }

void SubtitleWindow::Search() {
  if (searching_) return;  // a second click while the service is still answering
  searching_ = true;
  list.DeleteAllRows();
  const Text address = SearchRequestAddress(options_.serviceBase, searchBox.GetText());
  Text reply;
  std::vector<Entry> entries;
  // Off this thread, the reading of the reply too: the window, and the video playing behind
  // it, stay live meanwhile.
  RunWhilePumping([&] {
    reply = player::WebRequest(address);
    entries = ReadEntries(reply);
  });
  searching_ = false;
  if (!list.hwnd) return;  // closed while the request ran
  if (reply.empty()) {
    status.SetText(kNetworkFailed);
    return;
  }
  if (entries.empty()) {
    status.SetText(kNothingFound);
    return;
  }
  for (const Entry& e : entries) {
    PumpPendingMessages();
    // The window may have been closed while messages were dispatched.
    if (!list.hwnd) return;
    const int row = list.AddRow();
    list.SetCell(row, 1, std::to_string(list.RowCount()));
    list.SetCell(row, 2, e.film);
    list.SetCell(row, 3, e.inner);
    list.SetCell(row, 4, LanguageLabel(e.languages));
    list.SetCell(row, 5, e.address);
  }
  status.SetText(kFound);
}

void SubtitleWindow::OpenRow(int rowUnderMouse) {
  if (list.RowCount() == 0) return;
  int row = list.CurrentRow();
  if (row == 0) row = rowUnderMouse;
  if (row == 0) return;
  const Text address = list.Cell(row, 5);
  // The address comes from the service's reply: only web addresses reach the shell.
  if (!IsWebAddress(address)) {
    status.SetText(kNotWebAddress);
    return;
  }
  options_.open(address);
}

void SubtitleWindow::LoadSubtitle() {
  const Text path = options_.choose();
  if (path.empty() || !options_.load) return;
  if (options_.load(path)) return;
  // Refused (not a subtitle, an encoding it cannot tell, unreadable): said, with the file's
  // name cut on whole characters.
  std::wstring wide = skin::Wide(path);
  size_t slash = wide.find_last_of(L"\\/");
  status.SetText(Text(kLoadFailed) + skin::Gbk(slash == std::wstring::npos ? wide : wide.substr(slash + 1)));
}

Text SubtitleWindow::ChooseSubtitleFile() const {
  return skin::Gbk(skin::ChooseFileToOpen(window.hwnd, dialogFilter, skin::Wide(dialogFolder)));
}

void RunSubtitleWindow(SubtitleWindowOptions options) {
  SubtitleWindow w(std::move(options));
  if (w.Create()) w.RunModal();
}

}  // namespace qv::subtitles

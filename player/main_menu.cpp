/*
 * Fills the main menu and turns a clicked position into an action: opening a link read from the
 * settings, checking for an update or showing the about box. The click handler is stored in the
 * menu while it is built, so popping it up later needs only the window.
 */
#include "player/main_menu.h"

#include "player/settings.h"
#include "player/update.h"
#include "web/winhelpers.h"

namespace qv {

void BuildMainMenu(skin::PopupMenu& menu, HWND owner, const std::string& version) {
  menu.name = "主菜单";
  menu.itemHeight = 25;
  menu.width = 150;
  menu.AddItem("赞助Vexa");
  menu.AddSeparator("分割线");
  menu.AddItem("检测更新");
  menu.AddItem("解码器下载");
  menu.AddSeparator("分割线");
  menu.AddItem("联系我");
  menu.AddItem("交流群");
  menu.AddItem("反馈意见");
  menu.AddItem("帮助教程");
  menu.AddItem("免责声明");
  menu.AddItem("关于....");
  // Captured by value, since the handler runs long after the caller's version reference may have
  // ended.
  menu.onClick = [owner, version](int index) { MainMenuClicked(index, owner, version); };
}

void PopMainMenu(skin::PopupMenu& menu, HWND owner) {
  RECT r;
  GetWindowRect(owner, &r);
  menu.Popup(owner, r.left + 900, r.top + 35);
}

// Positions count from 1 and include the separators: the update check is case 3 because a
// separator holds 2. Inserting or moving an item in BuildMainMenu shifts the cases here.
void MainMenuClicked(int index, HWND owner, const std::string& version) {
  switch (index) {
    case 1: ShellOpen(LinkSetting("SponsorPageAddress")); break;
    case 3: CheckPlayerUpdate(owner, version); break;
    case 4: ShellOpen(LinkSetting("CodecPackAddress")); break;
    case 6: ShellOpen(LinkSetting("ContactLinkAddress")); break;
    case 7: ShellOpen(LinkSetting("GroupLinkAddress")); break;
    case 8: ShellOpen(LinkSetting("FeedbackPageAddress")); break;
    case 9: ShellOpen(LinkSetting("HelpPageAddress")); break;
    case 10: ShellOpen(LinkSetting("DisclaimerPageAddress")); break;
    case 11: ShowAboutBox(owner); break;
    default: break;  // the separators
  }
}

void ShowAboutBox(HWND owner) {
  std::string text =
      "Vexa离不开您的支持 有手机或平板用户请前去赞助页面赞助我们，赞助是双方获利，无需您出一分钱\r\n"
      "Vexa官方地址：" + LinkSetting("OfficialSiteText") + "\r\n"
      "QQ：" + LinkSetting("ContactNumberText");
  skin::ShowMessageBox(owner, "关于： ", text);
}

}  // namespace qv

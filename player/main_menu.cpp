// The main menu of the skinned frame's menu button, its links and the about box.
#include "player/player.h"
#include "player/settings.h"
#include "player/update.h"
#include "web/winhelpers.h"

namespace qv {

void BuildMainMenu() {
  skin::PopupMenu& menu = *TheApp().menu;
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
  menu.onClick = [](int index) { MainMenuClicked(index); };
}

void PopMainMenu() {
  RECT r;
  HWND main = TheApp().main.window.hwnd;
  GetWindowRect(main, &r);
  TheApp().menu->Popup(main, r.left + 900, r.top + 35);
}

void MainMenuClicked(int index) {
  switch (index) {
    case 1: ShellOpen(LinkSetting("SponsorPageAddress")); break;
    case 3: CheckPlayerUpdate(); break;
    case 4: ShellOpen(LinkSetting("CodecPackAddress")); break;
    case 6: ShellOpen(LinkSetting("ContactLinkAddress")); break;
    case 7: ShellOpen(LinkSetting("GroupLinkAddress")); break;
    case 8: ShellOpen(LinkSetting("FeedbackPageAddress")); break;
    case 9: ShellOpen(LinkSetting("HelpPageAddress")); break;
    case 10: ShellOpen(LinkSetting("DisclaimerPageAddress")); break;
    case 11: ShowAboutBox(); break;
    default: break;  // the separators
  }
}

void ShowAboutBox() {
  std::string text =
      "Vexa离不开您的支持 有手机或平板用户请前去赞助页面赞助我们，赞助是双方获利，无需您出一分钱\r\n"
      "Vexa官方地址：" + LinkSetting("OfficialSiteText") + "\r\n"
      "QQ：" + LinkSetting("ContactNumberText");
  skin::ShowMessageBox(TheApp().main.window.hwnd, "关于： ", text);
}

}  // namespace qv

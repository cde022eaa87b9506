#include "player/update.h"

#include "skin/skin.h"
#include "player/settings.h"
#include "web/http.h"
#include "web/update_notice.h"
#include "web/winhelpers.h"

namespace qv {
namespace {
const char kBoxTitle[] = "提示： ";
const char kMarker[] = "////KD";
const int kBoxTimeoutMs = 5000;
}  // namespace

void RunUpdateCheck(const UpdateCheckContext& context) {
  const auto box = [&](const Text& text) {
    if (context.showBox) {
      context.showBox(kBoxTitle, text, kBoxTimeoutMs);
    } else {
      skin::ShowMessageBox(context.owner, kBoxTitle, text, kBoxTimeoutMs);
    }
  };
  const auto open = [&](const Text& address) {
    if (context.open) {
      context.open(address);
    } else {
      ShellOpen(address);
    }
  };

  WebOptions get;
  get.method = kGet;
  Text page;
  // Off this thread: the player's window and video stay live while the page loads.
  RunWhilePumping([&] { page = player::WebRequest(context.pageAddress, get); });
  const UpdateNotice notice = ReadUpdateNotice(page, kMarker, true);
  if (!notice.Complete()) {
    box(UpdateFailedText(context.currentVersion));
    open(context.groupAddress);
    return;
  }
  if (!IsNewerVersion(notice.latest, context.currentVersion)) {
    box(UpToDateText(context.currentVersion));
    return;
  }
  const Text lines = UpdateNotesLines(notice.notes, [] { PumpPendingMessages(); });
  box(UpdateOfferText(context.currentVersion, notice.latest, lines));
  // The address comes from the page: only a web address reaches the shell.
  if (IsWebAddress(notice.download)) open(notice.download);
}

void CheckPlayerUpdate(HWND owner, const std::string& currentVersion) {
  static bool running = false;
  if (running) return;  // menu item chosen again while a check is still on
  running = true;
  UpdateCheckContext context;
  context.pageAddress = LinkSetting("UpdatePageAddress");
  context.groupAddress = LinkSetting("GroupLinkAddress");
  context.currentVersion = currentVersion;
  context.owner = owner;
  RunUpdateCheck(context);
  running = false;
}

}  // namespace qv

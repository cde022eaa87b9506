/* clipboard_play.dll - a minimal QVplayer plug-in: a click on its tile plays the web address
 * that is in the clipboard. Build with MinGW-w64 (see build.sh and ../plugins.md). */
#include <windows.h>

#include <string.h>

#include "qv_plugin.h"

/* The tile's caption, GBK: 示例：剪贴板播放 */
static const char kName[] = "\xCA\xBE\xC0\xFD\xA3\xBA\xBC\xF4\xCC\xF9\xB0\xE5\xB2\xA5\xB7\xC5";
/* The title shown while it plays, GBK: 剪贴板中的地址 */
static const char kTitle[] = "\xBC\xF4\xCC\xF9\xB0\xE5\xD6\xD0\xB5\xC4\xB5\xD8\xD6\xB7";

/* QVDLL信息: the name stays valid for the DLL's life; no icon, so the tile shows the panel's
 * default picture. */
QvSlot QV_STDCALL ClipboardPlayInfo(QvSlot* name, QvSlot* icon, QvSlot* length) {
  *name = (QvSlot)kName;
  *icon = 0;
  *length = 0;
  return 0;
}

/* QV载入窗口: reads the clipboard as UTF-16, converts it to GBK (code page 936, named
 * explicitly) and hands it to the player when it is an http:// or https:// address. The
 * texts are ours and only need to live until the callback returns. */
QvSlot QV_STDCALL ClipboardPlayLoad(HostPlayCallback play) {
  char address[2048] = "";
  if (!play || !OpenClipboard(NULL)) return 0;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const wchar_t* text = data ? (const wchar_t*)GlobalLock(data) : NULL;
  if (text) {
    int n = WideCharToMultiByte(936, 0, text, -1, address, sizeof address, NULL, NULL);
    if (n <= 0) address[0] = 0;
    GlobalUnlock(data);
  }
  CloseClipboard();
  if (strncmp(address, "http://", 7) == 0 || strncmp(address, "https://", 8) == 0) {
    play(kTitle, address, NULL); /* NULL cookies: the player keeps its cookie setting */
  }
  return 0;
}

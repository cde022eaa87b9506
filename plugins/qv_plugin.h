/* qv_plugin.h - the contract between QVplayer and its plug-in DLLs.
 *
 * A plug-in is a DLL in the "plugin" folder beside QVplayer.exe. It is a plug-in when it
 * exports the info entry; it may export either launch entry or both. The player binds every
 * entry by its exact export name at the moment it calls it, so the names below must appear
 * byte for byte in the DLL's export table: they are GBK (code page 936) bytes, spelt here with
 * \x escapes so that any compiler produces the same bytes. Export them through a .def file
 * (see docs/plugins.md).
 *
 * Calling convention: the entries and the callbacks are __stdcall. Every argument and result
 * is one "slot": 32 bits in the 32-bit build, pointer-sized (64 bits) in the 64-bit build.
 * QvSlot is that type.
 *
 * Texts that cross the boundary are NUL-terminated GBK byte strings.
 *
 * Ownership:
 *  - The name and the icon that the info entry hands out belong to the plug-in. They must
 *    stay valid and unchanged until the plug-in's next call of the info entry or its
 *    unloading; the player copies them at once and never frees them.
 *  - The texts passed to a HostPlayCallback belong to the caller and are valid only during
 *    the call; the player copies what it keeps before the callback returns.
 *  - A plug-in may keep the callback it was given and call it later, from any of its
 *    threads, any number of times, for as long as it stays loaded.
 *
 * C and C++; no <windows.h> needed.
 */
#ifndef QV_PLUGIN_H
#define QV_PLUGIN_H

#include <stdint.h>

#ifdef _WIN32
#define QV_STDCALL __stdcall /* a no-op on x64: one declaration serves both builds */
#else
#define QV_STDCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One argument or result: 32-bit slots in the 32-bit build, pointer-sized in the 64-bit one. */
typedef intptr_t QvSlot;

/* Export names (GBK bytes). */
#define QV_ENTRY_INFO "QVDLL\xD0\xC5\xCF\xA2"                      /* QVDLL信息: name and icon */
#define QV_ENTRY_LOAD_WINDOW "QV\xD4\xD8\xC8\xEB\xB4\xB0\xBF\xDA"  /* QV载入窗口: launch, plain texts */
#define QV_ENTRY_SELF_LOAD "QV\xD7\xD4\xD3\xC3\xD4\xD8\xC8\xEB"    /* QV自用载入: launch, enciphered texts */

/* The player's function that plays something: a title for the caption, a media address (a
 * file path or an http(s) address) and a cookie text sent with the stream's requests. Each
 * argument is a NUL-terminated GBK text or null; a null title or address counts as empty, a
 * null cookie text leaves the player's cookie setting as it is, while an empty one clears it.
 * The player opens the address on its own GUI thread; the result is not reported back.
 *
 * Two such functions exist: the plain one, handed to QV载入窗口, takes the texts as they are;
 * the enciphered one, handed to QV自用载入, takes each text in the PluginTextCipher form. */
typedef void(QV_STDCALL* HostPlayCallback)(const char* title, const char* address, const char* cookies);

/* QVDLL信息(name slot, icon slot, length slot). The player sets the three slots to 0 and calls
 * it each time it builds its plug-in panel. The plug-in writes:
 *   *name   - address of its display name (NUL-terminated GBK), 0 for an empty name;
 *   *icon   - address of the bytes of an image file (PNG, BMP, JPEG or GIF; about 50 x 50
 *             pixels), 0 for none;
 *   *length - the icon's length in bytes (0 or less: no icon).
 * The result is not examined. Without this export the DLL is not a plug-in. */
typedef QvSlot(QV_STDCALL* QvDllInfoEntry)(QvSlot* name, QvSlot* icon, QvSlot* length);

/* QV载入窗口(plain callback): called on a click of the plug-in's tile, on the player's GUI
 * thread. It may show a modal window and return when it closes. The result is ignored. */
typedef QvSlot(QV_STDCALL* QvLoadWindowEntry)(HostPlayCallback plainCallback);

/* QV自用载入(enciphered callback): called on the same click, after QV载入窗口. For the
 * player's own plug-ins: the texts passed to this callback must be enciphered. */
typedef QvSlot(QV_STDCALL* QvSelfLoadEntry)(HostPlayCallback encipheredCallback);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* PluginTextCipher: the text form of the enciphered callback's arguments. RC4 (ARCFOUR)
 * under the bytes of a one-character key fixed at build time (the same in the player and in
 * its own plug-ins), keystream from its first byte, each enciphered byte written as an
 * unsigned decimal number, joined by "," (no spaces; zero bytes give the empty text).
 * Decoding reads the numbers back (trimmed, low 8 bits, non-numbers as 0), deciphers and
 * stops at the first zero byte. Inside this source tree (target qvplugin_contract) the
 * implementation of the web toolkit is available as qv::PluginTextCipher. */
#if defined(__cplusplus) && defined(QV_PLUGIN_CIPHER)
#include "web/cipher.h"
namespace qv {
struct PluginTextCipher {
  // key: the fixed key is qv::PluginCipherKey(); an empty key decodes with the fixed key.
  static Text Encode(const Text& text, const Text& key = PluginCipherKey()) { return PluginTextEncode(text, key); }
  static Text Decode(const Text& encoded, const Text& key = Text()) { return PluginTextDecode(encoded, key); }
};
}  // namespace qv
#endif

#endif /* QV_PLUGIN_H */

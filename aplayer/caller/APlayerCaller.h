// The engine wrapper's exported functions (APlayerCaller.dll). WINAPI, texts ANSI (GBK).
// Handles are ints > 0; every function gives 0 or "" for an unknown handle (including 0).
// Returned texts belong to the wrapper and stay valid until the calling thread's next call.
// Callbacks are delivered on the thread that called APlayer_Create, only to given slots.
#pragma once
#include <windows.h>

#ifdef APLAYERCALLER_BUILD
#define APLAYER_API extern "C" __declspec(dllexport)
#else
#define APLAYER_API extern "C" __declspec(dllimport)
#endif

typedef void* APlayerCallback;  // slot-specific WINAPI function, see engine/PlayerEngine.h

APLAYER_API int WINAPI APlayer_Create(HWND parent, int x, int y, int width, int height, APlayerCallback cb1,
                                      APlayerCallback cb2, APlayerCallback cb3, APlayerCallback cb4,
                                      APlayerCallback cb5, APlayerCallback cb6, APlayerCallback cb7,
                                      APlayerCallback cb8);
APLAYER_API HWND WINAPI APlayer_GetWindow(int handle);
APLAYER_API int WINAPI APlayer_OpenA(int handle, const char* pathOrUrl);
APLAYER_API int WINAPI APlayer_Close(int handle);
APLAYER_API int WINAPI APlayer_Play(int handle);
APLAYER_API int WINAPI APlayer_Pause(int handle);
APLAYER_API const char* WINAPI APlayer_GetVersion(int handle);
APLAYER_API int WINAPI APlayer_SetCustomLogo(int handle, HBITMAP logo);
APLAYER_API int WINAPI APlayer_GetState(int handle);
APLAYER_API int WINAPI APlayer_GetDuration(int handle);
APLAYER_API int WINAPI APlayer_GetPosition(int handle);
APLAYER_API int WINAPI APlayer_SetPosition(int handle, int milliseconds);
APLAYER_API int WINAPI APlayer_GetVideoWidth(int handle);
APLAYER_API int WINAPI APlayer_GetVideoHeight(int handle);
APLAYER_API int WINAPI APlayer_GetVolume(int handle);
APLAYER_API int WINAPI APlayer_SetVolume(int handle, int volume);
APLAYER_API int WINAPI APlayer_IsSeeking(int handle);
APLAYER_API int WINAPI APlayer_GetBufferProgress(int handle);
APLAYER_API const char* WINAPI APlayer_GetConfigA(int handle, int id);
APLAYER_API int WINAPI APlayer_SetConfigA(int handle, int id, const char* value);
APLAYER_API int WINAPI APlayer_Destroy(int handle);

// Whether a COM class can be created here. The program runs a second time with the
// classes' DLLs switched off (webnet_without_com) to see the code without them.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <cstdlib>

inline bool WithoutComClasses() { return std::getenv("QV_WITHOUT_COM_CLASSES") != nullptr; }

inline bool ClassAvailable(const wchar_t* progId) {
  HRESULT init = CoInitialize(nullptr);
  bool ok = false;
  CLSID clsid;
  if (SUCCEEDED(CLSIDFromProgID(progId, &clsid))) {
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&unknown)))) {
      unknown->Release();
      ok = true;
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return ok;
}

// Reference counting and QueryInterface for the engine's small single-interface COM objects.
#pragma once
#include <windows.h>

#include <atomic>
#include <initializer_list>

// In a class body: AddRef/Release over an atomic count starting at 1; the last Release
// deletes the object.
#define APLAYER_COM_REFCOUNT                                   \
 public:                                                       \
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }   \
  STDMETHODIMP_(ULONG) Release() override {                    \
    ULONG n = --refs_;                                         \
    if (!n) delete this;                                       \
    return n;                                                  \
  }                                                            \
                                                               \
 private:                                                      \
  std::atomic<ULONG> refs_{1};

namespace aplayer {
// Answers for IUnknown and the given interface ids, all reached through the one pointer.
inline HRESULT QueryOne(IUnknown* self, REFIID riid, void** ppv, std::initializer_list<const IID*> ids) {
  if (!ppv) return E_POINTER;
  bool known = riid == IID_IUnknown;
  for (const IID* id : ids) known = known || riid == *id;
  if (!known) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = self;
  self->AddRef();
  return S_OK;
}
}  // namespace aplayer

// Late-bound calls on automation objects (IDispatch by member name). Internal to the web
// library's Windows half.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "web/text.h"

namespace qv {
namespace com {

// Owns one reference to an IDispatch.
class DispatchRef {
 public:
  DispatchRef() = default;
  explicit DispatchRef(IDispatch* d) : d_(d) {}  // takes over a reference
  DispatchRef(const DispatchRef& o) : d_(o.d_) { if (d_) d_->AddRef(); }
  DispatchRef& operator=(const DispatchRef& o) {
    if (o.d_) o.d_->AddRef();
    Reset();
    d_ = o.d_;
    return *this;
  }
  ~DispatchRef() { Reset(); }
  void Reset() {
    if (d_) d_->Release();
    d_ = nullptr;
  }
  IDispatch* get() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }

 private:
  IDispatch* d_ = nullptr;
};

// A VARIANT that clears itself.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// Creates an object by its ProgID; empty when the class is not registered.
DispatchRef CreateByProgId(const wchar_t* progId);

// args are in the natural (left to right) order. result may be null.
HRESULT Call(IDispatch* d, const wchar_t* member, VARIANT* args, int nargs, VARIANT* result);
HRESULT Get(IDispatch* d, const wchar_t* member, VARIANT* result, VARIANT* args = nullptr, int nargs = 0);
HRESULT Put(IDispatch* d, const wchar_t* member, const VARIANT& value);

VARIANT MakeLong(long value);
VARIANT MakeBool(bool value);
// The BSTR is owned by the VARIANT (VariantClear frees it).
VARIANT MakeString(const std::wstring& value);

// GBK (code page 936) <-> UTF-16, whatever the system's ANSI code page.
std::wstring Widen(const Text& gbk);
Text Narrow(const wchar_t* text, int length);
Text Narrow(const std::wstring& text);
// The text a VARIANT holds (a BSTR, or anything that converts to one); empty otherwise.
std::wstring VariantText(const VARIANT& v);

}  // namespace com
}  // namespace qv

// Late-bound calls on automation objects (IDispatch by member name). Internal to the web
// library's Windows half.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "web/text.h"
#include "web/win/winkit.h"

namespace qv {
namespace com {

// Owns one reference to an IDispatch.
using DispatchRef = ComPtr<IDispatch>;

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

using qv::Narrow;
using qv::Widen;
// The text a VARIANT holds (a BSTR, or anything that converts to one); empty otherwise.
std::wstring VariantText(const VARIANT& v);

}  // namespace com
}  // namespace qv

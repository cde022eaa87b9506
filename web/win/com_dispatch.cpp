/*
 * Calls members of automation objects by name and builds and reads the VARIANTs they exchange.
 * Call, Get and Put differ only in the flags and arguments they hand to Invoke, which looks up the
 * member's id on every call. COM must be initialised on the thread before CreateByProgId is used.
 */
#include "web/win/com_dispatch.h"

#include <vector>

namespace qv {
namespace com {

namespace {

HRESULT Invoke(IDispatch* d, const wchar_t* member, WORD kind, VARIANT* args, int nargs, VARIANT* result) {
  if (!d) return E_POINTER;
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(member);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // IDispatch takes its arguments right to left.
  std::vector<VARIANT> reversed(args, args + nargs);
  // Natural order a, b, c is passed as c, b, a. These are shallow copies: strings and arrays still
  // belong to the caller, so nothing is cleared here.
  for (int i = 0; i < nargs; ++i) reversed[i] = args[nargs - 1 - i];
  DISPPARAMS params = {};
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(nargs);
  DISPID named = DISPID_PROPERTYPUT;
  if (kind == DISPATCH_PROPERTYPUT) {
    // IDispatch requires the new value of a property put to be a named argument with this id.
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  EXCEPINFO info = {};
  hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, &info, nullptr);
  // A member that raises an exception hands over these strings and the caller must free them.
  // SysFreeString accepts the nulls left by the zeroed struct.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr;
}

}  // namespace

DispatchRef CreateByProgId(const wchar_t* progId) {
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(progId, &clsid))) return DispatchRef();
  IDispatch* d = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&d))))
    return DispatchRef();
  return DispatchRef(d);
}

HRESULT Call(IDispatch* d, const wchar_t* member, VARIANT* args, int nargs, VARIANT* result) {
  return Invoke(d, member, DISPATCH_METHOD, args, nargs, result);
}

HRESULT Get(IDispatch* d, const wchar_t* member, VARIANT* result, VARIANT* args, int nargs) {
  // Both flags are given because a server may implement a readable member as a property or as a
  // method.
  return Invoke(d, member, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args, nargs, result);
}

HRESULT Put(IDispatch* d, const wchar_t* member, const VARIANT& value) {
  // Invoke wants a non-const pointer. The copy is shallow and not cleared, so value keeps its
  // ownership.
  VARIANT v = value;
  return Invoke(d, member, DISPATCH_PROPERTYPUT, &v, 1, nullptr);
}

VARIANT MakeLong(long value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT MakeBool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a plain bool must not be stored.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT MakeString(const std::wstring& value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The explicit length preserves embedded zero characters.
  v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  return v;
}

std::wstring VariantText(const VARIANT& v) {
  if (v.vt == VT_BSTR) return v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return std::wstring();
  Var t;
  // Converts into a separate VARIANT, leaving v unchanged; a VT_I4 of 42 gives "42".
  if (FAILED(VariantChangeType(&t.v, const_cast<VARIANT*>(&v), 0, VT_BSTR)) || !t.v.bstrVal) return std::wstring();
  return std::wstring(t.v.bstrVal, SysStringLen(t.v.bstrVal));
}

}  // namespace com
}  // namespace qv

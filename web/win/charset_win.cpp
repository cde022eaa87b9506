// ConvertCharset over the COM class Adodb.Stream, with the system's code page functions
// standing in when that class is missing or refuses a step.
#include "web/charset.h"

#include <windows.h>
#include <objbase.h>

#include <cstring>

#include "web/win/com_dispatch.h"

namespace qv {

namespace {

using com::Var;

// An empty VARIANT means that the array could not be created; ConvertWithStream tests for that.
// Otherwise the caller owns the array and frees it with VariantClear.
VARIANT MakeByteArray(const Bytes& bytes) {
  VARIANT v;
  VariantInit(&v);
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!sa) return v;
  if (!bytes.empty()) {
    void* p = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(sa, &p))) {
      std::memcpy(p, bytes.data(), bytes.size());
      SafeArrayUnaccessData(sa);
    }
  }
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = sa;
  return v;
}

bool ByteArrayOf(const VARIANT& v, Bytes& out) {
  out.clear();
  if (v.vt == VT_NULL || v.vt == VT_EMPTY) return true;  // nothing to read
  if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return false;
  // These starting bounds describe an empty array, so a failed bound query reads as no data.
  // Bounds 0 and 4 give 5 bytes.
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v.parray, 1, &lo);
  SafeArrayGetUBound(v.parray, 1, &hi);
  if (hi < lo) return true;
  void* p = nullptr;
  if (FAILED(SafeArrayAccessData(v.parray, &p))) return false;
  const unsigned char* b = static_cast<const unsigned char*>(p);
  out.assign(b, b + (hi - lo + 1));
  SafeArrayUnaccessData(v.parray);
  return true;
}

// The steps on the stream object; false when any of them fails.
bool ConvertWithStream(const Bytes& bytes, const Text& from, const Text& to, std::optional<int> startOffset,
                       Bytes& out) {
  com::DispatchRef stream = com::CreateByProgId(L"Adodb.Stream");
  if (!stream) return false;
  IDispatch* s = stream.get();
  Var data;
  data.v = MakeByteArray(bytes);
  if (data.v.vt == VT_EMPTY) return false;
  Var fromName, toName, text, read;
  fromName.v = com::MakeString(com::Widen(from));
  toName.v = com::MakeString(com::Widen(to));
  // First pass, bytes to text; the first failing step ends the chain. Type 1 is binary and lets
  // Write take the byte array. The stream must be back at position 0 before Type can change to 2,
  // text, and Charset has to be set before ReadText decodes with it.
  bool ok = SUCCEEDED(com::Put(s, L"Type", com::MakeLong(1))) && SUCCEEDED(com::Call(s, L"Open", nullptr, 0, nullptr)) &&
            SUCCEEDED(com::Call(s, L"Write", &data.v, 1, nullptr)) &&
            SUCCEEDED(com::Put(s, L"Position", com::MakeLong(0))) && SUCCEEDED(com::Put(s, L"Type", com::MakeLong(2))) &&
            SUCCEEDED(com::Put(s, L"Charset", fromName.v)) && SUCCEEDED(com::Call(s, L"ReadText", nullptr, 0, &text.v)) &&
            SUCCEEDED(com::Call(s, L"Close", nullptr, 0, nullptr));
  if (!ok) return false;
  // Second pass, text to bytes. The reopened stream starts empty and is still of type text, which
  // WriteText needs. Rewinding and switching to binary then lets Read return the encoded bytes.
  ok = SUCCEEDED(com::Call(s, L"Open", nullptr, 0, nullptr)) && SUCCEEDED(com::Put(s, L"Charset", toName.v)) &&
       SUCCEEDED(com::Call(s, L"WriteText", &text.v, 1, nullptr)) &&
       SUCCEEDED(com::Put(s, L"Position", com::MakeLong(0))) && SUCCEEDED(com::Put(s, L"Type", com::MakeLong(1)));
  // Set last because the Type change needs position 0. The offset counts encoded bytes, byte-order
  // mark included: 3 skips the mark of UTF-8 output, 2 that of UTF-16.
  if (ok && startOffset) ok = SUCCEEDED(com::Put(s, L"Position", com::MakeLong(*startOffset)));
  ok = ok && SUCCEEDED(com::Call(s, L"Read", nullptr, 0, &read.v)) && ByteArrayOf(read.v, out);
  // The result is ignored so that a failing Close does not discard bytes already read.
  com::Call(s, L"Close", nullptr, 0, nullptr);
  return ok;
}

// Code page of a charset name for the stand-in; 0 when unknown, 1200 for UTF-16LE.
UINT CodePageOf(const Text& name) {
  const Text n = TextLower(name);
  struct Entry {
    const char* name;
    UINT cp;
  };
  // Names are compared after lowering the input, so entries must be in lower case.
  static const Entry kNames[] = {
      {"utf-8", CP_UTF8},    {"utf8", CP_UTF8},         {"gbk", 936},        {"gb2312", 936},
      {"cp936", 936},        {"x-cp20936", 936},        {"gb18030", 54936},  {"big5", 950},
      {"unicode", 1200},     {"utf-16", 1200},          {"utf-16le", 1200},  {"us-ascii", 20127},
      {"ascii", 20127},      {"iso-8859-1", 28591},     {"windows-1252", 1252}, {"shift_jis", 932},
  };
  for (const Entry& e : kNames)
    if (n == e.name) return e.cp;
  return 0;
}

bool ConvertWithCodePages(const Bytes& bytes, const Text& from, const Text& to, std::optional<int> startOffset,
                          Bytes& out) {
  const UINT cpFrom = CodePageOf(from), cpTo = CodePageOf(to);
  // An unknown name on either side fails the whole conversion instead of guessing a code page.
  if (!cpFrom || !cpTo) return false;
  const char* src = reinterpret_cast<const char*>(bytes.data());
  size_t len = bytes.size();
  std::wstring w;
  if (cpFrom == 1200) {
    size_t skip = (len >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) ? 2 : 0;
    // MultiByteToWideChar does not handle code page 1200, so the units are copied directly.
    // Integer division drops an odd last byte: 5 bytes give 2 units.
    w.assign(reinterpret_cast<const wchar_t*>(src + skip), (len - skip) / 2);
  } else {
    // Like the stream, a UTF-8 byte-order mark is not part of the text.
    if (cpFrom == CP_UTF8 && len >= 3 && std::memcmp(src, "\xEF\xBB\xBF", 3) == 0) src += 3, len -= 3;
    // The first call only measures. A length of 0 is kept away from it because the function treats
    // that as an error.
    int n = len ? MultiByteToWideChar(cpFrom, 0, src, static_cast<int>(len), nullptr, 0) : 0;
    w.resize(static_cast<size_t>(n));
    if (n > 0) MultiByteToWideChar(cpFrom, 0, src, static_cast<int>(len), &w[0], n);
  }
  out.clear();
  // The stream starts UTF-8 and UTF-16 text with a byte-order mark.
  if (cpTo == 1200) {
    out = {0xFF, 0xFE};
    const unsigned char* p = reinterpret_cast<const unsigned char*>(w.data());
    out.insert(out.end(), p, p + w.size() * 2);
  } else {
    if (cpTo == CP_UTF8) out = {0xEF, 0xBB, 0xBF};
    int n = w.empty() ? 0 : WideCharToMultiByte(cpTo, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      // Appends behind a mark already in place: "A" to UTF-8 has at = 3 and n = 1, 4 bytes in all.
      size_t at = out.size();
      out.resize(at + static_cast<size_t>(n));
      WideCharToMultiByte(cpTo, 0, w.data(), static_cast<int>(w.size()), reinterpret_cast<char*>(&out[at]), n,
                          nullptr, nullptr);
    }
  }
  if (startOffset) {
    // Applied after encoding, so it counts the mark as the stream does. A negative offset removes
    // nothing, and one past the end leaves an empty result.
    size_t skip = *startOffset < 0 ? 0 : static_cast<size_t>(*startOffset);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skip < out.size() ? skip : out.size()));
  }
  return true;
}

}  // namespace

// Tries the stream first and the code page functions only when it fails. An empty result can
// therefore mean empty input or that both ways failed.
Bytes ConvertCharset(const Bytes& bytes, const Text& from, const Text& to, std::optional<int> startOffset) {
  const Text src = from.empty() ? Text("UTF-8") : from;
  const Text dst = to.empty() ? Text("GBK") : to;
  Bytes out;
  HRESULT init = CoInitialize(nullptr);
  bool ok = ConvertWithStream(bytes, src, dst, startOffset, out);
  // Only a successful CoInitialize, S_FALSE included, may be balanced here; it fails when the
  // thread already uses another apartment model. The stream object is local to ConvertWithStream,
  // so it is released before this point.
  if (SUCCEEDED(init)) CoUninitialize();
  if (!ok && !ConvertWithCodePages(bytes, src, dst, startOffset, out)) out.clear();
  return out;
}

}  // namespace qv

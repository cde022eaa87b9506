#include "web/regex.h"

#include <windows.h>
#include <objbase.h>

#include "web/win/com_dispatch.h"

namespace qv {

using com::Var;

namespace {

bool IsLead(unsigned char c) { return c >= 0x81; }

bool SameAt(const Text& s, size_t at, const Text& v, bool ignoreCase) {
  if (at + v.size() > s.size()) return false;
  for (size_t k = 0; k < v.size(); ++k) {
    char a = s[at + k], b = v[k];
    if (ignoreCase) {
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    }
    if (a != b) return false;
  }
  return true;
}

// First occurrence of v at a character start at or after byte index from; -1 if none.
int FindAtCharStarts(const Text& s, const Text& v, size_t from, bool ignoreCase) {
  for (size_t i = 0; i <= s.size();) {
    if (i >= from && SameAt(s, i, v, ignoreCase)) return static_cast<int>(i);
    if (i == s.size()) break;
    i += (IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
  }
  return -1;
}

// Byte index of the character that starts at UTF-16 index units.
size_t ByteIndexOfUnit(const Text& s, long units) {
  size_t i = 0;
  for (long u = 0; u < units && i < s.size(); ++u)
    i += (IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
  return i;
}

long LongOf(const VARIANT& v) {
  Var t;
  if (FAILED(VariantChangeType(&t.v, const_cast<VARIANT*>(&v), 0, VT_I4))) return 0;
  return t.v.lVal;
}

IDispatch* DispatchOf(const VARIANT& v) {
  if (v.vt == VT_DISPATCH && v.pdispVal) {
    v.pdispVal->AddRef();
    return v.pdispVal;
  }
  return nullptr;
}

}  // namespace

RegexObject::RegexObject() { comReady_ = SUCCEEDED(CoInitialize(nullptr)); }

RegexObject::~RegexObject() {
  Release();
  subject_.clear();
  if (comReady_) CoUninitialize();
}

RegexObject::RegexObject(const RegexObject& other)
    : engine_(other.engine_), matches_(other.matches_), subject_(other.subject_), ignoreCase_(other.ignoreCase_) {
  comReady_ = SUCCEEDED(CoInitialize(nullptr));
  if (engine_) engine_->AddRef();
  if (matches_) matches_->AddRef();
}

RegexObject& RegexObject::operator=(const RegexObject& other) {
  if (this == &other) return *this;
  if (other.engine_) other.engine_->AddRef();
  if (other.matches_) other.matches_->AddRef();
  Release();
  engine_ = other.engine_;
  matches_ = other.matches_;
  subject_ = other.subject_;
  ignoreCase_ = other.ignoreCase_;
  return *this;
}

void RegexObject::Release() {
  if (matches_) matches_->Release();
  if (engine_) engine_->Release();
  matches_ = engine_ = nullptr;
}

bool RegexObject::Match(const Text& pattern, const Text& subject, bool caseSensitive, bool multiLine, bool global,
                        bool quoteMarker) {
  Release();
  subject_ = subject;
  ignoreCase_ = !caseSensitive;
  com::DispatchRef created = com::CreateByProgId(L"VBScript.RegExp");
  if (!created) return false;
  engine_ = created.get();
  engine_->AddRef();
  com::Put(engine_, L"IgnoreCase", com::MakeBool(!caseSensitive));
  com::Put(engine_, L"Multiline", com::MakeBool(multiLine));
  com::Put(engine_, L"Global", com::MakeBool(global));
  const Text used = quoteMarker ? TextReplace(pattern, "#引号", "\"", 1, -1, true) : pattern;
  Var pat, subj, result;
  pat.v = com::MakeString(com::Widen(used));
  subj.v = com::MakeString(com::Widen(subject));
  if (FAILED(com::Put(engine_, L"Pattern", pat.v))) return false;
  if (FAILED(com::Call(engine_, L"Execute", &subj.v, 1, &result.v))) return false;
  matches_ = DispatchOf(result.v);
  return matches_ != nullptr;
}

Text RegexObject::PatternText() const {
  if (!engine_) return Text();
  Var v;
  if (FAILED(com::Get(engine_, L"Pattern", &v.v))) return Text();
  return com::Narrow(com::VariantText(v.v));
}

Text RegexObject::Replace(const Text& replacement) const {
  if (!engine_) return Text();
  Var args[2], out;
  args[0].v = com::MakeString(com::Widen(subject_));
  args[1].v = com::MakeString(com::Widen(replacement));
  VARIANT pass[2] = {args[0].v, args[1].v};
  if (FAILED(com::Call(engine_, L"Replace", pass, 2, &out.v))) return Text();
  return com::Narrow(com::VariantText(out.v));
}

int RegexObject::MatchCount() const {
  if (!matches_) return 0;
  Var v;
  if (FAILED(com::Get(matches_, L"Count", &v.v))) return 0;
  return static_cast<int>(LongOf(v.v));
}

IDispatch* RegexObject::MatchItem(int i) const {
  if (!matches_ || i < 1) return nullptr;
  Var index, item;
  index.v = com::MakeLong(i - 1);
  if (FAILED(com::Get(matches_, L"Item", &item.v, &index.v, 1))) return nullptr;
  return DispatchOf(item.v);
}

// The engine counts in UTF-16 units; the subject is GBK bytes. The match starts at the
// character reached after FirstIndex units; the value is looked for from there, and, should
// that fail, from byte FirstIndex - 1 on, which no character of the match can precede.
int RegexObject::PositionOf(IDispatch* match, const Text& value) const {
  Var first;
  long f = SUCCEEDED(com::Get(match, L"FirstIndex", &first.v)) ? LongOf(first.v) : 0;
  if (f < 0) f = 0;
  int at = FindAtCharStarts(subject_, value, ByteIndexOfUnit(subject_, f), ignoreCase_);
  if (at < 0) at = FindAtCharStarts(subject_, value, f > 0 ? static_cast<size_t>(f - 1) : 0, ignoreCase_);
  return at < 0 ? -2 : at;
}

Text RegexObject::MatchText(int i, int* position) const {
  com::DispatchRef match(MatchItem(i));
  if (!match) {
    if (position) *position = -2;
    return Text();
  }
  Var v;
  Text value;
  if (SUCCEEDED(com::Get(match.get(), L"Value", &v.v))) value = com::Narrow(com::VariantText(v.v));
  if (position) *position = PositionOf(match.get(), value);
  return value;
}

Text RegexObject::SubMatchText(int i, int j, int* position) const {
  com::DispatchRef match(MatchItem(i));
  Text value;
  bool found = false;
  if (match && j >= 1) {
    Var subs;
    if (SUCCEEDED(com::Get(match.get(), L"SubMatches", &subs.v))) {
      com::DispatchRef groups(DispatchOf(subs.v));
      Var index, item;
      index.v = com::MakeLong(j - 1);
      if (groups && SUCCEEDED(com::Get(groups.get(), L"Item", &item.v, &index.v, 1))) {
        value = com::Narrow(com::VariantText(item.v));
        found = true;
      }
    }
  }
  if (position) *position = found ? PositionOf(match.get(), value) : -2;
  return value;
}

int RegexObject::SubMatchCount() const {
  com::DispatchRef match(MatchItem(1));
  if (!match) return 0;
  Var subs, count;
  if (FAILED(com::Get(match.get(), L"SubMatches", &subs.v))) return 0;
  com::DispatchRef groups(DispatchOf(subs.v));
  if (!groups || FAILED(com::Get(groups.get(), L"Count", &count.v))) return 0;
  return static_cast<int>(LongOf(count.v));
}

}  // namespace qv

// Regular expressions through the system's VBScript.RegExp class (late bound). Windows only.
// An object initialises COM on the thread that creates it: use and destroy it there.
#pragma once
#include "web/text.h"

struct IDispatch;

namespace qv {

class RegexObject {
 public:
  RegexObject();
  ~RegexObject();
  // A copy has its own subject and shares the engine and the matches.
  RegexObject(const RegexObject& other);
  RegexObject& operator=(const RegexObject& other);

  // Finds the matches of pattern in subject, replacing those of an earlier call. With
  // quoteMarker, "#引号" in the pattern stands for a double quote. False for an invalid
  // pattern or when the class is not available; then there are no matches.
  bool Match(const Text& pattern, const Text& subject, bool caseSensitive = false, bool multiLine = true,
             bool global = true, bool quoteMarker = false);
  Text PatternText() const;
  // The subject with the matches replaced ("$1" and the like refer to groups).
  Text Replace(const Text& replacement) const;
  int MatchCount() const;
  // Match i (from 1); position receives its 0-based byte offset in the subject (-2 when
  // it cannot be found there).
  Text MatchText(int i, int* position = nullptr) const;
  // Group j (from 1) of match i; empty when the group took no part. position receives
  // the byte offset of the group's text, searched from the start of its match.
  Text SubMatchText(int i, int j, int* position = nullptr) const;
  // Number of capture groups (of the first match).
  int SubMatchCount() const;

 private:
  void Release();
  IDispatch* MatchItem(int i) const;  // new reference, or null
  int PositionOf(IDispatch* match, const Text& value) const;

  IDispatch* engine_ = nullptr;
  IDispatch* matches_ = nullptr;
  Text subject_;
  bool ignoreCase_ = true;
  bool comReady_ = false;
};

}  // namespace qv

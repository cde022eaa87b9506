#include "web/marker_pattern.h"

#include <utility>

namespace qv {
namespace {

constexpr size_t kNone = Text::npos;
using Range = std::pair<size_t, size_t>;

enum class Outcome { kMatched, kFailed, kExhausted };  // exhausted: no later start can match either

// Every search below remembers its last answer: the starts of successive attempts only move
// forward, so each part of the reply is looked at a bounded number of times.
struct Memo {
  size_t query = kNone, answer = kNone;
  bool Holds(size_t from) const { return query != kNone && from >= query && (answer == kNone || from <= answer); }
};

// What a gap of kAny settled on for a query: where its segment starts and what it produced.
struct AnyMemo {
  size_t query = kNone, at = kNone, end = 0, next = 0;
  std::vector<Range> groups;
};

class Matcher {
 public:
  Matcher(const MarkerPattern& pattern, const Text& subject)
      : p_(pattern), s_(subject), starts_(subject.size() + 1, false), memos_(pattern.size()),
        anyMemos_(pattern.size()), groups_(pattern.size()) {
    // GBK: a lead byte and a valid trail byte are one character; a marker never starts inside one.
    for (size_t i = 0; i < s_.size();) {
      starts_[i] = true;
      const unsigned char c = static_cast<unsigned char>(s_[i]);
      size_t n = 1;
      if (c >= 0x81 && c <= 0xFE && i + 1 < s_.size()) {
        const unsigned char t = static_cast<unsigned char>(s_[i + 1]);
        if (t >= 0x40 && t <= 0xFE && t != 0x7F) n = 2;
      }
      i += n;
    }
    starts_[s_.size()] = true;
  }

  std::vector<std::vector<Text>> Run(size_t maxMatches) {
    std::vector<std::vector<Text>> matches;
    if (p_.empty() || p_[0].kind != MarkerStep::kMarker) return matches;
    size_t from = 0;
    while (matches.size() < maxMatches) {
      const size_t start = Find(0, from);
      if (start == kNone) break;
      size_t end = start;
      const Outcome o = Attempt(start, end);
      if (o == Outcome::kExhausted) break;
      if (o == Outcome::kFailed) {
        from = CharEnd(start);
        continue;
      }
      std::vector<Text> row;
      for (size_t k = 0; k < p_.size(); ++k) {
        if (p_[k].capture) row.push_back(s_.substr(groups_[k].first, groups_[k].second - groups_[k].first));
      }
      matches.push_back(std::move(row));
      from = end > start ? end : CharEnd(start);
    }
    return matches;
  }

 private:
  static bool IsBreak(char c) { return c == '\n' || c == '\r'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  size_t CharEnd(size_t i) const {
    if (i >= s_.size()) return s_.size();
    ++i;
    while (!starts_[i]) ++i;
    return i;
  }

  bool MarkerAt(size_t k, size_t at) const {
    const Text& m = p_[k].marker;
    if (at + m.size() > s_.size() || !starts_[at]) return false;
    for (size_t j = 0; j < m.size(); ++j) {
      if (Lower(s_[at + j]) != Lower(m[j])) return false;
    }
    return true;
  }

  // The first start at or after from where step k (a marker or a digit run) can begin.
  size_t Find(size_t k, size_t from) {
    Memo& memo = memos_[k];
    if (memo.Holds(from)) return memo.answer;
    size_t answer = kNone;
    for (size_t i = from; i < s_.size(); ++i) {
      if (p_[k].kind == MarkerStep::kDigits ? IsDigit(s_[i]) : MarkerAt(k, i)) {
        answer = i;
        break;
      }
    }
    memo = {from, answer};
    return answer;
  }

  size_t NextBreak(size_t from) {
    if (breakMemo_.Holds(from)) return breakMemo_.answer;
    size_t answer = kNone;
    for (size_t i = from; i < s_.size(); ++i) {
      if (IsBreak(s_[i])) {
        answer = i;
        break;
      }
    }
    breakMemo_ = {from, answer};
    return answer;
  }

  // Steps from k up to the next kAny (or the end), which need no choice: each lazy line gap
  // takes the first partner on its line (a later one on the same line only shortens what is
  // left of the line for the steps after it).
  Outcome Segment(size_t k, size_t pos, size_t& end, size_t& next) {
    for (; k < p_.size(); ++k) {
      const MarkerStep& step = p_[k];
      switch (step.kind) {
        case MarkerStep::kMarker:
          if (!MarkerAt(k, pos)) return Outcome::kFailed;
          pos += step.marker.size();
          break;
        case MarkerStep::kDigits: {
          if (pos >= s_.size() || !IsDigit(s_[pos])) return Outcome::kFailed;
          size_t e = pos;
          while (e < s_.size() && IsDigit(s_[e])) ++e;
          groups_[k] = {pos, e};
          pos = e;
          break;
        }
        case MarkerStep::kLine:
        case MarkerStep::kLinePlus: {
          size_t from = pos;
          if (step.kind == MarkerStep::kLinePlus) {
            if (pos >= s_.size() || IsBreak(s_[pos])) return Outcome::kFailed;
            from = CharEnd(pos);
          }
          size_t at = from;
          if (k + 1 < p_.size()) {
            at = Find(k + 1, from);
            if (at == kNone) return Outcome::kExhausted;
            const size_t lineEnd = NextBreak(pos);
            if (lineEnd != kNone && lineEnd < at) return Outcome::kFailed;
          }
          groups_[k] = {pos, at};
          pos = at;
          break;
        }
        case MarkerStep::kAny:
          end = pos;
          next = k;
          return Outcome::kMatched;
      }
    }
    end = pos;
    next = p_.size();
    return Outcome::kMatched;
  }

  // A lazy gap of anything at step k from pos: the first start of the following step whose
  // segment matches.
  Outcome Any(size_t k, size_t pos, size_t& end, size_t& next) {
    if (k + 1 == p_.size()) {
      groups_[k] = {pos, pos};
      end = pos;
      next = p_.size();
      return Outcome::kMatched;
    }
    AnyMemo& memo = anyMemos_[k];
    if (memo.query != kNone && pos >= memo.query && pos <= memo.at) {
      groups_[k] = {pos, memo.at};
      for (size_t j = k + 1; j < memo.next; ++j) groups_[j] = memo.groups[j - k - 1];
      end = memo.end;
      next = memo.next;
      return Outcome::kMatched;
    }
    for (size_t from = pos;;) {
      const size_t at = Find(k + 1, from);
      if (at == kNone) return Outcome::kExhausted;
      const Outcome o = Segment(k + 1, at, end, next);
      if (o == Outcome::kExhausted) return o;
      if (o == Outcome::kMatched) {
        groups_[k] = {pos, at};
        memo.query = pos;
        memo.at = at;
        memo.end = end;
        memo.next = next;
        memo.groups.assign(groups_.begin() + static_cast<std::ptrdiff_t>(k + 1),
                           groups_.begin() + static_cast<std::ptrdiff_t>(next));
        return o;
      }
      from = CharEnd(at);
    }
  }

  Outcome Attempt(size_t start, size_t& end) {
    size_t k = 0, pos = start;
    while (k < p_.size()) {
      size_t next = k;
      const Outcome o = p_[k].kind == MarkerStep::kAny ? Any(k, pos, pos, next) : Segment(k, pos, pos, next);
      if (o != Outcome::kMatched) return o;
      k = next == k ? k + 1 : next;
    }
    end = pos;
    return Outcome::kMatched;
  }

  const MarkerPattern& p_;
  const Text& s_;
  std::vector<bool> starts_;
  std::vector<Memo> memos_;
  std::vector<AnyMemo> anyMemos_;
  Memo breakMemo_;
  std::vector<Range> groups_;
};

}  // namespace

std::vector<std::vector<Text>> FindMarkerMatches(const MarkerPattern& pattern, const Text& subject,
                                                 size_t maxMatches) {
  return Matcher(pattern, subject).Run(maxMatches);
}

}  // namespace qv

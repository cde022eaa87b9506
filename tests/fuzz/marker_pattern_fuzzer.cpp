// The linear marker matcher against a plain backtracking reading of the same patterns (the
// way a regular expression engine reads them), on small GBK texts.
#include <functional>
#include <optional>

#include "tests/fuzz/fuzz_input.h"
#include "web/marker_pattern.h"

namespace {

using qv::MarkerPattern;
using qv::MarkerStep;
using qv::Text;

const MarkerPattern& Pattern(unsigned which) {
  using qv::AnyGap;
  using qv::Digits;
  using qv::LineGap;
  using qv::LinePlusGap;
  using qv::Marker;
  static const MarkerPattern patterns[] = {
      {Marker("<a>"), AnyGap(true), Marker("</a>"), AnyGap(), Marker("<b>"), LineGap(true), Marker("</b>"), AnyGap(),
       Marker("<c>"), AnyGap(true), Marker("</c>")},
      {Marker("n\""), LinePlusGap(true), Marker("\",i"), LineGap(), Digits(true), LineGap(), Marker("s"), LineGap(),
       Digits(true), LineGap(), Marker("\"")},
      {Marker("<"), AnyGap(true), Marker(">"), LineGap(true)},
      {Marker("a"), LineGap(), Marker("b"), AnyGap(), Digits(true), AnyGap(true)},
  };
  return patterns[which % (sizeof patterns / sizeof patterns[0])];
}

class Reference {
 public:
  Reference(const MarkerPattern& p, const Text& s) : p_(p), s_(s), groups_(p.size()) {
    for (size_t i = 0; i < s.size();) {
      starts_.push_back(i);
      const unsigned char c = static_cast<unsigned char>(s[i]);
      size_t n = 1;
      if (c >= 0x81 && c <= 0xFE && i + 1 < s.size()) {
        const unsigned char t = static_cast<unsigned char>(s[i + 1]);
        if (t >= 0x40 && t <= 0xFE && t != 0x7F) n = 2;
      }
      i += n;
    }
    starts_.push_back(s.size());
    // Constant-time look-ups: the backtracking asks them at every step, and a linear scan made
    // one 134-byte input with long digit runs take 400 s.
    isStart_.assign(s.size() + 1, false);
    next_.assign(s.size() + 1, s.size() + 1);
    for (size_t j = 0; j + 1 < starts_.size(); ++j) {
      isStart_[starts_[j]] = true;
      for (size_t x = starts_[j]; x < starts_[j + 1]; ++x) next_[x] = starts_[j + 1];
    }
    isStart_[s.size()] = true;
  }

  // Nothing when the reading took more steps than the budget: the backtracking is exponential
  // in the number of digit runs and gaps, and such an input would hold the fuzzer for minutes.
  std::optional<std::vector<std::vector<Text>>> All(size_t maxMatches) {
    std::vector<std::vector<Text>> out;
    size_t c = 0;  // index into starts_
    while (c + 1 < starts_.size() && out.size() < maxMatches) {
      size_t end = 0;
      if (Match(0, starts_[c], end)) {
        std::vector<Text> row;
        for (size_t k = 0; k < p_.size(); ++k) {
          if (p_[k].capture) row.push_back(s_.substr(groups_[k].first, groups_[k].second - groups_[k].first));
        }
        out.push_back(row);
        size_t next = c + 1;
        while (starts_[next] < end) ++next;
        c = end > starts_[c] ? next : c + 1;
      } else {
        ++c;
      }
    }
    if (steps_ > kStepBudget) return std::nullopt;
    return out;
  }

 private:
  static bool IsBreak(char c) { return c == '\n' || c == '\r'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
  size_t Next(size_t pos) const { return pos < next_.size() ? next_[pos] : s_.size() + 1; }

  bool Match(size_t k, size_t pos, size_t& end) {
    if (++steps_ > kStepBudget) return false;
    if (k == p_.size()) {
      end = pos;
      return true;
    }
    const MarkerStep& step = p_[k];
    switch (step.kind) {
      case MarkerStep::kMarker: {
        if (pos >= isStart_.size() || !isStart_[pos] || pos + step.marker.size() > s_.size()) return false;
        for (size_t j = 0; j < step.marker.size(); ++j) {
          if (Lower(s_[pos + j]) != Lower(step.marker[j])) return false;
        }
        return Match(k + 1, pos + step.marker.size(), end);
      }
      case MarkerStep::kDigits: {
        size_t e = pos;
        while (e < s_.size() && IsDigit(s_[e])) ++e;
        for (; e > pos; --e) {  // greedy: the longest run first
          groups_[k] = {pos, e};
          if (Match(k + 1, e, end)) return true;
        }
        return false;
      }
      default: {
        const bool line = step.kind != MarkerStep::kAny;
        size_t e = pos;
        if (step.kind == MarkerStep::kLinePlus) {
          if (pos >= s_.size() || IsBreak(s_[pos])) return false;
          e = Next(pos);
        }
        for (;;) {  // lazy: the shortest first
          groups_[k] = {pos, e};
          if (Match(k + 1, e, end)) return true;
          if (e >= s_.size() || (line && IsBreak(s_[e]))) return false;
          e = Next(e);
        }
      }
    }
  }

  const MarkerPattern& p_;
  const Text& s_;
  std::vector<size_t> starts_;
  std::vector<bool> isStart_;
  std::vector<size_t> next_;  // the next character start after each byte
  std::vector<std::pair<size_t, size_t>> groups_;
  static constexpr size_t kStepBudget = 500000;
  size_t steps_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200) return 0;  // the reference backtracks, slowly by design
  FuzzInput in(data, size);
  const MarkerPattern& pattern = Pattern(in.Byte());
  const size_t limit = in.Byte() % 8;
  const Text subject = in.Rest();
  const auto found = qv::FindMarkerMatches(pattern, subject, limit);
  const auto expected = Reference(pattern, subject).All(limit);
  FUZZ_CHECK(!expected || found == *expected);
  return 0;
}

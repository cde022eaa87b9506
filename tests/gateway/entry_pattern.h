// The plug-in's file-list entry pattern, character for character, and a reader over a reply.
// std::regex is fine for the short replies of these tests.
#pragma once
#include <regex>
#include <string>
#include <vector>

namespace qvgate_test {

struct PatternEntry {
  std::string name, index, size;  // groups 1, 2, 3 as matched
};

inline std::vector<PatternEntry> ReadEntries(const std::string& reply) {
  static const std::regex pattern(R"re(name": "(.+?)"\, "index":.*?(\d+).*?"file_size".*?(\d+).*?")re",
                                  std::regex::ECMAScript | std::regex::icase);
  std::vector<PatternEntry> out;
  for (auto it = std::sregex_iterator(reply.begin(), reply.end(), pattern); it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[1], (*it)[2], (*it)[3]});
  return out;
}

}  // namespace qvgate_test

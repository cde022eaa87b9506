#include "player/ini_text.h"

#include <cstddef>
#include <vector>

namespace qv {

namespace {
struct Line {
  std::size_t begin, end;  // the line without its line break
  std::size_t next;        // where the next line starts
};

std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  // A UTF-8 mark at the start (some editors save one) is not part of the first line.
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t next = nl == std::string::npos ? text.size() : nl + 1;
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    if (end > at && text[end - 1] == '\r') --end;
    lines.push_back({at, end, next});
    at = next;
  }
  return lines;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Unquoted(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// "[name]" lines give the section's name; other lines give nothing.
std::optional<std::string> SectionName(const std::string& line) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  std::size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

// The key of a "key=value" line; empty for anything else.
std::string KeyOf(const std::string& line, std::size_t* equals) {
  *equals = line.find('=');
  if (*equals == std::string::npos) return std::string();
  return Trim(line.substr(0, *equals));
}

// Where the key's line is (index into lines) and where its section ends (the index after its last
// line); found is false when the section holds no such key, sectionEnd npos when no such section.
struct Place {
  std::size_t keyLine = std::string::npos;
  std::size_t sectionEnd = std::string::npos;
};

Place Find(const std::string& text, const std::vector<Line>& lines, const std::string& section,
           const std::string& key) {
  Place place;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
    if (auto name = SectionName(line)) {
      inside = SameName(*name, section);
      if (inside && place.keyLine == std::string::npos) place.sectionEnd = i + 1;
      continue;
    }
    if (!inside) continue;
    std::size_t equals;
    std::string k = KeyOf(line, &equals);
    if (place.keyLine == std::string::npos && !k.empty() && SameName(k, key)) place.keyLine = i;
    // The section ends after its last non-blank line, so an added key sits with the others.
    if (!Trim(line).empty() && place.keyLine == std::string::npos) place.sectionEnd = i + 1;
  }
  return place;
}
}  // namespace

std::optional<std::string> IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::vector<Line> lines = SplitLines(text);
  Place place = Find(text, lines, section, key);
  if (place.keyLine == std::string::npos) return std::nullopt;
  const Line& l = lines[place.keyLine];
  std::string line = text.substr(l.begin, l.end - l.begin);
  return Unquoted(Trim(line.substr(line.find('=') + 1)));
}

std::string IniWithValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value) {
  std::vector<Line> lines = SplitLines(text);
  Place place = Find(text, lines, section, key);
  const std::string entry = key + "=" + value;
  if (place.keyLine != std::string::npos) {
    const Line& l = lines[place.keyLine];
    return text.substr(0, l.begin) + entry + text.substr(l.end);
  }
  if (place.sectionEnd != std::string::npos) {
    const Line& last = lines[place.sectionEnd - 1];
    std::string head = text.substr(0, last.next);
    if (last.next == last.end) head += "\r\n";  // the last line of the text had no line break
    return head + entry + "\r\n" + text.substr(last.next);
  }
  std::string out = text;
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out + "[" + section + "]\r\n" + entry + "\r\n";
}

IniEntries IniSection(const std::string& text, const std::string& section) {
  IniEntries entries;
  bool inside = false;
  for (const Line& l : SplitLines(text)) {
    std::string line = text.substr(l.begin, l.end - l.begin);
    if (auto name = SectionName(line)) {
      inside = SameName(*name, section);
      continue;
    }
    std::size_t equals;
    std::string key = KeyOf(line, &equals);
    if (inside && !key.empty()) entries.emplace_back(key, Unquoted(Trim(line.substr(equals + 1))));
  }
  return entries;
}

std::string IniWithSection(const std::string& text, const std::string& section, const IniEntries& entries) {
  std::string block = "[" + section + "]\r\n";
  for (const auto& e : entries) block += e.first + "=" + e.second + "\r\n";
  std::string out;
  bool inside = false, written = false;
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  out = text.substr(0, start);
  for (const Line& l : SplitLines(text)) {
    std::string line = text.substr(l.begin, l.end - l.begin);
    if (auto name = SectionName(line)) {
      inside = SameName(*name, section);
      if (inside && !written) {
        out += block;
        written = true;
      }
      if (inside) continue;
    }
    if (inside) continue;
    out += text.substr(l.begin, l.next - l.begin);
    if (l.next == l.end) out += "\r\n";  // the last line had no line break
  }
  if (!written) out += block;
  return out;
}

}  // namespace qv

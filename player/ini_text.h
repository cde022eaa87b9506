// Reading and changing one key of an INI text (QVplayer.ini), in memory. Portable: no <windows.h>.
// Section and key names compare without regard to ASCII case; values are GBK bytes as written.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// The value of key in [section], trimmed of spaces and tabs and of one pair of surrounding quotes
// (as the system's profile functions read it); nothing when the section or key is absent.
std::optional<std::string> IniValue(const std::string& text, const std::string& section, const std::string& key);

// The text with key=value in [section]: an existing key's line is replaced in place, a missing key
// is added at the end of its section, a missing section at the end of the text. Every other line
// is kept byte for byte; new lines end with CR LF.
std::string IniWithValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value);

// Every key=value line of [section] (all its blocks), in file order, values trimmed as IniValue
// trims them; empty when the section is absent.
using IniEntries = std::vector<std::pair<std::string, std::string>>;
IniEntries IniSection(const std::string& text, const std::string& section);

// The text with [section] holding exactly these entries: they replace the lines of its first
// block (later blocks of the same section go), or a new section is added at the end. Every line
// outside the section is kept byte for byte.
std::string IniWithSection(const std::string& text, const std::string& section, const IniEntries& entries);

}  // namespace qv

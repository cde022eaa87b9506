/*
 * Converts the plug-in's text forms to values and back: info hashes, file ids, the list and
 * resolution replies, counts, cookies and byte ranges. The pieces build on one another: a file id
 * is the base32 hash plus a decimal index and is read back through ParseInfoHash, and ParseRange
 * reads its numbers with ParseCount. Malformed input is reported in the return value, as an empty
 * optional, false or kNone. No function keeps changing state between calls, so worker threads can
 * share them without a lock.
 */
#include "gateway/protocol.h"

#include <cstdint>
#include <random>

namespace qvgate {
namespace {

const char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The length alone picks the form, so a 32-character text is read as base32 even if all its
// characters are hex digits.
std::optional<InfoHash> ParseInfoHash(const std::string& text) {
  InfoHash hash{};
  if (text.size() == 40) {
    for (std::size_t i = 0; i < 20; ++i) {
      int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      hash[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return hash;
  }
  if (text.size() == 32) {
    // 32 characters of 5 bits are exactly 160 bits.
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t out = 0;
    for (char c : text) {
      int v = Base32Value(c);
      if (v < 0) return std::nullopt;
      // At most 7 bits are pending before the shift, so 12 matter after it; older bits drift off
      // the top or are cut by the cast to a byte. "BC" gives 1 and 2, the buffer becomes 34 with
      // 10 bits, and 34 >> 2 stores the byte 8 with 2 bits left.
      buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
      bits += 5;
      if (bits >= 8) {
        bits -= 8;
        hash[out++] = static_cast<std::uint8_t>(buffer >> bits);
      }
    }
    return hash;
  }
  return std::nullopt;
}

std::string HashToHex(const InfoHash& hash) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : hash) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string HashToBase32(const InfoHash& hash) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : hash) {
    buffer = (buffer << 8) | b;
    bits += 8;
    // Up to 4 bits wait from the byte before, so one byte can yield two characters. Twenty bytes
    // come out as exactly 32 characters, with no padding and nothing left over.
    while (bits >= 5) {
      bits -= 5;
      out += kBase32[(buffer >> bits) & 31];
    }
  }
  return out;
}

std::string PercentEncode(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because the bytes of UTF-8 names above 127 would be negative in a signed char and c
  // >> 4 would index before the digits.
  for (unsigned char c : bytes) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string FileListReply(const std::string& hashHex, const std::vector<ListedFile>& files, std::size_t total) {
  // The plug-in's pattern wants `name": "` … `", "index":` … `"file_size"` … digits … a quote,
  // so every entry keeps this key order and one space after each colon and comma. The name
  // is percent-encoded, so it can hold no quote.
  std::string out = "{\"resp\": {\"ret\": ";
  // ret is 1 only when there is no total either. A page past the end of a known list is empty but
  // still says 0 and carries the real total.
  out += files.empty() && total == 0 ? "1" : "0";
  out += ", \"info_hash\": \"" + hashHex + "\", \"record_num\": " + std::to_string(total) + ", \"subfile_list\": [";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) out += ", ";
    out += "{\"name\": \"" + PercentEncode(files[i].name) + "\", \"index\": " + std::to_string(files[i].index) +
           ", \"file_size\": " + std::to_string(files[i].size) + ", \"duration\": 0}";
  }
  out += "]}}";
  return out;
}

std::string MakeFileId(const InfoHash& hash, int index) { return HashToBase32(hash) + "_" + std::to_string(index); }

bool ParseFileId(const std::string& id, InfoHash& hash, int& index) {
  std::size_t cut = id.find('_');
  // This also refuses an id without an underscore, since npos is not 32.
  if (cut != 32) return false;
  std::string digits = id.substr(33);
  // Ten digits hold INT32_MAX and cannot overflow the long long, so the range check can wait until
  // after the loop. hash and index are written only on success.
  if (digits.empty() || digits.size() > 10) return false;
  long long value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  auto parsed = ParseInfoHash(id.substr(0, 32));
  if (!parsed || value > INT32_MAX) return false;
  hash = *parsed;
  index = static_cast<int>(value);
  return true;
}

std::string MakeToken() {
  // random_device reads the kernel's generator here; 26 characters carry 130 bits.
  std::random_device device;
  std::string token;
  // The low five bits select one of exactly 32 letters, so none is favoured.
  for (int i = 0; i < 26; ++i) token += kBase32[device() & 31];
  return token;
}

std::string ResolutionText(const std::string& id, const std::string& token, std::int64_t size) {
  return "ftn:" + id + ";cookie:" + token + ";size:" + std::to_string(size) + ";";
}

std::string RefusalText() { return "ftn:0000000000;cookie:000000;size:0;"; }

std::optional<std::int64_t> ParseCount(const std::string& text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  std::size_t e = text.find_last_not_of(' ');
  std::string digits = text.substr(b, e - b + 1);
  // Fifteen digits stay far below the int64 limit, so the loop needs no overflow check. Leading
  // zeros count towards the fifteen; a sign, a tab or an inner space fails the digit test.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<std::string> CookieValues(const std::vector<std::string>& headers, const std::string& name) {
  std::vector<std::string> values;
  for (const std::string& header : headers) {
    std::size_t pos = 0;
    while (pos <= header.size()) {
      std::size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string pair = header.substr(pos, end - pos);
      // Split at the first '=', so a value may itself contain one. A piece without '=' is skipped.
      std::size_t eq = pair.find('=');
      if (eq != std::string::npos) {
        std::string key = pair.substr(0, eq);
        std::string value = pair.substr(eq + 1);
        auto trim = [](std::string& s) {
          std::size_t b = s.find_first_not_of(" \t");
          std::size_t e = s.find_last_not_of(" \t");
          s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        trim(key);
        trim(value);
        // The name must match in letter case. Duplicates are all kept, in the order sent, and the
        // caller decides among them.
        if (key == name) values.push_back(value);
      }
      pos = end + 1;
    }
  }
  return values;
}

ByteRange ParseRange(const std::string& header, std::int64_t size) {
  ByteRange none;
  const std::string unit = "bytes=";
  if (header.compare(0, unit.size(), unit) != 0) return none;
  std::string spec = header.substr(unit.size());
  if (spec.find(',') != std::string::npos) return none;
  std::size_t dash = spec.find('-');
  if (dash == std::string::npos) return none;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto first = a.empty() ? std::nullopt : ParseCount(a);
  auto last = b.empty() ? std::nullopt : ParseCount(b);
  // A side that is present but not a number spoils the range, and so does "bytes=-" with both
  // sides empty.
  if ((!a.empty() && !first) || (!b.empty() && !last) || (a.empty() && b.empty())) return none;
  ByteRange range;
  if (!first) {  // suffix: the last n bytes
    if (*last == 0 || size == 0) {
      range.kind = ByteRange::kUnsatisfiable;
      return range;
    }
    range.kind = ByteRange::kSatisfiable;
    // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" gives the whole 0 to 999.
    range.first = *last >= size ? 0 : size - *last;
    range.last = size - 1;
    return range;
  }
  // Tested before the size, so a backwards range such as "bytes=9-5" is ignored even when it
  // starts beyond the end.
  if (last && *last < *first) return none;
  if (*first >= size) {
    range.kind = ByteRange::kUnsatisfiable;
    return range;
  }
  range.kind = ByteRange::kSatisfiable;
  range.first = *first;
  // With size 1000, "bytes=900-5000" and "bytes=900-" both give 900 to 999. An empty resource
  // never gets here, as any first byte is then already out of range.
  range.last = last && *last < size ? *last : size - 1;
  return range;
}

}  // namespace qvgate

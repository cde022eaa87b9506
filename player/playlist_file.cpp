/*
 * Turns the bytes of an M3U or PLS list into titled targets, writes such entries back as UTF-8
 * M3U, and collects the media files of a folder tree. ReadPlaylist decodes the text, settles the
 * format and runs ReadM3u or ReadPls; both pass their entries through AddEntry to
 * ResolveListEntry, which turns each into a normalized path or address or refuses it with an empty
 * string. The writer asks ResolveListEntry too, before it shortens a path. Nothing is kept between
 * calls, and GBK decoding and folder listing come in as callbacks.
 */
#include "player/playlist_file.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "player/playlist.h"

namespace qv {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
  std::size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= s.size() || Lower(s[i]) != Lower(prefix[i])) return false;
  return true;
}

// Compares from offset `at` without copying; running out of text is a mismatch, so `at` may lie
// near the end.
bool StartsWith(const std::string& s, std::size_t at, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i)
    if (at + i >= s.size() || s[at + i] != prefix[i]) return false;
  return true;
}

std::wstring Trim(const std::wstring& s) {
  std::size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return std::wstring();
  return s.substr(b, s.find_last_not_of(L" \t") - b + 1);
}

void AppendCodePoint(std::wstring& out, uint32_t cp) {
  // Where wchar_t has 16 bits, a code point above 0xFFFF becomes a surrogate pair: 0x1F600 less
  // 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
  if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<wchar_t>(cp);
  }
}

// Strict UTF-8 (no overlong forms, no surrogates); false at the first bad byte.
bool DecodeUtf8(const std::string& bytes, std::wstring* out) {
  out->clear();
  out->reserve(bytes.size());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    uint32_t b = static_cast<unsigned char>(bytes[i]);
    // The lead byte tells how many continuation bytes follow; -1 marks a stray continuation byte
    // or an impossible lead.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + static_cast<std::size_t>(extra) >= n))
      return false;
    // Strips the length bits from the lead; each continuation byte then adds six bits. E4 BD A0
    // goes 0x4, 0x13D, 0x4F60.
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) {
      uint32_t c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point each length may carry. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    AppendCodePoint(*out, cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  int extra = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
  static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
  // The lead byte takes the bits above the continuation bytes: 0xE9 gives C3, then A9.
  out += static_cast<char>(kLead[extra] | (cp >> (6 * extra)));
  for (int k = extra - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F));
}

std::string ToUtf8(const std::wstring& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(s[i]);
    // Only a high half followed by a low half is joined; either half alone falls to the next
    // branch, since UTF-8 cannot carry surrogates.
    if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone half
    }
    AppendUtf8(out, cp > 0x10FFFF ? 0xFFFD : cp);
  }
  return out;
}

bool IsHttpAddress(const std::wstring& s) { return StartsWithNoCase(s, L"http://") || StartsWithNoCase(s, L"https://"); }

// The scheme of "scheme:rest" (lower case); empty when there is none. One letter before the
// colon is a drive, not a scheme.
std::wstring SchemeOf(const std::wstring& s) {
  std::size_t colon = s.find(L':');
  // A colon at index 1 is a drive and one at index 0 has no name before it, so both count as no
  // scheme.
  if (colon == std::wstring::npos || colon < 2) return std::wstring();
  for (std::size_t i = 0; i < colon; ++i) {
    wchar_t c = s[i];
    bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    bool other = (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
    // The first character must be a letter, so "12:30" has no scheme; digits and + - . are allowed
    // after it.
    if (!letter && !(i > 0 && other)) return std::wstring();
  }
  std::wstring scheme = s.substr(0, colon);
  for (wchar_t& c : scheme) c = Lower(c);
  return scheme;
}

bool IsDriveAbsolute(const std::wstring& p) {
  return p.size() >= 3 && ((p[0] >= L'a' && p[0] <= L'z') || (p[0] >= L'A' && p[0] <= L'Z')) && p[1] == L':' &&
         p[2] == L'\\';
}
// Tests just the first two characters, so "C:\a" and "C:a" pass as well as "C:".
bool IsDriveOnly(const std::wstring& p) {
  return p.size() >= 2 && ((p[0] >= L'a' && p[0] <= L'z') || (p[0] >= L'A' && p[0] <= L'Z')) && p[1] == L':';
}

// Names Windows opens as devices in any folder.
bool IsDeviceName(const std::wstring& name) {
  // The extension does not matter to Windows here: "con.mp3" is cut to "con" and still counts as a
  // device.
  std::wstring stem = name.substr(0, name.find(L'.'));
  stem = Trim(stem);
  for (wchar_t& c : stem) c = Lower(c);
  if (stem == L"con" || stem == L"prn" || stem == L"aux" || stem == L"nul" || stem == L"conin$" ||
      stem == L"conout$")
    return true;
  return stem.size() == 4 && (stem.compare(0, 3, L"com") == 0 || stem.compare(0, 3, L"lpt") == 0) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}

// Where ".." stops: "C:" or "\\host\share" (with no trailing backslash); empty when the path has
// neither.
std::size_t RootLength(const std::wstring& p) {
  if (IsDriveOnly(p)) return 2;
  // In "\\nas\tv\a.mkv" the host ends at 5 and the share at 8, so the root is "\\nas\tv". A
  // missing or empty host, or an empty share, gives 0.
  if (p.size() > 2 && p[0] == L'\\' && p[1] == L'\\') {
    std::size_t host = p.find(L'\\', 2);
    if (host == std::wstring::npos || host == 2) return 0;
    std::size_t share = p.find(L'\\', host + 1);
    if (share == host + 1) return 0;
    return share == std::wstring::npos ? p.size() : share;
  }
  return 0;
}

// A whole local path with "." and ".." taken out and repeated backslashes joined; empty when it
// is no whole path or names a device.
std::wstring NormalLocalPath(const std::wstring& path) {
  for (wchar_t c : path)
    if (c < 0x20 || c == 0x7F) return std::wstring();  // an escaped control character too
  // Device and raw namespaces: never media.
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0 ||
      path.compare(0, 4, L"\\??\\") == 0)
    return std::wstring();
  // Read after the namespace checks above, because "\\?\C:\a" would otherwise pass as a share on a
  // host called "?".
  std::size_t root = RootLength(path);
  if (root == 0) return std::wstring();
  std::vector<std::wstring> parts;
  std::size_t at = root;
  while (at < path.size()) {
    std::size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    // Trimming turns "." into an empty part, which is then dropped like the one between two
    // backslashes. ".." is spared from the trimming because it has to be recognised below.
    std::wstring part = path.substr(at, end - at);
    // Windows drops a name's trailing dots and spaces itself: the same file without them.
    if (part != L"..")
      while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
    if (part == L"..") {
      // With nothing left to remove, ".." is ignored, so a path cannot climb above its root:
      // "C:\a\..\..\b.mp4" becomes "C:\b.mp4".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty()) {
      parts.push_back(part);
    }
    at = end + 1;
  }
  // A bare root names no file and is refused.
  if (parts.empty()) return std::wstring();
  std::wstring out = path.substr(0, root);
  for (const std::wstring& part : parts) {
    // Every remaining part is tested, so a device name used as a folder is refused as well.
    if (IsDeviceName(part)) return std::wstring();
    out += L'\\';
    out += part;
  }
  return out;
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// %XX escapes as UTF-8 bytes; other characters as they are. False when the bytes are no UTF-8.
bool PercentDecode(const std::wstring& s, std::wstring* out) {
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept as an ordinary character.
    if (s[i] == L'%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      std::wstring one(1, s[i]);
      // Both halves of a surrogate pair go to ToUtf8 together; one at a time, each would become a
      // replacement character.
      if (sizeof(wchar_t) == 2 && s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size()) one += s[++i];
      bytes += ToUtf8(one);
    }
  }
  // The bytes are decoded only once all are gathered, since one character may be spread over
  // several escapes.
  return DecodeUtf8(bytes, out);
}

// file:///C:/a/b, file:/C:/a, file://localhost/C:/a, file://host/share/a as a local path.
std::wstring FileUrlPath(const std::wstring& url) {
  std::wstring rest = url.substr(5);  // after "file:"
  std::wstring decoded;
  if (!PercentDecode(rest, &decoded)) return std::wstring();
  // Done after the decoding, so that an escaped slash (%2F) is turned into a separator too and is
  // seen by NormalLocalPath.
  std::replace(decoded.begin(), decoded.end(), L'/', L'\\');
  // The prefix has 12 characters and 11 are cut: the last backslash stays, leaving "\C:\a" for the
  // drive test below.
  if (StartsWithNoCase(decoded, L"\\\\localhost\\")) decoded = decoded.substr(11);
  // "\\\C:\..." and "\C:\...": the drive after the slashes.
  std::size_t lead = decoded.find_first_not_of(L'\\');
  if (lead != std::wstring::npos && IsDriveOnly(decoded.substr(lead))) return decoded.substr(lead);
  // Exactly two leading backslashes mean a host. The result is not yet normalized;
  // ResolveListEntry passes it to NormalLocalPath.
  if (lead == 2) return decoded;  // \\host\share
  return std::wstring();
}

// An address's path with "." and ".." segments taken out (the query and fragment kept).
std::wstring NormalAddress(const std::wstring& address) {
  std::size_t authority = address.find(L"://");
  if (authority == std::wstring::npos) return std::wstring();
  std::size_t pathAt = address.find_first_of(L"/?#", authority + 3);
  // With nothing between "://" and the path, query or end there is no host, and the address is
  // refused.
  if (pathAt == authority + 3 || authority + 3 >= address.size()) return std::wstring();  // no host
  if (pathAt == std::wstring::npos) return address;
  std::size_t tailAt = address.find_first_of(L"?#", pathAt);
  if (tailAt == std::wstring::npos) tailAt = address.size();
  std::wstring path = address.substr(pathAt, tailAt - pathAt);
  std::vector<std::wstring> parts;
  std::size_t at = 0;
  bool endsInFolder = false;
  // Runs with at equal to the size as well, so "/a/" yields a last empty part and keeps its
  // closing slash.
  while (at <= path.size()) {
    std::size_t end = path.find(L'/', at);
    if (end == std::wstring::npos) end = path.size();
    std::wstring part = path.substr(at, end - at);
    endsInFolder = part == L"." || part == L"..";
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != L"." && !(part.empty() && at == 0)) {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::wstring out = address.substr(0, pathAt);
  for (const std::wstring& part : parts) out += L"/" + part;
  if (endsInFolder || out.size() == pathAt) out += L"/";
  return out + address.substr(tailAt);
}

// Needs a base with "://" in it, which ResolveListEntry ensures by calling this for http and https
// bases only.
std::wstring JoinAddress(const std::wstring& base, std::wstring entry) {
  std::replace(entry.begin(), entry.end(), L'\\', L'/');
  std::size_t authority = base.find(L"://");
  std::size_t pathAt = base.find_first_of(L"/?#", authority + 3);
  std::wstring origin = base.substr(0, pathAt);
  // "//host/a" takes just the scheme of the base. This comes before the single-slash test, which
  // would match it too and keep the base's host.
  if (entry.compare(0, 2, L"//") == 0) return NormalAddress(base.substr(0, authority + 1) + entry);
  if (!entry.empty() && entry[0] == L'/') return NormalAddress(origin + entry);
  std::wstring folder = L"/";
  if (pathAt != std::wstring::npos && base[pathAt] == L'/') {
    std::wstring path = base.substr(pathAt, base.find_first_of(L"?#", pathAt) - pathAt);
    folder = path.substr(0, path.rfind(L'/') + 1);
  }
  return NormalAddress(origin + folder + entry);
}

// The part of an address or path that names the file: no query or fragment for an address.
std::wstring NamePart(const std::wstring& name) {
  std::wstring n = name;
  // Cut for addresses only, since "#" is allowed in a file name; it also keeps a slash inside a
  // query from being taken for the last separator.
  if (name.find(L"://") != std::wstring::npos) n = n.substr(0, n.find_first_of(L"?#"));
  std::size_t slash = n.find_last_of(L"\\/");
  return slash == std::wstring::npos ? n : n.substr(slash + 1);
}

std::wstring LimitTitle(std::wstring title) {
  title = Trim(title);
  if (title.size() > kMaxEntryTitle) title.resize(kMaxEntryTitle);
  return title;
}

// Lines of the text, each at most kMaxListLine characters (a longer one comes back empty and
// flagged).
template <typename F>
void ForEachLine(const std::wstring& text, F&& line) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Either character ends a line, so CR LF yields an extra empty line that the callbacks must
    // pass over. A callback returning false ends the walk.
    std::size_t end = text.find_first_of(L"\r\n", at);
    if (end == std::wstring::npos) end = text.size();
    bool tooLong = end - at > kMaxListLine;
    if (!line(tooLong ? std::wstring() : text.substr(at, end - at), tooLong)) return;
    at = end + 1;
  }
}

void AddEntry(ListRead& read, const std::wstring& entry, const std::wstring& title, const std::wstring& base) {
  // Tested before the entry is resolved, so what lies past the limit is not counted as refused.
  if (read.entries.size() >= kMaxListEntries) {
    read.truncated = true;
    return;
  }
  std::wstring target = ResolveListEntry(entry, base);
  if (target.empty()) {
    ++read.refused;
    return;
  }
  read.entries.push_back({target, LimitTitle(title)});
}

void ReadM3u(const std::wstring& text, const std::wstring& base, ListRead& read) {
  std::wstring title;
  ForEachLine(text, [&](const std::wstring& raw, bool tooLong) {
    if (tooLong) {
      ++read.refused;
      // The pending title belonged to the line that was dropped and must not pass to the next
      // entry.
      title.clear();
      return true;
    }
    std::wstring line = Trim(raw);
    if (line.empty()) return true;
    if (line[0] == L'#') {
      if (StartsWithNoCase(line, L"#EXTINF:")) {
        // "#EXTINF:<seconds> <attributes>,<title>": a comma inside a quoted attribute is not
        // the one before the title.
        bool quoted = false;
        std::size_t comma = std::wstring::npos;
        // Starts after the 8 characters of "#EXTINF:". In "#EXTINF:-1 name="a,b",Song" the first
        // comma is inside quotes, so the title is "Song"; with no comma outside quotes the title
        // is empty.
        for (std::size_t i = 8; i < line.size() && comma == std::wstring::npos; ++i) {
          if (line[i] == L'"') quoted = !quoted;
          else if (line[i] == L',' && !quoted) comma = i;
        }
        title = comma == std::wstring::npos ? std::wstring() : line.substr(comma + 1);
      }
      return true;
    }
    AddEntry(read, line, title, base);
    // A title serves one entry. Blank lines and other "#" lines before that entry leave it in
    // place.
    title.clear();
    return !read.truncated;
  });
}

void ReadPls(const std::wstring& text, const std::wstring& base, ListRead& read) {
  struct Numbered {
    std::wstring file, title;
  };
  // Keyed by number, because a file's FileN and TitleN lines may come in any order; the map then
  // gives the entries in numeric order, not line order.
  std::map<unsigned, Numbered> numbered;
  ForEachLine(text, [&](const std::wstring& raw, bool tooLong) {
    if (tooLong) return true;
    std::wstring line = Trim(raw);
    std::size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) return true;
    std::wstring key = Trim(line.substr(0, eq));
    for (wchar_t& c : key) c = Lower(c);
    bool file = key.compare(0, 4, L"file") == 0;
    bool title = key.compare(0, 5, L"title") == 0;
    if (!file && !title) return true;
    std::wstring digits = key.substr(file ? 4 : 5);
    // Keys such as "filename" are passed over here, and six digits at most keep std::stoul from
    // overflowing.
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of(L"0123456789") != std::wstring::npos)
      return true;
    unsigned n = static_cast<unsigned>(std::stoul(digits));
    // Only a new number is stopped at the limit; a known one can still receive its title or file.
    // A repeated key replaces the earlier value.
    if (numbered.find(n) == numbered.end() && numbered.size() >= kMaxListEntries) {
      read.truncated = true;
      return true;
    }
    (file ? numbered[n].file : numbered[n].title) = Trim(line.substr(eq + 1));
    return true;
  });
  bool truncated = read.truncated;
  for (const auto& [n, e] : numbered)
    if (!e.file.empty()) AddEntry(read, e.file, e.title, base);
  read.truncated = read.truncated || truncated;
}

}  // namespace

ListFormat ListFormatOfName(const std::wstring& name) {
  std::wstring n = NamePart(name);
  std::size_t dot = n.rfind(L'.');
  if (dot == std::wstring::npos) return ListFormat::None;
  std::wstring ext = n.substr(dot + 1);
  for (wchar_t& c : ext) c = Lower(c);
  if (ext == L"m3u" || ext == L"m3u8") return ListFormat::M3u;
  if (ext == L"pls") return ListFormat::Pls;
  return ListFormat::None;
}

ListFormat ListFormatOfContentType(const std::string& contentType) {
  // Parameters are cut and letter case is ignored: "Audio/X-MpegURL; charset=utf-8" matches as
  // M3U.
  std::string t = contentType.substr(0, contentType.find(';'));
  std::size_t b = t.find_first_not_of(" \t");
  if (b == std::string::npos) return ListFormat::None;
  t = t.substr(b, t.find_last_not_of(" \t") - b + 1);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* m3u : {"audio/x-mpegurl", "audio/mpegurl", "application/x-mpegurl", "application/mpegurl",
                          "application/vnd.apple.mpegurl", "audio/x-mpequrl"})
    if (t == m3u) return ListFormat::M3u;
  if (t == "audio/x-scpls" || t == "audio/scpls") return ListFormat::Pls;
  return ListFormat::None;
}

bool IsStreamPlaylist(const std::string& bytes) {
  // A media playlist must give its target duration, a master playlist its variants.
  std::size_t n = std::min(bytes.size(), kMaxListFileBytes);
  for (std::size_t at = 0; at < n;) {
    // Each pass starts at the first visible character of a line, so a tag counts only at the
    // beginning of one, and the search stays within the byte limit.
    std::size_t start = bytes.find_first_not_of(" \t\r\n", at);
    if (start == std::string::npos || start >= n) break;
    if (StartsWith(bytes, start, "#EXT-X-TARGETDURATION") || StartsWith(bytes, start, "#EXT-X-STREAM-INF"))
      return true;
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    at = end;
  }
  return false;
}

std::wstring DecodeListText(const std::string& bytes, const GbkDecoder& gbk) {
  std::string b = bytes.size() > kMaxListFileBytes ? bytes.substr(0, kMaxListFileBytes) : bytes;
  bool marked = b.size() >= 3 && StartsWith(b, 0, "\xEF\xBB\xBF");
  if (marked) b.erase(0, 3);
  std::wstring text;
  // UTF-8 is tried before GBK because it is strict: GBK text seldom passes as UTF-8, while many
  // UTF-8 byte pairs are valid GBK and would come out as wrong characters.
  if (DecodeUtf8(b, &text)) return text;
  if (marked) {
    // Marked as UTF-8 but cut or damaged: what decodes, the rest as replacement characters.
    text.clear();
    std::string one;
    for (std::size_t i = 0; i < b.size();) {
      std::size_t len = 1;
      unsigned char c = static_cast<unsigned char>(b[i]);
      // Takes the length the lead byte announces; a stray continuation byte keeps 1 and fails to
      // decode.
      if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      std::wstring part;
      if (i + len <= b.size() && DecodeUtf8(b.substr(i, len), &part)) {
        text += part;
        i += len;
      } else {
        text += static_cast<wchar_t>(0xFFFD);
        // Moves on by one byte only, so a good character right after the damage is still found.
        ++i;
      }
    }
    return text;
  }
  if (gbk && gbk(b, &text)) return text;
  // A decoder that failed may have left part of its output behind. The last resort keeps ASCII,
  // which is enough for plain names and the list's own keywords.
  text.clear();
  for (char c : b) text += static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : static_cast<wchar_t>(0xFFFD);
  return text;
}

std::wstring ResolveListEntry(const std::wstring& raw, const std::wstring& base) {
  std::wstring entry = Trim(raw);
  if (entry.empty() || entry.size() > kMaxEntryPath) return std::wstring();
  for (wchar_t c : entry)
    if (c < 0x20 || c == 0x7F) return std::wstring();
  // Where the list came from decides what its entries may name: a list from http or https can lead
  // only to http and https addresses, not to local files or shares.
  bool fromNetwork = IsHttpAddress(base);
  std::wstring scheme = SchemeOf(entry);
  if (scheme == L"http" || scheme == L"https") return NormalAddress(entry);
  if (scheme == L"file") {
    if (fromNetwork) return std::wstring();
    return NormalLocalPath(FileUrlPath(entry));
  }
  if (!scheme.empty()) return std::wstring();
  if (fromNetwork) {
    // Local forms have no place in a list from the network.
    if (IsDriveOnly(entry) || entry.compare(0, 2, L"\\\\") == 0) return std::wstring();
    return JoinAddress(base, entry);
  }
  // Only now, with addresses already handled, can slashes be turned; "//host/share/a" becomes a
  // share path this way.
  std::replace(entry.begin(), entry.end(), L'/', L'\\');
  if (IsDriveAbsolute(entry) || entry.compare(0, 2, L"\\\\") == 0) return NormalLocalPath(entry);
  // "C:a.mp3" is taken from the root of the drive, as "C:\a.mp3", and not from a current folder.
  if (IsDriveOnly(entry)) return NormalLocalPath(entry.substr(0, 2) + L"\\" + entry.substr(2));
  // The folder has no closing backslash: "C:\a.m3u" gives "C:", which RootLength accepts. A base
  // without a folder gives an empty one, and relative entries are then refused.
  std::wstring folder = base.substr(0, base.find_last_of(L'\\') == std::wstring::npos ? 0 : base.find_last_of(L'\\'));
  if (RootLength(folder) == 0) return std::wstring();
  // One leading backslash means the root of the list's own drive or share.
  if (entry[0] == L'\\') return NormalLocalPath(folder.substr(0, RootLength(folder)) + entry);
  return NormalLocalPath(folder + L"\\" + entry);
}

ListRead ReadPlaylist(const std::string& bytes, ListFormat format, const std::wstring& base, const GbkDecoder& gbk) {
  ListRead read;
  std::wstring text = DecodeListText(bytes, gbk);
  read.truncated = bytes.size() > kMaxListFileBytes;
  // Without a known format the first visible text decides: "[playlist]" means PLS and everything
  // else is read as M3U, which also suits a bare list of paths.
  if (format == ListFormat::None) {
    std::size_t first = text.find_first_not_of(L" \t\r\n");
    bool pls = first != std::wstring::npos && StartsWithNoCase(text.substr(first), L"[playlist]");
    format = pls ? ListFormat::Pls : ListFormat::M3u;
  }
  bool cut = read.truncated;
  if (format == ListFormat::Pls)
    ReadPls(text, base, read);
  else
    ReadM3u(text, base, read);
  read.truncated = read.truncated || cut;
  return read;
}

std::string WritePlaylistM3u8(const std::vector<ListEntry>& entries, const std::wstring& listPath) {
  std::size_t slash = listPath.find_last_of(L'\\');
  std::wstring folder = slash == std::wstring::npos ? std::wstring() : listPath.substr(0, slash + 1);
  std::string out = "#EXTM3U\r\n";
  for (const ListEntry& e : entries) {
    std::wstring title = e.title.empty() ? NamePart(e.target) : e.title;
    // A line break in the title would end the "#EXTINF" line early and make the rest look like an
    // entry.
    for (wchar_t& c : title)
      if (c < 0x20) c = L' ';
    std::wstring target = e.target;
    auto same = [](const std::wstring& a, const std::wstring& b) {  // Windows names: any case
      return a.size() == b.size() &&
             std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return Lower(x) == Lower(y); });
    };
    // For a list in "D:\v\", the target "D:\v\s\a.mp4" can be written as "s\a.mp4". The read-back
    // below keeps the whole path where that fails: a name starting with a space would come back
    // trimmed.
    bool inside = !folder.empty() && target.size() > folder.size() && !IsHttpAddress(target) &&
                  same(folder, target.substr(0, folder.size()));
    // Relative only where it reads back as the same file (a name starting with "#" would be a
    // remark).
    if (inside && target[folder.size()] != L'#' && same(ResolveListEntry(target.substr(folder.size()), listPath), target))
      target = target.substr(folder.size());
    out += "#EXTINF:-1," + ToUtf8(title) + "\r\n" + ToUtf8(target) + "\r\n";
  }
  return out;
}

std::vector<std::wstring> FolderMediaList(const std::wstring& folder, const FolderLister& list, const NameLess& less,
                                          int maxDepth, std::size_t maxCount) {
  std::vector<std::wstring> out;
  // Goes depth first: a folder's own files in sorted order, then its subfolders. maxDepth 0 takes
  // the top folder alone, and maxCount is checked again before each file is added.
  std::function<void(const std::wstring&, int)> walk = [&](const std::wstring& dir, int depth) {
    if (out.size() >= maxCount) return;
    FolderListing listing = list(dir);
    std::vector<std::wstring> files, folders;
    for (const std::wstring& f : listing.files)
      if (IsMediaName(f) && f.find_first_of(L"\\/") == std::wstring::npos) files.push_back(f);
    // "." and ".." would make the walk revisit folders, and a name holding a separator could lead
    // out of the one being listed.
    for (const std::wstring& f : listing.folders)
      if (f != L"." && f != L".." && !f.empty() && f.find_first_of(L"\\/") == std::wstring::npos)
        folders.push_back(f);
    std::stable_sort(files.begin(), files.end(), less);
    std::stable_sort(folders.begin(), folders.end(), less);
    for (const std::wstring& f : files) {
      if (out.size() >= maxCount) return;
      out.push_back(dir + L"\\" + f);
    }
    if (depth >= maxDepth) return;
    for (const std::wstring& f : folders) walk(dir + L"\\" + f, depth + 1);
  };
  // Closing backslashes go because the walk adds its own; the lister is therefore handed "C:" for
  // a drive's root.
  std::wstring root = folder;
  while (root.size() > 3 && root.back() == L'\\') root.pop_back();
  if (root.size() == 3 && root.back() == L'\\') root.pop_back();  // "C:\" -> "C:"
  walk(root, 0);
  return out;
}

}  // namespace qv

#include "aplayer/stream/hls_session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <numeric>

namespace aplayer {

namespace {

const char kPrefix[] = "file:/qvhls/";
const char kStandInName[] = "variant.m3u8";
// Lookup cuts this off by its length of 3, so the two have to change together.
const char kStandInSegment[] = "seq";

bool HasPrefix(const std::string& s, const char* p) { return s.compare(0, std::char_traits<char>::length(p), p) == 0; }

// Only s is lowered, so p must be given in lower case.
bool HasPrefixNoCase(const std::string& s, const char* p) {
  std::size_t n = std::char_traits<char>::length(p);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

// The path with "." and ".." segments resolved (RFC 3986 5.2.4, on a path starting with "/").
std::string WithoutDots(const std::string& path) {
  // "/a/b/../c/." gives "/a/c/": b is taken back by "..", and the final "." names a folder, hence
  // the slash at the end. A ".." at the root is dropped. Empty segments are kept, so "/a/" keeps
  // its last slash.
  std::vector<std::string> out;
  std::size_t at = 1;
  bool folder = false;
  while (at <= path.size()) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string seg = path.substr(at, end - at);
    folder = seg == "." || seg == "..";
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
    } else if (seg != ".") {
      out.push_back(seg);
    }
    at = end + 1;
  }
  std::string joined;
  for (const std::string& s : out) joined += "/" + s;
  return folder || joined.empty() ? joined + "/" : joined;
}

// The extension of an address's last path segment ("ts", "m4s"), if it is a plain one.
std::string ExtensionOf(const std::string& address, const std::string& fallback) {
  // The query goes first, as it may hold dots and slashes of its own.
  std::string path = address.substr(0, address.find_first_of("?#"));
  std::size_t slash = path.rfind('/'), dot = path.rfind('.');
  // A dot before the last slash belongs to a folder or the host, not to a file name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fallback;
  std::string ext = path.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return fallback;
  for (char& c : ext) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return fallback;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext;
}

// CR, LF and CR LF each end one line. Blank lines stay in as empty strings, which the rewriting
// skips, and text beyond the size cap is left out.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t n = std::min(text.size(), kMaxHlsPlaylistBytes);
  for (std::size_t at = 0; at < n;) {
    std::size_t end = std::min(text.find_first_of("\r\n", at), n);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
    if (at < n && text[at - 1] == '\r' && text[at] == '\n') ++at;
  }
  return lines;
}

// The value of NAME=value or NAME="value" in an attribute list; empty when absent.
std::string Attribute(const std::string& list, const std::string& name) {
  // Commas inside quotes do not start a new attribute, so CODECS="x,y" is stepped over whole. A
  // name counts only at the start or after a comma or colon, which keeps BANDWIDTH from matching
  // inside AVERAGE-BANDWIDTH.
  bool quoted = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '"') quoted = !quoted;
    bool start = !quoted && (i == 0 || list[i - 1] == ',' || list[i - 1] == ':');
    if (!start || list.compare(i, name.size(), name) != 0 || i + name.size() >= list.size() ||
        list[i + name.size()] != '=')
      continue;
    std::size_t v = i + name.size() + 1;
    if (v < list.size() && list[v] == '"') {
      std::size_t close = list.find('"', v + 1);
      return list.substr(v + 1, close == std::string::npos ? std::string::npos : close - v - 1);
    }
    // Without a further comma the count is huge and substr stops at the end of the list.
    return list.substr(v, list.find(',', v) - v);
  }
  return std::string();
}

// The line with its URI="..." attribute replaced.
std::string WithUri(const std::string& line, const std::string& uri) {
  std::size_t at = line.find("URI=\"");
  if (at == std::string::npos) return line;
  std::size_t close = line.find('"', at + 5);
  // When the closing quote is missing, one is added and the rest of the line is dropped.
  return line.substr(0, at + 5) + uri + (close == std::string::npos ? "\"" : line.substr(close));
}

}  // namespace

// Resolves a playlist's reference against the address it was read from. With a base path of
// /a/b.m3u8, "../c/d.ts" gives /c/d.ts, "/x.ts" gives /x.ts and "?n=2" gives /a/b.m3u8?n=2. An
// empty result means the reference cannot be used.
std::string JoinHlsAddress(const std::string& base, const std::string& ref) {
  if (ref.empty()) return std::string();
  std::size_t colon = ref.find(':');
  // A colon marks a scheme only if it comes before any slash, query or fragment; "a/b:c" is an
  // ordinary relative path.
  if (colon != std::string::npos && colon < ref.find_first_of("/?#")) {
    // A scheme of its own: only the web's.
    return HasPrefixNoCase(ref, "http://") || HasPrefixNoCase(ref, "https://") ? ref : std::string();
  }
  std::size_t authority = base.find("://");
  if (authority == std::string::npos) return std::string();
  std::size_t pathAt = std::min(base.find_first_of("/?#", authority + 3), base.size());
  std::string origin = base.substr(0, pathAt);
  // A reference starting with "//" names its own host and takes just the scheme from the base.
  if (HasPrefix(ref, "//")) return base.substr(0, authority + 1) + ref;
  std::size_t tailAt = std::min(base.find_first_of("?#", pathAt), base.size());
  std::string path = base.substr(pathAt, tailAt - pathAt);
  if (path.empty()) path = "/";
  if (ref[0] == '?') return origin + path + ref;
  std::size_t refTail = std::min(ref.find_first_of("?#"), ref.size());
  std::string refPath = ref.substr(0, refTail);
  // An empty path (a bare fragment) keeps the base's; a leading slash replaces it whole; anything
  // else replaces what follows the last slash.
  std::string merged = refPath.empty() ? path : refPath[0] == '/' ? refPath : path.substr(0, path.rfind('/') + 1) + refPath;
  return origin + WithoutDots(merged) + ref.substr(refTail);
}

// ---- the choice of variant ---------------------------------------------------------------------

void HlsAdaptation::Reset(std::vector<long long> bandwidths, std::vector<int> heights, int maxHeight) {
  bandwidth_ = std::move(bandwidths);
  height_ = std::move(heights);
  // Keeps both lists the same length; a height filled in here is 0, which Fits takes as unknown
  // and lets through.
  height_.resize(bandwidth_.size());
  maxHeight_ = maxHeight;
  fastRuns_ = 0;
  throughput_ = 0;
  current_ = 0;  // the master's first is its author's default
  if (!bandwidth_.empty() && !Fits(0)) {
    // Far bigger than the window: the best one that fits, else the smallest.
    int best = -1, smallest = 0;
    for (int i = 0; i < static_cast<int>(bandwidth_.size()); ++i) {
      if (Fits(i) && (best < 0 || bandwidth_[i] > bandwidth_[best])) best = i;
      if (height_[i] < height_[smallest]) smallest = i;
    }
    current_ = best >= 0 ? best : smallest;
  }
}

// A limit or height of 0 or less means unknown and always fits. With a window of 720 lines a
// height of 1080 just fits (2160 <= 2160) and 1081 does not.
bool HlsAdaptation::Fits(int i) const {
  // Up to half again the window's height: a 1080-line variant still suits a window a little
  // smaller than the screen.
  return maxHeight_ <= 0 || height_[i] <= 0 || height_[i] * 2 <= maxHeight_ * 3;
}

// Takes one segment's size, arrival time and playing time, and gives the variant to use from now
// on. Stepping down may skip several variants at once; stepping up goes to the next one.
int HlsAdaptation::Measured(long long bytes, long long ms, double seconds) {
  if (bandwidth_.empty() || bytes <= 0) return current_;
  // Bytes per millisecond times 8000 is bits per second: 1000000 bytes in 2000 ms is 4000000. A
  // time of 0 counts as 1 ms.
  double bps = bytes * 8000.0 / static_cast<double>(std::max<long long>(ms, 1));
  // A smoothed rate, used only for stepping up: 4 Mb/s followed by a segment at 9 Mb/s gives 6
  // Mb/s.
  throughput_ = throughput_ <= 0 ? bps : 0.6 * throughput_ + 0.4 * bps;
  auto allowed = [this](int i) { return Fits(i); };
  // A segment that took longer to arrive than it plays drains the buffer: down at once, to the
  // best the last segment's rate carries.
  bool draining = seconds > 0 && ms > seconds * 1000.0;
  // Also steps down when the rate fell below the variant's own bandwidth, even if the segment
  // still came in time.
  if (draining || bps < static_cast<double>(bandwidth_[current_])) {
    int pick = -1, lowest = 0;
    for (int i = 0; i < static_cast<int>(bandwidth_.size()); ++i) {
      if (bandwidth_[i] < bandwidth_[lowest]) lowest = i;
      // A fifth is kept in reserve: at 2000000 bits per second the pick is the largest variant of
      // at most 1600000.
      if (allowed(i) && bandwidth_[i] <= bps * 0.8 && bandwidth_[i] < bandwidth_[current_] &&
          (pick < 0 || bandwidth_[i] > bandwidth_[pick]))
        pick = i;
    }
    // If none qualifies, the lowest bandwidth is taken whatever its height; when that is the
    // current one, nothing changes.
    current_ = pick >= 0 ? pick : (bandwidth_[lowest] < bandwidth_[current_] ? lowest : current_);
    fastRuns_ = 0;
    return current_;
  }
  // Up one step only after two segments in a row came well faster than it needs.
  int up = -1;
  for (int i = 0; i < static_cast<int>(bandwidth_.size()); ++i)
    if (allowed(i) && bandwidth_[i] > bandwidth_[current_] && (up < 0 || bandwidth_[i] < bandwidth_[up])) up = i;
  // Both the smoothed and the latest rate must pass, so neither one lucky segment nor an old good
  // average is enough. A variant of 4000000 needs more than 6000000.
  if (up >= 0 && throughput_ > 1.5 * static_cast<double>(bandwidth_[up]) && bps > 1.5 * static_cast<double>(bandwidth_[up])) {
    if (++fastRuns_ >= 2) {
      current_ = up;
      fastRuns_ = 0;
    }
  } else {
    fastRuns_ = 0;
  }
  return current_;
}

// ---- names ---------------------------------------------------------------------------------------

HlsSession::HlsSession(std::string topAddress, int maxHeight) : maxHeight_(maxHeight) {
  // The table is still empty, so the top playlist gets id 0.
  IdOf(topAddress, Kind::kPlaylist);
}

std::string HlsSession::Name(int id, const std::string& ext) const { return kPrefix + std::to_string(id) + "." + ext; }

// The same address and kind always get the same id, so segments keep their names when a live
// playlist is read again. The kind is part of the key because one address may be used in two ways.
// Ids are indexes into names_, so entries must not be removed or reordered.
int HlsSession::IdOf(const std::string& address, Kind kind) {
  std::string key = std::to_string(static_cast<int>(kind)) + " " + address;
  auto it = ids_.find(key);
  if (it != ids_.end()) return it->second;
  int id = static_cast<int>(names_.size());
  names_.emplace_back(address, kind);
  ids_[key] = id;
  return id;
}

HlsSession::Target HlsSession::Lookup(const std::string& raw) {
  std::lock_guard<std::mutex> g(lock_);
  std::string name = raw;
  if (HasPrefix(name, "crypto+") || HasPrefix(name, "crypto:")) name = name.substr(7);
  Target t;
  if (!HasPrefix(name, kPrefix)) return t;
  std::string rest = name.substr(sizeof kPrefix - 1);
  if (rest == kStandInName && IsMaster()) {
    t.kind = Kind::kStandIn;
    return t;
  }
  bool standIn = HasPrefix(rest, kStandInSegment);
  std::string digits = rest.substr(standIn ? 3 : 0, rest.find('.') - (standIn ? 3 : 0));
  // 18 digits always fit a long long. The check also turns away "none", the name MapUri gives to
  // addresses that may not be opened.
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return t;
  long long n = std::atoll(digits.c_str());
  if (standIn) {
    if (!IsMaster()) return t;
    t.kind = Kind::kStandInSegment;
    t.sequence = n;
    return t;
  }
  if (n < 0 || n >= static_cast<long long>(names_.size())) return t;
  t.address = names_[static_cast<std::size_t>(n)].first;
  t.kind = names_[static_cast<std::size_t>(n)].second;
  return t;
}

std::string HlsSession::MapUri(const std::string& uri, const std::string& from, Kind kind) {
  std::string address = JoinHlsAddress(from, uri);
  // Another scheme (a DRM key, data:): a name that opens nothing.
  if (address.empty()) return std::string(kPrefix) + "none";
  const char* fallback = kind == Kind::kKey ? "key" : kind == Kind::kPlaylist ? "m3u8" : "ts";
  return Name(IdOf(address, kind), ExtensionOf(address, fallback));
}

// ---- playlists -------------------------------------------------------------------------------

std::string HlsSession::MapTagUri(const std::string& line, const std::string& from) {
  std::size_t colon = line.find(':');
  // Tags without a quoted URI pass through unchanged.
  if (line.empty() || line[0] != '#' || colon == std::string::npos || line.find("URI=\"") == std::string::npos)
    return line;
  std::string uri = Attribute(line.substr(colon + 1), "URI");
  // Keys, rendition lists; anything else a tag names (init sections, parts) reads as a segment.
  Kind kind = HasPrefix(line, "#EXT-X-KEY:") || HasPrefix(line, "#EXT-X-SESSION-KEY:") ? Kind::kKey
              : HasPrefix(line, "#EXT-X-MEDIA:") || HasPrefix(line, "#EXT-X-I-FRAME-STREAM-INF:") ? Kind::kPlaylist
                                                                                                  : Kind::kSegment;
  return WithUri(line, MapUri(uri, from, kind));
}

std::string HlsSession::Rewrite(const std::string& text, const std::string& from, const Target& target) {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> lines = Lines(text);
  // The variants are taken from a master just once, while the list is empty; ids and segment
  // records that depend on it then stay in step. Everything else is rewritten as a media playlist.
  bool master = std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return HasPrefix(l, "#EXT-X-STREAM-INF:"); });
  if (master && target.kind == Kind::kPlaylist && variants_.empty()) return RewriteMaster(lines, from);
  bool standIn = target.kind == Kind::kStandIn;
  return RewriteMedia(lines, from, standIn, standIn ? adaptation_.Current() : -1);
}

std::string HlsSession::RewriteMaster(const std::vector<std::string>& lines, const std::string& from) {
  std::string out;
  std::string pending;  // attributes of a #EXT-X-STREAM-INF waiting for its address
  bool waiting = false;
  for (const std::string& line : lines) {
    if (HasPrefix(line, "#EXT-X-STREAM-INF:")) {
      pending = line.substr(18);
      waiting = true;
    } else if (HasPrefix(line, "#EXT-X-I-FRAME-STREAM-INF")) {
      // Trick-play pictures only: not a variant to play.
    } else if (!line.empty() && line[0] != '#') {
      // An address that no #EXT-X-STREAM-INF announced is left out.
      if (!waiting) continue;
      waiting = false;
      HlsVariant v;
      v.address = JoinHlsAddress(from, line);
      v.attributes = pending;
      // A missing BANDWIDTH reads as 0.
      v.bandwidth = std::atoll(Attribute(pending, "BANDWIDTH").c_str());
      std::string resolution = Attribute(pending, "RESOLUTION");
      std::size_t x = resolution.find('x');
      if (x != std::string::npos) v.height = std::atoi(resolution.c_str() + x + 1);
      if (!v.address.empty()) variants_.push_back(v);
    } else if (!line.empty()) {
      out += MapTagUri(line, from) + "\n";
    }
  }
  if (variants_.empty()) return out;
  std::vector<long long> bandwidths;
  std::vector<int> heights;
  for (const HlsVariant& v : variants_) {
    bandwidths.push_back(v.bandwidth);
    heights.push_back(v.height);
  }
  adaptation_.Reset(bandwidths, heights, maxHeight_);
  // One segment record per variant, with the same index as in variants_.
  segments_.assign(variants_.size(), {});
  out += "#EXT-X-STREAM-INF:" + variants_[static_cast<std::size_t>(adaptation_.Current())].attributes + "\n";
  out += std::string(kPrefix) + kStandInName + "\n";
  return out;
}

std::string HlsSession::RewriteMedia(const std::vector<std::string>& lines, const std::string& from, bool standIn,
                                     int variant) {
  std::string out;
  long long sequence = 0;
  double seconds = 0;
  for (const std::string& line : lines) {
    if (HasPrefix(line, "#EXT-X-MEDIA-SEQUENCE:")) {
      // A decimal-integer: a sign or another tail is not one, and the names of its segments
      // (digits only) would not be found again.
      std::string value = line.substr(22);
      std::size_t digits = value.find_first_not_of("0123456789");
      if (digits == std::string::npos) digits = value.size();
      // "12x" counts as 12. The limit of 15 digits leaves room to count on and stays within the 18
      // that Lookup accepts.
      sequence = digits > 0 && digits <= 15 ? std::atoll(value.substr(0, digits).c_str()) : 0;
      out += line + "\n";
    } else if (HasPrefix(line, "#EXTINF:")) {
      // Reading stops at the comma before the title: "#EXTINF:6.006,abc" gives 6.006.
      seconds = std::atof(line.c_str() + 8);
      out += line + "\n";
    } else if (!line.empty() && line[0] != '#') {
      if (standIn && variant >= 0) {
        std::string address = JoinHlsAddress(from, line);
        auto& known = segments_[static_cast<std::size_t>(variant)];
        known[sequence] = {address, seconds};
        // A live stream runs on for hours: only the recent part is kept.
        while (known.size() > 4096) known.erase(known.begin());
        out += std::string(kPrefix) + kStandInSegment + std::to_string(sequence) + "." + ExtensionOf(address, "ts") + "\n";
      } else {
        out += MapUri(line, from, Kind::kSegment) + "\n";
      }
      ++sequence;
      // A segment without its own #EXTINF must not inherit the time of the one before.
      seconds = 0;
    } else if (!line.empty()) {
      out += MapTagUri(line, from) + "\n";
    }
  }
  return out;
}

// ---- the stand-in variant ------------------------------------------------------------------

int HlsSession::CurrentVariant() {
  std::lock_guard<std::mutex> g(lock_);
  return adaptation_.Current();
}

std::string HlsSession::StandInAddress() {
  std::lock_guard<std::mutex> g(lock_);
  return variants_.empty() ? std::string() : variants_[static_cast<std::size_t>(adaptation_.Current())].address;
}

// Looks in the current variant first, then in the others in their listed order: with three
// variants and the third current, the order is 2, 0, 1. Gives an empty string, and leaves *seconds
// alone, when none lists the number.
std::string HlsSession::StandInSegment(long long sequence, double* seconds) {
  std::lock_guard<std::mutex> g(lock_);
  if (variants_.empty()) return std::string();
  std::vector<int> order(variants_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_partition(order.begin(), order.end(), [this](int i) { return i == adaptation_.Current(); });
  for (int v : order) {
    auto it = segments_[static_cast<std::size_t>(v)].find(sequence);
    if (it == segments_[static_cast<std::size_t>(v)].end()) continue;
    if (seconds) *seconds = it->second.second;
    return it->second.first;
  }
  return std::string();
}

// Tells which playlist to fetch before StandInSegment can answer from the current variant. The
// fetch itself happens in the caller, outside the lock, so other calls are not held up by the
// network.
int HlsSession::VariantToRead(long long sequence) {
  std::lock_guard<std::mutex> g(lock_);
  if (variants_.empty()) return -1;
  int v = adaptation_.Current();
  return segments_[static_cast<std::size_t>(v)].count(sequence) ? -1 : v;
}

std::string HlsSession::VariantAddress(int variant) {
  std::lock_guard<std::mutex> g(lock_);
  return variant >= 0 && variant < static_cast<int>(variants_.size()) ? variants_[static_cast<std::size_t>(variant)].address
                                                                       : std::string();
}

// Called for its side effect: the rewritten text is dropped and the segments recorded under the
// variant remain. The index comes from the caller because the current variant may have changed
// during the fetch.
void HlsSession::VariantRead(int variant, const std::string& text, const std::string& from) {
  std::lock_guard<std::mutex> g(lock_);
  if (variant < 0 || variant >= static_cast<int>(variants_.size())) return;
  RewriteMedia(Lines(text), from, true, variant);
}

void HlsSession::SegmentDone(long long bytes, long long ms, double seconds) {
  std::lock_guard<std::mutex> g(lock_);
  adaptation_.Measured(bytes, ms, seconds);
}

}  // namespace aplayer

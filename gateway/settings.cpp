/*
 * Turns config text into a Settings object, and its access fields into an AccessPolicy.
 * LoadSettingsFile hands a whole file to ParseSettings, which looks up each line's key in a table
 * of setters; a setter checks the value and writes it straight into the caller's object.
 * MakeAccessPolicy is a separate, later step: client and proxy networks stay plain text until it
 * parses them, so a malformed one passes ParseSettings and fails there. Failures come back as
 * false plus an error text.
 */
#include "gateway/settings.h"

#include "gateway/access.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace qvgate {
namespace {

// Carriage returns count as blanks because lines are split at newlines only, so CRLF files leave
// one at each line's end.
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Matches exact lower-case words, so "On" is refused. `out` keeps its value when the word is
// unknown.
bool ToBool(const std::string& v, bool& out) {
  if (v == "on" || v == "true" || v == "yes" || v == "1") return out = true, true;
  if (v == "off" || v == "false" || v == "no" || v == "0") return out = false, true;
  return false;
}

// Digits only: a sign or an inner space fails. The 12-digit cap, checked before the loop, keeps n
// below 10^12, so the sum cannot overflow. `out` changes only on success.
bool ToNumber(const std::string& v, long long low, long long high, long long& out) {
  if (v.empty() || v.size() > 12) return false;
  long long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return false;
  out = n;
  return true;
}

}  // namespace

// Applies lines in order over what `s` already holds: a repeated key replaces a single value but
// adds to a list. Parsing stops at the first bad line with the earlier ones applied, so use `s`
// only after true.
bool ParseSettings(const std::string& text, Settings& s, std::string& error) {
  using Setter = std::function<bool(const std::string&)>;
  // The setters keep references into `s`, which is fine while the table lives no longer than this
  // call.
  auto flag = [](bool& field) { return Setter([&field](const std::string& v) { return ToBool(v, field); }); };
  auto number = [](int& field, long long low, long long high) {
    return Setter([&field, low, high](const std::string& v) {
      long long n;
      if (!ToNumber(v, low, high, n)) return false;
      // Each range passed to `number` below fits an int, so the cast loses nothing; a wider range
      // needs `big`.
      field = static_cast<int>(n);
      return true;
    });
  };
  auto big = [](long long& field, long long low, long long high) {
    return Setter([&field, low, high](const std::string& v) { return ToNumber(v, low, high, field); });
  };
  auto word = [](std::string& field) {
    return Setter([&field](const std::string& v) {
      if (v.empty()) return false;
      field = v;
      return true;
    });
  };
  auto list = [](std::vector<std::string>& field) {
    return Setter([&field](const std::string& v) {
      if (v.empty()) return false;
      field.push_back(v);
      return true;
    });
  };
  // Entries separated by commas or spaces; the key may be given on several lines.
  auto words = [](std::vector<std::string>& field) {
    return Setter([&field](const std::string& v) {
      std::string item;
      bool any = false;
      // The added comma flushes the last item. "a, b" stores "a" at the comma, nothing at the
      // space, and "b" at the added comma. A value of separators alone stores nothing and is
      // refused.
      for (char c : v + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
          if (!item.empty()) field.push_back(item), any = true;
          item.clear();
        } else {
          item += c;
        }
      }
      return any;
    });
  };
  const std::map<std::string, Setter> setters = {
      {"listen_address", word(s.listenAddress)},
      {"listen_port", number(s.listenPort, 0, 65535)},
      {"http_threads", number(s.httpThreads, 4, 256)},
      {"keep_alive_seconds", number(s.keepAliveSeconds, 1, 60)},
      {"keep_alive_requests", number(s.keepAliveRequests, 1, 10000)},
      {"header_timeout", number(s.headerTimeoutSeconds, 1, 300)},
      {"max_connections", number(s.maxConnections, 8, 100000)},
      {"max_connections_per_client", number(s.maxConnectionsPerClient, 2, 100000)},
      {"allowed_clients", words(s.allowedClients)},
      {"allowed_hosts", words(s.allowedHosts)},
      {"trusted_proxies", words(s.trustedProxies)},
      {"access_key",
       [&s](const std::string& v) {
         // It travels in every address: URL-safe characters only, and long enough not to be guessed.
         if (v.size() < 16 || v.size() > 128) return false;
         // The unsigned type matters: std::isalnum is undefined for negative values, which bytes
         // above 127 can give as plain char.
         for (unsigned char c : v)
           if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != '~') return false;
         s.accessKey = v;
         return true;
       }},
      {"download_dir", word(s.downloadDir)},
      {"torrent_listen", word(s.torrentListen)},
      {"dht", flag(s.dht)},
      {"lsd", flag(s.lsd)},
      {"upnp", flag(s.upnp)},
      {"natpmp", flag(s.natpmp)},
      {"trackers", flag(s.trackers)},
      {"tracker", list(s.trackerList)},
      {"peer", list(s.peers)},
      {"cipher_key",
       [&s](const std::string& v) {
         // The plug-in's cipher takes the key's bytes as they are: one character.
         if (v.empty()) return false;
         s.cipherKey = v;
         return true;
       }},
      {"max_disk_mb", big(s.maxDiskMb, 1, 1LL << 40)},
      {"max_torrents", number(s.maxTorrents, 1, 10000)},
      {"max_streams", number(s.maxStreams, 1, 256)},
      {"max_metadata_waits", number(s.maxMetadataWaits, 1, 256)},
      {"max_metadata_waits_per_client", number(s.maxMetadataWaitsPerClient, 1, 256)},
      {"max_streams_per_client", number(s.maxStreamsPerClient, 1, 256)},
      {"stream_yield_seconds", number(s.streamYieldSeconds, 1, 300)},
      {"multiple_connections_per_address", flag(s.multipleConnectionsPerAddress)},
      {"metadata_timeout", number(s.metadataTimeoutSeconds, 1, 3600)},
      {"piece_timeout", number(s.pieceTimeoutSeconds, 1, 3600)},
      {"token_lifetime", number(s.tokenLifetimeSeconds, 60, 30 * 24 * 3600)},
      {"max_list_entries", number(s.maxListEntries, 1, 100000)},
      {"piece_cache_mb", big(s.pieceCacheMb, 1, 65536)},
      {"outgoing_utp", flag(s.outgoingUtp)},
      {"boost_pieces", flag(s.boostPieces)},
      {"piece_deadlines", flag(s.boostPieces)},  // the old name, still read
      {"readahead_pieces", number(s.readaheadPieces, 0, 256)},
      {"peer_stall_timeout", number(s.peerStallSeconds, 1, 3600)},
      {"log", flag(s.log)},
  };
  std::istringstream in(text);
  std::string line;
  int number_ = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so messages match the line an editor
    // shows.
    ++number_;
    std::string t = Trim(line);
    // Only a whole line can be a comment: "log = on # x" gives the value "on # x", which is
    // refused.
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) {
      error = "line " + std::to_string(number_) + ": expected key = value";
      return false;
    }
    std::string key = Trim(t.substr(0, eq)), value = Trim(t.substr(eq + 1));
    auto it = setters.find(key);
    if (it == setters.end()) {
      error = "line " + std::to_string(number_) + ": unknown setting '" + key + "'";
      return false;
    }
    if (!it->second(value)) {
      error = "line " + std::to_string(number_) + ": bad value for '" + key + "'";
      return false;
    }
  }
  return true;
}

namespace {

bool ParseNetworks(const std::vector<std::string>& texts, const char* key, std::vector<Network>& out,
                   std::string& error) {
  for (const std::string& text : texts) {
    auto network = ParseNetwork(text);
    if (!network) {
      error = std::string(key) + ": '" + text + "' is not an address or network (a.b.c.d, a.b.c.d/n, or IPv6)";
      return false;
    }
    out.push_back(*network);
  }
  return true;
}

}  // namespace

bool MakeAccessPolicy(const Settings& settings, AccessPolicy& policy, std::string& error) {
  // Starts from an empty policy so nothing from an earlier call survives. On failure it may be
  // partly filled, without host names or key, so use it only after true.
  policy = AccessPolicy();
  if (!ParseNetworks(settings.allowedClients, "allowed_clients", policy.clients, error) ||
      !ParseNetworks(settings.trustedProxies, "trusted_proxies", policy.trustedProxies, error))
    return false;
  policy.hostNames = settings.allowedHosts;
  policy.accessKey = settings.accessKey;
  return true;
}

bool LoadSettingsFile(const std::string& path, Settings& settings, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  // An empty file sets the fail bit on `text`, but str() still gives "", which parses as no lines
  // and leaves the settings unchanged.
  text << file.rdbuf();
  return ParseSettings(text.str(), settings, error);
}

}  // namespace qvgate

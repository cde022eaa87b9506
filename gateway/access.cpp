/*
 * Decides who may use the gateway, with plain functions over strings and 16-byte addresses that
 * keep no state between calls. Address text becomes an Address16, IPv4 in its mapped form, and the
 * client, host and listen checks compare those bytes. For a request the checks weigh different
 * evidence: the peer's address, the Host name, the browser's origin headers and a key at the front
 * of the target. Text that does not parse comes back as nullopt or an empty name, which the host
 * check refuses.
 */
#include "gateway/access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qvgate {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool Literal(const std::string& text, Address16& out) {
  std::string t = text;
  // Brackets come off only as a pair, so "[::1]" parses and "[::1" fails in inet_pton.
  if (t.size() > 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  if (t.empty() || t.size() > 64) return false;
  in_addr v4;
  if (inet_pton(AF_INET, t.c_str(), &v4) == 1) {
    out = {};
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, t.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return true;
  }
  return false;
}

bool IsMappedV4(const Address16& a) {
  static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), prefix, 12) == 0;
}

}  // namespace

std::optional<Address16> ParseAddress(const std::string& text) {
  Address16 a;
  if (!Literal(text, a)) return std::nullopt;
  return a;
}

std::optional<Network> ParseNetwork(const std::string& text) {
  std::size_t slash = text.find('/');
  Network n;
  if (!Literal(text.substr(0, slash), n.address)) return std::nullopt;
  const bool v4 = IsMappedV4(n.address) && text.find(':') == std::string::npos;
  n.prefix = 128;
  if (slash != std::string::npos) {
    std::string bits = text.substr(slash + 1);
    // At most three digits reach stoi, so it can neither throw nor overflow.
    if (bits.empty() || bits.size() > 3 || !std::all_of(bits.begin(), bits.end(), ::isdigit)) return std::nullopt;
    int p = std::stoi(bits);
    if (p > (v4 ? 32 : 128)) return std::nullopt;
    n.prefix = v4 ? p + 96 : p;
  }
  return n;
}

bool InNetwork(const Address16& address, const Network& network) {
  int bits = network.prefix;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((address[i] & mask) != (network.address[i] & mask)) return false;
  }
  return true;
}

bool IsLoopback(const Address16& a) {
  if (IsMappedV4(a)) return a[12] == 127;
  static const Address16 one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a == one;
}

bool IsUnspecified(const Address16& a) {
  static const Address16 zero{};
  if (a == zero) return true;
  return IsMappedV4(a) && a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 0;
}

bool ClientAllowed(const AccessPolicy& policy, const Address16& client) {
  if (policy.clients.empty()) return IsLoopback(client);
  return std::any_of(policy.clients.begin(), policy.clients.end(),
                     [&](const Network& n) { return InNetwork(client, n); });
}

// Only an opening bracket lets the name hold colons: a bare "::1" splits at its first colon,
// leaves ":1" as the port and comes back empty.
std::string HostName(const std::string& hostHeader) {
  std::string h = Lower(hostHeader);
  if (h.empty() || h.size() > 255) return std::string();
  std::string name = h, port;
  if (h.front() == '[') {
    std::size_t close = h.find(']');
    if (close == std::string::npos) return std::string();
    name = h.substr(0, close + 1);
    port = h.substr(close + 1);
    if (!port.empty() && port[0] != ':') return std::string();
  } else if (std::size_t colon = h.find(':'); colon != std::string::npos) {
    name = h.substr(0, colon);
    port = h.substr(colon);
  }
  if (!port.empty()) {
    port = port.substr(1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return std::string();
  }
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_')) return std::string();
  return name;
}

bool HostAllowed(const AccessPolicy& policy, const std::string& hostHeader, const Address16& localAddress) {
  const std::string name = HostName(hostHeader);
  if (name.empty()) return false;
  if (name == "localhost") return true;
  // A name that parses as an address is decided here and is not looked up in hostNames.
  if (auto literal = ParseAddress(name)) return IsLoopback(*literal) || *literal == localAddress;
  return std::any_of(policy.hostNames.begin(), policy.hostNames.end(),
                     [&](const std::string& n) { return Lower(n) == name; });
}

bool FromOtherSite(const std::string* origin, const std::string* fetchSite, const std::string& hostHeader) {
  if (fetchSite) {
    std::string site = Lower(*fetchSite);
    if (site == "cross-site" || site == "same-site") return true;
  }
  // With neither header, as from a client that is no browser, the request passes. Scheme, host and
  // port must match the Host header's text, so an Origin of "null" counts as foreign.
  if (origin) return Lower(*origin) != "http://" + Lower(hostHeader);
  return false;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  // Every byte of the longer one is looked at whatever matches, so the time tells nothing
  // about where the first difference is.
  const std::size_t n = std::max(a.size(), b.size());
  // Lengths that differ set diff from the start; otherwise "a" and "a" plus a zero byte would
  // compare equal.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// The target changes only when a key was asked for and matched. With the key abc,
// "/k/abc/list?x=1" becomes "/list?x=1", "/k/abc?x=1" becomes "/?x=1" and "/k/abc" becomes "/".
bool TakeAccessKey(const AccessPolicy& policy, std::string& target) {
  if (policy.accessKey.empty()) return true;
  static const std::string kPrefix = "/k/";
  if (target.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  std::size_t end = target.find_first_of("/?", kPrefix.size());
  std::string given = target.substr(kPrefix.size(), end == std::string::npos ? std::string::npos : end - kPrefix.size());
  if (!ConstantTimeEqual(given, policy.accessKey)) return false;
  std::string rest = end == std::string::npos ? std::string() : target.substr(end);
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  target = rest;
  return true;
}

bool ListenIsSafe(const std::string& listenAddress, const AccessPolicy& policy, std::string& error) {
  auto address = ParseAddress(listenAddress);
  const bool loopback = listenAddress == "localhost" || (address && IsLoopback(*address));
  if (loopback || !policy.accessKey.empty()) return true;
  const bool beyondLoopback = std::any_of(policy.clients.begin(), policy.clients.end(), [](const Network& n) {
    return !(n.prefix >= 104 && IsLoopback(n.address)) && !(n.prefix == 128 && IsLoopback(n.address));
  });
  if (beyondLoopback) return true;
  error = "listen_address " + listenAddress +
          " is reachable from other machines, but only this one may use the gateway: set allowed_clients to the "
          "addresses or networks that may (for example allowed_clients = 192.168.1.0/24), or set an access_key "
          "(then every address carries /k/<key>), or listen on 127.0.0.1";
  return false;
}

std::string EscapeForLog(const std::string& text, std::size_t limit) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (out.size() >= limit) return out + "...";
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A space is escaped too, which keeps the fields of a log line apart.
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace qvgate

/*
 * Decides whether a request may come in, and prepares request text for the log. Address text
 * becomes 16 bytes first, with IPv4 in mapped form, so the client, Host and proxy checks share one
 * masked compare. The policy is passed in and only read, and nothing is kept between calls. Checks
 * answer with false, an empty string or nullopt on malformed input rather than throwing. The key
 * check also rewrites the request target, so whatever handles the path afterwards sees it without
 * the key.
 */
#include "gateway/access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qvgate {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char holding a byte above 0x7f can be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool Literal(const std::string& text, Address16& out) {
  std::string t = text;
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

// Host bits may be set in the text: they are kept in the address and masked off only when
// InNetwork compares.
std::optional<Network> ParseNetwork(const std::string& text) {
  std::size_t slash = text.find('/');
  Network n;
  if (!Literal(text.substr(0, slash), n.address)) return std::nullopt;
  const bool v4 = IsMappedV4(n.address) && text.find(':') == std::string::npos;
  n.prefix = 128;
  if (slash != std::string::npos) {
    std::string bits = text.substr(slash + 1);
    // At most three digits, so stoi below can neither throw nor overflow.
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
    // Whole bytes compare under 0xff, the last partial byte under its high bits. With prefix 116
    // (IPv4 /20), 14 bytes use 112 bits, 4 remain, and the mask is 0xf0. Prefix 0 skips the loop
    // and matches any address.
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

std::string HostName(const std::string& hostHeader) {
  std::string h = Lower(hostHeader);
  if (h.empty() || h.size() > 255) return std::string();
  std::string name = h, port;
  if (h.front() == '[') {
    std::size_t close = h.find(']');
    if (close == std::string::npos) return std::string();
    name = h.substr(0, close + 1);
    port = h.substr(close + 1);
    // After the closing bracket only a port may follow, so "[::1]x" is malformed.
    if (!port.empty() && port[0] != ':') return std::string();
  } else if (std::size_t colon = h.find(':'); colon != std::string::npos) {
    name = h.substr(0, colon);
    // The colon stays in port, so "host:" is told apart from "host" and rejected below for having
    // no digits. An IPv6 literal without brackets fails here too: "::1" leaves ":1" as its port,
    // which is not all digits.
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
  // An IP literal is decided on this line alone; the configured names are compared only for text
  // that is not an address.
  if (auto literal = ParseAddress(name)) return IsLoopback(*literal) || *literal == localAddress;
  return std::any_of(policy.hostNames.begin(), policy.hostNames.end(),
                     [&](const std::string& n) { return Lower(n) == name; });
}

// A null pointer stands for an absent header. Other Sec-Fetch-Site values do not settle the
// matter, so Origin is still compared, port included; with neither header the answer is false.
bool FromOtherSite(const std::string* origin, const std::string* fetchSite, const std::string& hostHeader) {
  if (fetchSite) {
    std::string site = Lower(*fetchSite);
    if (site == "cross-site" || site == "same-site") return true;
  }
  if (origin) return Lower(*origin) != "http://" + Lower(hostHeader);
  return false;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  // Every byte of the longer one is looked at whatever matches, so the time tells nothing
  // about where the first difference is.
  const std::size_t n = std::max(a.size(), b.size());
  // Starting at 1 for unequal lengths matters because the shorter string is padded with zeros:
  // otherwise "ab" would equal "ab" followed by a NUL byte.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// The target changes only on success with a key set; on false it is left as it came.
bool TakeAccessKey(const AccessPolicy& policy, std::string& target) {
  if (policy.accessKey.empty()) return true;
  static const std::string kPrefix = "/k/";
  if (target.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  std::size_t end = target.find_first_of("/?", kPrefix.size());
  std::string given = target.substr(kPrefix.size(), end == std::string::npos ? std::string::npos : end - kPrefix.size());
  if (!ConstantTimeEqual(given, policy.accessKey)) return false;
  std::string rest = end == std::string::npos ? std::string() : target.substr(end);
  // The remainder must start with a slash to be a path: for key "abc", "/k/abc" becomes "/" and
  // "/k/abc?x=1" becomes "/?x=1".
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  target = rest;
  return true;
}

// Collects every reason before answering, so one message names all the settings to change. The
// error text is written only when the result is false.
bool ListenIsSafe(const std::string& listenAddress, const AccessPolicy& policy, std::string& error) {
  if (!policy.accessKey.empty()) return true;
  auto address = ParseAddress(listenAddress);
  auto loopbackNetwork = [](const Network& n) { return IsLoopback(n.address) && (n.prefix >= 104 || n.prefix == 128); };
  std::vector<std::string> open;
  if (!(listenAddress == "localhost" || (address && IsLoopback(*address))))
    open.push_back("listen_address " + listenAddress + " is reachable from other machines");
  if (!std::all_of(policy.clients.begin(), policy.clients.end(), loopbackNetwork))
    open.push_back("allowed_clients names clients beyond this machine");
  if (!std::all_of(policy.hostNames.begin(), policy.hostNames.end(), [](const std::string& name) {
        auto literal = ParseAddress(name);
        return Lower(name) == "localhost" || (literal && IsLoopback(*literal));
      }))
    open.push_back("allowed_hosts names this machine by a name others use");
  if (!policy.trustedProxies.empty()) open.push_back("trusted_proxies forwards clients from elsewhere");
  if (open.empty()) return true;
  error.clear();
  for (const std::string& why : open) error += (error.empty() ? "" : "; ") + why;
  error += ". Then a web page that a user of your network opens could drive the gateway, so an access_key is "
           "required: set access_key to 16 or more random letters and digits (every address then carries "
           "/k/<key>), and keep allowed_clients to the addresses or networks that may come in (for example "
           "allowed_clients = 192.168.1.0/24); or listen on 127.0.0.1 only";
  return false;
}

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The last comma-separated element over all values of a header.
std::string LastElement(const std::vector<std::string>& values) {
  // Each header value overwrites the one before, so {"a, b", "c"} gives "c".
  std::string last;
  for (const std::string& v : values) {
    std::size_t comma = v.rfind(',');
    last = Trim(comma == std::string::npos ? v : v.substr(comma + 1));
  }
  return last;
}

// "for=192.0.2.60;proto=http", "for=\"[2001:db8::1]:4711\"" -> the address's text.
std::string ForwardedFor(const std::string& element) {
  std::size_t at = 0;
  // When no semicolon is left, end is the size and at becomes size + 1, which ends the loop.
  while (at <= element.size()) {
    std::size_t end = element.find(';', at);
    if (end == std::string::npos) end = element.size();
    std::string pair = Trim(element.substr(at, end - at));
    if (Lower(pair.substr(0, 4)) == "for=") {
      std::string value = pair.substr(4);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!value.empty() && value.front() == '[') return value.substr(0, value.find(']') + 1);
      // Exactly one colon means an IPv4 address with a port, so the port is cut. An unbracketed
      // IPv6 address has at least two and is kept whole.
      if (std::count(value.begin(), value.end(), ':') == 1) value = value.substr(0, value.find(':'));
      return value;
    }
    at = end + 1;
  }
  return std::string();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One level only: the decoded character is not looked at again, so "%2541" gives "%41". Incomplete
// or non-hex escapes are copied as they stand.
std::string PercentDecodeOnce(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

ForwardedClient ClientOfRequest(const AccessPolicy& policy, const Address16& sender,
                                const std::vector<std::string>& forwarded,
                                const std::vector<std::string>& xForwardedFor, bool via) {
  ForwardedClient out;
  if (forwarded.empty() && xForwardedFor.empty() && !via) return out;
  const bool trusted = std::any_of(policy.trustedProxies.begin(), policy.trustedProxies.end(),
                                   [&](const Network& n) { return InNetwork(sender, n); });
  if (!trusted) {
    // With an access key set the request is let through here with client empty, so the sender's
    // own address counts and the forwarded one is ignored.
    out.refused = policy.accessKey.empty();
    return out;
  }
  // The proxy appends its own hop last; what came before it is the client's to say.
  std::string text = !forwarded.empty() ? ForwardedFor(LastElement(forwarded)) : LastElement(xForwardedFor);
  if (text.empty()) return out;  // Via alone: the proxy names nobody
  out.client = ParseAddress(text);
  out.refused = !out.client;  // a proxy we trust forwarding garbage
  return out;
}

std::string MaskKey(const std::string& text, const std::string& key) {
  // An empty key would match at every position without moving on, and the masking loop would never
  // end.
  if (key.empty()) return text;
  // Decoded as far as it goes (a few levels), so no encoding of the key slips through.
  std::string current = text;
  for (int depth = 0; depth < 4; ++depth) {
    std::string decoded = PercentDecodeOnce(current);
    if (decoded == current) break;
    current = decoded;
  }
  const std::string lower = Lower(current), lowerKey = Lower(key);
  if (lower.find(lowerKey) == std::string::npos) return text;
  std::string masked;
  std::size_t at = 0;
  for (std::size_t hit; (hit = lower.find(lowerKey, at)) != std::string::npos; at = hit + key.size())
    masked += current.substr(at, hit - at) + "*";
  return masked + current.substr(at);
}

std::string EscapeForLog(const std::string& text, std::size_t limit) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Checked before each input byte, so an escape is never cut in half; the result may pass the
    // limit by two characters, plus the dots.
    if (out.size() >= limit) return out + "...";
    unsigned char c = static_cast<unsigned char>(text[i]);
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

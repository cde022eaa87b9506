// Who may ask the gateway: client addresses, the Host a request names, where a browser says it
// comes from, and the optional access key. Plain logic, no sockets: tested and fuzzed alone.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvgate {

// An IPv4 or IPv6 network; IPv4 is kept as its IPv4-mapped IPv6 form, so one compare serves both.
struct Network {
  std::array<std::uint8_t, 16> address{};
  int prefix = 128;
};
using Address16 = std::array<std::uint8_t, 16>;

// "a.b.c.d", "a.b.c.d/n", "::1", "fd00::/8" ("[::1]" too); nullopt for anything else.
std::optional<Network> ParseNetwork(const std::string& text);
// The address's text as a network of one; nullopt when it is no IP literal.
std::optional<Address16> ParseAddress(const std::string& text);
bool InNetwork(const Address16& address, const Network& network);
bool IsLoopback(const Address16& address);
bool IsUnspecified(const Address16& address);  // 0.0.0.0 or ::

struct AccessPolicy {
  std::vector<Network> clients;         // who may connect; empty: loopback only
  std::vector<std::string> hostNames;   // beyond localhost and the addresses of this machine
  std::string accessKey;                // empty: none asked
  std::vector<Network> trustedProxies;  // whose forwarded address counts as the client
};

bool ClientAllowed(const AccessPolicy& policy, const Address16& client);

// The Host header's name without its port, lower case ("[::1]:8580" -> "[::1]"); empty when
// malformed.
std::string HostName(const std::string& hostHeader);
// A Host header names this gateway: localhost, a loopback literal, the address the connection
// came in on, or a configured name. Another name is how a rebound DNS name reaches us.
bool HostAllowed(const AccessPolicy& policy, const std::string& hostHeader, const Address16& localAddress);

// A browser tells where a request comes from: an Origin that is not this gateway's own
// ("http://" + the Host asked), or a Sec-Fetch-Site of cross-site or same-site, is a page
// of someone else's driving it.
bool FromOtherSite(const std::string* origin, const std::string* fetchSite, const std::string& hostHeader);

// Takes "/k/<key>" off the front of a request target when it carries the policy's key
// (compared in constant time); false when a key is asked for and the target lacks it.
bool TakeAccessKey(const AccessPolicy& policy, std::string& target);
bool ConstantTimeEqual(const std::string& a, const std::string& b);

// Whenever anyone beyond this machine can be let in (a listen address off loopback, clients,
// host names or proxies beyond it), an access_key is required: a web page a LAN user opens
// could otherwise drive the gateway with requests that carry no Origin at all. False with a
// message saying why and what to set.
bool ListenIsSafe(const std::string& listenAddress, const AccessPolicy& policy, std::string& error);

// Who a request comes from when it names a client of its own (Forwarded, X-Forwarded-For,
// Via). From a trusted proxy, the address it forwards (the last one, the proxy's own hop) is
// the client; from anyone else such a request is refused unless an access key is asked (then
// the sender is the client). `forwarded` and `xForwardedFor` hold every value of the header.
struct ForwardedClient {
  bool refused = false;
  std::optional<Address16> client;  // when it is not the sender
};
ForwardedClient ClientOfRequest(const AccessPolicy& policy, const Address16& sender,
                                const std::vector<std::string>& forwarded,
                                const std::vector<std::string>& xForwardedFor, bool via);

// The text with every occurrence of the key masked, in any letter case and under any number of
// percent-encodings (the logged form is then the decoded one).
std::string MaskKey(const std::string& text, const std::string& key);

// Request lines under floods: `burst` at once, then `perSecond`; the lines left out are
// counted and said in the next line that goes out.
class LogLimiter {
 public:
  LogLimiter(double perSecond, double burst) : rate_(perSecond), burst_(burst), tokens_(burst) {}
  // True when a line may go out at `nowMs`; `skipped` is then the count left out before it.
  bool Allow(std::int64_t nowMs, std::uint64_t& skipped) {
    if (last_ >= 0) tokens_ = std::min(burst_, tokens_ + (nowMs - last_) * rate_ / 1000.0);
    last_ = nowMs;
    if (tokens_ < 1) {
      ++skipped_;
      return false;
    }
    tokens_ -= 1;
    skipped = skipped_;
    skipped_ = 0;
    return true;
  }

 private:
  double rate_, burst_, tokens_;
  std::int64_t last_ = -1;
  std::uint64_t skipped_ = 0;
};

// Bytes outside printable ASCII, and '%' itself, as %XX: a logged path cannot forge a line
// or drive a terminal.
std::string EscapeForLog(const std::string& text, std::size_t limit = 512);

}  // namespace qvgate

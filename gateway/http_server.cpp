#include "gateway/http_server.h"

#include <poll.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace qvgate {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives the same 16-byte form as ParseAddress, so the socket's addresses can be compared byte for
// byte with the policy's.
Address16 ToAddress16(const net::ip::address& a) {
  Address16 out{};
  if (a.is_v4()) {
    auto v6 = net::ip::make_address_v6(net::ip::v4_mapped, a.to_v4());
    auto bytes = v6.to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.begin());
  } else {
    auto bytes = a.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.begin());
  }
  return out;
}

std::string AddressText(const Address16& a) {
  net::ip::address_v6::bytes_type bytes;
  std::copy(a.begin(), a.end(), bytes.begin());
  net::ip::address_v6 v6(bytes);
  return v6.is_v4_mapped() ? net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string() : v6.to_string();
}

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it stays as it is, and '+' becomes a space: "a%2Bb+c%" gives
// "a+b c%".
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& SafetyHeaders() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
  };
  return headers;
}

std::vector<std::string> HttpRequest::Values(const std::string& name) const {
  std::vector<std::string> out;
  const std::string want = Lower(name);
  // Repeated fields come back in order of arrival, which lets OnHeader refuse a doubled Host or
  // Origin.
  for (const auto& [k, v] : headers)
    if (Lower(k) == want) out.push_back(v);
  return out;
}

std::string HttpRequest::Value(const std::string& name) const {
  auto all = Values(name);
  return all.empty() ? std::string() : all.front();
}

// Splits at '&' and '=' before decoding, so an encoded %26 or %3D stays part of its value. The
// first matching name wins, and a name without '=' gives an empty string just as an absent one
// does.
std::string HttpRequest::Param(const std::string& name) const {
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at);
    std::size_t eq = pair.find('=');
    if (PercentDecode(pair.substr(0, eq)) == name) return eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    at = end + 1;
  }
  return std::string();
}

class Connection;

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  HttpLimits limits;
  AccessPolicy policy;
  HttpHandler handler;
  HttpLog log;
  net::io_context ioc{2};
  // While set, it keeps run() from returning when no handler is pending; Stop resets it to let the
  // loops end.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
  // The acceptor, its pause and the stop run on one strand, whichever loop picks them up.
  net::strand<net::io_context::executor_type> acceptStrand = net::make_strand(ioc);
  // Members are built in the order written: ioc, then the strand, then the two objects that run on
  // it.
  tcp::acceptor acceptor{acceptStrand};
  net::steady_timer acceptPause{acceptStrand};
  std::unique_ptr<net::thread_pool> workers;
  std::thread ioThreads[2];
  std::atomic<bool> stopping{false};
  int port = 0;

  std::mutex mu;  // the counts and the registry; connections end on any thread
  std::map<Address16, int> perClient;
  std::map<Connection*, std::weak_ptr<Connection>> open;
  std::atomic<std::uint64_t> phases{0};  // orders the connections' phases: lower began earlier
  std::mutex logMu;
  LogLimiter logLimit{50, 200};  // request lines per second, and at once

  void Log(const std::string& line) {
    if (log) log(line);
  }
  void Accept();
  void OnAccept(tcp::socket socket);
  void Release(Connection* c, const Address16& client);
  // `seen` keeps what it looked at alive until the caller has let go of mu: the last reference
  // to a connection may not go under the lock (its destructor takes it).
  bool MakeRoom(const Address16& client, bool clientFull, std::vector<std::shared_ptr<Connection>>& seen);
};

// What a connection is doing, for the caps: a connection may be closed to make room only while
// it sends a request's headers (or has sent nothing yet) or idles between requests.
enum class Phase { kHeaders, kIdle, kBusy };

// One client connection. Reads and writes run on its strand; a worker runs the route and,
// for a streamed body, hands each chunk to the strand and waits for it.
class Connection : public std::enable_shared_from_this<Connection>, public BodyWriter {
 public:
  Connection(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, Address16 client, Address16 local,
             std::string clientText)
      : server_(std::move(server)),
        stream_(std::move(socket)),
        buffer_(server_->limits.headerBytes + 1024),
        client_(client),
        local_(local),
        clientText_(std::move(clientText)) {}
  // Runs when the last handler or worker lets go of the connection. Release locks mu, so no code
  // may drop a last reference while holding mu: it would deadlock.
  ~Connection() override { server_->Release(this, client_); }

  // Read under the server's lock when it looks for room; written on the strand.
  std::atomic<Phase> phase{Phase::kHeaders};
  std::atomic<std::uint64_t> phaseOrder{0};
  const Address16& Client() const { return client_; }
  bool released = false;  // its counts were given back already (guarded by the server's lock)

  void Start() {
    SetPhase(Phase::kHeaders);
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->WaitRequest(); });
  }
  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }
  void CloseSoon() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

  bool Write(const char* data, std::size_t size) override {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::string chunk(data, size);
    net::post(stream_.get_executor(), [self = shared_from_this(), done, chunk = std::move(chunk)]() mutable {
      auto owned = std::make_shared<std::string>(std::move(chunk));
      self->stream_.expires_after(std::chrono::seconds(self->server_->limits.sendSeconds));
      net::async_write(self->stream_, net::buffer(*owned), [owned, done](beast::error_code ec, std::size_t) {
        done->set_value(!ec);
      });
    });
    // Stopping the server stops the strand too: then nobody would ever answer.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      if (server_->stopping || (abort_ && abort_())) return false;
    return result.get();
  }

  bool ClientGone() override { return (Poll() & (POLLHUP | POLLERR | POLLNVAL)) != 0; }
  bool StoppedSending() override { return (Poll() & POLLRDHUP) != 0; }
  void AbortWhen(std::function<bool()> abort) override { abort_ = std::move(abort); }

 private:
  short Poll() {
    pollfd p{stream_.socket().native_handle(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 ? p.revents : 0;
  }

  void SetPhase(Phase p) {
    phaseOrder = ++server_->phases;
    phase = p;
  }

  void WaitRequest() {
    if (served_ == 0 || buffer_.size() > 0) return ReadHeader();
    SetPhase(Phase::kIdle);
    // Between requests: the idle deadline, until the next request's first bytes.
    stream_.expires_after(std::chrono::seconds(server_->limits.idleSeconds));
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->SetPhase(Phase::kHeaders);
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    // A parser takes one message, so each request gets a new one; bytes past this header stay in
    // buffer_.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->limits.headerBytes));
    parser_->body_limit(0);  // no route takes a body
    stream_.expires_after(std::chrono::seconds(server_->limits.headerSeconds));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return Refuse(431, "request header too large\n");
    if (ec == http::error::body_limit) return Refuse(413, "no request body is taken\n");
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        ec == net::error::eof || ec == net::error::connection_reset)
      return Close();
    if (ec) return Refuse(400, "bad request\n");
    const auto& message = parser_->get();
    HttpRequest request;
    request.client = clientText_;
    request.method = std::string(message.method_string());
    int count = 0;
    for (const auto& field : message) {
      if (++count > server_->limits.maxHeaders) return Refuse(431, "too many header fields\n");
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0))
      return Refuse(413, "no request body is taken\n");
    std::string target(message.target());
    if (target.empty() || target[0] != '/') return Refuse(400, "bad request\n");
    const AccessPolicy& policy = server_->policy;
    const std::vector<std::string> hosts = request.Values("Host");
    if (hosts.size() != 1 || !HostAllowed(policy, hosts[0], local_))
      return Refuse(421, "this gateway does not serve that host name\n", target);
    if (!TakeAccessKey(policy, target)) return Refuse(403, "forbidden\n", target);
    const std::vector<std::string> origin = request.Values("Origin"), site = request.Values("Sec-Fetch-Site");
    if (origin.size() > 1 || site.size() > 1 ||
        FromOtherSite(origin.empty() ? nullptr : &origin[0], site.empty() ? nullptr : &site[0], hosts[0]))
      return Refuse(403, "requests from other sites are refused\n", target);
    // Behind a proxy we trust, the client it names is the one the quotas and the list judge.
    const ForwardedClient forwarded = ClientOfRequest(policy, client_, request.Values("Forwarded"),
                                                      request.Values("X-Forwarded-For"), !request.Values("Via").empty());
    if (forwarded.refused) return Refuse(403, "forwarded requests are refused\n", target);
    if (forwarded.client) {
      if (!ClientAllowed(policy, *forwarded.client)) return Refuse(403, "forbidden\n", target);
      request.client = AddressText(*forwarded.client);
    }
    std::size_t q = target.find('?');
    request.path = target.substr(0, q);
    request.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    if (request.method != "GET" && request.method != "HEAD") return Refuse(405, "method not allowed\n", target);
    keepAlive_ = message.keep_alive();
    ++served_;
    SetPhase(Phase::kBusy);
    // The route runs on a worker: it may wait for the swarm. A connection has one request
    // in flight at most, so the queue is bounded by the connection cap.
    net::post(*server_->workers, [self = shared_from_this(), request = std::move(request)]() mutable {
      self->Run(request);
    });
  }

  static std::string Head(const HttpResponse& res, std::int64_t length, bool keepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
    bool csp = false;
    for (const auto& [k, v] : res.headers) {
      // A route's own policy gets the framing ban added to it: "default-src 'self'" is sent as
      // "default-src 'self'; frame-ancestors 'none'".
      if (Lower(k) == "content-security-policy") {
        head += k + ": " + v + "; frame-ancestors 'none'\r\n";
        csp = true;
      } else {
        head += k + ": " + v + "\r\n";
      }
    }
    if (!csp) head += "Content-Security-Policy: frame-ancestors 'none'\r\n";
    for (const auto& [k, v] : SafetyHeaders()) head += k + ": " + v + "\r\n";
    head += "Content-Type: " + res.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
  }

  // One line per request, the key masked wherever it shows; under a flood, rate-limited and
  // the rest counted.
  void LogLine(const std::string& client, const std::string& method, const std::string& target, int status) {
    if (!server_->log) return;
    std::uint64_t skipped = 0;
    {
      std::lock_guard<std::mutex> lock(server_->logMu);
      if (!server_->logLimit.Allow(SteadyMs(), skipped)) return;
    }
    if (skipped > 0) server_->Log(std::to_string(skipped) + " request lines left out (too many at once)");
    server_->Log(client + " " + EscapeForLog(MaskKey(method, server_->policy.accessKey), 16) + " " +
                 EscapeForLog(MaskKey(target, server_->policy.accessKey)) + " -> " + std::to_string(status));
  }

  // Runs on a worker. No exception leaves it: a route that throws answers 500.
  void Run(HttpRequest& request) {
    HttpResponse res;
    try {
      server_->handler(request, res);
    } catch (const std::exception& e) {
      server_->Log("route " + EscapeForLog(request.path) + " failed: " + EscapeForLog(e.what()));
      res = HttpResponse();
      res.status = 500;
      res.body = "internal error\n";
    } catch (...) {
      res = HttpResponse();
      res.status = 500;
      res.body = "internal error\n";
    }
    const bool head = request.method == "HEAD";
    const bool keep = keepAlive_ && served_ < server_->limits.requestsPerConnection && !server_->stopping;
    if (!(res.quietLog && res.status < 300)) LogLine(request.client, request.method, request.path, res.status);
    if (!res.stream) {
      std::string bytes = Head(res, static_cast<std::int64_t>(res.body.size()), keep);
      if (!head) bytes += res.body;
      return Send(std::move(bytes), keep);
    }
    std::string headBytes = Head(res, res.streamLength, keep);
    bool sent = Write(headBytes.data(), headBytes.size());
    if (sent && !head) {
      try {
        sent = res.stream(*this);
      } catch (const std::exception& e) {
        server_->Log("stream " + EscapeForLog(request.path) + " failed: " + EscapeForLog(e.what()));
        sent = false;
      } catch (...) {
        sent = false;
      }
    }
    res.stream = nullptr;  // lets go of what the route held for the body (its slot) right now
    abort_ = nullptr;
    if (!sent) return CloseSoon();
    net::post(stream_.get_executor(), [self = shared_from_this(), keep] {
      if (keep) {
        self->WaitRequest();
      } else {
        self->Close();
      }
    });
  }

  void Send(std::string bytes, bool keep) {
    net::post(stream_.get_executor(), [self = shared_from_this(), bytes = std::move(bytes), keep]() mutable {
      // Asio does not copy the buffer, so the completion handler holds the string until the write
      // is done.
      auto owned = std::make_shared<std::string>(std::move(bytes));
      self->stream_.expires_after(std::chrono::seconds(self->server_->limits.sendSeconds));
      net::async_write(self->stream_, net::buffer(*owned), [self, owned, keep](beast::error_code ec, std::size_t) {
        if (ec || !keep) return self->Close();
        // The next request is read after this reply has gone out, so pipelined requests are
        // answered in order.
        self->WaitRequest();
      });
    });
  }

  // Answers and closes, reading nothing more (a body announced is never read).
  void Refuse(int status, const std::string& text, const std::string& target = std::string()) {
    SetPhase(Phase::kBusy);
    HttpResponse res;
    res.status = status;
    res.body = text;
    if (status == 405) res.headers.emplace_back("Allow", "GET, HEAD");
    std::string method = parser_ ? std::string(parser_->get().method_string()) : std::string();
    LogLine(clientText_, method.empty() ? "-" : method, target.empty() ? "-" : target, status);
    keepAlive_ = false;
    auto owned = std::make_shared<std::string>(Head(res, static_cast<std::int64_t>(text.size()), false) + text);
    stream_.expires_after(std::chrono::seconds(server_->limits.sendSeconds));
    net::async_write(stream_, net::buffer(*owned), [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->Linger();
    });
  }

  // After a refusal the client may still be sending (a body, an endless line). Closing with
  // unread bytes would reset the connection and could destroy the reply before it is read:
  // so the sending side closes first, and at most 1 MiB more is read and dropped, for at
  // most a second.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Set once for all the reads that follow: renewing it in Drain would let a slow sender hold
    // the connection past the second.
    stream_.expires_after(std::chrono::seconds(1));
    Drain();
  }
  void Drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16 * 1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > (1 << 20)) return self->Close();
      self->Drain();
    });
  }

  std::shared_ptr<HttpServer::Impl> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  Address16 client_, local_;
  std::string clientText_;
  int served_ = 0;
  bool keepAlive_ = false;
  std::function<bool()> abort_;  // set by the route's body, read on its worker only
  std::size_t drained_ = 0;
};

void HttpServer::Impl::Accept() {
  // Each accepted socket gets a strand of its own, on which its Connection then runs; this handler
  // itself runs on the accept strand.
  acceptor.async_accept(net::make_strand(ioc), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    // No new accept is armed once stopping is set, which ends the chain.
    if (self->stopping) return;
    if (ec) {
      // Out of descriptors (or another passing failure): pause instead of spinning.
      self->acceptPause.expires_after(std::chrono::milliseconds(100));
      self->acceptPause.async_wait([self](beast::error_code) {
        if (!self->stopping) self->Accept();
      });
      return;
    }
    self->OnAccept(std::move(socket));
    self->Accept();
  });
}

void HttpServer::Impl::OnAccept(tcp::socket socket) {
  beast::error_code ec;
  tcp::endpoint remote = socket.remote_endpoint(ec), local;
  if (!ec) local = socket.local_endpoint(ec);
  if (ec) return;
  net::ip::address remoteAddress = remote.address();
  if (remoteAddress.is_v6() && remoteAddress.to_v6().is_v4_mapped())
    remoteAddress = net::ip::make_address_v4(net::ip::v4_mapped, remoteAddress.to_v6());
  const Address16 client = ToAddress16(remoteAddress), localAddress = ToAddress16(local.address());
  const std::string text = remoteAddress.to_string();
  // Outside allowed_clients, over a cap: closed at once, nothing read.
  if (!ClientAllowed(policy, client)) {
    Log(text + " refused: not in allowed_clients");
    socket.close(ec);
    return;
  }
  std::shared_ptr<Connection> connection;
  std::vector<std::shared_ptr<Connection>> seen;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(mu);
    auto held = perClient.find(client);
    const bool clientFull = held != perClient.end() && held->second >= limits.maxConnectionsPerClient;
    const bool full = static_cast<int>(open.size()) >= limits.maxConnections;
    if ((clientFull || full) && !MakeRoom(client, clientFull, seen)) {
      socket.close(ec);
      return;
    }
    ++perClient[client];
    connection = std::make_shared<Connection>(shared_from_this(), std::move(socket), client, localAddress, text);
    open[connection.get()] = connection;
  }
  connection->Start();
}

void HttpServer::Impl::Release(Connection* c, const Address16& client) {
  std::lock_guard<std::mutex> lock(mu);
  if (c->released) return;
  open.erase(c);
  if (--perClient[client] <= 0) perClient.erase(client);
}

// At a cap, an older connection makes room for a new one, never the other way round: an idle
// keep-alive connection first (the one idle longest), else the oldest still sending its headers
// of the client holding the most; at the client's own cap, only its own. False when every
// connection in question is busy with a request. Caller holds mu.
bool HttpServer::Impl::MakeRoom(const Address16& client, bool clientFull,
                                std::vector<std::shared_ptr<Connection>>& seen) {
  std::shared_ptr<Connection> idle, headers;
  int headersHeld = -1;
  for (const auto& [raw, weak] : open) {
    auto c = weak.lock();
    if (!c) continue;
    seen.push_back(c);
    if (clientFull && c->Client() != client) continue;
    const Phase phase = c->phase;
    if (phase == Phase::kIdle) {
      if (!idle || c->phaseOrder < idle->phaseOrder) idle = c;
    } else if (phase == Phase::kHeaders) {
      const int held = perClient[c->Client()];
      if (!headers || held > headersHeld || (held == headersHeld && c->phaseOrder < headers->phaseOrder))
        headers = c, headersHeld = held;
    }
  }
  std::shared_ptr<Connection> victim = idle ? idle : headers;
  if (!victim) return false;
  victim->released = true;
  open.erase(victim.get());
  if (--perClient[victim->Client()] <= 0) perClient.erase(victim->Client());
  victim->CloseSoon();
  return true;
}

HttpServer::HttpServer(HttpLimits limits, AccessPolicy policy, HttpHandler handler, HttpLog log)
    : impl_(std::make_shared<Impl>()) {
  impl_->limits = limits;
  impl_->policy = std::move(policy);
  impl_->handler = std::move(handler);
  impl_->log = std::move(log);
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& address, int port, std::string& error) {
  beast::error_code ec;
  net::ip::address ip = net::ip::make_address(address == "localhost" ? "127.0.0.1" : address, ec);
  if (ec) {
    error = "listen_address " + address + " is not an IP address";
    return false;
  }
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  // Read back because port 0 lets the system choose one.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // The pool must exist before the loops start, since a first request may be posted to it at once.
  impl_->workers = std::make_unique<net::thread_pool>(static_cast<std::size_t>(impl_->limits.workers));
  impl_->keepRunning.emplace(impl_->ioc.get_executor());
  impl_->Accept();
  // Two loops: each connection keeps to its strand, so accepting and reading headers go on
  // beside a long reply on another core.
  for (auto& thread : impl_->ioThreads)
    thread = std::thread([impl = impl_] {
      for (;;) {
        try {
          impl->ioc.run();
          return;
        } catch (const std::exception& e) {
          impl->Log(std::string("HTTP loop: ") + e.what());  // and on with the next handler
        }
      }
    });
  return true;
}

int HttpServer::Port() const { return impl_->port; }

int HttpServer::Connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(impl_->open.size());
}

void HttpServer::Stop() {
  // Makes a second call, or a Stop without a successful Start, do nothing.
  if (!impl_->ioThreads[0].joinable()) return;
  // Set first: a worker waiting in Write notices it within about 200 ms, and accepting is not
  // armed again.
  impl_->stopping = true;
  net::post(impl_->acceptStrand, [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->acceptPause.cancel();
    // Declared outside the lock: if one of these turns out to be the last reference, the
    // destructor takes mu and must not find it held here.
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      for (auto& [raw, weak] : impl->open)
        if (auto c = weak.lock()) all.push_back(c);
    }
    for (auto& c : all) c->CloseSoon();
  });
  // The loops still run here, because a worker may be waiting for its strand. A route in progress
  // is waited for, and Stop must not be called from a worker or loop thread, which would wait for
  // itself.
  impl_->workers->join();
  // Every socket is closed now: the loop ends once their last handlers have run.
  impl_->keepRunning.reset();
  for (auto& thread : impl_->ioThreads) thread.join();
}

}  // namespace qvgate

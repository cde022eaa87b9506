// qvgate's HTTP side on Boost.Beast: connections with deadlines and caps, requests with size
// limits, who may ask (see access.h), and a bounded pool of workers that run the routes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gateway/access.h"

namespace qvgate {

struct HttpLimits {
  std::size_t headerBytes = 8 * 1024;  // request line and headers together
  int maxHeaders = 100;
  int headerSeconds = 10;     // from the first byte of a request to its blank line
  int idleSeconds = 2;        // between requests of one connection
  int sendSeconds = 30;       // a reply (or one chunk of it) not taken within this ends the connection
  int requestsPerConnection = 100;
  int maxConnections = 512;
  int maxConnectionsPerClient = 64;
  int workers = 16;
};

struct HttpRequest {
  std::string method;
  std::string path;   // the target without its query and without the access key
  std::string query;  // after '?', as sent
  std::string client;  // the peer's address as text
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  // Every value of a header, its name in any letter case.
  std::vector<std::string> Values(const std::string& name) const;
  std::string Value(const std::string& name) const;  // the first, or empty
  std::string Param(const std::string& name) const;  // a query parameter, percent-decoded
};

// Writes a streamed body: blocks the worker until the bytes are handed to the socket, so a
// reader that does not read holds nothing beyond the chunk. False once the client has gone or
// stopped reading for sendSeconds.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  virtual bool Write(const char* data, std::size_t size) = 0;
  // The connection is reset or broken. A client that only stopped sending (half-closed, as
  // `nc -N` and some proxies do) is not gone: it still reads its reply.
  virtual bool ClientGone() = 0;
  virtual bool StoppedSending() = 0;
  // A write waiting for the client gives up as soon as `abort` says so.
  virtual void AbortWhen(std::function<bool()> abort) = 0;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A streamed body of streamLength bytes instead of `body`; the function writes exactly that
  // many or returns false (the connection is then closed).
  std::int64_t streamLength = -1;
  std::function<bool(BodyWriter&)> stream;
  bool quietLog = false;  // routes asked every few seconds leave no line when they succeed
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;
using HttpLog = std::function<void(const std::string&)>;

class HttpServer {
 public:
  HttpServer(HttpLimits limits, AccessPolicy policy, HttpHandler handler, HttpLog log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Binds and starts serving; false with a message when the address cannot be had.
  bool Start(const std::string& address, int port, std::string& error);
  int Port() const;
  int Connections() const;  // open now
  void Stop();

  struct Impl;  // shared with the connections (http_server.cpp)

 private:
  std::shared_ptr<Impl> impl_;
};

// The headers every reply carries, whatever route made it.
const std::vector<std::pair<std::string, std::string>>& SafetyHeaders();

}  // namespace qvgate

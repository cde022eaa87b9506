// Test-side access to a fake service started by with_fake.py: its address from the
// environment and its control endpoints over a plain socket (independent of WinInet).
// Header-only; on Windows link ws2_32.
#pragma once
#include <cctype>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace qvtest {

class FakeService {
 public:
  FakeService() {
    const char* h = std::getenv("QV_FAKE_HOST");
    const char* p = std::getenv("QV_FAKE_PORT");
    host_ = h ? h : "";
    port_ = p ? std::atoi(p) : 0;
  }
  bool Available() const { return !host_.empty() && port_ > 0; }
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  // "http://host:port" + path
  std::string Url(const std::string& path = "/") const { return Url(host_, path); }
  std::string Url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

  // The last request to path exactly as received: request line, header lines, empty line, body.
  std::string LastRequest(const std::string& path) { return Control("GET", "/__qv/last?path=" + Escape(path)); }
  int RequestCount(const std::string& path) { return std::atoi(Control("GET", "/__qv/count?path=" + Escape(path)).c_str()); }
  std::string LogJson() { return Control("GET", "/__qv/log"); }
  void ResetLog() { Control("POST", "/__qv/reset"); }
  // Replaces the routes ({"routes": [...]} or a list) / adds one route in front.
  void SetRoutes(const std::string& json) { Control("POST", "/__qv/routes", json); }
  void AddRoute(const std::string& json) { Control("POST", "/__qv/route", json); }

  // One request on a fresh connection; the body of the reply (empty on any failure).
  std::string Control(const std::string& method, const std::string& target, const std::string& body = "") {
    std::string reply = RawExchange(method + " " + target + " HTTP/1.1\r\nHost: " + host_ +
                                    "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body);
    size_t cut = reply.find("\r\n\r\n");
    if (cut == std::string::npos || reply.compare(0, 12, "HTTP/1.1 200") != 0) return std::string();
    return reply.substr(cut + 4);
  }

  // Sends bytes and reads until the server closes (5 s time-out per read).
  std::string RawExchange(const std::string& request) {
#ifdef _WIN32
    static bool started = [] {
      WSADATA d;
      return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    if (!started) return std::string();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return std::string();
    DWORD tmo = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tmo), sizeof tmo);
#else
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return std::string();
    timeval tmo{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof tmo);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port_));
    inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    std::string out;
    bool sent = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    for (size_t at = 0; sent && at < request.size();) {
      int n = static_cast<int>(send(s, request.data() + at, static_cast<int>(request.size() - at), 0));
      if (n <= 0) sent = false;
      else at += static_cast<size_t>(n);
    }
    if (sent) {
      std::string buf(64 * 1024, '\0');
      for (;;) {
        int n = static_cast<int>(recv(s, &buf[0], static_cast<int>(buf.size()), 0));
        if (n <= 0) break;
        out.append(buf.data(), static_cast<size_t>(n));
      }
    }
#ifdef _WIN32
    closesocket(s);
#else
    close(s);
#endif
    return out;
  }

 private:
  static std::string Escape(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
      if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  }
  std::string host_;
  int port_ = 0;
};

}  // namespace qvtest

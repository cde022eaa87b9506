// Requests from chosen loopback addresses, for the tests that need several clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gateway_client.h"

namespace qvgate_test {

// Returns a connected socket that the caller must close, or -1. Binding before connecting fixes
// the source address the server sees; the local port stays zero, so the system picks one.
int ConnectFrom(int port, const std::string& from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  remote.sin_port = htons(static_cast<unsigned short>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

RawReply RawGet(int port, const std::string& from, const std::string& path, const std::string& headers,
               bool halfClose) {
  RawReply reply;
  int fd = ConnectFrom(port, from);
  if (fd < 0) return reply;
  // Extra headers must each end in CRLF, since the Connection line follows directly. That line
  // asks the server to close, which ends the read loop.
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (halfClose) shutdown(fd, SHUT_WR);
  std::string all;
  char buffer[16384];
  // Poll returns at least every 200 ms, so the 60 s limit is checked even when no bytes arrive.
  for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  std::size_t end = all.find("\r\n\r\n");
  // Without a complete head the reply keeps its initial values, as after a failed connection.
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  // Nine is the length of "HTTP/1.1 ".
  reply.status = std::atoi(all.c_str() + 9);
  reply.head = all.substr(0, end);
  reply.body = all.substr(end + 4);
  return reply;
}

}  // namespace qvgate_test

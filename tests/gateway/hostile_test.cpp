// Hostile requests against the real qvgate program: each gets its status (or a closed
// connection) quickly, and the process's memory stays bounded however much is sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gateway_client.h"

namespace fs = std::filesystem;
using namespace qvgate_test;

namespace {

// qvgate run with a config of our own; the port it reports.
class Program {
 public:
  Program(const std::string& dir, const std::string& config) {
    fs::create_directories(dir);
    const std::string path = dir + "/qvgate.conf";
    std::ofstream(path) << "listen_port = 0\ndownload_dir = " << dir << "/data\ntorrent_listen = 127.0.0.1:0\n"
                        << "dht = off\ntrackers = off\nmetadata_timeout = 1\n" << config;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      execl(QVGATE_BIN, "qvgate", "-c", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    std::string line = ReadAll(out_, "\n", 10000);
    std::size_t colon = line.rfind(':');
    if (line.rfind("qvgate listening on ", 0) == 0 && colon != std::string::npos) port_ = std::stoi(line.substr(colon + 1));
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  int Port() const { return port_; }
  // Exit status and standard error of a program that refused to start.
  int Wait(std::string& errors) {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    errors = ReadAll(err_, "", 5000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What it has written to standard error so far (waiting up to `ms` for more).
  std::string Errors(int ms) { return ReadAll(err_, "", ms); }
  // Kilobytes resident now and at the peak.
  long Memory(const char* key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
  }

  // Returns what has arrived when `until` shows up, the writer closes, or `ms` milliseconds pass.
  // The caller has to check whether the text is complete.
  static std::string ReadAll(int fd, const std::string& until, int ms) {
    std::string text;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop look at its deadline even when nothing arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      char c[4096];
      // With a terminator it reads one byte at a time, so nothing after the terminator is taken
      // from the pipe.
      ssize_t n = read(fd, c, until.empty() ? sizeof c : 1);
      if (n <= 0) break;
      text.append(c, static_cast<std::size_t>(n));
      if (!until.empty() && text.find(until) != std::string::npos) break;
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, port_ = 0;
  bool exited_ = false;
};

int Connect(int port, const char* from = "127.0.0.1") { return ConnectFrom(port, from); }

struct Outcome {
  std::string reply;  // what came back before the connection closed or 5 s passed
  // Set on end of file, reset or hang-up. It stays false when the 5 s ran out or the connection
  // was never made.
  bool closed = false;
  std::int64_t sentBytes = 0;
};

// Sends `head`, then up to `flood` bytes of `filler` in 64 KiB writes while the server still
// takes them, and reads what comes back.
Outcome Exchange(int port, const std::string& head, std::int64_t flood = 0, char filler = 'a', const char* from = "127.0.0.1") {
  Outcome o;
  int fd = Connect(port, from);
  if (fd < 0) return o;
  // Writing to a connection the server has closed would otherwise kill the test process. The
  // setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  // A blocking send could sit in a full socket buffer past the 5 s and never get to read the
  // refusal.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string pending = head;
  const std::string chunk(64 * 1024, filler);
  auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    // The flood counts on top of the head: 1 MiB is 16 chunks after it, and with a flood of 0
    // nothing follows the head.
    if (pending.empty() && o.sentBytes < flood + static_cast<std::int64_t>(head.size())) pending = chunk;
    // POLLOUT is asked for only with data pending, as an idle socket is nearly always writable and
    // the loop would spin.
    pollfd p{fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, 100) <= 0) continue;
    // Reading comes before the hang-up check and before writing, so a refusal sent just ahead of
    // the close is still collected.
    if (p.revents & POLLIN) {
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        o.closed = true;
        break;
      }
      o.reply.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (p.revents & (POLLERR | POLLHUP)) {
      o.closed = true;
      break;
    }
    if (p.revents & POLLOUT) {
      ssize_t n = send(fd, pending.data(), pending.size(), 0);
      // Either the buffer is full or the connection broke; the next poll tells which.
      if (n < 0) continue;
      o.sentBytes += n;
      pending.erase(0, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return o;
}

// "HTTP/1.1 431" is 12 characters. An empty reply gives "", which the tables use for a connection
// closed without an answer.
std::string Status(const std::string& reply) { return reply.substr(0, std::min<std::size_t>(12, reply.size())); }

std::string Headers(int count) {
  std::string h;
  for (int i = 0; i < count; ++i) h += "X-Filler-" + std::to_string(i) + ": x\r\n";
  return h;
}

TEST(GatewayHostile, EveryRequestGetsItsStatusQuicklyAndMemoryStaysBounded) {
  const std::string dir = TempDir("hostile");
  Program gate(dir + "/open", "");
  ASSERT_GT(gate.Port(), 0);
  const long baseline = gate.Memory("VmRSS:");
  const std::string hash(40, '7');
  std::string gzipBomb = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(10000, '\0');
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 1000; ++i) ranges += ",0-0";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(gate.Port()) + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::int64_t flood;
    const char* status;  // "" for a closed connection without a reply
  } cases[] = {
      {"endless header line", "GET /status.json HTTP/1.1\r\nX-Long: ", 400 << 20, "HTTP/1.1 431"},
      {"endless request line", "GET /", 400 << 20, "HTTP/1.1 431"},
      {"500 headers", "GET /status.json HTTP/1.1\r\n" + host + Headers(500) + "\r\n", 0, "HTTP/1.1 431"},
      {"101 headers", "GET /status.json HTTP/1.1\r\n" + host + Headers(100) + "\r\n", 0, "HTTP/1.1 431"},
      {"10 MiB body", "GET /status.json HTTP/1.1\r\n" + host + "Content-Length: 10485760\r\n\r\n", 10 << 20, "HTTP/1.1 413"},
      {"gzip bomb body",
       "POST /hq.php HTTP/1.1\r\n" + host + "Content-Encoding: gzip\r\nContent-Length: " +
           std::to_string(gzipBomb.size()) + "\r\n\r\n" + gzipBomb,
       0, "HTTP/1.1 413"},
      {"chunked body", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 1 << 20, "HTTP/1.1 413"},
      {"1000 ranges", "GET /status.json HTTP/1.1\r\n" + host + "Range: " + ranges + "\r\nConnection: close\r\n\r\n", 0,
       "HTTP/1.1 200"},
      {"foreign Host", "GET /status.json HTTP/1.1\r\nHost: evil.example:8580\r\n\r\n", 0, "HTTP/1.1 421"},
      {"no Host", "GET /status.json HTTP/1.1\r\n\r\n", 0, "HTTP/1.1 421"},
      {"foreign Origin",
       "GET /hq.php?hash=" + hash + "&index=%200 HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n", 0,
       "HTTP/1.1 403"},
      {"Origin null", "GET /status.json HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", 0, "HTTP/1.1 403"},
      {"Sec-Fetch-Site: cross-site",
       "GET " + ListPath(hash, 10, 0) + " HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n", 0,
       "HTTP/1.1 403"},
      {"Sec-Fetch-Site: same-site", "GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-site\r\n\r\n", 0,
       "HTTP/1.1 403"},
      {"form POST", "POST /hq.php HTTP/1.1\r\n" + host + "\r\n", 0, "HTTP/1.1 405"},
      {"X-Forwarded-For without a key", "GET /status.json HTTP/1.1\r\n" + host + "X-Forwarded-For: 10.1.1.1\r\n\r\n",
       0, "HTTP/1.1 403"},
      {"Forwarded without a key", "GET / HTTP/1.1\r\n" + host + "Forwarded: for=10.1.1.1\r\n\r\n", 0, "HTTP/1.1 403"},
      {"Via without a key", "GET / HTTP/1.1\r\n" + host + "Via: 1.1 proxy\r\n\r\n", 0, "HTTP/1.1 403"},
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 0, "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    auto start = Clock::now();
    Outcome o = Exchange(gate.Port(), c.head, c.flood);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-28s -> %-12s closed %d, %lld bytes sent, %.2f s\n", c.what, Status(o.reply).c_str(), o.closed,
                static_cast<long long>(o.sentBytes), took);
    EXPECT_EQ(Status(o.reply), c.status) << c.what << "\n" << o.reply.substr(0, 400);
    EXPECT_TRUE(o.closed) << c.what << ": the connection stays open after a refusal";
    EXPECT_LT(o.sentBytes, 64 << 20) << c.what << ": the server kept reading";
    if (!o.reply.empty()) {
      EXPECT_NE(o.reply.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.what;
    }
    if (std::string(c.what) == "form POST") {
      EXPECT_NE(o.reply.find("Allow: GET, HEAD"), std::string::npos) << o.reply;
    }
    if (std::string(c.what) == "1000 ranges") {
      EXPECT_NE(o.reply.find("application/json"), std::string::npos) << "one body, not a multipart one";
      EXPECT_LT(o.reply.size(), 16000u);
    }
  }
  // The plug-in's own requests (WinInet sends a Host and neither Origin nor Sec-Fetch-Site)
  // still pass, as does the status page opened in a browser on the gateway's own address.
  Outcome plugin = Exchange(gate.Port(), "GET " + ListPath(hash, 1000, 0) + " HTTP/1.1\r\n" + host +
                                             "User-Agent: Mozilla/4.0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Status(plugin.reply), "HTTP/1.1 200");
  Outcome page = Exchange(gate.Port(), "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(gate.Port()) +
                                           "\r\nSec-Fetch-Site: none\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Status(page.reply), "HTTP/1.1 200");
  EXPECT_NE(page.reply.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(page.reply.find("X-Content-Type-Options: nosniff"), std::string::npos);
  Outcome own = Exchange(gate.Port(), "GET /status.json HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" +
                                          std::to_string(gate.Port()) + "\r\nSec-Fetch-Site: same-origin\r\n\r\n");
  EXPECT_EQ(Status(own.reply), "HTTP/1.1 200");

  const long peak = gate.Memory("VmHWM:");
  std::printf("resident: %ld KiB at the start, peak %ld KiB\n", baseline, peak);
  EXPECT_LT(peak - baseline, 64 * 1024) << "the hostile requests took memory";

  // An access key and a client list: only the listed client with the key gets in.
  Program keyed(dir + "/keyed", "allowed_clients = 127.0.0.1\naccess_key = k3y-0123456789abcdef\n");
  ASSERT_GT(keyed.Port(), 0);
  const std::string keyedHost = "Host: 127.0.0.1:" + std::to_string(keyed.Port()) + "\r\nConnection: close\r\n\r\n";
  struct KeyCase {
    const char* what;
    std::string path;
    const char* from;
    const char* status;
  } keyCases[] = {
      {"right key", "/k/k3y-0123456789abcdef/status.json", "127.0.0.1", "HTTP/1.1 200"},
      {"right key, file list", "/k/k3y-0123456789abcdef" + ListPath("zz", 1, 0), "127.0.0.1", "HTTP/1.1 200"},
      {"no key", "/status.json", "127.0.0.1", "HTTP/1.1 403"},
      {"wrong key", "/k/k3y-0123456789abcdeg/status.json", "127.0.0.1", "HTTP/1.1 403"},
      {"key's prefix", "/k/k3y-0123456789abcde/status.json", "127.0.0.1", "HTTP/1.1 403"},
      {"key and more", "/k/k3y-0123456789abcdefX/status.json", "127.0.0.1", "HTTP/1.1 403"},
      {"outside allowed_clients", "/k/k3y-0123456789abcdef/status.json", "127.0.0.2", ""},
  };
  for (const KeyCase& c : keyCases) {
    Outcome o = Exchange(keyed.Port(), "GET " + c.path + " HTTP/1.1\r\n" + keyedHost, 0, 'a', c.from);
    EXPECT_EQ(Status(o.reply), c.status) << c.what;
    EXPECT_TRUE(o.closed) << c.what;
  }
  // The key in any place and form of a path never reaches the log; the page's own link works.
  const std::string key = "k3y-0123456789abcdef";
  for (const std::string& path : {"/K/" + key + "/x", "/x/k/" + key + "/", std::string("/k/%6b3y-0123456789abcdef/"),
                                  "/k/" + key + "/no-such-route", "/k/wrong/" + key})
    Exchange(keyed.Port(), "GET " + path + " HTTP/1.1\r\n" + keyedHost);
  Outcome keyedPage = Exchange(keyed.Port(), "GET /k/" + key + "/ HTTP/1.1\r\n" + keyedHost);
  const std::string link = "href=\"/k/" + key + "/status.json\"";
  EXPECT_NE(keyedPage.reply.find(link), std::string::npos) << "the status page's link";
  EXPECT_EQ(Status(Exchange(keyed.Port(), "GET /k/" + key + "/status.json HTTP/1.1\r\n" + keyedHost).reply),
            "HTTP/1.1 200");
  const std::string log = keyed.Errors(2000);
  EXPECT_NE(log.find("/x/k/*/"), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  EXPECT_EQ(log.find("6b3y-0123"), std::string::npos) << log;

  // Anyone beyond this machine let in without a key: refused at start, saying why and what to set.
  struct Refusal {
    const char* what;
    const char* config;
  } refusals[] = {
      {"all interfaces", "listen_address = 0.0.0.0\n"},
      {"LAN mode without a key", "listen_address = 0.0.0.0\nallowed_clients = 127.0.0.1, 192.168.1.0/24\n"},
      {"a host name", "allowed_hosts = mediabox.lan\n"},
      {"a proxy", "trusted_proxies = 127.0.0.1\n"},
  };
  for (const Refusal& r : refusals) {
    Program wide(dir + "/wide", r.config);
    std::string errors;
    EXPECT_EQ(wide.Wait(errors), 1) << r.what;
    EXPECT_NE(errors.find("allowed_clients"), std::string::npos) << r.what << ": " << errors;
    EXPECT_NE(errors.find("access_key"), std::string::npos) << r.what << ": " << errors;
  }
  Program wideKeyed(dir + "/wide-keyed", "listen_address = 0.0.0.0\naccess_key = k3y-0123456789abcdef\n");
  EXPECT_GT(wideKeyed.Port(), 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

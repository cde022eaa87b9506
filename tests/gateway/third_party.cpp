/*
 * Builds command lines and configuration files for external torrent clients and a tracker, then
 * runs each as a child process whose lifetime is tied to a C++ object. A seeder looks up nothing
 * itself: the Client entry it is given carries a function that turns a SeedJob into arguments,
 * writing settings to disk first where the program reads them from there. ChildProcess spawns the
 * result with its output in a log, and its destructor ends and reaps it. A successful start only
 * means the process exists, so callers poll the port with WaitUntilListening when they need it to
 * accept connections.
 */
#include "third_party.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;
namespace fs = std::filesystem;

namespace qvgate_test {

// Binding to port 0 (left by the zeroed address) makes the kernel pick an unused port, which
// getsockname then reads back. The socket is closed before returning so that the program given the
// number can bind it. Returns 0 when either call fails.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of its statement, so the bytes are written out before a program started afterwards opens the
// file.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The folder of `log` must already exist: opening it creates the file but not its parents, and a
// failed open fails the spawn. `args` is taken by value because argv points into its strings,
// which must stay alive and writable until the spawn call returns.
ChildProcess::ChildProcess(const std::string& log, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // After stdout is opened, so that stderr shares its file and offset and neither overwrites the
  // other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Not the test's own sockets (the gateway's among them): a child holding them open would keep
  // a closed connection alive.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

void ChildProcess::Signal(int signal) {
  // The guard matters: kill with pid -1 would signal every process the test may signal.
  if (pid_ > 0) kill(pid_, signal);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);  // a frozen one must hear the TERM
  kill(pid_, SIGTERM);
  int status = 0;
  // waitpid gives 0 while the child still runs, so this waits up to 50 x 100 ms = 5 s. A child
  // that exits is reaped here; the next waitpid then returns -1, not 0, and the KILL is skipped.
  for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    // Blocks until the killed child is reaped, leaving no zombie.
    waitpid(pid_, &status, 0);
  }
}

namespace {

std::vector<std::string> TransmissionCommand(const SeedJob& job) {
  WriteFile(job.dir + "/config/settings.json",
            "{\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false,\n"
            " \"port-forwarding-enabled\": false, \"bind-address-ipv4\": \"127.0.0.1\",\n"
            " \"bind-address-ipv6\": \"::1\", \"peer-port\": " + std::to_string(job.port) + ",\n"
            " \"blocklist-enabled\": false, \"ratio-limit-enabled\": false,\n"
            " \"idle-seeding-limit-enabled\": false, \"speed-limit-up-enabled\": false,\n"
            " \"rpc-enabled\": false}\n");
  // -M: no port mapping, which would otherwise send NAT-PMP packets off the machine.
  std::vector<std::string> args = {"transmission-cli", "-g", job.dir + "/config", "-w", job.data,
                                   "-p", std::to_string(job.port), "-M", "-D", "-v"};
  // Here 0 needs a switch of its own (-U); the other two clients take 0 itself as "no limit".
  if (job.limitKiB > 0) args.insert(args.end(), {"-u", std::to_string(job.limitKiB)});
  else args.push_back("-U");
  args.push_back(job.torrent);
  return args;
}

std::vector<std::string> Aria2Command(const SeedJob& job) {
  // A seed ratio of 0.0 keeps aria2 seeding however much it has uploaded; the integrity check
  // makes it hash the data already in place and so find it complete.
  return {"aria2c", "--max-overall-upload-limit=" + std::to_string(job.limitKiB) + "K", "--no-conf",
          "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
          "--interface=127.0.0.1", "--disable-ipv6=true", "--listen-port=" + std::to_string(job.port),
          "--seed-ratio=0.0", "--check-integrity=true", "--file-allocation=none", "--summary-interval=0",
          "--dir=" + job.data, job.torrent};
}

// qBittorrent (qbittorrent-nox) reads its settings from a profile folder. Its Web UI cannot be
// turned off: it listens on another free loopback port. Peer countries off, or it downloads a
// geolocation database.
std::vector<std::string> QBittorrentCommand(const SeedJob& job) {
  WriteFile(job.dir + "/profile/qBittorrent/config/qBittorrent.conf",
            "[LegalNotice]\nAccepted=true\n\n"
            "[BitTorrent]\nSession\\DHTEnabled=false\nSession\\LSDEnabled=false\nSession\\PeXEnabled=false\n"
            "Session\\Port=" + std::to_string(job.port) + "\nSession\\Interface=lo\nSession\\InterfaceName=lo\n"
            "Session\\InterfaceAddress=127.0.0.1\nSession\\QueueingSystemEnabled=false\n"
            "Session\\IgnoreLimitsOnLAN=false\nSession\\GlobalUPSpeedLimit=" + std::to_string(job.limitKiB) + "\n\n"
            "[Network]\nPortForwardingEnabled=false\n\n"
            "[Preferences]\nConnection\\UPnP=false\nConnection\\ResolvePeerCountries=false\n"
            "WebUI\\Address=127.0.0.1\nWebUI\\Port=" + std::to_string(FreePort()) + "\n");
  return {"qbittorrent-nox", "--profile=" + job.dir + "/profile", "--save-path=" + job.data, "--skip-dialog=true",
          "--add-paused=false", job.torrent};
}

}  // namespace

const std::vector<Client>& Clients() {
  // Built once, on first use, and kept until exit, so references handed out by ClientNamed stay
  // valid.
  static const std::vector<Client> clients = {
      {"Transmission", "transmission", "transmission-cli", TransmissionCommand},
      {"aria2", "aria2", "aria2", Aria2Command},
      {"qBittorrent", "qbittorrent", "qbittorrent-nox", QBittorrentCommand},
  };
  return clients;
}

const Client& ClientNamed(const std::string& tag) {
  for (const Client& c : Clients())
    if (tag == c.tag) return c;
  throw std::invalid_argument("no client " + tag);
}

// The comma expression creates job.dir before the process opens its log there.
ThirdPartySeeder::ThirdPartySeeder(const Client& client, const SeedJob& job)
    : process_((fs::create_directories(job.dir), job.dir + "/seeder.log"), client.command(job)) {}

namespace {
std::vector<std::string> TrackerCommand(const std::string& dir, const std::vector<std::string>& hashes, int port) {
  std::string list;
  for (const std::string& h : hashes) list += h + "\n";
  WriteFile(dir + "/whitelist.txt", list);
  // It changes its root to -d before it reads the list, hence the relative name; as root it
  // also drops to the user "nobody".
  return {"opentracker", "-i", "127.0.0.1", "-p", std::to_string(port), "-P", std::to_string(port),
          "-d", dir, "-w", "whitelist.txt"};
}
}  // namespace

// port_ is declared before process_ and so is set before TrackerCommand reads it. That call also
// writes the whitelist, which creates `dir` in time for the log.
Tracker::Tracker(const std::string& dir, const std::vector<std::string>& infoHashesHex)
    : port_(FreePort()), process_(dir + "/tracker.log", TrackerCommand(dir, infoHashesHex, port_)) {}

std::string Tracker::AnnounceUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }

// Qualified because the member's name hides the free function.
bool Tracker::WaitUntilListening(int seconds) const { return qvgate_test::WaitUntilListening(port_, seconds); }

bool WaitUntilListening(int port, int seconds) {
  // Ten tries a second: 30 seconds gives 300. Each uses a new socket, since one whose connect
  // failed cannot portably be reused.
  for (int i = 0; i < seconds * 10; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace qvgate_test

// BitTorrent programs no one here wrote, from Debian's packages, started on loopback for the
// gateway's swarm test and benchmark: Transmission, aria2 and qBittorrent as seeders,
// opentracker as a tracker. DHT, LPD, PEX and port mapping are off and every socket is bound to
// 127.0.0.1, so nothing leaves the machine.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace qvgate_test {

int FreePort();  // a TCP port on 127.0.0.1 that nothing listens on now
// True once something accepts connections on 127.0.0.1:port, within `seconds`.
bool WaitUntilListening(int port, int seconds);
void WriteFile(const std::string& path, const std::string& bytes);

// A program started with `args`, its output in `log`; stopped (TERM, then KILL) when destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::string& log, std::vector<std::string> args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Started() const { return pid_ > 0; }
  void Signal(int signal);

 private:
  pid_t pid_ = -1;
};

// What a client is told to seed: `torrent` (a .torrent file) with its data in `data`, listening
// on 127.0.0.1:port, uploading at most `limitKiB` KiB/s (0: no limit). `dir` is its own
// folder for configuration and its log.
struct SeedJob {
  std::string dir, torrent, data;
  int port = 0;
  int limitKiB = 0;
};

struct Client {
  const char* name;
  const char* tag;      // a name fit for a test's name
  const char* package;  // Debian's
  std::vector<std::string> (*command)(const SeedJob&);
};
const std::vector<Client>& Clients();  // Transmission, aria2, qBittorrent
const Client& ClientNamed(const std::string& tag);

// A client seeding `job`; its output goes to job.dir/seeder.log.
class ThirdPartySeeder {
 public:
  ThirdPartySeeder(const Client& client, const SeedJob& job);
  bool Started() const { return process_.Started(); }
  void Signal(int signal) { process_.Signal(signal); }

 private:
  ChildProcess process_;
};

// opentracker on 127.0.0.1, answering announces for the listed info hashes only (Debian's
// build refuses any other).
class Tracker {
 public:
  Tracker(const std::string& dir, const std::vector<std::string>& infoHashesHex);
  bool Started() const { return process_.Started(); }
  std::string AnnounceUrl() const;
  bool WaitUntilListening(int seconds) const;

 private:
  int port_;
  ChildProcess process_;
};

}  // namespace qvgate_test

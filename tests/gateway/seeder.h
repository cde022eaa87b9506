// A libtorrent seeder on loopback for the gateway's tests and benchmark: no DHT, LSD, UPnP,
// NAT-PMP or trackers; the gateway gets it as a direct peer.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace qvgate_test {

struct SeedFile {
  std::string path;   // inside the torrent's folder, UTF-8, "/" separated
  std::string bytes;
};

class Seeder {
 public:
  // Writes the files under dir/name, makes a torrent of them and starts seeding.
  Seeder(const std::string& dir, const std::string& name, const std::vector<SeedFile>& files, int pieceSize);
  ~Seeder();
  int Port() const;
  std::string InfoHashHex() const;  // v1, lower case
  // Loopback peers are unthrottled by the session's global limit, so the torrent gets one.
  void SetUploadLimit(int bytesPerSecond);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Deterministic pseudo-random bytes.
std::string NoiseBytes(std::size_t size, unsigned seed);
std::string ReadFileBytes(const std::string& path);

}  // namespace qvgate_test

// A gateway beside one libtorrent seeder on loopback, its files listed and resolved as the
// plug-in does: the common start of the tests that put the gateway under pressure.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "gateway_client.h"
#include "seeder.h"

namespace qvgate_test {

// The descriptor limit raised as far as it goes; what it is then.
inline rlim_t RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

struct SeededGateway {
  SeededGateway(const char* tag, std::vector<SeedFile> seeded, const std::function<void(qvgate::Settings&)>& tune)
      : dir(TempDir(tag)), files(std::move(seeded)) {
    seeder = std::make_unique<Seeder>(dir + "/seed", tag, files, 64 * 1024);
    qvgate::Settings s = TestSettings(dir, seeder->Port());
    tune(s);
    downloads = s.downloadDir;
    gateway = std::make_unique<qvgate::Gateway>(s);
    std::string error;
    started = gateway->Start(error);
    EXPECT_TRUE(started) << error;
    if (!started) return;
    port = gateway->Port();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(60);
    for (const PatternEntry& e : ListFiles(*client, seeder->InfoHashHex()))
      resolved.push_back(ResolveFile(*client, seeder->InfoHashHex(), e.index));
    EXPECT_EQ(resolved.size(), files.size());
  }
  ~SeededGateway() {
    client.reset();
    gateway.reset();
    seeder.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  bool Ready() const { return started && resolved.size() == files.size(); }

  std::string dir;
  std::vector<SeedFile> files;
  std::filesystem::path downloads;
  std::unique_ptr<Seeder> seeder;
  std::unique_ptr<qvgate::Gateway> gateway;
  std::unique_ptr<httplib::Client> client;
  std::vector<Resolution> resolved;  // in the order the files were listed
  int port = 0;
  bool started = false;
};

}  // namespace qvgate_test

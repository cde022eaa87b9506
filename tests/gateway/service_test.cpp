// The gateway against a libtorrent seeder on loopback: file list, resolution, transfers,
// refusals and the bounds on streams and torrents.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "entry_pattern.h"
#include "gateway/gateway.h"
#include "gateway_client.h"
#include "gateway/protocol.h"
#include "seeder.h"
#include "web/cipher.h"
#include "web/text.h"

namespace fs = std::filesystem;
using namespace qvgate;
using namespace qvgate_test;

namespace {

// The first line of the response, read from the socket as the plug-in's probe sees it.
std::string RawStatusLine(int port, const std::string& path, const std::string& cookie) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string line;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  }
  close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

class GatewayService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = TempDir("service");
    ASSERT_FALSE(dir_.empty());
    std::string mp4 = ReadFileBytes(QV_SOURCE_DIR "/tests/fixtures/media/bars.mp4");
    if (mp4.empty()) mp4 = NoiseBytes(48577, 1);  // the media fixture may not be there yet
    files_ = {
        {"bars.mp4", mp4},
        {u8"中文 影片.mkv", NoiseBytes(300 * 1024 + 123, 2)},
        {"extras/readme.txt", "hello from the seeder\n"},
    };
    seeder_ = new Seeder(dir_ + "/seed", u8"测试种子", files_, 16 * 1024);
    gateway_ = new Gateway(TestSettings(dir_, seeder_->Port()));
    std::string error;
    ASSERT_TRUE(gateway_->Start(error)) << error;
    client_ = new httplib::Client("127.0.0.1", gateway_->Port());
    client_->set_read_timeout(60);
  }
  static void TearDownTestSuite() {
    delete client_;
    delete gateway_;
    delete seeder_;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::vector<PatternEntry> List(const std::string& hash, int num = 1000, int offset = 0) {
    return ListFiles(*client_, hash, num, offset);
  }
  static Resolution Resolve(const std::string& hash, const std::string& index) {
    return ResolveFile(*client_, hash, index);
  }
  // The index the gateway lists for a seeded file.
  static std::string IndexOf(const std::string& name) {
    for (const PatternEntry& e : List(seeder_->InfoHashHex()))
      if (qv::UrlDecode(e.name) == name) return e.index;
    ADD_FAILURE() << "not listed: " << name;
    return "-1";
  }

  static std::string dir_;
  static std::vector<SeedFile> files_;
  static Seeder* seeder_;
  static Gateway* gateway_;
  static httplib::Client* client_;
};

std::string GatewayService::dir_;
std::vector<SeedFile> GatewayService::files_;
Seeder* GatewayService::seeder_;
Gateway* GatewayService::gateway_;
httplib::Client* GatewayService::client_;

TEST_F(GatewayService, FileListHasEveryRealFileAndPages) {
  std::string hex = seeder_->InfoHashHex();
  auto entries = List(hex);
  ASSERT_EQ(entries.size(), files_.size());
  std::map<std::string, std::string> sizes;
  std::set<std::string> indexes;
  for (const auto& e : entries) {
    sizes[qv::UrlDecode(e.name)] = e.size;
    indexes.insert(e.index);
  }
  EXPECT_EQ(indexes.size(), files_.size());
  for (const SeedFile& f : files_) EXPECT_EQ(sizes[f.path], std::to_string(f.bytes.size())) << f.path;
  // The plug-in shows the Chinese name in GBK: 中文 影片.mkv
  bool gbkSeen = false;
  for (const auto& e : entries) gbkSeen |= qv::UrlDecode(e.name, true) == "\xD6\xD0\xCE\xC4 \xD3\xB0\xC6\xAC.mkv";
  EXPECT_TRUE(gbkSeen);

  // Upper-case and base32 forms name the same torrent.
  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(List(upper).size(), files_.size());
  EXPECT_EQ(List(HashToBase32(*ParseInfoHash(hex))).size(), files_.size());

  // Pages.
  auto second = List(hex, 1, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].name, entries[1].name);
  EXPECT_EQ(second[0].index, entries[1].index);
  EXPECT_EQ(List(hex, 2, 2).size(), 1u);
  EXPECT_TRUE(List(hex, 10, 3).empty());
  EXPECT_TRUE(List(hex, 0, 0).empty());
}

TEST_F(GatewayService, BadRequestsGiveEmptyListsAndRefusals) {
  std::string hex = seeder_->InfoHashHex();
  EXPECT_TRUE(List("nothex").empty());
  EXPECT_TRUE(client_->Get(("/req_subBT/info_hash/" + hex + "/req_num/x/req_offset/0").c_str())->body.find("name") ==
              std::string::npos);
  for (std::string index : {"", "x", "99", "-1"}) {
    Resolution r = Resolve(hex, index);
    EXPECT_NE(r.ftn.find("0000000000"), std::string::npos) << index;
    EXPECT_NE(r.cookie.find("000000"), std::string::npos) << index;
  }
  EXPECT_EQ(Resolve("zz", "0").ftn, "0000000000");
  // Pad files have an index of their own but are never served.
  std::set<std::string> listed;
  for (const auto& e : List(hex)) listed.insert(e.index);
  int maxListed = 0;
  for (const auto& i : listed) maxListed = std::max(maxListed, std::stoi(i));
  bool padSeen = false;
  for (int i = 0; i < maxListed; ++i) {
    if (listed.count(std::to_string(i))) continue;
    padSeen = true;
    EXPECT_EQ(Resolve(hex, std::to_string(i)).ftn, "0000000000") << i;
  }
  EXPECT_TRUE(padSeen) << "the hybrid torrent should carry pad files";
}

TEST_F(GatewayService, TransfersMatchTheSourceWhileTheSwarmIsSlow) {
  std::string hex = seeder_->InfoHashHex();
  const SeedFile& big = files_[1];
  // ~320 KB at 64 KiB/s: the whole file takes about five seconds.
  seeder_->SetUploadLimit(64 * 1024);
  Resolution r = Resolve(hex, IndexOf(big.path));
  ASSERT_FALSE(r.ftn.empty());
  EXPECT_EQ(r.ftn.find("0000000000"), std::string::npos);
  EXPECT_EQ(r.cookie.size(), 26u);
  EXPECT_EQ(r.size, std::to_string(big.bytes.size()));
  httplib::Headers cookie = {{"Cookie", "FTN5K=" + r.cookie}};
  const std::int64_t size = static_cast<std::int64_t>(big.bytes.size());

  struct Range {
    std::int64_t first, last;
  } ranges[] = {
      {size / 2, size / 2 + 65535},  // the middle first, before the sequential download gets there
      {0, 65535},
      {size - 1000, size - 1},
      {size - 10, size + 5000},  // an end past the file is cut to the file
  };
  for (const Range& range : ranges) {
    httplib::Headers headers = cookie;
    headers.emplace("Range", "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last));
    auto res = client_->Get(TransferPath(r.ftn).c_str(), headers);
    ASSERT_TRUE(res) << range.first;
    std::int64_t last = std::min(range.last, size - 1);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->get_header_value("Content-Range"),
              "bytes " + std::to_string(range.first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    EXPECT_TRUE(res->body == big.bytes.substr(static_cast<std::size_t>(range.first),
                                              static_cast<std::size_t>(last - range.first + 1)))
        << "range " << range.first << "-" << last << " differs from the source";
  }

  // Past the end: 416 with the length, not a short 206.
  httplib::Headers past = cookie;
  past.emplace("Range", "bytes=" + std::to_string(size) + "-");
  auto res = client_->Get(TransferPath(r.ftn).c_str(), past);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 416);
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */" + std::to_string(size));

  // A plain GET: the probe's "200 OK", then the whole file.
  EXPECT_EQ(RawStatusLine(gateway_->Port(), TransferPath(r.ftn), "FTN5K=" + r.cookie), "HTTP/1.1 200 OK");
  res = client_->Get(TransferPath(r.ftn).c_str(), cookie);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->body == big.bytes) << "whole file differs (" << res->body.size() << " bytes)";
  seeder_->SetUploadLimit(0);
}

TEST_F(GatewayService, TransfersNeedTheirOwnCookie) {
  std::string hex = seeder_->InfoHashHex();
  Resolution mp4 = Resolve(hex, IndexOf("bars.mp4"));
  Resolution txt = Resolve(hex, IndexOf("extras/readme.txt"));
  ASSERT_FALSE(mp4.ftn.empty());
  ASSERT_FALSE(txt.ftn.empty());
  EXPECT_NE(mp4.cookie, txt.cookie);
  // Each resolution gets a fresh token; the older one stays good.
  Resolution again = Resolve(hex, IndexOf("bars.mp4"));
  EXPECT_NE(again.cookie, mp4.cookie);
  EXPECT_EQ(again.ftn, mp4.ftn);

  struct Case {
    std::string cookie;
    int status;
  } cases[] = {
      {"", 403},
      {"FTN5K=", 403},
      {"FTN5K=" + txt.cookie, 403},  // another file's token
      {"FTN5K=" + mp4.cookie.substr(1), 403},
      {"other=" + mp4.cookie, 403},
      {"a=1; FTN5K=" + mp4.cookie + "; b=2", 200},
      {"FTN5K=" + again.cookie, 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (!c.cookie.empty()) headers.emplace("Cookie", c.cookie);
    auto res = client_->Get(TransferPath(mp4.ftn).c_str(), headers);
    ASSERT_TRUE(res) << c.cookie;
    EXPECT_EQ(res->status, c.status) << c.cookie;
    if (c.status == 200) {
      EXPECT_TRUE(res->body == files_[0].bytes);
    }
  }
  httplib::Headers good = {{"Cookie", "FTN5K=" + txt.cookie}};
  auto res = client_->Get(TransferPath(txt.ftn).c_str(), good);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, files_[2].bytes);

  // Unknown ids: malformed, an unknown torrent, a file the torrent does not have.
  InfoHash other{};
  other[0] = 1;
  for (std::string id : {std::string("nonsense"), MakeFileId(other, 0), mp4.ftn.substr(0, 33) + "77"}) {
    auto r = client_->Get(TransferPath(id).c_str(), good);
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->status, 404) << id;
  }
}

// What the status page and its JSON show of a torrent being streamed; never a token.
TEST_F(GatewayService, StatusShowsTheTorrentsProgressAndNoToken) {
  std::string hex = seeder_->InfoHashHex();
  const SeedFile& chinese = files_[1];
  std::string index = IndexOf(chinese.path);
  Resolution r = Resolve(hex, index);
  Resolution other = Resolve(hex, IndexOf("extras/readme.txt"));
  auto res = client_->Get(TransferPath(r.ftn).c_str(), CookieFor(r));
  ASSERT_TRUE(res);
  ASSERT_TRUE(res->body == chinese.bytes);

  // The whole file went out, so all its pieces are in: 100 %, read from the session.
  std::string body;
  boost::property_tree::ptree row, file;
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    row = StatusRow(StatusOf(*client_, &body), hex);
    file = {};
    if (auto files = row.get_child_optional("files"))
      for (const auto& f : *files)
        if (f.second.get<std::string>("index", "") == index) file = f.second;
    if (file.get<std::string>("progress_percent", "") == "100.0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(file.get<std::string>("progress_percent", ""), "100.0") << body;
  EXPECT_EQ(file.get<std::string>("name", ""), chinese.path);
  EXPECT_EQ(file.get<std::size_t>("size_bytes", 0), chinese.bytes.size());
  EXPECT_EQ(row.get<std::string>("name", ""), u8"测试种子");
  std::size_t total = 0;
  for (const SeedFile& f : files_) total += f.bytes.size();
  EXPECT_EQ(row.get<std::size_t>("size_bytes", 0), total);  // pad files left out
  // Once the gateway wants nothing more the seeder may drop it: only that they are counted.
  for (const char* field : {"peers", "seeds", "download_bytes_per_second", "upload_bytes_per_second", "idle_seconds"})
    EXPECT_NO_THROW(row.get<int>(field)) << field;
  std::string state = row.get<std::string>("state", "");
  EXPECT_TRUE(state == "idle" || state == "seeding" || state == "downloading") << state;

  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find(u8"测试种子"), std::string::npos);
  EXPECT_NE(page->body.find(u8"中文 影片.mkv &middot; 100.0 %"), std::string::npos);
  for (const std::string& token : {r.cookie, other.cookie}) {
    EXPECT_EQ(body.find(token), std::string::npos);
    EXPECT_EQ(page->body.find(token), std::string::npos);
  }

  // Written under its own UTF-8 name, whatever the locale (the test runs without LANG).
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "gateway" / hex / fs::u8path(u8"测试种子") / fs::u8path(chinese.path)));
}

TEST_F(GatewayService, HashNoPeerHasGivesNoEntriesAndARefusal) {
  InfoHash nobody{};
  nobody.fill(0x5a);
  std::string hex = HashToHex(nobody);
  auto start = Clock::now();
  auto list = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", gateway_->Port());
    c.set_read_timeout(60);
    auto res = c.Get(ListPath(hex, 1000, 0).c_str());
    return res ? ReadEntries(res->body).size() : 99;
  });
  Resolution r = Resolve(hex, "0");
  EXPECT_EQ(list.get(), 0u);
  EXPECT_NE(r.ftn.find("0000000000"), std::string::npos);
  EXPECT_NE(r.cookie.find("000000"), std::string::npos);
  // Bounded by the metadata time-out (5 s each here), not by the HTTP client.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  // The status page says why nothing starts.
  auto row = StatusRow(StatusOf(*client_), hex);
  EXPECT_EQ(row.get<std::string>("state", ""), "failed");
  EXPECT_EQ(row.get<std::string>("reason", ""), "no metadata from the swarm within 5 s");
  EXPECT_EQ(row.get<std::string>("progress_percent", ""), "null");
}

// A listed torrent wants nothing yet; its seed must still be there when a file is resolved
// seconds later (libtorrent drops "redundant" seeds and will not redial them for a minute).
TEST(GatewayPeers, SeedStaysConnectedBetweenListAndResolution) {
  std::string dir = TempDir("peers");
  ASSERT_FALSE(dir.empty());
  std::string bytes = NoiseBytes(40 * 1024, 9);
  Seeder seeder(dir + "/seed", "later", {{"clip.mkv", bytes}}, 16 * 1024);
  Settings s = TestSettings(dir, seeder.Port());
  s.pieceTimeoutSeconds = 8;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(30);
  std::string hex = seeder.InfoHashHex();
  auto entries = ListFiles(client, hex);
  ASSERT_EQ(entries.size(), 1u);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the user reads the list
  Resolution r = ResolveFile(client, hex, entries[0].index);
  auto res = client.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
  ASSERT_TRUE(res) << "the transfer stalled";
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->body == bytes);
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Over the disk cap, the least recently used idle torrent goes with its files.
TEST(GatewayBounds, DiskCapRemovesIdleTorrents) {
  std::string dir = TempDir("disk");
  ASSERT_FALSE(dir.empty());
  std::string first = NoiseBytes(600 * 1024, 5), second = NoiseBytes(600 * 1024, 6);
  Seeder one(dir + "/seed1", "one", {{"one.mkv", first}}, 64 * 1024);
  Seeder two(dir + "/seed2", "two", {{"two.mkv", second}}, 64 * 1024);
  Settings s = TestSettings(dir, one.Port());
  s.peers.push_back("127.0.0.1:" + std::to_string(two.Port()));
  s.maxDiskMb = 1;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(30);
  std::string path;
  for (auto* seeder : {&one, &two}) {
    auto entries = ListFiles(client, seeder->InfoHashHex());
    ASSERT_EQ(entries.size(), 1u);
    Resolution r = ResolveFile(client, seeder->InfoHashHex(), entries[0].index);
    auto whole = client.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->body == (seeder == &one ? first : second));  // a stream is never cut by the cap
    if (path.empty()) path = TransferPath(r.ftn);
  }
  int status = 0;
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until && status != 404;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto res = client.Get(path.c_str());  // no cookie: 403 while it is there, not a use
    status = res ? res->status : 0;
  }
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(fs::exists(fs::path(s.downloadDir) / one.InfoHashHex() / "one"));
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Torrents being read count against the disk cap: a resolution that would take them past it
// is refused while a transfer is open, and granted once that reader has gone; the reader's
// slot is back then. A file larger than the cap is never resolved.
TEST(GatewayBounds, DiskCapCountsTorrentsInUse) {
  std::string dir = TempDir("diskuse");
  ASSERT_FALSE(dir.empty());
  Seeder one(dir + "/seed1", "one", {{"one.mkv", NoiseBytes(600 * 1024, 8)}}, 64 * 1024);
  Seeder two(dir + "/seed2", "two", {{"two.mkv", NoiseBytes(600 * 1024, 9)}}, 64 * 1024);
  Seeder big(dir + "/seed3", "big", {{"big.mkv", NoiseBytes(1100 * 1024, 10)}}, 64 * 1024);
  Settings s = TestSettings(dir, one.Port());
  s.peers.push_back("127.0.0.1:" + std::to_string(two.Port()));
  s.peers.push_back("127.0.0.1:" + std::to_string(big.Port()));
  s.maxDiskMb = 1;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(30);
  auto listed = ListFiles(client, big.InfoHashHex());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(ResolveFile(client, big.InfoHashHex(), listed[0].index).cookie, "000000");

  auto ones = ListFiles(client, one.InfoHashHex()), twos = ListFiles(client, two.InfoHashHex());
  ASSERT_EQ(ones.size(), 1u);
  ASSERT_EQ(twos.size(), 1u);
  one.SetUploadLimit(8 * 1024);  // a 64 KiB piece every 8 s: the reader waits
  Resolution r = ResolveFile(client, one.InfoHashHex(), ones[0].index);
  auto reader = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", gateway.Port());
    c.set_read_timeout(3);  // gives up while the gateway still waits for a piece
    auto res = c.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
    return res ? res->body.size() : 0;
  });
  bool held = false;
  for (auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until && !held;) {
    held = StatusOf(client).get<int>("streams.in_use", 0) == 1;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(held);
  EXPECT_EQ(ResolveFile(client, two.InfoHashHex(), twos[0].index).cookie, "000000");
  EXPECT_LT(reader.get(), 600u * 1024);
  int inUse = -1;
  for (auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until && inUse != 0;) {
    inUse = StatusOf(client).get<int>("streams.in_use", -1);
    if (inUse != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(inUse, 0) << "the failed transfer kept its slot";
  Resolution granted = ResolveFile(client, two.InfoHashHex(), twos[0].index);
  EXPECT_NE(granted.cookie, "000000");
  EXPECT_FALSE(granted.cookie.empty());
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A folder with a file of `size` real bytes, last used `age` seconds ago.
void MakeFolder(const fs::path& folder, std::size_t size, std::int64_t age) {
  fs::create_directories(folder / "name");
  std::string bytes = NoiseBytes(size, static_cast<unsigned>(size));
  std::ofstream(folder / "name" / "file.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  std::int64_t when = static_cast<std::int64_t>(std::time(nullptr)) - age;
  timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// Downloads of earlier runs count against the disk cap and go least recently used first,
// before the torrents of this run that were used since; nothing else in the folder is touched.
TEST(GatewayBounds, EarlierRunsCountAndGoLeastRecentlyUsedFirst) {
  std::string dir = TempDir("earlier");
  ASSERT_FALSE(dir.empty());
  Seeder first(dir + "/seed1", "first", {{"a.mkv", NoiseBytes(300 * 1024, 11)}}, 64 * 1024);
  Seeder second(dir + "/seed2", "second", {{"b.mkv", NoiseBytes(500 * 1024, 12)}}, 64 * 1024);
  Settings s = TestSettings(dir, first.Port());
  s.peers.push_back("127.0.0.1:" + std::to_string(second.Port()));
  s.maxDiskMb = 1;
  const fs::path downloads = s.downloadDir;
  InfoHash oldest{};
  oldest.fill(0x11);
  const fs::path stale = downloads / HashToHex(oldest);
  MakeFolder(stale, 400 * 1024, 3 * 86400);
  MakeFolder(downloads / "not-a-download", 1024 * 1024, 9 * 86400);
  MakeFolder(downloads / std::string(40, 'A'), 64 * 1024, 9 * 86400);  // upper case: not a name we write

  auto fetch = [&](Gateway& gateway, const Seeder& seeder) {
    httplib::Client client("127.0.0.1", gateway.Port());
    client.set_read_timeout(30);
    auto entries = ListFiles(client, seeder.InfoHashHex());
    if (entries.size() != 1u) return std::string("no file list");
    Resolution r = ResolveFile(client, seeder.InfoHashHex(), entries[0].index);
    auto res = client.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
    return res && res->status == 200 ? std::string() : std::string("transfer failed");
  };
  std::string error;
  {
    // 400 KiB of an earlier run and 300 KiB now: under the 1 MiB cap, so all stays.
    Gateway gateway(s);
    ASSERT_TRUE(gateway.Start(error)) << error;
    EXPECT_EQ(fetch(gateway, first), "");
    httplib::Client client("127.0.0.1", gateway.Port());
    std::int64_t used = 0;
    for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until && used < 700 * 1024;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      used = StatusOf(client).get<std::int64_t>("disk.used_bytes", 0);
    }
    EXPECT_GE(used, 700 * 1024);
    EXPECT_LT(used, 1024 * 1024);
    gateway.Stop();
  }
  EXPECT_TRUE(fs::exists(stale / "name" / "file.bin"));
  const fs::path firstFolder = downloads / first.InfoHashHex();
  EXPECT_TRUE(fs::exists(firstFolder / "first" / "a.mkv"));

  // The next run: 500 KiB more goes over the cap. The stale folder is the least recently used;
  // the first torrent's folder, used in the run before, stays.
  Gateway gateway(s);
  ASSERT_TRUE(gateway.Start(error)) << error;
  EXPECT_EQ(fetch(gateway, second), "");
  // Renamed first, then deleted: done when neither the folder nor its trash name is left.
  auto trashLeft = [&] {
    for (const auto& item : fs::directory_iterator(downloads))
      if (item.path().filename().string().rfind(".removing-", 0) == 0) return true;
    return false;
  };
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until && (fs::exists(stale) || trashLeft());)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(firstFolder / "first" / "a.mkv"));
  EXPECT_TRUE(fs::exists(downloads / second.InfoHashHex() / "second" / "b.mkv"));
  EXPECT_TRUE(fs::exists(downloads / "not-a-download" / "name" / "file.bin"));
  EXPECT_TRUE(fs::exists(downloads / std::string(40, 'A') / "name" / "file.bin"));
  EXPECT_FALSE(trashLeft());
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A swarm that stops sending: waits end at the piece time-out, streams beyond the cap are
// turned away at once, and the other services keep answering meanwhile. Torrents beyond the
// cap are removed, least recently used first.
TEST(GatewayBounds, StalledSwarmAndTorrentCap) {
  std::string dir = TempDir("bounds");
  ASSERT_FALSE(dir.empty());
  std::string bytes = NoiseBytes(256 * 1024, 7);
  auto seeder = std::make_unique<Seeder>(dir + "/seed", "stall", std::vector<SeedFile>{{"a.bin", bytes}}, 16 * 1024);
  auto other = std::make_unique<Seeder>(dir + "/seed2", "other", std::vector<SeedFile>{{"b.bin", "b"}}, 16 * 1024);
  Settings s = TestSettings(dir, seeder->Port());
  s.peers.push_back("127.0.0.1:" + std::to_string(other->Port()));
  s.pieceTimeoutSeconds = 2;
  s.maxStreams = 1;
  s.maxTorrents = 1;
  s.boostPieces = false;  // nothing but the slow swarm decides when a piece comes
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(30);

  std::string hex = seeder->InfoHashHex();
  auto entries = ListFiles(client, hex);
  ASSERT_EQ(entries.size(), 1u);
  // From now on the torrent trickles at 1 KiB/s: no 16 KiB piece comes within the 2 s
  // time-out (nothing was downloaded before the resolution asks for the file).
  seeder->SetUploadLimit(1024);
  Resolution r = ResolveFile(client, hex, entries[0].index);
  const std::pair<std::string, std::string> cookie = {"Cookie", "FTN5K=" + r.cookie};
  httplib::Headers headers = {cookie, {"Range", "bytes=131072-"}};
  std::string path = TransferPath(r.ftn);

  auto start = Clock::now();
  auto stalled = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", gateway.Port());
    c.set_read_timeout(30);
    auto res = c.Get(path.c_str(), headers);
    return std::make_pair(res ? res->status : 0, res ? res->body.size() : 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto busy = client.Get(path.c_str(), headers);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_FALSE(ResolveFile(client, hex, entries[0].index).cookie.empty());
  auto result = stalled.get();
  auto waited = Clock::now() - start;
  // Headers went out, then the body stopped short when the piece did not come.
  EXPECT_LT(result.second, bytes.size() - 131072);
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::seconds(10));

  // The slot is free again.
  seeder->SetUploadLimit(0);
  httplib::Headers small = {cookie, {"Range", "bytes=0-99"}};
  auto again = client.Get(path.c_str(), small);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 206);
  EXPECT_EQ(again->body, bytes.substr(0, 100));

  // A second torrent pushes the first (now idle) one out; its id is unknown then. Polled
  // without the cookie (403 until then), which does not count as a use of the torrent.
  EXPECT_EQ(ListFiles(client, other->InfoHashHex()).size(), 1u);
  int status = 0;
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    auto res = client.Get(path.c_str());
    status = res ? res->status : 0;
    if (status == 404) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(fs::exists(fs::path(s.downloadDir) / hex / "stall"));
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

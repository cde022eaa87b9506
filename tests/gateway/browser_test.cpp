// The status page in a real browser (headless Chromium): a gateway holding a finished torrent
// with a Chinese file name, one still downloading from a slow seeder and one nobody seeds.
// Leaves the page's screenshot in the test folder (gateway-status.png).
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "gateway/gateway.h"
#include "gateway/protocol.h"
#include "gateway_client.h"
#include "seeder.h"

namespace fs = std::filesystem;
using namespace qvgate;
using namespace qvgate_test;

namespace {

// Runs headless Chromium on `url` with a fresh profile; its standard output.
std::string Chromium(const std::string& dir, const std::string& action, const std::string& url) {
  static int run = 0;
  std::string profile = dir + "/profile" + std::to_string(++run);
  fs::create_directories(profile);
  std::string command =
      "timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync --hide-scrollbars "
      "--window-size=1280,560 --user-data-dir=" + profile + " " + action + " " + url + " 2>>" + dir + "/chromium.log";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

TEST(GatewayBrowser, StatusPageShowsTheChineseRowAndItsProgress) {
  std::string dir = TempDir("browser");
  ASSERT_FALSE(dir.empty());
  const std::string clip = NoiseBytes(300 * 1024 + 7, 21);
  Seeder done(dir + "/seed1", u8"测试种子", {{u8"中文 影片.mkv", clip}, {"readme.txt", "hello\n"}}, 16 * 1024);
  Seeder slow(dir + "/seed2", u8"Series S01", {{u8"第01集.mp4", NoiseBytes(3 * 1024 * 1024, 22)}}, 64 * 1024);
  Settings s = TestSettings(dir, done.Port());
  s.peers.push_back("127.0.0.1:" + std::to_string(slow.Port()));
  s.metadataTimeoutSeconds = 2;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  httplib::Client client("127.0.0.1", gateway.Port());
  client.set_read_timeout(30);

  // A whole file streamed...
  auto entries = ListFiles(client, done.InfoHashHex());
  std::string index;
  for (const auto& e : entries)
    if (qv::UrlDecode(e.name) == u8"中文 影片.mkv") index = e.index;
  ASSERT_FALSE(index.empty());
  Resolution r = ResolveFile(client, done.InfoHashHex(), index);
  auto whole = client.Get(TransferPath(r.ftn).c_str(), CookieFor(r));
  ASSERT_TRUE(whole && whole->body == clip);
  // ...one still coming (its reader gives up when the gateway stops)...
  auto series = ListFiles(client, slow.InfoHashHex());
  ASSERT_EQ(series.size(), 1u);
  slow.SetUploadLimit(96 * 1024);
  Resolution slowFile = ResolveFile(client, slow.InfoHashHex(), series[0].index);
  auto reader = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", gateway.Port());
    c.set_read_timeout(60);
    c.Get(TransferPath(slowFile.ftn).c_str(), CookieFor(slowFile));
  });
  // ...and one no peer has.
  InfoHash nobody{};
  nobody.fill(0x5a);
  EXPECT_TRUE(ListFiles(client, HashToHex(nobody)).empty());
  // The finished file's last piece is read back before the status shows 100 %.
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    auto row = StatusRow(StatusOf(client), done.InfoHashHex());
    if (row.get<std::string>("progress_percent", "") == "100.0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // rates settle on the slow torrent

  // The page is served whole: once loaded, the table is there.
  std::string url = "http://127.0.0.1:" + std::to_string(gateway.Port()) + "/";
  std::string dom = Chromium(dir, "--dump-dom", url);
  ASSERT_NE(dom.find("<table id=\"torrents\">"), std::string::npos) << "no table; see " << dir << "/chromium.log\n"
                                                                     << dom;
  std::size_t name = dom.find(u8"中文 影片.mkv");
  ASSERT_NE(name, std::string::npos) << dom;
  std::size_t rowStart = dom.rfind("<tr>", name), rowEnd = dom.find("</tr>", name);
  std::string row = dom.substr(rowStart, rowEnd - rowStart);
  EXPECT_NE(row.find(u8"测试种子"), std::string::npos) << row;
  EXPECT_NE(row.find(u8"中文 影片.mkv · 100.0 % of 300.0 KiB"), std::string::npos) << row;
  EXPECT_NE(row.find("<td class=\"progress\">100.0 %"), std::string::npos) << row;
  EXPECT_NE(dom.find(u8"第01集.mp4"), std::string::npos);
  EXPECT_NE(dom.find("failed: no metadata from the swarm within 2 s"), std::string::npos);
  EXPECT_EQ(dom.find(r.cookie), std::string::npos);

  std::string shot = QV_BINARY_DIR "/testbin/gateway-status.png";
  fs::remove(shot);
  Chromium(dir, "--screenshot=" + shot, url);
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 10000u) << "no screenshot; see " << dir << "/chromium.log";

  gateway.Stop();
  reader.wait();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A page from another loopback port tries what any web page can: an image, fetches and a
// form aimed at the gateway. Nothing may be added, and the page may read nothing.
TEST(GatewayBrowser, PageFromAnotherSiteDrivesNothing) {
  std::string dir = TempDir("crosssite");
  ASSERT_FALSE(dir.empty());
  Settings s = TestSettings(dir, 1);
  s.peers.clear();
  s.metadataTimeoutSeconds = 2;
  s.log = true;
  Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.Start(error)) << error;
  const std::string gate = "http://127.0.0.1:" + std::to_string(gateway.Port());
  const std::string img = std::string(40, '1'), listed = std::string(40, '2'), formed = std::string(40, '3'),
                    posted = std::string(40, '4');

  httplib::Server site;
  const std::string page =
      "<!doctype html><html><head><title>waiting</title></head><body>"
      "<img src=\"" + gate + "/hq.php?hash=" + img + "&index=%200\">"
      "<iframe name=\"sink\"></iframe>"
      "<form id=\"get\" target=\"sink\" action=\"" + gate + "/hq.php\"><input name=\"hash\" value=\"" + formed +
      "\"><input name=\"index\" value=\" 0\"></form>"
      "<form id=\"post\" target=\"sink\" method=\"post\" action=\"" + gate + "/hq.php?hash=" + posted +
      "&index=%200\"></form>"
      "<script>"
      "document.getElementById('get').submit();"
      "setTimeout(function(){document.getElementById('post').submit();},300);"
      "fetch('" + gate + "/req_subBT/info_hash/" + listed + "/req_num/10/req_offset/0',{mode:'no-cors'});"
      "fetch('" + gate + "/status.json').then(function(r){return r.text();})"
      ".then(function(t){document.title='read '+t.length;},function(){document.title='blocked';});"
      "</script></body></html>";
  site.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  const int sitePort = site.bind_to_any_port("127.0.0.1");
  ASSERT_GT(sitePort, 0);
  std::thread serving([&] { site.listen_after_bind(); });

  std::string dom = Chromium(dir, "--virtual-time-budget=4000 --dump-dom",
                             "http://127.0.0.1:" + std::to_string(sitePort) + "/");
  site.stop();
  serving.join();
  EXPECT_NE(dom.find("<title>blocked</title>"), std::string::npos) << "the page read the status\n" << dom;
  std::this_thread::sleep_for(std::chrono::seconds(1));  // any late request has arrived
  httplib::Client client("127.0.0.1", gateway.Port());
  boost::property_tree::ptree status = StatusOf(client);
  EXPECT_EQ(status.get_child("torrents").size(), 0u) << "a page added a torrent";
  for (const std::string& hash : {img, listed, formed, posted}) EXPECT_TRUE(StatusRow(status, hash).empty()) << hash;

  // The gateway's own page still opens in the same browser.
  std::string own = Chromium(dir, "--dump-dom", gate + "/");
  EXPECT_NE(own.find("<table id=\"torrents\">"), std::string::npos) << own;
  gateway.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

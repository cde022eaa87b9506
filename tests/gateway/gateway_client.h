// What the gateway's tests do as the plug-in would: list, resolve and fetch over HTTP, against
// a gateway set up for loopback only.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "entry_pattern.h"
#include "gateway/settings.h"
#include "web/cipher.h"
#include "web/text.h"

namespace qvgate_test {

using Clock = std::chrono::steady_clock;

inline std::string TempDir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("qvgate-") + tag + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  char* made = mkdtemp(buffer.data());
  return made ? std::string(made) : std::string();
}

inline qvgate::Settings TestSettings(const std::string& dir, int seederPort) {
  qvgate::Settings s;
  s.listenAddress = "127.0.0.1";
  s.listenPort = 0;
  s.downloadDir = dir + "/gateway";
  s.torrentListen = "127.0.0.1:0";
  s.dht = s.lsd = s.upnp = s.natpmp = false;
  s.trackers = false;
  s.peers = {"127.0.0.1:" + std::to_string(seederPort)};
  // Every seeder here listens on 127.0.0.1: with one connection per address, libtorrent keeps
  // one of them per torrent and the others are never asked.
  s.multipleConnectionsPerAddress = true;
  s.metadataTimeoutSeconds = 5;
  s.pieceTimeoutSeconds = 20;
  s.log = getenv("QVGATE_TEST_LOG") != nullptr;
  return s;
}

struct Resolution {
  std::string ftn, cookie, size;
};

inline std::string ListPath(const std::string& hash, int num, int offset) {
  return "/req_subBT/info_hash/" + hash + "/req_num/" + std::to_string(num) + "/req_offset/" + std::to_string(offset);
}
inline std::string TransferPath(const std::string& ftn) { return "/ftn_handler/" + ftn + "?compressed=0&dtype=1&fname=m.mkv"; }

// The plug-in's steps: the file list read through its entry pattern, a resolution decoded.
inline std::vector<PatternEntry> ListFiles(httplib::Client& client, const std::string& hash, int num = 1000, int offset = 0) {
  auto res = client.Get(ListPath(hash, num, offset).c_str());
  EXPECT_TRUE(res);
  return res ? ReadEntries(res->body) : std::vector<PatternEntry>{};
}
inline Resolution ResolveFile(httplib::Client& client, const std::string& hash, const std::string& index) {
  auto res = client.Get(("/hq.php?hash=" + hash + "&index=%20" + index).c_str());
  EXPECT_TRUE(res);
  EXPECT_EQ(res ? res->status : 0, 200);
  std::string plain = res ? qv::PluginTextDecode(res->body, QV_CIPHER_KEY) : std::string();
  return {qv::TextBetween(plain, "ftn:", ";", 1, false), qv::TextBetween(plain, "cookie:", ";", 1, false),
          qv::TextBetween(plain, "size:", ";", 1, false)};
}
inline httplib::Headers CookieFor(const Resolution& r) { return {{"Cookie", "FTN5K=" + r.cookie}}; }

// /status.json as a script reads it; empty when it does not parse.
inline boost::property_tree::ptree StatusOf(httplib::Client& client, std::string* body = nullptr) {
  boost::property_tree::ptree json;
  auto res = client.Get("/status.json");
  EXPECT_TRUE(res && res->status == 200);
  if (!res) return json;
  if (body) *body = res->body;
  std::istringstream in(res->body);
  try {
    boost::property_tree::read_json(in, json);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "status.json does not parse: " << e.what();
  }
  return json;
}

// The row of one torrent in a status report; empty when it has none.
inline boost::property_tree::ptree StatusRow(const boost::property_tree::ptree& status, const std::string& hex) {
  if (auto rows = status.get_child_optional("torrents"))
    for (const auto& row : *rows)
      if (row.second.get<std::string>("info_hash", "") == hex) return row.second;
  return {};
}

}  // namespace qvgate_test

namespace qvgate_test {

// A GET sent from a loopback address of our choosing (127.0.0.2 … stand for other machines),
// read to the end of the connection; with `halfClose` the sending side is shut after the
// request (as `nc -N` does). The status is 0 when nothing came back.
struct RawReply {
  int status = 0;
  std::string head, body;
};
RawReply RawGet(int port, const std::string& from, const std::string& path, const std::string& headers = "",
               bool halfClose = false);
// A connected socket from `from` to the gateway, or -1.
int ConnectFrom(int port, const std::string& from);

}  // namespace qvgate_test

// The gateway's parsers of client input: hashes, file ids, counts, cookies, ranges and the
// settings file; and the status page and JSON around a name a swarm could send. Checks the
// invariants the handlers and the page rely on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/access.h"
#include "gateway/protocol.h"
#include "gateway/settings.h"
#include "gateway/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace qvgate;

  if (auto hash = ParseInfoHash(text)) {
    if (ParseInfoHash(HashToHex(*hash)) != hash || ParseInfoHash(HashToBase32(*hash)) != hash) abort();
    std::string id = MakeFileId(*hash, static_cast<int>(size));
    InfoHash back;
    int index = -1;
    if (!ParseFileId(id, back, index) || back != *hash || index != static_cast<int>(size)) abort();
  }
  InfoHash hash;
  int index = 0;
  if (ParseFileId(text, hash, index)) {
    InfoHash again;
    int againIndex = -1;
    if (index < 0 || !ParseFileId(MakeFileId(hash, index), again, againIndex) || again != hash || againIndex != index)
      abort();
  }
  if (auto count = ParseCount(text); count && *count < 0) abort();
  CookieValues({text}, "FTN5K");

  const std::int64_t length = static_cast<std::int64_t>(size % 5000);
  ByteRange range = ParseRange(text, length);
  if (range.kind == ByteRange::kSatisfiable &&
      (range.first < 0 || range.first > range.last || range.last >= length))
    abort();

  std::string encoded = PercentEncode(text);
  if (encoded.find('"') != std::string::npos || encoded.find('\n') != std::string::npos) abort();

  Settings settings;
  std::string error;
  ParseSettings(text, settings, error);

  // Who may ask: a Host, an Origin, a target with a key, an address list.
  AccessPolicy policy;
  policy.accessKey = "k3y-0123456789abcdef";
  if (auto network = ParseNetwork(text)) policy.clients.push_back(*network);
  const std::string name = HostName(text);
  if (name.find_first_of("/@ ?#") != std::string::npos) abort();
  HostAllowed(policy, text, Address16{});
  FromOtherSite(&text, &text, text);
  std::string target = text;
  if (TakeAccessKey(policy, target) && (target.empty() || target[0] != '/')) abort();
  const std::string logged = EscapeForLog(text);
  for (char c : logged)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) abort();

  // A torrent and a file named by the input: the name never escapes its text.
  const std::string valid = ValidUtf8(text);
  if (ValidUtf8(valid) != valid) abort();
  StatusReport report;
  StatusTorrent torrent;
  torrent.name = text;
  torrent.reason = text;
  torrent.files.push_back({text, 0, static_cast<std::int64_t>(size), static_cast<std::int64_t>(size / 2)});
  report.torrents.push_back(torrent);
  const std::string page = StatusPage(report);
  if (page.find("<script") != std::string::npos || ValidUtf8(page) != page) abort();
  const std::string json = StatusJson(report);
  for (std::size_t i = 0; i + 1 < json.size(); ++i)
    if (static_cast<unsigned char>(json[i]) < 0x20) abort();  // raw control characters
  if (ValidUtf8(json) != json) abort();
  return 0;
}

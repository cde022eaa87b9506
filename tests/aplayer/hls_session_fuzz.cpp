// Any playlist text from the network: what reaches the demuxer names only this session's own
// names, and each of them stands for an http(s) address.
#include <cctype>
#include <string>

#include "aplayer/stream/hls_session.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

bool IsWebAddress(const std::string& a) {
  std::string head = a.substr(0, 8);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.compare(0, 7, "http://") == 0 || head.compare(0, 8, "https://") == 0;
}

// Every address line and URI attribute of the rewritten text is a name that looks up.
void CheckNames(aplayer::HlsSession& session, const std::string& out) {
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    // This also keeps the loop moving forward: npos + 1 wraps to 0, which would start the text
    // over.
    FUZZ_CHECK(end != std::string::npos);  // every line ends
    std::string line = out.substr(at, end - at);
    at = end + 1;
    std::string name;
    if (!line.empty() && line[0] != '#') {
      name = line;
    } else if (line.find("URI=\"") != std::string::npos &&
               (line.compare(0, 11, "#EXT-X-KEY:") == 0 || line.compare(0, 11, "#EXT-X-MAP:") == 0 ||
                line.compare(0, 13, "#EXT-X-MEDIA:") == 0)) {
      // 5 is the length of URI=", so v is where the value starts; with no closing quote, substr
      // takes the rest of the line.
      std::size_t v = line.find("URI=\"") + 5;
      name = line.substr(v, line.find('"', v) - v);
    } else {
      continue;
    }
    FUZZ_CHECK(name.compare(0, 12, "file:/qvhls/") == 0);
    // This name stands for no address and looks up as kNone, so it has to leave before the Lookup
    // below.
    if (name == "file:/qvhls/none") continue;
    aplayer::HlsSession::Target t = session.Lookup(name);
    FUZZ_CHECK(t.kind != aplayer::HlsSession::Kind::kNone);
    if (t.kind == aplayer::HlsSession::Kind::kStandInSegment) {
      std::string address = session.StandInSegment(t.sequence, nullptr);
      FUZZ_CHECK(address.empty() || IsWebAddress(address));
    } else if (t.kind != aplayer::HlsSession::Kind::kStandIn) {
      // A kStandIn target skips this check; the fuzz entry checks StandInAddress() itself instead.
      FUZZ_CHECK(IsWebAddress(t.address));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const std::string top = in.Text(), media = in.Rest();
  aplayer::HlsSession session("http://127.0.0.1:9/a/b/master.m3u8?t=1", flags & 1 ? 360 : 0);
  CheckNames(session, session.Rewrite(top, "http://127.0.0.1:9/a/b/master.m3u8?t=1", session.Lookup(session.TopName())));
  if (session.IsMaster()) {
    aplayer::HlsSession::Target standIn = session.Lookup("file:/qvhls/variant.m3u8");
    FUZZ_CHECK(standIn.kind == aplayer::HlsSession::Kind::kStandIn);
    FUZZ_CHECK(IsWebAddress(session.StandInAddress()));
    CheckNames(session, session.Rewrite(media, session.StandInAddress(), standIn));
    // With flags 255 this is 520193 bytes in 1786 ms, with 0 it is 1 byte in 1 ms, so neither
    // argument reaches zero.
    session.SegmentDone(1 + (flags >> 1) * 4096, 1 + flags * 7, 2.0);
    FUZZ_CHECK(session.CurrentVariant() >= 0 && session.CurrentVariant() < session.VariantCount());
  }
  return 0;
}

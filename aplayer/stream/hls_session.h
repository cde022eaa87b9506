// HLS over the engine's own reader. FFmpeg's hls demuxer only opens names of protocols built
// into FFmpeg, and the engine's FFmpeg has no network protocols: every address of a playlist
// (variants, renditions, segments, keys) is handed to the demuxer as a local-looking name of
// this session ("file:/qvhls/..."), and the engine's io_open turns the name back into the
// address and reads it through the WinInet reader.
//
// A master playlist reaches the demuxer with one variant only, a stand-in: the session decides
// for every segment of it which real variant serves it (by the measured throughput and the
// window's height), so stepping down or up changes nothing the demuxer sees but the bit rate.
// Portable: no <windows.h>, no FFmpeg.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace aplayer {

constexpr std::size_t kMaxHlsPlaylistBytes = 4 * 1024 * 1024;

// An address joined to a relative reference (RFC 3986 rules for http(s) bases); empty when ref
// is of a scheme other than http/https.
std::string JoinHlsAddress(const std::string& base, const std::string& ref);

struct HlsVariant {
  long long bandwidth = 0;  // bits a second, as the master says
  int height = 0;           // 0: not said
  std::string address;      // of its media playlist
  std::string attributes;   // of its #EXT-X-STREAM-INF line
};

// The variant choice, apart from the addresses (table-tested).
class HlsAdaptation {
 public:
  // Variants' bandwidths and heights in the master's order; maxHeight: the window's (0 = any).
  void Reset(std::vector<long long> bandwidths, std::vector<int> heights, int maxHeight);
  int Current() const { return current_; }
  // One segment of `bytes` took `ms` to arrive and holds `seconds` of media: the next choice.
  int Measured(long long bytes, long long ms, double seconds);
  double ThroughputBps() const { return throughput_; }

 private:
  bool Fits(int i) const;  // not far taller than the window
  std::vector<long long> bandwidth_;
  std::vector<int> height_;
  int maxHeight_ = 0;
  int current_ = 0;
  int fastRuns_ = 0;
  double throughput_ = 0;
};

class HlsSession {
 public:
  enum class Kind { kNone, kPlaylist, kStandIn, kSegment, kStandInSegment, kKey };
  struct Target {
    Kind kind = Kind::kNone;
    std::string address;  // what to read (empty for the stand-ins: see below)
    long long sequence = 0;
  };

  explicit HlsSession(std::string topAddress, int maxHeight = 0);
  // The name the demuxer opens first.
  std::string TopName() const { return Name(0, "m3u8"); }
  // What a name handed to io_open stands for ("crypto+" / "crypto:" prefixes allowed).
  Target Lookup(const std::string& name);
  // A playlist's text (as read from `from`, its address after redirections) with every address
  // in it replaced by a name of this session. `target` is what was opened (Lookup's answer).
  std::string Rewrite(const std::string& text, const std::string& from, const Target& target);
  // The stand-in playlist: the address of the variant that serves it now (to read and Rewrite).
  std::string StandInAddress();
  // A stand-in segment: the address the chosen variant gives that sequence number; empty when
  // no variant's playlist read so far has it (read VariantToRead, Rewrite it, ask again).
  std::string StandInSegment(long long sequence, double* seconds);
  // The variant whose playlist should be read for `sequence`, or -1 when it is known.
  int VariantToRead(long long sequence);
  std::string VariantAddress(int variant);
  void VariantRead(int variant, const std::string& text, const std::string& from);
  // A segment arrived: the throughput decides the next variant.
  void SegmentDone(long long bytes, long long ms, double seconds);

  bool IsMaster() const { return !variants_.empty(); }
  int CurrentVariant();
  int VariantCount() const { return static_cast<int>(variants_.size()); }
  long long VariantBandwidth(int i) const { return variants_[static_cast<std::size_t>(i)].bandwidth; }

 private:
  std::string Name(int id, const std::string& ext) const;
  int IdOf(const std::string& address, Kind kind);
  std::string MapUri(const std::string& uri, const std::string& from, Kind kind);
  std::string MapTagUri(const std::string& line, const std::string& from);  // its URI="..." named
  std::string RewriteMaster(const std::vector<std::string>& lines, const std::string& from);
  std::string RewriteMedia(const std::vector<std::string>& lines, const std::string& from, bool standIn, int variant);

  std::mutex lock_;
  std::vector<std::pair<std::string, Kind>> names_;  // id -> address, kind
  std::map<std::string, int> ids_;
  std::vector<HlsVariant> variants_;
  // Per variant: sequence -> (segment address, seconds).
  std::vector<std::map<long long, std::pair<std::string, double>>> segments_;
  HlsAdaptation adaptation_;
  int maxHeight_ = 0;
};

}  // namespace aplayer

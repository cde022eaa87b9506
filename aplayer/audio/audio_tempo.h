// Sound played faster or slower with its pitch kept: libavfilter's atempo over interleaved
// samples in the device's format. At 1x nothing is made and nothing is copied.
#pragma once
#include <cstdint>
#include <vector>

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

namespace aplayer {

class AudioTempo {
 public:
  AudioTempo() = default;
  ~AudioTempo() { Free(); }
  AudioTempo(const AudioTempo&) = delete;
  AudioTempo& operator=(const AudioTempo&) = delete;

  // sampleFormat is an AVSampleFormat (packed). Rebuilds the filter when anything changed;
  // false when it cannot be made (the sound then plays at 1x).
  bool Configure(double speed, int rate, int channels, int sampleFormat);
  bool Active() const { return graph_ != nullptr; }
  // Takes `frames` interleaved frames and appends what comes out to *out.
  bool Process(const uint8_t* data, int frames, std::vector<uint8_t>* out);
  // The end of the sound: what the filter still holds, appended to *out.
  void Drain(std::vector<uint8_t>* out);
  // Forgets what the filter holds (a seek).
  void Reset();

 private:
  bool Build();
  void Collect(std::vector<uint8_t>* out);
  void Free();

  double speed_ = 1;
  int rate_ = 0, channels_ = 0, format_ = -1, bytesPerFrame_ = 0;
  long long pts_ = 0;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
};

}  // namespace aplayer

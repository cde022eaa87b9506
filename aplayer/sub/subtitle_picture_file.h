// Picture subtitle files (.sup PGS, .idx with its .sub VobSub) read through FFmpeg's demuxers:
// the packets are read at load (about the file's size in memory) and decoded around the time
// drawn, so a film's worth of decoded bitmaps is never held at once.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "aplayer/sub/subtitle_picture.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVPacket;
struct AVSubtitle;

namespace aplayer {

// A decoded AVSubtitle's bitmaps as a picture on a canvasW x canvasH canvas.
SubtitlePicture PictureFromSubtitle(const AVSubtitle& sub, int canvasW, int canvasH, long long startMs,
                                    long long endMs);

// True for a file name the picture reader takes (.sup, .idx), without regard to case.
bool IsPictureSubtitleFile(const std::string& name);

class PictureSubtitleFile {
 public:
  PictureSubtitleFile() = default;
  ~PictureSubtitleFile();
  PictureSubtitleFile(const PictureSubtitleFile&) = delete;
  PictureSubtitleFile& operator=(const PictureSubtitleFile&) = delete;

  // `utf8Path`: a .sup or an .idx (its .sub beside it). False, with a reason in *error, when
  // FFmpeg cannot read it or it holds no picture subtitle.
  bool Open(const std::string& utf8Path, std::string* error);
  // The picture on screen at `ms` (null: none); decodes what it needs. Not thread-safe.
  const SubtitlePicture* At(long long ms);

 private:
  struct Unit {  // one display set (PGS) or one subtitle (VobSub)
    long long startMs = 0;
    std::vector<AVPacket*> packets;
  };
  bool OpenDecoder();
  void DecodeUnit(size_t index, bool keep);

  std::vector<Unit> units_;  // by start
  AVCodecParameters* par_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  long long decoded_ = -1;  // the last unit fed to the decoder
  long long cachedUnit_ = -1;
  SubtitlePicture cached_;
  bool cachedValid_ = false;
  int tbNum_ = 1, tbDen_ = 1000;
};

}  // namespace aplayer

// Pictures of the frame on screen: the decoded frame (not the window's copy) converted to
// 24-bit BGR and written as PNG through WIC.
#pragma once
#include <memory>
#include <string>

#include "aplayer/video/picture_convert.h"

struct AVFrame;

namespace aplayer {

struct FrameFree {
  void operator()(AVFrame* frame) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;  // a frame reference of our own

// Writes `frame` to `path` as PNG, its height kept and its width set by `displayAspect`
// (0: the stored width), then made as `look` says (turned: the two sides change places).
// The file appears whole or not at all. False on any failure.
bool SaveFramePng(const AVFrame* frame, double displayAspect, const std::wstring& path,
                  const PictureLook& look = PictureLook());

}  // namespace aplayer

/*
 * Runs decoded frames through a small libavfilter graph: a buffer source, bwdif and a buffer sink.
 * Push builds the graph from the first frame and again when the size, format, time base or mode
 * changes. A caller pushes a frame and then pulls until Pull returns false, since one frame can
 * give two pictures; Drain lets the last ones out at the end.
 */
#include "aplayer/video/filter/deinterlace.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <cstdio>

namespace aplayer {

Deinterlacer::~Deinterlacer() { Reset(); }

bool Deinterlacer::Wanted(DeinterlaceMode mode, const AVFrame* frame, bool streamInterlaced) {
  if (mode == DeinterlaceMode::kOff) return false;
  if (mode == DeinterlaceMode::kOn) return true;
  return frame->interlaced_frame || streamInterlaced;
}

void Deinterlacer::Reset() {
  avfilter_graph_free(&graph_);
  // The graph owns both filter contexts, so they went with it and only the pointers need clearing.
  src_ = sink_ = nullptr;
  width_ = height_ = 0;
  format_ = -1;
}

bool Deinterlacer::Build(const AVFrame* f, AVRational tb, DeinterlaceMode mode) {
  Reset();
  graph_ = avfilter_graph_alloc();
  if (!graph_) return false;
  graph_->nb_threads = 1;  // the decoder's threads keep the cores busy already
  char args[256];
  // An unknown pixel aspect, 0/1, is passed as 1/1.
  snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", f->width, f->height,
           f->format, tb.num, tb.den, f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio.num : 1,
           f->sample_aspect_ratio.den > 0 ? f->sample_aspect_ratio.den : 1);
  AVFilterContext* deint = nullptr;
  // Fields of frames not flagged interlaced are woven as they are unless every frame is asked.
  const char* deintArgs = mode == DeinterlaceMode::kOn ? "mode=send_field:parity=auto:deint=all"
                                                       : "mode=send_field:parity=auto:deint=interlaced";
  if (avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_) < 0 ||
      avfilter_graph_create_filter(&deint, avfilter_get_by_name("bwdif"), "deint", deintArgs, nullptr, graph_) < 0 ||
      avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0 ||
      avfilter_link(src_, 0, deint, 0) < 0 || avfilter_link(deint, 0, sink_, 0) < 0 ||
      avfilter_graph_config(graph_, nullptr) < 0) {
    Reset();  // NV12 and P010 reach bwdif through the scale filter configure puts in between
    return false;
  }
  width_ = f->width;
  height_ = f->height;
  format_ = f->format;
  mode_ = mode;
  timeBase_ = tb;
  // Known only once the graph is configured. At field rate bwdif halves the time base: from
  // 1/90000 it makes 1/180000, where two fields at 7200 and 10800 become 3600 and 5400 again in
  // Pull.
  outBase_ = av_buffersink_get_time_base(sink_);
  return true;
}

bool Deinterlacer::Push(const AVFrame* frame, AVRational tb, DeinterlaceMode mode) {
  if (!graph_ || frame->width != width_ || frame->height != height_ || frame->format != format_ || mode != mode_ ||
      tb.num != timeBase_.num || tb.den != timeBase_.den) {
    // Building starts with Reset, so pictures not yet pulled from the old graph are gone.
    if (!Build(frame, tb, mode)) return false;
  }
  // The clone shares the picture data but has its own pts, which can be set without touching the
  // caller's frame.
  AVFrame* in = av_frame_clone(frame);
  if (!in) return false;
  in->pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  bool ok = av_buffersrc_add_frame_flags(src_, in, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
  av_frame_free(&in);
  return ok;
}

void Deinterlacer::Drain() {
  // A null frame marks the end of the stream. The source takes no frames after it, so Reset comes
  // before new ones.
  if (src_) av_buffersrc_add_frame(src_, nullptr);
}

bool Deinterlacer::Pull(AVFrame* out) {
  // False covers both "needs more input" and "drained".
  if (!sink_ || av_buffersink_get_frame(sink_, out) < 0) return false;
  // Back into the stream's time base: each field gets half the frame's time.
  if (out->pts != AV_NOPTS_VALUE) out->pts = av_rescale_q(out->pts, outBase_, timeBase_);
  out->best_effort_timestamp = out->pts;
  if (out->pkt_duration > 0) out->pkt_duration /= 2;
  return true;
}

}  // namespace aplayer

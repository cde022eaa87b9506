/*
 * Changes the speed of sound by pushing it through a libavfilter graph and pulling out what is
 * finished. Configure builds the graph, Process feeds it a block and Collect appends the results,
 * so output lags input and a call may append nothing. Drain flushes the tail at the end of the
 * sound, while Reset rebuilds the graph empty. A null graph_ is the inactive state, used at 1x and
 * after a failed build.
 */
#include "aplayer/audio/audio_tempo.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace aplayer {

bool AudioTempo::Configure(double speed, int rate, int channels, int sampleFormat) {
  bool same = std::fabs(speed - speed_) < 1e-9 && rate == rate_ && channels == channels_ && sampleFormat == format_;
  // Same settings with no graph at another speed mean an earlier build failed, so it is tried
  // again.
  if (same && (graph_ || std::fabs(speed - 1) < 1e-9)) return true;
  Free();
  speed_ = speed;
  rate_ = rate;
  channels_ = channels;
  format_ = sampleFormat;
  bytesPerFrame_ = av_get_bytes_per_sample(static_cast<AVSampleFormat>(sampleFormat)) * channels;
  if (std::fabs(speed - 1) < 1e-9) return true;  // 1x: no filter
  if (rate <= 0 || channels <= 0 || bytesPerFrame_ <= 0 || !Build()) {
    // Build can fail halfway; freeing the rest makes Active false.
    Free();
    return false;
  }
  return true;
}

bool AudioTempo::Build() {
  graph_ = avfilter_graph_alloc();
  if (!graph_) return false;
  graph_->nb_threads = 1;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels_);
  char layoutName[64] = "";
  av_channel_layout_describe(&layout, layoutName, sizeof(layoutName));
  av_channel_layout_uninit(&layout);
  const char* formatName = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format_));
  char args[256];
  snprintf(args, sizeof(args), "sample_rate=%d:sample_fmt=%s:channel_layout=%s:time_base=1/%d", rate_,
           formatName ? formatName : "flt", layoutName, rate_);
  if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args, nullptr, graph_) < 0 ||
      avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph_) < 0)
    return false;
  // One atempo takes 0.5 .. 2 without the quality loss of its wider range: chained for more.
  std::string chain;
  double left = speed_;
  // The steps emitted so far times left equal speed_. For 5x, left goes 5, 2.5, 1.25, giving
  // atempo=2,atempo=2,atempo=1.250000. The 1e-9 margin keeps an exact 2 or 0.5 as one filter.
  while (left < 0.5 - 1e-9 || left > 2 + 1e-9) {
    double step = left < 1 ? 0.5 : 2.0;
    chain += std::string(chain.empty() ? "" : ",") + (step < 1 ? "atempo=0.5" : "atempo=2");
    left /= step;
  }
  char last[64];
  snprintf(last, sizeof(last), "%satempo=%.6f", chain.empty() ? "" : ",", left);
  chain += last;
  // The device's own format, rate and channels out, whatever atempo prefers inside.
  snprintf(args, sizeof(args), ",aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=%s", formatName, rate_,
           layoutName);
  chain += args;

  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  bool ok = outputs && inputs;
  if (ok) {
    // The names look swapped because they are seen from the chain: the source's open output feeds
    // the chain's input.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    ok = avfilter_graph_parse_ptr(graph_, chain.c_str(), &inputs, &outputs, nullptr) >= 0 &&
         avfilter_graph_config(graph_, nullptr) >= 0;
  }
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (!ok) return false;
  in_ = av_frame_alloc();
  out_ = av_frame_alloc();
  pts_ = 0;
  return in_ && out_;
}

void AudioTempo::Free() {
  avfilter_graph_free(&graph_);
  // The graph owns both filter contexts and has freed them, so they are only nulled.
  source_ = sink_ = nullptr;
  av_frame_free(&in_);
  av_frame_free(&out_);
}

void AudioTempo::Reset() {
  if (!graph_) return;
  Free();
  if (!Build()) Free();
}

bool AudioTempo::Process(const uint8_t* data, int frames, std::vector<uint8_t>* out) {
  // With a graph, an empty block counts as success.
  if (!graph_ || frames <= 0) return graph_ != nullptr;
  av_frame_unref(in_);
  in_->format = format_;
  in_->sample_rate = rate_;
  av_channel_layout_default(&in_->ch_layout, channels_);
  in_->nb_samples = frames;
  in_->pts = pts_;
  // The buffer is sized from the format, layout and sample count, so these are set first.
  if (av_frame_get_buffer(in_, 0) < 0) return false;
  memcpy(in_->data[0], data, static_cast<size_t>(frames) * bytesPerFrame_);
  // The time base is 1/rate, so pts_ advances by one per frame: after blocks of 1024 it is 1024,
  // then 2048.
  pts_ += frames;
  if (av_buffersrc_add_frame_flags(source_, in_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
  Collect(out);
  return true;
}

void AudioTempo::Collect(std::vector<uint8_t>* out) {
  // Ends when the sink wants more input or, after Drain, has no more to give. Packed samples all
  // lie in data[0].
  while (av_buffersink_get_frame(sink_, out_) >= 0) {
    size_t bytes = static_cast<size_t>(out_->nb_samples) * bytesPerFrame_;
    out->insert(out->end(), out_->data[0], out_->data[0] + bytes);
    av_frame_unref(out_);
  }
}

void AudioTempo::Drain(std::vector<uint8_t>* out) {
  if (!graph_) return;
  // A null frame marks the end of input and makes the filters release what they hold.
  if (av_buffersrc_add_frame_flags(source_, nullptr, 0) >= 0) Collect(out);
  Reset();  // a drained filter takes nothing more
}

}  // namespace aplayer

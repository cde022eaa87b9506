// Screenshots. The picture thread keeps a reference to the frame it shows (a reference count,
// no copy); a screenshot converts that frame at its own size and encodes it with WIC.
#include "aplayer/video/out/screenshot.h"

#include <windows.h>
#include <wincodec.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "aplayer/demux/playback.h"

namespace aplayer {
namespace {

constexpr int kMaxSide = 16384;

template <typename T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** operator&() { return &p; }
};

// PNG bytes of a BGR picture (rows top-down, stride w * 3).
bool EncodePng(const std::vector<uint8_t>& bgr, int w, int h, std::string* png) {
  ComRef<IWICImagingFactory> factory;
  ComRef<IStream> stream;
  ComRef<IWICBitmapEncoder> encoder;
  ComRef<IWICBitmapFrameEncode> frame;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory))) ||
      FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
      FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(&frame, nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(w, h)))
    return false;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat24bppBGR) return false;
  UINT stride = static_cast<UINT>(w) * 3;
  if (FAILED(frame->WritePixels(h, stride, static_cast<UINT>(bgr.size()), const_cast<BYTE*>(bgr.data()))) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit()))
    return false;
  HGLOBAL memory = nullptr;
  STATSTG stat{};
  if (FAILED(GetHGlobalFromStream(stream.p, &memory)) || FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  const void* bytes = GlobalLock(memory);
  if (!bytes) return false;
  png->assign(static_cast<const char*>(bytes), static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return !png->empty();
}

// Written beside the target and renamed over it: a failure leaves nothing behind.
bool WriteWhole(const std::wstring& path, const std::string& bytes) {
  std::wstring temp = path + L".part";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size() && FlushFileBuffers(file);
  CloseHandle(file);
  ok = ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace

void FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }

bool SaveFramePng(const AVFrame* source, double displayAspect, const std::wstring& path, const PictureLook& look) {
  if (!source || path.empty()) return false;
  AVFrame* soft = nullptr;
  if (source->hw_frames_ctx) {  // a picture in video memory comes down first
    soft = av_frame_alloc();
    if (!soft || av_hwframe_transfer_data(soft, source, 0) < 0) {
      av_frame_free(&soft);
      return false;
    }
    soft->colorspace = source->colorspace;
    soft->color_range = source->color_range;
    source = soft;
  }
  int h = source->height;
  int w = displayAspect > 0 ? static_cast<int>(std::lround(h * displayAspect)) : source->width;
  bool ok = w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide;
  // Made as the screen's picture is (turned, tone-mapped, adjusted), at the frame's own size.
  if (look.orientation.Swaps()) std::swap(w, h);
  std::vector<uint8_t> bgra, bgr;
  if (ok) {
    PictureConverter converter;
    ok = converter.Convert(source, w, h, look, &bgra);
  }
  if (ok) {
    bgr.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) memcpy(&bgr[i * 3], &bgra[i * 4], 3);
  }
  av_frame_free(&soft);
  if (!ok) return false;
  // WIC is COM: this thread may be in any apartment, or none yet.
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string png;
  ok = EncodePng(bgr, w, h, &png) && WriteWhole(path, png);
  if (SUCCEEDED(co)) CoUninitialize();
  return ok;
}

void Playback::KeepShown(const AVFrame* frame) {
  AVFrame* ref = av_frame_alloc();
  if (ref && av_frame_ref(ref, frame) < 0) av_frame_free(&ref);
  std::lock_guard<std::mutex> g(shownLock_);
  av_frame_free(&shown_);
  shown_ = ref;
}

FramePtr Playback::ShownFrame(double aspectOverride, double* displayAspect) {
  FramePtr frame(av_frame_alloc());
  {
    std::lock_guard<std::mutex> g(shownLock_);
    if (!frame || !shown_ || av_frame_ref(frame.get(), shown_) < 0) return nullptr;
  }
  // The media's display aspect while the picture keeps the size it opened with; after a
  // change of size, the frame's own.
  double aspect = aspectOverride;
  if (aspect <= 0 && frame->width == info_.width && frame->height == info_.height) aspect = info_.aspect;
  if (aspect <= 0 && frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0 && frame->height > 0)
    aspect = frame->width * av_q2d(frame->sample_aspect_ratio) / frame->height;
  *displayAspect = aspect;
  return frame;
}

}  // namespace aplayer

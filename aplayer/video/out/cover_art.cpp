/*
 * Finds a cover picture for a media file and decodes it through WIC into opaque BGRA. FindCoverArt
 * tries one picture embedded in the container first, then well-known file names in the folder of a
 * local file. Both ways run inside WithFactory, which supplies COM and the factory, and end in
 * Take, which scales, converts and copies the pixels. The output is written once the pixels are
 * complete, so a failed candidate leaves it untouched and the next can be tried.
 */
#include "aplayer/video/out/cover_art.h"

#include <windows.h>
#include <wincodec.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

namespace aplayer {
namespace {
constexpr int kMaxSide = 2048;  // a 6000-pixel scan of a booklet need not sit in memory whole

// Accepts null and clears the pointer, so cleanup can run in full whichever step failed.
template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The first frame of a decoder, converted and shrunk to fit maxSide.
bool Take(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, int maxSide, CoverArt* out) {
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapScaler* scaler = nullptr;
  IWICFormatConverter* converter = nullptr;
  bool ok = false;
  UINT w = 0, h = 0;
  if (SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&w, &h)) && w > 0 && h > 0) {
    IWICBitmapSource* source = frame;
    // Never above 1, so small pictures are not enlarged. 4096x1024 with maxSide 2048 gives 0.5 and
    // 2048x512.
    double scale = std::min(1.0, static_cast<double>(maxSide) / std::max(w, h));
    // A very thin picture would round to nothing: 8192x2 at a scale of 0.25 has a height of 0.5,
    // which is raised to 1.
    UINT sw = std::max(1u, static_cast<UINT>(w * scale)), sh = std::max(1u, static_cast<UINT>(h * scale));
    if (scale < 1.0 && SUCCEEDED(factory->CreateBitmapScaler(&scaler)) &&
        SUCCEEDED(scaler->Initialize(frame, sw, sh, WICBitmapInterpolationModeFant)))
      source = scaler;
    else
      sw = w, sh = h;
    if (SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom))) {
      std::vector<uint8_t> pixels(static_cast<size_t>(sw) * sh * 4);
      // WIC does the work here, pulling the pixels through converter, scaler and frame, so all
      // three are held until this is done.
      if (SUCCEEDED(converter->CopyPixels(nullptr, sw * 4, static_cast<UINT>(pixels.size()), pixels.data()))) {
        // Drawn on black: a transparent PNG's see-through parts are black, not garbage.
        for (size_t i = 0; i < pixels.size(); i += 4) {
          unsigned a = pixels[i + 3];
          // Blending over black is a multiplication by alpha: 200 at alpha 128 becomes 100. Alpha
          // is then set to 255, as the colour already accounts for it.
          for (int k = 0; k < 3; ++k) pixels[i + k] = static_cast<uint8_t>(pixels[i + k] * a / 255);
          pixels[i + 3] = 255;
        }
        out->width = static_cast<int>(sw);
        out->height = static_cast<int>(sh);
        out->bgra = std::move(pixels);
        ok = true;
      }
    }
  }
  Release(converter);
  Release(scaler);
  Release(frame);
  return ok;
}

// WIC in this thread for the call: apartment or not, whatever the thread had stays.
template <typename F>
bool WithFactory(F&& body) {
  // This fails when the thread already has another kind of apartment; COM is usable then too, so
  // the result does not stop the call. It just decides whether CoUninitialize is owed, which is
  // also the case when COM was already initialised the same way.
  HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* factory = nullptr;
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                       reinterpret_cast<void**>(&factory))) &&
            body(factory);
  // The factory has to go before CoUninitialize; for the same reason body must release its own COM
  // objects before it returns.
  Release(factory);
  if (SUCCEEDED(co)) CoUninitialize();
  return ok;
}

bool IsLocal(const std::wstring& path) {
  // Anything without one of these two prefixes, in upper or lower case, counts as local and goes
  // on to the folder search.
  return !(_wcsnicmp(path.c_str(), L"http://", 7) == 0 || _wcsnicmp(path.c_str(), L"https://", 8) == 0);
}
}  // namespace

bool DecodeCoverBytes(const uint8_t* data, size_t size, int maxSide, CoverArt* out) {
  // The size limit also keeps the cast to DWORD below from cutting anything off.
  if (!data || size == 0 || size > 64u * 1024 * 1024) return false;
  return WithFactory([&](IWICImagingFactory* factory) {
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    bool ok = SUCCEEDED(factory->CreateStream(&stream)) &&
              SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))) &&
              SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
              Take(factory, decoder, maxSide, out);
    // The stream reads the caller's bytes in place, so decoder and stream are both let go before
    // the call returns and data need not outlive it.
    Release(decoder);
    Release(stream);
    return ok;
  });
}

bool DecodeCoverFile(const std::wstring& path, int maxSide, CoverArt* out) {
  return WithFactory([&](IWICImagingFactory* factory) {
    IWICBitmapDecoder* decoder = nullptr;
    bool ok = SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                           WICDecodeMetadataCacheOnDemand, &decoder)) &&
              Take(factory, decoder, maxSide, out);
    Release(decoder);
    return ok;
  });
}

bool FindCoverArt(const AVFormatContext* format, const std::wstring& pathOrUrl, CoverArt* out) {
  if (format) {
    // The front cover first when the file says which is which.
    const AVStream* best = nullptr;
    // The first attached picture is kept unless a later one has "front" in its comment, which
    // replaces it and ends the search. With "Cover (back)" before "Cover (front)", the second is
    // taken.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* s = format->streams[i];
      if (!(s->disposition & AV_DISPOSITION_ATTACHED_PIC) || s->attached_pic.size <= 0) continue;
      const AVDictionaryEntry* comment = av_dict_get(s->metadata, "comment", nullptr, 0);
      bool front = comment && strstr(comment->value, "front");
      if (!best || front) best = s;
      if (front) break;
    }
    // When the chosen picture does not decode, the search goes on in the folder, not with the
    // other embedded ones.
    if (best && DecodeCoverBytes(best->attached_pic.data, static_cast<size_t>(best->attached_pic.size), kMaxSide, out))
      return true;
  }
  if (!IsLocal(pathOrUrl)) return false;
  size_t slash = pathOrUrl.find_last_of(L"\\/");
  // A bare file name has no folder part, and the current directory is not searched in its place.
  if (slash == std::wstring::npos) return false;
  // The separator is kept, so a name can be appended directly.
  std::wstring folder = pathOrUrl.substr(0, slash + 1);
  for (const wchar_t* name : {L"cover.jpg", L"folder.jpg", L"front.jpg", L"cover.png", L"folder.png", L"front.png"}) {
    std::wstring candidate = folder + name;
    DWORD attributes = GetFileAttributesW(candidate.c_str());
    // A directory may bear one of these names too. A file that exists but does not decode also
    // passes the turn to the next name.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (DecodeCoverFile(candidate, kMaxSide, out)) return true;
  }
  return false;
}

}  // namespace aplayer

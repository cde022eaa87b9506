// Picture bytes -> bitmap, through WIC (PNG and BMP decoders are part of every Windows).
#include <wincodec.h>
#include <windows.h>

#include "engine/PlayerEngine.h"
#include "web/win/winkit.h"

namespace qv {

namespace {

// Runs the WIC steps as one short-circuit chain, so a failed step, a zero side or a side over
// 16384 gives null. The stream reads the caller's bytes in place, so picture must stay alive until
// this returns.
HBITMAP Decode(const Bytes& picture) {
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  UINT w = 0, h = 0;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.put_void())) ||
      FAILED(factory->CreateStream(stream.put())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(picture.data()), static_cast<DWORD>(picture.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())) ||
      FAILED(decoder->GetFrame(0, frame.put())) || FAILED(factory->CreateFormatConverter(converter.put())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384) {
    return nullptr;
  }
  // At the cap this is 16384 * 16384 * 4 bytes, 1 GiB, which still fits the UINT that CopyPixels
  // takes.
  std::vector<BYTE> pixels(static_cast<size_t>(w) * h * 4);
  if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data()))) return nullptr;
  // Premultiplied pixels over black are exactly the picture as the engine shows it.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(w);
  // A negative height means the rows run top down, as WIC delivers them; a positive one would turn
  // the picture upside down.
  info.bmiHeader.biHeight = -static_cast<LONG>(h);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HBITMAP result = CreateCompatibleBitmap(screen, static_cast<int>(w), static_cast<int>(h));
  // SetDIBits returns the number of rows it set, so 0 is a failure.
  if (result && !SetDIBits(screen, result, 0, h, pixels.data(), &info, DIB_RGB_COLORS)) {
    DeleteObject(result);
    result = nullptr;
  }
  ReleaseDC(nullptr, screen);
  return result;
}

}  // namespace

// The caller owns the bitmap and frees it with DeleteObject.
HBITMAP BitmapFromPicture(const Bytes& picture) {
  if (picture.empty()) return nullptr;
  // This fails when the thread already runs COM in another mode; decoding still goes ahead, and
  // only a successful call is paired with CoUninitialize.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HBITMAP result = Decode(picture);  // its COM objects are gone before COM is left
  if (SUCCEEDED(init)) CoUninitialize();
  return result;
}

}  // namespace qv

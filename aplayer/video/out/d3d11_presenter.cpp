/*
 * Takes pictures and overlays through GPU textures to the screen in three steps. Upload copies the
 * planes and writes the matrix that folds sample range and colour weights together; SetOverlay
 * copies a window-sized layer; Draw puts both on the back buffer and presents it. The three share
 * one immediate context, the cached textures and the have-flags, so each holds lock_ from start to
 * end. Textures and render target are remade just when size or layout changes. Init has to succeed
 * before any of this, and Create hands out no object otherwise.
 */
#include "aplayer/video/out/d3d11_presenter.h"

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi1_3.h>

#include <algorithm>
#include <cstring>

namespace aplayer {
namespace {

// Takes the pointer by reference so the owner's copy becomes null too. A second call, or a call on
// something never created, then does nothing, which lets cleanup run after a half-finished Init.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// One strip of two triangles over the viewport; texture coordinates from the vertex number.
// No calls to functions of our own: wine's shader compiler does not take them.
const char kShaders[] = R"(
cbuffer Matrix : register(b0) { float4 toR; float4 toG; float4 toB; };
Texture2D planeY : register(t0);
Texture2D planeU : register(t1);
Texture2D planeV : register(t2);
SamplerState linearClamp : register(s0);
struct Vertex { float4 pos : SV_POSITION; float2 uv : TEXCOORD0; };
Vertex Quad(uint id : SV_VertexID) {
  Vertex v;
  v.uv = float2(id & 1, id >> 1);
  v.pos = float4(v.uv.x * 2 - 1, 1 - v.uv.y * 2, 0, 1);
  return v;
}
#define TO_RGB(yuv) float4(saturate(float3(dot(toR, yuv), dot(toG, yuv), dot(toB, yuv))), 1)
float4 Planar(Vertex v) : SV_TARGET {
  float4 yuv = float4(planeY.Sample(linearClamp, v.uv).r, planeU.Sample(linearClamp, v.uv).r,
                      planeV.Sample(linearClamp, v.uv).r, 1);
  return TO_RGB(yuv);
}
float4 Biplanar(Vertex v) : SV_TARGET {
  float4 yuv = float4(planeY.Sample(linearClamp, v.uv).r, planeU.Sample(linearClamp, v.uv).rg, 1);
  return TO_RGB(yuv);
}
float4 Overlay(Vertex v) : SV_TARGET { return planeY.Sample(linearClamp, v.uv); }
)";

using CompileFn = HRESULT(WINAPI*)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR, LPCSTR,
                                   UINT, UINT, ID3DBlob**, ID3DBlob**);

// Compiles one entry point out of the shared source text; the length leaves out the literal's
// closing zero. Returns null on failure, with the error text dropped, and otherwise a blob the
// caller has to release.
ID3DBlob* Compile(CompileFn compile, const char* entry, const char* profile) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  HRESULT hr = compile(kShaders, sizeof(kShaders) - 1, "presenter", nullptr, nullptr, entry, profile,
                       D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
  SafeRelease(errors);
  if (FAILED(hr)) SafeRelease(code);
  return code;
}

// True for both 16-bit layouts, although they keep their significant bits at opposite ends of the
// sample. This settles the texture format only; YuvToRgbMatrix evens out the difference.
bool Is16(YuvPicture::Layout l) { return l == YuvPicture::kPlanar16 || l == YuvPicture::kP010; }
bool Biplanar(YuvPicture::Layout l) { return l == YuvPicture::kNV12 || l == YuvPicture::kP010; }

}  // namespace

// Builds each row as yA*Y + cb*(cA*U + cB) + cr*(cA*V + cB) + yB, then gathers the constants into
// the fourth column. The shader is left with one dot product per colour, and saturate cuts off
// what falls outside 0..1.
void YuvToRgbMatrix(const YuvPicture& p, float out[3][4]) {
  const int bits = p.layout == YuvPicture::kPlanar8 || p.layout == YuvPicture::kNV12 ? 8 : p.bits;
  // What one texture unit is in code values of the picture's depth.
  const double scale = p.layout == YuvPicture::kPlanar8 || p.layout == YuvPicture::kNV12 ? 255.0
                       : p.layout == YuvPicture::kPlanar16                                 ? 65535.0
                                                                          : 65535.0 / (1 << (16 - bits));
  // step is how many codes of this depth make one 8-bit code: 1 at 8 bits, 4 at 10. It stretches
  // the 219 and 224 code spans below to the picture's depth.
  const double maxCode = (1 << bits) - 1, step = 1 << (bits - 8);
  double yA, yB, cA, cB;
  // Full range: luma 0..maxCode becomes 0..1 and chroma is centred on half the code count. At 8
  // bits the centre is 128, so cB is -128/255, about -0.502, and not exactly -0.5.
  if (p.fullRange) {
    yA = scale / maxCode;
    yB = 0;
    cA = scale / maxCode;
    cB = -(1 << (bits - 1)) / maxCode;
  } else {
    // Limited range: 10-bit white is code 940. In kP010 it is stored as 940*64 = 60160 and sampled
    // as about 0.918; scale is about 1024, yA about 1.169, so the product is 1.073, and yB of
    // -0.073 brings it to 1.0. In kPlanar16 the sample is far smaller and the scale 64 times
    // larger, with the same result.
    yA = scale / (219 * step);
    // The offsets need no step: 64/876 at 10 bits is the same fraction as 16/219 at 8.
    yB = -16.0 / 219;
    cA = scale / (224 * step);
    cB = -128.0 / 224;
  }
  const double kr = p.kr, kb = p.kb, kg = 1 - kr - kb;
  // How much each of R, G and B takes from the colour differences. With kr 0.299 and kb 0.114, red
  // gets 1.402 of V, blue 1.772 of U, and green about -0.344 of U and -0.714 of V. kg is a
  // divisor, so kr + kb has to stay below 1.
  const double cb[3] = {0, -2 * kb * (1 - kb) / kg, 2 * (1 - kb)};
  const double cr[3] = {2 * (1 - kr), -2 * kr * (1 - kr) / kg, 0};
  for (int row = 0; row < 3; ++row) {
    out[row][0] = static_cast<float>(yA);
    out[row][1] = static_cast<float>(cb[row] * cA);
    out[row][2] = static_cast<float>(cr[row] * cA);
    out[row][3] = static_cast<float>(yB + (cb[row] + cr[row]) * cB);
  }
}

// Calls draw twice, so it has to paint the same thing both times; any difference between the
// passes would be read as transparency. Returns an empty vector for an empty size or when a
// surface cannot be made, which SetOverlay takes as no overlay.
std::vector<uint32_t> OverlayFromGdi(int w, int h, const std::function<void(HDC)>& draw) {
  std::vector<uint32_t> out;
  if (w <= 0 || h <= 0) return out;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  // A negative height makes the rows run top-down, the order in which the texture upload reads
  // them.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits[2] = {};
  HBITMAP surfaces[2] = {CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits[0], nullptr, 0),
                         CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits[1], nullptr, 0)};
  if (dc && surfaces[0] && surfaces[1]) {
    RECT all{0, 0, w, h};
    for (int i = 0; i < 2; ++i) {
      HGDIOBJ old = SelectObject(dc, surfaces[i]);
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(i ? WHITE_BRUSH : BLACK_BRUSH)));
      draw(dc);
      // GDI may batch its drawing, so it is flushed before the surface memory is read directly.
      GdiFlush();
      // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
      // back in first.
      SelectObject(dc, old);
    }
    const uint32_t* onBlack = static_cast<const uint32_t*>(bits[0]);
    const uint32_t* onWhite = static_cast<const uint32_t*>(bits[1]);
    out.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < out.size(); ++i) {
      // Coverage from the green channel: 255 where the text hides the background entirely.
      int black = (onBlack[i] >> 8) & 0xFF, white = (onWhite[i] >> 8) & 0xFF;
      // An untouched pixel reads 0 on black and 255 on white: difference 255, alpha 0. A
      // half-covered white edge reads 128 and 255: difference 127, alpha 128. The clamp keeps
      // alpha within a byte if the two passes give odd values.
      uint32_t alpha = static_cast<uint32_t>(255 - std::max(0, std::min(255, white - black)));
      // What was painted on black is already colour times coverage, so it serves as premultiplied
      // colour unchanged. The mask drops the top byte, which GDI does not maintain as alpha.
      out[i] = (alpha << 24) | (onBlack[i] & 0xFFFFFF);
    }
  }
  for (HBITMAP b : surfaces)
    if (b) DeleteObject(b);
  if (dc) DeleteDC(dc);
  return out;
}

// When Init fails midway, the unique_ptr destroys the object and the destructor releases whatever
// had been made by then.
std::unique_ptr<D3D11Presenter> D3D11Presenter::Create(HWND window) {
  std::unique_ptr<D3D11Presenter> p(new D3D11Presenter);
  if (!p->Init(window)) return nullptr;
  return p;
}

D3D11Presenter::~D3D11Presenter() {
  Release();
  if (compiler_) FreeLibrary(compiler_);
}

// Leaves every pointer null. Views go before their textures, and the context is cleared of its
// bindings before it and the device are let go, since bound objects are kept alive by the context.
void D3D11Presenter::Release() {
  for (int i = 0; i < 3; ++i) {
    SafeRelease(planeViews_[i]);
    SafeRelease(planes_[i]);
  }
  SafeRelease(overlayView_);
  SafeRelease(overlay_);
  SafeRelease(constants_);
  SafeRelease(blend_);
  SafeRelease(sampler_);
  SafeRelease(overlayShader_);
  SafeRelease(biplanarShader_);
  SafeRelease(planarShader_);
  SafeRelease(vertexShader_);
  SafeRelease(target_);
  if (frameWait_) CloseHandle(frameWait_);
  frameWait_ = nullptr;
  SafeRelease(swapChain_);
  if (context_) context_->ClearState();
  SafeRelease(context_);
  SafeRelease(device_);
  havePicture_ = false;
}

bool D3D11Presenter::Init(HWND window) {
  window_ = window;
  // Loaded, not linked: Windows 7 without its updates has no d3dcompiler_47 (then: GDI).
  compiler_ = LoadLibraryW(L"d3dcompiler_47.dll");
  auto compile = compiler_ ? reinterpret_cast<CompileFn>(GetProcAddress(compiler_, "D3DCompile")) : nullptr;
  if (!compile) return false;
  // Level 10_0 is the lowest accepted; the shaders are compiled for the 4_0 profiles, which that
  // level can run.
  D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels,
                               3, D3D11_SDK_VERSION, &device_, nullptr, &context_)))
    return false;
  IDXGIDevice* dxgiDevice = nullptr;
  IDXGIAdapter* adapter = nullptr;
  IDXGIFactory2* factory = nullptr;
  // The swap chain has to come from the factory that owns the device's adapter, so the way leads
  // from device to adapter to factory. The chain of && stops at the first failure, and the
  // pointers not reached stay null for the releases below.
  bool ok = SUCCEEDED(device_->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice))) &&
            SUCCEEDED(dxgiDevice->GetAdapter(&adapter)) &&
            SUCCEEDED(adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory)));
  if (ok) {
    // Width and height stay 0, so the chain takes its first size from the window; EnsureTarget
    // sets the size explicitly later.
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    // The flip model needs at least two buffers; the fallback below gets by with one.
    desc.BufferCount = 2;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
    if (FAILED(factory->CreateSwapChainForHwnd(device_, window, &desc, nullptr, nullptr, &swapChain_))) {
      // Windows 7: no flip model; the bit-block transfer model does.
      desc.BufferCount = 1;
      desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
      desc.Flags = 0;
      ok = SUCCEEDED(factory->CreateSwapChainForHwnd(device_, window, &desc, nullptr, nullptr, &swapChain_));
    }
    // The player handles Alt+Enter itself.
    if (ok) factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER | DXGI_MWA_NO_WINDOW_CHANGES);
  }
  SafeRelease(factory);
  SafeRelease(adapter);
  SafeRelease(dxgiDevice);
  if (!ok) return false;
  IDXGISwapChain2* chain2 = nullptr;
  // The wait object belongs to chains created with the waitable flag. After the fallback, or where
  // this interface is not offered, frameWait_ stays null and Draw does not wait.
  if (SUCCEEDED(swapChain_->QueryInterface(__uuidof(IDXGISwapChain2), reinterpret_cast<void**>(&chain2)))) {
    chain2->SetMaximumFrameLatency(1);
    frameWait_ = chain2->GetFrameLatencyWaitableObject();
    chain2->Release();
  }

  ID3DBlob* vs = Compile(compile, "Quad", "vs_4_0");
  ID3DBlob* planar = Compile(compile, "Planar", "ps_4_0");
  ID3DBlob* biplanar = Compile(compile, "Biplanar", "ps_4_0");
  ID3DBlob* overlay = Compile(compile, "Overlay", "ps_4_0");
  // Creation stops at the first failure, and all four blobs are released either way because the
  // shader objects do not need them afterwards.
  ok = vs && planar && biplanar && overlay &&
       SUCCEEDED(device_->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, &vertexShader_)) &&
       SUCCEEDED(device_->CreatePixelShader(planar->GetBufferPointer(), planar->GetBufferSize(), nullptr,
                                            &planarShader_)) &&
       SUCCEEDED(device_->CreatePixelShader(biplanar->GetBufferPointer(), biplanar->GetBufferSize(), nullptr,
                                            &biplanarShader_)) &&
       SUCCEEDED(device_->CreatePixelShader(overlay->GetBufferPointer(), overlay->GetBufferSize(), nullptr,
                                            &overlayShader_));
  SafeRelease(vs);
  SafeRelease(planar);
  SafeRelease(biplanar);
  SafeRelease(overlay);
  if (!ok) return false;

  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  // The result is overlay + picture * (1 - alpha). An overlay pixel of 128 with alpha 128 over a
  // picture value of 200 gives 128 + 200 * 127/255, about 228.
  D3D11_BLEND_DESC blend{};
  blend.RenderTarget[0].BlendEnable = TRUE;
  blend.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;  // the overlay is premultiplied
  blend.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  blend.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
  blend.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  blend.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  D3D11_BUFFER_DESC constants{};
  // Three rows of four floats, 48 bytes: the layout of toR, toG and toB in the shader, and a
  // multiple of 16 as constant buffers require.
  constants.ByteWidth = 3 * 4 * sizeof(float);
  constants.Usage = D3D11_USAGE_DEFAULT;
  constants.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  return SUCCEEDED(device_->CreateSamplerState(&sampler, &sampler_)) &&
         SUCCEEDED(device_->CreateBlendState(&blend, &blend_)) &&
         SUCCEEDED(device_->CreateBuffer(&constants, nullptr, &constants_));
}

// Keeps the textures while layout and size stay the same, so steady playback allocates nothing.
// Called with lock_ held.
bool D3D11Presenter::EnsurePlanes(const YuvPicture& p) {
  if (planes_[0] && layout_ == p.layout && planeW_ == p.width && planeH_ == p.height) return true;
  for (int i = 0; i < 3; ++i) {
    SafeRelease(planeViews_[i]);
    SafeRelease(planes_[i]);
  }
  // New textures have no defined content, so Draw must not show them before Upload has filled
  // them.
  havePicture_ = false;
  const bool wide = Is16(p.layout), two = Biplanar(p.layout), bgra = p.layout == YuvPicture::kBgra;
  const int count = bgra ? 1 : two ? 2 : 3;
  for (int i = 0; i < count; ++i) {
    D3D11_TEXTURE2D_DESC desc{};
    // Chroma is halved with rounding up, so an odd edge keeps its last column or row: a width of
    // 1919 gives 960.
    desc.Width = i == 0 ? p.width : (p.width + 1) / 2;
    desc.Height = i == 0 ? p.height : (p.height + 1) / 2;
    desc.MipLevels = desc.ArraySize = 1;
    // UNORM formats hand the shader values of 0..1, which is what the matrix scale counts on. An
    // interleaved UV plane takes two channels in one texture, read as .rg.
    desc.Format = bgra              ? DXGI_FORMAT_B8G8R8A8_UNORM
                  : i > 0 && two ? (wide ? DXGI_FORMAT_R16G16_UNORM : DXGI_FORMAT_R8G8_UNORM)
                                 : (wide ? DXGI_FORMAT_R16_UNORM : DXGI_FORMAT_R8_UNORM);
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &planes_[i])) ||
        FAILED(device_->CreateShaderResourceView(planes_[i], nullptr, &planeViews_[i])))
      return false;
  }
  layout_ = p.layout;
  planeW_ = p.width;
  planeH_ = p.height;
  return true;
}

bool D3D11Presenter::Upload(const YuvPicture& p) {
  std::lock_guard<std::mutex> g(lock_);
  if (!device_ || p.width <= 0 || p.height <= 0 || !EnsurePlanes(p)) return false;
  const int count = p.layout == YuvPicture::kBgra ? 1 : Biplanar(p.layout) ? 2 : 3;
  for (int i = 0; i < count; ++i) {
    // A stride of zero or below is refused, so bottom-up pictures cannot be passed with a negative
    // stride.
    if (!p.planes[i] || p.strides[i] <= 0) return false;
    context_->UpdateSubresource(planes_[i], 0, nullptr, p.planes[i], static_cast<UINT>(p.strides[i]), 0);
  }
  if (p.layout == YuvPicture::kBgra) {  // drawn as it is
    havePicture_ = true;
    return true;
  }
  // Written with every YUV picture, because bit depth, weights and range can change while layout
  // and size, the things EnsurePlanes compares, do not.
  float matrix[3][4];
  YuvToRgbMatrix(p, matrix);
  context_->UpdateSubresource(constants_, 0, nullptr, matrix, 0, 0);
  havePicture_ = true;
  return true;
}

void D3D11Presenter::SetOverlay(std::vector<uint32_t> pixels, int w, int h) {
  std::lock_guard<std::mutex> g(lock_);
  // Cleared first, so any early return below means that no overlay is drawn, not that the old one
  // stays.
  haveOverlay_ = false;
  if (!device_ || pixels.empty() || w <= 0 || h <= 0 || pixels.size() < static_cast<size_t>(w) * h) return;
  if (!overlay_ || overlayW_ != w || overlayH_ != h) {
    SafeRelease(overlayView_);
    SafeRelease(overlay_);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = w;
    desc.Height = h;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &overlay_)) ||
        FAILED(device_->CreateShaderResourceView(overlay_, nullptr, &overlayView_))) {
      // With overlay_ null again, the next call retries the creation even at the same size.
      SafeRelease(overlay_);
      return;
    }
    overlayW_ = w;
    overlayH_ = h;
  }
  context_->UpdateSubresource(overlay_, 0, nullptr, pixels.data(), static_cast<UINT>(w * 4), 0);
  haveOverlay_ = true;
}

// Fits the back buffers to the client area. Called with lock_ held, before anything is drawn in a
// frame.
bool D3D11Presenter::EnsureTarget(int cw, int ch) {
  if (target_ && targetW_ == cw && targetH_ == ch) return true;
  // ResizeBuffers fails while anything still refers to a back buffer, so our view is released and
  // the context's binding removed first.
  SafeRelease(target_);
  context_->OMSetRenderTargets(0, nullptr, nullptr);
  DXGI_SWAP_CHAIN_DESC1 desc{};
  swapChain_->GetDesc1(&desc);
  // Zero and UNKNOWN keep the buffer count and format. The flags are read back from the chain
  // because the waitable flag has to be the same as at creation, and the two creation paths differ
  // in it.
  if (FAILED(swapChain_->ResizeBuffers(0, cw, ch, DXGI_FORMAT_UNKNOWN, desc.Flags))) return false;
  ID3D11Texture2D* buffer = nullptr;
  bool ok = SUCCEEDED(swapChain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer))) &&
            SUCCEEDED(device_->CreateRenderTargetView(buffer, nullptr, &target_));
  // The view holds its own reference to the buffer.
  SafeRelease(buffer);
  targetW_ = cw;
  targetH_ = ch;
  return ok;
}

// Waits for a frame slot, clears, draws picture then overlay, and presents. The wait is capped at
// 100 ms so a stalled screen cannot stop the caller for good; lock_ is held meanwhile, so Upload
// and SetOverlay may block that long.
bool D3D11Presenter::Draw(int cw, int ch, const RECT& place) {
  std::lock_guard<std::mutex> g(lock_);
  if (!device_ || cw <= 0 || ch <= 0) return false;
  // No more frames queued than the screen takes: the picture shows when it is due.
  if (frameWait_) WaitForSingleObjectEx(frameWait_, 100, TRUE);
  if (!EnsureTarget(cw, ch)) return false;
  const float black[4] = {0, 0, 0, 1};
  // Bound anew for each frame, since presenting in the flip model unbinds the back buffer.
  context_->OMSetRenderTargets(1, &target_, nullptr);
  context_->ClearRenderTargetView(target_, black);
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // There is no vertex buffer: Quad makes its corners from the vertex number alone.
  context_->IASetInputLayout(nullptr);
  context_->VSSetShader(vertexShader_, nullptr, 0);
  context_->PSSetSamplers(0, 1, &sampler_);
  // Without a picture or with an empty rectangle the window stays black, though the overlay is
  // still drawn.
  if (havePicture_ && place.right > place.left && place.bottom > place.top) {
    D3D11_VIEWPORT picture{static_cast<float>(place.left), static_cast<float>(place.top),
                           static_cast<float>(place.right - place.left), static_cast<float>(place.bottom - place.top), 0, 1};
    // The quad always fills the viewport, so the viewport alone places and scales the picture.
    // Whatever it leaves uncovered keeps the black of the clear.
    context_->RSSetViewports(1, &picture);
    context_->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    if (layout_ == YuvPicture::kBgra) {
      context_->PSSetShader(overlayShader_, nullptr, 0);  // a plain copy of the texture
      context_->PSSetShaderResources(0, 1, planeViews_);
    } else {
      context_->PSSetShader(Biplanar(layout_) ? biplanarShader_ : planarShader_, nullptr, 0);
      context_->PSSetConstantBuffers(0, 1, &constants_);
      // For two-plane layouts the third view is null; the Biplanar shader does not read it.
      context_->PSSetShaderResources(0, 3, planeViews_);
    }
    // Vertices 0 to 3 get the texture corners (0,0), (1,0), (0,1) and (1,1), which as a strip make
    // two triangles.
    context_->Draw(4, 0);
  }
  // An overlay made for another window size is left out, not stretched, until SetOverlay brings
  // one that fits.
  if (haveOverlay_ && overlayW_ == cw && overlayH_ == ch) {
    D3D11_VIEWPORT all{0, 0, static_cast<float>(cw), static_cast<float>(ch), 0, 1};
    context_->RSSetViewports(1, &all);
    context_->OMSetBlendState(blend_, nullptr, 0xFFFFFFFF);
    context_->PSSetShader(overlayShader_, nullptr, 0);
    context_->PSSetShaderResources(0, 1, &overlayView_);
    context_->Draw(4, 0);
  }
  // Has to come before Present, after which buffer 0 no longer reliably holds this frame.
  WriteCaptureForTest(cw, ch);
  // With the wait object the frame already waited for its slot; without it (Windows 7, wine)
  // waiting for the next refresh here would hold the picture thread on top of its own pacing.
  HRESULT hr = swapChain_->Present(frameWait_ ? 1 : 0, 0);
  // Any failure code gives false. Success codes such as the one for a covered window count as
  // true, so hiding the window does not end the use of this presenter.
  return hr != DXGI_ERROR_DEVICE_REMOVED && hr != DXGI_ERROR_DEVICE_RESET && SUCCEEDED(hr);
}

// Test hook: under wine GDI cannot read back what a swap chain shows in a child window (the
// engine's), so a test names a file in QV_TEST_D3D11_CAPTURE; the next frame drawn is written
// there as a top-down 32-bit BMP and the variable removed. Nothing happens without it.
void D3D11Presenter::WriteCaptureForTest(int cw, int ch) {
  wchar_t path[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"QV_TEST_D3D11_CAPTURE", path, MAX_PATH);
  if (!n || n >= MAX_PATH) return;
  // Removed before the work starts, so one request leads to one attempt even if a later step
  // fails.
  SetEnvironmentVariableW(L"QV_TEST_D3D11_CAPTURE", nullptr);
  ID3D11Texture2D* buffer = nullptr;
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(swapChain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer)))) return;
  D3D11_TEXTURE2D_DESC desc{};
  buffer->GetDesc(&desc);
  // The CPU cannot map the back buffer itself, so it is copied to a staging texture of the same
  // size and format.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &staging))) {
    context_->CopyResource(staging, buffer);
    if (SUCCEEDED(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      BITMAPINFOHEADER info{};
      info.biSize = sizeof(info);
      info.biWidth = cw;
      info.biHeight = -ch;
      info.biPlanes = 1;
      info.biBitCount = 32;
      info.biCompression = BI_RGB;
      DWORD rowBytes = static_cast<DWORD>(cw) * 4, bytes = rowBytes * ch;
      BITMAPFILEHEADER file{};
      file.bfType = 0x4D42;
      file.bfOffBits = sizeof(file) + sizeof(info);
      file.bfSize = file.bfOffBits + bytes;
      HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(out, &file, sizeof(file), &written, nullptr);
        WriteFile(out, &info, sizeof(info), &written, nullptr);
        // Written row by row because RowPitch may be larger than the row's pixels. Rows of 32-bit
        // pixels need no BMP padding.
        for (int y = 0; y < ch; ++y)
          WriteFile(out, static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch, rowBytes,
                    &written, nullptr);
        CloseHandle(out);
      }
      context_->Unmap(staging, 0);
    }
  }
  SafeRelease(staging);
  SafeRelease(buffer);
}

}  // namespace aplayer

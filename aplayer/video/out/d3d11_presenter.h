// The Direct3D 11 way to the screen: a flip-model swap chain on the video window; the decoded
// picture's YUV planes uploaded as they are and turned into RGB by a pixel shader with the
// picture's own matrix and range; scaled on the GPU (bilinear), letter-boxed, an overlay (what
// lies over the picture: subtitles, cue, message, as premultiplied BGRA of the window's size)
// blended on top, presented.
// Create gives null where no device, swap chain or shader compiler can be had: the caller then
// stays on the GDI path. All calls after Create may come from any one thread at a time (the
// object locks itself); the window must have been made on the GUI thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11Texture2D;
struct ID3D11ShaderResourceView;
struct ID3D11RenderTargetView;
struct ID3D11PixelShader;
struct ID3D11VertexShader;
struct ID3D11SamplerState;
struct ID3D11BlendState;
struct ID3D11Buffer;
struct IDXGISwapChain1;

namespace aplayer {

// One decoded picture in memory, as the decoder laid it out.
struct YuvPicture {
  enum Layout {
    kPlanar8,    // Y, U, V planes of 8-bit samples, chroma halved both ways (yuv420p)
    kPlanar16,   // the same, 16-bit samples holding `bits` significant low bits (yuv420p10le)
    kNV12,       // Y plane, interleaved UV plane, 8-bit
    kP010,       // the same, 16-bit samples with the bits at the top
    kBgra,       // a picture made on the CPU (turned, tone-mapped, adjusted): opaque BGRA in plane 0
  } layout = kPlanar8;
  int bits = 8;
  int width = 0, height = 0;
  const uint8_t* planes[3] = {};
  int strides[3] = {};
  // Luma and chroma weights of the matrix (BT.601: 0.299 / 0.114, BT.709: 0.2126 / 0.0722,
  // BT.2020: 0.2627 / 0.0593) and the range.
  double kr = 0.299, kb = 0.114;
  bool fullRange = false;
};

// The 3x4 matrix that turns sampled texture values (0..1 of the texture format) into RGB: the
// ranges, offsets and sample scaling of the layout folded into the matrix coefficients. Rows
// R, G, B; columns Y, U, V, constant. Portable arithmetic, kept here so the tests can check it.
void YuvToRgbMatrix(const YuvPicture& picture, float out[3][4]);

// What `draw` paints with GDI on a w x h surface, as premultiplied BGRA with its coverage in
// alpha: drawn once on black and once on white, the difference is the transparency, so
// antialiased edges blend as they would on the picture.
std::vector<uint32_t> OverlayFromGdi(int w, int h, const std::function<void(HDC)>& draw);

class D3D11Presenter {
 public:
  static std::unique_ptr<D3D11Presenter> Create(HWND window);
  ~D3D11Presenter();
  D3D11Presenter(const D3D11Presenter&) = delete;
  D3D11Presenter& operator=(const D3D11Presenter&) = delete;

  // Uploads a picture (false: a layout or size the device cannot take; nothing changed).
  bool Upload(const YuvPicture& picture);
  // Premultiplied BGRA of w x h, rows top-down, laid over the whole window; empty = none.
  void SetOverlay(std::vector<uint32_t> pixels, int w, int h);
  // Draws the last picture into `picture` (client coordinates; it may reach past a client area
  // of cw x ch, as a zoomed picture does: the rest is cut off) and presents it. False when the
  // device is gone (the caller goes back to GDI).
  bool Draw(int cw, int ch, const RECT& picture);
  bool HasPicture() const { return havePicture_; }

 private:
  D3D11Presenter() = default;
  bool Init(HWND window);
  bool EnsurePlanes(const YuvPicture& picture);
  bool EnsureTarget(int cw, int ch);
  void Release();
  void WriteCaptureForTest(int cw, int ch);

  std::mutex lock_;
  HWND window_ = nullptr;
  HMODULE compiler_ = nullptr;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  IDXGISwapChain1* swapChain_ = nullptr;
  HANDLE frameWait_ = nullptr;  // the swap chain's frame-latency wait object, where offered
  ID3D11RenderTargetView* target_ = nullptr;
  int targetW_ = 0, targetH_ = 0;
  ID3D11VertexShader* vertexShader_ = nullptr;
  ID3D11PixelShader* planarShader_ = nullptr;   // Y, U, V textures
  ID3D11PixelShader* biplanarShader_ = nullptr; // Y, UV textures
  ID3D11PixelShader* overlayShader_ = nullptr;
  ID3D11SamplerState* sampler_ = nullptr;
  ID3D11BlendState* blend_ = nullptr;
  ID3D11Buffer* constants_ = nullptr;

  // The picture's planes as textures.
  ID3D11Texture2D* planes_[3] = {};
  ID3D11ShaderResourceView* planeViews_[3] = {};
  YuvPicture::Layout layout_ = YuvPicture::kPlanar8;
  int planeW_ = 0, planeH_ = 0;
  bool havePicture_ = false;

  ID3D11Texture2D* overlay_ = nullptr;
  ID3D11ShaderResourceView* overlayView_ = nullptr;
  int overlayW_ = 0, overlayH_ = 0;
  bool haveOverlay_ = false;
};

}  // namespace aplayer

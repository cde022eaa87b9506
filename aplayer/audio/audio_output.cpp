#include "aplayer/audio/audio_output.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

namespace aplayer {
namespace {

template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// 300 ms in 100 ns units: room for a feeding thread that a busy machine holds back a while.
constexpr REFERENCE_TIME kBufferDuration = 3000000;

const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

}  // namespace

bool AudioOutput::Open() {
  Close();
  IMMDeviceEnumerator* devices = nullptr;
  IMMDevice* device = nullptr;
  WAVEFORMATEX* mix = nullptr;
  bool ok = SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                       __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices))) &&
            SUCCEEDED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)) &&
            SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                       reinterpret_cast<void**>(&client_))) &&
            SUCCEEDED(client_->GetMixFormat(&mix));
  if (ok) {
    GUID subtype = kSubtypePcm;
    if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22)
      subtype = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mix)->SubFormat;
    else if (mix->wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
      subtype = kSubtypeFloat;
    if (subtype == kSubtypeFloat && mix->wBitsPerSample == 32)
      kind_ = kFloat32;
    else if (subtype == kSubtypePcm && mix->wBitsPerSample == 16)
      kind_ = kInt16;
    else if (subtype == kSubtypePcm && mix->wBitsPerSample == 32)
      kind_ = kInt32;
    else
      ok = false;  // no converter for other layouts
    rate_ = static_cast<int>(mix->nSamplesPerSec);
    channels_ = mix->nChannels;
    bytesPerFrame_ = mix->nBlockAlign;
  }
  ok = ok && channels_ > 0 && rate_ > 0 &&
       SUCCEEDED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kBufferDuration, 0, mix, nullptr)) &&
       SUCCEEDED(client_->GetBufferSize(&bufferFrames_)) &&
       SUCCEEDED(client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render_))) &&
       SUCCEEDED(client_->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock_))) &&
       SUCCEEDED(clock_->GetFrequency(&clockFrequency_)) && clockFrequency_ > 0;
  if (mix) CoTaskMemFree(mix);
  Release(device);
  Release(devices);
  if (!ok) Close();
  return ok;
}

void AudioOutput::Close() {
  if (client_ && started_) client_->Stop();
  started_ = false;
  Release(clock_);
  Release(render_);
  Release(client_);
  bufferFrames_ = 0;
}

int AudioOutput::QueuedFrames() {
  UINT32 padding = 0;
  if (!client_ || FAILED(client_->GetCurrentPadding(&padding))) return 0;
  return static_cast<int>(padding);
}

int AudioOutput::FreeFrames() {
  UINT32 padding = 0;
  if (!client_ || FAILED(client_->GetCurrentPadding(&padding))) return 0;
  return static_cast<int>(bufferFrames_ - padding);
}

bool AudioOutput::Write(const void* data, int frames) {
  if (!render_ || frames <= 0) return false;
  BYTE* out = nullptr;
  if (FAILED(render_->GetBuffer(static_cast<UINT32>(frames), &out))) return false;
  memcpy(out, data, static_cast<size_t>(frames) * bytesPerFrame_);
  return SUCCEEDED(render_->ReleaseBuffer(static_cast<UINT32>(frames), 0));
}

void AudioOutput::Start() {
  if (client_ && !started_ && SUCCEEDED(client_->Start())) started_ = true;
}

void AudioOutput::Stop() {
  if (client_ && started_) client_->Stop();
  started_ = false;
}

void AudioOutput::Reset() {
  Stop();
  if (client_) client_->Reset();
}

double AudioOutput::PlayedMs() {
  UINT64 position = 0;
  if (!clock_ || FAILED(clock_->GetPosition(&position, nullptr))) return -1;
  return static_cast<double>(position) * 1000.0 / static_cast<double>(clockFrequency_);
}

}  // namespace aplayer

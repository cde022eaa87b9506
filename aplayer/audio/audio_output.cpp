/*
 * Plays interleaved samples on a Windows render endpoint through WASAPI. Open builds a chain of
 * COM objects from the enumerator down to the render service and the clock, and a failed step
 * makes Close take the chain down again. After that, Write copies frames into the device buffer
 * and PlayedMs reads the device clock. A lost device or a changed default is only recorded in a
 * flag; the feeding thread reads it through Lost or TakeSwitch and calls Open again. idLock_
 * guards the two ids, and the switch flags are atomic, since other threads set them.
 */
#include "aplayer/audio/audio_output.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <cstdlib>

namespace aplayer {
namespace {

// Nulls the pointer too, so Close can run on a half-built chain and once more from the destructor.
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

// Tells the output when Windows' default render device changes (headphones plugged in).
class AudioOutput::DeviceWatch : public IMMNotificationClient {
 public:
  explicit DeviceWatch(std::atomic<bool>* changed) : changed_(changed) {}
  virtual ~DeviceWatch() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    // Windows reports a change once per role; this is the same flow and role Open asks for, so the
    // other roles cause no reopen.
    if (flow == eRender && role == eConsole) *changed_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  std::atomic<bool>* changed_;
};

void AudioOutput::SetWanted(const std::wstring& id) {
  std::lock_guard<std::mutex> g(idLock_);
  // Asking for the same id again must not raise switch_, or the sound would be reopened for
  // nothing.
  if (id == wanted_) return;
  wanted_ = id;
  switch_ = true;
}

std::wstring AudioOutput::Wanted() {
  std::lock_guard<std::mutex> g(idLock_);
  return wanted_;
}

std::wstring AudioOutput::InUse() {
  std::lock_guard<std::mutex> g(idLock_);
  return inUse_;
}

bool AudioOutput::TakeSwitch() {
  // Both flags are cleared in one call; joining the exchanges with || could leave the second set
  // and cause another reopen. A default change is also used up, without effect, while a particular
  // device is wanted.
  bool asked = switch_.exchange(false);
  bool followed = defaultChanged_.exchange(false) && Wanted().empty();
  return asked || followed;
}

void AudioOutput::Failed(HRESULT hr) {
  // Other errors leave lost_ alone; AudioThread reopens for those after more than 50 failed writes
  // in a row.
  if (hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == AUDCLNT_E_SERVICE_NOT_RUNNING) lost_ = true;
}

bool AudioOutput::Open() {
  Close();
  IMMDevice* device = nullptr;
  WAVEFORMATEX* mix = nullptr;
  bool ok = SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                       __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices_)));
  if (ok) {
    // The device asked for when it is there and playing; else the default one.
    std::wstring wanted = Wanted();
    DWORD state = 0;
    // An endpoint that exists but is not active is released, which nulls device and lets the
    // default be tried below.
    if (!wanted.empty() && SUCCEEDED(devices_->GetDevice(wanted.c_str(), &device)) &&
        (FAILED(device->GetState(&state)) || state != DEVICE_STATE_ACTIVE))
      Release(device);
    ok = device || SUCCEEDED(devices_->GetDefaultAudioEndpoint(eRender, eConsole, &device));
  }
  if (ok) {
    LPWSTR id = nullptr;
    std::lock_guard<std::mutex> g(idLock_);
    inUse_.clear();
    if (SUCCEEDED(device->GetId(&id)) && id) {
      inUse_ = id;
      CoTaskMemFree(id);
    }
  }
  ok = ok &&
       SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client_))) &&
       SUCCEEDED(client_->GetMixFormat(&mix));
  if (ok) {
    GUID subtype = kSubtypePcm;
    // SubFormat may be read only when the 22 bytes that extend WAVEFORMATEX are there.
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
  // Initialize must come first: the buffer size and both services exist only on an initialized
  // client. mix has to live until then.
  ok = ok && channels_ > 0 && rate_ > 0 &&
       SUCCEEDED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kBufferDuration, 0, mix, nullptr)) &&
       SUCCEEDED(client_->GetBufferSize(&bufferFrames_)) &&
       SUCCEEDED(client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render_))) &&
       SUCCEEDED(client_->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock_))) &&
       SUCCEEDED(clock_->GetFrequency(&clockFrequency_)) && clockFrequency_ > 0;
  if (mix) CoTaskMemFree(mix);
  Release(device);
  if (ok) {
    watch_ = new DeviceWatch(&defaultChanged_);
    // Without the registration sound still plays, but default changes go unnoticed; the null
    // watch_ tells Close there is nothing to unregister.
    if (FAILED(devices_->RegisterEndpointNotificationCallback(watch_))) Release(watch_);
    // Test hook: QV_TEST_AUDIO_LOSS_AFTER=ms pretends, once in the process, that the device
    // went away after that much sound (and sets QV_TEST_AUDIO_LOST=1 when it does).
    char text[16] = {};
    DWORD n = GetEnvironmentVariableA("QV_TEST_AUDIO_LOSS_AFTER", text, sizeof(text));
    // For a value that does not fit, the call returns the size needed, so n is then at least 16
    // and text is not used.
    if (n > 0 && n < sizeof(text)) {
      lossAtMs_ = atof(text);
      SetEnvironmentVariableA("QV_TEST_AUDIO_LOSS_AFTER", nullptr);
    }
  }
  if (!ok) Close();
  return ok;
}

void AudioOutput::Close() {
  if (client_ && started_) client_->Stop();
  started_ = false;
  lost_ = false;
  Release(clock_);
  Release(render_);
  Release(client_);
  // Unregistered before either object is released, while the enumerator can still be told to drop
  // the callback.
  if (watch_ && devices_) devices_->UnregisterEndpointNotificationCallback(watch_);
  Release(watch_);
  Release(devices_);
  bufferFrames_ = 0;
  std::lock_guard<std::mutex> g(idLock_);
  inUse_.clear();
}

bool AudioOutput::Padding(UINT32* padding) {
  if (!client_) return false;
  HRESULT hr = client_->GetCurrentPadding(padding);
  if (FAILED(hr)) {
    Failed(hr);
    return false;
  }
  return true;
}

int AudioOutput::QueuedFrames() {
  UINT32 padding = 0;
  return Padding(&padding) ? static_cast<int>(padding) : 0;
}

int AudioOutput::FreeFrames() {
  UINT32 padding = 0;
  // At 48000 Hz, a 14400-frame buffer with 4800 queued has room for 9600. A failed read gives 0,
  // so the caller writes nothing.
  return Padding(&padding) ? static_cast<int>(bufferFrames_ - padding) : 0;
}

bool AudioOutput::Write(const void* data, int frames) {
  if (!render_ || frames <= 0 || lost_) return false;
  // An unknown position is -1 and cannot reach a limit of 0 or more.
  if (lossAtMs_ >= 0 && PlayedMs() >= lossAtMs_) {
    lossAtMs_ = -1;
    lost_ = true;
    SetEnvironmentVariableA("QV_TEST_AUDIO_LOST", "1");  // the test sees the hook fired
    return false;
  }
  BYTE* out = nullptr;
  HRESULT hr = render_->GetBuffer(static_cast<UINT32>(frames), &out);
  if (FAILED(hr)) {
    Failed(hr);
    return false;
  }
  memcpy(out, data, static_cast<size_t>(frames) * bytesPerFrame_);
  hr = render_->ReleaseBuffer(static_cast<UINT32>(frames), 0);
  if (FAILED(hr)) Failed(hr);
  return SUCCEEDED(hr);
}

void AudioOutput::Start() {
  // started_ is set only on success, so a later call tries again.
  if (client_ && !started_ && SUCCEEDED(client_->Start())) started_ = true;
}

void AudioOutput::Stop() {
  if (client_ && started_) client_->Stop();
  started_ = false;
}

void AudioOutput::Reset() {
  // WASAPI refuses to reset a running stream, so it is stopped first.
  Stop();
  if (client_) client_->Reset();
}

double AudioOutput::PlayedMs() {
  UINT64 position = 0;
  if (!clock_ || FAILED(clock_->GetPosition(&position, nullptr))) return -1;
  // Position counts in clockFrequency_ units: 96000 at a frequency of 48000 is 2000 ms.
  return static_cast<double>(position) * 1000.0 / static_cast<double>(clockFrequency_);
}

}  // namespace aplayer

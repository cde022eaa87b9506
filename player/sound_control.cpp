/*
 * Keeps three sound choices in step between the ini, the engine and the menu. Create reads them
 * and hands them to the engine; after that each setter updates its field, tells the engine, queues
 * the save and shows a note. FillMenu draws its ticks from the same fields, and its items call the
 * setters. The engine must be set before any of this runs, while the saver and the note may be
 * absent.
 */
#include "player/sound_control.h"

#include <mmdeviceapi.h>

#include "player/action_menu.h"

namespace qv {

namespace {
// PKEY_Device_FriendlyName, spelled out: MinGW keeps it behind INITGUID in a header of its own.
const PROPERTYKEY kFriendlyName = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// Any mode other than track and album gets the label for off.
const char* ReplayGainLabel(const std::string& mode) {
  if (mode == "track") return "ReplayGain: 音轨";
  if (mode == "album") return "ReplayGain: 专辑";
  return "ReplayGain: 关闭";
}

}  // namespace

std::vector<AudioDevice> ListAudioDevices() {
  std::vector<AudioDevice> out;
  // A success here, even on a thread already initialised, must be matched by CoUninitialize at the
  // end. If the thread runs in another apartment mode the call fails; the listing then goes on in
  // that mode and the matching call is left out.
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IMMDeviceEnumerator* devices = nullptr;
  IMMDeviceCollection* all = nullptr;
  UINT count = 0;
  if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                 reinterpret_cast<void**>(&devices))) &&
      SUCCEEDED(devices->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &all)) && SUCCEEDED(all->GetCount(&count))) {
    for (UINT i = 0; i < count && i < 64; ++i) {
      IMMDevice* device = nullptr;
      if (FAILED(all->Item(i, &device))) continue;
      LPWSTR id = nullptr;
      IPropertyStore* store = nullptr;
      AudioDevice d;
      if (SUCCEEDED(device->GetId(&id)) && id) {
        d.id = skin::Gbk(id);
        // GetId allocates the string and leaves it to the caller to free.
        CoTaskMemFree(id);
      }
      if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store))) {
        PROPVARIANT name;
        PropVariantInit(&name);
        if (SUCCEEDED(store->GetValue(kFriendlyName, &name)) && name.vt == VT_LPWSTR && name.pwszVal)
          d.name = skin::Gbk(name.pwszVal);
        PropVariantClear(&name);
        store->Release();
      }
      device->Release();
      // Without an id a device could not be chosen, so it is left out; without a name it is shown
      // by its id.
      if (d.id.empty()) continue;
      if (d.name.empty()) d.name = d.id;
      out.push_back(std::move(d));
    }
  }
  // The COM objects must be released before COM is shut down for the thread.
  if (all) all->Release();
  if (devices) devices->Release();
  if (SUCCEEDED(co)) CoUninitialize();
  return out;
}

void SoundControl::Create() {
  normalize_ = ReadSetting("Normalize", "0") == "1";
  replayGain_ = ReadSetting("ReplayGain", "off");
  // The ini can be edited by hand, so an unknown word falls back to off before it reaches the
  // engine or the menu's ticks.
  if (replayGain_ != "track" && replayGain_ != "album") replayGain_ = "off";
  device_ = ReadSetting("AudioDevice", "");
  PlayerEngine& engine = *options_.engine;
  engine.SetConfig(aplayer::kConfigNormalize, normalize_ ? "1" : "0");
  engine.SetConfig(aplayer::kConfigReplayGain, replayGain_);
  engine.SetConfig(aplayer::kConfigAudioDevice, device_);
}

void SoundControl::ToggleNormalize() {
  normalize_ = !normalize_;
  options_.engine->SetConfig(aplayer::kConfigNormalize, normalize_ ? "1" : "0");
  if (options_.saver) options_.saver->Save({{"Normalize", normalize_ ? "1" : "0"}});
  if (options_.note) options_.note(normalize_ ? "音量平衡 开" : "音量平衡 关");
}

void SoundControl::SetReplayGain(const std::string& mode) {
  replayGain_ = mode;
  options_.engine->SetConfig(aplayer::kConfigReplayGain, mode);
  if (options_.saver) options_.saver->Save({{"ReplayGain", mode}});
  if (options_.note) options_.note(ReplayGainLabel(mode));
}

void SoundControl::SetDevice(const std::string& id, const std::string& name) {
  device_ = id;
  // Only an answer of 1 counts as taken. The id is kept and saved in either case; the answer
  // decides which note is shown.
  bool taken = options_.engine->SetConfig(aplayer::kConfigAudioDevice, id) == 1;
  if (options_.saver) options_.saver->Save({{"AudioDevice", id}});
  if (options_.note) options_.note(taken ? "音频设备: " + name : "无法切换音频设备");
}

// The devices are listed anew on each call, so one plugged in since then appears. The items hold
// this object's pointer, so it must outlive the menu.
void SoundControl::FillMenu(skin::PopupMenu& menu, const std::string& normalizeKey) {
  ActionMenu m(menu);
  m.Item("音量平衡", [this] { ToggleNormalize(); }, normalizeKey, normalize_);
  m.Separator();
  for (const char* mode : {"off", "track", "album"}) {
    std::string value = mode;
    m.Item(ReplayGainLabel(value), [this, value] { SetReplayGain(value); }, {}, replayGain_ == value);
  }
  m.Separator();
  ActionMenu devices(m.Sub("音频设备", "音频设备菜单"));
  devices.Item("default", [this] { SetDevice("", "default"); }, {}, device_.empty());
  for (const AudioDevice& d : ListAudioDevices()) {
    // The item's action runs after this loop has ended, so it carries its own copy of the device.
    AudioDevice copy = d;
    devices.Item(d.name, [this, copy] { SetDevice(copy.id, copy.name); }, {}, device_ == d.id);
  }
}

}  // namespace qv

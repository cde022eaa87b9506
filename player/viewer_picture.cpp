// The viewer's 画面 settings: rotation, deinterlacing and the picture adjustments, each handed
// to the engine at once and said in a note. The engine keeps them for the next media too.
#include "player/viewer.h"
#include "player/settings.h"

namespace qv {

namespace {
int AdjustmentId(Adjustment a) {
  switch (a) {
    case Adjustment::Brightness: return aplayer::kConfigBrightness;
    case Adjustment::Contrast: return aplayer::kConfigContrast;
    case Adjustment::Saturation: return aplayer::kConfigSaturation;
    case Adjustment::Gamma: break;
  }
  return aplayer::kConfigGamma;
}
}  // namespace

void Viewer::SetRotation(int degrees) {
  if (options_.engine->SetConfig(aplayer::kConfigRotation, std::to_string(degrees)) != 1) {
    Note("无法旋转画面");
    return;
  }
  rotation_ = degrees;
  Note(RotationNote(degrees));
}

void Viewer::SetDeinterlace(const std::string& mode) {
  if (options_.engine->SetConfig(aplayer::kConfigDeinterlace, mode) != 1) {
    Note("无法设置去隔行");
    return;
  }
  deinterlace_ = mode;
  if (options_.saver) options_.saver->Save({{"Deinterlace", mode}});
  Note(DeinterlaceNote(mode));
}

void Viewer::Adjust(Adjustment a, int delta) {
  PictureAdjustments next = picture_;
  int value = next.Step(a, delta);
  if (options_.engine->SetConfig(AdjustmentId(a), std::to_string(value)) != 1) {
    Note(std::string("无法调节") + AdjustmentName(a));
    return;
  }
  picture_ = next;
  Note(AdjustmentNote(a, value));
}

void Viewer::ResetAdjustments() {
  for (Adjustment a : {Adjustment::Brightness, Adjustment::Contrast, Adjustment::Saturation, Adjustment::Gamma})
    options_.engine->SetConfig(AdjustmentId(a), "0");
  picture_ = PictureAdjustments();
  Note("画面调节 已复位");
}

}  // namespace qv

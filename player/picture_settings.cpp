/*
 * Holds the arithmetic and note texts of the picture settings. Of maps an adjustment to its field,
 * and Step changes the field through that reference, so the caller only has to show the returned
 * value.
 */
#include "player/picture_settings.h"

#include <algorithm>

namespace qv {

int& PictureAdjustments::Of(Adjustment a) {
  switch (a) {
    case Adjustment::Brightness: return brightness;
    case Adjustment::Contrast: return contrast;
    case Adjustment::Saturation: return saturation;
    // Gamma leaves the switch, so the return below it also covers a value outside the enum.
    case Adjustment::Gamma: break;
  }
  return gamma;
}

int PictureAdjustments::Step(Adjustment a, int delta) {
  int& v = Of(a);
  // Clamped after adding: 98 with a delta of 5 is 103 and becomes 100.
  v = std::clamp(v + delta, -kAdjustmentLimit, kAdjustmentLimit);
  return v;
}

const char* AdjustmentName(Adjustment a) {
  switch (a) {
    case Adjustment::Brightness: return "亮度";
    case Adjustment::Contrast: return "对比度";
    case Adjustment::Saturation: return "饱和度";
    case Adjustment::Gamma: break;
  }
  return "伽马";
}

std::string AdjustmentNote(Adjustment a, int value) {
  // std::to_string writes the minus itself, and 0 gets no sign.
  return std::string(AdjustmentName(a)) + " " + (value > 0 ? "+" : "") + std::to_string(value);
}

// "auto" goes to "off", and further toggling never leads back to "auto".
std::string ToggledDeinterlace(const std::string& mode) { return mode == "off" ? "on" : "off"; }

std::string DeinterlaceNote(const std::string& mode) {
  if (mode == "on") return "去隔行 开";
  if (mode == "off") return "去隔行 关";
  return "去隔行 自动";
}

std::string DeinterlaceSetting(const std::string& value) {
  return value == "on" || value == "off" ? value : "auto";
}

std::string RotationNote(int degrees) {
  return "旋转 " + std::to_string(degrees) + "°" + (degrees == 0 ? " (按文件)" : "");
}

}  // namespace qv

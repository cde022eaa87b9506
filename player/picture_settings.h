// The 画面 settings the viewer keeps for the session: the viewer's rotation, deinterlacing and
// the four picture adjustments, with the texts of their notes. Portable, unit-tested natively.
#pragma once
#include <string>

namespace qv {

enum class Adjustment { Brightness, Contrast, Saturation, Gamma };
constexpr int kAdjustmentLimit = 100;  // each runs -100 .. 100, 0 untouched

struct PictureAdjustments {
  int brightness = 0, contrast = 0, saturation = 0, gamma = 0;
  int& Of(Adjustment a);
  int Get(Adjustment a) const { return const_cast<PictureAdjustments*>(this)->Of(a); }
  // Moves one by `delta`, kept within the limits; the value it now has.
  int Step(Adjustment a, int delta);
  bool Untouched() const { return !brightness && !contrast && !saturation && !gamma; }
};

const char* AdjustmentName(Adjustment a);  // "亮度", "对比度", "饱和度", "伽马"
std::string AdjustmentNote(Adjustment a, int value);  // "对比度 +5", "亮度 0"

// "auto", "on" or "off"; key D turns an explicit or automatic deinterlacer off and an off one on.
std::string ToggledDeinterlace(const std::string& mode);
std::string DeinterlaceNote(const std::string& mode);  // "去隔行 自动" / "去隔行 开" / "去隔行 关"
// A QVplayer.ini value, "auto" when it is none of the three.
std::string DeinterlaceSetting(const std::string& value);

// The viewer's rotation, 0/90/180/270 clockwise, on top of the file's own.
std::string RotationNote(int degrees);  // "旋转 90°", "旋转 0° (按文件)"

}  // namespace qv

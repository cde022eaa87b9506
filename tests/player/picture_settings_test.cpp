// The 画面 settings' rules: adjustment steps and their limits, the D key, the notes.
#include <gtest/gtest.h>

#include "player/picture_settings.h"

using namespace qv;

// Step returns the value after the change, and each adjustment starts at 0 and moves on its own.
TEST(PictureSettings, AdjustmentsStepWithinTheirLimits) {
  PictureAdjustments p;
  EXPECT_TRUE(p.Untouched());
  EXPECT_EQ(p.Step(Adjustment::Contrast, 1), 1);
  EXPECT_EQ(p.Step(Adjustment::Contrast, 1), 2);
  EXPECT_EQ(p.Step(Adjustment::Brightness, -1), -1);
  EXPECT_EQ(p.Get(Adjustment::Saturation), 0);
  EXPECT_EQ(p.Get(Adjustment::Gamma), 0);
  EXPECT_FALSE(p.Untouched());
  // More steps than the limit allows, so the value has to stop there and not run on or wrap.
  for (int i = 0; i < 150; ++i) p.Step(Adjustment::Gamma, 1);
  EXPECT_EQ(p.gamma, kAdjustmentLimit);
  for (int i = 0; i < 250; ++i) p.Step(Adjustment::Saturation, -1);
  EXPECT_EQ(p.saturation, -kAdjustmentLimit);
  EXPECT_EQ(p.contrast, 2);  // the others untouched by those steps
  EXPECT_EQ(p.brightness, -1);
}

TEST(PictureSettings, Notes) {
  struct Row { Adjustment a; int v; const char* want; } rows[] = {
      {Adjustment::Contrast, 5, "对比度 +5"},   {Adjustment::Brightness, -3, "亮度 -3"},
      {Adjustment::Saturation, 0, "饱和度 0"}, {Adjustment::Gamma, 100, "伽马 +100"},
  };
  // Values above zero carry a plus sign, and zero carries none.
  for (const Row& r : rows) EXPECT_EQ(AdjustmentNote(r.a, r.v), r.want);
  EXPECT_EQ(RotationNote(90), "旋转 90°");
  EXPECT_EQ(RotationNote(0), "旋转 0° (按文件)");
}

TEST(PictureSettings, DeinterlaceKeyAndSetting) {
  // "auto" counts as switched on, so the key's first press turns it off. From then on it
  // alternates between "on" and "off" and does not return to "auto".
  EXPECT_EQ(ToggledDeinterlace("auto"), "off");
  EXPECT_EQ(ToggledDeinterlace("on"), "off");
  EXPECT_EQ(ToggledDeinterlace("off"), "on");
  EXPECT_EQ(DeinterlaceNote("auto"), "去隔行 自动");
  EXPECT_EQ(DeinterlaceNote("on"), "去隔行 开");
  EXPECT_EQ(DeinterlaceNote("off"), "去隔行 关");
  for (const char* v : {"auto", "on", "off"}) EXPECT_EQ(DeinterlaceSetting(v), v);
  // Settings are matched exactly, including case, and anything else falls back to "auto".
  for (const char* v : {"", "yes", "ON", "1"}) EXPECT_EQ(DeinterlaceSetting(v), "auto") << v;
}

// A wrapper library that cannot be bound: the failure names library and function.
#include <gtest/gtest.h>
#include <windows.h>

#include "engine/PlayerEngine.h"

namespace {
// Gives the engine a wrapper path that does not exist and collects what the failure handler
// reports. The list is global because the handler is a plain function without a context argument.
std::vector<std::pair<std::string, std::string>> g_failures;
void Record(const qv::Text& library, const qv::Text& function) { g_failures.emplace_back(library, function); }

TEST(EngineBinding, MissingLibraryNamesLibraryAndFunction) {
  qv::SetEngineWrapperPath("Z:\\nonexistent\\APlayerCaller.dll");
  qv::SetEngineBindFailureHandler(&Record);
  qv::PlayerEngine engine;
  HWND parent = GetDesktopWindow();
  EXPECT_EQ(engine.Create(parent, 0, 0, 10, 10), 0);
  ASSERT_EQ(g_failures.size(), 1u);
  EXPECT_EQ(g_failures[0].first, "APlayerCaller.dll");
  EXPECT_EQ(g_failures[0].second, "APlayer_Create");
  EXPECT_EQ(engine.GetPosition(), 0);
  // Another call adds its own entry, so a failure is not reported just once.
  ASSERT_EQ(g_failures.size(), 2u);
  EXPECT_EQ(g_failures[1].second, "APlayer_GetPosition");
}
}  // namespace

// A test with one engine in a 640x480 host window, destroyed after the test whatever happened.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace qvtest {

class EngineTest : public ::testing::Test {
 public:
  static const int kWidth = 640, kHeight = 480;

 protected:
  void SetUp() override {
    ASSERT_TRUE(Api().Load());
    host_ = MakeHost(kWidth, kHeight);
    Events().Clear();
    handle_ = MakeEngine(host_, kWidth, kHeight);
    ASSERT_GT(handle_, 0);
  }
  void TearDown() override {
    if (handle_) Api().Destroy(handle_);
    PumpFor(50);
  }
  // Opens and waits for the outcome: true once playing, false after 1 -> 0 or the timeout.
  bool Open(const std::string& pathOrUrl, int timeoutMs = 15000) {
    Api().OpenA(handle_, pathOrUrl.c_str());
    PumpUntil([] { return Events().SawState(1, 5) || Events().SawState(1, 0); }, timeoutMs);
    return Events().SawState(1, 5);
  }
  HWND host_ = nullptr;
  int handle_ = 0;
};

}  // namespace qvtest

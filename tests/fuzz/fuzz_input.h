// Carves a fuzzer's input into flags and texts: each text is preceded by its length byte,
// the last one takes what is left.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  uint8_t Byte() {
    if (!left_) return 0;
    --left_;
    return *p_++;
  }
  std::string Text() {
    size_t n = Byte();
    if (n > left_) n = left_;
    std::string t(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return t;
  }
  std::string Rest() {
    std::string t(reinterpret_cast<const char*>(p_), left_);
    p_ += left_;
    left_ = 0;
    return t;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

// A failed property: abort so that libFuzzer records the input.
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) __builtin_trap(); \
  } while (0)

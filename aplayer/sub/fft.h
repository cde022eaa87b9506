// Radix-2 FFT for the speech detector (short frames) and the subtitle aligner (long series).
// Portable.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace aplayer {

class Fft {
 public:
  explicit Fft(size_t n);  // n: a power of two, at least 2
  size_t size() const { return n_; }
  // In place; the inverse is not scaled by 1/n.
  void Transform(std::complex<double>* a, bool inverse) const;

 private:
  size_t n_;
  std::vector<size_t> reverse_;
  std::vector<std::complex<double>> twiddle_;    // e^{-2 pi i k / n}, k < n/2
};

// Power spectrum |X[k]|^2, k = 0 .. n/2, of n real samples, through one complex FFT of n/2.
class RealPowerSpectrum {
 public:
  explicit RealPowerSpectrum(size_t n);  // n: a power of two, at least 4
  void Compute(const float* x, double* power);

 private:
  size_t n_;
  Fft half_;
  std::vector<std::complex<double>> twiddle_;
  std::vector<std::complex<double>> z_;
};

}  // namespace aplayer

/*
 * Computes an in-place radix-2 transform from tables built once per length, and the power spectrum
 * of real samples through a transform of half that length. Transform permutes its input into
 * bit-reversed order, then merges blocks of doubling size. Compute uses z_ as scratch space, so
 * one RealPowerSpectrum must not serve two threads at once.
 */
#include "aplayer/sub/fft.h"

#include <cmath>

namespace aplayer {

Fft::Fft(size_t n) : n_(n) {
  const double pi = std::acos(-1.0);
  size_t bits = 0;
  while ((size_t{1} << bits) < n) ++bits;
  reverse_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    size_t r = 0;
    // Mirrors the bits of i: for n = 8, i = 3 (011) gives r = 6 (110).
    for (size_t b = 0; b < bits; ++b)
      if (i & (size_t{1} << b)) r |= size_t{1} << (bits - 1 - b);
    reverse_[i] = r;
  }
  twiddle_.resize(n / 2);
  for (size_t k = 0; k < n / 2; ++k)
    twiddle_[k] = std::polar(1.0, -2.0 * pi * static_cast<double>(k) / static_cast<double>(n));
}

void Fft::Transform(std::complex<double>* a, bool inverse) const {
  // Reversal is its own inverse, so without the test each pair would be swapped back.
  for (size_t i = 0; i < n_; ++i)
    if (i < reverse_[i]) std::swap(a[i], a[reverse_[i]]);
  for (size_t len = 2; len <= n_; len <<= 1) {
    // Shorter blocks stride through the full-length table: n_ = 8 and len = 4 give step 2, entries
    // 0 and 2.
    const size_t half = len / 2, step = n_ / len;
    for (size_t start = 0; start < n_; start += len) {
      for (size_t k = 0; k < half; ++k) {
        std::complex<double> w = twiddle_[k * step];
        if (inverse) w = std::conj(w);
        // Written out: std::complex's operator* checks for NaN and is several times slower.
        const std::complex<double> b = a[start + k + half];
        const std::complex<double> t(w.real() * b.real() - w.imag() * b.imag(),
                                     w.real() * b.imag() + w.imag() * b.real());
        a[start + k + half] = a[start + k] - t;
        a[start + k] += t;
      }
    }
  }
}

RealPowerSpectrum::RealPowerSpectrum(size_t n) : n_(n), half_(n / 2), z_(n / 2) {
  const double pi = std::acos(-1.0);
  twiddle_.resize(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k)
    twiddle_[k] = std::polar(1.0, -2.0 * pi * static_cast<double>(k) / static_cast<double>(n));
}

void RealPowerSpectrum::Compute(const float* x, double* power) {
  const size_t m = n_ / 2;
  for (size_t i = 0; i < m; ++i) z_[i] = {x[2 * i], x[2 * i + 1]};
  half_.Transform(z_.data(), false);
  // Split the packed transform into the spectra of the even and the odd samples.
  for (size_t k = 0; k <= m; ++k) {
    // The modulo wraps index m to 0, so k = 0 and k = m both read only z_[0].
    const std::complex<double> zk = z_[k % m], zc = std::conj(z_[(m - k) % m]);
    const std::complex<double> even = 0.5 * (zk + zc);
    const std::complex<double> odd = std::complex<double>(0, -0.5) * (zk - zc);
    power[k] = std::norm(even + twiddle_[k] * odd);
  }
}

}  // namespace aplayer

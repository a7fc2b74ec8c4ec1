#pragma once

#include <cstddef>
#include <memory>

#include "devices/sample.hpp"

namespace tarnvik {

// Memory aligned for the FFT library's vector code.
struct FftwFree {
  void operator()(void* p) const;
};
using FftBuffer = std::unique_ptr<Complex[], FftwFree>;
FftBuffer make_fft_buffer(std::size_t n);

// A forward, unnormalised complex FFT of length n on fixed buffers:
// X[k] = sum x[m] e^(-2 pi i k m / n). Plan creation and destruction are serialised
// process-wide because the FFT library's planner is not thread-safe; execution is.
class FftPlan {
 public:
  // In place: the buffer's samples are replaced by their transform.
  FftPlan(Complex* buffer, std::size_t n);
  // Out of place: `in` to `out`, leaving `in` as it was.
  FftPlan(Complex* in, Complex* out, std::size_t n);
  ~FftPlan();
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;

  // Transforms the buffers given at construction.
  void execute() const;
  // Out of place only: transforms other samples into the output given at construction.
  // They must be aligned like the input given there (see aligned_like_input).
  void execute_from(const Complex* in) const;
  bool aligned_like_input(const Complex* in) const;

  std::size_t size() const { return n_; }

 private:
  void* plan_;
  std::size_t n_;
  Complex* in_;
  Complex* out_;
};

}  // namespace tarnvik

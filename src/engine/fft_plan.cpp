#include "engine/fft_plan.hpp"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace tarnvik {

namespace {
std::mutex& planner_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

void FftwFree::operator()(void* p) const {
  fftwf_free(p);
}

FftBuffer make_fft_buffer(std::size_t n) {
  void* p = fftwf_malloc(n * sizeof(Complex));
  if (p == nullptr) throw std::bad_alloc();
  auto* c = static_cast<Complex*>(p);
  for (std::size_t i = 0; i < n; ++i) new (c + i) Complex(0.0f, 0.0f);
  return FftBuffer(c);
}

FftPlan::FftPlan(Complex* buffer, std::size_t n) : FftPlan(buffer, buffer, n) {}

FftPlan::FftPlan(Complex* in, Complex* out, std::size_t n) : n_(n), in_(in), out_(out) {
  std::lock_guard<std::mutex> guard(planner_lock());
  // Estimate: planning stays in the millisecond range even at 65536 points, so the
  // first measurement is not delayed, and the buffer contents are left untouched.
  // Measuring plans or keeping wisdom would cost far more at every start than it saves
  // at these rates.
  const unsigned flags = in == out ? FFTW_ESTIMATE : FFTW_ESTIMATE | FFTW_PRESERVE_INPUT;
  plan_ = fftwf_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(in),
                            reinterpret_cast<fftwf_complex*>(out), FFTW_FORWARD, flags);
  if (plan_ == nullptr) throw std::bad_alloc();
}

FftPlan::~FftPlan() {
  std::lock_guard<std::mutex> guard(planner_lock());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

void FftPlan::execute() const {
  fftwf_execute(static_cast<fftwf_plan>(plan_));
}

void FftPlan::execute_from(const Complex* in) const {
  // The plan preserves its input, so the samples are only read.
  fftwf_execute_dft(static_cast<fftwf_plan>(plan_),
                    reinterpret_cast<fftwf_complex*>(const_cast<Complex*>(in)),
                    reinterpret_cast<fftwf_complex*>(out_));
}

bool FftPlan::aligned_like_input(const Complex* in) const {
  return fftwf_alignment_of(const_cast<float*>(reinterpret_cast<const float*>(in))) ==
         fftwf_alignment_of(reinterpret_cast<float*>(in_));
}

}  // namespace tarnvik

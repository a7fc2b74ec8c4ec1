#pragma once

#include <complex>

namespace tarnvik {

// One complex baseband sample: in-phase then quadrature, full scale about ±1.
// std::complex<float> has exactly this layout, which the FFT and the drivers rely on.
using Complex = std::complex<float>;

}  // namespace tarnvik

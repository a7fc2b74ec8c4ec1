#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "devices/device_kind.hpp"
#include "devices/open_device.hpp"
#include "devices/sample_fifo.hpp"
#include "devices/sdr_device.hpp"
#include "engine/meter_command.hpp"
#include "engine/meter_shared.hpp"

namespace tarnvik {

// The measuring loop on a receiver: opens it, streams, measures about 30 times a
// second and obeys commands. Returns a failure text, or nothing when the run ended by
// Stop. `tuning` is stamped on the measurements until a Retune brings another.
std::optional<std::string> run_device_loop(MeterShared& shared, CommandReceiver& commands,
                                           const Notify& notify, DeviceKind kind,
                                           const std::string& device_id, double freq_hz,
                                           std::optional<std::int32_t> saved_gain, bool bias,
                                           std::uint64_t tuning = 0,
                                           const DeviceOpener& open = open_device);

// The same loop on a receiver that is already open.
std::optional<std::string> run_opened_device(std::unique_ptr<SdrDevice> device, MeterShared& shared,
                                             CommandReceiver& commands, const Notify& notify,
                                             double freq_hz, std::optional<std::int32_t> saved_gain,
                                             bool bias, std::uint64_t tuning = 0);

// The gain index a run starts with when none was saved for the family.
std::int32_t default_gain_index(DeviceKind kind, const std::vector<std::string>& gains);

// Copies the next block out of the ring and moves the reader past it; the caller holds
// the ring's lock and has checked that the ring holds a whole block.
void take_block(SampleFifo& fifo, std::span<Complex> block);

// Samples per block: whole FFTs covering about 30 ms, at least two.
std::uint64_t device_block_len(double sample_rate, std::uint64_t fft_len);

}  // namespace tarnvik

/*
 * Fills an RtlSdrLib table from librtlsdr through load_driver, passing it the name "rtlsdr" and
 * resolve_rtlsdr, which marks each entry point as optional or required. The no-argument
 * load_rtlsdr passes a slot kept for the whole process and the program's folder, so every caller
 * in the process shares one table.
 */
#include "devices/rtlsdr/rtlsdr_lib.hpp"

namespace tarnvik {

namespace {

// Lookup order matters: the first missing required entry point names the failure.
void resolve_rtlsdr(EntryResolver& r, RtlSdrLib& lib) {
  // Optional entries may stay null, so callers check the bias-tee and direct-sampling pointers
  // before use; each required entry below must resolve for the load to succeed.
  TARNVIK_OPTIONAL_ENTRY(r, lib, rtlsdr_set_bias_tee);
  TARNVIK_OPTIONAL_ENTRY(r, lib, rtlsdr_set_bias_tee_gpio);
  TARNVIK_OPTIONAL_ENTRY(r, lib, rtlsdr_set_direct_sampling);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_get_device_count);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_get_device_name);
  TARNVIK_OPTIONAL_ENTRY(r, lib, rtlsdr_get_device_usb_strings);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_open);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_close);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_set_sample_rate);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_set_center_freq);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_set_tuner_gain_mode);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_set_tuner_gain);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_get_tuner_gains);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_set_agc_mode);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_set_freq_correction);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_reset_buffer);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_read_async);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_read_sync);
  TARNVIK_REQUIRED_ENTRY(r, lib, rtlsdr_cancel_async);
}

}  // namespace

std::expected<std::shared_ptr<const RtlSdrLib>, std::string> load_rtlsdr(
    DriverSlot<RtlSdrLib>& slot, const std::optional<std::filesystem::path>& folder) {
  return load_driver(slot, "rtlsdr", folder, resolve_rtlsdr);
}

std::expected<std::shared_ptr<const RtlSdrLib>, std::string> load_rtlsdr() {
  // A function-local static is constructed once, on the first call, even when threads race to it;
  // later calls reuse the same slot.
  static DriverSlot<RtlSdrLib> RTLSDR_SLOT;
  return load_rtlsdr(RTLSDR_SLOT, program_folder());
}

}  // namespace tarnvik

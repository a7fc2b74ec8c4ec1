/*
 * Fills an AirspyLib table with libairspy's entry points at run time. The no-argument load_airspy
 * keeps one slot for the whole process and searches the program's folder; the other form takes the
 * caller's own slot and folder. Both go through load_driver, with resolve_airspy as the step that
 * fills the table.
 */
#include "devices/airspy/airspy_lib.hpp"

namespace tarnvik {

namespace {

// Lookup order matters: the first missing required entry point names the failure.
void resolve_airspy(EntryResolver& r, AirspyLib& lib) {
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_list_devices);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_open);
  TARNVIK_OPTIONAL_ENTRY(r, lib, airspy_open_sn);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_close);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_get_samplerates);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_set_samplerate);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_set_sample_type);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_start_rx);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_stop_rx);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_set_freq);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_set_linearity_gain);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_set_rf_bias);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_set_packing);
  TARNVIK_REQUIRED_ENTRY(r, lib, airspy_version_string_read);
  TARNVIK_OPTIONAL_ENTRY(r, lib, airspy_is_streaming);
}

}  // namespace

std::expected<std::shared_ptr<const AirspyLib>, std::string> load_airspy(
    DriverSlot<AirspyLib>& slot, const std::optional<std::filesystem::path>& folder) {
  return load_driver(slot, "airspy", folder, resolve_airspy);
}

std::expected<std::shared_ptr<const AirspyLib>, std::string> load_airspy() {
  // A function-local static, built once on the first call and shared by every later call in the
  // process.
  static DriverSlot<AirspyLib> AIRSPY_SLOT;
  return load_airspy(AIRSPY_SLOT, program_folder());
}

}  // namespace tarnvik

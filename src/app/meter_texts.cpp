/*
 * Formats the meter's display texts, rounding values half away from zero before fixed-point output
 * and taking translations from tr.
 */
#include "app/meter_texts.hpp"

#include <fmt/format.h>

#include "base/language.hpp"
#include "base/number_text.hpp"

namespace tarnvik {

std::string level_text(float snr_db) {
  return fmt::format("{:.1f} dB", round_half_away(snr_db, 1));
}

std::string maximum_text(float peak_db) {
  return fmt::format("{} {:.1f} dB", "Maximum", round_half_away(peak_db, 1));
}

std::string offset_text(float offset_hz) {
  // Hz become kHz before rounding to two places: 1234 Hz gives "+1.23 kHz".
  return fmt::format("{} {:+.2f} kHz", tr("Träger-Ablage", "Carrier offset", "Décalage porteuse"),
                     round_half_away(offset_hz / 1000.0f, 2));
}

std::string audio_text(const std::string& error) {
  return fmt::format("Audio: {}", error);
}

StatusLine status_line(const MeterStatus& status) {
  // Checked in the order running, failed, opening; any other status reads as ready, and only a
  // failure sets the error flag.
  if (const auto* running = status.running()) {
    return {fmt::format("{} \u2013 {}", tr("Messung läuft", "Measuring", "Mesure en cours"),
                        running->device_name)};
  }
  if (const auto* failed = status.failed()) return {failed->text, true};
  if (status.is_opening()) {
    return {std::string(
        tr("Öffne Empfänger \u2026", "Opening receiver \u2026", "Ouverture du récepteur \u2026"))};
  }
  return {std::string(tr("Bereit.", "Ready.", "Prêt."))};
}

}  // namespace tarnvik

/*
 * Connects the location dialog and the app settings to background geocoding. A place search and a
 * reverse lookup each run on a detached thread that delivers into a slot. take_search_result is
 * called by the window every frame and moves a finished search into the dialog's fields and
 * message. apply_location and set_location_from_map both store the coordinates, set has_loc and
 * save. Only apply_location recentres the map and follows the recommended group.
 * set_location_from_map clears the place name instead, and starts a reverse lookup whose answer
 * fills it in later.
 */
#include "app/location_actions.hpp"

#include <fmt/core.h>

#include <system_error>
#include <thread>

#include "base/language.hpp"
#include "tiles/geocode_url.hpp"

namespace tarnvik {

namespace {

// Shared by both failure paths: a lookup that failed and a thread that could not be started.
std::string_view not_found_text() {
  return tr("Ort nicht gefunden \u2013 bitte Koordinaten eingeben.",
            "Place not found \u2013 please enter coordinates.",
            "Lieu introuvable \u2013 veuillez saisir les coordonn\u00e9es.");
}

}  // namespace

bool take_search_result(LocationDialog& dialog) {
  // An empty outer value means no answer has arrived yet. The inner value holds either the found
  // place or a failure.
  auto result = dialog.search->take();
  if (!result) return false;
  dialog.searching = false;
  if (result->has_value()) {
    const PlaceFound& found = result->value();
    // Four decimals, e.g. 53.55123 becomes "53.5512". These are the strings the window parses back
    // into coordinates.
    dialog.lat_text = fmt::format("{:.4f}", found.lat);
    dialog.lon_text = fmt::format("{:.4f}", found.lon);
    dialog.message = fmt::format("{}: {}", tr("Gefunden", "Found", "Trouv\u00e9"), found.name);
    dialog.place = found.name;
  } else {
    // The service's own error text means nothing to the user.
    dialog.message = std::string(not_found_text());
  }
  return true;
}

void start_place_search(LocationDialog& dialog, std::uint8_t lang, std::function<void()> repaint) {
  auto url = search_url(dialog.query, language_code(lang));
  // search_url gives nothing for a blank query. The dialog is then left as it was and searching
  // stays false.
  if (!url) return;
  dialog.searching = true;
  dialog.message = std::string(tr("Suche \u2026", "Searching \u2026", "Recherche \u2026"));
  // The ticket from begin_lookup travels with the request. It is handed back through note() if no
  // thread can be started.
  const std::uint64_t ticket = dialog.search->begin_lookup();
  GeocodeRequest request{std::move(*url), dialog.search, std::move(repaint), ticket};
  try {
    std::thread(geocode_search_thread, std::move(request), HttpOptions{GEOCODE_TIMEOUT, {}})
        .detach();
  } catch (const std::system_error&) {
    // No thread, no answer: say so at once instead of "Searching …" for ever.
    dialog.searching = false;
    dialog.message = std::string(not_found_text());
    dialog.search->note(ticket, GeocodeSlot::Stage::NoThread);
  }
}

void apply_location(MeterApp& app, LatLon location, const std::string& place) {
  app.settings.lat = location.lat;
  app.settings.lon = location.lon;
  app.settings.place = place;
  app.settings.has_loc = true;
  // Only this path recentres the map; a location picked on the map leaves the view where the user
  // clicked.
  app.map_center = location;
  app.save();
  // Runs after save. When the group differs, change_channel retunes and saves again.
  select_recommended_group(app);
}

void set_location_from_map(MeterApp& app, LatLon location) {
  app.settings.lat = location.lat;
  app.settings.lon = location.lon;
  app.settings.place.clear();
  app.settings.has_loc = true;
  app.save();
  // Language values above 2 are treated as 2 before the code is looked up.
  const std::uint8_t lang = app.settings.lang > 2 ? 2 : app.settings.lang;
  const std::uint64_t ticket = app.reverse_slot->begin_lookup();
  ReverseRequest request{
      reverse_url(location.lat, location.lon, language_code(lang)),
      app.reverse_slot,
      app.ui != nullptr ? app.ui->repaint_request() : std::function<void()>([] {}),
      location.lat,
      location.lon,
      ticket};
  try {
    std::thread(geocode_reverse_thread, std::move(request), HttpOptions{GEOCODE_TIMEOUT, {}})
        .detach();
  } catch (const std::system_error&) {
    // The location stands; it simply keeps an empty place name.
    app.reverse_slot->note(ticket, GeocodeSlot::Stage::NoThread);
  }
}

}  // namespace tarnvik

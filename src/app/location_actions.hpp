#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/meter_app.hpp"

namespace tarnvik {

// Takes a finished place search out of the dialog's slot into its fields. A hit fills both
// coordinates with four decimals and the place; a failure only sets the not-found message.
// False when nothing had arrived.
bool take_search_result(LocationDialog& dialog);

// Starts a place search for the trimmed query on a detached thread that delivers into the
// dialog's slot. Nothing happens for a blank query.
void start_place_search(LocationDialog& dialog, std::uint8_t lang, std::function<void()> repaint);

// The location window's Apply: stores the location and the dialog's place, re-centres the
// map, saves, then lets the channel follow the recommended group.
void apply_location(MeterApp& app, LatLon location, const std::string& place);

// A location picked on the map: stored with an empty place name and saved at once; the
// place name is then looked up in the background into `app.reverse_slot`.
void set_location_from_map(MeterApp& app, LatLon location);

}  // namespace tarnvik

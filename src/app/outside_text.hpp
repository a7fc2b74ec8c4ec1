#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// Texts that come from outside the program (place names from the geocoder and the settings
// file, receiver labels and names, driver and audio error texts, what the user types) may be
// of any length. The toolkit reserves four vertices per character of one text call in one
// block with 16-bit indices: some 16,000 characters end the program, and any long text costs
// its whole length in every frame. Such texts reach the toolkit only through here, bounded;
// the full text stays where it is kept.
inline constexpr std::size_t MAX_DRAWN_CHARS = 1000;

// `text` as it is drawn: whole up to MAX_DRAWN_CHARS characters, else its first
// MAX_DRAWN_CHARS - 1 characters and "…".
std::string drawn_text(std::string_view text);

// A one-line text field bound to `text` that holds at most MAX_DRAWN_CHARS characters: what
// is typed or pasted beyond them is dropped. True when the text changed in this frame.
bool text_field(const char* id, const char* hint, std::string& text);

}  // namespace tarnvik

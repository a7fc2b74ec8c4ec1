#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace tarnvik {

// Width of a run of text as it would be drawn.
using TextWidth = std::function<float(std::string_view)>;

// The lines of `text` no wider than `width`, broken at blanks only (the toolkit's own
// wrapping also breaks after a point or a comma, inside a number) and never between a
// number and the unit after it ("+0.00 kHz", "25.0° E"). A part that is wider than
// `width` by itself gets a line of its own. Line feeds in the text are kept.
std::vector<std::string> wrap_lines(std::string_view text, float width, const TextWidth& measure);

// The lines of wrap_lines, but at most `max_lines` (at least 1) and each no wider than
// `width`: a part too wide by itself is broken between characters, and when the text goes on
// beyond the last line kept, that line ends in "…" within the width.
std::vector<std::string> wrap_lines_cut(std::string_view text, float width,
                                        const TextWidth& measure, std::size_t max_lines);

// `text` wrapped at `width` in the current font, drawn as one text item at the cursor; with
// `max_lines`, in at most that many lines (see wrap_lines_cut).
void wrapped_text(std::string_view text, float width, std::size_t max_lines = 0);
// The size wrapped_text takes.
ImVec2 wrapped_text_size(std::string_view text, float width);

}  // namespace tarnvik

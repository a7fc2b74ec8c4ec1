#include "app/outside_text.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "tiles/place_name.hpp"
#include "tiles/utf8.hpp"

namespace tarnvik {

// Place names are kept within what is drawn whole.
static_assert(MAX_PLACE_CHARS <= MAX_DRAWN_CHARS);

std::string drawn_text(std::string_view text) {
  return utf8_cut(text, MAX_DRAWN_CHARS);
}

namespace {

int drop_beyond_limit(ImGuiInputTextCallbackData* data) {
  const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  const std::size_t keep = utf8_prefix(text, MAX_DRAWN_CHARS).size();
  if (keep < text.size()) {
    data->DeleteChars(static_cast<int>(keep), data->BufTextLen - static_cast<int>(keep));
  }
  return 0;
}

}  // namespace

bool text_field(const char* id, const char* hint, std::string& text) {
  // A longer text never comes from the field itself.
  if (const std::size_t keep = utf8_prefix(text, MAX_DRAWN_CHARS).size(); keep < text.size())
    text.resize(keep);
  return ImGui::InputTextWithHint(id, hint, &text, ImGuiInputTextFlags_CallbackEdit,
                                  drop_beyond_limit);
}

}  // namespace tarnvik

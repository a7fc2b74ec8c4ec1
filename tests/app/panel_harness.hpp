#pragma once

// Runs panels frame by frame through the toolkit without a window: a fresh toolkit
// context set up for the keyboard like the program's, a display of the given size
// (1000 × 720 unless told), pointer and key input set per frame.

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/key_queue.hpp"
#include "app/keyboard_focus.hpp"
#include "app/ui_services.hpp"
#include "tiles/test_images.hpp"

namespace tarnvik::test {

// Records what the panels ask of the toolkit.
class FakeUi : public UiServices {
 public:
  std::function<void()> repaint_request() override {
    return [] {};
  }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    repaints_after.push_back(delay);
  }
  bool window_shown() const override { return shown; }
  void open_url(const std::string& url) override { opened.push_back(url); }
  void close_window() override {}
  void request_screenshot(std::function<void(const CapturedImage&)>) override {}
  TextureStore& textures() override { return store; }

  FakeTextureStore store;
  std::vector<std::chrono::milliseconds> repaints_after;
  std::vector<std::string> opened;
  bool shown = true;
};

// An axis-aligned box in display points.
struct Box {
  ImVec2 min;
  ImVec2 max;
  float centre_y() const { return (min.y + max.y) / 2; }
};

class PanelHarness {
 public:
  explicit PanelHarness(std::function<void()> body, ImVec2 display = ImVec2(1000, 720))
      : body_(std::move(body)) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    enable_keyboard_focus(io);
    // The focus frame in a colour nothing else uses, so that tests can find it.
    ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(1, 0, 1, 1);
    // Keys are fed by their toolkit names, as the window's backend feeds its scan codes.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~PanelHarness() { ImGui::DestroyContext(context_); }
  PanelHarness(const PanelHarness&) = delete;
  PanelHarness& operator=(const PanelHarness&) = delete;

  // One frame: the body inside a full-display window without padding, like the program's.
  void frame() {
    keys_.apply(ImGui::GetIO());
    ImGui::NewFrame();
    begin_keyboard_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    body_();
    ImGui::End();
    end_keyboard_frame();
    ImGui::Render();
  }

  // Sets the pointer, then runs one frame.
  void pointer(float x, float y, bool left = false, bool right = false, float wheel = 0.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = left;
    io.MouseDown[1] = right;
    io.MouseWheel = wheel;
    frame();
  }

  void click(float x, float y) {
    pointer(x, y);
    pointer(x, y, true);
    pointer(x, y);
  }

  // Holds `key` down or lets it go from the next frame on.
  void hold(ImGuiKey key, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[key]] = down;
  }

  // One frame with `key` held down (with Shift when asked), then one with it released.
  void key(ImGuiKey key, bool shift = false) {
    ImGui::GetIO().KeyShift = shift;
    hold(key, true);
    frame();
    hold(key, false);
    ImGui::GetIO().KeyShift = false;
    frame();
  }

  // `key` pressed and released `times` over before the next frame, handed over as the
  // window does; then the frames the window draws for it.
  void taps(ImGuiKey key, int times, bool shift = false) {
    const int index = ImGui::GetIO().KeyMap[key];
    for (int i = 0; i < times; ++i) {
      keys_.push(KeyEvent{index, true, shift});
      keys_.push(KeyEvent{index, false, shift});
    }
    drain();
  }
  void tap(ImGuiKey key, bool shift = false) { taps(key, 1, shift); }

  // Input as the window queues it between two frames; drain() then draws the frames the
  // window draws for it.
  KeyQueue& queue() { return keys_; }
  void drain() {
    do {
      frame();
    } while (keys_.waiting());
  }

  void tab(int times = 1) {
    for (int i = 0; i < times; ++i) key(ImGuiKey_Tab);
  }

  // Types text into the field being edited.
  void type(const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    frame();
  }

  // Whether the last frame drew the keyboard focus frame.
  static bool focus_frame_drawn() {
    return colour_bounds(ImGui::GetColorU32(ImGuiCol_NavHighlight)).has_value();
  }

  // What the last frame drew, found by its vertices: the bounds of every vertex of exactly
  // `colour` (anti-aliased fringes fade to other colours and stay out); of the glyphs of
  // text whose vertices lie within x from..to; of the quads showing `texture`.
  static std::optional<Box> colour_bounds(ImU32 colour) {
    return bounds([colour](const ImDrawCmd&, const ImDrawVert& v) { return v.col == colour; });
  }
  // The same for filled shapes and lines only, leaving out text of that colour.
  static std::optional<Box> shape_bounds(ImU32 colour) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    return bounds([=](const ImDrawCmd&, const ImDrawVert& v) {
      return v.col == colour && v.uv.x == white.x && v.uv.y == white.y;
    });
  }
  static std::optional<Box> glyph_bounds(float from, float to) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    return bounds([=](const ImDrawCmd& cmd, const ImDrawVert& v) {
      return cmd.TextureId == font && (v.uv.x != white.x || v.uv.y != white.y) && v.pos.x >= from &&
             v.pos.x <= to;
    });
  }
  static std::optional<Box> texture_bounds(TextureId texture) {
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
    return bounds([id](const ImDrawCmd& cmd, const ImDrawVert&) { return cmd.TextureId == id; });
  }

 private:
  template <class Keep>
  static std::optional<Box> bounds(Keep keep) {
    std::optional<Box> out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
      const ImDrawList* list = data->CmdLists[i];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        for (unsigned k = cmd.IdxOffset; k < cmd.IdxOffset + cmd.ElemCount; ++k) {
          const ImDrawVert& v =
              list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[k])];
          if (!keep(cmd, v)) continue;
          if (!out) out = Box{v.pos, v.pos};
          out->min = ImVec2(std::min(out->min.x, v.pos.x), std::min(out->min.y, v.pos.y));
          out->max = ImVec2(std::max(out->max.x, v.pos.x), std::max(out->max.y, v.pos.y));
        }
      }
    }
    return out;
  }

  std::function<void()> body_;
  ImGuiContext* context_ = nullptr;
  KeyQueue keys_;
};

}  // namespace tarnvik::test

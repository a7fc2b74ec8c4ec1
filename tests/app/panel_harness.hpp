#pragma once

// Runs panels frame by frame through the toolkit without a window: a fresh toolkit
// context set up for the keyboard like the program's, a display of the given size
// (1000 × 720 unless told), pointer and key input set per frame.

#include <imgui.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/keyboard_focus.hpp"
#include "app/ui_services.hpp"
#include "tiles/test_images.hpp"

namespace tarnvik::test {

class FakeUi : public UiServices {
 public:
  std::function<void()> repaint_request() override {
    return [] {};
  }
  void request_repaint_after(std::chrono::milliseconds) override {}
  void open_url(const std::string& url) override { opened.push_back(url); }
  void close_window() override {}
  void request_screenshot(std::function<void(const CapturedImage&)>) override {}
  TextureStore& textures() override { return store; }

  FakeTextureStore store;
  std::vector<std::string> opened;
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
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_NavHighlight);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
        if (v.col == colour) return true;
      }
    }
    return false;
  }

 private:
  std::function<void()> body_;
  ImGuiContext* context_ = nullptr;
};

}  // namespace tarnvik::test

#pragma once

// Runs panels frame by frame through the toolkit without a window: a fresh toolkit
// context, a display of the given size (1000 × 720 unless told), pointer input set per frame.

#include <imgui.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/ui_services.hpp"
#include "tiles/test_images.hpp"

namespace tarnvik::test {

class FakeUi : public UiServices {
 public:
  std::function<void()> repaint_request() override {
    return [] {};
  }
  void request_repaint_after(std::chrono::milliseconds) override {}
  void open_url(const std::string&) override {}
  void close_window() override {}
  void request_screenshot(std::function<void(const CapturedImage&)>) override {}
  TextureStore& textures() override { return store; }

  FakeTextureStore store;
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
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    body_();
    ImGui::End();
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

 private:
  std::function<void()> body_;
  ImGuiContext* context_ = nullptr;
};

}  // namespace tarnvik::test

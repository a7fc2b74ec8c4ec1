#include "app/window.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <fmt/format.h>
#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/embedded_assets.hpp"
#include "app/key_queue.hpp"
#include "app/keyboard_focus.hpp"
#include "app/meter_app.hpp"
#include "app/ui_colours.hpp"
#include "app/ui_fonts.hpp"
#include "app/ui_text.hpp"
#include "platform/end_request.hpp"
#include "platform/environment.hpp"
#include "tiles/service_settings.hpp"

namespace tarnvik {

namespace {

// Textures as OpenGL objects.
class GlTextureStore : public TextureStore {
 public:
  TextureId create(const std::string&, int width, int height,
                   std::span<const std::uint8_t> rgba) override {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    return static_cast<TextureId>(tex);
  }
  void release(TextureId id) override {
    GLuint tex = static_cast<GLuint>(id);
    glDeleteTextures(1, &tex);
  }
};

// The SDL event that asks for a new frame from any thread.
Uint32 repaint_event_type() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

// Whether SDL's event queue may take events. Workers push repaint requests from their own
// threads until the end of the process, also while SDL_Quit tears the queue down.
std::shared_mutex events_lock;
bool events_open = false;

void set_events_open(bool open) {
  std::unique_lock<std::shared_mutex> guard(events_lock);
  events_open = open;
}

void push_repaint() {
  std::shared_lock<std::shared_mutex> guard(events_lock);
  if (!events_open) return;
  SDL_Event e{};
  e.type = repaint_event_type();
  SDL_PushEvent(&e);
}

// A request to end (Ctrl+C, terminate, hang-up) closes the window as its close button does.
void push_quit() {
  std::shared_lock<std::shared_mutex> guard(events_lock);
  if (!events_open) return;
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

class SdlUiServices : public UiServices {
 public:
  explicit SdlUiServices(SDL_Window* window) : window_(window) {}

  std::function<void()> repaint_request() override { return push_repaint; }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    const auto at = std::chrono::steady_clock::now() + delay;
    if (!next_repaint_ || at < *next_repaint_) next_repaint_ = at;
  }
  bool window_shown() const override {
    return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0;
  }
  void open_url(const std::string& url) override {
    // The opener takes anything else for a file to open or an option of its own.
    if (is_web_address(url)) SDL_OpenURL(url.c_str());
  }
  void close_window() override { close_ = true; }
  void request_screenshot(std::function<void(const CapturedImage&)> done) override {
    screenshot_ = std::move(done);
  }
  TextureStore& textures() override { return textures_; }

  // Milliseconds to wait for events before the next frame is due; -1 (no limit) when
  // none is: an idle window draws only on input and on repaint requests.
  int wait_ms() const {
    if (!next_repaint_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *next_repaint_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1000));
  }
  void frame_started() { next_repaint_.reset(); }
  bool close_requested() const { return close_; }

  // After the frame is drawn: hands a pending capture the window's pixels. Not before the
  // toolkit has settled its windows: one that opens with the program (the location window)
  // is laid out unseen in its first frame, and a busy machine may draw nothing else before
  // the screenshot is due.
  void capture_if_requested() {
    if (frames_drawn_ < SETTLING_FRAMES) ++frames_drawn_;
    if (!screenshot_ || frames_drawn_ < SETTLING_FRAMES) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    CapturedImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
    // OpenGL rows run bottom to top.
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h / 2; ++y) {
      std::swap_ranges(img.rgba.begin() + y * row, img.rgba.begin() + (y + 1) * row,
                       img.rgba.begin() + (h - 1 - y) * row);
    }
    auto done = std::move(screenshot_);
    screenshot_ = nullptr;
    done(img);
  }

 private:
  SDL_Window* window_;
  GlTextureStore textures_;
  std::optional<std::chrono::steady_clock::time_point> next_repaint_;
  std::function<void(const CapturedImage&)> screenshot_;
  bool close_ = false;
  static constexpr int SETTLING_FRAMES = 3;
  int frames_drawn_ = 0;
};

void set_icon(SDL_Window* window) {
  auto icon = decode_embedded_png(embedded_icon_png());
  if (!icon) return;  // no icon of our own, no message
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
      icon->pixels.data(), icon->width, icon->height, 32, icon->width * 4, SDL_PIXELFORMAT_RGBA32);
  if (s != nullptr) {
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
  }
}

// Draws one pictograph of the symbol font into a custom glyph of the atlas.
struct Pictograph {
  char32_t source;
  ImWchar target;
  int rect = -1;
};

void load_fonts(float size, std::vector<Pictograph>& pictographs) {
  ImGuiIO& io = ImGui::GetIO();
  static const ImWchar ranges[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1
      0x0100, 0x017F,  // Latin Extended-A
      0x2010, 0x2027,  // dashes, bullets, ellipsis
      0x2190, 0x21FF,  // arrows
      0x2212, 0x2212,  // minus sign
      0x25A0, 0x25FF,  // geometric shapes
      0x27F3, 0x27F3,  // clockwise circle arrow of the re-search button
      0x2B07, 0x2B07,  // downwards arrow of the download texts
      0,
  };
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;
  const auto ui = embedded_ui_font();
  ImFont* font = io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(ui.data()),
                                                static_cast<int>(ui.size()), size, &cfg, ranges);
  const auto mono = embedded_mono_font();
  UiFonts& fonts = ui_fonts();
  fonts.body = font;
  fonts.mono = io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(mono.data()),
                                              static_cast<int>(mono.size()), size, &cfg, ranges);
  fonts.heading =
      io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(ui.data()),
                                     static_cast<int>(ui.size()), size * 1.45f, &cfg, ranges);
  fonts.small = io.Fonts->AddFontFromMemoryTTF(
      const_cast<std::uint8_t*>(ui.data()), static_cast<int>(ui.size()), size * 0.8f, &cfg, ranges);
  static const ImWchar ascii[] = {0x0020, 0x007E, 0};
  fonts.level = io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(mono.data()),
                                               static_cast<int>(mono.size()), 32.0f, &cfg, ascii);
  fonts.banner = io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(ui.data()),
                                                static_cast<int>(ui.size()), 13.0f, &cfg, ranges);
  const int px = static_cast<int>(std::lround(size));
  for (auto& p : pictographs) {
    p.rect = io.Fonts->AddCustomRectFontGlyph(font, p.target, px, px, static_cast<float>(px) + 2,
                                              ImVec2(0, 0));
  }
  io.FontDefault = font;
}

void rasterise_pictographs(float size, const std::vector<Pictograph>& pictographs) {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int tw = 0, th = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &tw, &th);
  const auto sym = embedded_symbol_font();
  stbtt_fontinfo info;
  if (sym.empty() ||
      !stbtt_InitFont(&info, sym.data(), stbtt_GetFontOffsetForIndex(sym.data(), 0))) {
    return;
  }
  const float scale = stbtt_ScaleForPixelHeight(&info, size);
  for (const auto& p : pictographs) {
    const ImFontAtlasCustomRect* r = io.Fonts->GetCustomRectByIndex(p.rect);
    if (r == nullptr) continue;
    std::vector<unsigned char> alpha(static_cast<std::size_t>(r->Width) * r->Height, 0);
    const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(p.source));
    if (glyph == 0) continue;
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBox(&info, glyph, scale, scale, &x0, &y0, &x1, &y1);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    const int baseline = static_cast<int>(std::lround(ascent * scale));
    const int ox = std::max(0, (r->Width - (x1 - x0)) / 2);
    const int oy = std::clamp(baseline + y0, 0, r->Height - 1);
    const int gw = std::min(x1 - x0, r->Width - ox), gh = std::min(y1 - y0, r->Height - oy);
    if (gw <= 0 || gh <= 0) continue;
    stbtt_MakeGlyphBitmap(&info, alpha.data() + oy * r->Width + ox, gw, gh, r->Width, scale, scale,
                          glyph);
    for (int y = 0; y < r->Height; ++y) {
      for (int x = 0; x < r->Width; ++x) {
        unsigned char* dst = pixels + ((r->Y + y) * tw + (r->X + x)) * 4;
        dst[0] = dst[1] = dst[2] = 255;
        dst[3] = alpha[static_cast<std::size_t>(y) * r->Width + x];
      }
    }
  }
}

// SDL falls back on its drivers without a screen when no display answers; a window there is
// never seen and the program would run on unnoticed. Only a user who names one gets it.
constexpr std::string_view HEADLESS_VIDEO_DRIVERS[] = {"offscreen", "dummy", "evdev"};

// Why the video driver SDL chose cannot show a window, or nothing when it can.
std::optional<std::string> headless_refusal(const char* driver) {
  if (driver == nullptr) return std::nullopt;
  const std::string_view chosen = driver;
  if (std::find(std::begin(HEADLESS_VIDEO_DRIVERS), std::end(HEADLESS_VIDEO_DRIVERS), chosen) ==
      std::end(HEADLESS_VIDEO_DRIVERS)) {
    return std::nullopt;
  }
  const auto asked = platform::env_var("SDL_VIDEODRIVER");
  if (asked && SDL_strcasecmp(asked->c_str(), driver) == 0) return std::nullopt;
  return fmt::format("no display to open the window on (SDL found only its \"{}\" video driver)",
                     chosen);
}

// The key's scan code is its index in the toolkit's key states (as the backend maps them);
// the modifiers are taken from the event, which SDL stamps when the key moved.
KeyEvent key_event(const SDL_KeyboardEvent& key) {
  const Uint16 mod = key.keysym.mod;
  return KeyEvent{static_cast<int>(key.keysym.scancode),
                  key.type == SDL_KEYDOWN,
                  (mod & KMOD_SHIFT) != 0,
                  (mod & KMOD_CTRL) != 0,
                  (mod & KMOD_ALT) != 0,
                  (mod & KMOD_GUI) != 0};
}

// A press or release of the primary, secondary or middle pointer button, numbered as the
// toolkit counts them; nothing for other events and buttons.
std::optional<ButtonEvent> button_event(const SDL_Event& e) {
  if (e.type != SDL_MOUSEBUTTONDOWN && e.type != SDL_MOUSEBUTTONUP) return std::nullopt;
  int button = -1;
  switch (e.button.button) {
    case SDL_BUTTON_LEFT:
      button = 0;
      break;
    case SDL_BUTTON_RIGHT:
      button = 1;
      break;
    case SDL_BUTTON_MIDDLE:
      button = 2;
      break;
    default:
      return std::nullopt;
  }
  return ButtonEvent{button, e.type == SDL_MOUSEBUTTONDOWN, static_cast<float>(e.button.x),
                     static_cast<float>(e.button.y)};
}

}  // namespace

std::optional<std::string> run_window(StartOptions options, float width, float height) {
  // Nothing read yet, nothing to keep.
  if (platform::end_requested()) return std::nullopt;
  // The program takes those requests itself, from its first moment on.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return std::string(SDL_GetError());
  if (auto refusal = headless_refusal(SDL_GetCurrentVideoDriver())) {
    SDL_Quit();
    return refusal;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  auto to_px = [](float v) {
    if (!(v >= 1.0f)) return 1;
    return static_cast<int>(std::min(v, 16384.0f));
  };
  SDL_Window* window =
      SDL_CreateWindow("Tarnvik", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, to_px(width),
                       to_px(height), SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (window == nullptr) {
    std::string err = SDL_GetError();
    SDL_Quit();
    return err;
  }
  SDL_SetWindowMinimumSize(window, 360, 480);
  set_icon(window);
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (gl == nullptr) {
    std::string err = SDL_GetError();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return err;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);
  (void)repaint_event_type();
  set_events_open(true);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // the window keeps no state of its own on disk
  enable_keyboard_focus(ImGui::GetIO());
  use_dark_theme(ImGui::GetStyle());
  std::vector<Pictograph> pictographs = {{U'\U0001F4CD', static_cast<ImWchar>(PIN_GLYPH)},
                                         {U'\U0001F504', static_cast<ImWchar>(REFRESH_GLYPH)}};
  const float font_size = 15.0f;
  load_fonts(font_size, pictographs);
  rasterise_pictographs(font_size, pictographs);
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 150");

  platform::on_end_request(push_quit);

  SdlUiServices services(window);
  // A request that came before the application read its settings leaves nothing to save.
  if (!platform::end_requested()) {
    std::unique_ptr<MeterApp> app = MeterApp::create(services, std::move(options));
    bool running = true;
    int extra_frames = 2;  // the toolkit settles hover and layout over a frame or two
    KeyQueue keys;
    while (running) {
      SDL_Event e;
      bool got = extra_frames > 0 || keys.waiting()
                     ? SDL_PollEvent(&e) != 0
                     : SDL_WaitEventTimeout(&e, services.wait_ms()) != 0;
      while (got) {
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
          keys.push(key_event(e.key));
        } else if (const auto button = button_event(e)) {
          keys.push(*button);
        } else if (e.type == SDL_MOUSEMOTION) {
          keys.push(MotionEvent{static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)});
        } else if (e.type == SDL_TEXTINPUT) {
          keys.push(TextEvent{e.text.text});
        } else {
          if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE) {
            keys.push(POINTER_GONE);
          }
          ImGui_ImplSDL2_ProcessEvent(&e);
        }
        (void)handle_tone_event(app->audio, e);
        if (e.type == SDL_QUIT) running = false;
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) running = false;
        if (e.type != repaint_event_type()) extra_frames = 2;
        got = SDL_PollEvent(&e) != 0;
      }
      if (!running) break;
      services.frame_started();
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      // The backend reads the pointer and its buttons as they are now, ahead of the queue.
      ImGui::GetIO().MousePos = ImVec2(keys.pointer().x, keys.pointer().y);
      for (int b = 0; b < KeyQueue::BUTTONS; ++b) ImGui::GetIO().MouseDown[b] = keys.button_down(b);
      keys.apply(ImGui::GetIO());
      ImGui::NewFrame();
      begin_keyboard_frame();
      const ImGuiViewport* vp = ImGui::GetMainViewport();
      ImGui::SetNextWindowPos(vp->WorkPos);
      ImGui::SetNextWindowSize(vp->WorkSize);
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
      ImGui::Begin("root", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                       ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
      ImGui::PopStyleVar(2);
      app->update();
      ImGui::End();
      end_keyboard_frame();
      ImGui::Render();
      int dw = 0, dh = 0;
      SDL_GL_GetDrawableSize(window, &dw, &dh);
      glViewport(0, 0, dw, dh);
      const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
      glClearColor(bg.x, bg.y, bg.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      services.capture_if_requested();
      SDL_GL_SwapWindow(window);
      if (extra_frames > 0) --extra_frames;
      if (services.close_requested()) running = false;
    }
    app->on_exit();
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  platform::on_end_request(nullptr);
  set_events_open(false);
  SDL_Quit();
  return std::nullopt;
}

}  // namespace tarnvik

#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnvik {

// An RSP model as the API's hardware version byte names it.
struct SdrplayModelName {
  std::uint8_t hw_ver;
  std::string_view name;
};

// Model names in receiver names and texts; a version not listed is a plain "RSP".
inline constexpr std::array<SdrplayModelName, 7> SDRPLAY_MODEL_NAMES = {{
    {1, "RSP1"},
    {2, "RSP2"},
    {3, "RSPduo"},
    {4, "RSPdx"},
    {6, "RSP1B"},
    {7, "RSPdx-R2"},
    {255, "RSP1A"},
}};
inline constexpr std::string_view SDRPLAY_OTHER_MODEL_NAME = "RSP";

// How many LNA states a model has (the highest state is one less); 10 when not listed.
struct SdrplayLnaSteps {
  std::uint8_t hw_ver;
  std::int32_t states;
};

inline constexpr std::array<SdrplayLnaSteps, 7> SDRPLAY_LNA_STEPS = {{
    {1, 4},
    {2, 9},
    {3, 10},
    {4, 27},
    {5, 10},
    {6, 10},
    {7, 27},
}};
inline constexpr std::int32_t SDRPLAY_OTHER_LNA_STEPS = 10;

constexpr std::string_view sdrplay_model_name(std::uint8_t hw_ver) {
  for (const auto& model : SDRPLAY_MODEL_NAMES) {
    if (model.hw_ver == hw_ver) return model.name;
  }
  return SDRPLAY_OTHER_MODEL_NAME;
}

constexpr std::int32_t sdrplay_lna_steps(std::uint8_t hw_ver) {
  for (const auto& model : SDRPLAY_LNA_STEPS) {
    if (model.hw_ver == hw_ver) return model.states;
  }
  return SDRPLAY_OTHER_LNA_STEPS;
}

}  // namespace tarnvik

/*
 * Holds what the measuring side is doing as one of four alternatives, with tests and pointer
 * accessors for them; the defaulted equality compares the alternative and, for Running and Failed,
 * every field.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnvik {

// What the measuring side is doing.
struct MeterStatus {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Opening {
    bool operator==(const Opening&) const = default;
  };
  struct Running {
    std::string device_name;
    std::vector<std::string> gains;  // gain step labels
    // An index into gains; nothing in this type checks that it is in range.
    std::int32_t gain_index = 0;     // current position in gains
    bool operator==(const Running&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Idle, Opening, Running, Failed> value;

  bool is_idle() const { return std::holds_alternative<Idle>(value); }
  bool is_opening() const { return std::holds_alternative<Opening>(value); }
  bool is_running() const { return std::holds_alternative<Running>(value); }
  bool is_failed() const { return std::holds_alternative<Failed>(value); }
  // Null unless the status is Running; the pointer points into this object and is valid only while
  // it keeps that alternative.
  const Running* running() const { return std::get_if<Running>(&value); }
  const Failed* failed() const { return std::get_if<Failed>(&value); }

  bool operator==(const MeterStatus&) const = default;
};

}  // namespace tarnvik

#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dynamic_library.hpp"

namespace tarnvik {

// The running program's folder, where driver libraries are looked for first; nullopt
// when the program's path or its parent folder cannot be determined.
std::optional<std::filesystem::path> program_folder();

// Loads the driver library `base_name` ("rtlsdr", "airspy"): lib{}.so.0 then lib{}.so in
// the program's folder, its "../Frameworks" and its "drivers" folder, then both names
// through the system search. The folder is the program's own unless a test gives one.
// True for an absolute candidate path with no file behind it: such a candidate is
// skipped without touching the error kept from earlier candidates.
bool absent_candidate(const std::string& candidate);

std::expected<platform::DynamicLibrary, std::string> find_driver_library(
    std::string_view base_name, const std::optional<std::filesystem::path>& folder);
std::expected<platform::DynamicLibrary, std::string> find_driver_library(
    std::string_view base_name);

// One driver library's process-wide slot. The lock is held for a whole search and load,
// so concurrent callers wait and the library is loaded at most once at a time; a table,
// once stored, stays for the rest of the process.
template <class Lib>
struct DriverSlot {
  std::mutex lock;
  std::shared_ptr<const Lib> table;
};

// Resolves entry points into a function table in the order they are asked for. The first
// missing required one ends resolution with "{prefix}: {name} ({loader text})"; a missing
// optional one stays null.
class EntryResolver {
 public:
  EntryResolver(const platform::DynamicLibrary& module, std::string_view prefix)
      : module_(module), prefix_(prefix) {}

  template <class Fn>
  void required(Fn& slot, const char* name) {
    if (error_) return;
    auto address = module_.lookup(name);
    if (!address) {
      error_ = prefix_ + ": " + name + " (" + address.error() + ")";
      return;
    }
    slot = reinterpret_cast<Fn>(*address);
  }

  template <class Fn>
  void optional(Fn& slot, const char* name) {
    if (error_) return;
    auto address = module_.lookup(name);
    slot = address ? reinterpret_cast<Fn>(*address) : nullptr;
  }

  // The text of the first missing required entry point, if any.
  const std::optional<std::string>& error() const { return error_; }

 private:
  const platform::DynamicLibrary& module_;
  std::string prefix_;
  std::optional<std::string> error_;
};

// Spells each entry point's name once: the table field and the exported symbol share it.
#define TARNVIK_REQUIRED_ENTRY(resolver, table, name) (resolver).required((table).name, #name)
#define TARNVIK_OPTIONAL_ENTRY(resolver, table, name) (resolver).optional((table).name, #name)

// The common steps of load_rtlsdr and load_airspy: under the slot's lock, return the stored
// table, or find the library, resolve its entry points with `resolve` and store the table.
template <class Lib, class Resolve>
std::expected<std::shared_ptr<const Lib>, std::string> load_driver(
    DriverSlot<Lib>& slot, std::string_view base_name,
    const std::optional<std::filesystem::path>& folder, Resolve resolve) {
  std::lock_guard guard(slot.lock);
  if (slot.table) return slot.table;
  auto module = find_driver_library(base_name, folder);
  if (!module) return std::unexpected(std::move(module.error()));
  auto table = std::make_shared<Lib>();
  EntryResolver resolver(*module, base_name);
  resolve(resolver, *table);
  if (resolver.error()) return std::unexpected(*resolver.error());  // module released here
  // Threads of the driver may outlive every user, even process exit: never unload it.
  module->keep_loaded();
  table->module = std::move(*module);
  slot.table = std::move(table);
  return slot.table;
}

}  // namespace tarnvik

#pragma once

// How tests use the stand-in driver libraries of this folder: install a copy where the
// loader will look for it, then configure that copy and read its call log.
//
//   TempDir dir;
//   auto path = install_stand_in("sim_rtlsdr", dir.path() / "bin/drivers/librtlsdr.so.0");
//   StandIn sim(path);
//   sim.configure("count=2;serials=1000,1001");
//   ... load_rtlsdr(slot, dir.path() / "bin") ...
//   EXPECT_NE(sim.calls().find("rtlsdr_open(1)"), std::string::npos);
//
// Each copy is a library of its own with its own settings, so tests never share state.
// Child processes are configured through the environment instead (see sim_support.hpp).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dynamic_library.hpp"

namespace tarnvik::test {

// The built stand-in of the given target name, e.g. "sim_rtlsdr_minimal".
inline std::filesystem::path stand_in_path(std::string_view target) {
  return std::filesystem::path(TARNVIK_TEST_BIN_DIR) / "sim" /
         ("lib" + std::string(target) + ".so");
}

// A fresh temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tarnvik-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Copies a stand-in to `destination`, creating its folder; returns `destination`.
inline std::filesystem::path install_stand_in(std::string_view target,
                                              const std::filesystem::path& destination) {
  std::filesystem::create_directories(destination.parent_path());
  std::filesystem::copy_file(stand_in_path(target), destination,
                             std::filesystem::copy_options::overwrite_existing);
  return destination;
}

// One installed copy, opened by its path: the loader, opening the same path, gets the same
// instance, so settings made here are what the code under test sees.
class StandIn {
 public:
  explicit StandIn(const std::filesystem::path& installed) {
    auto lib = platform::DynamicLibrary::open(installed.string());
    if (!lib) {
      ADD_FAILURE() << lib.error();
      return;
    }
    lib_ = std::move(*lib);
    configure_ = reinterpret_cast<void (*)(const char*)>(lib_.symbol("tarnvik_sim_configure"));
    calls_ = reinterpret_cast<const char* (*)()>(lib_.symbol("tarnvik_sim_calls"));
  }

  void configure(const std::string& settings) {
    if (configure_) configure_(settings.c_str());
  }

  std::string calls() const { return calls_ ? calls_() : std::string(); }

  // Another export of this stand-in, for what only it offers.
  void* symbol(const char* name) const { return lib_.symbol(name); }

 private:
  platform::DynamicLibrary lib_;
  void (*configure_)(const char*) = nullptr;
  const char* (*calls_)() = nullptr;
};

// Sets (or with nullptr removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tarnvik::test

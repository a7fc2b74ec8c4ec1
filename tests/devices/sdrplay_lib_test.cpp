#include "devices/sdrplay/sdrplay_lib.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sim/stand_ins.hpp"
#include "support/capture_stderr.hpp"

namespace tarnvik {
namespace {

using test::install_stand_in;
using test::StandIn;
using test::TempDir;

TEST(SdrplayLookup, OutcomeOfTheFirstLoadableCandidate) {
  struct Case {
    const char* stand_in;
    const char* settings;
    std::string error;        // empty: the lookup succeeds
    const char* loaded_line;  // the version as the stderr line shows it; null: no line
    float version = 0.0f;     // kept in the table on success
    bool newer = false;       // a second line: the records are taken for those of 3.15
  };
  // The printed version has two decimals while the table keeps the value read: 3.069 prints as
  // 3.07 and passes, 3.06 is refused, and 3.154 prints as 3.15 without the newer-than line that
  // 3.16 gets.
  const Case cases[] = {
      {"sim_sdrplay_api", "version=3.07", "", "3.07", 3.07f},
      {"sim_sdrplay_api", "version=3.069", "", "3.07", 3.069f},
      {"sim_sdrplay_api", "version=3.06",
       "SDRplay API 3.06 is too old – please install API 3.x (3.07 or newer)", "3.06"},
      {"sim_sdrplay_api", "version=none",
       "SDRplay API 0.00 is too old – please install API 3.x (3.07 or newer)", "0.00"},
      // Not a number at all: refused like a version that is too old.
      {"sim_sdrplay_api", "version=nan",
       "SDRplay API nan is too old – please install API 3.x (3.07 or newer)", "nan"},
      {"sim_sdrplay_api", "version=inf",
       "SDRplay API inf is too old – please install API 3.x (3.07 or newer)", "inf"},
      {"sim_sdrplay_api", "open_result=1",
       "SDRplay API: open failed – sdrplay_api_Fail (1) (is the SDRplay API service running?)",
       nullptr},
      {"sim_sdrplay_api", "open_result=77",
       "SDRplay API: open failed – error 77 (is the SDRplay API service running?)", nullptr},
      {"sim_sdrplay_api_no_update", "", "SDRplay API: sdrplay_api_Update (", nullptr},
      {"sim_sdrplay_api_no_last_error", "version=3.15", "", "3.15", 3.15f},
      // A newer API is used with the records of 3.15, and says so.
      {"sim_sdrplay_api", "version=3.16", "", "3.16", 3.16f, true},
      {"sim_sdrplay_api", "version=4", "", "4.00", 4.0f, true},
      {"sim_sdrplay_api", "version=3.154", "", "3.15", 3.154f},
  };
  // Each case gets a fresh directory, so every lookup loads a file of its own rather than one
  // still mapped from an earlier case.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stand_in) + " " + c.settings);
    TempDir dir;
    const auto path = install_stand_in(c.stand_in, dir.path() / "libsdrplay_api.so.3");
    StandIn sim(path);
    sim.configure(c.settings);

    tarnvik::test::capture_stderr();
    auto api = lookup_sdrplay_api({path.string()});
    const std::string err = testing::internal::GetCapturedStderr();

    std::string lines;
    // A failed Open prints no loaded line, because the version is only read after Open succeeds.
    if (c.loaded_line) {
      lines = fmt::format("SDRplay API {} loaded from {}\n", c.loaded_line, path.string());
    }
    // The newer-than line reuses the two-decimal text of the loaded line, so version=4 expects
    // "4.00" in both lines.
    if (c.newer) {
      lines += fmt::format(
          "SDRplay API {} is newer than 3.15 – its records are assumed to be those of 3.15\n",
          c.loaded_line);
    }
    EXPECT_EQ(err, lines);
    if (c.error.empty()) {
      ASSERT_TRUE(api.has_value()) << api.error();
      EXPECT_EQ((*api)->version, c.version);
      const bool has_last_error = std::string(c.stand_in) != "sim_sdrplay_api_no_last_error";
      EXPECT_EQ((*api)->sdrplay_api_GetLastError != nullptr, has_last_error);
      // A successful lookup calls exactly Open and then ApiVersion, in that order, and nothing
      // else.
      EXPECT_EQ(sim.calls(), "sdrplay_api_Open()\nsdrplay_api_ApiVersion()\n");
    } else {
      ASSERT_FALSE(api.has_value());
      // Only the start of the error is fixed, since the no_update message goes on with text after
      // the parenthesis.
      EXPECT_TRUE(api.error().starts_with(c.error)) << api.error();
    }
  }
}

// Whatever sdrplay_api_Open started keeps running in the library, so from that call on the
// library stays loaded, even when the lookup fails afterwards.
TEST(SdrplayLookup, LibraryStaysLoadedOnceOpenWasCalled) {
  for (const char* settings : {"open_thread=1;version=3.05", "open_thread=1;open_result=1"}) {
    SCOPED_TRACE(settings);
    TempDir dir;
    const auto path = install_stand_in("sim_sdrplay_api", dir.path() / "libsdrplay_api.so.3");
    // Configured through the environment: a handle of the test's own would keep it loaded.
    test::ScopedEnv env("TARNVIK_SIM_SDRPLAY", settings);
    tarnvik::test::capture_stderr();
    auto api = lookup_sdrplay_api({path.string()});
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(api.has_value());

    // RTLD_NOLOAD returns a handle only if the library is still mapped, and it adds a reference,
    // which the dlclose below gives back.
    void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(still, nullptr) << "the library was unloaded under the thread Open started";
    // The round counter must change while the test waits, which shows the thread is still
    // executing and not merely that the file is mapped.
    auto rounds =
        reinterpret_cast<unsigned long (*)()>(::dlsym(still, "tarnvik_sim_open_thread_rounds"));
    ASSERT_NE(rounds, nullptr);
    const unsigned long before = rounds();
    while (rounds() == before) std::this_thread::yield();  // and the thread runs on
    ::dlclose(still);
  }

  // A library without an entry point was never opened: it is released.
  TempDir dir;
  const auto path =
      install_stand_in("sim_sdrplay_api_no_update", dir.path() / "libsdrplay_api.so.3");
  ASSERT_FALSE(lookup_sdrplay_api({path.string()}).has_value());
  EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(SdrplayLookup, CandidateOrderAndKeptError) {
  TempDir dir;
  // The candidates cover a file that is not a library, one without the Update entry point, and a
  // complete one, placed in separate directories under the same file name.
  const auto broken = dir.path() / "broken/libsdrplay_api.so.3";
  std::filesystem::create_directories(broken.parent_path());
  { std::ofstream(broken) << "not a library"; }
  const auto incomplete =
      install_stand_in("sim_sdrplay_api_no_update", dir.path() / "a/libsdrplay_api.so.3");
  const auto complete = install_stand_in("sim_sdrplay_api", dir.path() / "b/libsdrplay_api.so.3");

  // The first candidate that loads decides, even when a later one would be complete.
  auto api = lookup_sdrplay_api({(dir.path() / "missing.so").string(), broken.string(),
                                 incomplete.string(), complete.string()});
  ASSERT_FALSE(api.has_value());
  // The incomplete library loads first, so its missing-entry error is returned and the complete
  // one is never tried.
  EXPECT_TRUE(api.error().starts_with("SDRplay API: sdrplay_api_Update (")) << api.error();

  // Nothing loads: the error of the bare name, tried last.
  api = lookup_sdrplay_api(
      {(dir.path() / "missing.so").string(), broken.string(), "libtarnvik_no_api.so.3"});
  ASSERT_FALSE(api.has_value());
  // When nothing loads, the error comes from the last candidate, with the dynamic loader's own
  // text after the name.
  EXPECT_EQ(api.error(),
            "SDRplay API: libtarnvik_no_api.so.3: cannot open shared object file: No such file or "
            "directory");
}

TEST(SdrplayLookup, OneOutcomeForTheWholeRun) {
  // load_sdrplay_api searches the default locations, where a real installation would be found
  // instead of failing.
  if (std::filesystem::exists("/usr/local/lib/libsdrplay_api.so.3")) {
    GTEST_SKIP() << "a real SDRplay API is installed";
  }
  auto first = load_sdrplay_api();
  auto second = load_sdrplay_api();
  ASSERT_EQ(first.has_value(), second.has_value());
  if (first) {
    // Both calls share one result for the process: the same object on success, the same text on
    // failure.
    EXPECT_EQ(first->get(), second->get());
  } else {
    EXPECT_TRUE(first.error().starts_with("SDRplay API: ")) << first.error();
    EXPECT_NE(first.error().find("libsdrplay_api.so.3"), std::string::npos);
    EXPECT_EQ(first.error(), second.error());
  }
}

// Code 2 gives an invalid UTF-8 byte, code 3 gives control characters, and any other code gives
// null to reach the numeric fallback.
const char* fake_error_string(sdrplay_api_ErrT code) {
  switch (static_cast<int>(code)) {
    case 1:
      return "sdrplay_api_Fail";
    case 2:
      return "bad \xFF text";
    case 3:
      return "two\r\nlines";
    default:
      return nullptr;
  }
}

TEST(SdrplayErrorText, ApiTextOrCode) {
  EXPECT_EQ(sdrplay_error_text(fake_error_string, 1), "sdrplay_api_Fail (1)");
  // The invalid byte 0xFF becomes U+FFFD, encoded as EF BF BD, and the code follows in
  // parentheses.
  EXPECT_EQ(sdrplay_error_text(fake_error_string, 2), "bad \xEF\xBF\xBD text (2)");
  EXPECT_EQ(sdrplay_error_text(fake_error_string, 3), "two\uFFFD\uFFFDlines (3)");
  // With no text from the API, only the code is shown, including a negative one.
  EXPECT_EQ(sdrplay_error_text(fake_error_string, -42), "error -42");
}

class SdrplayDevices : public testing::Test {
 protected:
  void SetUp() override {
    path_ = install_stand_in("sim_sdrplay_api", dir_.path() / "libsdrplay_api.so.3");
    sim_.emplace(path_);
    auto api = lookup_sdrplay_api({path_.string()});
    ASSERT_TRUE(api.has_value()) << api.error();
    api_ = *api;
  }

  TempDir dir_;
  std::filesystem::path path_;
  std::optional<StandIn> sim_;
  std::shared_ptr<const SdrplayApi> api_;
};

TEST_F(SdrplayDevices, AtMostSixteenInTheApisOrder) {
  // Twenty devices are reported, but only sixteen slots are requested, so the list stops at
  // SIM0016 after the two named serials.
  sim_->configure("count=20;serials=B,A");
  const auto devices = list_sdrplay(*api_);
  ASSERT_EQ(devices.size(), 16u);
  EXPECT_EQ(sdrplay_serial(devices[0]), "B");
  EXPECT_EQ(sdrplay_serial(devices[1]), "A");
  EXPECT_EQ(sdrplay_serial(devices[15]), "SIM0016");
  EXPECT_EQ(sim_->calls(),
            "sdrplay_api_LockDeviceApi()\nsdrplay_api_GetDevices(16)\n"
            "sdrplay_api_UnlockDeviceApi()\n");

  // The same loaded API is configured again, and a count of zero gives an empty list.
  sim_->configure("count=0");
  EXPECT_TRUE(list_sdrplay(*api_).empty());
}

// A record the API counted but left empty, or filled without a serial, is no device.
TEST_F(SdrplayDevices, RecordsWithoutASerialAreLeftOut) {
  struct Case {
    const char* settings;
    std::vector<std::string> serials;
  };
  // A count far beyond the sixteen slots, up to the largest 32-bit value, still yields only the
  // filled records; empty and whitespace-only serials are dropped.
  const Case cases[] = {
      {"count=40;filled=2", {"SIM0001", "SIM0002"}},
      {"count=4294967295;filled=2", {"SIM0001", "SIM0002"}},
      {"count=3;filled=0", {}},
      {"serials=A,,B, \t", {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    sim_->configure(c.settings);
    std::vector<std::string> serials;
    for (const auto& device : list_sdrplay(*api_)) serials.push_back(sdrplay_serial(device));
    EXPECT_EQ(serials, c.serials);
  }
}

TEST_F(SdrplayDevices, FailedSearchIsReportedAndEmpty) {
  sim_->configure("devices_result=1");
  tarnvik::test::capture_stderr();
  EXPECT_TRUE(list_sdrplay(*api_).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SDRplay GetDevices: sdrplay_api_Fail (1)\n");
  // The device API is unlocked even when GetDevices fails.
  EXPECT_NE(sim_->calls().find("sdrplay_api_UnlockDeviceApi()"), std::string::npos);
}

TEST(SdrplaySerial, ReadsTheFieldAsTrimmedText) {
  struct Case {
    std::string field;
    std::string serial;
  };
  // In the last case, the outer spaces and the trailing CR LF are trimmed, while the inner LF,
  // ESC, DEL and the two-byte C1 character C2 9B each become one U+FFFD.
  const Case cases[] = {
      {"1234  ", "1234"},
      {"\t 0001A2B3 \n", "0001A2B3"},
      {"AB\xFF", "AB\xEF\xBF\xBD"},
      {std::string(64, '7'), std::string(64, '7')},  // a full field without its zero
      {"", ""},
      // Control characters (C0, DEL, C1) cannot split a line or reach a terminal.
      {" 12\n34\x1b[2J\x7f\xC2\x9B"
       "9\r\n",
       "12\uFFFD34\uFFFD[2J\uFFFD\uFFFD9"},
  };
  for (const auto& c : cases) {
    // Zero-initialising the device leaves zero bytes after any field shorter than SerNo.
    sdrplay_api_DeviceT device{};
    std::memcpy(device.SerNo, c.field.data(), c.field.size());
    EXPECT_EQ(sdrplay_serial(device), c.serial) << c.field;
  }
}

}  // namespace
}  // namespace tarnvik

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "devices/airspy/airspy_lib.hpp"
#include "devices/driver_library.hpp"
#include "devices/rtlsdr/rtlsdr_lib.hpp"
#include "sim/stand_ins.hpp"
#include "support/capture_stderr.hpp"

namespace tarnvik {
namespace {

using test::install_stand_in;
using test::StandIn;
using test::TempDir;

// A program installed at <root>/app/bin, so its "../Frameworks" is <root>/app/Frameworks.
struct ProgramLayout {
  // Declared before bin because members are built in declaration order, and bin's initializer
  // reads root.path().
  TempDir root;
  std::filesystem::path bin = root.path() / "app/bin";
  // The program folder exists even when a case installs nothing in it, since every lookup is
  // handed this path.
  ProgramLayout() { std::filesystem::create_directories(bin); }
};

// Which stand-in variant a module is, told apart by the entry points it lacks.
std::string variant_of(const platform::DynamicLibrary& module) {
  if (module.symbol("tarnvik_sim_configure") == nullptr) return "not a stand-in";
  if (module.symbol("rtlsdr_set_bias_tee") == nullptr) return "sim_rtlsdr_minimal";
  if (module.symbol("rtlsdr_cancel_async") == nullptr) return "sim_rtlsdr_no_cancel";
  return "sim_rtlsdr";
}

// Together the cases fix the search order. By folder, it is the program's folder, then
// ../Frameworks, then drivers under the program's folder. Within one folder, the .so.0 name comes
// before .so.
TEST(FindDriverLibrary, TakesTheFirstCandidateInFolderThenNameOrder) {
  struct Case {
    const char* what;
    // Keys are paths under app/, so "bin/..." lands in the program's folder and "Frameworks/..."
    // beside it.
    std::map<std::string, std::string> installed;  // path below app/ -> stand-in
    std::string expected;
  };
  const Case cases[] = {
      {"only in drivers, under the second name",
       {{"bin/drivers/libsimdrv.so", "sim_rtlsdr"}},
       "sim_rtlsdr"},
      {".so.0 before .so in one folder",
       {{"bin/libsimdrv.so", "sim_rtlsdr"}, {"bin/libsimdrv.so.0", "sim_rtlsdr_minimal"}},
       "sim_rtlsdr_minimal"},
      {"the program's folder before Frameworks, whatever the name",
       {{"bin/libsimdrv.so", "sim_rtlsdr_minimal"}, {"Frameworks/libsimdrv.so.0", "sim_rtlsdr"}},
       "sim_rtlsdr_minimal"},
      {"Frameworks before drivers",
       {{"Frameworks/libsimdrv.so", "sim_rtlsdr_no_cancel"},
        {"bin/drivers/libsimdrv.so.0", "sim_rtlsdr"}},
       "sim_rtlsdr_no_cancel"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh temporary tree, so files installed by an earlier case cannot be
    // found.
    ProgramLayout layout;
    for (const auto& [where, target] : c.installed) {
      install_stand_in(target, layout.root.path() / "app" / where);
    }
    auto module = find_driver_library("simdrv", layout.bin);
    ASSERT_TRUE(module.has_value()) << c.what << ": " << module.error();
    EXPECT_EQ(variant_of(*module), c.expected) << c.what;
  }
}

// When every candidate fails, the message carries the error of the last attempt, the bare name
// left to the system search. The broken file's load error does not appear.
TEST(FindDriverLibrary, NothingLoadableEndsWithTheBareNameError) {
  ProgramLayout layout;
  // A file that exists but does not load: its error is replaced by the later attempts.
  std::filesystem::create_directories(layout.bin / "drivers");
  { std::ofstream(layout.bin / "drivers/libsimnone.so.0") << "not a library"; }

  const std::string expected =
      "driver library 'simnone' not found (libsimnone.so: cannot open shared object file: No such "
      "file or directory)";
  // Once with the program's folder and once with none; both end on the same bare-name attempt, so
  // the text is identical.
  for (const auto& folder : {std::optional(layout.bin), std::optional<std::filesystem::path>()}) {
    auto module = find_driver_library("simnone", folder);
    ASSERT_FALSE(module.has_value());
    EXPECT_EQ(module.error(), expected);
  }
}

TEST(LoadRtlSdr, OptionalEntryPointsMayBeMissing) {
  ProgramLayout layout;
  install_stand_in("sim_rtlsdr_minimal", layout.bin / "drivers/librtlsdr.so.0");
  DriverSlot<RtlSdrLib> slot;

  // Both streams are captured so that missing optional entry points are shown to be silent.
  testing::internal::CaptureStdout();
  tarnvik::test::capture_stderr();
  auto lib = load_rtlsdr(slot, layout.bin);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ASSERT_TRUE(lib.has_value()) << lib.error();
  const RtlSdrLib& t = **lib;
  EXPECT_EQ(variant_of(t.module), "sim_rtlsdr_minimal");
  // Optional entry points that the library lacks stay null in the table rather than failing the
  // load.
  EXPECT_EQ(t.rtlsdr_set_bias_tee, nullptr);
  EXPECT_EQ(t.rtlsdr_set_bias_tee_gpio, nullptr);
  EXPECT_EQ(t.rtlsdr_set_direct_sampling, nullptr);
  EXPECT_EQ(t.rtlsdr_get_device_usb_strings, nullptr);
  // The table is usable: the entry points reach the stand-in.
  EXPECT_EQ(t.rtlsdr_get_device_count(), 1u);
  EXPECT_NE(t.rtlsdr_cancel_async, nullptr);
}

// rtlsdr_cancel_async is required: without it the whole load fails and nothing is stored.
TEST(LoadRtlSdr, MissingRequiredEntryFailsAndIsRetriedOnceALibraryAppears) {
  ProgramLayout layout;
  // The program never reads asynchronously, yet a library without the cancel call is refused.
  install_stand_in("sim_rtlsdr_no_cancel", layout.bin / "drivers/librtlsdr.so.0");
  DriverSlot<RtlSdrLib> slot;

  tarnvik::test::capture_stderr();
  auto refused = load_rtlsdr(slot, layout.bin);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("rtlsdr: rtlsdr_cancel_async (")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(")"));
  // Offset 29 is the length of "rtlsdr: rtlsdr_cancel_async (" (8 + 19 + 2). The name must
  // therefore appear a second time, inside the loader's error text.
  EXPECT_NE(refused.error().find("rtlsdr_cancel_async", 29), std::string::npos)
      << "the loader's own text names the entry point";
  // An empty slot after a failure is what lets the next call search the disk again.
  EXPECT_EQ(slot.table, nullptr);

  // A complete library installed while the program runs is found by the next request.
  install_stand_in("sim_rtlsdr", layout.bin / "librtlsdr.so.0");
  auto lib = load_rtlsdr(slot, layout.bin);
  ASSERT_TRUE(lib.has_value()) << lib.error();
  EXPECT_EQ(variant_of((*lib)->module), "sim_rtlsdr");
  EXPECT_NE((*lib)->rtlsdr_set_bias_tee, nullptr);
}

TEST(LoadRtlSdr, SuccessIsKeptWithoutLookingAgain) {
  DriverSlot<RtlSdrLib> slot;
  std::shared_ptr<const RtlSdrLib> first;
  {
    ProgramLayout layout;
    install_stand_in("sim_rtlsdr", layout.bin / "librtlsdr.so.0");
    auto lib = load_rtlsdr(slot, layout.bin);
    ASSERT_TRUE(lib.has_value()) << lib.error();
    first = *lib;
  }  // the files are gone now
  // A folder that does not exist gives the same table back, so a filled slot is returned without
  // any search.
  auto again = load_rtlsdr(slot, std::filesystem::path("/nonexistent"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), first.get());
  // The table's module keeps the library mapped after its file was deleted.
  EXPECT_EQ(first->rtlsdr_get_device_count(), 1u) << "the library stays loaded";
}

TEST(LoadRtlSdr, ConcurrentFirstRequestsShareOneTable) {
  ProgramLayout layout;
  install_stand_in("sim_rtlsdr", layout.bin / "drivers/librtlsdr.so");
  DriverSlot<RtlSdrLib> slot;
  std::vector<const RtlSdrLib*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      auto lib = load_rtlsdr(slot, layout.bin);
      // Each thread writes only its own element, so the vector needs no lock.
      if (lib) seen[i] = lib->get();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto* table : seen) {
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(table, seen.front());
  }
}

TEST(LoadAirspy, OptionalEntryPointsMayBeMissing) {
  ProgramLayout layout;
  const auto path = install_stand_in("sim_airspy_minimal", layout.bin / "libairspy.so.0");
  StandIn sim(path);
  // Three serials, so list_devices returns 3 and the third slot holds 3. The call log shows
  // exactly one driver call, with the buffer size 8.
  sim.configure("serials=1,2,3");
  DriverSlot<AirspyLib> slot;
  auto lib = load_airspy(slot, layout.bin);
  ASSERT_TRUE(lib.has_value()) << lib.error();
  EXPECT_EQ((*lib)->airspy_open_sn, nullptr);
  EXPECT_EQ((*lib)->airspy_is_streaming, nullptr);
  std::uint64_t serials[8] = {};
  EXPECT_EQ((*lib)->airspy_list_devices(serials, 8), 3);
  EXPECT_EQ(serials[2], 3u);
  EXPECT_EQ(sim.calls(), "airspy_list_devices(8)\n");
}

// Debian's librtlsdr0 and libairspy0 are found by their bare names through the system
// search, since nothing lies beside the test program.
TEST(DriverLibraries, SystemLibrariesLoadByBareName) {
  // Without a slot or folder, only the system search is left, and a repeated call returns the same
  // table.
  auto rtlsdr = load_rtlsdr();
  ASSERT_TRUE(rtlsdr.has_value()) << rtlsdr.error();
  EXPECT_EQ((*rtlsdr)->module.symbol("tarnvik_sim_configure"), nullptr);
  EXPECT_NE((*rtlsdr)->rtlsdr_set_bias_tee, nullptr);
  EXPECT_NE((*rtlsdr)->rtlsdr_get_device_usb_strings, nullptr);
  EXPECT_EQ(load_rtlsdr()->get(), rtlsdr->get());

  auto airspy = load_airspy();
  ASSERT_TRUE(airspy.has_value()) << airspy.error();
  EXPECT_EQ((*airspy)->module.symbol("tarnvik_sim_configure"), nullptr);
  EXPECT_NE((*airspy)->airspy_open_sn, nullptr);
  EXPECT_NE((*airspy)->airspy_is_streaming, nullptr);
  EXPECT_EQ(load_airspy()->get(), airspy->get());
}

}  // namespace
}  // namespace tarnvik

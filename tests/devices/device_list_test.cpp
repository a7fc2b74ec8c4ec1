#include "devices/device_list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "devices/sdrplay/sdrplay_probe.hpp"
#include "devices/sim_drivers.hpp"
#include "support/capture_stderr.hpp"

namespace tarnvik {
namespace {

using test::SimDrivers;

// The stand-ins with every family empty, so each test fills only the family it is about.
ReceiverDrivers only(SimDrivers& sim, const std::string& rtlsdr, const std::string& airspy,
                     const std::string& sdrplay) {
  sim.rtlsdr.configure(rtlsdr);
  sim.airspy.configure(airspy);
  sim.sdrplay.configure(sdrplay);
  return sim.drivers();
}

TEST(ListRtlSdr, IdsAndLabelsOfEverySerialForm) {
  SimDrivers sim;
  sim.rtlsdr.configure(
      "count=7;serials=00000001,00000001, 42 ,unused,1000,,1001;"
      "usb_strings=0,0,0,-1,0,0,0;products=RTL2838UHIDIR,,  ,x,RTL2838,RTL2838,RTL2838;"
      "names=Generic RTL2832U OEM,Name B,Name C,Name D\xff");
  const auto entries = list_rtlsdr(sim.rtlsdr_loader());
  const std::vector<DeviceEntry> expected = {
      {"00000001/0", "#1 RTL2838UHIDIR \u00B7 SN 00000001", DeviceKind::RtlSdr},
      // An empty product string leaves the library's device name.
      {"00000001/1", "#2 Name B \u00B7 SN 00000001", DeviceKind::RtlSdr},
      {"42/0", "#3 Name C \u00B7 SN 42", DeviceKind::RtlSdr},
      // Unreadable descriptors: no serial, the device name with its bad byte replaced.
      {"/0", "#4 Name D\uFFFD", DeviceKind::RtlSdr},
      {"1000/0", "#5 KrakenSDR \u00B7 CH0 \u00B7 SN 1000", DeviceKind::RtlSdr},
      {"/1", "#6 RTL2838", DeviceKind::RtlSdr},
      {"1001/0", "#7 KrakenSDR \u00B7 CH1 \u00B7 SN 1001", DeviceKind::RtlSdr},
  };
  EXPECT_EQ(entries, expected);
}

// Control characters from the driver become U+FFFD in labels and ids alike (so a list
// line stays one line and no escape reaches a terminal); white space at the ends is
// still trimmed first.
TEST(ListRtlSdr, ControlCharactersInDriverStringsAreReplaced) {
  SimDrivers sim;
  sim.rtlsdr.configure(
      "count=3;serials=AB\ncd,\x1b[2J9\x7f, 77\r\n;products=Evil\x1b]0:x\x07,\xc2\x9bstick,  ;"
      "names=,,Name\tC");
  const std::vector<DeviceEntry> expected = {
      {"AB\uFFFDcd/0", "#1 Evil\uFFFD]0:x\uFFFD \u00B7 SN AB\uFFFDcd", DeviceKind::RtlSdr},
      {"\uFFFD[2J9\uFFFD/0", "#2 \uFFFDstick \u00B7 SN \uFFFD[2J9\uFFFD", DeviceKind::RtlSdr},
      {"77/0", "#3 Name\uFFFDC \u00B7 SN 77", DeviceKind::RtlSdr},
  };
  EXPECT_EQ(list_rtlsdr(sim.rtlsdr_loader()), expected);
}

// A driver reporting an absurd number of sticks: the list takes the first
// MAX_DEVICES_PER_DRIVER and returns at once, without running out of memory.
TEST(ListRtlSdr, AHugeCountIsBounded) {
  SimDrivers sim;
  for (const char* count : {"100000", "2147483648", "4294967295"}) {
    sim.rtlsdr.configure(fmt::format("count={}", count));
    const auto entries = list_rtlsdr(sim.rtlsdr_loader());
    ASSERT_EQ(entries.size(), MAX_DEVICES_PER_DRIVER) << count;
    EXPECT_EQ(entries.back().label, fmt::format("#{} RTL2838UHIDIR \u00B7 SN {:08}",
                                                MAX_DEVICES_PER_DRIVER, MAX_DEVICES_PER_DRIVER))
        << count;
  }
}

TEST(ListRtlSdr, LibraryWithoutUsbStringsListsDeviceNames) {
  SimDrivers sim("sim_rtlsdr_minimal");
  sim.rtlsdr.configure("count=2;names=Stick A,Stick B");
  const std::vector<DeviceEntry> expected = {{"/0", "#1 Stick A", DeviceKind::RtlSdr},
                                             {"/1", "#2 Stick B", DeviceKind::RtlSdr}};
  EXPECT_EQ(list_rtlsdr(sim.rtlsdr_loader()), expected);
}

TEST(KrakenSdrChannel, NeedsTwoKrakenSerialsAndAnExactOne) {
  struct Case {
    std::vector<std::string> serials;
    std::string serial;
    std::optional<std::uint8_t> channel;
  };
  const Case cases[] = {
      {{"1000", "1001"}, "1000", 0},
      {{"1000", "1001"}, "1001", 1},
      {{"00000001", "1004", "1002"}, "1004", 4},
      {{"1000"}, "1000", std::nullopt},          // a lone 1000 is an ordinary stick
      {{"1000", "1000"}, "1000", std::nullopt},  // the same serial twice counts once
      {{"10000", "1000", "1001"}, "10000", std::nullopt},
      {{"1000", "1001", "1005"}, "1005", std::nullopt},
      {{"1000", "1001", ""}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(krakensdr_channel(c.serials, c.serial), c.channel)
        << fmt::format("{} in {}", c.serial, fmt::join(c.serials, ","));
  }
}

TEST(ListAirspySerials, AtMostEightAndNoneOnFailure) {
  SimDrivers sim;
  sim.airspy.configure("serials=1,2,3,4,5,6,7,8,9");
  EXPECT_EQ(list_airspy_serials(sim.airspy_loader()),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  sim.airspy.configure("list_result=-1");
  EXPECT_TRUE(list_airspy_serials(sim.airspy_loader()).empty());
  sim.airspy.configure("serials=");
  EXPECT_TRUE(list_airspy_serials(sim.airspy_loader()).empty());
}

TEST(ListDevices, FamiliesInOrderWithTheirOwnNumbering) {
  SimDrivers sim;
  auto drivers = only(sim, "count=2;serials=00000001,00000002", "serials=123,FEDCBA9876543210",
                      "serials=1A0B2C;hw=255");
  const std::vector<DeviceEntry> expected = {
      {"00000001/0", "#1 RTL2838UHIDIR \u00B7 SN 00000001", DeviceKind::RtlSdr},
      {"00000002/0", "#2 RTL2838UHIDIR \u00B7 SN 00000002", DeviceKind::RtlSdr},
      {"0000000000000123", "#1 Airspy \u00B7 SN 0000000000000123", DeviceKind::Airspy},
      {"FEDCBA9876543210", "#2 Airspy \u00B7 SN FEDCBA9876543210", DeviceKind::Airspy},
      {"1A0B2C", "SDRplay RSP1A \u00B7 SN 1A0B2C", DeviceKind::SdrPlay},
  };
  EXPECT_EQ(list_devices(drivers), expected);
}

// A family whose search runs out of memory adds nothing; the others are still listed.
TEST(ListDevices, AFamilyOutOfMemoryLeavesTheOthers) {
  SimDrivers sim;
  auto drivers = only(sim, "count=1", "serials=123", "serials=A1;hw=1");
  drivers.rtlsdr = []() -> std::expected<std::shared_ptr<const RtlSdrLib>, std::string> {
    throw std::bad_alloc();
  };
  const std::vector<DeviceEntry> expected = {
      {"0000000000000123", "#1 Airspy \u00B7 SN 0000000000000123", DeviceKind::Airspy},
      {"A1", "SDRplay RSP1 \u00B7 SN A1", DeviceKind::SdrPlay}};
  tarnvik::test::capture_stderr();
  EXPECT_EQ(list_devices(drivers), expected);
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(
      "ERROR RTL-SDR: receiver search failed (std::bad_alloc) \u2013 none listed\n"));
}

TEST(ListDevices, SdrplayModelsAndTheRspduosTwoTuners) {
  SimDrivers sim;
  auto drivers =
      only(sim, "count=0", "serials=", "serials=A1,DUO7 ,B2,C3,D4,E5,F6;hw=1,3,2,4,7,6,200");
  const std::vector<DeviceEntry> expected = {
      {"A1", "SDRplay RSP1 \u00B7 SN A1", DeviceKind::SdrPlay},
      {"DUO7", "SDRplay RSPduo \u00B7 Tuner 1 \u00B7 SN DUO7", DeviceKind::SdrPlay},
      {"DUO7:T2", "SDRplay RSPduo \u00B7 Tuner 2 \u00B7 SN DUO7", DeviceKind::SdrPlay},
      {"B2", "SDRplay RSP2 \u00B7 SN B2", DeviceKind::SdrPlay},
      {"C3", "SDRplay RSPdx \u00B7 SN C3", DeviceKind::SdrPlay},
      {"D4", "SDRplay RSPdx-R2 \u00B7 SN D4", DeviceKind::SdrPlay},
      {"E5", "SDRplay RSP1B \u00B7 SN E5", DeviceKind::SdrPlay},
      {"F6", "SDRplay RSP \u00B7 SN F6", DeviceKind::SdrPlay},
  };
  EXPECT_EQ(list_devices(drivers), expected);
}

TEST(ListDevices, SdrplayModelTable) {
  EXPECT_EQ(sdrplay_list_model(255), "RSP1A");
  EXPECT_EQ(sdrplay_list_model(0), "RSP");
  EXPECT_EQ(sdrplay_list_model(5), "RSP");
  EXPECT_EQ(sdrplay_list_model(8), "RSP");
  EXPECT_EQ(sdrplay_list_model(254), "RSP");
}

TEST(ListDevices, ServiceVerdictOrApiFailureEndsTheListQuietly) {
  SimDrivers sim;
  auto drivers = only(sim, "count=1", "serials=5", "serials=X1");
  bool api_asked = false;
  drivers.sdrplay_service = [] {
    return std::expected<void, std::string>(std::unexpected("service hangs"));
  };
  drivers.sdrplay_api = [&] {
    api_asked = true;
    return sim.sdrplay_api();
  };
  EXPECT_EQ(list_devices(drivers).size(), 2u);
  EXPECT_FALSE(api_asked);

  drivers.sdrplay_service = [] { return std::expected<void, std::string>(); };
  drivers.sdrplay_api = [] {
    return std::expected<std::shared_ptr<const SdrplayApi>, std::string>(
        std::unexpected("SDRplay API: missing"));
  };
  EXPECT_EQ(list_devices(drivers).size(), 2u);

  // A failing device search is reported by the search itself and adds nothing.
  sim.sdrplay.configure("devices_result=1");
  drivers.sdrplay_api = [&] { return sim.sdrplay_api(); };
  tarnvik::test::capture_stderr();
  EXPECT_EQ(list_devices(drivers).size(), 2u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("SDRplay GetDevices: "), std::string::npos);
}

// The list, from a thread of its own: a search that never ends fails the test after a
// minute instead of hanging it.
std::vector<DeviceEntry> listed(const ReceiverDrivers& drivers) {
  auto done = std::make_shared<std::promise<std::vector<DeviceEntry>>>();
  auto result = done->get_future();
  std::thread([drivers, done] { done->set_value(list_devices(drivers)); }).detach();
  if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the receiver search did not end";
    return {};
  }
  return result.get();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One family's driver does not return from its device search: the list comes without that
// family, with one line naming it, and the others in their order. While the call is still
// inside the driver, later lists leave the family out without asking the driver again; once
// the call has returned, the family is listed again.
TEST(ReceiverSearch, AHungFamilyIsLeftOutUntilItsSearchReturns) {
  const std::string rtlsdr = "count=1", airspy = "serials=123", sdrplay = "serials=A1;hw=1";
  const std::vector<DeviceEntry> all = {
      {"00000001/0", "#1 RTL2838UHIDIR \u00B7 SN 00000001", DeviceKind::RtlSdr},
      {"0000000000000123", "#1 Airspy \u00B7 SN 0000000000000123", DeviceKind::Airspy},
      {"A1", "SDRplay RSP1 \u00B7 SN A1", DeviceKind::SdrPlay}};
  struct Case {
    DeviceKind kind;
    const char* family;
    test::StandIn SimDrivers::*driver;
    std::string hang;    // added to the family's settings
    const char* search;  // the entry point that hangs, as the stand-in logs it
  };
  const Case cases[] = {
      {DeviceKind::RtlSdr, "RTL-SDR", &SimDrivers::rtlsdr, ";count_hangs=1",
       "rtlsdr_get_device_count()\n"},
      {DeviceKind::Airspy, "Airspy", &SimDrivers::airspy, ";list_hangs=1",
       "airspy_list_devices(8)\n"},
      {DeviceKind::SdrPlay, "SDRplay", &SimDrivers::sdrplay, ";hang=GetDevices",
       "sdrplay_api_GetDevices(16)\n"},
  };
  for (const auto& c : cases) {
    SimDrivers sim;
    const auto drivers = only(sim, rtlsdr + (c.kind == DeviceKind::RtlSdr ? c.hang : ""),
                              airspy + (c.kind == DeviceKind::Airspy ? c.hang : ""),
                              sdrplay + (c.kind == DeviceKind::SdrPlay ? c.hang : ""));
    ASSERT_TRUE(sim.sdrplay_api().has_value());  // its load line comes before the captures
    std::vector<DeviceEntry> others;
    for (const auto& e : all) {
      if (e.kind != c.kind) others.push_back(e);
    }

    tarnvik::test::capture_stderr();
    EXPECT_EQ(listed(drivers), others) << c.family;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fmt::format("ERROR {}: receiver search did not return within 5.0 s \u2013 none "
                          "listed\n",
                          c.family));

    tarnvik::test::capture_stderr();
    EXPECT_EQ(listed(drivers), others) << c.family;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fmt::format("ERROR {}: receiver search still inside the driver \u2013 none listed\n",
                          c.family));
    EXPECT_EQ(occurrences((sim.*c.driver).calls(), c.search), 1u) << c.family;

    // The hung call returns; from then on the family is searched and listed again.
    const std::string settings = c.kind == DeviceKind::RtlSdr   ? rtlsdr
                                 : c.kind == DeviceKind::Airspy ? airspy
                                                                : sdrplay;
    (sim.*c.driver).configure(settings);
    tarnvik::test::capture_stderr();
    std::vector<DeviceEntry> again;
    const auto give_up_by = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (again.size() != all.size() && std::chrono::steady_clock::now() < give_up_by) {
      again = listed(drivers);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(again, all) << c.family;
  }
}

// Nothing installed: the loaders fail, the real probe child finds no API (code 3, which
// passes) and the lookup finds none either. The list is empty and says nothing.
TEST(ListDevices, NothingInstalledGivesAnEmptyListAndNoOutput) {
  test::TempDir empty;
  test::ScopedEnv library_path("LD_LIBRARY_PATH", empty.path().c_str());
  SDRPLAY_SERVICE_OK.store(false);
  ReceiverDrivers drivers{
      [] {
        return std::expected<std::shared_ptr<const RtlSdrLib>, std::string>(
            std::unexpected("driver library 'rtlsdr' not found (gone)"));
      },
      [] {
        return std::expected<std::shared_ptr<const AirspyLib>, std::string>(
            std::unexpected("driver library 'airspy' not found (gone)"));
      },
      // A limit of minutes: a busy machine may take longer than ten seconds to start the child.
      [] {
        return check_sdrplay_service({TARNVIK_BINARY, std::chrono::minutes(5)});
      },
      [&] { return lookup_sdrplay_api({(empty.path() / "libsdrplay_api.so.3").string()}); },
  };
  tarnvik::test::capture_stderr();
  const auto entries = list_devices(drivers);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(SDRPLAY_SERVICE_OK.load());
  SDRPLAY_SERVICE_OK.store(false);
}

}  // namespace
}  // namespace tarnvik

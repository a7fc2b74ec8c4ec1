// The console modes of the built program when one receiver family's driver never returns
// from its device search.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "sim/stand_ins.hpp"
#include "support/patience.hpp"
#include "support/run_command.hpp"

namespace tarnvik {
namespace {

using test::Output;

Output run(const std::string& command) {
  return test::run_command(command);
}

bool ended_normally(const Output& out) {
  return WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0;
}

// A copy of the program with stand-in librtlsdr and libairspy in its drivers folder and the
// stand-in SDRplay API found by its bare name; the service probe runs as a real child.
class ProgramWithThreeFamilies {
 public:
  ProgramWithThreeFamilies() {
    std::filesystem::copy_file(TARNVIK_BINARY, dir_.path() / "tarnvik");
    test::install_stand_in("sim_rtlsdr", dir_.path() / "drivers" / "librtlsdr.so.0");
    test::install_stand_in("sim_airspy", dir_.path() / "drivers" / "libairspy.so.0");
    test::install_stand_in("sim_sdrplay_api", dir_.path() / "api" / "libsdrplay_api.so.3");
  }

  // Runs the program with the stand-ins' settings; a run that does not end is killed once
  // the test's patience runs out. Standard error goes to errors().
  Output run(const std::string& rtlsdr, const std::string& airspy, const std::string& sdrplay,
             const std::string& args) const {
    return tarnvik::run(
        test::within_patience("KILL") + "env LD_LIBRARY_PATH=" + (dir_.path() / "api").string() +
        " TARNVIK_SIM_RTLSDR='" + rtlsdr + "' TARNVIK_SIM_AIRSPY='" + airspy +
        "' TARNVIK_SIM_SDRPLAY='" + sdrplay + "' " + (dir_.path() / "tarnvik").string() + " " +
        args + " 2>" + (dir_.path() / "errors").string());
  }

  std::string errors() const {
    std::ifstream in(dir_.path() / "errors");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  test::TempDir dir_;
};

// `--list` ends with the families that answered, in their order, and one line names the
// family left out; `--selftest` ends too, measuring on the first receiver that answered.
// The SDRplay API's search hangs only in the program, after its probe child has answered;
// on a machine too busy for the probe child to answer within its limit, the program rightly
// takes the service for hung and leaves SDRplay out without searching at all.
TEST(HungSearchEndToEnd, ConsoleModesEndWithTheFamiliesThatAnswered) {
  const std::string stick = "RtlSdr  #1 RTL2838UHIDIR \u00b7 SN 00000001  [00000001/0]";
  const std::string airspy = "Airspy  #1 Airspy \u00b7 SN 0000000000000123  [0000000000000123]";
  struct Case {
    const char* family;
    std::string rtlsdr, airspy, sdrplay;
    std::string listed;
    std::string heading;
  };
  const Case cases[] = {
      {"RTL-SDR", "count_hangs=1", "serials=123", "count=0", airspy + "\n",
       "#1 Airspy \u00b7 SN 0000000000000123 \u2013 1537.1 MHz"},
      {"Airspy", "count=1", "serials=123;list_hangs=1", "count=0", stick + "\n",
       "#1 RTL2838UHIDIR \u00b7 SN 00000001 \u2013 1537.1 MHz"},
      {"SDRplay", "count=1", "serials=123", "serials=A1;search=hang_in_program",
       stick + "\n" + airspy + "\n", "#1 RTL2838UHIDIR \u00b7 SN 00000001 \u2013 1537.1 MHz"},
  };
  ProgramWithThreeFamilies program;
  for (const auto& c : cases) {
    const std::string line = std::string("ERROR ") + c.family +
                             ": receiver search did not return within 5.0 s \u2013 none listed\n";
    const auto left_out = [&] {
      const std::string errors = program.errors();
      const bool probe_gave_up =
          std::string_view(c.family) == "SDRplay" &&
          errors.find("SDRplay: the SDRplay service does not answer") != std::string::npos;
      return errors.find(line) != std::string::npos || probe_gave_up;
    };
    const auto list = program.run(c.rtlsdr, c.airspy, c.sdrplay, "--list");
    EXPECT_TRUE(ended_normally(list)) << c.family << " " << list.status;
    EXPECT_EQ(list.text, c.listed) << c.family;
    EXPECT_TRUE(left_out()) << program.errors();

    const auto self = program.run(c.rtlsdr, c.airspy, c.sdrplay, "--selftest");
    EXPECT_TRUE(ended_normally(self)) << c.family << " " << self.status;
    EXPECT_EQ(self.text.substr(0, self.text.find('\n')), c.heading) << self.text;
    EXPECT_TRUE(left_out()) << program.errors();
  }
}

}  // namespace
}  // namespace tarnvik

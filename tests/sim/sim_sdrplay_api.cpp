// Stand-in SDRplay API.
//
// It deliberately does not use the program's declarations of the API: like the vendor's
// library it fills and reads every record by the byte offsets and sizes of API 3.15 on
// x86-64 (below, in `layout`). Each record it hands out is a heap block of exactly the
// vendor's size, so a record the program declares too large overruns it (AddressSanitizer
// sees that), and one declared too small or with a field moved reads or writes the wrong
// bytes, which the tests see. The checks it makes itself end the process with a
// "sim_sdrplay_api: layout fault" line: a device buffer not zero-filled, a handle it never
// gave out, a version-dependent field (DeviceT.valid, resetSlaveFlags, hdrBw) written.
//
// Settings (see sim_support.hpp; environment variable TARNVIK_SIM_SDRPLAY):
//   version=V         what sdrplay_api_ApiVersion reports (default 3.15); "none" writes
//                     nothing
//   open_result=R     result of sdrplay_api_Open (default 0)
//   open_thread=1     sdrplay_api_Open starts a thread that runs in this library for good,
//                     as the vendor's does
//   probe_log=PATH    in the program's service probe child, sdrplay_api_Open first appends
//                     a line to the file PATH (one per probe child that got that far)
//   probe_signal=N    in the program's service probe child, sdrplay_api_Open raises signal
//                     N (a library that ends its own process)
//   count=N           RSPs attached (default: as many as serials, else 1)
//   serials=a,b       serial numbers by position (default SIM0001, SIM0002, …)
//   filled=N          sdrplay_api_GetDevices fills only the first N records but still
//                     reports `count` (default: every record)
//   hw=a,b            hardware versions by position (default 1, the RSP1)
//   devices_result=R  result of sdrplay_api_GetDevices (default 0)
//   search=MODE       what sdrplay_api_GetDevices does: normal (default), crash (the
//                     process dies of a segmentation fault), hang (never returns) or
//                     hang_in_program (never returns, except in the program's service probe
//                     child, started with --sdrplay-probe, where it searches normally)
//   exclusive=1       sdrplay_api_SelectDevice of an RSP selected and not yet released fails
//                     (sdrplay_api_Fail)
//   select_result=R, init_result=R, update_result=R
//                     results of those entry points (default 0)
//   params_result=R   result of sdrplay_api_GetDeviceParams (default 0)
//   params_missing=W  with a success, leave out a record: "all" (no pointer at all),
//                     "dev" (devParams) or "a" (rxChannelA)
//   init_failures=N   only the first N sdrplay_api_Init calls of each selected RSP fail,
//                     with init_result (default 1 then); without it init_result is every
//                     call's result
//   error_message=T, error_function=T, error_line=N
//                     the last-error record a failed sdrplay_api_Init leaves behind
//   busy_updates=N    the first N sdrplay_api_Update calls of each selected RSP answer
//                     busy_result (default 4: an earlier update still being applied)
//   events=a,b        event ids raised for tuner A when streaming begins (before overload)
//   overload=T        raise one power-overload event for tuner T when streaming begins
//   stream=a|b|off    the stream callback that delivers the samples (default: b when the
//                     RSP was selected on tuner B, else a); off delivers nothing
//   tone_rf=HZ        a carrier at this radio frequency (default: noise only)
//   tone_amp=A        its amplitude in ADC counts (default 300)
//   noise=S           Gaussian noise, rms per component in ADC counts (default 300)
//   packet=N          samples per stream callback (default 1008)
//   num_samples=N     the count each stream callback is told, whatever the packet holds
//                     (default: the packet's)
//   uninit_result=R   result of sdrplay_api_Uninit (default 0); a failure leaves the
//                     stream running until the RSP is released
//   hang=a,b          the named entry points (Update, Uninit, ReleaseDevice, GetDevices,
//                     SelectDevice, GetDeviceParams, Init)
//                     log their call and then do not return while this setting names them:
//                     a new configuration without it lets them go on
//   late_packets=N    once the stream was stopped (sdrplay_api_Uninit) and the RSP
//                     released (sdrplay_api_ReleaseDevice), the stream thread raises one
//                     power-overload event for tuner A and delivers N more packets;
//                     sdrplay_api_Uninit then returns without waiting for the thread, and
//                     that RSP is not to be started again
// sdrplay_api_GetErrorString names the codes 0, 1, 4, 5 and 6 and has no text for others.
// The call log names a selected RSP by its serial. `tarnvik_sim_sdrplay_view` gives the
// settings of the last selected RSP as the API reads them, "key=value" separated by blanks
// (the channel of the tuner it was selected on; a.rf is the frequency in channel A).
// `tarnvik_sim_open_handles` counts the RSPs selected and not yet released.
// `tarnvik_sim_sdrplay_packets` counts the stream callbacks this copy made,
// `tarnvik_sim_sdrplay_late_packets` those made after a release.
//
// Streaming: from sdrplay_api_Init to sdrplay_api_Uninit a thread of the stand-in calls the
// stream callback with 16-bit I/Q at the rate in fsFreq, paced to real time. It replays
// 0.1 s of signal made once at sdrplay_api_Init, so the carrier sits on a 10 Hz grid at
// its offset from the rfHz of that moment and the simulation costs little CPU.
//
// Built three times: complete; without sdrplay_api_Update (SIM_WITHOUT_UPDATE); without
// sdrplay_api_GetLastError (SIM_WITHOUT_GET_LAST_ERROR).

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim_support.hpp"

namespace {

// The API 3.15 records, by byte offset (x86-64, natural C padding, 4-byte enums).
namespace layout {
constexpr std::size_t DEVICE_SIZE = 96;  // sdrplay_api_DeviceT
constexpr std::size_t DEVICE_SERNO = 0;
constexpr std::size_t DEVICE_SERNO_SIZE = 64;
constexpr std::size_t DEVICE_HWVER = 64;
constexpr std::size_t DEVICE_TUNER = 68;
constexpr std::size_t DEVICE_DUO_MODE = 72;
constexpr std::size_t DEVICE_VALID = 76;  // 3.08 on
constexpr std::size_t DEVICE_DUO_RATE = 80;
constexpr std::size_t DEVICE_HANDLE = 88;

constexpr std::size_t DEVICE_PARAMS_SIZE = 24;  // sdrplay_api_DeviceParamsT: three pointers
constexpr std::size_t DEVICE_PARAMS_DEV = 0;
constexpr std::size_t DEVICE_PARAMS_A = 8;
constexpr std::size_t DEVICE_PARAMS_B = 16;

constexpr std::size_t DEV_SIZE = 64;  // sdrplay_api_DevParamsT
constexpr std::size_t DEV_PPM = 0;
constexpr std::size_t DEV_FS_HZ = 8;
constexpr std::size_t DEV_SAMPLES_PER_PKT = 40;
constexpr std::size_t DEV_RSPDX_BIAS = 53;
constexpr std::size_t DEV_RSPDX_ANTENNA = 56;

constexpr std::size_t CHANNEL_SIZE = 144;  // sdrplay_api_RxChannelParamsT
constexpr std::size_t CH_BW = 0;
constexpr std::size_t CH_IF = 4;
constexpr std::size_t CH_LO = 8;
constexpr std::size_t CH_GRDB = 12;
constexpr std::size_t CH_LNA = 16;
constexpr std::size_t CH_MIN_GR = 20;
constexpr std::size_t CH_RF_HZ = 40;
constexpr std::size_t CH_DC_ENABLE = 72;
constexpr std::size_t CH_IQ_ENABLE = 73;
constexpr std::size_t CH_DECIM_ENABLE = 74;
constexpr std::size_t CH_DECIM_FACTOR = 75;
constexpr std::size_t CH_AGC_ENABLE = 80;
constexpr std::size_t CH_AGC_SET_POINT = 84;
constexpr std::size_t CH_RSP1A_BIAS = 104;
constexpr std::size_t CH_RSP2_BIAS = 108;
constexpr std::size_t CH_RSP2_AM_PORT = 112;
constexpr std::size_t CH_RSP2_ANTENNA = 116;
constexpr std::size_t CH_DUO_BIAS = 124;
constexpr std::size_t CH_DUO_AM_PORT = 128;
constexpr std::size_t CH_DUO_RESET_SLAVE = 135;  // 2 bytes, 3.14 on
constexpr std::size_t CH_DX_HDR_BW = 140;        // 3.14 on (136 before)

constexpr std::size_t CALLBACK_STREAM_A = 0;  // sdrplay_api_CallbackFnsT
constexpr std::size_t CALLBACK_STREAM_B = 8;
constexpr std::size_t CALLBACK_EVENT = 16;

constexpr std::size_t STREAM_PARAMS_SIZE = 20;  // sdrplay_api_StreamCbParamsT
constexpr std::size_t STREAM_PARAMS_NUM_SAMPLES = 16;
constexpr std::size_t EVENT_PARAMS_SIZE = 16;  // sdrplay_api_EventParamsT, a union

constexpr std::size_t ERROR_SIZE = 1540;  // sdrplay_api_ErrorInfoT
constexpr std::size_t ERROR_FUNCTION = 256;
constexpr std::size_t ERROR_LINE = 512;
constexpr std::size_t ERROR_MESSAGE = 516;
constexpr std::size_t ERROR_TEXT_SIZE = 256;  // function; message has 1024
}  // namespace layout

// What the library keeps in the version-dependent places the program must leave alone.
constexpr unsigned char VALID_MARK = 1;
constexpr unsigned char RESET_SLAVE_MARK = 0xA5;
constexpr std::uint32_t HDR_BW_MARK = 3;

// The API's C types: enums are 32-bit, the error code is returned in a plain int.
using StreamCallback = void (*)(short* xi, short* xq, void* params, unsigned int num_samples,
                                unsigned int reset, void* context);
using EventCallback = void (*)(int event_id, int tuner, void* params, void* context);

constexpr int SUCCESS = 0;
constexpr int FAIL = 1;

sim::Control CONTROL("TARNVIK_SIM_SDRPLAY");

[[noreturn]] void layout_fault(const std::string& what) {
  std::fprintf(stderr, "sim_sdrplay_api: layout fault: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

template <typename T>
T get(const unsigned char* record, std::size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

template <typename T>
void put(unsigned char* record, std::size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

// A record of the vendor's size, zero-filled, in a heap block of its own.
using Record = std::unique_ptr<unsigned char[]>;
Record record(std::size_t size) {
  return std::make_unique<unsigned char[]>(size);
}

// One attached RSP as the API keeps it once selected; its address is the device handle.
struct SimRsp {
  std::string serial;
  int tuner = 1;
  Record dev_params = record(layout::DEV_SIZE);
  Record channel_a = record(layout::CHANNEL_SIZE);
  Record channel_b = record(layout::CHANNEL_SIZE);
  Record params = record(layout::DEVICE_PARAMS_SIZE);
  Record last_error = record(layout::ERROR_SIZE);
  StreamCallback stream_a = nullptr;
  StreamCallback stream_b = nullptr;
  EventCallback event = nullptr;
  void* context = nullptr;
  std::atomic<int> inits{0};
  std::atomic<int> updates{0};
  std::atomic<bool> streaming{false};
  std::atomic<bool> released{false};
  long long late_packets = 0;  // set before the stream thread starts
  std::thread streamer;

  ~SimRsp() { stop_streaming(); }

  void stop_streaming() {
    streaming = false;
    if (streamer.joinable()) streamer.join();
  }

  bool dual() const { return get<void*>(params.get(), layout::DEVICE_PARAMS_B) != nullptr; }

  // The channel of the tuner this RSP was selected on.
  const unsigned char* channel() const {
    return tuner == 2 && dual() ? channel_b.get() : channel_a.get();
  }

  // The program may write any field it uses, but never the places a version decides.
  void check_untouched(const char* call) const {
    for (const unsigned char* ch : {channel_a.get(), channel_b.get()}) {
      if (ch[layout::CH_DUO_RESET_SLAVE] != RESET_SLAVE_MARK ||
          ch[layout::CH_DUO_RESET_SLAVE + 1] != RESET_SLAVE_MARK ||
          get<std::uint32_t>(ch, layout::CH_DX_HDR_BW) != HDR_BW_MARK) {
        layout_fault(fmt::format("{}: resetSlaveFlags or hdrBw was written", call));
      }
    }
  }
};

std::mutex RSPS_LOCK;
std::deque<SimRsp> RSPS;  // a deque keeps handles valid as RSPs are added
std::atomic<SimRsp*> LAST_SELECTED{nullptr};
std::atomic<unsigned long> OPEN_THREAD_ROUNDS{0};
std::atomic<unsigned long> PACKETS{0};
std::atomic<unsigned long> LATE_PACKETS{0};

int int_setting(const char* key) {
  return static_cast<int>(CONTROL.settings().integer(key, 0));
}

// Blocks for as long as the setting `hang` names the entry point.
void hang_if_named(const char* entry_point) {
  const auto named = [entry_point] {
    const auto names = CONTROL.settings().list("hang");
    return std::find(names.begin(), names.end(), entry_point) != names.end();
  };
  while (named()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Whether this process is the program's service probe child.
bool in_probe_child() {
  std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (f == nullptr) return false;
  std::string args;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) args.append(buf, n);
  std::fclose(f);
  return args.find(std::string("--sdrplay-probe\0", 16)) != std::string::npos;
}

// Only handles this library gave out are accepted: a handle read from the wrong bytes
// of a device record ends the test here rather than somewhere in memory.
SimRsp& rsp_for(void* dev, const char* call) {
  std::lock_guard guard(RSPS_LOCK);
  for (SimRsp& rsp : RSPS) {
    if (&rsp == dev) {
      rsp.check_untouched(call);
      return rsp;
    }
  }
  layout_fault(fmt::format("{}: unknown device handle {}", call, dev));
}

std::string serial_of(const unsigned char* device) {
  const auto* text = reinterpret_cast<const char*>(device + layout::DEVICE_SERNO);
  return std::string(text, strnlen(text, layout::DEVICE_SERNO_SIZE));
}

void copy_text(unsigned char* field, std::size_t size, const std::string& text) {
  std::snprintf(reinterpret_cast<char*>(field), size, "%s", text.c_str());
}

// 0.1 s of a carrier in noise as 16-bit I/Q, with the first packet repeated at the end so
// that every packet starting inside the 0.1 s is one contiguous run.
struct Recording {
  std::vector<short> i;
  std::vector<short> q;
  std::size_t length = 0;
};

Recording record_signal(const sim::Settings& settings, double fs, double rf, std::size_t packet) {
  Recording rec;
  rec.length = std::max<std::size_t>(static_cast<std::size_t>(std::llround(fs / 10.0)), packet);
  const double amp = settings.has("tone_rf") ? settings.real("tone_amp", 300.0) : 0.0;
  // Whole cycles in the recording, so that the replay joins without a phase step.
  const double cycles = std::round((settings.real("tone_rf", rf) - rf) * 0.1);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, settings.real("noise", 300.0));
  auto adc = [](double v) {
    return static_cast<short>(std::clamp(std::lround(v), -32768L, 32767L));
  };
  rec.i.resize(rec.length + packet);
  rec.q.resize(rec.length + packet);
  for (std::size_t n = 0; n < rec.length; ++n) {
    const double phase =
        2.0 * std::numbers::pi * cycles * static_cast<double>(n) / static_cast<double>(rec.length);
    rec.i[n] = adc(amp * std::cos(phase) + noise(rng));
    rec.q[n] = adc(amp * std::sin(phase) + noise(rng));
  }
  std::copy_n(rec.i.begin(), packet, rec.i.begin() + static_cast<std::ptrdiff_t>(rec.length));
  std::copy_n(rec.q.begin(), packet, rec.q.begin() + static_cast<std::ptrdiff_t>(rec.length));
  return rec;
}

// What one stream thread delivers, fixed when streaming begins.
struct StreamPlan {
  StreamCallback deliver = nullptr;
  EventCallback event = nullptr;
  void* context = nullptr;
  Recording rec;
  std::size_t packet = 0;
  unsigned int told = 0;  // the count each callback is given
  double fs = 0.0;
  std::vector<std::string> events;
  long long overload_tuner = 0;
};

// After the stream was stopped: once the RSP is released, an overload event and the late
// packets.
void deliver_late(const SimRsp& rsp, StreamPlan& plan) {
  while (!rsp.released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (plan.event != nullptr) {
    Record params = record(layout::EVENT_PARAMS_SIZE);
    plan.event(1, 1, params.get(), plan.context);
  }
  if (plan.deliver == nullptr) return;
  Record params = record(layout::STREAM_PARAMS_SIZE);
  for (long long n = 0; n < rsp.late_packets; ++n) {
    plan.deliver(plan.rec.i.data(), plan.rec.q.data(), params.get(), plan.told, 0, plan.context);
    ++PACKETS;
    ++LATE_PACKETS;
  }
}

// The API's stream thread: events, then packets at the sample rate.
void stream(SimRsp& rsp, StreamPlan plan) {
  if (plan.event != nullptr) {
    Record params = record(layout::EVENT_PARAMS_SIZE);
    for (const auto& id : plan.events) {
      plan.event(static_cast<int>(sim::parse_integer(id)), 1, params.get(), plan.context);
    }
    if (plan.overload_tuner != 0) {
      plan.event(1, static_cast<int>(plan.overload_tuner), params.get(), plan.context);
    }
  }
  Record params = record(layout::STREAM_PARAMS_SIZE);
  const auto start = std::chrono::steady_clock::now();
  const std::size_t packet = plan.packet;
  std::size_t at = 0;
  unsigned long long sent = 0;
  while (rsp.streaming && plan.deliver != nullptr) {
    put<unsigned int>(params.get(), layout::STREAM_PARAMS_NUM_SAMPLES, plan.told);
    plan.deliver(plan.rec.i.data() + at, plan.rec.q.data() + at, params.get(), plan.told,
                 sent == 0 ? 1 : 0, plan.context);
    ++PACKETS;
    at = (at + packet) % plan.rec.length;
    sent += packet;
    // Pace to real time, in steps of a few packets rather than one wake-up each.
    const auto due =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(sent) / plan.fs));
    if (due - std::chrono::steady_clock::now() > std::chrono::milliseconds(2)) {
      std::this_thread::sleep_until(due);
    }
  }
  if (rsp.late_packets > 0) deliver_late(rsp, plan);
}

void start_streaming(SimRsp& rsp) {
  const auto settings = CONTROL.settings();
  const std::string which = settings.text("stream", rsp.tuner == 2 ? "b" : "a");
  StreamCallback deliver = which == "a" ? rsp.stream_a : which == "b" ? rsp.stream_b : nullptr;
  const double set_fs = get<double>(rsp.dev_params.get(), layout::DEV_FS_HZ);
  const double fs = set_fs > 0 ? set_fs : 2'000'000.0;
  const auto packet = static_cast<std::size_t>(std::max(1LL, settings.integer("packet", 1008)));
  put<unsigned int>(rsp.dev_params.get(), layout::DEV_SAMPLES_PER_PKT,
                    static_cast<unsigned int>(packet));
  StreamPlan plan;
  plan.deliver = deliver;
  plan.event = rsp.event;
  plan.context = rsp.context;
  if (deliver != nullptr) {
    plan.rec = record_signal(settings, fs, get<double>(rsp.channel(), layout::CH_RF_HZ), packet);
  }
  plan.packet = packet;
  plan.told =
      static_cast<unsigned int>(settings.integer("num_samples", static_cast<long long>(packet)));
  plan.fs = fs;
  plan.events = settings.list("events");
  plan.overload_tuner = settings.integer("overload", 0);
  rsp.late_packets = settings.integer("late_packets", 0);
  if (rsp.streamer.joinable()) rsp.streamer.join();  // a stream a release has ended
  rsp.streaming = true;
  rsp.streamer = std::thread(stream, std::ref(rsp), std::move(plan));
}

template <typename Fn>
Fn callback_at(const unsigned char* callbacks, std::size_t offset) {
  return get<Fn>(callbacks, offset);
}

}  // namespace

SIM_CONTROL_EXPORTS(CONTROL)

// The settings of the last selected RSP as the API reads them from its records.
SIM_EXPORT const char* tarnvik_sim_sdrplay_view() {
  const SimRsp* rsp = LAST_SELECTED.load();
  if (rsp == nullptr) return "";
  const unsigned char* dev = rsp->dev_params.get();
  const unsigned char* ch = rsp->channel();
  using namespace layout;
  return sim::keep_text(fmt::format(
      "fs={} ppm={} dx.bias={} dx.antenna={} bw={} if={} lo={} gr={} lna={} min_gr={} rf={} "
      "dc={} iq={} decimation={} factor={} agc={} set_point={} rsp1a.bias={} rsp2.bias={} "
      "rsp2.am_port={} rsp2.antenna={} duo.bias={} duo.am_port={} a.rf={}",
      get<double>(dev, DEV_FS_HZ), get<double>(dev, DEV_PPM), dev[DEV_RSPDX_BIAS],
      get<int>(dev, DEV_RSPDX_ANTENNA), get<int>(ch, CH_BW), get<int>(ch, CH_IF),
      get<int>(ch, CH_LO), get<int>(ch, CH_GRDB), ch[CH_LNA], get<int>(ch, CH_MIN_GR),
      get<double>(ch, CH_RF_HZ), ch[CH_DC_ENABLE], ch[CH_IQ_ENABLE], ch[CH_DECIM_ENABLE],
      ch[CH_DECIM_FACTOR], get<int>(ch, CH_AGC_ENABLE), get<int>(ch, CH_AGC_SET_POINT),
      ch[CH_RSP1A_BIAS], ch[CH_RSP2_BIAS], get<int>(ch, CH_RSP2_AM_PORT),
      get<int>(ch, CH_RSP2_ANTENNA), ch[CH_DUO_BIAS], get<int>(ch, CH_DUO_AM_PORT),
      get<double>(rsp->channel_a.get(), CH_RF_HZ)));
}

SIM_EXPORT unsigned long tarnvik_sim_open_handles() {
  std::lock_guard guard(RSPS_LOCK);
  return static_cast<unsigned long>(
      std::count_if(RSPS.begin(), RSPS.end(), [](const SimRsp& rsp) { return !rsp.released; }));
}

SIM_EXPORT unsigned long tarnvik_sim_sdrplay_packets() {
  return PACKETS.load();
}

SIM_EXPORT unsigned long tarnvik_sim_sdrplay_late_packets() {
  return LATE_PACKETS.load();
}

// How often the thread sdrplay_api_Open started (open_thread=1) has woken up.
SIM_EXPORT unsigned long tarnvik_sim_open_thread_rounds() {
  return OPEN_THREAD_ROUNDS.load();
}

SIM_EXPORT int sdrplay_api_Open() {
  CONTROL.log("sdrplay_api_Open()");
  if (in_probe_child()) {
    const auto settings = CONTROL.settings();
    if (const auto log = settings.text("probe_log", ""); !log.empty()) {
      if (std::FILE* f = std::fopen(log.c_str(), "a")) {
        std::fputs("sdrplay_api_Open\n", f);
        std::fclose(f);
      }
    }
    if (const int signal = int_setting("probe_signal"); signal != 0) std::raise(signal);
  }
  if (int_setting("open_thread") != 0) {
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++OPEN_THREAD_ROUNDS;
      }
    }).detach();
  }
  return int_setting("open_result");
}

SIM_EXPORT int sdrplay_api_ApiVersion(float* apiVer) {
  CONTROL.log("sdrplay_api_ApiVersion()");
  const auto settings = CONTROL.settings();
  if (settings.text("version", "") != "none") {
    *apiVer = static_cast<float>(settings.real("version", 3.15));
  }
  return SUCCESS;
}

SIM_EXPORT int sdrplay_api_LockDeviceApi() {
  CONTROL.log("sdrplay_api_LockDeviceApi()");
  return SUCCESS;
}

SIM_EXPORT int sdrplay_api_UnlockDeviceApi() {
  CONTROL.log("sdrplay_api_UnlockDeviceApi()");
  return SUCCESS;
}

// Writes at most maxDevs records but counts every attached RSP, so callers must clamp.
SIM_EXPORT int sdrplay_api_GetDevices(unsigned char* devices, unsigned int* numDevs,
                                      unsigned int maxDevs) {
  CONTROL.log(fmt::format("sdrplay_api_GetDevices({})", maxDevs));
  const auto settings = CONTROL.settings();
  const auto search = settings.text("search", "normal");
  if (search == "crash") std::raise(SIGSEGV);
  if (search == "hang" || (search == "hang_in_program" && !in_probe_child())) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  hang_if_named("GetDevices");
  const std::size_t bytes = std::size_t{maxDevs} * layout::DEVICE_SIZE;
  if (std::any_of(devices, devices + bytes, [](unsigned char b) { return b != 0; })) {
    layout_fault("sdrplay_api_GetDevices: the device records were not zero-filled");
  }
  const int result = static_cast<int>(settings.integer("devices_result", 0));
  if (result != 0) return result;

  const auto serials = settings.list("serials");
  const auto hw = settings.list("hw");
  const auto count = static_cast<unsigned int>(
      settings.integer("count", serials.empty() ? 1 : static_cast<long long>(serials.size())));
  const auto filled = static_cast<unsigned int>(settings.integer("filled", count));
  for (unsigned int i = 0; i < count && i < maxDevs && i < filled; ++i) {
    unsigned char* device = devices + std::size_t{i} * layout::DEVICE_SIZE;
    const auto serial = i < serials.size() ? serials[i] : fmt::format("SIM{:04}", i + 1);
    copy_text(device + layout::DEVICE_SERNO, layout::DEVICE_SERNO_SIZE, serial);
    const auto hw_ver = static_cast<unsigned char>(i < hw.size() ? sim::parse_integer(hw[i]) : 1);
    device[layout::DEVICE_HWVER] = hw_ver;
    put<int>(device, layout::DEVICE_TUNER, hw_ver == 3 ? 3 : 1);  // the tuners available
    put<int>(device, layout::DEVICE_DUO_MODE, hw_ver == 3 ? 1 | 2 | 4 : 0);
    device[layout::DEVICE_VALID] = VALID_MARK;
    put<double>(device, layout::DEVICE_DUO_RATE, 0.0);
  }
  *numDevs = count;
  return SUCCESS;
}

SIM_EXPORT int sdrplay_api_SelectDevice(unsigned char* device) {
  const std::string serial = serial_of(device);
  const int tuner = get<int>(device, layout::DEVICE_TUNER);
  CONTROL.log(fmt::format("sdrplay_api_SelectDevice({}, tuner {}, mode {})", serial, tuner,
                          get<int>(device, layout::DEVICE_DUO_MODE)));
  if (device[layout::DEVICE_VALID] != VALID_MARK) {
    layout_fault("sdrplay_api_SelectDevice: DeviceT.valid was written");
  }
  hang_if_named("SelectDevice");
  const int result = int_setting("select_result");
  if (result != 0) return result;
  std::lock_guard guard(RSPS_LOCK);
  if (int_setting("exclusive") != 0 &&
      std::any_of(RSPS.begin(), RSPS.end(),
                  [&](const SimRsp& held) { return held.serial == serial && !held.released; })) {
    CONTROL.log(fmt::format("sdrplay_api_SelectDevice({}) busy", serial));
    return FAIL;
  }
  SimRsp& rsp = RSPS.emplace_back();
  rsp.serial = serial;
  rsp.tuner = tuner;
  for (unsigned char* ch : {rsp.channel_a.get(), rsp.channel_b.get()}) {
    ch[layout::CH_DUO_RESET_SLAVE] = RESET_SLAVE_MARK;
    ch[layout::CH_DUO_RESET_SLAVE + 1] = RESET_SLAVE_MARK;
    put<std::uint32_t>(ch, layout::CH_DX_HDR_BW, HDR_BW_MARK);
  }
  put<void*>(rsp.params.get(), layout::DEVICE_PARAMS_DEV, rsp.dev_params.get());
  put<void*>(rsp.params.get(), layout::DEVICE_PARAMS_A, rsp.channel_a.get());
  put<void*>(rsp.params.get(), layout::DEVICE_PARAMS_B,
             device[layout::DEVICE_HWVER] == 3 ? rsp.channel_b.get() : nullptr);
  put<void*>(device, layout::DEVICE_HANDLE, &rsp);
  LAST_SELECTED = &rsp;
  return SUCCESS;
}

SIM_EXPORT int sdrplay_api_ReleaseDevice(unsigned char* device) {
  CONTROL.log(fmt::format("sdrplay_api_ReleaseDevice({})", serial_of(device)));
  SimRsp& rsp = rsp_for(get<void*>(device, layout::DEVICE_HANDLE), "sdrplay_api_ReleaseDevice");
  hang_if_named("ReleaseDevice");
  rsp.streaming = false;  // also a stream a failed Uninit left running
  rsp.released = true;
  return SUCCESS;
}

SIM_EXPORT const char* sdrplay_api_GetErrorString(int err) {
  switch (err) {
    case 0:
      return "sdrplay_api_Success";
    case 1:
      return "sdrplay_api_Fail";
    case 4:
      return "sdrplay_api_GainUpdateError";
    case 5:
      return "sdrplay_api_RfUpdateError";
    case 6:
      return "sdrplay_api_FsUpdateError";
    default:
      return nullptr;
  }
}

SIM_EXPORT int sdrplay_api_GetDeviceParams(void* dev, unsigned char** deviceParams) {
  CONTROL.log("sdrplay_api_GetDeviceParams()");
  hang_if_named("GetDeviceParams");
  SimRsp& rsp = rsp_for(dev, "sdrplay_api_GetDeviceParams");
  const auto settings = CONTROL.settings();
  const int result = static_cast<int>(settings.integer("params_result", 0));
  if (result != 0) return result;
  const std::string missing = settings.text("params_missing", "");
  if (missing == "all") {
    *deviceParams = nullptr;
  } else {
    if (missing == "dev") put<void*>(rsp.params.get(), layout::DEVICE_PARAMS_DEV, nullptr);
    if (missing == "a") put<void*>(rsp.params.get(), layout::DEVICE_PARAMS_A, nullptr);
    *deviceParams = rsp.params.get();
  }
  return SUCCESS;
}

SIM_EXPORT int sdrplay_api_Init(void* dev, const unsigned char* callbackFns, void* cbContext) {
  SimRsp& rsp = rsp_for(dev, "sdrplay_api_Init");
  CONTROL.log(fmt::format("sdrplay_api_Init({})", rsp.serial));
  hang_if_named("Init");
  const auto settings = CONTROL.settings();
  const int call = ++rsp.inits;
  const bool limited = settings.has("init_failures");
  const int result = static_cast<int>(settings.integer("init_result", limited ? 1 : 0));
  if (result != 0 && (!limited || call <= settings.integer("init_failures", 0))) {
    unsigned char* error = rsp.last_error.get();
    copy_text(error + layout::ERROR_MESSAGE, layout::ERROR_SIZE - layout::ERROR_MESSAGE,
              settings.text("error_message", ""));
    copy_text(error + layout::ERROR_FUNCTION, layout::ERROR_TEXT_SIZE,
              settings.text("error_function", ""));
    put<int>(error, layout::ERROR_LINE, static_cast<int>(settings.integer("error_line", 0)));
    return result;
  }
  if (rsp.streaming) return FAIL;  // already initialised
  rsp.stream_a = callback_at<StreamCallback>(callbackFns, layout::CALLBACK_STREAM_A);
  rsp.stream_b = callback_at<StreamCallback>(callbackFns, layout::CALLBACK_STREAM_B);
  rsp.event = callback_at<EventCallback>(callbackFns, layout::CALLBACK_EVENT);
  rsp.context = cbContext;
  start_streaming(rsp);
  return SUCCESS;
}

// Returns once the stream thread has delivered its last packet, unless packets are to come
// late or the stop fails.
SIM_EXPORT int sdrplay_api_Uninit(void* dev) {
  SimRsp& rsp = rsp_for(dev, "sdrplay_api_Uninit");
  CONTROL.log(fmt::format("sdrplay_api_Uninit({})", rsp.serial));
  hang_if_named("Uninit");
  const int result = int_setting("uninit_result");
  // A thread with packets still to deliver is left to end on its own.
  if (rsp.late_packets > 0 && rsp.streamer.joinable()) rsp.streamer.detach();
  if (result != 0) return result;
  if (rsp.late_packets > 0) {
    rsp.streaming = false;
  } else {
    rsp.stop_streaming();
  }
  rsp.stream_a = nullptr;
  rsp.stream_b = nullptr;
  rsp.event = nullptr;
  rsp.context = nullptr;
  return SUCCESS;
}

#ifndef SIM_WITHOUT_UPDATE
// Logged as "sdrplay_api_Update(serial, tuner, reasons, extension reasons)".
SIM_EXPORT int sdrplay_api_Update(void* dev, int tuner, unsigned int reasonForUpdate,
                                  unsigned int reasonExt1) {
  SimRsp& rsp = rsp_for(dev, "sdrplay_api_Update");
  CONTROL.log(fmt::format("sdrplay_api_Update({}, {}, {:#x}, {:#x})", rsp.serial, tuner,
                          reasonForUpdate, reasonExt1));
  hang_if_named("Update");
  const auto settings = CONTROL.settings();
  if (++rsp.updates <= settings.integer("busy_updates", 0)) {
    return static_cast<int>(settings.integer("busy_result", 4));
  }
  return static_cast<int>(settings.integer("update_result", 0));
}
#endif

#ifndef SIM_WITHOUT_GET_LAST_ERROR
SIM_EXPORT unsigned char* sdrplay_api_GetLastError(unsigned char* device) {
  CONTROL.log("sdrplay_api_GetLastError()");
  if (device == nullptr) return nullptr;
  void* dev = get<void*>(device, layout::DEVICE_HANDLE);
  if (dev == nullptr) return nullptr;
  return rsp_for(dev, "sdrplay_api_GetLastError").last_error.get();
}
#endif

/*
 * Asks a loaded librtlsdr how many sticks are attached and builds one RtlSdrInfo per index,
 * preferring the USB product string over the device name. It then turns those records into
 * DeviceEntry items, each with an id and a label. The list_rtlsdr overloads narrow step by step,
 * from loader to table to records to entries, and a loader that fails yields an empty list. A
 * label names a stick as a channel of the KRAKENSDR_SERIALS set only when at least two of those
 * serials are attached.
 */
#include "devices/rtlsdr/rtlsdr_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "devices/c_text.hpp"

namespace tarnvik {

namespace {

// librtlsdr writes each USB descriptor string into a buffer of this size.
constexpr std::size_t USB_STRING_SIZE = 256;

std::string trimmed_field(const std::array<char, USB_STRING_SIZE>& field) {
  return without_controls(trim_white(c_field_text(field.data(), field.size())));
}

}  // namespace

RtlSdrLoader process_rtlsdr_loader() {
  return [] { return load_rtlsdr(); };
}

std::vector<RtlSdrInfo> collect_rtlsdr_devices(const RtlSdrLib& lib) {
  // Indices at or above MAX_DEVICES_PER_DRIVER are never asked about, so records and entries stop
  // at that cap even when more sticks are attached.
  const std::uint32_t count = std::min(lib.rtlsdr_get_device_count(), MAX_DEVICES_PER_DRIVER);
  std::vector<RtlSdrInfo> records;
  records.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    RtlSdrInfo info;
    info.index = i;
    if (const char* name = lib.rtlsdr_get_device_name(i)) {
      info.name = without_controls(utf8_lossy(name));
    }
    if (lib.rtlsdr_get_device_usb_strings != nullptr) {
      // The buffers are zero-filled, so a field the driver leaves unwritten reads as empty text.
      // They are read only when the call returns 0; on failure the record keeps the device name
      // and an empty serial.
      std::array<char, USB_STRING_SIZE> manufacturer{}, product{}, serial{};
      if (lib.rtlsdr_get_device_usb_strings(i, manufacturer.data(), product.data(),
                                            serial.data()) == 0) {
        info.serial = trimmed_field(serial);
        auto product_text = trimmed_field(product);
        // A blank product string keeps the name from rtlsdr_get_device_name. The serial is stored
        // even when it is empty.
        if (!product_text.empty()) info.name = std::move(product_text);
      }
    }
    records.push_back(std::move(info));
  }
  return records;
}

std::vector<RtlSdrInfo> collect_rtlsdr_devices() {
  auto lib = load_rtlsdr();
  if (!lib) return {};
  return collect_rtlsdr_devices(**lib);
}

namespace {

// How many of a KrakenSDR's serials are among the attached sticks.
std::size_t krakensdr_serials_present(std::span<const std::string> serials) {
  // Counts the distinct set serials found, not sticks: two sticks that both report 1000 count
  // once.
  return static_cast<std::size_t>(std::count_if(
      KRAKENSDR_SERIALS.begin(), KRAKENSDR_SERIALS.end(), [&](std::string_view kraken) {
        return std::find(serials.begin(), serials.end(), kraken) != serials.end();
      }));
}

std::optional<std::uint8_t> krakensdr_channel(std::size_t present, std::string_view serial) {
  // One stick that happens to carry serial 1000 is no KrakenSDR.
  if (serial.size() != 4 || present < 2) return std::nullopt;
  const auto it = std::find(KRAKENSDR_SERIALS.begin(), KRAKENSDR_SERIALS.end(), serial);
  if (it == KRAKENSDR_SERIALS.end()) return std::nullopt;
  // The channel is the serial's position in KRAKENSDR_SERIALS, so 1003 gives channel 3.
  return static_cast<std::uint8_t>(it - KRAKENSDR_SERIALS.begin());
}

}  // namespace

std::optional<std::uint8_t> krakensdr_channel(std::span<const std::string> serials,
                                              std::string_view serial) {
  return krakensdr_channel(krakensdr_serials_present(serials), serial);
}

std::vector<DeviceEntry> list_rtlsdr(const std::vector<RtlSdrInfo>& records) {
  std::vector<std::string> serials;
  serials.reserve(records.size());
  for (const auto& record : records) serials.push_back(record.serial);
  // Computed once over all records, so each label is judged against every attached serial, not
  // only those seen so far.
  const std::size_t kraken_present = krakensdr_serials_present(serials);

  std::map<std::string, unsigned, std::less<>> seen;  // sticks so far per serial
  std::vector<DeviceEntry> entries;
  entries.reserve(records.size());
  for (const auto& record : records) {
    DeviceEntry entry;
    // The id is the serial plus how many earlier sticks shared it. Serials 1000, 1000 and an
    // unreadable one give 1000/0, 1000/1 and /0, so duplicate and empty serials still get distinct
    // ids.
    entry.id = fmt::format("{}/{}", record.serial, seen[record.serial]++);
    const std::string serial_part =
        record.serial.empty() ? std::string() : fmt::format(" \u00B7 SN {}", record.serial);
    // The label's number is the index plus one. A channel label carries CH and the channel, e.g.
    // CH0 for serial 1000 when 1001 is also attached.
    if (const auto channel = krakensdr_channel(kraken_present, record.serial)) {
      entry.label =
          fmt::format("#{} KrakenSDR \u00B7 CH{}{}", record.index + 1, *channel, serial_part);
    } else {
      entry.label = fmt::format("#{} {}{}", record.index + 1, record.name, serial_part);
    }
    entry.kind = DeviceKind::RtlSdr;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<DeviceEntry> list_rtlsdr(const RtlSdrLib& lib) {
  return list_rtlsdr(collect_rtlsdr_devices(lib));
}

std::vector<DeviceEntry> list_rtlsdr(const RtlSdrLoader& load) {
  auto lib = load();
  // A failed load gives an empty list, and its error text is dropped.
  if (!lib) return {};
  return list_rtlsdr(**lib);
}

std::vector<DeviceEntry> list_rtlsdr() {
  return list_rtlsdr(process_rtlsdr_loader());
}

}  // namespace tarnvik

// A small libusb client for the emulator's own tests (not the downloader's
// code): finds a board, opens it, and speaks the boot ROM's requests and the
// boot loader's blocks.
#pragma once

#include "boardsim.h"

#include <libusb.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bsclient {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCommandSignature = 0x55434D44;   // "DMCU"
constexpr uint32_t kResponseSignature = 0x55525350;  // "PSRU"
constexpr uint8_t kOut = 0x01, kIn = 0x81;
constexpr unsigned kTimeout = 1000;

inline uint32_t crc(const Bytes& b) {
  return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

inline Bytes words(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

inline uint32_t word_at(const Bytes& b, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

// libusb context made after the Bus (the Bus is the caller's).
struct Context {
  libusb_context* ctx = nullptr;
  Context() { libusb_init(&ctx); }
  ~Context() { libusb_exit(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The board's current presence (one reference for the caller), or null.
  libusb_device* find(const boardsim::Board& board) const {
    const boardsim::BoardStatus s = board.status();
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n; ++i)
      if (libusb_get_bus_number(list[i]) == s.bus && libusb_get_device_address(list[i]) == s.address)
        found = libusb_ref_device(list[i]);
    if (list) libusb_free_device_list(list, 1);
    return found;
  }
};

class Client {
 public:
  // Opens the board's current presence and claims interface `interface`.
  Client(const Context& context, const boardsim::Board& board, int interface = 0, bool claim = true)
      : interface_(interface) {
    libusb_device* dev = context.find(board);
    if (!dev) {
      open_result = LIBUSB_ERROR_NO_DEVICE;
      return;
    }
    open_result = libusb_open(dev, &handle);
    libusb_unref_device(dev);
    if (open_result == 0 && claim) claim_result = libusb_claim_interface(handle, interface_);
  }
  ~Client() {
    if (handle) {
      if (claim_result == 0) libusb_release_interface(handle, interface_);
      libusb_close(handle);
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return handle && open_result == 0 && claim_result == 0; }

  // ---- transfers ----
  int bulk_out(const Bytes& data, int* moved = nullptr, unsigned timeout = kTimeout) {
    int t = 0;
    int r = libusb_bulk_transfer(handle, kOut, const_cast<uint8_t*>(data.data()), static_cast<int>(data.size()),
                                 &t, timeout);
    if (moved) *moved = t;
    return r;
  }
  int bulk_in(Bytes& data, int length, unsigned timeout = kTimeout) {
    data.assign(length, 0);
    int t = 0;
    int r = libusb_bulk_transfer(handle, kIn, data.data(), length, &t, timeout);
    data.resize(t);
    return r;
  }
  // Control transfer; answers libusb's result (bytes moved or an error).
  int control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, Bytes& data, uint16_t length,
              unsigned timeout = kTimeout) {
    if (!(type & 0x80)) length = static_cast<uint16_t>(data.size());
    else data.assign(length, 0);
    int r = libusb_control_transfer(handle, type, request, value, index, data.data(), length, timeout);
    if ((type & 0x80) && r >= 0) data.resize(r);
    return r;
  }

  // ---- boot ROM ----
  int rom_write(uint32_t address, uint32_t value, unsigned timeout = kTimeout) {
    Bytes payload = words({0x30000000, address, value});
    return control(0x40, 0, 0, 0, payload, 12, timeout);
  }
  int rom_jump(uint32_t address) {
    Bytes payload = words({0x00010000, address, 0});
    return control(0x40, 0, 0, 0, payload, 12);
  }
  int rom_read(uint32_t address, uint32_t& value) {
    Bytes data;
    int r = control(0xC0, 0, static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address & 0xFFFF), data, 4);
    if (r == 4) value = word_at(data, 0);
    return r;
  }

  // ---- boot loader ----
  int command(uint32_t code, uint32_t w2 = 0, uint32_t w3 = 0, uint32_t w4 = 0, uint32_t w5 = 0) {
    return bulk_out(words({kCommandSignature, code, w2, w3, w4, w5, 0, 0}));
  }
  // A 16-byte response; false when the transfer failed or it is not 16 bytes.
  bool response(std::array<uint32_t, 4>& w, unsigned timeout = kTimeout) {
    Bytes b;
    if (bulk_in(b, 16, timeout) != 0 || b.size() != 16) return false;
    for (int i = 0; i < 4; ++i) w[i] = word_at(b, 4 * i);
    return true;
  }
  // The write sequence: command 0, answer, command 1, data (padded with 32
  // zero bytes when a multiple of 64), answer. Returns the final status, or -1.
  int64_t write_sequence(uint32_t address, const Bytes& data, bool image) {
    std::array<uint32_t, 4> w{};
    Bytes sent = data;
    if (sent.size() % 64 == 0) sent.resize(sent.size() + 32, 0);
    if (command(0, image ? 7 : 2, address, image ? address : 0) || !response(w) || w[0] != kResponseSignature ||
        w[1] != 0)
      return -1;
    if (command(1, crc(sent), address, image ? address : 0)) return -1;
    if (bulk_out(sent)) return -1;
    if (!response(w) || w[0] != kResponseSignature) return -1;
    return w[1];
  }
  // The read sequence of a partition (1: memory at address, length), with
  // address and length in words 4 and 5. True when both answers were good and
  // the crc matched.
  bool read_sequence(uint32_t id, Bytes& out, uint32_t address = 0, uint32_t length = 0) {
    std::array<uint32_t, 4> first{}, last{};
    if (command(2, 8, id, address, length) || !response(first) || first[0] != kResponseSignature) return false;
    if (command(3, 8, id, address, length)) return false;
    out.clear();
    if (first[2] && bulk_in(out, static_cast<int>(first[2])) != 0) return false;
    if (!response(last) || last[0] != kResponseSignature || last[1] != 0) return false;
    return out.size() == first[2] && crc(out) == first[3];
  }

  libusb_device_handle* handle = nullptr;
  int open_result = LIBUSB_ERROR_OTHER;
  int claim_result = LIBUSB_ERROR_OTHER;

 private:
  int interface_;
};

// The transfers of a transcript, in order.
inline std::vector<boardsim::TranscriptEntry> transfers(const std::vector<boardsim::TranscriptEntry>& all) {
  std::vector<boardsim::TranscriptEntry> out;
  for (const auto& e : all)
    if (e.kind == boardsim::EntryKind::Control || e.kind == boardsim::EntryKind::BulkOut ||
        e.kind == boardsim::EntryKind::BulkIn)
      out.push_back(e);
  return out;
}

}  // namespace bsclient

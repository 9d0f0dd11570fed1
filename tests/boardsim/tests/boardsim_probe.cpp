// A plain libusb program for the boardsim program's test: it finds the
// boards, and programs one as the downloader would, then reads its result.
//   boardsim_probe list       one line per board: bus, address, manufacturer
//   boardsim_probe program    programs the first boot-loader board (exit 0 when
//                             it came back with a good result block)
//   boardsim_probe bench      times a 15 MiB data phase to the first boot-loader board
//   boardsim_probe watch MS   for MS ms, one line per board that arrives ("+BBB/DDD")
//                             or leaves ("-BBB/DDD"), the boards there at start first
//   boardsim_probe exit N     exits with N
#include <libusb.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// The command and result blocks lie 2 MiB and 3 MiB above the start of kDram. program() writes to
// these addresses and also stores them in the data it sends.
constexpr uint32_t kDram = 0x80000000, kMemfwcmd = kDram + 0x200000, kMemfwresult = kDram + 0x300000;

// Lays the values out little-endian, so 0x55434D44 becomes 44 4D 43 55. The eight words of a
// command make 32 bytes.
Bytes words(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

struct Found {
  int bus, address;
  std::string manufacturer;
};

// Lists the devices with the boards' vendor id. A board that cannot be opened, or whose string
// cannot be read, is still listed, with "?" as manufacturer. On a libusb error n is negative and
// the result is empty.
std::vector<Found> boards(libusb_context* ctx) {
  std::vector<Found> out;
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d;
    libusb_get_device_descriptor(list[i], &d);
    if (d.idVendor != 0xF7A5) continue;
    Found f{libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]), "?"};
    libusb_device_handle* h;
    if (libusb_open(list[i], &h) == 0) {
      unsigned char s[64] = {};
      // A standard GET_DESCRIPTOR request for string 1, with language id 9 and room for 64 bytes.
      int r = libusb_control_transfer(h, 0x80, 6, 0x0301, 9, s, 64, 1000);
      if (r > 2) {
        f.manufacturer.clear();
        // The text starts after the length and type bytes, as two-byte units of which the low byte
        // is kept. Both the bytes received and the descriptor's own length s[0] bound the loop:
        // "ZORV" has s[0] == 10 and is read at 2, 4, 6 and 8.
        for (int k = 2; k + 1 < r && k < s[0]; k += 2) f.manufacturer += static_cast<char>(s[k]);
      }
      libusb_close(h);
    }
    out.push_back(f);
  }
  if (list) libusb_free_device_list(list, 1);
  return out;
}

// Returns a handle with interface 0 already claimed, which the caller must release and close, or
// null. The && chain enters the body only if the open worked and the claim did not, so that handle
// is closed here. An open handle keeps its own reference to the device, so the list can be freed.
libusb_device_handle* open_at(libusb_context* ctx, int bus, int address) {
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  libusb_device_handle* h = nullptr;
  for (ssize_t i = 0; i < n; ++i)
    if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address &&
        libusb_open(list[i], &h) == 0 && libusb_claim_interface(h, 0) != 0) {
      libusb_close(h);
      h = nullptr;
    }
  if (list) libusb_free_device_list(list, 1);
  return h;
}

// True only if every byte went out. libusb takes a non-const buffer for both directions, hence the
// cast.
bool out(libusb_device_handle* h, const Bytes& b) {
  int t = 0;
  return libusb_bulk_transfer(h, 0x01, const_cast<uint8_t*>(b.data()), static_cast<int>(b.size()), &t, 5000) == 0 &&
         t == static_cast<int>(b.size());
}

// Shrinks b to what arrived. A short transfer still counts as success, so callers compare the size
// themselves.
bool in(libusb_device_handle* h, Bytes& b, int length) {
  b.assign(length, 0);
  int t = 0;
  bool ok = libusb_bulk_transfer(h, 0x81, b.data(), length, &t, 5000) == 0;
  b.resize(t);
  return ok;
}

// Reads the 16-byte answer and checks its signature in word 0 and a zero status in word 1. keep
// receives the answer even when the status is not zero.
bool answer_ok(libusb_device_handle* h, Bytes* keep = nullptr) {
  Bytes r;
  if (!in(h, r, 16) || r.size() != 16) return false;
  if (keep) *keep = r;
  uint32_t w0, w1;
  std::memcpy(&w0, &r[0], 4);
  std::memcpy(&w1, &r[4], 4);
  return w0 == 0x55525350 && w1 == 0;
}

// One download in two steps: announce the address and get an answer, then send the checksum and
// the data and get another. The && chain stops at the first failure. The data is taken by value
// because it may be padded.
bool send(libusb_device_handle* h, uint32_t address, Bytes data, bool image) {
  // A length that is a multiple of 64 grows by 32 zero bytes: 4096 becomes 4128, while 4152 stays.
  // The checksum must cover the padding, so it comes after.
  if (data.size() % 64 == 0) data.resize(data.size() + 32, 0);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  return out(h, words({0x55434D44, 0, image ? 7u : 2u, address, image ? address : 0, 0, 0, 0})) && answer_ok(h) &&
         out(h, words({0x55434D44, 1, crc, address, image ? address : 0, 0, 0, 0})) && out(h, data) && answer_ok(h);
}

// Each stage that can fail has its own exit code, from 10 for no suitable board to 15 for a board
// that did not come back in time.
int program(libusb_context* ctx) {
  std::vector<Found> found = boards(ctx);
  // The case matters: a boot loader calls itself "ZORV", a boot ROM "Zorv".
  if (found.empty() || found[0].manufacturer != "ZORV") return 10;
  const int first_address = found[0].address;
  libusb_device_handle* h = open_at(ctx, found[0].bus, found[0].address);
  if (!h) return 11;
  Bytes id;
  if (!out(h, words({0x55434D44, 4, 1, 0, 0, 0, 0, 0})) || !answer_ok(h, &id)) return 12;
  // The id is in bytes 8 and 9 of the answer, low byte first.
  std::printf("board id %u\n", id[8] | (id[9] << 8));
  // The size ends exactly after the eight bytes from 0x1030: 0x1038 is 4152.
  Bytes block(4152, 0);
  std::memcpy(&block[0x30 + 900], "PROBE-1", 7);
  std::memcpy(&block[0x1030], "Zorv", 4);
  block[0x1034] = 3, block[0x1035] = 4, block[0x1036] = 8;
  Bytes image(4096, 0x5A);
  std::memcpy(&image[64], &kMemfwresult, 4);
  std::memcpy(&image[80], &kMemfwcmd, 4);
  // The image goes last, after the blocks of data that belong to it; a failed step leaves the
  // later ones unsent.
  bool ok = send(h, kMemfwcmd, block, false) && send(h, kDram + 0xF0000, words({0x76526F5A, kMemfwcmd, kMemfwresult}), false) &&
            send(h, kDram + 0xE0000, words({0x56726F5A, 0x74536554 /* TeSt */, 0}), false) &&
            send(h, kDram + 0x100000, image, true);
  libusb_release_interface(h, 0);
  libusb_close(h);
  // Checked only after the handle is closed, so a failure does not leave it open.
  if (!ok) return 13;
  // Back for validation at another address.
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = boards(ctx);
    for (const Found& f : found) {
      // The old address may still be listed before the board leaves, so only a new one counts as
      // its return.
      if (f.manufacturer != "ZORV" || f.address == first_address) continue;
      h = open_at(ctx, f.bus, f.address);
      if (!h) continue;
      Bytes result, first;
      // Reading also takes two steps: command 2 announces the address and the 68 bytes, command 3
      // fetches them, followed by a final answer.
      bool read = out(h, words({0x55434D44, 2, 8, 1, kMemfwresult, 68, 0, 0})) && answer_ok(h) &&
                  out(h, words({0x55434D44, 3, 8, 1, kMemfwresult, 68, 0, 0})) && in(h, result, 68) && answer_ok(h);
      libusb_release_interface(h, 0);
      libusb_close(h);
      // Stays 0 when the read fails, which then gives exit code 14.
      uint32_t magic = 0;
      if (read && result.size() == 68) std::memcpy(&magic, result.data(), 4);
      std::printf("result magic %08x\n", magic);
      return magic == 0xB0329AC3 ? 0 : 14;
    }
  }
  return 15;
}

// Does the steps of send() by hand so that the clock covers only the data transfer, without the
// commands and answers.
int bench(libusb_context* ctx) {
  std::vector<Found> found = boards(ctx);
  if (found.empty() || found[0].manufacturer != "ZORV") return 10;
  libusb_device_handle* h = open_at(ctx, found[0].bus, found[0].address);
  if (!h) return 11;
  Bytes data(15 << 20, 0x5A);  // within the default usbfs budget
  data.resize(data.size() + 32, 0);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  bool ok = out(h, words({0x55434D44, 0, 2, kDram + 0x100000, 0, 0, 0, 0})) && answer_ok(h) &&
            out(h, words({0x55434D44, 1, crc, kDram + 0x100000, 0, 0, 0, 0}));
  auto start = std::chrono::steady_clock::now();
  ok = ok && out(h, data);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ok = ok && answer_ok(h);
  std::printf("15 MiB bulk write: %.1f ms, %.0f MiB/s\n", s * 1000, (data.size() / 1048576.0) / s);
  libusb_release_interface(h, 0);
  libusb_close(h);
  return ok ? 0 : 13;
}

// Compares successive snapshots of the bus. present starts empty, so the first round reports each
// board already there as an arrival; a board that changes address shows as a departure followed by
// an arrival.
int watch(libusb_context* ctx, int ms) {
  std::vector<std::pair<int, int>> present;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    std::vector<std::pair<int, int>> now;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == 0xF7A5)
        now.push_back({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])});
    }
    if (list) libusb_free_device_list(list, 1);
    for (const auto& p : present)
      if (std::find(now.begin(), now.end(), p) == now.end()) std::printf("-%03d/%03d\n", p.first, p.second);
    for (const auto& p : now)
      if (std::find(present.begin(), present.end(), p) == present.end()) std::printf("+%03d/%03d\n", p.first, p.second);
    // Output to a pipe is buffered in full by default; without the flush a reader would see the
    // lines late.
    std::fflush(stdout);
    present = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before libusb_init, so this command needs no working USB.
  if (argc >= 3 && std::string(argv[1]) == "exit") return std::atoi(argv[2]);
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return 20;
  int rc = 0;
  if (argc >= 2 && std::string(argv[1]) == "list") {
    for (const Found& f : boards(ctx)) std::printf("%03d %03d %s\n", f.bus, f.address, f.manufacturer.c_str());
  } else if (argc >= 2 && std::string(argv[1]) == "bench") {
    rc = bench(ctx);
  } else if (argc >= 2 && std::string(argv[1]) == "program") {
    rc = program(ctx);
  } else if (argc >= 3 && std::string(argv[1]) == "watch") {
    rc = watch(ctx, std::atoi(argv[2]));
  } else {
    rc = 21;
  }
  libusb_exit(ctx);
  return rc;
}

// Stand-in DRAM-init library: brings up a board's DRAM controller by the
// register writes that a board configuration file lists, each sent with the
// boot ROM's write-word request. Format of the file: README.md beside this
// file.
//
//   uint8_t kvd_dram_init(libusb_device* device, uint8_t interface_number,
//                         const char* config_path);
//
// Answers 1 when every write was acknowledged and every check held, else 0.
// A missing, empty or malformed file (or a null or empty path, or no device)
// answers 0 having sent nothing. The caller keeps its device reference; the
// library opens, claims, releases and closes the device itself.
#include <libusb.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Boot-ROM vendor requests: bRequest 0 on the control endpoint.
constexpr uint8_t kRequestTypeOut = 0x40;  // host to device, vendor, device
constexpr uint8_t kRequestTypeIn = 0xC0;   // device to host, vendor, device
constexpr uint8_t kRequest = 0;
constexpr uint32_t kWriteWordCommand = 0x30000000;  // first word of a write-word payload
constexpr unsigned kTimeoutMs = 5000;               // per request, as the downloader's own
constexpr unsigned kMaxDelayMs = 10000;             // bound of delay and expect waits
constexpr unsigned kPollIntervalMs = 1;

struct Step {
  enum Kind { Write, Expect, Delay } kind;
  uint32_t address = 0;
  uint32_t value = 0;
  uint32_t mask = 0xFFFFFFFF;
  unsigned ms = 0;
  int line = 0;
};

void complain(const char* fmt, const std::string& a, int n = 0) {
  std::fprintf(stderr, "draminit-kvd: ");
  std::fprintf(stderr, fmt, a.c_str(), n);
  std::fputc('\n', stderr);
}

bool parse_number(const std::string& text, uint32_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);  // 0x.. hexadecimal, else decimal
  if (errno || !end || *end || v > 0xFFFFFFFFull) return false;
  // strtoull with base 0 reads a leading 0 as octal; the format has no octal.
  if (text.size() > 1 && text[0] == '0' && text[1] != 'x' && text[1] != 'X') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

std::vector<std::string> words_of(std::string line) {
  for (char& c : line)
    if (c == '=' || c == ',' || c == '\t' || c == '\r') c = ' ';
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// Reads the whole file; false (with a message) when it is missing, has no
// write, or has a line that is not in the format.
bool parse(const char* path, std::vector<Step>& steps) {
  std::ifstream in(path);
  if (!in) {
    complain("cannot read %s", path);
    return false;
  }
  std::string line;
  int number = 0;
  bool any_write = false;
  while (std::getline(in, line)) {
    ++number;
    size_t comment = line.find_first_of("#;");
    if (comment != std::string::npos) line.erase(comment);
    std::vector<std::string> w = words_of(line);
    if (w.empty()) continue;
    if (w[0].front() == '[') {
      if (w.size() != 1 || w[0].back() != ']') {
        complain("%s: bad section header on line %d", path, number);
        return false;
      }
      continue;
    }
    Step s;
    s.line = number;
    bool ok = false;
    if (w[0] == "expect" && (w.size() == 4 || w.size() == 5)) {
      s.kind = Step::Expect;
      uint32_t ms = 0;
      ok = parse_number(w[1], s.address) && parse_number(w[2], s.mask) && parse_number(w[3], s.value) &&
           (w.size() == 4 || parse_number(w[4], ms)) && ms <= kMaxDelayMs && (s.address % 4) == 0;
      s.ms = ms;
    } else if (w[0] == "delay" && w.size() == 2) {
      s.kind = Step::Delay;
      uint32_t ms = 0;
      ok = parse_number(w[1], ms) && ms <= kMaxDelayMs;
      s.ms = ms;
    } else if (w.size() == 2) {
      s.kind = Step::Write;
      ok = parse_number(w[0], s.address) && parse_number(w[1], s.value) && (s.address % 4) == 0;
      any_write = any_write || ok;
    }
    if (!ok) {
      complain("%s: line %d is not a register write, expect or delay", path, number);
      return false;
    }
    steps.push_back(s);
  }
  if (!any_write) {
    complain("%s: no register write", path);
    return false;
  }
  return true;
}

bool write_word(libusb_device_handle* handle, uint32_t address, uint32_t value) {
  uint8_t payload[12];
  const uint32_t words[3] = {kWriteWordCommand, address, value};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) payload[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  int r = libusb_control_transfer(handle, kRequestTypeOut, kRequest, 0, 0, payload, sizeof payload, kTimeoutMs);
  return r == static_cast<int>(sizeof payload);
}

bool read_word(libusb_device_handle* handle, uint32_t address, uint32_t& value) {
  uint8_t b[4];
  int r = libusb_control_transfer(handle, kRequestTypeIn, kRequest, static_cast<uint16_t>(address >> 16),
                                  static_cast<uint16_t>(address & 0xFFFF), b, sizeof b, kTimeoutMs);
  if (r != static_cast<int>(sizeof b)) return false;
  value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool run(libusb_device_handle* handle, const std::vector<Step>& steps, const char* path) {
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Write:
        if (!write_word(handle, s.address, s.value)) {
          complain("%s: write of line %d not acknowledged", path, s.line);
          return false;
        }
        break;
      case Step::Delay:
        std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
        break;
      case Step::Expect: {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.ms);
        for (;;) {
          uint32_t v = 0;
          if (!read_word(handle, s.address, v)) {
            complain("%s: read of line %d not answered", path, s.line);
            return false;
          }
          if ((v & s.mask) == s.value) break;
          if (std::chrono::steady_clock::now() >= deadline) {
            complain("%s: the check of line %d does not hold", path, s.line);
            return false;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint8_t kvd_dram_init(libusb_device* device,
                                                                       uint8_t interface_number,
                                                                       const char* config_path) {
  try {
    if (!device || !config_path || !*config_path) return 0;
    std::vector<Step> steps;
    if (!parse(config_path, steps)) return 0;
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(device, &handle);
    if (r != 0) {
      complain("cannot open the board: %s", libusb_error_name(r));
      return 0;
    }
    r = libusb_claim_interface(handle, interface_number);
    if (r != 0) {
      complain("cannot claim the interface: %s", libusb_error_name(r));
      libusb_close(handle);
      return 0;
    }
    const bool ok = run(handle, steps, config_path);
    libusb_release_interface(handle, interface_number);
    libusb_close(handle);
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

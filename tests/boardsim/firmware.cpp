// What an emulated board does with what it receives: the boot ROM's vendor
// requests and DRAM controller, the boot loader's command/response protocol,
// programming, and the injected faults. Runs with BusState::m held.
#include "internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace boardsim {
namespace detail {

namespace {

constexpr uint8_t kRequestTypeVendorIn = 0xC0;   // device to host, vendor, device
constexpr uint8_t kRequestTypeVendorOut = 0x40;  // host to device, vendor, device
constexpr uint8_t kRomRequest = 0;               // bRequest of all three boot-ROM requests
constexpr uint8_t kGetStatus = 0, kGetDescriptor = 6;
constexpr uint32_t kMaxMemoryRead = 64u << 20;   // larger command-2 memory reads are refused
constexpr uint32_t kHugeLength = 0xFFFFFFF0;     // what a huge-length fault announces by default

// The top byte is cast before the shift because a byte promotes to int, and 0x80 or more shifted
// by 24 would reach the sign bit. Bytes 78 56 34 12 give 0x12345678. The caller must have four
// readable bytes at p.
uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Inverse of le32. Writing byte by byte keeps the wire order independent of the host's byte order
// and of the alignment of p.
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// Picks the faults that act on a transfer as such. The other kinds return false, so fire_faults
// neither counts nor uses them up here; they are matched where they take effect, such as in
// rom_write and queue_response. ShortControl applies to control transfers only, even when its
// endpoint is Any.
bool transfer_fault_applies(const Fault& f, Endpoint ep) {
  switch (f.kind) {
    case FaultKind::Timeout:
    case FaultKind::Pipe:
    case FaultKind::ZeroLength:
    case FaultKind::Unplug:
      return f.endpoint == Endpoint::Any || f.endpoint == ep;
    case FaultKind::ShortControl:
      return ep == Endpoint::Control &&
             (f.endpoint == Endpoint::Any || f.endpoint == Endpoint::Control);
    default:
      return false;
  }
}

// Serial and MAC offsets in the partition table by its version.
bool ptb_offsets(int version, uint32_t& serial, uint32_t& mac0) {
  // On false both outputs stay unset, so a caller has to test the result before it uses them.
  if (version != 0 && version != 1) return false;
  serial = version == 0 ? 896 : 900;
  mac0 = version == 0 ? 1960 : 1964;
  return true;
}
// Distance between two MAC records; the address takes the first 6 bytes of each. In a version 0
// table the third MAC is at 1960 + 2 * 18 = 1996.
constexpr uint32_t kMacRecordSize = 18;
constexpr uint32_t kSerialSize = 32;

}  // namespace

// Counts a match in `seen` for each fault the predicate accepts, then lets it fire once `skip`
// matches have passed and until it has fired `count` times; a count of 0 sets no limit. With skip
// 2 and count 1, the first two matches pass, the third fires (seen 3 > 2, hit 0 < 1) and the
// fourth does not. The faults are returned as copies, in list order.
std::vector<Fault> BusState::fire_faults(BoardState& board,
                                         const std::function<bool(const Fault&)>& pred) {
  std::vector<Fault> fired;
  for (FaultState& f : board.faults) {
    if (!pred(f.fault)) continue;
    f.seen++;
    if (f.seen > f.fault.skip && (f.fault.count == 0 || f.hit < f.fault.count)) {
      f.hit++;
      fired.push_back(f.fault);
    }
  }
  return fired;
}

// Stored twice: in the list that goes into the report, and in the transcript, where its place
// among the transfers shows. It does not change the board's state or answer; the callers go on as
// they see fit.
void BusState::protocol_error(BoardState& board, const std::string& text) {
  board.protocol_errors.push_back(text);
  note(board, "protocol error: " + text);
}

void BusState::note(BoardState& board, const std::string& text) {
  TranscriptEntry e;
  e.t_ms = now_ms();
  e.board = board.number;
  // A board that is off the bus has no port, so its notes keep the default bus and address.
  if (board.port) {
    e.bus = board.port->bus;
    e.address = board.port->address;
  }
  e.kind = EntryKind::Note;
  e.text = text;
  board.transcript.push_back(std::move(e));
}

// Puts the serial and the MACs of the board's spec into its partition table. The resize fills only
// added bytes with 0xFF, so existing content outside these fields survives. An unknown table
// version gets the size but no fields.
void BusState::write_ptb_fields(BoardState& board) {
  auto& ptb = board.partitions[kPartitionPtb];
  ptb.resize(kPtbSize, 0xFF);
  uint32_t serial, mac0;
  if (!ptb_offsets(board.ptb_version, serial, mac0)) return;
  std::memset(&ptb[serial], 0, kSerialSize);
  // At most 31 of the 32 bytes just cleared are overwritten, which leaves a terminating zero for
  // the readers that use strnlen.
  std::memcpy(&ptb[serial], board.spec.serial.data(), std::min<size_t>(board.spec.serial.size(), 31));
  // The spec's MACs must be set by now, as they are dereferenced without a test. Each record is
  // cleared in full first, so the 12 bytes after the address are zero.
  for (int i = 0; i < 6; ++i) {
    std::memset(&ptb[mac0 + i * kMacRecordSize], 0, kMacRecordSize);
    std::memcpy(&ptb[mac0 + i * kMacRecordSize], (*board.spec.macs)[i].data(), 6);
  }
}

// An empty result means that there is no such string, which on_control turns into a stall.
// Manufacturer and product strings depend on the mode, so a host can tell the boot ROM from the
// boot loader by them.
std::vector<uint8_t> BusState::string_descriptor(const BoardState& board, uint8_t index) const {
  if (index == 0) return {4, 3, 0x09, 0x04};  // US English only
  std::string text;
  if (index == 1) text = board.mode == Mode::Rom ? "Zorv" : "ZORV";
  else if (index == 2) text = board.spec.kind + (board.mode == Mode::Rom ? " USB Boot" : " Zorboot");
  else if (index == 3) text = board.spec.serial;
  else return {};
  // The first byte is the length of the whole descriptor, two header bytes plus two per character:
  // "ZORV" makes 10. It has to fit one byte, so a text may have at most 126 characters. Each
  // character is followed by a zero byte to form UTF-16LE.
  std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    d.push_back(static_cast<uint8_t>(c));
    d.push_back(0);
  }
  return d;
}

// Tells whether the whole range can be accessed now. The end is computed in 64 bits so that a
// range running past 4 GiB is refused instead of wrapping round to a low address. A range that
// starts below dram_start and ends above it fails even with DRAM ready, because it belongs to
// neither area as a whole.
bool BusState::memory_usable(const BoardState& board, uint32_t address, uint32_t length) const {
  uint64_t begin = address, end = static_cast<uint64_t>(address) + length;
  if (end > (1ull << 32)) return false;
  if (end <= board.dram_start) return true;  // on-chip memory and registers
  if (!board.dram_ready) return false;
  return begin >= board.dram_start && end <= static_cast<uint64_t>(board.dram_start) + board.dram_size;
}

bool BusState::rom_read(BoardState& board, uint32_t address, uint32_t& value) {
  if (!memory_usable(board, address, 4)) return false;
  value = board.memory.word(address);
  return true;
}

// Carries out one word write and describes it in `text` on both outcomes; false makes on_control
// stall the request. A write to the controller's control register can also start the DRAM, which
// changes what memory_usable accepts from then on.
bool BusState::rom_write(BoardState& board, uint32_t address, uint32_t value, std::string& text) {
  if (!memory_usable(board, address, 4)) {
    text = "write word " + hex8(value) + " to " + hex8(address) + ": not usable (DRAM not initialised?)";
    return false;
  }
  text = "write word " + hex8(value) + " to " + hex8(address);
  // The write succeeds but is dropped, so the host cannot overwrite the outcome that a controller
  // start leaves in this register.
  if (address == kDdrcStatus) return true;  // read-only
  board.memory.set_word(address, value);
  // Bit 0 starts the controller. Size and timing are read back from the words the host wrote
  // earlier, so both must be in place before this write; a zero in either makes the start fail.
  // Each further write with bit 0 set runs the start again and may turn a ready DRAM into a failed
  // one.
  if (address == kDdrcCtrl && (value & 1)) {
    uint32_t size_mb = board.memory.word(kDdrcSizeMb);
    uint32_t timing = board.memory.word(kDdrcTiming0);
    bool fail = match_fault(board, [](const Fault& f) { return f.kind == FaultKind::DramInitFails; });
    if (fail || size_mb == 0 || timing == 0) {
      board.dram_ready = false;
      // Bit 31 marks the failure and the bits from 8 up tell the cause: 0x80000200 for an injected
      // one, 0x80000100 for a missing size or timing.
      board.memory.set_word(kDdrcStatus, 0x80000000u | ((fail ? 2u : 1u) << 8));
      text += fail ? ": DRAM controller start fails (injected)"
                   : ": DRAM controller start without size or timing: fails";
    } else {
      // Worked out in 64 bits because 4096 MiB is already 2^32. The result is cut to the space
      // between dram_start and 4 GiB and to what 32 bits hold: with dram_start at 0x40000000, a
      // size of 4096 MiB becomes 0xC0000000 bytes.
      uint64_t size = static_cast<uint64_t>(size_mb) << 20;
      uint64_t room = (1ull << 32) - board.dram_start;
      board.dram_size = static_cast<uint32_t>(std::min<uint64_t>({size, room, 0xFFFFFFFFull}));
      board.dram_ready = true;
      board.memory.set_word(kDdrcStatus, 1);
      board.counters.dram_inits++;
      text += ": DRAM ready, " + std::to_string(size_mb) + " MiB";
    }
  }
  return true;
}

// ---- control transfers ----

void BusState::on_control(BoardState& board, Port& port, Urb& urb) {
  // The buffer starts with the 8-byte setup packet, whose 16-bit fields are little-endian; the
  // data stage follows it. `length` is what the request announces and `room` is what the buffer
  // really holds, so copies have to respect both.
  const uint8_t* s = urb.buffer;
  const uint8_t type = s[0], request = s[1];
  const uint16_t value = s[2] | (s[3] << 8), index = s[4] | (s[5] << 8), length = s[6] | (s[7] << 8);
  uint8_t* data = urb.buffer + 8;
  const int room = urb.length - 8;

  // Faults are decided before the request is decoded, so they hit valid and invalid requests
  // alike. If several fire at once, all of them count as hit but only the first one acts.
  std::vector<Fault> fired =
      fire_faults(board, [](const Fault& f) { return transfer_fault_applies(f, Endpoint::Control); });
  // -1 means that no cut was injected; 0 is a real value and cuts the transfer to nothing.
  int short_bytes = -1;
  if (!fired.empty()) {
    const Fault& f = fired.front();
    switch (f.kind) {
      case FaultKind::Timeout:
        // A held transfer is not completed here, so the host sees no answer to it.
        urb.held = true;
        urb.note = "no answer (injected time-out)";
        return;
      case FaultKind::Pipe:
        urb.note = "stall (injected)";
        complete_urb_locked(port, urb, -EPIPE, 0);
        return;
      case FaultKind::ZeroLength:
        urb.note = "0 bytes (injected)";
        complete_urb_locked(port, urb, 0, 0);
        return;
      case FaultKind::Unplug: {
        urb.note = "board leaves the bus (injected)";
        BoardState* b = &board;
        // The generation is taken now and handed to leave with the scheduled departure, which ties
        // that departure to the board's current presence on the bus. The transfer itself is left
        // open here.
        uint64_t gen = board.generation;
        schedule(0, [this, b, gen] { leave(*b, false, Mode::Rom, 0, gen); });
        return;
      }
      case FaultKind::ShortControl:
        short_bytes = static_cast<int>(f.bytes);
        break;
      default:
        break;
    }
  }

  // -EPIPE is the status by which usbfs reports a stalled endpoint.
  auto stall = [&](const std::string& why) {
    urb.note = why;
    complete_urb_locked(port, urb, -EPIPE, 0);
  };
  // Sends the smallest of what exists, what the host asked for and what its buffer holds, so
  // asking for 8 bytes of the 18-byte device descriptor yields 8. An injected cut lowers this
  // further but still completes with success: the host can notice it only by the count.
  auto answer = [&](const std::vector<uint8_t>& bytes, const std::string& why) {
    int n = std::min<int>({static_cast<int>(bytes.size()), length, room});
    if (short_bytes >= 0) n = std::min(n, short_bytes);
    std::memcpy(data, bytes.data(), n);
    urb.note = why + (short_bytes >= 0 ? " (cut short, injected)" : "");
    complete_urb_locked(port, urb, 0, n);
  };

  if (type & 0x80) {
    // IN requests
    if (type == 0x80 && request == kGetDescriptor) {
      const uint8_t dtype = value >> 8, dindex = value & 0xFF;
      // All descriptors come as one block: the first 18 bytes are the device descriptor and the
      // rest is the configuration.
      std::vector<uint8_t> all = descriptors(board, port);
      if (dtype == 1) return answer(std::vector<uint8_t>(all.begin(), all.begin() + 18), "device descriptor");
      if (dtype == 2 && dindex == 0)
        return answer(std::vector<uint8_t>(all.begin() + 18, all.end()), "configuration descriptor");
      if (dtype == 3) {
        std::vector<uint8_t> d = string_descriptor(board, dindex);
        if (d.empty()) return stall("no string descriptor " + std::to_string(dindex));
        return answer(d, "string descriptor " + std::to_string(dindex));
      }
      return stall("no such descriptor");
    }
    if (type == 0x80 && request == kGetStatus) return answer({0, 0}, "status");
    if (type == kRequestTypeVendorIn && request == kRomRequest && board.mode == Mode::Rom) {
      // The ROM read has no data stage for its address, so wValue carries the upper half and
      // wIndex the lower: 0x4000 and 0x0010 mean 0x40000010.
      const uint32_t address = (static_cast<uint32_t>(value) << 16) | index;
      uint32_t word = 0;
      if (length != 4) return stall("read word with wLength " + std::to_string(length));
      if (!rom_read(board, address, word))
        return stall("read word at " + hex8(address) + ": not usable (DRAM not initialised?)");
      std::string flipped;
      // The address is tested first, so reads below DRAM, such as polling a controller register,
      // neither get inverted nor use up the fault.
      if (address >= board.dram_start &&
          match_fault(board, [](const Fault& f) { return f.kind == FaultKind::FlipRead; })) {
        word = ~word;
        flipped = " (bits inverted, injected)";
      }
      uint8_t b[4];
      put32(b, word);
      return answer({b, b + 4}, "read word at " + hex8(address) + ": " + hex8(word) + flipped);
    }
    return stall("unknown IN request");
  }

  // OUT requests
  snapshot_out(urb, data, std::min<int>(length, room));
  // Bits 5 and 6 of the request type are zero for standard requests. These are acknowledged
  // without any effect on the board's state.
  if ((type & 0x60) == 0) {  // standard requests (SET_CONFIGURATION, SET_FEATURE, ...)
    if (short_bytes >= 0) {
      urb.note = "standard request ignored (cut short, injected)";
      return complete_urb_locked(port, urb, 0, std::min<int>(short_bytes, length));
    }
    urb.note = "standard request";
    return complete_urb_locked(port, urb, 0, length);
  }
  // The ROM's requests exist only while the board is in ROM mode; after the jump into the boot
  // loader the same request stalls.
  if (type != kRequestTypeVendorOut || request != kRomRequest || board.mode != Mode::Rom)
    return stall("unknown OUT request");
  if (length != 12 || room < 12) return stall("boot-ROM request with wLength " + std::to_string(length));
  // A cut request is not carried out at all, although it completes with success; the short count
  // is the host's only sign.
  if (short_bytes >= 0) {
    urb.note = "boot-ROM request ignored (cut short, injected)";
    return complete_urb_locked(port, urb, 0, std::min<int>(short_bytes, 12));
  }
  const uint32_t command = le32(data), address = le32(data + 4), word = le32(data + 8);
  if (command == kRomCmdWrite) {
    std::string text;
    if (!rom_write(board, address, word, text)) return stall(text);
    urb.note = text;
    return complete_urb_locked(port, urb, 0, 12);
  }
  if (command == kRomCmdJump) {
    board.counters.jumps++;
    board.last_jump = address;
    // An image counts as loaded if DRAM is ready, the target lies in DRAM and its first word is
    // not zero. The content is not checked beyond that.
    const bool loaded = board.dram_ready && memory_usable(board, address, 4) &&
                        address >= board.dram_start && board.memory.word(address) != 0;
    BoardState* b = &board;
    uint64_t gen = board.generation;
    unsigned back_ms = board.spec.reenum_ms;
    if (loaded) {
      urb.note = "jump to " + hex8(address) + ": the boot loader starts";
      schedule(board.spec.leave_ms,
               [this, b, gen, back_ms] { leave(*b, true, Mode::Loader, back_ms, gen); });
    } else {
      urb.note = "jump to " + hex8(address) + " where no boot loader is loaded: the board hangs";
      protocol_error(board, "jump to " + hex8(address) + " without a loaded image");
      schedule(board.spec.leave_ms, [this, b, gen] { leave(*b, false, Mode::Rom, 0, gen); });
    }
    // Both outcomes answer the jump in the same way, so success here does not prove that a boot
    // loader started. The host finds out by whether the board comes back.
    complete_urb_locked(port, urb, 0, 12);
    // Without a delay the board is gone as it answers: the host reaps the
    // answer (usbfs lets it after a disconnect) and finds no device for
    // whatever it asks next, the release of the interface included.
    if (board.spec.leave_ms == 0) fail_port_locked(port);
    return;
  }
  return stall("unknown boot-ROM command " + hex8(command));
}

// ---- bulk transfers ----

// Ends a bulk transfer that an injected fault hit after `moved` bytes; false
// when the fault leaves the transfer to the board's protocol.
bool BusState::fault_bulk_urb_locked(BoardState& board, Port& port, Urb& urb, FaultKind kind, int moved,
                                     const std::string& text) {
  // Set before the switch because the time-out and unplug cases end without calling
  // complete_urb_locked, which is handed the count in the others.
  urb.actual = moved;
  const std::string after = " after " + std::to_string(moved) + " bytes";
  switch (kind) {
    case FaultKind::Timeout:
      // Held: the bytes that moved are recorded with the transfer when it ends.
      urb.held = true;
      urb.note = "no answer" + after + " (injected time-out)";
      if (!text.empty()) urb.note += "; " + text;
      return true;
    case FaultKind::Pipe:
      urb.note = "stall" + after + " (injected)";
      complete_urb_locked(port, urb, -EPIPE, moved);
      return true;
    case FaultKind::ZeroLength:
      urb.note = "0 bytes (injected)";
      complete_urb_locked(port, urb, 0, 0);
      return true;
    case FaultKind::Unplug: {
      urb.note = "board leaves the bus" + after + " (injected)";
      BoardState* b = &board;
      const uint64_t gen = board.generation;
      schedule(0, [this, b, gen] { leave(*b, false, Mode::Rom, 0, gen); });
      return true;
    }
    default:
      return false;
  }
}

// An injected fault is handled first and may end the transfer after some of its bytes have reached
// the boot loader. Otherwise the whole transfer goes to loader_bytes, is completed, and only then
// are waiting IN transfers served, so the completion of a command comes before that of its answer.
void BusState::on_bulk_out(BoardState& board, Port& port, Urb& urb) {
  std::vector<Fault> fired =
      fire_faults(board, [](const Fault& f) { return transfer_fault_applies(f, Endpoint::BulkOut); });
  if (!fired.empty()) {
    const Fault& f = fired.front();
    const int moved = f.kind == FaultKind::ZeroLength ? 0 : std::min<int>(urb.length, static_cast<int>(f.bytes));
    const uint32_t crc = snapshot_out(urb, urb.buffer, moved);
    std::string text;
    // The bytes that moved before the fault still count for a data phase: with f.bytes at 100, a
    // 512-byte transfer adds 100 bytes to memory and checksum. Passing false for whole_transfer
    // keeps this fragment from ending the phase or being read as a command.
    if (moved > 0 && board.mode == Mode::Loader) loader_bytes(board, urb.buffer, moved, crc, false, text);
    if (fault_bulk_urb_locked(board, port, urb, f.kind, moved, text)) return;
  }
  if (board.mode == Mode::Rom) {
    urb.note = "the boot ROM has no bulk protocol";
    return complete_urb_locked(port, urb, -EPIPE, 0);
  }
  std::string text;
  const uint32_t crc = snapshot_out(urb, urb.buffer, urb.length);
  loader_bytes(board, urb.buffer, urb.length, crc, true, text);
  urb.note = text;
  complete_urb_locked(port, urb, 0, urb.length);
  serve_in_locked(board, port);
}

void BusState::on_bulk_in(BoardState& board, Port& port, Urb& urb) {
  std::vector<Fault> fired =
      fire_faults(board, [](const Fault& f) { return transfer_fault_applies(f, Endpoint::BulkIn); });
  if (!fired.empty()) {
    const Fault& f = fired.front();
    int moved = 0;
    // A fault may hand over the start of the message at the front of the queue. Those bytes are
    // consumed, so a retry continues after them instead of getting them again. The count is
    // limited by the buffer, the fault and what is left of the message.
    if (f.kind != FaultKind::ZeroLength && f.bytes > 0 && !board.in_queue.empty()) {
      const auto& msg = board.in_queue.front();
      moved = std::min<int>({urb.length, static_cast<int>(f.bytes),
                             static_cast<int>(msg.size() - board.in_offset)});
      std::memcpy(urb.buffer, msg.data() + board.in_offset, moved);
      consume_in_locked(board, moved);
    }
    if (fault_bulk_urb_locked(board, port, urb, f.kind, moved, std::string())) return;
  }
  if (board.mode == Mode::Rom) {
    urb.note = "the boot ROM has no bulk protocol";
    return complete_urb_locked(port, urb, -EPIPE, 0);
  }
  // This transfer is not served directly: it takes its turn among the port's waiting IN transfers.
  // With nothing queued it stays pending.
  serve_in_locked(board, port);
}

// Hands queued messages to waiting IN transfers in the order of the port's list. A transfer gets
// bytes from one message only, so data and the response behind it do not merge. A longer message
// spreads over several transfers: 100000 bytes read in pieces of 65536 arrive as 65536 and 34464.
void BusState::serve_in_locked(BoardState& board, Port& port) {
  for (auto& u : port.urbs) {
    if (board.in_queue.empty()) return;
    if (u->completed || u->held || u->endpoint != kEndpointIn) continue;
    const auto& msg = board.in_queue.front();
    const size_t remaining = msg.size() - board.in_offset;
    const int n = static_cast<int>(std::min<size_t>(remaining, u->length));
    std::memcpy(u->buffer, msg.data() + board.in_offset, n);
    // A device sends full packets, so if more data is left than the buffer takes and the buffer
    // does not end on a packet boundary, the last packet overflows it. With 512-byte packets, 1000
    // waiting bytes overflow a 600-byte buffer in the second packet. The bytes that did fit are
    // consumed all the same.
    const bool babble = remaining > static_cast<size_t>(u->length) && u->length % kBulkPacketSize != 0;
    // Has to be worked out before consume_in_locked, which may pop the message that `msg` refers
    // to.
    const bool response = n == 16 && msg.size() == 16 && le32(u->buffer) == kResponseSignature;
    consume_in_locked(board, n);
    if (response) {
      u->note = "response: status " + std::to_string(le32(u->buffer + 4)) + ", word 2 " +
                hex8(le32(u->buffer + 8)) + ", word 3 " + hex8(le32(u->buffer + 12));
    } else if (u->note.empty()) {
      u->note = "data";
    }
    complete_urb_locked(port, *u, babble ? -EOVERFLOW : 0, n);
  }
}

// ---- the boot loader's command/response protocol ----

void BusState::queue_response(BoardState& board, int command, uint32_t status, uint32_t word2,
                              uint32_t word3) {
  // Builds the 16-byte answer as four little-endian words and lets the injected faults alter them
  // before it is queued. All faults that fire are applied in turn, so they can combine: BadCrc
  // followed by ZeroCrc leaves 0. A fault with a negative command matches the answers to all
  // commands.
  uint32_t w[4] = {kResponseSignature, status, word2, word3};
  for (const Fault& f : fire_faults(board, [command](const Fault& f) {
         return (f.kind == FaultKind::BadSignature || f.kind == FaultKind::BadStatus ||
                 f.kind == FaultKind::BadLength || f.kind == FaultKind::BadCrc ||
                 f.kind == FaultKind::HugeLength || f.kind == FaultKind::ZeroCrc) &&
                (f.command < 0 || f.command == command);
       })) {
    if (f.kind == FaultKind::BadSignature) w[0] = 0x55525351;
    if (f.kind == FaultKind::BadStatus) w[1] = 1;
    // Announces four bytes more than there are: 4096 becomes 4100.
    if (f.kind == FaultKind::BadLength) w[2] += 4;
    if (f.kind == FaultKind::BadCrc) w[3] = ~w[3];
    if (f.kind == FaultKind::HugeLength) w[2] = f.bytes ? f.bytes : kHugeLength;
    if (f.kind == FaultKind::ZeroCrc) w[3] = 0;
    note(board, std::string("response to command ") + std::to_string(command) + ": " +
                    fault_kind_name(f.kind) + " (injected)");
  }
  std::vector<uint8_t> bytes(16);
  for (int i = 0; i < 4; ++i) put32(&bytes[4 * i], w[i]);
  push_in_locked(board, std::move(bytes));
}

// in_pushed counts messages, not bytes, and is never reduced here; compared with in_taken, it
// tells whether a given message has been collected.
void BusState::push_in_locked(BoardState& board, std::vector<uint8_t> bytes) {
  board.in_queue.push_back(std::move(bytes));
  board.in_pushed++;
}

// Advances within the front message and removes it once its last byte is taken. The queue must not
// be empty, and n must not exceed what is left of that message.
void BusState::consume_in_locked(BoardState& board, size_t n) {
  board.in_offset += n;
  if (board.in_offset < board.in_queue.front().size()) return;
  board.in_queue.pop_front();
  board.in_offset = 0;
  board.in_taken++;
  // Programming waits until the host has collected the answer to the image. If that answer was the
  // fifth message pushed, the trigger is 5 and the start comes with the fifth one taken; a host
  // that does not read it gets no programming.
  if (board.pending_program >= 0 && board.in_taken >= board.program_trigger) {
    BoardState* b = &board;
    size_t index = static_cast<size_t>(board.pending_program);
    uint64_t gen = board.generation;
    // Cleared before the work is scheduled, so that messages taken later do not start the same
    // program again.
    board.pending_program = -1;
    board.programs[index].started_ms = now_ms();
    schedule(board.spec.program_ms, [this, b, index, gen] {
      // Scheduled work runs without the mutex, so it is taken here, and the generation is compared
      // only under it.
      std::unique_lock<std::mutex> lock(m);
      if (b->generation != gen) return;  // it left the bus meanwhile
      finish_programming(*b, index);
    });
  }
}

void BusState::loader_bytes(BoardState& board, const uint8_t* data, size_t length, uint32_t crc,
                            bool whole_transfer, std::string& text) {
  // Routes received bytes by stage. Outside a data phase a transfer has to be a complete command
  // block; inside one everything is data, even bytes that look like a command.
  LoaderState& L = board.loader;
  if (L.stage != LoaderState::Stage::DataOut) {
    if (!whole_transfer) {
      text = "part of a command block: ignored";
      return;
    }
    loader_command(board, data, length, text);
    return;
  }
  // Each piece is checked again, since command 0 could test only the first address. One piece that
  // does not fit clears target_ok for the rest of the phase: nothing more is stored, but counting
  // and checksum go on so that the phase can end normally.
  if (L.target_ok) {
    if (memory_usable(board, L.address + static_cast<uint32_t>(L.received), static_cast<uint32_t>(length)))
      board.memory.write(L.address + static_cast<uint32_t>(L.received), data, length);
    else
      L.target_ok = false;
  }
  // Extends the running checksum from the one already computed for this piece, without reading the
  // data again. `crc` must cover exactly these `length` bytes, and the phase starts from 0, the
  // CRC-32 of no data.
  L.crc = static_cast<uint32_t>(crc32_combine(L.crc, crc, static_cast<z_off_t>(length)));
  L.received += length;
  text = "data phase: " + std::to_string(length) + " bytes";
  // A 1024-byte transfer keeps the phase open, while 1000 bytes (remainder 40) end it. An empty
  // transfer has remainder 0 and does not end it either. With whole transfers only, data whose
  // total is a multiple of 64 therefore cannot end the phase right at its last byte.
  if (!whole_transfer || length % kDataPhaseUnit == 0) return;

  // A transfer whose length is not a multiple of 64 ends the data phase.
  const bool image = L.opening[2] == 7;
  const bool crc_ok = L.crc == L.expected_crc;
  // An unusable address takes precedence over a checksum mismatch: 2 is the address, 3 the
  // checksum, 0 success.
  const uint32_t status = !L.target_ok ? 2 : crc_ok ? 0 : 3;
  text += "; data phase ends: " + std::to_string(L.received) + " bytes at " + hex8(L.address) +
          ", crc32 " + hex8(L.crc) + (crc_ok ? " (as announced)" : " (announced " + hex8(L.expected_crc) + ")");
  if (!L.target_ok) protocol_error(board, "data phase to an unusable address " + hex8(L.address));
  else if (!crc_ok)
    protocol_error(board, "data phase crc32 " + hex8(L.crc) + " differs from the announced " +
                              hex8(L.expected_crc));
  // This is the answer to command 1, which got none when it arrived. It has to be queued before
  // in_pushed is read as the trigger below.
  queue_response(board, 1, status, 0, 0);
  if (status == 0 && image) {
    board.counters.images_received++;
    ProgramRecord rec;
    rec.load_address = L.address;
    rec.size = static_cast<uint32_t>(L.received);
    rec.crc32 = L.crc;
    // Provisional: consume_in_locked sets it again when programming really starts.
    rec.started_ms = now_ms();
    board.programs.push_back(rec);
    board.phase = Phase::Programming;
    text += "; programming starts once the answer is taken";
    board.pending_program = static_cast<int>(board.programs.size() - 1);
    board.program_trigger = board.in_pushed;  // the answer just queued
  }
  // Resets the board's own state, as L is a reference to it. The program record has copied
  // address, size and checksum by now.
  L = LoaderState();
  cv.notify_all();
}

void BusState::loader_command(BoardState& board, const uint8_t* data, size_t length, std::string& text) {
  LoaderState& L = board.loader;
  // Such a transfer gets no response and leaves the stage as it was, so a host waiting for an
  // answer sees none. Testing the length first keeps le32 within the data.
  if (length != 32 || le32(data) != kCommandSignature) {
    text = "not a command block (" + std::to_string(length) + " bytes): ignored";
    protocol_error(board, "expected a 32-byte command block, got " + std::to_string(length) +
                              " bytes" + (length >= 4 ? " starting " + hex8(le32(data)) : ""));
    return;
  }
  std::array<uint32_t, 8> w;
  for (int i = 0; i < 8; ++i) w[i] = le32(data + 4 * i);
  // Compares the words from `from` to 7 with those of the command that opened the exchange.
  // Callers start at 3 because words 1 and 2, the command number and its argument, may differ.
  auto same_as_opening = [&](int from) {
    for (int i = from; i < 8; ++i)
      if (w[i] != L.opening[i]) return false;
    return true;
  };
  auto stage_name = [](LoaderState::Stage s) {
    switch (s) {
      case LoaderState::Stage::Idle: return "idle";
      case LoaderState::Stage::AwaitStart: return "waiting for command 1";
      case LoaderState::Stage::DataOut: return "in a data phase";
      case LoaderState::Stage::AwaitSend: return "waiting for command 3";
    }
    return "?";
  };
  char buf[200];
  std::snprintf(buf, sizeof buf, "command %u [%08x %08x %08x %08x %08x %08x]", w[1], w[2], w[3], w[4],
                w[5], w[6], w[7]);
  text = buf;

  switch (w[1]) {
    case 0: {  // ready to receive data
      if (L.stage != LoaderState::Stage::Idle)
        protocol_error(board, std::string("command 0 while ") + stage_name(L.stage));
      // A command 0 out of turn is recorded as an error but still obeyed: it drops the unfinished
      // exchange and opens a new one. The wrong words reported below do not stop it either.
      L = LoaderState();
      L.opening = w;
      L.address = w[3];
      if (w[2] != 2 && w[2] != 7) protocol_error(board, "command 0 with word 2 = " + std::to_string(w[2]));
      if (w[2] == 7 && w[4] != w[3]) protocol_error(board, "command 0 for an image: word 4 differs from word 3");
      if (w[2] == 2 && w[4] != 0) protocol_error(board, "command 0 for a block: word 4 is not 0");
      if (w[5] || w[6] || w[7]) protocol_error(board, "command 0: words 5-7 are not 0");
      // The length is not known yet, so only the first byte is tested; loader_bytes checks the
      // rest as it arrives.
      L.target_ok = memory_usable(board, w[3], 1);
      L.stage = LoaderState::Stage::AwaitStart;
      text += L.target_ok ? ": ready to receive at " + hex8(w[3]) : ": address not usable";
      queue_response(board, 0, L.target_ok ? 0 : 1, 0, 0);
      break;
    }
    case 1: {  // start to receive data
      if (L.stage != LoaderState::Stage::AwaitStart) {
        protocol_error(board, std::string("command 1 while ") + stage_name(L.stage));
        // Without a valid command 0 there is no address to store to. The data phase is opened
        // anyway with an unusable target, so the data that follows is swallowed instead of being
        // taken for commands, and the phase ends with status 2.
        L = LoaderState();
        L.opening = w;
        L.target_ok = false;
      } else if (!same_as_opening(3)) {
        protocol_error(board, "command 1: words 3-7 differ from command 0");
      }
      L.expected_crc = w[2];
      L.crc = 0;
      L.received = 0;
      // No response is queued here; it follows from loader_bytes when the data phase ends.
      L.stage = LoaderState::Stage::DataOut;
      text += ": data phase starts, crc32 " + hex8(w[2]) + " announced";
      break;
    }
    case 2: {  // ready to send
      if (L.stage != LoaderState::Stage::Idle)
        protocol_error(board, std::string("command 2 while ") + stage_name(L.stage));
      // Command 2 fixes the content: the item is copied now, and its size and checksum are
      // announced. Command 3 sends this copy, so later changes to memory or partitions do not make
      // it differ from the announcement.
      L = LoaderState();
      L.opening = w;
      if (w[2] != 8) protocol_error(board, "command 2 with word 2 = " + std::to_string(w[2]));
      if (w[6] || w[7]) protocol_error(board, "command 2: words 6-7 are not 0");
      const uint32_t id = w[3];
      L.item.clear();
      if (id == kPartitionMemory) {
        if (w[5] > kMaxMemoryRead || !memory_usable(board, w[4], w[5])) {
          L.item_status = 1;
          text += ": memory " + hex8(w[4]) + " +" + std::to_string(w[5]) + " not readable";
        } else {
          L.item.resize(w[5]);
          board.memory.read(w[4], L.item.data(), w[5]);
          text += ": memory " + hex8(w[4]) + " +" + std::to_string(w[5]);
        }
      } else if (id >= 10 && id <= 16) {
        // Words 4 and 5 are ignored for a partition: a run that also reads
        // memory sends its address and length in every request.
        auto it = board.partitions.find(id);
        // A known id without stored content is no error: the item stays empty and is announced
        // with 0 bytes.
        if (it != board.partitions.end()) L.item = it->second;
        text += std::string(": partition ") + partition_name(id) + ", " + std::to_string(L.item.size()) + " bytes";
      } else {
        L.item_status = 1;
        text += ": unknown partition id " + hex8(id);
      }
      // Set after a failure too, so a command 3 that follows is accepted and reports the same item
      // status.
      L.stage = LoaderState::Stage::AwaitSend;
      queue_response(board, 2, L.item_status, static_cast<uint32_t>(L.item.size()),
                     crc32_of(L.item.data(), L.item.size()));
      break;
    }
    case 3: {  // send data
      if (L.stage != LoaderState::Stage::AwaitSend) {
        protocol_error(board, std::string("command 3 while ") + stage_name(L.stage));
        L = LoaderState();
        queue_response(board, 3, 1, 0, 0);
        text += ": refused";
        break;
      }
      if (w[2] != 8) protocol_error(board, "command 3 with word 2 = " + std::to_string(w[2]));
      if (!same_as_opening(3)) protocol_error(board, "command 3: words 3-7 differ from command 2");
      // Size, checksum and status are saved first, because the item is moved into the queue and
      // the state is reset before the response is built.
      const uint32_t size = static_cast<uint32_t>(L.item.size());
      const uint32_t crc = crc32_of(L.item.data(), L.item.size());
      const uint32_t status = L.item_status;
      // Data and response are separate messages, data first. An empty item sends no data message,
      // so the host's first read returns the response.
      if (size) push_in_locked(board, std::move(L.item));
      text += ": sends " + std::to_string(size) + " bytes";
      L = LoaderState();
      queue_response(board, 3, status, size, crc);
      break;
    }
    case 4: {  // board id
      if (L.stage != LoaderState::Stage::Idle)
        protocol_error(board, std::string("command 4 while ") + stage_name(L.stage));
      // Needs no earlier command and leaves no state behind; the id travels in word 2 of the
      // response, so no data phase follows.
      L = LoaderState();
      if (w[2] != 1) protocol_error(board, "command 4 with word 2 = " + std::to_string(w[2]));
      text += ": board id " + std::to_string(board.board_id);
      queue_response(board, 4, 0, static_cast<uint32_t>(board.board_id), 0);
      break;
    }
    default:
      protocol_error(board, "unknown command " + std::to_string(w[1]));
      // Drops an exchange in progress as well, so the host has to begin again after the error
      // status.
      L = LoaderState();
      queue_response(board, static_cast<int>(w[1]), 1, 0, 0);
      break;
  }
}

// ---- programming ----

void BusState::finish_programming(BoardState& board, size_t index) {
  // Called from the timer set in consume_in_locked, with the mutex held. It works from what the
  // host left in DRAM: a record at a fixed offset, valid only if its magic matches, gives the
  // addresses of the parameter block and of the result block.
  ProgramRecord& rec = board.programs[index];
  const uint32_t fw = board.dram_start + kFwInfoOffset;
  const bool fw_ok = board.memory.word(fw) == kFwInfoMagic;
  const uint32_t memfwcmd = fw_ok ? board.memory.word(fw + 4) : 0;
  const uint32_t memfwresult = fw_ok ? board.memory.word(fw + 8) : 0;
  std::string text = "programming done";
  if (fw_ok) {
    std::vector<uint8_t> block(kParamBlockSize);
    board.memory.read(memfwcmd, block.data(), block.size());
    ParameterBlock& p = rec.params;
    p.memfwcmd = memfwcmd;
    // The stamp inside the block decides whether the rest is read; without it the parameters stay
    // at their defaults and only the address is recorded.
    p.present = le32(&block[0x1030]) == kParamStamp;
    if (p.present) {
      for (int i = 0; i < 8; ++i) p.cmd[i] = le32(&block[4 * i]);
      p.ptb.assign(block.begin() + kParamPtbOffset, block.begin() + kParamPtbOffset + kPtbSize);
      p.version = {block[0x1034], block[0x1035], block[0x1036]};
      uint32_t serial, mac0;
      if (ptb_offsets(board.ptb_version, serial, mac0)) {
        // The length is bounded because a serial that fills all 32 bytes has no terminating zero.
        p.serial.assign(reinterpret_cast<const char*>(&p.ptb[serial]),
                        strnlen(reinterpret_cast<const char*>(&p.ptb[serial]), kSerialSize));
        for (int i = 0; i < 6; ++i) std::memcpy(p.macs[i].data(), &p.ptb[mac0 + i * kMacRecordSize], 6);
      }
      board.partitions[kPartitionPtb] = p.ptb;  // the board keeps what it was given
    } else {
      protocol_error(board, "no program parameter block (stamp \"Zorv\") at memfwcmd " + hex8(memfwcmd));
    }
  } else {
    // Missing firmware information does not stop programming: the image is still stored and the
    // board still reboots, but there are no parameters and no result block.
    protocol_error(board, "no firmware-info record at " + hex8(fw) + " when programming");
  }
  // Read from DRAM now and not kept from the transfer, so changes the host made to the memory
  // after the image arrived end up in the partition.
  std::vector<uint8_t> image(rec.size);
  board.memory.read(rec.load_address, image.data(), image.size());
  board.partitions[12] = std::move(image);  // "pri" holds the programmed firmware
  if (fw_ok && board.write_result) {
    // The block is a magic word, a zero word and 15 result words, 68 bytes in all; result word i
    // is at offset 8 + 4 * i, the last at 64.
    board.memory.set_word(memfwresult, kResultMagic);
    board.memory.set_word(memfwresult + 4, 0);
    for (int i = 0; i < 15; ++i) board.memory.set_word(memfwresult + 8 + 4 * i, board.result_words[i]);
    rec.result_written = true;
    rec.memfwresult = memfwresult;
    text += ", result block at " + hex8(memfwresult);
  }
  const uint32_t bi = board.dram_start + kBoardInfoOffset;
  // The mode comes from the board-info record as it stands at the end of programming; without the
  // magic it counts as 0.
  rec.init_mode = board.memory.word(bi) == kBoardInfoMagic ? board.memory.word(bi + 4) : 0;
  // AlwaysReturn ignores the mode, FollowInitMode comes back only for the test mode, and with
  // other settings the board stays away.
  const bool back = board.spec.validation == Validation::AlwaysReturn ||
                    (board.spec.validation == Validation::FollowInitMode && rec.init_mode == kInitModeTest);
  rec.returned = back;
  rec.finished_ms = now_ms();
  board.counters.programs_done++;
  text += back ? "; reboots into the boot loader for validation" : "; reboots and stays away";
  note(board, text);
  BoardState* b = &board;
  uint64_t gen = board.generation;
  unsigned back_ms = board.spec.reenum_ms;
  // `back` decides whether leave lets the board reappear in boot-loader mode after back_ms.
  schedule(0, [this, b, gen, back, back_ms] { leave(*b, back, Mode::Loader, back_ms, gen); });
  cv.notify_all();
}

// ---- reports ----

Report BusState::report_locked(const BoardState& board) const {
  // Returns a snapshot by value, so the caller can go on using it while the board changes.
  // Addresses from the memory records are filled in only if the magic of their record matches;
  // otherwise they keep their defaults.
  Report r;
  r.board = board.number;
  r.kind = board.spec.kind;
  r.vendor_id = board.vendor_id;
  r.product_id = board.product_id;
  r.board_id = board.board_id;
  r.phase = board.phase;
  r.presences = board.presences;
  const uint32_t bi = board.dram_start + kBoardInfoOffset;
  r.board_info_present = board.memory.word(bi) == kBoardInfoMagic;
  if (r.board_info_present) {
    r.board_info_mode = board.memory.word(bi + 4);
    r.board_info_tag = board.memory.word(bi + 8);
  }
  const uint32_t fw = board.dram_start + kFwInfoOffset;
  r.fw_info_present = board.memory.word(fw) == kFwInfoMagic;
  if (r.fw_info_present) {
    r.memfwcmd = board.memory.word(fw + 4);
    r.memfwresult = board.memory.word(fw + 8);
  }
  r.dram_ready = board.dram_ready;
  auto it = board.partitions.find(kPartitionPtb);
  uint32_t serial, mac0;
  // Serial and MACs are read from the stored table, not from the spec, so after programming they
  // show what the host wrote. The size test comes before the fixed offsets are used.
  if (it != board.partitions.end() && it->second.size() >= kPtbSize && ptb_offsets(board.ptb_version, serial, mac0)) {
    const auto& ptb = it->second;
    r.serial.assign(reinterpret_cast<const char*>(&ptb[serial]),
                    strnlen(reinterpret_cast<const char*>(&ptb[serial]), kSerialSize));
    for (int i = 0; i < 6; ++i) std::memcpy(r.macs[i].data(), &ptb[mac0 + i * kMacRecordSize], 6);
  }
  r.programs = board.programs;
  r.protocol_errors = board.protocol_errors;
  r.open_intervals = board.intervals;
  r.jumps = board.counters.jumps;
  r.last_jump_address = board.last_jump;
  return r;
}

}  // namespace detail
}  // namespace boardsim

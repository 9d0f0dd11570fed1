// boardsim: emulated Zorv boards on an emulated USB bus, reached through the
// real, unmodified libusb.
//
// A Bus owns a umockdev testbed (a private /sys and /dev tree). Every Board
// put on it appears to libusb as a USB device with vendor 0xF7A5, the product
// id of its board kind, one configuration with one interface and a bulk OUT
// (0x01) and bulk IN (0x81) endpoint of 512-byte packets. The board answers
// usbfs requests like the boot ROM or the boot loader of a real board.
//
// HOW A TEST MUST RUN
//  * Under the umockdev preload: the process starts with
//    LD_PRELOAD=libumockdev-preload.so.0 (zorv_add_test(... WRAPPER
//    umockdev-wrapper), or `umockdev-wrapper PROGRAM`). Bus's constructor
//    aborts with a message when the preload is missing.
//  * Make the Bus BEFORE the code under test calls libusb_init(): libusb finds
//    /sys and /dev through the testbed only after it exists. Keep the Bus
//    alive until after libusb_exit(); destroy it last. Its end closes every
//    node's request socket, and the preload ends a process whose request
//    then finds its socket closed: end the code's USB work (its sessions,
//    event threads and libusb context) first.
//  * TMPDIR must be short (tests/run_test.sh gives /tmp/zt.XXXXXX/tmp): the
//    testbed lives in $TMPDIR/umockdev.XXXXXX and the per-device Unix sockets
//    under it must stay within 108 bytes, or every USB call silently fails.
//  * One Bus per process at a time.
//  * Waits never poll: they sleep on a condition variable. An idle board with
//    an open handle and a libusb event thread costs no CPU.
//
// THREADS
//  Every public member function may be called from any thread. Boards are
//  served on umockdev's worker thread and timed behaviour (programming, the
//  jump's re-enumeration) runs on a timer thread of the Bus; both never block
//  on the caller. Callbacks are not offered: wait for states instead.
//
// TIMES
//  Times in transcripts and reports are milliseconds since the Bus was made
//  (steady clock, fractional).
//
// EXAMPLE
//   boardsim::Bus bus;                                   // before libusb_init
//   boardsim::Board& rom = bus.add_board("kind=K7r,mode=rom");
//   boardsim::Board& bl = bus.add_board("kind=K7r,mode=loader,info=AuTo,serial=SN1");
//   ... start the code under test (it calls libusb_init and finds both) ...
//   QVERIFY(rom.wait_arrivals(2, boardsim::Millis(5000)));   // back after its jump
//   QVERIFY(bl.wait_programs_done(1, boardsim::Millis(5000)));
//   boardsim::Report r = bl.report();                    // r.programs[0].params.serial, ...
//   bl.unplug();                                         // libusb sees it leave
//
// FOUR-CHARACTER CODES
//  Init modes are four ASCII letters in a little-endian 32-bit word, the first
//  letter in the lowest byte ("NoRm" = 0x6D526F4E).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

using Millis = std::chrono::milliseconds;

// Init modes of the board-info record.
constexpr uint32_t kInitModeNormal = 0x6D526F4E;  // "NoRm"
constexpr uint32_t kInitModeAuto = 0x6F547541;    // "AuTo"
constexpr uint32_t kInitModeStop = 0x704F7453;    // "StOp"
constexpr uint32_t kInitModeTest = 0x74536554;    // "TeSt"

// Text of a four-character code ("NoRm"), and back (0 for a bad text).
std::string fourcc_text(uint32_t code);
uint32_t fourcc_code(const std::string& text);

enum class Mode { Rom, Loader };

// Where a board is now.
enum class Phase {
  Away,         // not on the bus (unplugged, rebooting, or gone after programming)
  Rom,          // on the bus, in the boot ROM (manufacturer "Zorv")
  Loader,       // on the bus, in the boot loader (manufacturer "ZORV")
  Programming,  // on the bus in the boot loader, flashing a received image
};
const char* phase_name(Phase phase);  // "away", "rom", "loader", "programming"

// After programming: does the board come back in boot-loader mode?
enum class Validation {
  FollowInitMode,  // comes back only when its board-info record says "TeSt" (default)
  AlwaysReturn,
  NeverReturn,
};

// Which transfers a fault applies to.
enum class Endpoint { Any, Control, BulkOut, BulkIn };

enum class FaultKind {
  // Transfer faults (count matching transfers; `bytes` = bytes that the faulty
  // transfer moves before failing).
  Timeout,       // the board never completes it: the host's time-out ends it (LIBUSB_ERROR_TIMEOUT)
  Pipe,          // a stall: LIBUSB_ERROR_PIPE
  ZeroLength,    // completes at once, successfully, having moved 0 bytes (nothing consumed)
  ShortControl,  // a control transfer completes with `bytes` bytes (IN: the first bytes of the
                 // answer; OUT: the request is ignored)
  Unplug,        // the board leaves the bus during the transfer (it fails with NO_DEVICE) and
                 // stays away until replug()
  // Interface requests (count claims or releases).
  RefuseClaim,    // LIBUSB_ERROR_BUSY
  RefuseRelease,  // LIBUSB_ERROR_OTHER
  // Boot-loader response blocks (count the 16-byte responses; `command` filters by the
  // command (0..4) that the response answers; -1 any).
  BadSignature,  // word 0 is not "PSRU"
  BadStatus,     // word 1 (status) is 1
  BadLength,     // word 2 is off by 4 (for command 2: the announced length; for 4: the board id)
  BadCrc,        // word 3 (crc32) is inverted
  HugeLength,    // word 2 is `bytes`, or 0xFFFFFFF0 when `bytes` is 0 (a length no one can read)
  ZeroCrc,       // word 3 (crc32) is 0, the crc32 of no data
  // Boot-ROM read-word requests of DRAM (count those reads only).
  FlipRead,      // the word read back has every bit inverted
  // DRAM controller.
  DramInitFails,  // the controller reports failure after its start bit (see README)
};
const char* fault_kind_name(FaultKind kind);  // the spec word: "timeout", "pipe", ...

struct Fault {
  FaultKind kind = FaultKind::Timeout;
  Endpoint endpoint = Endpoint::Any;  // transfer faults only
  int command = -1;                   // response faults only: 0..4, or -1 for any
  unsigned skip = 0;                  // matching events that pass untouched first
  unsigned count = 1;                 // matching events that get the fault; 0 = all from then on
  uint32_t bytes = 0;                 // see FaultKind
};

// One emulated board. Everything not set is taken from the board kind's
// board.conf in the catalogue (Product, Id, DramStartAddress, PtbVersion).
struct BoardSpec {
  std::string kind = "K7r";  // board folder of the catalogue
  Mode mode = Mode::Rom;
  // A board-info record already in memory at DRAM start + 0xE0000 with this init mode
  // (kInitMode...); nullopt: none there.
  std::optional<uint32_t> info;
  uint32_t info_tag = 0;  // its board tag
  std::string serial;     // default "ZB" + kind + two-digit board number, e.g. "ZBK7r01"
  // MAC addresses in the partition table: eth0, eth1, wifi0, wifi1, usb0, usb1.
  // Default 02:5a:42:NN:00:i (NN = board number, i = index); all-zero = none.
  std::optional<std::array<std::array<uint8_t, 6>, 6>> macs;
  unsigned program_ms = 100;    // how long programming an image takes
  unsigned reenum_ms = 20;      // time off the bus when it re-enumerates (jump, reboot)
  unsigned leave_ms = 5;        // delay between a jump request's answer and leaving the bus;
                                // 0: gone as it answers (the host's next request finds no device)
  // Timed presence, for boards that come and go on their own (0: off):
  unsigned plug_ms = 0;    // add_board returns at once; the board arrives this much later
  unsigned unplug_ms = 0;  // this long after its first arrival it leaves the bus...
  unsigned replug_ms = 0;  // ...and comes back this much later at a new address (needs unplug_ms)
  uint8_t interface_number = 0;
  Validation validation = Validation::FollowInitMode;
  // libusb_open fails (LIBUSB_ERROR_IO) while set. Mind that every failed
  // open() costs the client process one of the umockdev preload's 50 slots
  // for device descriptors, for good: refuse a handful of opens, not hundreds.
  bool refuse_open = false;
  std::vector<Fault> faults;
  // Overrides of the catalogue (0 / -1: from board.conf).
  uint16_t vendor_id = 0;  // 0: the chip maker's 0xF7A5
  uint16_t product_id = 0;
  int board_id = -1;
  uint32_t dram_start = 0;
  int ptb_version = -1;
  // DRAM of a board made in boot-loader mode (ready from the start). A boot-ROM
  // board gets the size its DRAM-init configuration writes to the controller.
  uint32_t dram_size = 0x10000000;
  int bus = 0;                      // bus number; 0 = the Bus's default (1)
};

// Parses the boardsim --board syntax ("kind=K7r,mode=loader,info=AuTo,...",
// see README.md). Throws std::invalid_argument with a message on a bad spec.
BoardSpec parse_spec(const std::string& text);

// One address that a board had on the bus.
struct Presence {
  int bus = 0;
  int address = 0;
  std::string node;  // "BusID#001.DevID#005"
  Mode mode = Mode::Rom;
  double arrived_ms = 0;
  double left_ms = -1;  // -1 while still there
};

struct BoardStatus {
  Phase phase = Phase::Away;
  int bus = 0;        // of the current (or last) presence
  int address = 0;    // of the current (or last) presence
  std::string node;   // of the current (or last) presence
  unsigned arrivals = 0;         // times it came on the bus (the first plug counts)
  unsigned departures = 0;       // times it left the bus
  unsigned jumps = 0;            // boot-ROM jump requests taken
  unsigned images_received = 0;  // firmware images received whole and intact
  unsigned programs_done = 0;    // programming runs finished
  unsigned dram_inits = 0;       // successful DRAM controller starts
  unsigned open_handles = 0;     // handles open now (all presences)
  unsigned opens = 0;            // libusb_open calls that reached it
};

enum class EntryKind {
  Control,  // a control transfer (setup packet in `setup`)
  BulkOut,
  BulkIn,
  Open,     // a handle was opened
  Close,    // a handle was closed
  Claim,    // claim interface (`setup[0]` = interface number)
  Release,  // release interface
  Arrive,   // the board came on the bus
  Leave,    // the board left the bus
  Note,     // what the board made of it ("command 2 partition 16", "programming done", ...)
};
const char* entry_kind_name(EntryKind kind);

struct TranscriptEntry {
  double t_ms = 0;     // when it ended (for transfers: completed, failed or cancelled)
  int board = 0;       // Board::number()
  int bus = 0;
  int address = 0;
  EntryKind kind = EntryKind::Note;
  uint8_t endpoint = 0;            // 0x00 control, 0x01 OUT, 0x81 IN
  std::array<uint8_t, 8> setup{};  // control transfers
  int requested = 0;               // bytes asked (control: wLength)
  int actual = 0;                  // bytes moved
  // "ok", "timeout" (cancelled by the host's time-out or libusb_cancel),
  // "stall", "nodev", "overflow", "refused", or "" for events.
  std::string result;
  std::vector<uint8_t> data;  // the bytes moved, at most the first 8192 of them
  uint32_t crc32 = 0;         // zlib crc32 of all bytes moved
  std::string text;           // Note text; for transfers what the board made of it
};

struct OpenInterval {
  int bus = 0;
  int address = 0;
  double opened_ms = 0;
  double closed_ms = -1;  // -1 while still open
};

// The program parameter block that the board found at memfwcmd when it
// programmed an image.
struct ParameterBlock {
  bool present = false;          // a block was found (its stamp "Zorv" at 0x1030)
  uint32_t memfwcmd = 0;         // where it was
  std::array<uint32_t, 8> cmd{}; // CMD0..CMD7
  std::string serial;            // from its partition table, by the board's PTB version
  std::array<std::array<uint8_t, 6>, 6> macs{};
  std::array<uint8_t, 3> version{};  // bytes 0x1034..0x1036
  std::vector<uint8_t> ptb;          // the whole 4096-byte partition table
};

struct ProgramRecord {
  uint32_t load_address = 0;  // where the image went (command 0 word 3)
  uint32_t size = 0;          // bytes received in the data phase (padding included)
  uint32_t crc32 = 0;         // crc32 of those bytes
  double started_ms = 0;
  double finished_ms = -1;
  bool result_written = false;    // the result block was written at memfwresult
  uint32_t memfwresult = 0;
  ParameterBlock params;
  uint32_t init_mode = 0;     // board-info record's init mode when programming ended (0: none)
  bool returned = false;      // it came back in boot-loader mode afterwards
};

// A board's final state (Board::report()).
struct Report {
  int board = 0;
  std::string kind;
  uint16_t vendor_id = 0xF7A5;
  uint16_t product_id = 0;
  int board_id = 0;
  Phase phase = Phase::Away;
  std::vector<Presence> presences;
  // Records in memory now (magic mismatch: present=false).
  bool board_info_present = false;
  uint32_t board_info_mode = 0, board_info_tag = 0;
  bool fw_info_present = false;
  uint32_t memfwcmd = 0, memfwresult = 0;
  bool dram_ready = false;
  std::string serial;  // the board's partition table now
  std::array<std::array<uint8_t, 6>, 6> macs{};
  std::vector<ProgramRecord> programs;  // every image programmed, in order
  std::vector<std::string> protocol_errors;  // what the board found wrong in what it got
  std::vector<OpenInterval> open_intervals;
  unsigned jumps = 0;
  uint32_t last_jump_address = 0;
};

class Bus;
namespace detail { struct BoardState; struct BusState; }

// A board on the Bus. Owned by the Bus; references stay valid for the Bus's life.
class Board {
 public:
  int number() const;  // 1, 2, ... in the order the boards were added
  BoardSpec spec() const;
  BoardStatus status() const;

  // ---- bus presence (each returns once libusb has been told by a uevent) ----
  // Leaves the bus and stays away (a board away for a reboot or a
  // re-enumeration does not come back); memory, records and DRAM state kept.
  void unplug();
  void replug();             // comes back at a new address in its current mode
  void replug(Mode mode);    // comes back in that mode (Rom: DRAM uninitialised again)
  void reenumerate();        // leaves and comes back at a new address at once
  // Leaves and comes back at once at the same address (same node name); libusb
  // still makes a new device object for it.
  void reenumerate_in_place();
  // Power cycle: memory cleared except the partitions; boot ROM, DRAM uninitialised.
  void power_cycle();

  // ---- waits (false on time-out; the predicate sees a consistent status and
  //      must not call back into the Bus or a Board) ----
  bool wait(const std::function<bool(const BoardStatus&)>& pred, Millis timeout) const;
  bool wait_phase(Phase phase, Millis timeout) const;
  bool wait_away(Millis timeout) const { return wait_phase(Phase::Away, timeout); }
  bool wait_arrivals(unsigned at_least, Millis timeout) const;
  bool wait_departures(unsigned at_least, Millis timeout) const;
  bool wait_programs_done(unsigned at_least, Millis timeout) const;
  bool wait_handles_closed(Millis timeout) const;  // open_handles == 0

  // ---- observation ----
  std::vector<TranscriptEntry> transcript() const;
  void clear_transcript();
  std::vector<OpenInterval> open_intervals() const;
  std::vector<Presence> presences() const;
  Report report() const;
  std::string report_json() const;

  // ---- memory and partitions (the board's own view, not over USB) ----
  uint32_t read_word(uint32_t address) const;  // 0 where nothing was written
  std::vector<uint8_t> read_memory(uint32_t address, uint32_t length) const;
  void write_memory(uint32_t address, const std::vector<uint8_t>& bytes);
  // Partition ids: 10 bst, 11 bld, 12 pri, 13 rmd, 14 rom, 15 dsp, 16 ptb.
  // An empty partition "does not exist" (the board announces 0 bytes).
  std::vector<uint8_t> partition(uint32_t id) const;
  void set_partition(uint32_t id, const std::vector<uint8_t>& bytes);
  void set_board_info(uint32_t init_mode, uint32_t tag);  // writes the record into memory
  void set_dram_ready(bool ready);

  // ---- behaviour ----
  // Result words 2..16 of the programming result block, in the order bst, bld, ptb,
  // spl, pba, pri, sec, bak, rmd, rom, dsp, lnx, swp, add, adc. Default: pri = 0x00000001
  // ("Program OK", low bits non-zero), the others 0 (not reported).
  void set_program_result(const std::array<uint32_t, 15>& words);
  // Sets one partition's word to (code << 24) | 1; names as above.
  void set_program_result_code(const std::string& partition, uint8_t code);
  void set_write_result_block(bool write);  // default true
  void set_validation(Validation validation);
  void set_program_ms(unsigned ms);
  void set_refuse_open(bool refuse);
  void add_fault(const Fault& fault);
  void clear_faults();

 private:
  friend class Bus;
  friend struct detail::BusState;
  friend struct detail::BoardState;
  Board(detail::BusState* bus, detail::BoardState* state) : bus_(bus), state_(state) {}
  detail::BusState* bus_;
  detail::BoardState* state_;
};

// Linux's default usbfs memory budget in MiB (usbcore.usbfs_memory_mb).
constexpr unsigned kDefaultUsbfsMemoryMb = 16;

struct BusOptions {
  int bus_number = 1;
  // Folder holding one folder per board kind with its board.conf. Empty: the
  // BOARDSIM_CATALOGUE environment variable, else <program folder>/../share/
  // zorvusb-3.4.8/platform, else the source tree's share/platform.
  std::string catalogue;
  // The host's usbfs memory budget in MiB, as the usbcore parameter
  // usbfs_memory_mb sets it: the buffers of every submitted, not yet reaped
  // transfer of all boards count against it, and a submit beyond it fails
  // with ENOMEM (LIBUSB_ERROR_NO_MEM). 0: no budget. Linux's default since 3.3.
  unsigned usbfs_memory_mb = kDefaultUsbfsMemoryMb;
};

class Bus {
 public:
  explicit Bus(const BusOptions& options = {});
  ~Bus();  // every board leaves the bus; the testbed is removed
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Puts a board on the bus and returns once libusb has been told of it (with
  // spec.plug_ms, returns at once and the board arrives later: wait for it).
  // Throws std::invalid_argument for an unknown kind or a bad spec.
  Board& add_board(const BoardSpec& spec);
  Board& add_board(const std::string& spec);  // parse_spec() syntax
  std::vector<Board*> boards();

  std::vector<TranscriptEntry> transcript() const;  // all boards, in time order
  std::string transcript_json() const;
  std::string report_json() const;  // {"boards":[...]} with every board's report
  double now_ms() const;            // the clock of transcripts and reports
  std::string root_dir() const;     // the testbed folder

  static bool preload_active();  // whether this process runs under the umockdev preload

  // Lets the boards read and write the transfer buffers of that process
  // directly (process_vm_readv/writev) instead of through umockdev's socket,
  // which makes large transfers several times faster. The Bus's own process
  // is always reached directly; descendants of a trusted process are trusted
  // too. The boardsim program trusts its PROGRAM.
  void trust_process(int pid);

  // The usbfs memory budget: change it while boards are on the bus (0: none),
  // and read the most that transfers held of it at once, in bytes, since the
  // bus was made or the peak was last reset.
  void set_usbfs_memory_mb(unsigned mb);
  // Another program's bulk transfer of `length` bytes is in flight from now
  // on, and holds its share of the budget (0: none).
  void hold_usbfs_bulk_transfer(uint64_t length);
  uint64_t usbfs_memory_peak() const;
  void reset_usbfs_memory_peak();

 private:
  std::unique_ptr<detail::BusState> state_;
};

// JSON of one transcript entry / report (used by report_json()).
std::string to_json(const TranscriptEntry& entry);
std::string to_json(const Report& report);

}  // namespace boardsim

// Internal state of the emulated bus and its boards. Not part of the API.
#pragma once

#include "boardsim.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <linux/ioctl.h>  // before usbdevice_fs.h
#include <linux/usbdevice_fs.h>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace boardsim {
namespace detail {

// ---- constants of the boards (from the boards' protocol documentation) ----

constexpr uint16_t kVendorId = 0xF7A5;         // the chip maker's vendor id
constexpr uint8_t kEndpointOut = 0x01;         // bulk OUT
constexpr uint8_t kEndpointIn = 0x81;          // bulk IN
constexpr uint16_t kBulkPacketSize = 512;      // high-speed bulk packets
constexpr uint32_t kBoardInfoOffset = 0xE0000; // board-info record: DRAM start + 0xE0000
constexpr uint32_t kFwInfoOffset = 0xF0000;    // firmware-info record: DRAM start + 0xF0000
constexpr uint32_t kBoardInfoMagic = 0x56726F5A;  // "ZorV"
constexpr uint32_t kFwInfoMagic = 0x76526F5A;     // "ZoRv"
constexpr uint32_t kResultMagic = 0xB0329AC3;     // programming result block, word 0
constexpr uint32_t kCommandSignature = 0x55434D44;   // "DMCU", command block word 0
constexpr uint32_t kResponseSignature = 0x55525350;  // "PSRU", response block word 0
constexpr uint32_t kParamStamp = 0x76726F5A;         // "Zorv" at 0x1030 of the parameter block
constexpr uint32_t kParamBlockSize = 4152;           // program parameter block
constexpr uint32_t kParamPtbOffset = 0x30;           // partition table inside the block
constexpr uint32_t kPtbSize = 4096;
constexpr uint32_t kRomCmdWrite = 0x30000000;  // boot-ROM write-word command word
constexpr uint32_t kRomCmdJump = 0x00010000;   // boot-ROM jump command word
constexpr uint32_t kPartitionMemory = 1;       // command 2 word 3: a memory range
constexpr uint32_t kPartitionPtb = 16;
constexpr uint32_t kDataPhaseUnit = 64;  // an OUT data phase ends at a transfer of another length
// DRAM controller of this emulation (documented in README.md and lib/README.md).
constexpr uint32_t kDdrcBase = 0x70000000;
constexpr uint32_t kDdrcCtrl = kDdrcBase + 0x00;    // write bit 0: start
constexpr uint32_t kDdrcStatus = kDdrcBase + 0x04;  // bit 0 ready, bit 31 failed, bits 8-15 why
constexpr uint32_t kDdrcSizeMb = kDdrcBase + 0x08;  // DRAM size in MiB
constexpr uint32_t kDdrcType = kDdrcBase + 0x0C;    // 1 DDR3, 2 LPDDR4, 3 DDR2 (informative)
constexpr uint32_t kDdrcTiming0 = kDdrcBase + 0x10;
constexpr uint32_t kDdrcEnd = kDdrcBase + 0x1000;

// Partition names of the programming result words 2..16.
extern const char* const kResultPartitions[15];
// Partition ids of command 2 and their names.
const char* partition_name(uint32_t id);

uint32_t crc32_of(const uint8_t* data, size_t length, uint32_t crc = 0);

// ---- sparse 32-bit memory ----

class Memory {
 public:
  static constexpr uint32_t kPage = 4096;
  Memory() = default;
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  ~Memory() { clear(); }
  void write(uint32_t address, const uint8_t* data, size_t length);
  void read(uint32_t address, uint8_t* data, size_t length) const;
  uint32_t word(uint32_t address) const;
  void set_word(uint32_t address, uint32_t value);
  void clear();

 private:
  uint8_t* page(uint32_t number);  // created zeroed on first use
  // Pages are carved from large zeroed mappings (transparent huge pages where
  // the kernel offers them): far fewer page faults than one allocation each.
  std::unordered_map<uint32_t, uint8_t*> pages_;
  std::vector<std::pair<void*, size_t>> slabs_;
  size_t slab_used_ = 0;
};

// Prepared size of the buffer for OUT data of trusted processes: the
// downloader sends images in chunks of 15 MiB; 16 MiB and padding fit.
constexpr size_t kScratchSize = 18u << 20;

// A reusable buffer of large zeroed mappings (see Memory).
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
  uint8_t* get(size_t length);  // valid until the next get()

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// ---- one address of a board on the bus (an emulated device node) ----

struct Urb {
  // How the board reaches the client's buffer: through umockdev's copies
  // (Resolved), directly in this process (Local), or with process_vm_readv/
  // writev in a trusted process (Remote).
  enum class Access { Resolved, Local, Remote };
  Access access = Access::Resolved;
  int pid = 0;                      // Remote: the client's process
  unsigned long client_buffer = 0;  // the buffer's address in the client
  std::vector<uint8_t> own;         // Remote: local copy of a control or IN buffer
  std::vector<uint8_t> head;        // OUT: the first bytes moved, for the transcript
  uint32_t out_crc = 0;             // OUT: crc32 of the bytes moved
  bool out_snapshot = false;
  UMockdevIoctlClient* client = nullptr;  // reference held
  UMockdevIoctlData* urb_data = nullptr;  // resolved URB (reference held until reaped)
  UMockdevIoctlData* buf_data = nullptr;  // resolved buffer, may be null
  unsigned long client_addr = 0;          // the URB's address in the client
  uint8_t type = 0;
  uint8_t endpoint = 0;
  int length = 0;        // buffer length (control: with the setup packet)
  uint8_t* buffer = nullptr;
  bool completed = false;
  int status = 0;        // URB status when completed
  int actual = 0;        // bytes moved (control: without the setup packet)
  uint64_t serial = 0;   // completion order
  std::string note;      // what the board made of it
  bool recorded = false;
  bool held = false;  // a time-out fault: never completed by the board
  uint64_t charged = 0;  // bytes counted against the usbfs memory budget
};

struct Port {
  int number = 0;  // unique per bus state, for the handler's user data
  struct BoardState* board = nullptr;
  int bus = 0;
  int address = 0;
  Mode mode = Mode::Rom;
  std::string devnode;  // /dev/bus/usb/BBB/DDD
  std::string sysfs;    // /sys/devices/...
  std::string fifo;     // real path of the node in the testbed
  int fifo_fd = -1;
  bool fifo_ready = false;
  bool pipe_one_page = false;  // F_SETPIPE_SZ took one page
  UMockdevIoctlBase* handler = nullptr;
  bool gone = false;  // answers ENODEV
  bool refusing = false;  // node swapped out so that open() fails
  std::deque<std::unique_ptr<Urb>> urbs;  // submitted, not yet reaped
  uint64_t completions = 0;
  // Connected clients. A client counts as an open handle from its first
  // ioctl on (libusb asks for the capabilities right after open()); a
  // connection without ioctls is left behind by an open() that failed.
  struct ClientState {
    double connected_ms = 0;
    bool active = false;
    size_t interval = 0;  // index into the board's open intervals
  };
  std::map<UMockdevIoctlClient*, ClientState> clients;
  size_t presence_index = 0;
};

struct FaultState {
  Fault fault;
  unsigned seen = 0;
  unsigned hit = 0;
};

// Boot-loader protocol state of one boot.
struct LoaderState {
  enum class Stage { Idle, AwaitStart, DataOut, AwaitSend } stage = Stage::Idle;
  std::array<uint32_t, 8> opening{};  // words of the command that opened the sequence
  bool target_ok = false;
  uint32_t expected_crc = 0;
  uint32_t crc = 0;
  uint64_t received = 0;
  uint32_t address = 0;
  std::vector<uint8_t> item;  // what command 3 will send
  uint32_t item_status = 0;
};

struct BoardState {
  int number = 0;
  BoardSpec spec;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  int board_id = 0;
  int reuse_address = 0;  // the next arrival takes this address when it is free
  uint32_t dram_start = 0;
  int ptb_version = 0;
  std::string pretty;

  Phase phase = Phase::Away;
  Mode mode = Mode::Rom;  // mode of the current or next presence
  bool dram_ready = false;
  uint32_t dram_size = 0;
  Memory memory;
  std::map<uint32_t, std::vector<uint8_t>> partitions;
  std::array<uint32_t, 15> result_words{};
  bool write_result = true;
  std::vector<FaultState> faults;
  bool refuse_open = false;

  Port* port = nullptr;  // current presence, null while away
  std::vector<Presence> presences;
  std::vector<OpenInterval> intervals;
  std::vector<TranscriptEntry> transcript;
  std::vector<ProgramRecord> programs;
  std::vector<std::string> protocol_errors;
  BoardStatus counters;
  uint32_t last_jump = 0;
  uint64_t generation = 0;  // bumps at every arrival and departure, and when unplugged while away

  LoaderState loader;
  std::deque<std::vector<uint8_t>> in_queue;  // IN messages (each ends with a short packet)
  size_t in_offset = 0;                       // consumed bytes of in_queue.front()
  uint64_t in_pushed = 0, in_taken = 0;       // IN messages queued / taken whole, ever
  // Programming starts once the host has taken the answer to the image's data
  // phase (message number program_trigger), as a board reboots only after it.
  int pending_program = -1;
  uint64_t program_trigger = 0;

  Board handle{nullptr, nullptr};
};

struct BusState {
  BusOptions options;
  std::chrono::steady_clock::time_point start;
  std::string catalogue;
  UMockdevTestbed* testbed = nullptr;
  std::string root;

  mutable std::mutex m;               // all board state
  mutable std::condition_variable cv;  // any state change
  std::mutex tb;                       // testbed changes (never taken while holding m)
  std::vector<std::unique_ptr<BoardState>> boards;
  std::vector<std::unique_ptr<Port>> ports;  // every presence ever, never freed before the bus
  std::map<std::pair<int, int>, bool> used_addresses;
  std::map<UMockdevIoctlClient*, int> client_pid;  // -1: reach it through umockdev
  std::vector<int> trusted_pids;
  Scratch scratch;  // Remote OUT data while the board takes it
  uint64_t usbfs_memory = 0;       // charged by submitted, not yet reaped URBs
  uint64_t usbfs_memory_peak = 0;  // the most charged at once
  uint64_t usbfs_held = 0;         // charged by another program's transfer in flight
  std::map<int, int> next_address;  // per bus
  // Device nodes whose request socket a port's handler serves (tb held); a
  // port keeps serving it after its board has left: see leave().
  std::set<std::string> serving;

  // timer thread
  std::thread timer;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> events;
  std::condition_variable timer_cv;
  bool stopping = false;

  double now_ms() const;
  void schedule(unsigned delay_ms, std::function<void()> task);  // takes m itself
  void timer_loop();

  // presence (call without m)
  // `only_generation`: act only if the board's generation is still that (0: always).
  void arrive(BoardState& board, Mode mode, uint64_t only_generation = 0);
  void leave(BoardState& board, bool come_back, Mode back_mode, unsigned back_ms,
             uint64_t only_generation = 0);
  void leave_tb_held(BoardState& board, bool come_back, Mode back_mode, unsigned back_ms,
                     uint64_t only_generation = 0);  // tb held
  // The first arrival, now or after spec.plug_ms; then the timed departure
  // (and return) of spec.unplug_ms and spec.replug_ms.
  void plug_first(BoardState& board);
  // While m is held: fail the URBs of a port that goes away.
  void fail_port_locked(Port& port);
  void set_refusing_locked(Port& port, bool refuse);

  // usbfs (worker thread)
  bool handle_ioctl(Port& port, UMockdevIoctlClient* client);
  void client_connected(Port& port, UMockdevIoctlClient* client);
  void client_closed(Port& port, UMockdevIoctlClient* client);
  void activate_client_locked(Port& port, UMockdevIoctlClient* client);
  void complete_urb_locked(Port& port, Urb& urb, int status, int actual);
  void update_ready_locked(Port& port);
  void record_urb_locked(BoardState& board, Port& port, Urb& urb, const char* result);
  int client_process(UMockdevIoctlClient* client, UMockdevIoctlData* urb_data);
  // The usbfs memory budget: charges a URB at submit (false: over budget,
  // nothing charged); a released URB gives its charge back.
  bool charge_locked(Urb& urb);
  void release_urb_locked(Urb& urb);
  // OUT data: remembers what moved for the transcript; returns its crc32.
  uint32_t snapshot_out(Urb& urb, const uint8_t* data, size_t moved);

  // the board's firmware (m held)
  void on_control(BoardState& board, Port& port, Urb& urb);
  void on_bulk_out(BoardState& board, Port& port, Urb& urb);
  bool fault_bulk_urb_locked(BoardState& board, Port& port, Urb& urb, FaultKind kind, int moved,
                             const std::string& text);
  void on_bulk_in(BoardState& board, Port& port, Urb& urb);
  void serve_in_locked(BoardState& board, Port& port);
  void push_in_locked(BoardState& board, std::vector<uint8_t> bytes);
  void consume_in_locked(BoardState& board, size_t n);  // n bytes of the front message taken
  void loader_bytes(BoardState& board, const uint8_t* data, size_t length, uint32_t crc,
                    bool final_piece, std::string& note);
  void loader_command(BoardState& board, const uint8_t* data, size_t length, std::string& note);
  void queue_response(BoardState& board, int command, uint32_t status, uint32_t word2,
                      uint32_t word3);
  void finish_programming(BoardState& board, size_t program_index);
  bool rom_read(BoardState& board, uint32_t address, uint32_t& value);
  bool rom_write(BoardState& board, uint32_t address, uint32_t value, std::string& note);
  bool memory_usable(const BoardState& board, uint32_t address, uint32_t length) const;
  void protocol_error(BoardState& board, const std::string& text);
  void note(BoardState& board, const std::string& text);
  // Counts the event for every fault that pred selects; returns those that fire.
  std::vector<Fault> fire_faults(BoardState& board, const std::function<bool(const Fault&)>& pred);
  bool match_fault(BoardState& board, const std::function<bool(const Fault&)>& pred) {
    return !fire_faults(board, pred).empty();
  }
  std::vector<uint8_t> string_descriptor(const BoardState& board, uint8_t index) const;
  std::vector<uint8_t> descriptors(const BoardState& board, const Port& port) const;
  void write_ptb_fields(BoardState& board);

  Report report_locked(const BoardState& board) const;
  BoardStatus status_locked(const BoardState& board) const;
};

// What usbfs charges a URB of this length against its memory budget.
uint64_t usbfs_charge(bool bulk, uint64_t length);

}  // namespace detail
}  // namespace boardsim

// The emulated bus: the umockdev testbed, boards coming and going, the timer
// thread, and the public Bus and Board operations.
#include "internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <umockdev.h>
#include <zlib.h>

#ifndef BOARDSIM_SOURCE_CATALOGUE
// Last resort for the catalogue folder: the Bus constructor takes it when the options,
// BOARDSIM_CATALOGUE and the folder staged beside the executable have all given nothing. A build
// may define it beforehand.
#define BOARDSIM_SOURCE_CATALOGUE ""
#endif

namespace boardsim {
namespace detail {

// zlib takes a uInt length, so a size_t length goes in pieces of at most 1 GiB; 2.5 GiB is fed as
// 1, 1 and 0.5 GiB. Passing an earlier result as crc continues that checksum, and a zero length
// returns crc unchanged.
uint32_t crc32_of(const uint8_t* data, size_t length, uint32_t crc) {
  while (length > 0) {
    uInt piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = static_cast<uint32_t>(::crc32(crc, data, piece));
    data += piece;
    length -= piece;
  }
  return crc;
}

// ---- memory ----

namespace {

// Must stay a power of two: map_zeroed and Scratch::get round with the mask kSlab - 1.
constexpr size_t kSlab = 2u << 20;  // one transparent huge page

// The caller owns the result and unmaps exactly length bytes. The length has to be a multiple of
// the system page, because the tail is unmapped from start + length; the callers here pass
// multiples of kSlab.
void* map_zeroed(size_t length) {
  // Twice the alignment so that the mapping can start on a huge-page boundary.
  void* raw = mmap(nullptr, length + kSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  // Rounds up to the next 2 MiB boundary: raw 0x7F0000201000 gives start 0x7F0000400000, so head
  // is 0x1FF000 and tail 0x1000.
  uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + kSlab - 1) & ~(uintptr_t(kSlab) - 1);
  size_t head = start - reinterpret_cast<uintptr_t>(raw);
  if (head) munmap(raw, head);
  // Head and tail add up to kSlab, the surplus that was mapped. If raw was aligned already, head
  // is 0 and the whole surplus goes here.
  size_t tail = kSlab - head;
  if (tail) munmap(reinterpret_cast<uint8_t*>(start) + length, tail);
  // Only a hint, so its result is ignored: without huge pages the mapping works with ordinary
  // ones.
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

}  // namespace

// Finds the page or creates it on first use. New pages are zero because their slab is a fresh
// anonymous mapping and space is not handed out twice. The pointer stays valid until clear(): when
// slabs_ grows, the entries move but the mapped memory does not.
uint8_t* Memory::page(uint32_t number) {
  auto it = pages_.find(number);
  if (it != pages_.end()) return it->second;
  // Pages are carved from the last slab only, and slab_used_ is the offset within that one.
  if (slabs_.empty() || slab_used_ + kPage > slabs_.back().second) {
    slabs_.emplace_back(map_zeroed(kSlab), kSlab);
    slab_used_ = 0;
  }
  uint8_t* p = static_cast<uint8_t*>(slabs_.back().first) + slab_used_;
  slab_used_ += kPage;
  pages_.emplace(number, p);
  return p;
}

// Unmaps everything at once, which invalidates every pointer page() has returned. Afterwards all
// addresses read as zero again.
void Memory::clear() {
  for (auto& s : slabs_) munmap(s.first, s.second);
  slabs_.clear();
  pages_.clear();
  slab_used_ = 0;
}

// Copies page by page, creating pages as needed. The address wraps at 4 GiB: four bytes written at
// 0xFFFFFFFE end in addresses 0 and 1. That relies on kPage being a power of two, so that a page
// border falls on the wrap.
void Memory::write(uint32_t address, const uint8_t* data, size_t length) {
  uint64_t a = address;
  while (length > 0) {
    uint32_t number = static_cast<uint32_t>(a / kPage), off = static_cast<uint32_t>(a % kPage);
    size_t n = std::min<size_t>(length, kPage - off);
    std::memcpy(page(number) + off, data, n);
    data += n;
    length -= n;
    a = (a + n) & 0xFFFFFFFFull;
  }
}

// Splits and wraps like write(), but never creates a page, which lets it be const and keeps reads
// of untouched memory cheap.
void Memory::read(uint32_t address, uint8_t* data, size_t length) const {
  uint64_t a = address;
  while (length > 0) {
    uint32_t number = static_cast<uint32_t>(a / kPage), off = static_cast<uint32_t>(a % kPage);
    size_t n = std::min<size_t>(length, kPage - off);
    auto it = pages_.find(number);
    // A page that was never written reads as zeros, just as it would if page() had created it.
    if (it == pages_.end()) std::memset(data, 0, n);
    else std::memcpy(data, it->second + off, n);
    data += n;
    length -= n;
    a = (a + n) & 0xFFFFFFFFull;
  }
}

Scratch::~Scratch() {
  if (data_) munmap(data_, size_);
}

// Returns at least length bytes, growing in 2 MiB steps: a request for 3 MiB maps 4 MiB. Growing
// drops the old contents and invalidates earlier pointers; without growth the buffer still holds
// whatever the last user left.
uint8_t* Scratch::get(size_t length) {
  if (length > size_) {
    if (data_) munmap(data_, size_);
    size_ = (length + kSlab - 1) & ~(kSlab - 1);
    data_ = map_zeroed(size_);
  }
  return static_cast<uint8_t*>(data_);
}

uint32_t Memory::word(uint32_t address) const {
  uint8_t b[4];
  read(address, b, 4);
  // Going through read() allows unaligned addresses and words that straddle two pages. The bytes
  // are little-endian, and the top one is widened before its shift so that 0x80 and above do not
  // reach the sign bit of an int.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// The inverse of word(): 0x12345678 is stored as 78 56 34 12.
void Memory::set_word(uint32_t address, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  write(address, b, 4);
}

// ---- umockdev callbacks ----
//
// The worker thread may still call in while a Bus is being destroyed; the
// callbacks find the live bus under a mutex of static storage.

namespace {

// Callbacks take this first and BusState::m inside it, so it must not be taken by code that
// already holds m.
std::mutex g_live_mutex;
// Not owned. The Bus constructor sets it before the timer thread starts, and the destructor clears
// it before it takes the ports apart.
BusState* g_live_bus = nullptr;

// The port of a handler's user data, or null (g_live_mutex held).
Port* live_port(gpointer data) {
  if (!g_live_bus) return nullptr;
  std::lock_guard<std::mutex> lock(g_live_bus->m);
  // The user data is the port number itself, packed into the pointer, so a null pointer means port
  // 0 and not "no data". arrive() gives each port its index in ports as number.
  size_t n = static_cast<size_t>(GPOINTER_TO_INT(data));
  return n < g_live_bus->ports.size() ? g_live_bus->ports[n].get() : nullptr;
}

// g_live_mutex stays held for the whole request, so ~Bus cannot get past clearing g_live_bus while
// one is being handled. A request that finds no bus or port is completed with ENODEV here, which
// counts as handled, hence TRUE.
gboolean on_handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  std::lock_guard<std::mutex> live(g_live_mutex);
  Port* port = live_port(data);
  if (!port) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  return g_live_bus->handle_ioctl(*port, client) ? TRUE : FALSE;
}

// umockdev drops a client when its file descriptor is closed.
void on_client_finalized(gpointer data, GObject* object) {
  std::lock_guard<std::mutex> live(g_live_mutex);
  Port* port = live_port(data);
  if (!port) return;
  // The object is already being disposed of when a weak reference fires, so the pointer tells
  // which client went and must not be used as a working object.
  g_live_bus->client_closed(*port, reinterpret_cast<UMockdevIoctlClient*>(object));
}

void on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  std::lock_guard<std::mutex> live(g_live_mutex);
  Port* port = live_port(data);
  if (!port) return;
  // The weak reference is how the closing of a client is noticed. Its callback and data must match
  // those ~Bus passes to g_object_weak_unref, or the reference would outlive the bus.
  g_object_weak_ref(G_OBJECT(client), on_client_finalized, data);
  g_live_bus->client_connected(*port, client);
}

// Two lowercase digits a byte, without separators: 0x12, 0x01 becomes "1201". The testbed record
// takes binary attributes in this form on its "H:" lines.
std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (uint8_t x : bytes) {
    std::snprintf(b, sizeof b, "%02x", x);
    out += b;
  }
  return out;
}

std::string executable_dir() {
  char buf[PATH_MAX];
  // readlink does not terminate the string, so one byte is kept free for the zero added below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string path(buf);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Follows symbolic links; a path that is missing or cannot be examined counts as no folder.
bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Minimal reader of the [BoardInfo] group of a board.conf.
std::map<std::string, std::string> read_board_info(const std::string& file) {
  // A file that cannot be opened gives an empty map, which add_board reports as an unknown board
  // kind.
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  std::string line, group;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[BoardInfo]" the bracket is found at 10, so 9 characters from position 1 are taken.
      group = line.substr(1, line.find(']') - 1);
      continue;
    }
    // Splits at the first '=', so a value may itself contain one. Lines of other groups, or ahead
    // of the first group, are passed over.
    size_t eq = line.find('=');
    if (group == "BoardInfo" && eq != std::string::npos) {
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A key that appears twice keeps its last value.
      values[key] = value;
    }
  }
  return values;
}

}  // namespace

// Milliseconds since the Bus was constructed, on the steady clock, so changes of the wall clock do
// not disturb the order of transcripts and presences.
double BusState::now_ms() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BusState::schedule(unsigned delay_ms, std::function<void()> task) {
  // m is held by the caller.
  events.emplace(std::chrono::steady_clock::now() + Millis(delay_ms), std::move(task));
  // The timer thread may be asleep until a later event, or with none at all; it has to wake and
  // look at the earliest event again.
  timer_cv.notify_all();
}

// Body of the timer thread: sleeps until the earliest event is due, runs it, and starts over.
// Every wait is followed by a fresh look at stopping and events, so spurious or early wake-ups do
// no harm. Tasks run one at a time, and a slow one delays those behind it.
void BusState::timer_loop() {
  std::unique_lock<std::mutex> lock(m);
  while (!stopping) {
    if (events.empty()) {
      timer_cv.wait(lock);
      continue;
    }
    auto first = events.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      // A copy: the event (and its time point) may be erased while we wait,
      // by the destructor or by an earlier event scheduled meanwhile.
      const auto when = first->first;
      timer_cv.wait_until(lock, when);
      continue;
    }
    // The task is moved out and its entry erased while m is still held; once m is released, other
    // threads may change events and the iterator could not be relied on.
    auto task = std::move(first->second);
    events.erase(first);
    // Tasks call arrive() and leave(), which take tb and then m themselves. Running one with m
    // held would deadlock.
    lock.unlock();
    task();
    lock.lock();
  }
}

// Gives 50 bytes: 18 for the device and 32 for the configuration. That 32 also stands in the
// configuration header as its total length, 9 + 9 + 7 + 7, so an added descriptor must change it,
// along with the endpoint count in the interface. Two-byte fields are little-endian: an id of
// 0x1234 is written 0x34, 0x12.
std::vector<uint8_t> BusState::descriptors(const BoardState& board, const Port&) const {
  // Device descriptor, then the whole configuration, as the sysfs file holds them.
  std::vector<uint8_t> d = {
      18, 1, 0x00, 0x02,           // bLength, DEVICE, bcdUSB 2.00
      0, 0, 0, 64,                 // class, subclass, protocol, bMaxPacketSize0
      static_cast<uint8_t>(board.vendor_id), static_cast<uint8_t>(board.vendor_id >> 8),
      static_cast<uint8_t>(board.product_id),
      static_cast<uint8_t>(board.product_id >> 8),
      0x00, 0x01,                  // bcdDevice 1.00
      1, 2, 3, 1,                  // iManufacturer, iProduct, iSerialNumber, configurations
      9, 2, 32, 0, 1, 1, 0, 0x80, 250,                         // configuration 1
      9, 4, board.spec.interface_number, 0, 2, 0xFF, 0, 0, 0,  // interface, vendor class
      7, 5, kEndpointOut, 2, kBulkPacketSize & 0xFF, kBulkPacketSize >> 8, 0,
      7, 5, kEndpointIn, 2, kBulkPacketSize & 0xFF, kBulkPacketSize >> 8, 0,
  };
  return d;
}

// While a board refuses opens, its node is a folder: open() fails with EISDIR,
// which libusb reports as LIBUSB_ERROR_IO.
void BusState::set_refusing_locked(Port& port, bool refuse) {
  // m is held by the caller. Asking for the present state again changes nothing, so callers need
  // not check first.
  if (port.gone || port.refusing == refuse) return;
  const std::string aside = port.fifo + ".refused";
  if (refuse) {
    // The FIFO is moved aside, not deleted, so fifo_fd and handles already open on it keep
    // working. If the move fails, the port stays open to programs and refusing stays false.
    if (rename(port.fifo.c_str(), aside.c_str()) != 0) return;
    mkdir(port.fifo.c_str(), 0755);
    port.refusing = true;
  } else {
    // The folder has to go first, since a FIFO cannot be renamed over a folder.
    rmdir(port.fifo.c_str());
    rename(aside.c_str(), port.fifo.c_str());
    port.refusing = false;
  }
}

// Works in three steps with tb held throughout: reserve an address and build the port under m, set
// up the node and testbed device without m, then publish the port in the board under m. The lock
// order is tb before m. Does nothing if the board is already present or the bus is stopping;
// throws std::runtime_error if no address is free or the node or testbed fails.
void BusState::arrive(BoardState& board, Mode mode, uint64_t only_generation) {
  std::lock_guard<std::mutex> tbl(tb);
  Port* port = nullptr;
  std::string record;
  {
    std::lock_guard<std::mutex> lock(m);
    // board.port is set only at the very end, but two arrivals cannot both pass this check,
    // because each holds tb from start to finish.
    if (board.port || stopping) return;
    // A delayed return carries the generation it was scheduled under; if the board has come, gone
    // or been unplugged since, it is dropped. Zero means no condition.
    if (only_generation && board.generation != only_generation) return;
    int bus = board.spec.bus ? board.spec.bus : options.bus_number;
    int& next = next_address[bus];
    // A bus seen for the first time starts at 0 in the map. Address 1 belongs to the root hub, so
    // devices begin at 2.
    if (next < 2) next = 2;
    int address = 0;
    if (board.reuse_address && !used_addresses.count({bus, board.reuse_address}))
      address = board.reuse_address;
    // Good for one arrival only, whether or not the address was still free.
    board.reuse_address = 0;
    // 126 tries cover 2 to 127 once each. The search goes on from the last address handed out, so
    // a vacated one is normally not taken again until the count has gone round: after 127 comes 2.
    for (int tries = 0; tries < 126 && !address; ++tries) {
      int candidate = next;
      next = next >= 127 ? 2 : next + 1;
      if (!used_addresses.count({bus, candidate})) address = candidate;
    }
    if (!address) throw std::runtime_error("boardsim: no free address on the bus");
    used_addresses[{bus, address}] = true;

    auto p = std::make_unique<Port>();
    // The index in ports, which the signal handlers get as user data and live_port() looks up.
    p->number = static_cast<int>(ports.size());
    p->board = &board;
    p->bus = bus;
    p->address = address;
    p->mode = mode;
    char node[64], sys[128];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
    std::snprintf(sys, sizeof sys, "/devices/pci0000:00/0000:00:14.0/usb%d/%d-%d", bus, bus,
                  board.number);
    p->devnode = node;
    p->sysfs = std::string("/sys") + sys;
    p->fifo = root + node;
    port = p.get();
    ports.push_back(std::move(p));

    board.mode = mode;
    // Nothing of the previous presence carries over: the loader's state, queued input and pending
    // program start afresh, while memory, partitions and counters are kept.
    board.loader = LoaderState();
    board.in_queue.clear();
    board.in_offset = 0;
    board.pending_program = -1;

    // The numbering Linux uses for USB device nodes, 128 minors to a bus: bus 1 address 5 is minor
    // 4, bus 3 address 2 is minor 257.
    const int minor = (bus - 1) * 128 + (address - 1);
    char buf[2048];
    std::snprintf(buf, sizeof buf,
                  "P: %s\n"
                  "E: DEVNAME=%s\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n"
                  "E: BUSNUM=%03d\nE: DEVNUM=%03d\nE: MAJOR=189\nE: MINOR=%d\n"
                  "E: PRODUCT=%x/%x/100\nE: TYPE=0/0/0\n"
                  "A: dev=189:%d\nA: busnum=%d\nA: devnum=%d\nA: speed=480\n"
                  "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= 1\\n\n"
                  "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=0100\n"
                  "A: devpath=%d\nA: maxchild=0\n"
                  "H: descriptors=%s\n",
                  sys, node, bus, address, minor, board.vendor_id, board.product_id, minor, bus,
                  address, board.vendor_id, board.product_id, board.number,
                  hex_bytes(descriptors(board, *port)).c_str());
    record = buf;
  }

  // The node is a FIFO of our own, in place before libusb can hear of it.
  std::string dir = port->fifo.substr(0, port->fifo.rfind('/'));
  // Creates each parent below the root in turn: for .../dev/bus/usb/001 these are dev, dev/bus and
  // dev/bus/usb, and the call after the loop adds 001. Results are ignored because the folders
  // usually exist already; a real failure shows up in mkfifo.
  for (size_t pos = root.size() + 1; (pos = dir.find('/', pos)) != std::string::npos; ++pos)
    mkdir(dir.substr(0, pos).c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  // mkfifo fails if the name exists, so anything left at this address is removed first.
  unlink(port->fifo.c_str());
  if (mkfifo(port->fifo.c_str(), 0666) != 0)
    throw std::runtime_error("boardsim: mkfifo " + port->fifo + ": " + std::strerror(errno));
  // On Linux, opening a FIFO for both reading and writing does not wait for a partner, and it
  // keeps both ends alive when programs close theirs.
  port->fifo_fd = open(port->fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (port->fifo_fd < 0)
    throw std::runtime_error("boardsim: open " + port->fifo + ": " + std::strerror(errno));
  // fcntl returns the capacity really set. A kernel with larger pages rounds it up, and the flag
  // is then false.
  port->pipe_one_page = fcntl(port->fifo_fd, F_SETPIPE_SZ, 4096) == 4096;
  {
    std::lock_guard<std::mutex> lock(m);
    port->fifo_ready = true;
    update_ready_locked(*port);  // nothing to reap: not writable
  }

  // A board that left this address earlier hands its request socket over
  // now; the handles still open on it keep their own connections. (Addresses
  // are taken in turn, so its node went a whole round of the bus before;
  // only reenumerate_in_place comes back at once.)
  if (auto earlier = serving.find(port->devnode); earlier != serving.end()) {
    GError* error = nullptr;
    // A failing detach is not fatal; the error is only freed. If the node is still taken,
    // attaching the new handler reports it.
    umockdev_testbed_detach_ioctl(testbed, port->devnode.c_str(), &error);
    if (error) g_error_free(error);
    serving.erase(earlier);
  }
  // Each port has a handler of its own, so the port number given to the signals identifies the
  // board's presence. Both signals are connected before attaching, so that the first client
  // already finds them.
  port->handler = umockdev_ioctl_base_new();
  g_signal_connect(port->handler, "handle-ioctl", G_CALLBACK(on_handle_ioctl),
                   GINT_TO_POINTER(port->number));
  g_signal_connect(port->handler, "client-connected", G_CALLBACK(on_client_connected),
                   GINT_TO_POINTER(port->number));
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed, port->devnode.c_str(), port->handler, &error)) {
    std::string msg = error ? error->message : "?";
    if (error) g_error_free(error);
    throw std::runtime_error("boardsim: attach_ioctl: " + msg);
  }
  // Nodes with a handler attached. They stay listed after the board leaves, until the address is
  // taken again or ~Bus detaches them.
  serving.insert(port->devnode);
  if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
    std::string msg = error ? error->message : "?";
    if (error) g_error_free(error);
    throw std::runtime_error("boardsim: add_from_string: " + msg);
  }
  {
    std::lock_guard<std::mutex> lock(m);
    // Applies a refusal asked for while the board was away, before the uevent announces it.
    if (board.refuse_open) set_refusing_locked(*port, true);
  }
  // Comes after the node, handler and sysfs entry are in place, because a listener may open the
  // device as soon as it hears of it.
  umockdev_testbed_uevent(testbed, port->sysfs.c_str(), "add");

  std::lock_guard<std::mutex> lock(m);
  // From here on status(), wait() and unplug() see the board as present.
  board.port = port;
  board.phase = mode == Mode::Rom ? Phase::Rom : Phase::Loader;
  Presence presence;
  presence.bus = port->bus;
  presence.address = port->address;
  char node_name[64];
  std::snprintf(node_name, sizeof node_name, "BusID#%03d.DevID#%03d", port->bus, port->address);
  presence.node = node_name;
  presence.mode = mode;
  presence.arrived_ms = now_ms();
  // Lets leave_tb_held() fill in left_ms later. An index is kept because presences may move its
  // elements as it grows.
  port->presence_index = board.presences.size();
  board.presences.push_back(presence);
  board.counters.arrivals++;
  // Makes any return or departure that was scheduled for the earlier state stale.
  board.generation++;
  TranscriptEntry e;
  e.t_ms = now_ms();
  e.board = board.number;
  e.bus = port->bus;
  e.address = port->address;
  e.kind = EntryKind::Arrive;
  e.text = mode == Mode::Rom ? "boot ROM" : "boot loader";
  board.transcript.push_back(e);
  cv.notify_all();
}

void BusState::leave(BoardState& board, bool come_back, Mode back_mode, unsigned back_ms,
                     uint64_t only_generation) {
  // For callers that do not hold tb yet. unplug() holds it already and calls leave_tb_held()
  // directly, since locking it twice would deadlock.
  std::lock_guard<std::mutex> tbl(tb);
  leave_tb_held(board, come_back, back_mode, back_ms, only_generation);
}

// tb is held by the caller and m is not. Does nothing if the board is off the bus or
// only_generation no longer matches. With come_back, a new arrival is scheduled back_ms later.
void BusState::leave_tb_held(BoardState& board, bool come_back, Mode back_mode, unsigned back_ms,
                             uint64_t only_generation) {
  Port* port;
  {
    std::lock_guard<std::mutex> lock(m);
    port = board.port;
    if (!port) return;
    if (only_generation && board.generation != only_generation) return;
    // Puts the FIFO back at its path, so that the unlink below removes it; unlink would fail on
    // the folder that stands there during a refusal.
    set_refusing_locked(*port, false);
    fail_port_locked(*port);
  }
  // Sent while the device still exists in the testbed, then the device is removed.
  umockdev_testbed_uevent(testbed, port->sysfs.c_str(), "remove");
  umockdev_testbed_remove_device(testbed, port->sysfs.c_str());
  unlink(port->fifo.c_str());
  // The node's request socket stays with its handler, which answers ENODEV
  // from now on. An open of the node just before it went may still wait in
  // the socket's backlog for umockdev's worker thread (on a loaded machine
  // for a while); detaching the handler would close the socket with it and
  // the preload would end that program at its next request. The socket goes
  // when another board takes the address, or with the bus.

  std::lock_guard<std::mutex> lock(m);
  // Only the board lets go of the port. The Port object stays in ports, so the numbers held by its
  // handler and clients remain valid.
  board.port = nullptr;
  board.phase = Phase::Away;
  board.presences[port->presence_index].left_ms = now_ms();
  board.counters.departures++;
  board.generation++;
  used_addresses.erase({port->bus, port->address});
  // With clients still open the descriptor is left alone here; ~Bus closes whatever is still open
  // at the end.
  if (port->clients.empty() && port->fifo_fd >= 0) {
    close(port->fifo_fd);
    port->fifo_fd = -1;
  }
  TranscriptEntry e;
  e.t_ms = now_ms();
  e.board = board.number;
  e.bus = port->bus;
  e.address = port->address;
  e.kind = EntryKind::Leave;
  board.transcript.push_back(e);
  if (come_back && !stopping) {
    BoardState* b = &board;
    // Taken after the increment above, so the return holds only if nothing happens in between. If
    // leaving raises the generation to 6 and unplug() then makes it 7, arrive() is called with 6
    // and does nothing.
    uint64_t generation = board.generation;
    schedule(back_ms, [this, b, back_mode, generation] { arrive(*b, back_mode, generation); });
  }
  cv.notify_all();
}

// Carries out the timing of the spec. With plug_ms 100, unplug_ms 500 and replug_ms 200 the board
// arrives at about 100 ms, leaves at 600 and returns at 800. With plug_ms 0 it arrives on the
// caller's thread, before add_board() returns.
void BusState::plug_first(BoardState& board) {
  BoardState* b = &board;
  auto arrive_then_leave = [this, b] {
    Mode mode;
    unsigned unplug_ms;
    {
      std::lock_guard<std::mutex> lock(m);
      mode = b->spec.mode;
      unplug_ms = b->spec.unplug_ms;
    }
    arrive(*b, mode);
    // Zero means the board stays. The delay counts from the end of the arrival, as it is scheduled
    // only then.
    if (!unplug_ms) return;
    std::lock_guard<std::mutex> lock(m);
    schedule(unplug_ms, [this, b] {
      // Leaves whatever presence it has then, and comes back in its mode.
      Mode back_mode;
      unsigned replug_ms;
      {
        std::lock_guard<std::mutex> guard(m);
        back_mode = b->mode;
        replug_ms = b->spec.replug_ms;
      }
      // A replug_ms of 0 makes this a departure without return.
      leave(*b, replug_ms > 0, back_mode, replug_ms);
    });
  };
  unsigned plug_ms;
  {
    std::lock_guard<std::mutex> lock(m);
    plug_ms = board.spec.plug_ms;
    if (plug_ms) schedule(plug_ms, arrive_then_leave);
  }
  // Called after m is released, because arrive() takes tb first and then m.
  if (!plug_ms) arrive_then_leave();
}

// m is held by the caller. Phase and place are filled in over a copy of the counters. The place
// comes from the latest presence, so it still tells the last address after the board has left.
BoardStatus BusState::status_locked(const BoardState& board) const {
  BoardStatus s = board.counters;
  s.phase = board.phase;
  if (!board.presences.empty()) {
    const Presence& p = board.presences.back();
    s.bus = p.bus;
    s.address = p.address;
    s.node = p.node;
  }
  return s;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Bus

using detail::BoardState;
using detail::BusState;

bool Bus::preload_active() {
  const char* preload = std::getenv("LD_PRELOAD");
  // A substring test, so a full path, a version suffix or a list of several libraries all match.
  return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// The order matters: the testbed and catalogue are ready before g_live_bus is set, and the timer
// thread, whose tasks use all of them, starts last. Misuse aborts with a message instead of
// throwing.
Bus::Bus(const BusOptions& options) : state_(std::make_unique<BusState>()) {
  if (!preload_active()) {
    std::fprintf(stderr,
                 "boardsim: this process must run under the umockdev preload "
                 "(LD_PRELOAD=libumockdev-preload.so.0, or umockdev-wrapper PROGRAM)\n");
    std::abort();
  }
  {
    std::lock_guard<std::mutex> live(detail::g_live_mutex);
    if (detail::g_live_bus) {
      std::fprintf(stderr, "boardsim: only one Bus per process at a time\n");
      std::abort();
    }
  }
  BusState& s = *state_;
  s.options = options;
  s.start = std::chrono::steady_clock::now();
  // Shorter timer slack makes every emulated round trip faster.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // Asked once before the testbed exists, so the answer is cached from now on.
  umockdev_in_mock_environment();
  s.testbed = umockdev_testbed_new();
  // The returned string belongs to the caller; it is copied and then freed with g_free.
  gchar* root = umockdev_testbed_get_root_dir(s.testbed);
  s.root = root;
  g_free(root);

  // The first source that applies wins: the options, then a non-empty BOARDSIM_CATALOGUE, then the
  // staged folder if it exists, then the built-in path.
  if (!options.catalogue.empty()) {
    s.catalogue = options.catalogue;
  } else if (const char* env = std::getenv("BOARDSIM_CATALOGUE"); env && *env) {
    s.catalogue = env;
  } else {
    std::string staged = detail::executable_dir() + "/../share/zorvusb-3.4.8/platform";
    s.catalogue = detail::is_dir(staged) ? staged : BOARDSIM_SOURCE_CATALOGUE;
  }
  {
    std::lock_guard<std::mutex> live(detail::g_live_mutex);
    detail::g_live_bus = &s;
  }
  s.timer = std::thread([&s] { s.timer_loop(); });
}

// Takes things down in dependency order: the timer, the boards, the attached handlers, the pointer
// the callbacks use, the ports, and the testbed last.
Bus::~Bus() {
  BusState& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.m);
    s.stopping = true;
    s.events.clear();
    s.timer_cv.notify_all();
  }
  // m must be free here, since the timer thread needs it to see stopping. After the join no
  // scheduled task can bring a board back while the boards leave.
  s.timer.join();
  // Takes tb and m for each board by itself; boards already away are skipped inside.
  for (auto& b : s.boards) s.leave(*b, false, Mode::Rom, 0);
  {
    std::lock_guard<std::mutex> tbl(s.tb);
    for (const std::string& node : s.serving) {
      GError* error = nullptr;
      umockdev_testbed_detach_ioctl(s.testbed, node.c_str(), &error);
      if (error) g_error_free(error);
    }
    s.serving.clear();
  }
  {
    std::lock_guard<std::mutex> live(detail::g_live_mutex);
    // Taking the mutex waits for a callback in progress. Later ones find no bus and leave the
    // ports alone, so these can be taken apart without a lock.
    detail::g_live_bus = nullptr;
  }
  for (auto& p : s.ports) {
    if (p->fifo_fd >= 0) close(p->fifo_fd);
    p->fifo_fd = -1;
    if (p->handler) {
      g_signal_handlers_disconnect_by_data(p->handler, GINT_TO_POINTER(p->number));
      g_object_unref(p->handler);
    }
    // Clients may live on after the bus. Without this their end would still call back with the
    // number of a port that is gone.
    for (auto& c : p->clients)
      g_object_weak_unref(G_OBJECT(c.first), detail::on_client_finalized, GINT_TO_POINTER(p->number));
    // URBs still pending hold references to umockdev's copies of the client's data, which are
    // given back here.
    for (auto& u : p->urbs) {
      if (u->buf_data) umockdev_ioctl_data_unref(u->buf_data);
      if (u->urb_data) umockdev_ioctl_data_unref(u->urb_data);
    }
    p->urbs.clear();
  }
  g_object_unref(s.testbed);
}

Board& Bus::add_board(const std::string& spec) { return add_board(parse_spec(spec)); }

// Throws std::invalid_argument if the catalogue has no named board of this kind. The board is
// filled in first, added under m, and plugged in last. The returned reference points into the
// BoardState, which the bus owns through a unique_ptr, so adding more boards does not move it.
Board& Bus::add_board(const BoardSpec& spec) {
  BusState& s = *state_;
  std::string conf = s.catalogue + "/" + spec.kind + "/board.conf";
  auto info = detail::read_board_info(conf);
  if (info.empty() || info["Name"].empty())
    throw std::invalid_argument("boardsim: unknown board kind " + spec.kind + " (no " + conf + ")");
  auto board = std::make_unique<BoardState>();
  BoardState& b = *board;
  b.spec = spec;
  b.pretty = info["PrettyName"];
  std::string product = info["Product"];
  // The product id is the hexadecimal number after the slash: "1234/00ab" gives 0x00ab. Without a
  // slash it is 0.
  size_t slash = product.find('/');
  uint16_t catalogue_product =
      slash == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(product.substr(slash + 1), nullptr, 16));
  // For the ids and the DRAM address, 0 in the spec means "use the default". Board id and PTB
  // version use a negative number for that, so 0 can be asked for explicitly.
  b.vendor_id = spec.vendor_id ? spec.vendor_id : detail::kVendorId;
  b.product_id = spec.product_id ? spec.product_id : catalogue_product;
  b.board_id = spec.board_id >= 0 ? spec.board_id : std::atoi(info["Id"].c_str());
  b.dram_start = spec.dram_start ? spec.dram_start
                                 : static_cast<uint32_t>(std::stoul(info["DramStartAddress"].empty()
                                                                        ? "0"
                                                                        : info["DramStartAddress"],
                                                                    nullptr, 16));
  b.ptb_version = spec.ptb_version >= 0 ? spec.ptb_version : std::atoi(info["PtbVersion"].c_str());
  b.refuse_open = spec.refuse_open;
  for (const Fault& f : spec.faults) b.faults.push_back({f, 0, 0});
  b.result_words[5] = 0x00000001;  // "pri": Program OK
  {
    std::lock_guard<std::mutex> lock(s.m);
    // Numbers start at 1 and follow the order of adding. The number also enters the serial, the
    // MAC addresses, the partition contents and the sysfs name.
    b.number = static_cast<int>(s.boards.size()) + 1;
    if (b.spec.serial.empty()) {
      char serial[32];
      // The third board with kind "abc" gets "ZBabc03".
      std::snprintf(serial, sizeof serial, "ZB%s%02d", spec.kind.c_str(), b.number);
      b.spec.serial = serial;
    }
    // Board 2 gets 02:5A:42:02:00:01 to 02:5A:42:02:00:06. The leading 02 marks locally
    // administered addresses, which cannot clash with real hardware.
    if (!b.spec.macs) {
      std::array<std::array<uint8_t, 6>, 6> macs{};
      for (int i = 0; i < 6; ++i)
        macs[i] = {0x02, 0x5A, 0x42, static_cast<uint8_t>(b.number), 0x00, static_cast<uint8_t>(i + 1)};
      b.spec.macs = macs;
    }
    // Partitions the boot loader can read back; "rmd" and "dsp" do not exist.
    const std::pair<uint32_t, uint32_t> sizes[] = {{10, 2048}, {11, 4096}, {12, 8192},
                                                   {14, 1024}};
    for (auto [id, size] : sizes) {
      std::vector<uint8_t> bytes(size);
      // Seeds a xorshift generator, so contents are the same on every run but differ by board and
      // partition. The seed must not be zero, since the generator would then yield zeros only; the
      // smallest factor here is 10 + 31 = 41.
      uint32_t x = 0x9E3779B9u * (id + 31u * b.number);
      for (auto& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x);
      }
      b.partitions[id] = bytes;
    }
    // Starts as all 0xFF, like erased flash, before write_ptb_fields() puts its fields in.
    b.partitions[detail::kPartitionPtb] = std::vector<uint8_t>(detail::kPtbSize, 0xFF);
    s.write_ptb_fields(b);
    b.mode = spec.mode;
    // A board that starts in the loader counts as having its DRAM set up already; one that starts
    // in ROM does not.
    if (spec.mode == Mode::Loader) {
      b.dram_ready = true;
      b.dram_size = spec.dram_size;
    }
    // The same three words that set_board_info() writes; without info in the spec the memory stays
    // untouched.
    if (spec.info) {
      b.memory.set_word(b.dram_start + detail::kBoardInfoOffset, detail::kBoardInfoMagic);
      b.memory.set_word(b.dram_start + detail::kBoardInfoOffset + 4, *spec.info);
      b.memory.set_word(b.dram_start + detail::kBoardInfoOffset + 8, spec.info_tag);
    }
    b.handle = Board(&s, &b);
    s.boards.push_back(std::move(board));
  }
  // Outside the lock, because an immediate arrival takes tb and then m.
  s.plug_first(b);
  return b.handle;
}

// The pointers stay valid as long as the bus does; the vector itself is a snapshot.
std::vector<Board*> Bus::boards() {
  std::lock_guard<std::mutex> lock(state_->m);
  std::vector<Board*> out;
  for (auto& b : state_->boards) out.push_back(&b->handle);
  return out;
}

std::vector<TranscriptEntry> Bus::transcript() const {
  std::lock_guard<std::mutex> lock(state_->m);
  std::vector<TranscriptEntry> all;
  for (auto& b : state_->boards) all.insert(all.end(), b->transcript.begin(), b->transcript.end());
  // Stable, so entries with equal times keep the order within their board, and boards keep the
  // order they were added in.
  std::stable_sort(all.begin(), all.end(),
                   [](const TranscriptEntry& a, const TranscriptEntry& b) { return a.t_ms < b.t_ms; });
  return all;
}

std::string Bus::transcript_json() const {
  std::string out = "[";
  bool first = true;
  // transcript() takes m itself, so it must not be held here. The loop runs over a copy, and the
  // formatting does not hold up the emulation.
  for (const auto& e : transcript()) {
    out += first ? "\n  " : ",\n  ";
    out += to_json(e);
    first = false;
  }
  out += "\n]\n";
  return out;
}

std::string Bus::report_json() const {
  std::vector<Report> reports;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    // The reports are gathered under one lock, so they describe the same moment for all boards;
    // turning them into text happens after it is released.
    for (auto& b : state_->boards) reports.push_back(state_->report_locked(*b));
  }
  std::string out = "{\"boards\": [";
  for (size_t i = 0; i < reports.size(); ++i) {
    out += i ? ",\n" : "\n";
    out += to_json(reports[i]);
  }
  out += "\n]}\n";
  return out;
}

double Bus::now_ms() const { return state_->now_ms(); }

void Bus::trust_process(int pid) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->trusted_pids.push_back(pid);
  // The buffer that another process's OUT data passes through, made ready
  // now so that the first large transfer does not wait for fresh pages.
  uint8_t* buffer = state_->scratch.get(detail::kScratchSize);
  for (size_t i = 0; i < detail::kScratchSize; i += 4096) buffer[i] = 0;
}
std::string Bus::root_dir() const { return state_->root; }

void Bus::set_usbfs_memory_mb(unsigned mb) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->options.usbfs_memory_mb = mb;
}

void Bus::hold_usbfs_bulk_transfer(uint64_t length) {
  std::lock_guard<std::mutex> lock(state_->m);
  // Length 0 ends the hold. Otherwise what is held is the charge usbfs_charge() computes for the
  // transfer.
  state_->usbfs_held = length ? detail::usbfs_charge(true, length) : 0;
}

uint64_t Bus::usbfs_memory_peak() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->usbfs_memory_peak;
}

void Bus::reset_usbfs_memory_peak() {
  std::lock_guard<std::mutex> lock(state_->m);
  // Falls back to the present use rather than 0, because transfers still in flight go on counting.
  state_->usbfs_memory_peak = state_->usbfs_memory;
}

// ---------------------------------------------------------------------------
// Board

int Board::number() const { return state_->number; }

BoardSpec Board::spec() const {
  std::lock_guard<std::mutex> lock(bus_->m);
  return state_->spec;
}

BoardStatus Board::status() const {
  std::lock_guard<std::mutex> lock(bus_->m);
  return bus_->status_locked(*state_);
}

void Board::unplug() {
  // An arrival under way (it holds the testbed) ends first.
  std::lock_guard<std::mutex> tbl(bus_->tb);
  {
    // Off the bus for a reboot or a re-enumeration: a board whose cable is
    // pulled then does not come back.
    std::lock_guard<std::mutex> lock(bus_->m);
    if (!state_->port) {
      // The board is away already, so only a scheduled return is left to cancel. Raising the
      // generation makes that arrive() give up.
      state_->generation++;
      return;
    }
  }
  bus_->leave_tb_held(*state_, false, Mode::Rom, 0);
}

// Comes back in the mode it last had. m is released before the call, as replug(mode) locks it
// again.
void Board::replug() {
  Mode mode;
  {
    std::lock_guard<std::mutex> lock(bus_->m);
    mode = state_->mode;
  }
  replug(mode);
}

void Board::replug(Mode mode) {
  {
    std::lock_guard<std::mutex> lock(bus_->m);
    // A board that comes up in ROM has its DRAM set up anew, while one in the loader must have it
    // ready. The memory contents are kept either way; only power_cycle() clears them.
    if (mode == Mode::Rom) state_->dram_ready = false;
    else if (!state_->dram_ready) {
      state_->dram_ready = true;
      state_->dram_size = state_->spec.dram_size;
    }
  }
  bus_->arrive(*state_, mode);
}

// Leaves and returns at once in the same mode, normally at the next address in turn. A board that
// is already away simply arrives.
void Board::reenumerate() {
  Mode mode;
  {
    std::lock_guard<std::mutex> lock(bus_->m);
    mode = state_->mode;
  }
  bus_->leave(*state_, false, mode, 0);
  bus_->arrive(*state_, mode);
}

void Board::reenumerate_in_place() {
  Mode mode;
  {
    std::lock_guard<std::mutex> lock(bus_->m);
    mode = state_->mode;
    // arrive() uses this address once and forgets it. Without it the board would move on to the
    // next one, as in reenumerate().
    if (state_->port) state_->reuse_address = state_->port->address;
  }
  bus_->leave(*state_, false, mode, 0);
  bus_->arrive(*state_, mode);
}

// Memory is cleared between leaving and arriving, while the board is off the bus. Partitions keep
// their contents, as flash does.
void Board::power_cycle() {
  bus_->leave(*state_, false, Mode::Rom, 0);
  {
    std::lock_guard<std::mutex> lock(bus_->m);
    state_->memory.clear();
    state_->dram_ready = false;
  }
  bus_->arrive(*state_, Mode::Rom);
}

// Returns at once if pred already holds, and false if it does not by the timeout. pred runs with m
// held, so it must not call Board or Bus methods that lock it; the status passed in is what it
// should look at.
bool Board::wait(const std::function<bool(const BoardStatus&)>& pred, Millis timeout) const {
  std::unique_lock<std::mutex> lock(bus_->m);
  return bus_->cv.wait_for(lock, timeout, [&] { return pred(bus_->status_locked(*state_)); });
}

bool Board::wait_phase(Phase phase, Millis timeout) const {
  return wait([phase](const BoardStatus& s) { return s.phase == phase; }, timeout);
}
// Counts from the creation of the board, not from this call: after a first arrival, waiting for a
// re-enumeration means waiting for 2. The departure and program waits count the same way.
bool Board::wait_arrivals(unsigned n, Millis timeout) const {
  return wait([n](const BoardStatus& s) { return s.arrivals >= n; }, timeout);
}
bool Board::wait_departures(unsigned n, Millis timeout) const {
  return wait([n](const BoardStatus& s) { return s.departures >= n; }, timeout);
}
bool Board::wait_programs_done(unsigned n, Millis timeout) const {
  return wait([n](const BoardStatus& s) { return s.programs_done >= n; }, timeout);
}
bool Board::wait_handles_closed(Millis timeout) const {
  return wait([](const BoardStatus& s) { return s.open_handles == 0; }, timeout);
}

std::vector<TranscriptEntry> Board::transcript() const {
  std::lock_guard<std::mutex> lock(bus_->m);
  return state_->transcript;
}

void Board::clear_transcript() {
  std::lock_guard<std::mutex> lock(bus_->m);
  state_->transcript.clear();
}

std::vector<OpenInterval> Board::open_intervals() const {
  std::lock_guard<std::mutex> lock(bus_->m);
  return state_->intervals;
}

// The last entry has no departure time yet while the board is on the bus.
std::vector<Presence> Board::presences() const {
  std::lock_guard<std::mutex> lock(bus_->m);
  return state_->presences;
}

Report Board::report() const {
  std::lock_guard<std::mutex> lock(bus_->m);
  return bus_->report_locked(*state_);
}

std::string Board::report_json() const { return to_json(report()); }

uint32_t Board::read_word(uint32_t address) const {
  std::lock_guard<std::mutex> lock(bus_->m);
  return state_->memory.word(address);
}

std::vector<uint8_t> Board::read_memory(uint32_t address, uint32_t length) const {
  std::lock_guard<std::mutex> lock(bus_->m);
  // Sized before reading, so addresses never written come back as zeros and not as a shorter
  // result.
  std::vector<uint8_t> bytes(length);
  state_->memory.read(address, bytes.data(), length);
  return bytes;
}

void Board::write_memory(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(bus_->m);
  state_->memory.write(address, bytes.data(), bytes.size());
}

std::vector<uint8_t> Board::partition(uint32_t id) const {
  std::lock_guard<std::mutex> lock(bus_->m);
  auto it = state_->partitions.find(id);
  // An unknown id gives an empty vector, the same as a partition that exists but is empty.
  return it == state_->partitions.end() ? std::vector<uint8_t>() : it->second;
}

void Board::set_partition(uint32_t id, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(bus_->m);
  // Creates the partition if the id is new and otherwise replaces all of it, size included.
  state_->partitions[id] = bytes;
}

void Board::set_board_info(uint32_t init_mode, uint32_t tag) {
  std::lock_guard<std::mutex> lock(bus_->m);
  uint32_t a = state_->dram_start + detail::kBoardInfoOffset;
  state_->memory.set_word(a, detail::kBoardInfoMagic);
  state_->memory.set_word(a + 4, init_mode);
  state_->memory.set_word(a + 8, tag);
}

void Board::set_dram_ready(bool ready) {
  std::lock_guard<std::mutex> lock(bus_->m);
  state_->dram_ready = ready;
  // A size already known is kept, and taking the DRAM away does not forget it.
  if (ready && !state_->dram_size) state_->dram_size = state_->spec.dram_size;
}

void Board::set_program_result(const std::array<uint32_t, 15>& words) {
  std::lock_guard<std::mutex> lock(bus_->m);
  state_->result_words = words;
}

void Board::set_program_result_code(const std::string& partition, uint8_t code) {
  std::lock_guard<std::mutex> lock(bus_->m);
  for (int i = 0; i < 15; ++i)
    if (partition == detail::kResultPartitions[i]) {
      // The code goes into the top byte and bit 0 is set: code 0x12 gives 0x12000001, and code 0
      // gives 0x00000001.
      state_->result_words[i] = (static_cast<uint32_t>(code) << 24) | 1;
      return;
    }
  throw std::invalid_argument("boardsim: unknown partition " + partition);
}

void Board::set_write_result_block(bool write) {
  std::lock_guard<std::mutex> lock(bus_->m);
  state_->write_result = write;
}

void Board::set_validation(Validation validation) {
  std::lock_guard<std::mutex> lock(bus_->m);
  state_->spec.validation = validation;
}

void Board::set_program_ms(unsigned ms) {
  std::lock_guard<std::mutex> lock(bus_->m);
  state_->spec.program_ms = ms;
}

void Board::set_refuse_open(bool refuse) {
  std::lock_guard<std::mutex> lock(bus_->m);
  // Remembered for later arrivals as well; a board on the bus changes at once. Handles already
  // open are not closed by it.
  state_->refuse_open = refuse;
  if (state_->port) bus_->set_refusing_locked(*state_->port, refuse);
}

void Board::add_fault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(bus_->m);
  // Both counters of the fault start at zero, as for the faults taken from the spec.
  state_->faults.push_back({fault, 0, 0});
}

void Board::clear_faults() {
  std::lock_guard<std::mutex> lock(bus_->m);
  state_->faults.clear();
}

}  // namespace boardsim

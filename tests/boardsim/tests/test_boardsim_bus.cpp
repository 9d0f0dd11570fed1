// The emulated bus as libusb sees it: descriptors and strings, hotplug,
// re-enumeration, unplug with transfers in flight, refused opens, specs, and
// the cost of the emulation.
#include "usb_client.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/ioctl.h>  // before usbdevice_fs.h
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bsclient;
using boardsim::Board;
using boardsim::Bus;
using boardsim::Millis;

namespace {

// Runs libusb's event handling on a thread of its own, as the downloader does.
class EventThread {
 public:
  explicit EventThread(libusb_context* ctx) : ctx_(ctx), thread_([this] {
    while (!stop_) {
      timeval tv{0, 100000};
      libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
  }) {}
  ~EventThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  libusb_context* ctx_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct HotplugLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> events;  // event, address

  static int callback(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self) {
    auto* log = static_cast<HotplugLog*>(self);
    std::lock_guard<std::mutex> lock(log->m);
    log->events.push_back({int(event), libusb_get_device_address(dev)});
    log->cv.notify_all();
    return 0;
  }
  // Arrivals (the boards already there first) and removals of the boards' vendor.
  int watch(libusb_context* ctx, libusb_hotplug_callback_handle* cb) {
    return libusb_hotplug_register_callback(
        ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
        0xF7A5, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &HotplugLog::callback, this, cb);
  }
  bool wait_count(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, Millis(3000), [&] { return events.size() >= n; });
  }
};

std::string string_descriptor(Client& c, uint8_t index) {
  Bytes d;
  // As the downloader asks: language id 9, 64 bytes.
  int r = c.control(0x80, 6, static_cast<uint16_t>(0x0300 + index), 9, d, 64);
  if (r < 2) return "<error>";
  std::string text;
  for (size_t i = 2; i + 1 < d.size() && i < d[0]; i += 2) text += static_cast<char>(d[i]);
  return text;
}

// An IN transfer that waits on the bus until it is called back (the board
// has nothing to answer), with its own buffer.
struct PendingIn {
  PendingIn(const Context& usb, Client& c, int length)
      : ctx(usb.ctx), buffer(length), transfer(libusb_alloc_transfer(0)) {
    libusb_fill_bulk_transfer(
        transfer, c.handle, kIn, buffer.data(), length,
        [](libusb_transfer* t) { static_cast<PendingIn*>(t->user_data)->done = 1; }, this, 0);
    submitted = libusb_submit_transfer(transfer);
  }
  ~PendingIn() {
    if (submitted == 0) {
      libusb_cancel_transfer(transfer);
      while (!done) libusb_handle_events_completed(ctx, &done);
    }
    libusb_free_transfer(transfer);
  }
  libusb_context* ctx;
  Bytes buffer;
  libusb_transfer* transfer;
  int submitted;
  int done = 0;
};

double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Holds umockdev's worker thread, which takes the connections and requests
// of every node one at a time, as a loaded machine holds it off: a client of
// a node's request socket asks to write a few bytes and keeps them back
// until release(). Messages on that socket are three words of the size of an
// unsigned long: a command and two arguments.
class WorkerHold {
 public:
  static constexpr unsigned long kWrite = 8;    // umockdev preload: IOCTL_REQ_WRITE
  static constexpr unsigned long kReadMem = 5;  // IOCTL_RES_READ_MEM: the worker asks for the bytes
  static constexpr unsigned long kDone = 3;     // IOCTL_RES_DONE

  explicit WorkerHold(const std::string& socket_path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    const timeval limit{5, 0};  // a worker that does not answer fails the test, never hangs it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const unsigned long ask[3] = {kWrite, 0x1000, sizeof bytes_};
    unsigned long asked[3] = {};
    holding_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               send(fd_, ask, sizeof ask, MSG_NOSIGNAL) == sizeof ask &&
               recv(fd_, asked, sizeof asked, MSG_WAITALL) == sizeof asked && asked[0] == kReadMem;
  }
  ~WorkerHold() {
    if (fd_ >= 0) close(fd_);
  }
  bool holding() const { return holding_; }
  // Hands the bytes over; true once the worker has answered the request.
  bool release() {
    unsigned long done[3] = {};
    return holding_ && send(fd_, bytes_, sizeof bytes_, MSG_NOSIGNAL) == sizeof bytes_ &&
           recv(fd_, done, sizeof done, MSG_WAITALL) == sizeof done && done[0] == kDone;
  }

 private:
  int fd_ = -1;
  bool holding_ = false;
  char bytes_[8] = {};
};

}  // namespace

class TestBoardsimBus : public QObject {
  Q_OBJECT

 private slots:
  void descriptors_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("interface");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("product_text");
    QTest::newRow("K7r boot ROM") << "kind=K7r,mode=rom,serial=S-1" << 0x0007 << 0 << "Zorv" << "K7r USB Boot";
    QTest::newRow("H5x boot loader, interface 2")
        << "kind=H5x,mode=loader,interface=2,serial=S-1" << 0x0005 << 2 << "ZORV" << "H5x Zorboot";
    QTest::newRow("M3s, product override") << "kind=M3s,product=0x1234,serial=S-1" << 0x1234 << 0 << "Zorv"
                                           << "M3s USB Boot";
  }
  void descriptors() {
    QFETCH(QString, spec);
    QFETCH(int, product);
    QFETCH(int, interface);
    QFETCH(QString, manufacturer);
    QFETCH(QString, product_text);
    Bus bus;
    Board& board = bus.add_board(spec.toStdString());
    Context usb;

    libusb_device* dev = usb.find(board);
    QVERIFY(dev);
    libusb_device_descriptor d;
    QCOMPARE(libusb_get_device_descriptor(dev, &d), 0);
    QCOMPARE(int(d.idVendor), 0xF7A5);
    QCOMPARE(int(d.idProduct), product);
    QCOMPARE(int(d.bNumConfigurations), 1);
    libusb_config_descriptor* config = nullptr;
    QCOMPARE(libusb_get_active_config_descriptor(dev, &config), 0);
    QCOMPARE(int(config->bNumInterfaces), 1);
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    QCOMPARE(int(alt.bInterfaceNumber), interface);
    QCOMPARE(int(alt.bNumEndpoints), 2);
    QCOMPARE(int(alt.endpoint[0].bEndpointAddress), 0x01);
    QCOMPARE(int(alt.endpoint[1].bEndpointAddress), 0x81);
    for (int i = 0; i < 2; ++i) {
      QCOMPARE(alt.endpoint[i].bmAttributes & 3, int(LIBUSB_TRANSFER_TYPE_BULK));
      QCOMPARE(int(alt.endpoint[i].wMaxPacketSize), 512);
    }
    libusb_free_config_descriptor(config);
    libusb_unref_device(dev);

    Client c(usb, board, interface);
    QVERIFY(c.ok());
    Bytes langs;
    QCOMPARE(c.control(0x80, 6, 0x0300, 0, langs, 255), 4);
    QCOMPARE(langs, (Bytes{4, 3, 0x09, 0x04}));
    QCOMPARE(QString::fromStdString(string_descriptor(c, 1)), manufacturer);
    QCOMPARE(QString::fromStdString(string_descriptor(c, 2)), product_text);
    QCOMPARE(QString::fromStdString(string_descriptor(c, 3)), QString("S-1"));
    Bytes none;
    QCOMPARE(c.control(0x80, 6, 0x0304, 9, none, 64), int(LIBUSB_ERROR_PIPE));
    QCOMPARE(libusb_claim_interface(c.handle, interface + 1), int(LIBUSB_ERROR_NOT_FOUND));
  }

  void hotplug_and_reenumeration() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom");
    Context usb;
    HotplugLog log;
    libusb_hotplug_callback_handle cb;
    QCOMPARE(log.watch(usb.ctx, &cb), 0);
    EventThread events(usb.ctx);
    QVERIFY(log.wait_count(1));
    const int first = board.status().address;
    board.write_memory(0x1000, {1, 2, 3, 4});

    board.unplug();
    QCOMPARE(board.status().phase, boardsim::Phase::Away);
    QVERIFY(log.wait_count(2));
    board.replug();
    QVERIFY(log.wait_count(3));
    board.reenumerate();
    QVERIFY(log.wait_count(5));
    Board& second = bus.add_board("kind=H5x,mode=loader");
    QVERIFY(log.wait_count(6));

    std::lock_guard<std::mutex> lock(log.m);
    const auto& e = log.events;
    const auto presences = board.presences();
    QCOMPARE(presences.size(), size_t(3));
    QCOMPARE(e[0], std::make_pair(int(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED), first));
    QCOMPARE(e[1], std::make_pair(int(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT), first));
    QCOMPARE(e[2], std::make_pair(int(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED), presences[1].address));
    QCOMPARE(e[3], std::make_pair(int(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT), presences[1].address));
    QCOMPARE(e[4], std::make_pair(int(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED), presences[2].address));
    QCOMPARE(e[5], std::make_pair(int(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED), second.status().address));
    // Every presence at an address of its own, each named as the downloader names nodes.
    QVERIFY(presences[0].address != presences[1].address && presences[1].address != presences[2].address);
    char node[32];
    std::snprintf(node, sizeof node, "BusID#001.DevID#%03d", presences[2].address);
    QCOMPARE(QString::fromStdString(presences[2].node), QString(node));
    QVERIFY(presences[0].left_ms >= presences[0].arrived_ms && presences[2].left_ms < 0);
    QCOMPARE(board.read_memory(0x1000, 4), (Bytes{1, 2, 3, 4}));
    const boardsim::BoardStatus s = board.status();
    QCOMPARE(s.arrivals, 3u);
    QCOMPARE(s.departures, 2u);
    libusb_hotplug_deregister_callback(usb.ctx, cb);
  }

  void unplug_completes_transfers_in_flight() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader");
    Context usb;
    EventThread events(usb.ctx);
    auto c = std::make_unique<Client>(usb, board);
    QVERIFY(c->ok());

    // An IN transfer with nothing to answer stays with the board until it leaves.
    struct Done {
      std::mutex m;
      std::condition_variable cv;
      int status = -1;
    } done;
    uint8_t buf[16];
    libusb_transfer* t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(
        t, c->handle, kIn, buf, sizeof buf,
        [](libusb_transfer* x) {
          auto* d = static_cast<Done*>(x->user_data);
          std::lock_guard<std::mutex> lock(d->m);
          d->status = x->status;
          d->cv.notify_all();
        },
        &done, 10000);
    QCOMPARE(libusb_submit_transfer(t), 0);
    QTest::qWait(50);
    board.unplug();
    {
      std::unique_lock<std::mutex> lock(done.m);
      QVERIFY(done.cv.wait_for(lock, Millis(3000), [&] { return done.status >= 0; }));
      QCOMPARE(done.status, int(LIBUSB_TRANSFER_NO_DEVICE));
    }
    libusb_free_transfer(t);
    Bytes b;
    QCOMPARE(c->command(4, 1), int(LIBUSB_ERROR_NO_DEVICE));
    c.reset();
    QVERIFY(board.wait_handles_closed(Millis(3000)));
    const auto intervals = board.open_intervals();
    QCOMPARE(intervals.size(), size_t(1));
    QVERIFY(intervals[0].closed_ms >= intervals[0].opened_ms);
    const auto entries = transfers(board.transcript());
    QVERIFY(!entries.empty());
    QCOMPARE(QString::fromStdString(entries.back().result), QString("nodev"));
  }

  // A node that the program opened as its board left answers "no device"
  // to every request for as long as the program holds it, as the open usbfs
  // node of an unplugged device does, also when umockdev's worker thread
  // had not yet taken the open's connection when the board left.
  void a_node_opened_as_its_board_leaves_answers_no_device() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader");
    const boardsim::BoardStatus s = board.status();
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", s.bus, s.address);
    WorkerHold hold(bus.root_dir() + "/ioctl" + node);
    QVERIFY(hold.holding());
    const int fd = open(node, O_RDWR | O_CLOEXEC);  // its connection waits for the worker
    QVERIFY(fd >= 0);
    auto close_node = qScopeGuard([fd] { close(fd); });

    // The requests go from a child (the preload ends the process whose
    // request finds the node's socket closed) and wait, as the board leaves.
    const pid_t child = fork();
    if (child == 0) {
      uint32_t capabilities = 0;
      const bool first = ioctl(fd, USBDEVFS_GET_CAPABILITIES, &capabilities) == -1 && errno == ENODEV;
      unsigned interface = 0;
      const bool second = ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) == -1 && errno == ENODEV;
      _exit(first && second ? 0 : 1);
    }
    QVERIFY(child > 0);
    board.unplug();
    QVERIFY(hold.release());
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (clock.elapsed() > 10000) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        QFAIL("the requests got no answer");
      }
      QTest::qWait(10);
    }
    QVERIFY2(WIFEXITED(status), qPrintable(QString("the child ended on signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
  }

  void refused_open() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom,refuse-open=1");
    Context usb;
    {
      Client c(usb, board);
      QCOMPARE(c.open_result, int(LIBUSB_ERROR_IO));
    }
    QCOMPARE(board.status().opens, 0u);
    board.set_refuse_open(false);
    Client c(usb, board);
    QVERIFY(c.ok());
    QCOMPARE(board.status().opens, 1u);
    QCOMPARE(board.status().open_handles, 1u);
  }

  // Boards that come and go on their own, as libusb sees them.
  void timing_keys_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("events");  // hotplug events, "+" arrived, "-" left
    QTest::addColumn<int>("plug");        // ms before the first arrival, at least
    QTest::addColumn<int>("away");        // ms on the bus before leaving, at least (0: stays)
    QTest::addColumn<int>("back");        // ms away before coming back, at least (0: stays away)
    QTest::newRow("arrives later") << "plug-ms=200" << "+" << 200 << 0 << 0;
    QTest::newRow("leaves and stays away") << "unplug-ms=150" << "+-" << 0 << 150 << 0;
    QTest::newRow("leaves and comes back") << "unplug-ms=100,replug-ms=150" << "+-+" << 0 << 100 << 150;
    QTest::newRow("all three") << "plug-ms=100,unplug-ms=100,replug-ms=100" << "+-+" << 100 << 100 << 100;
  }
  void timing_keys() {
    QFETCH(QString, keys);
    QFETCH(QString, events);
    QFETCH(int, plug);
    QFETCH(int, away);
    QFETCH(int, back);

    Bus bus;
    Context usb;
    HotplugLog log;
    libusb_hotplug_callback_handle cb;
    QCOMPARE(log.watch(usb.ctx, &cb), 0);
    auto deregister = qScopeGuard([&] { libusb_hotplug_deregister_callback(usb.ctx, cb); });
    EventThread thread(usb.ctx);

    const double added = bus.now_ms();
    Board& board = bus.add_board(("kind=K7r,mode=loader," + keys).toStdString());
    if (plug > 0) {
      QCOMPARE(board.status().phase, boardsim::Phase::Away);
      QCOMPARE(board.status().arrivals, 0u);
    }
    QVERIFY(log.wait_count(size_t(events.size())));
    // Nothing more happens afterwards.
    QTest::qWait(300);

    std::lock_guard<std::mutex> lock(log.m);
    QString seen;
    for (const auto& e : log.events) seen += e.first == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "+" : "-";
    QCOMPARE(seen, events);
    const auto presences = board.presences();
    QCOMPARE(int(presences.size()), int(events.count('+')));
    QVERIFY(presences[0].arrived_ms - added >= plug);
    if (away) QVERIFY(presences[0].left_ms - presences[0].arrived_ms >= away);
    else QCOMPARE(presences[0].left_ms, -1.0);
    if (back) {
      QVERIFY(presences[1].arrived_ms - presences[0].left_ms >= back);
      QVERIFY(presences[1].address != presences[0].address);
      QCOMPARE(presences[1].left_ms, -1.0);
      QCOMPARE(board.status().phase, boardsim::Phase::Loader);
    }
  }

  // A board away for a reboot whose cable is pulled then does not come back.
  void unplugged_while_away_stays_away() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader,unplug-ms=1,replug-ms=1000");
    QVERIFY(board.wait_departures(1, boardsim::Millis(5000)));
    board.unplug();
    if (board.status().departures > 1)
      QSKIP("the board was back before the test could pull it (a very busy machine)");
    QVERIFY(!board.wait_arrivals(2, boardsim::Millis(2000)));
    QCOMPARE(board.status().phase, boardsim::Phase::Away);
    QCOMPARE(board.status().departures, 1u);
  }

  void specs_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<bool>("valid");
    QTest::newRow("no kind") << "mode=rom" << false;
    QTest::newRow("bad mode") << "kind=K7r,mode=flash" << false;
    QTest::newRow("bad init mode") << "kind=K7r,info=Auto" << false;
    QTest::newRow("unknown key") << "kind=K7r,colour=red" << false;
    QTest::newRow("unknown fault") << "kind=K7r,fault=boom" << false;
    QTest::newRow("bad fault option") << "kind=K7r,fault=timeout:ep=sideways" << false;
    QTest::newRow("short MAC") << "kind=K7r,eth0=01:02:03" << false;
    QTest::newRow("not a number") << "kind=K7r,program-ms=12x" << false;
    QTest::newRow("long serial") << "kind=K7r,serial=0123456789012345678901234567890123" << false;
    QTest::newRow("replug without unplug") << "kind=K7r,replug-ms=100" << false;
    QTest::newRow("everything") << "kind=H5x,mode=loader,info=TeSt,tag=0x10,serial=S1,eth1=02:00:00:00:00:07,"
                                   "program-ms=5,interface=1,validate=never,plug-ms=1,unplug-ms=2,replug-ms=3,"
                                   "fault=timeout:ep=in:skip=2:count=3:bytes=100,dram-fail=1"
                                << true;
  }
  void specs() {
    QFETCH(QString, spec);
    QFETCH(bool, valid);
    if (!valid) {
      QVERIFY_EXCEPTION_THROWN(boardsim::parse_spec(spec.toStdString()), std::invalid_argument);
      return;
    }
    const boardsim::BoardSpec s = boardsim::parse_spec(spec.toStdString());
    QCOMPARE(QString::fromStdString(s.kind), QString("H5x"));
    QVERIFY(s.mode == boardsim::Mode::Loader);
    QVERIFY(s.info && *s.info == boardsim::kInitModeTest);
    QCOMPARE(s.info_tag, 0x10u);
    QCOMPARE(QString::fromStdString(s.serial), QString("S1"));
    QVERIFY(s.macs && (*s.macs)[1][5] == 7 && (*s.macs)[0][0] == 0);
    QCOMPARE(s.program_ms, 5u);
    QCOMPARE(s.plug_ms, 1u);
    QCOMPARE(s.unplug_ms, 2u);
    QCOMPARE(s.replug_ms, 3u);
    QCOMPARE(int(s.interface_number), 1);
    QVERIFY(s.validation == boardsim::Validation::NeverReturn);
    QCOMPARE(s.faults.size(), size_t(2));
    QVERIFY(s.faults[0].kind == boardsim::FaultKind::Timeout && s.faults[0].endpoint == boardsim::Endpoint::BulkIn);
    QCOMPARE(s.faults[0].skip, 2u);
    QCOMPARE(s.faults[0].count, 3u);
    QCOMPARE(s.faults[0].bytes, 100u);
    QVERIFY(s.faults[1].kind == boardsim::FaultKind::DramInitFails && s.faults[1].count == 0);
  }

  // Another process that the Bus does not trust is served through
  // umockdev's copies of its buffers: slower, but the same board.
  void untrusted_process() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader");
    QProcess probe;
    probe.start(PROBE_PROGRAM, {"program"});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    const boardsim::Report r = board.report();
    QCOMPARE(r.programs.size(), size_t(1));
    QCOMPARE(QString::fromStdString(r.programs[0].params.serial), QString("PROBE-1"));
    QVERIFY(r.protocol_errors.empty());
    QVERIFY(board.wait_handles_closed(Millis(3000)));
  }

  void unknown_kind() {
    Bus bus;
    QVERIFY_EXCEPTION_THROWN(bus.add_board("kind=Q9z"), std::invalid_argument);
    QVERIFY(bus.boards().empty());
  }

  // The host's usbfs budget: transfers in flight on all boards share 16 MiB
  // (their buffers and usbfs's own records), a submit beyond it is refused
  // with LIBUSB_ERROR_NO_MEM, and a reaped transfer gives its share back.
  void usbfs_memory_budget() {
    Bus bus;
    Board& a = bus.add_board("kind=K7r,mode=loader");
    Board& b = bus.add_board("kind=K7r,mode=loader");
    Context usb;
    Client ca(usb, a), cb(usb, b);
    QVERIFY(ca.ok() && cb.ok());
    {
      PendingIn twelve(usb, ca, 12 << 20);
      QCOMPARE(twelve.submitted, 0);
      {
        PendingIn four(usb, cb, 4 << 20);  // 16 MiB with the records: over
        QCOMPARE(four.submitted, int(LIBUSB_ERROR_NO_MEM));
        PendingIn three(usb, cb, 3 << 20);
        QCOMPARE(three.submitted, 0);
      }
      QVERIFY(bus.usbfs_memory_peak() > uint64_t(15) << 20);
    }
    {
      // Another program's 15 MiB chunk in flight leaves 1,017,344 bytes:
      // not 1 MiB with its records, but 512 KiB.
      bus.hold_usbfs_bulk_transfer(15 << 20);
      PendingIn one(usb, ca, 1 << 20);
      QCOMPARE(one.submitted, int(LIBUSB_ERROR_NO_MEM));
      PendingIn half(usb, ca, 512 << 10);
      QCOMPARE(half.submitted, 0);
      bus.hold_usbfs_bulk_transfer(0);
    }
    PendingIn fifteen(usb, cb, 15 << 20);  // what the two held is back
    QCOMPARE(fifteen.submitted, 0);
    PendingIn sixteen(usb, ca, 16 << 20);
    QCOMPARE(sixteen.submitted, int(LIBUSB_ERROR_NO_MEM));
    // 0: no budget, as for the kernel's parameter.
    bus.set_usbfs_memory_mb(0);
    PendingIn more(usb, ca, 16 << 20);
    QCOMPARE(more.submitted, 0);
  }

  // The figures the emulation promises: a 15 MiB bulk write (the most that
  // fits the default usbfs budget) well above
  // 100 MiB/s, and no CPU for an idle open board with an event thread. The
  // bounds here are loose so that a loaded machine does not fail them; the
  // figures themselves are printed.
  void figures() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    Bytes image(15 << 20);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    std::array<uint32_t, 4> w{};
    QCOMPARE(c.command(0, 2, 0x80100000), 0);
    QVERIFY(c.response(w));
    Bytes sent = image;
    sent.resize(sent.size() + 32);  // a multiple of 64: 32 zero bytes end the phase
    QCOMPARE(c.command(1, crc(sent), 0x80100000), 0);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(c.bulk_out(sent, nullptr, 10000), 0);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QVERIFY(c.response(w));
    QCOMPARE(w[1], 0u);
    QCOMPARE(board.read_memory(0x80100000 + 12345678, 64),
             Bytes(image.begin() + 12345678, image.begin() + 12345678 + 64));
    const double mib_per_s = (sent.size() / 1048576.0) / seconds;
    qInfo("15 MiB bulk write: %.1f ms, %.0f MiB/s", seconds * 1000, mib_per_s);
    QVERIFY(mib_per_s > 10);

    EventThread events(usb.ctx);
    std::this_thread::sleep_for(Millis(100));
    const double cpu0 = process_cpu_seconds();
    QElapsedTimer idle;
    idle.start();
    std::this_thread::sleep_for(Millis(1000));
    const double share = (process_cpu_seconds() - cpu0) / (idle.nsecsElapsed() / 1e9);
    qInfo("idle board, open handle, event thread: %.2f%% of a core", share * 100);
    QVERIFY(share < 0.05);
  }
};

QTEST_GUILESS_MAIN(TestBoardsimBus)
#include "test_boardsim_bus.moc"

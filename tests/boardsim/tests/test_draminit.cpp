// The DRAM-init stand-in library against emulated boards: the sample
// configurations bring DRAM up, a failing board and bad files answer 0, and a
// bad file sends nothing.
#include "usb_client.h"

#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

using namespace bsclient;
using boardsim::Board;
using boardsim::Bus;
using boardsim::Millis;

namespace {

using DramInit = uint8_t (*)(libusb_device*, uint8_t, const char*);

// Members are initialised in declaration order, so handle must stay above function. A failed load
// or lookup leaves function null. The tests declare the Library first, so it is destroyed last,
// after the client's context and the bus.
struct Library {
  // RTLD_NOW resolves the library's symbols at load, so a missing one fails here and not in the
  // middle of a call.
  void* handle = dlopen(DRAMINIT_PATH, RTLD_NOW | RTLD_LOCAL);
  DramInit function = handle ? reinterpret_cast<DramInit>(dlsym(handle, "kvd_dram_init")) : nullptr;
  ~Library() {
    if (handle) dlclose(handle);
  }
};

// Counts control transfers in both directions and with any result, so zero means that not even a
// refused request was recorded.
int control_requests(const Board& board) {
  int n = 0;
  for (const auto& e : board.transcript())
    if (e.kind == boardsim::EntryKind::Control) ++n;
  return n;
}

}  // namespace

// The tests pass the library a bare libusb_device, not an open handle. find() gives them one
// reference, which they drop after the last call that uses the device.
class TestDramInit : public QObject {
  Q_OBJECT

 private slots:
  void samples_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");
    QTest::addColumn<uint>("dram_start");
    QTest::addColumn<uint>("size_mb");
    QTest::newRow("K7r DDR3") << "K7r" << "K7r/k7r_ddr3_1g.kvd" << 0x80000000u << 1024u;
    QTest::newRow("K7r LPDDR4") << "K7r" << "K7r/k7r_lpddr4_2g.ini" << 0x80000000u << 2048u;
    QTest::newRow("H5x DDR3") << "H5x" << "H5x/h5x_ddr3_512m.kvd" << 0xC0000000u << 512u;
    QTest::newRow("M3s DDR2") << "M3s" << "M3s/m3s_ddr2_256m.kvd" << 0xA0000000u << 256u;
  }
  void samples() {
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(uint, dram_start);
    QFETCH(uint, size_mb);
    Library lib;
    // dlerror() describes the latest dlopen or dlsym failure, so it has to be read before other
    // loader calls.
    QVERIFY2(lib.function, dlerror());
    Bus bus;
    Board& board = bus.add_board(("kind=" + kind + ",mode=rom").toStdString());
    Context usb;
    libusb_device* dev = usb.find(board);
    QVERIFY(dev);
    const QByteArray path = (QString(SAMPLE_DIR "/") + file).toLocal8Bit();
    QCOMPARE(int(lib.function(dev, 0, path.constData())), 1);
    libusb_unref_device(dev);
    QVERIFY(board.report().dram_ready);
    // The library must close its handle on success too; waiting here lets that close reach the
    // board before the client below opens it.
    QVERIFY(board.wait_handles_closed(Millis(3000)));

    // Every write went as a write-word request; DRAM is usable to its last word.
    for (const auto& e : transfers(board.transcript())) {
      // Requests other than 0x40 compare 12 with 12 and so pass; a write must move all 12 bytes:
      // command word, address and value.
      QCOMPARE(e.setup[0] == 0x40 ? e.actual : 12, 12);
      QCOMPARE(QString::fromStdString(e.result), QString("ok"));
    }
    Client c(usb, board);
    QVERIFY(c.ok());
    // For the M3s row: 0xA0000000 + (256 << 20) - 4 = 0xAFFFFFFC. The K7r row with 2048 MiB adds
    // up to 0x100000000 before the subtraction, which is why the sum is done in 64 bits. A
    // controller set up with too small a size would stall this write.
    const uint32_t last = static_cast<uint32_t>(dram_start + (uint64_t(size_mb) << 20) - 4);
    QCOMPARE(c.rom_write(last, 0x11223344), 12);
    uint32_t value = 0;
    QCOMPARE(c.rom_read(last, value), 4);
    QCOMPARE(value, 0x11223344u);
  }

  // The interface number reaches the claim.
  void interface_number() {
    Library lib;
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom,interface=3");
    Context usb;
    libusb_device* dev = usb.find(board);
    const QByteArray path = QByteArray(SAMPLE_DIR "/K7r/k7r_ddr3_1g.kvd");
    // The same device is used for both calls, so the refused claim must also leave the board
    // usable for the second one.
    QCOMPARE(int(lib.function(dev, 0, path.constData())), 0);  // the board has no interface 0
    QCOMPARE(int(lib.function(dev, 3, path.constData())), 1);
    libusb_unref_device(dev);
  }

  // The rows stop the library at different stages: opening, claiming, a write, and the start of
  // the controller.
  void failing_boards_data() {
    QTest::addColumn<QString>("spec");
    QTest::newRow("controller fails") << "kind=K7r,mode=rom,dram-fail=1";
    QTest::newRow("a write not acknowledged") << "kind=K7r,mode=rom,fault=pipe:ep=ctrl:skip=2";
    QTest::newRow("a write cut short") << "kind=K7r,mode=rom,fault=short:bytes=8:skip=1";
    QTest::newRow("claim refused") << "kind=K7r,mode=rom,fault=claim";
    QTest::newRow("open refused") << "kind=K7r,mode=rom,refuse-open=1";
    QTest::newRow("a board in the boot loader") << "kind=K7r,mode=loader";
  }
  void failing_boards() {
    QFETCH(QString, spec);
    Library lib;
    Bus bus;
    Board& board = bus.add_board(spec.toStdString());
    Context usb;
    libusb_device* dev = usb.find(board);
    QVERIFY(dev);
    // This file succeeds on a healthy K7r in samples(), so a 0 here comes from the board and not
    // from the configuration.
    const QByteArray path = QByteArray(SAMPLE_DIR "/K7r/k7r_ddr3_1g.kvd");
    QCOMPARE(int(lib.function(dev, 0, path.constData())), 0);
    libusb_unref_device(dev);
    // The failure paths must release the handle as well; one left open would fail this wait.
    QVERIFY(board.wait_handles_closed(Millis(3000)));
    // For a board in the boot loader, the answer 0 and the closed handles are the whole test; its
    // DRAM state is not checked.
    if (spec.contains("loader")) return;
    QVERIFY(!board.report().dram_ready);
  }

  // A bad configuration answers 0 having sent nothing, the board not even opened.
  void bad_files_data() {
    QTest::addColumn<QByteArray>("content");  // null: no file at all
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("comments only") << QByteArray("# nothing\n[section]\n; still nothing\n");
    // The first line is valid on purpose: a library that sent writes while still parsing would
    // leave a request in the transcript before reaching the bad value.
    QTest::newRow("value not a number") << QByteArray("0x70000008 0x400\n0x70000010 zz\n");
    QTest::newRow("unaligned address") << QByteArray("0x70000009 1\n");
    // 0x100000000 is 2^32, one more than a 32-bit word can hold.
    QTest::newRow("more than 32 bits") << QByteArray("0x70000008 0x100000000\n");
    QTest::newRow("three numbers") << QByteArray("0x70000008 1 2\n");
    // 010 could be read as 8 or as 10, so it must be refused rather than interpreted.
    QTest::newRow("octal-looking") << QByteArray("0x70000008 010\n");
    QTest::newRow("bad expect") << QByteArray("0x70000008 1\nexpect 0x70000004 1\n");
    QTest::newRow("endless delay") << QByteArray("0x70000008 1\ndelay 999999\n");
    QTest::newRow("bad section") << QByteArray("[open\n0x70000008 1\n");
  }
  void bad_files() {
    QFETCH(QByteArray, content);
    Library lib;
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom");
    Context usb;
    libusb_device* dev = usb.find(board);
    QTemporaryDir dir;
    const QString path = dir.filePath("board.kvd");
    // isEmpty() could not tell a missing file from one without content; isNull() can.
    if (!content.isNull()) {
      // The QFile lives only in this block: its destructor flushes and closes the file before the
      // library reads it.
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(content);
    }
    QCOMPARE(int(lib.function(dev, 0, path.toLocal8Bit().constData())), 0);
    libusb_unref_device(dev);
    QCOMPARE(board.status().opens, 0u);
    QCOMPARE(control_requests(board), 0);
  }

  void refused_arguments() {
    Library lib;
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom");
    Context usb;
    libusb_device* dev = usb.find(board);
    const QByteArray path = QByteArray(SAMPLE_DIR "/K7r/k7r_ddr3_1g.kvd");
    QCOMPARE(int(lib.function(dev, 0, "")), 0);
    QCOMPARE(int(lib.function(dev, 0, nullptr)), 0);
    // The path is a good one here, so the null device alone must cause the refusal.
    QCOMPARE(int(lib.function(nullptr, 0, path.constData())), 0);
    libusb_unref_device(dev);
    QCOMPARE(board.status().opens, 0u);
  }

  // A check that waits: the controller becomes ready only when started, so
  // an expect line placed before the start fails after its time.
  void expect_before_start_fails() {
    Library lib;
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom");
    Context usb;
    libusb_device* dev = usb.find(board);
    QTemporaryDir dir;
    const QString path = dir.filePath("early.kvd");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The first two writes are sent, then the expect line polls 0x70000004 while the controller is
    // still stopped. The start on the last line must never be reached.
    f.write("0x70000008 64\n0x70000010 1\nexpect 0x70000004 1 1 30\n0x70000000 1\n");
    f.close();
    QElapsedTimer t;
    t.start();
    QCOMPARE(int(lib.function(dev, 0, path.toLocal8Bit().constData())), 0);
    // The elapsed time shows that the library really waited; a file rejected while parsing would
    // answer 0 at once.
    QVERIFY(t.elapsed() >= 30);
    libusb_unref_device(dev);
    QVERIFY(!board.report().dram_ready);
  }
};

QTEST_GUILESS_MAIN(TestDramInit)
#include "test_draminit.moc"

// The boot ROM of an emulated board: its three vendor requests on the wire,
// DRAM behind its controller, and the jump with its re-enumeration.
#include "usb_client.h"

#include <QtTest>

using namespace bsclient;
using boardsim::Board;
using boardsim::Bus;
using boardsim::Millis;

namespace {

constexpr uint32_t kDram = 0x80000000;  // K7r DramStartAddress

// Starts the DRAM controller as the sample configurations do.
void init_dram(Client& c, uint32_t size_mb = 64) {
  QCOMPARE(c.rom_write(0x70000008, size_mb), 12);
  QCOMPARE(c.rom_write(0x70000010, 0x0a0a0506), 12);
  QCOMPARE(c.rom_write(0x70000000, 1), 12);
}

}  // namespace

class TestBoardsimRom : public QObject {
  Q_OBJECT

 private slots:
  void requests_on_the_wire() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    board.write_memory(0x000A0004, words({0xCAFEF00D}));
    uint32_t value = 0;
    QCOMPARE(c.rom_read(0x000A0004, value), 4);
    QCOMPARE(value, 0xCAFEF00Du);
    QCOMPARE(c.rom_write(0x0000003C, 1), 12);
    QCOMPARE(board.read_word(0x3C), 1u);

    const auto t = transfers(board.transcript());
    QCOMPARE(t.size(), size_t(2));
    QCOMPARE(t[0].setup, (std::array<uint8_t, 8>{0xC0, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x04, 0x00}));
    QCOMPARE(t[0].data, words({0xCAFEF00D}));
    QCOMPARE(t[1].setup, (std::array<uint8_t, 8>{0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00}));
    QCOMPARE(t[1].data, (Bytes{0x00, 0x00, 0x00, 0x30, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
  }

  // Requests the boot ROM does not take are stalled.
  void refused_requests_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("payload");  // OUT data; empty: an IN request of 4 bytes
    QTest::newRow("write with 8 bytes") << "kind=K7r" << 0x40 << 0 << QByteArray(8, 0);
    QTest::newRow("unknown command word") << "kind=K7r" << 0x40 << 0 << QByteArray("\x00\x00\x00\x20" "12345678", 12);
    QTest::newRow("request 1") << "kind=K7r" << 0xC0 << 1 << QByteArray();
    QTest::newRow("write in DRAM before its start") << "kind=K7r" << 0x40 << 0
                                                    << QByteArray("\x00\x00\x00\x30\x00\x00\x00\x80" "abcd", 12);
    QTest::newRow("boot loader has no boot-ROM requests") << "kind=K7r,mode=loader" << 0xC0 << 0 << QByteArray();
  }
  void refused_requests() {
    QFETCH(QString, spec);
    QFETCH(int, type);
    QFETCH(int, request);
    QFETCH(QByteArray, payload);
    Bus bus;
    Board& board = bus.add_board(spec.toStdString());
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    Bytes data(payload.begin(), payload.end());
    QCOMPARE(c.control(uint8_t(type), uint8_t(request), 0, 0, data, payload.isEmpty() ? 4 : 0),
             int(LIBUSB_ERROR_PIPE));
    QCOMPARE(board.read_word(kDram), 0u);
  }

  void dram_needs_its_controller() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    uint32_t value = 0;
    QCOMPARE(c.rom_read(kDram, value), int(LIBUSB_ERROR_PIPE));
    // A start without a size fails and says so.
    QCOMPARE(c.rom_write(0x70000000, 1), 12);
    QCOMPARE(c.rom_read(0x70000004, value), 4);
    QCOMPARE(value, 0x80000100u);
    QCOMPARE(c.rom_write(kDram, 5), int(LIBUSB_ERROR_PIPE));
    init_dram(c, 64);
    QCOMPARE(c.rom_read(0x70000004, value), 4);
    QCOMPARE(value, 1u);
    QCOMPARE(c.rom_write(kDram + 0x3FFFFFC, 5), 12);  // last word of 64 MiB
    QCOMPARE(c.rom_write(kDram + 0x4000000, 5), int(LIBUSB_ERROR_PIPE));
    QVERIFY(board.report().dram_ready);
    QCOMPARE(board.status().dram_inits, 1u);
  }

  // A jump into a loaded boot loader: the board answers, leaves, and comes
  // back in boot-loader mode at a new address with its memory.
  void jump_into_boot_loader() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom");
    Context usb;
    const int rom_address = board.status().address;
    {
      Client c(usb, board);
      QVERIFY(c.ok());
      init_dram(c);
      QCOMPARE(c.rom_write(kDram, 0xEA00000E), 12);  // the boot loader's first word
      QCOMPARE(c.rom_write(kDram + 0xE0000, 0x56726F5A), 12);
      QCOMPARE(c.rom_write(kDram + 0xE0004, boardsim::kInitModeAuto), 12);
      QCOMPARE(c.rom_write(kDram + 0xE0008, 42), 12);
      QCOMPARE(c.rom_jump(kDram), 12);
      const auto t = transfers(board.transcript());
      QCOMPARE(t.back().data, (Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}));
    }
    QVERIFY(board.wait([](const boardsim::BoardStatus& s) { return s.phase == boardsim::Phase::Loader; },
                       Millis(3000)));
    const boardsim::BoardStatus s = board.status();
    QCOMPARE(s.departures, 1u);
    QCOMPARE(s.jumps, 1u);
    QVERIFY(s.address != rom_address);

    Client c(usb, board);
    QVERIFY(c.ok());
    Bytes record;
    QVERIFY(c.read_sequence(1, record, kDram + 0xE0000, 12));
    QCOMPARE(record, words({0x56726F5A, boardsim::kInitModeAuto, 42}));
    const boardsim::Report r = board.report();
    QVERIFY(r.board_info_present);
    QCOMPARE(r.board_info_mode, boardsim::kInitModeAuto);
    QCOMPARE(r.presences.size(), size_t(2));
    QVERIFY(r.presences[0].mode == boardsim::Mode::Rom && r.presences[1].mode == boardsim::Mode::Loader);
    QCOMPARE(r.last_jump_address, kDram);
  }

  // Without a leave delay the board is gone as it answers the jump: the
  // answer arrives whole, and the release that follows finds no device.
  void jump_without_leave_delay() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom,leave-ms=0");
    Context usb;
    {
      Client c(usb, board);
      QVERIFY(c.ok());
      init_dram(c);
      QCOMPARE(c.rom_write(kDram, 0xEA00000E), 12);
      QCOMPARE(c.rom_jump(kDram), 12);
      QCOMPARE(libusb_release_interface(c.handle, 0), int(LIBUSB_ERROR_NO_DEVICE));
    }
    QVERIFY(board.wait_phase(boardsim::Phase::Loader, Millis(3000)));
    QCOMPARE(board.status().jumps, 1u);
  }

  // A jump where nothing was loaded hangs the board: it leaves for good.
  void jump_into_nothing() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom,reenum-ms=1");
    Context usb;
    {
      Client c(usb, board);
      QVERIFY(c.ok());
      init_dram(c);
      QCOMPARE(c.rom_jump(kDram + 0x100000), 12);
    }
    QVERIFY(board.wait_away(Millis(3000)));
    QVERIFY(!board.wait_arrivals(2, Millis(200)));
    QCOMPARE(board.report().protocol_errors.size(), size_t(1));
  }
};

QTEST_GUILESS_MAIN(TestBoardsimRom)
#include "test_boardsim_rom.moc"

// Fault injection: what libusb reports for each injected fault, and that the
// board carries on correctly afterwards.
#include "usb_client.h"

#include <QtTest>

using namespace bsclient;
using boardsim::Board;
using boardsim::Bus;
using boardsim::Millis;

namespace {

constexpr unsigned kShort = 100;  // time-out for attempts that are meant to time out

QString result_name(int r) {
  switch (r) {
    case 0: return "ok";
    case LIBUSB_ERROR_TIMEOUT: return "timeout";
    case LIBUSB_ERROR_PIPE: return "pipe";
    case LIBUSB_ERROR_NO_DEVICE: return "nodev";
    default: return QString::number(r);
  }
}

// Board-id queries as a client that retries would make them: the command is
// sent until it went whole, the answer read until its 16 bytes are in. Every
// attempt is listed as "out:RESULT/BYTES" or "in:RESULT/BYTES".
QStringList queries(Client& c, int count) {
  QStringList attempts;
  for (int q = 0; q < count; ++q) {
    bool sent = false;
    // Three sends at most. If none goes whole, the reads below are still made and the query ends
    // as "bad answer".
    for (int i = 0; i < 3 && !sent; ++i) {
      int moved = 0;
      int r = c.bulk_out(words({kCommandSignature, 4, 1, 0, 0, 0, 0, 0}), &moved, kShort);
      // Listed before the early return, so that an unplugged board still leaves its "out:nodev/0"
      // entry.
      attempts << QString("out:%1/%2").arg(result_name(r)).arg(moved);
      if (r == LIBUSB_ERROR_NO_DEVICE) return attempts;
      // Success alone is not enough: the "OUT moves nothing" row returns ok with 0 bytes, and the
      // command must then be sent again.
      sent = r == 0 && moved == 32;
    }
    Bytes answer;
    // Four reads at most, which bounds a fault that never ends: the row with count=0 lists exactly
    // four "in:pipe/0" for its second query.
    for (int i = 0; i < 4 && answer.size() < 16; ++i) {
      Bytes piece;
      // Asks only for what is still lacking. After "in:timeout/8" the next request is for 16 - 8 =
      // 8 bytes.
      int r = c.bulk_in(piece, static_cast<int>(16 - answer.size()), kShort);
      attempts << QString("in:%1/%2").arg(result_name(r)).arg(piece.size());
      // Kept even when the read failed, because a time-out or stall can come after some bytes have
      // arrived. Dropping them would leave the answer without its beginning.
      answer.insert(answer.end(), piece.begin(), piece.end());
      if (r == LIBUSB_ERROR_NO_DEVICE) return attempts;
    }
    // 7 is the board id that a K7r answers. An answer that is still incomplete after the four
    // reads differs in length and is listed here too.
    if (answer != words({kResponseSignature, 0, 7, 0})) attempts << "bad answer";
  }
  return attempts;
}

}  // namespace

// Qt Test runs each test slot once per row of the slot of the same name ending in _data. Every run
// builds its own Bus and Board, so the skip and count of a fault start afresh and nothing carries
// over from one row to the next.
class TestBoardsimFaults : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives a fault, the number of queries to make and the attempts expected, joined by
  // single spaces. A fault without count= strikes once, so a single retry gets through.
  void transfer_faults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("attempts");
    QTest::newRow("IN times out") << "timeout:ep=in" << 1 << "out:ok/32 in:timeout/0 in:ok/16";
    QTest::newRow("IN times out after 8 bytes") << "timeout:ep=in:bytes=8" << 1 << "out:ok/32 in:timeout/8 in:ok/8";
    QTest::newRow("OUT times out") << "timeout:ep=out" << 1 << "out:timeout/0 out:ok/32 in:ok/16";
    // The retry sends all 32 bytes again, not the other 16. The good answer after it shows that
    // the board did not join the first 16 bytes to the new command.
    QTest::newRow("OUT times out after 16 bytes") << "timeout:ep=out:bytes=16" << 1
                                                  << "out:timeout/16 out:ok/32 in:ok/16";
    QTest::newRow("OUT stalls") << "pipe:ep=out" << 1 << "out:pipe/0 out:ok/32 in:ok/16";
    QTest::newRow("IN stalls after 4 bytes") << "pipe:ep=in:bytes=4" << 1 << "out:ok/32 in:pipe/4 in:ok/12";
    QTest::newRow("IN moves nothing") << "zero:ep=in" << 1 << "out:ok/32 in:ok/0 in:ok/16";
    QTest::newRow("OUT moves nothing") << "zero:ep=out" << 1 << "out:ok/0 out:ok/32 in:ok/16";
    // The skipped IN is the read of the first query. The second query then meets both time-outs
    // and gets its answer at the third read.
    QTest::newRow("skip 1, then 2 time-outs")
        << "timeout:ep=in:skip=1:count=2" << 2 << "out:ok/32 in:ok/16 out:ok/32 in:timeout/0 in:timeout/0 in:ok/16";
    // count=0 sets no limit, so once the first IN has passed every later one stalls.
    QTest::newRow("every IN from the second on") << "pipe:ep=in:skip=1:count=0" << 2
                                                 << "out:ok/32 in:ok/16 out:ok/32 in:pipe/0 in:pipe/0 in:pipe/0 "
                                                    "in:pipe/0 bad answer";
    QTest::newRow("unplug during a command") << "unplug:ep=out" << 1 << "out:nodev/0";
  }
  void transfer_faults() {
    QFETCH(QString, fault);
    QFETCH(int, count);
    QFETCH(QString, attempts);
    Bus bus;
    Board& board = bus.add_board(("kind=K7r,mode=loader,fault=" + fault).toStdString());
    Context usb;
    // Declared after the bus and the context, so it is destroyed before them and closes its handle
    // while both still exist.
    Client c(usb, board);
    QVERIFY(c.ok());
    QCOMPARE(queries(c, count).join(' '), attempts);
    if (fault.startsWith("unplug")) {
      QVERIFY(board.wait_away(Millis(3000)));
      // The first appearance counts as arrival 1, so a second one would mean that the unplugged
      // board had come back.
      QVERIFY(!board.wait_arrivals(2, Millis(100)));
    }
    // The transcript records the faulty transfers with what they moved.
    for (const auto& e : transfers(board.transcript())) {
      // The transcript says "stall" for what libusb reports as a pipe error.
      if (e.result == "timeout" || e.result == "stall") {
        QCOMPARE(int(e.data.size()), e.actual);
        QVERIFY(QString::fromStdString(e.text).contains("injected"));
      }
    }
  }

  void control_faults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("result");  // of a 64-byte read of string descriptor 1
    QTest::newRow("cut short to 2 bytes") << "short:bytes=2" << 2;
    QTest::newRow("stall") << "pipe:ep=ctrl" << int(LIBUSB_ERROR_PIPE);
    QTest::newRow("no answer") << "timeout:ep=ctrl" << int(LIBUSB_ERROR_TIMEOUT);
    QTest::newRow("nothing moved") << "zero" << 0;
    // 10 bytes is the whole string descriptor: 2 bytes of header and 4 characters of 2 bytes each.
    QTest::newRow("bulk faults leave control alone") << "pipe:ep=in:count=0" << 10;
  }
  // Makes the same request twice: the first shows the fault, the second that control transfers
  // work again, even after a stall.
  void control_faults() {
    QFETCH(QString, fault);
    QFETCH(int, result);
    Bus bus;
    Board& board = bus.add_board(("kind=K7r,mode=rom,fault=" + fault).toStdString());
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    Bytes d;
    // A standard GET_DESCRIPTOR request: 0x0301 is descriptor type 3 (string), index 1, and 9 goes
    // in the language field.
    QCOMPARE(c.control(0x80, 6, 0x0301, 9, d, 64, kShort), result);
    QCOMPARE(c.control(0x80, 6, 0x0301, 9, d, 64, kShort), 10);  // "Zorv": once only
  }

  // A short boot-ROM write is not carried out.
  void short_write_is_ignored() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom,fault=short:bytes=4");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    // A whole write returns 12, as the repeat below does, so 4 means that it was cut.
    QCOMPARE(c.rom_write(0x100, 7), 4);
    QCOMPARE(board.read_word(0x100), 0u);
    QCOMPARE(c.rom_write(0x100, 7), 12);
    QCOMPARE(board.read_word(0x100), 7u);
  }

  // The fault list may hold several faults, each with its own count: two claims fail, then one
  // release.
  void interface_faults() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader,fault=claim:count=2,fault=release");
    Context usb;
    // With false the client leaves the interface unclaimed. A claim made here would use up one of
    // the two claim faults and the second check below would fail.
    Client c(usb, board, 0, false);
    QCOMPARE(c.open_result, 0);
    QCOMPARE(libusb_claim_interface(c.handle, 0), int(LIBUSB_ERROR_BUSY));
    QCOMPARE(libusb_claim_interface(c.handle, 0), int(LIBUSB_ERROR_BUSY));
    QCOMPARE(libusb_claim_interface(c.handle, 0), 0);
    QVERIFY(libusb_release_interface(c.handle, 0) < 0);
    int refused = 0;
    for (const auto& e : board.transcript())
      if (e.result == "refused") ++refused;
    // The two claims and the release.
    QCOMPARE(refused, 3);
  }

  void response_faults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("word");  // the word of the board-id answer that changes
    QTest::addColumn<uint>("value");
    // The signature proper is 0x55525350, so only its lowest bit changes.
    QTest::newRow("signature") << "bad-signature" << 0 << 0x55525351u;
    QTest::newRow("status") << "bad-status:cmd=4" << 1 << 1u;
    // The correct word is 7, so the fault makes it 4 larger.
    QTest::newRow("length") << "bad-length:cmd=4" << 2 << 11u;
    QTest::newRow("crc") << "bad-crc:cmd=4" << 3 << 0xFFFFFFFFu;
    // The query is command 4, so a fault bound to command 2 never strikes and the status stays 0.
    QTest::newRow("another command's answer only") << "bad-status:cmd=2" << 1 << 0u;
    QTest::newRow("huge length") << "huge-length:cmd=4" << 2 << 0xFFFFFFF0u;
    // bytes= replaces the 0xFFFFFFF0 that the row above gets by default.
    QTest::newRow("length given") << "huge-length:cmd=4:bytes=0x10000001" << 2 << 0x10000001u;
  }
  void response_faults() {
    QFETCH(QString, fault);
    QFETCH(int, word);
    QFETCH(uint, value);
    Bus bus;
    Board& board = bus.add_board(("kind=K7r,mode=loader,fault=" + fault).toStdString());
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    std::array<uint32_t, 4> w{};
    QCOMPARE(c.command(4, 1), 0);
    QVERIFY(c.response(w));
    // Starts from the correct answer and changes one word, so the comparison also shows that the
    // other three are left alone.
    std::array<uint32_t, 4> expected{kResponseSignature, 0, 7, 0};
    expected[word] = value;
    QCOMPARE(w, expected);
    // The same query again, to show that the fault struck only once.
    QCOMPARE(c.command(4, 1), 0);
    QVERIFY(c.response(w));
    QCOMPARE(w, (std::array<uint32_t, 4>{kResponseSignature, 0, 7, 0}));
  }

  // Only reads of DRAM count; the second one answers the word inverted.
  void flipped_dram_read() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=rom,fault=flip-read:skip=1");
    board.set_dram_ready(true);
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    const uint32_t dram = 0x80000000;
    QCOMPARE(c.rom_write(dram, 0x12345678), 12);
    QCOMPARE(c.rom_write(0x100, 0x0000ABCD), 12);
    uint32_t value = 0;
    // Comes before the DRAM reads on purpose: if this read counted, it would use up the skip and
    // the first DRAM read would come back inverted.
    QCOMPARE(c.rom_read(0x100, value), 4);
    QCOMPARE(value, 0x0000ABCDu);
    QCOMPARE(c.rom_read(dram, value), 4);
    QCOMPARE(value, 0x12345678u);
    QCOMPARE(c.rom_read(dram, value), 4);
    QCOMPARE(value, ~0x12345678u);
    // The word is right again, so the fault changed the answer and not the memory.
    QCOMPARE(c.rom_read(dram, value), 4);
    QCOMPARE(value, 0x12345678u);
  }

  // Faults added while the board runs count from then on.
  void faults_added_later() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    QCOMPARE(queries(c, 1).join(' '), QString("out:ok/32 in:ok/16"));
    boardsim::Fault f;
    f.kind = boardsim::FaultKind::Pipe;
    f.endpoint = boardsim::Endpoint::BulkOut;
    // Neither skip nor count is set, so the next OUT stalls. The OUT of the query above came
    // before the fault and does not count.
    board.add_fault(f);
    QCOMPARE(queries(c, 1).join(' '), QString("out:pipe/0 out:ok/32 in:ok/16"));
    // Without a limit this fault would stall all three sends of the next query. It is cleared
    // before any transfer meets it, so the query runs clean.
    f.count = 0;
    board.add_fault(f);
    board.clear_faults();
    QCOMPARE(queries(c, 1).join(' '), QString("out:ok/32 in:ok/16"));
  }
};

QTEST_GUILESS_MAIN(TestBoardsimFaults)
#include "test_boardsim_faults.moc"

// The boot loader of an emulated board: command and response blocks byte for
// byte, data phases, partition and memory reads, and programming.
#include "usb_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace bsclient;
using boardsim::Board;
using boardsim::Bus;
using boardsim::Millis;

namespace {

constexpr uint32_t kDram = 0x80000000;  // K7r DramStartAddress
// The board learns this address and the next one from the record that the tests write at kDram +
// 0xF0000, and its report gives them back.
constexpr uint32_t kMemfwcmd = kDram + 0x200000;
constexpr uint32_t kMemfwresult = kDram + 0x300000;
constexpr uint32_t kLoad = kDram + 0x100000;

// The program parameter block as the downloader builds it, with a serial and
// eth0 MAC at the offsets of PTB version 1.
Bytes parameter_block() {
  // 4152 bytes are 0x30 of header, a partition table of 4096 that ends at 0x1030, and 8 more. The
  // length is not a multiple of 64, so its data phase ends without padding.
  Bytes b(4152, 0);
  // Each of the first eight words holds its own index, so a word read from the wrong place shows.
  // Word 7, at offset 28, is then overwritten with the verify value.
  for (uint32_t i = 0; i < 8; ++i) std::memcpy(&b[4 * i], &i, 4);
  const uint32_t verify = 0x7E57;
  std::memcpy(&b[28], &verify, 4);
  // Copied without a terminator; the zero fill of the block supplies it.
  std::memcpy(&b[0x30 + 900], "NEW-SERIAL", 10);
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(&b[0x30 + 1964], mac, 6);
  std::memcpy(&b[0x1030], "Zorv", 4);
  b[0x1034] = 3;
  b[0x1035] = 4;
  b[0x1036] = 8;
  return b;
}

// Needs a size of at least 84, since the second address is stored at 80 to 83.
Bytes image(size_t size) {
  Bytes b(size);
  // The bytes run 1, 14, 27 and so on, and repeat only after 256, so data shifted by a few bytes
  // does not compare equal.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  // These addresses in the image do not replace the firmware-info record:
  // programming_without_records sends them too and gets no result block.
  std::memcpy(&b[64], &kMemfwresult, 4);
  std::memcpy(&b[80], &kMemfwcmd, 4);
  return b;
}

}  // namespace

class TestBoardsimLoader : public QObject {
  Q_OBJECT

 private slots:
  void board_id_query() {
    Bus bus;
    Board& board = bus.add_board("kind=H5x,mode=loader");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    QCOMPARE(c.command(4, 1), 0);
    std::array<uint32_t, 4> w{};
    QVERIFY(c.response(w));
    // An H5x answers 5 where a K7r answers 7.
    QCOMPARE(w, (std::array<uint32_t, 4>{kResponseSignature, 0, 5, 0}));
    const auto t = transfers(board.transcript());
    QCOMPARE(t.size(), size_t(2));
    // The signatures are written out here and below, so that a wrong constant in the client code
    // could not go unnoticed on both sides.
    QCOMPARE(t[0].data, words({0x55434D44, 4, 1, 0, 0, 0, 0, 0}));
    QCOMPARE(t[1].data, words({0x55525350, 0, 5, 0}));
    QVERIFY(board.report().protocol_errors.empty());
  }

  void write_sequence() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    const Bytes record = words({0x76526F5A, kMemfwcmd, kMemfwresult});
    QCOMPARE(c.write_sequence(kDram + 0xF0000, record, false), 0);
    QCOMPARE(board.read_memory(kDram + 0xF0000, 12), record);
    const auto t = transfers(board.transcript());
    // Command 0 and its answer, command 1, the data, and the answer that ends the phase.
    QCOMPARE(t.size(), size_t(5));
    QCOMPARE(t[0].data, words({0x55434D44, 0, 2, kDram + 0xF0000, 0, 0, 0, 0}));
    QCOMPARE(t[1].data, words({0x55525350, 0, 0, 0}));
    // Word 2 carries the crc32 of the data that follows, so the sender must have the whole data
    // before it sends this command.
    QCOMPARE(t[2].data, words({0x55434D44, 1, crc(record), kDram + 0xF0000, 0, 0, 0, 0}));
    QCOMPARE(t[3].data, record);
    QCOMPARE(t[4].data, words({0x55525350, 0, 0, 0}));
    // The three-word record written above is enough for the report to name both addresses; no
    // image has been sent yet.
    const boardsim::Report r = board.report();
    QVERIFY(r.fw_info_present && r.memfwcmd == kMemfwcmd && r.memfwresult == kMemfwresult);
  }

  // A data phase goes on over transfers whose length is a multiple of 64 and
  // ends at the first one that is not; its crc32 covers all of them.
  void data_phase_ends_at_a_short_transfer() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    // 128 is twice 64 and leaves the phase open; 32 is not a multiple of 64 and closes it.
    const Bytes first(128, 0xA5), tail(32, 0);
    Bytes all = first;
    all.insert(all.end(), tail.begin(), tail.end());
    std::array<uint32_t, 4> w{};
    QCOMPARE(c.command(0, 7, kLoad, kLoad), 0);
    QVERIFY(c.response(w));
    QCOMPARE(c.command(1, crc(all), kLoad, kLoad), 0);
    QCOMPARE(c.bulk_out(first), 0);
    QVERIFY(!c.response(w, 100));  // the phase goes on: no answer yet
    QCOMPARE(c.bulk_out(tail), 0);
    QVERIFY(c.response(w));
    QCOMPARE(w[1], 0u);
    // 128 + 32 = 160: the zero bytes that close the phase are stored as data too.
    QCOMPARE(board.read_memory(kLoad, 160), all);
    QCOMPARE(board.status().images_received, 1u);
  }

  void data_phase_with_a_wrong_crc() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    std::array<uint32_t, 4> w{};
    QCOMPARE(c.command(0, 2, kDram), 0);
    QVERIFY(c.response(w));
    // The crc is wrong on purpose. The 12 bytes below end the phase at once, and the answer then
    // carries status 3.
    QCOMPARE(c.command(1, 0x12345678, kDram), 0);
    QCOMPARE(c.bulk_out(Bytes(12, 1)), 0);
    QVERIFY(c.response(w));
    QCOMPARE(w[1], 3u);
    QCOMPARE(board.report().protocol_errors.size(), size_t(1));
  }

  void partition_reads_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<uint>("id");
    QTest::addColumn<int>("size");
    QTest::newRow("bst") << "K7r" << 10u << 2048;
    QTest::newRow("bld") << "K7r" << 11u << 4096;
    QTest::newRow("pri") << "K7r" << 12u << 8192;
    // For a partition that the board lacks, the sequence still succeeds and simply yields no data.
    QTest::newRow("rmd does not exist") << "K7r" << 13u << 0;
    QTest::newRow("rom") << "K7r" << 14u << 1024;
    QTest::newRow("dsp does not exist") << "K7r" << 15u << 0;
    QTest::newRow("ptb, version 1") << "K7r" << 16u << 4096;
    QTest::newRow("ptb, version 0") << "H5x" << 16u << 4096;
  }
  void partition_reads() {
    QFETCH(QString, kind);
    QFETCH(uint, id);
    QFETCH(int, size);
    Bus bus;
    Board& board = bus.add_board(("kind=" + kind + ",mode=loader,serial=SER-77,eth0=02:aa:bb:cc:dd:ee")
                                     .toStdString());
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    Bytes got;
    // Compared with the board's own copy, so a read must match in content as well as in size.
    QVERIFY(c.read_sequence(id, got));
    QCOMPARE(int(got.size()), size);
    QCOMPARE(got, board.partition(id));
    // As in a run that also reads memory: its address and length in words 4
    // and 5 are ignored.
    QVERIFY(c.read_sequence(id, got, kDram, 4096));
    QCOMPARE(got, board.partition(id));
    QVERIFY(board.report().protocol_errors.empty());
    if (id == 16) {
      // In the version 0 table of the H5x both fields lie 4 bytes lower than in version 1.
      const size_t serial = kind == "K7r" ? 900 : 896, eth0 = kind == "K7r" ? 1964 : 1960;
      // Reads up to the first zero byte, so it also checks that the serial is terminated in the
      // table.
      QCOMPARE(QByteArray(reinterpret_cast<const char*>(&got[serial])), QByteArray("SER-77"));
      QCOMPARE(Bytes(got.begin() + eth0, got.begin() + eth0 + 6), (Bytes{0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}));
    }
  }

  void memory_reads() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader,dram-size=0x1000000");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    const Bytes data = image(4096);
    board.write_memory(kDram + 0x1000, data);
    Bytes got;
    // Id 1 stands for memory, and only here do the address and length words count.
    QVERIFY(c.read_sequence(1, got, kDram + 0x1000, 4096));
    QCOMPARE(got, data);
    // Beyond DRAM and an unknown partition id: refused with status 1 and nothing to send.
    for (auto [id, address] : {std::pair<uint32_t, uint32_t>{1, kDram + 0x1000000}, {99, 0}}) {
      std::array<uint32_t, 4> w{};
      // DRAM is 0x1000000 bytes here, so kDram + 0x1000000 is the first address past its end.
      QCOMPARE(c.command(2, 8, id, address, id == 1 ? 16 : 0), 0);
      QVERIFY(c.response(w));
      QCOMPARE(w[1], 1u);
      QCOMPARE(w[2], 0u);
      // Command 3 is refused as well, and its answer comes straight away with no data before it.
      QCOMPARE(c.command(3, 8, id, address, id == 1 ? 16 : 0), 0);
      QVERIFY(c.response(w));
      QCOMPARE(w[1], 1u);
    }
  }

  // Commands out of sequence and command blocks that change the words of
  // their sequence are reported.
  void protocol_errors() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader");
    Context usb;
    Client c(usb, board);
    QVERIFY(c.ok());
    std::array<uint32_t, 4> w{};
    QCOMPARE(c.command(3, 8, 16), 0);  // without command 2
    QVERIFY(c.response(w));
    QCOMPARE(w[1], 1u);
    QCOMPARE(c.command(2, 8, 16), 0);
    QVERIFY(c.response(w));
    // Reported as an error, yet the data is still sent. It must be read before the answer; 4096
    // bytes are room enough for either partition.
    QCOMPARE(c.command(3, 8, 10), 0);  // another partition than command 2 named
    Bytes got;
    QCOMPARE(c.bulk_in(got, 4096), 0);
    QVERIFY(c.response(w));
    // One byte short of the 32 of a command block.
    QCOMPARE(c.bulk_out(Bytes(31, 0)), 0);  // not a command block: no answer
    QVERIFY(!c.response(w, 100));
    const auto errors = board.report().protocol_errors;
    // One for each of the three mistakes; the correct command 2 between them adds none.
    QCOMPARE(errors.size(), size_t(3));
    QVERIFY(QString::fromStdString(errors[0]).contains("command 3 while idle"));
    QVERIFY(QString::fromStdString(errors[1]).contains("words 3-7 differ from command 2"));
    QVERIFY(QString::fromStdString(errors[2]).contains("31 bytes"));
  }

  // A firmware image sent as the downloader sends it: parameter block,
  // firmware-info and board-info records, then the image. The board programs,
  // writes its result block, leaves, and comes back only for validation.
  void programming_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<uint>("init_mode");
    QTest::addColumn<bool>("returns");
    QTest::newRow("TeSt comes back") << "" << uint(boardsim::kInitModeTest) << true;
    QTest::newRow("StOp stays away") << "" << uint(boardsim::kInitModeStop) << false;
    QTest::newRow("StOp, validate=always") << ",validate=always" << uint(boardsim::kInitModeStop) << true;
    QTest::newRow("TeSt, validate=never") << ",validate=never" << uint(boardsim::kInitModeTest) << false;
  }
  // Follows one image from download to validation. Whether the board returns depends on the init
  // mode of the board-info record, unless validate= in the board's settings overrides it.
  void programming() {
    QFETCH(QString, spec);
    QFETCH(uint, init_mode);
    QFETCH(bool, returns);
    Bus bus;
    Board& board = bus.add_board(("kind=K7r,mode=loader,program-ms=30,reenum-ms=5" + spec).toStdString());
    // A code other than 0 for one partition shows that each has its own entry in the result block.
    board.set_program_result_code("bst", 6);
    Context usb;
    const Bytes img = image(1024);  // a multiple of 64: sent with 32 zero bytes
    {
      Client c(usb, board);
      QVERIFY(c.ok());
      // The records must go before the image, because the end of the image's data phase starts the
      // programming.
      QCOMPARE(c.write_sequence(kMemfwcmd, parameter_block(), false), 0);
      QCOMPARE(c.write_sequence(kDram + 0xF0000, words({0x76526F5A, kMemfwcmd, kMemfwresult}), false), 0);
      QCOMPARE(c.write_sequence(kDram + 0xE0000, words({0x56726F5A, init_mode, 0}), false), 0);
      // The 1024 bytes are 16 times 64 and would leave the data phase open. With true, 32 zero
      // bytes follow and close it.
      QCOMPARE(c.write_sequence(kLoad, img, true), 0);
      QCOMPARE(board.status().phase, boardsim::Phase::Programming);
    }
    QVERIFY(board.wait_programs_done(1, Millis(3000)));
    QVERIFY(board.wait_departures(1, Millis(3000)));
    // Read from the board object and not over USB, since the board has left the bus by now.
    QCOMPARE(board.read_word(kMemfwresult), 0xB0329AC3u);
    // The code set above stands in the top byte: 6 gives 0x06000001, and 0, as for pri below,
    // gives 0x00000001.
    QCOMPARE(board.read_word(kMemfwresult + 8), 0x06000001u);       // bst: code 6
    QCOMPARE(board.read_word(kMemfwresult + 8 + 20), 0x00000001u);  // pri: OK

    const boardsim::Report r = board.report();
    QCOMPARE(r.programs.size(), size_t(1));
    const boardsim::ProgramRecord& p = r.programs[0];
    Bytes sent = img;
    // 1024 + 32 = 1056: the padding counts in the recorded size and crc32, and is programmed into
    // partition 12 with the rest.
    sent.resize(1056, 0);
    QCOMPARE(p.load_address, kLoad);
    QCOMPARE(p.size, 1056u);
    QCOMPARE(p.crc32, crc(sent));
    QVERIFY(p.params.present && p.result_written);
    QCOMPARE(p.params.cmd[7], 0x7E57u);
    QCOMPARE(QString::fromStdString(p.params.serial), QString("NEW-SERIAL"));
    QCOMPARE(p.params.macs[0], (std::array<uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    QCOMPARE(p.params.version, (std::array<uint8_t, 3>{3, 4, 8}));
    QCOMPARE(p.init_mode, init_mode);
    QCOMPARE(QString::fromStdString(r.serial), QString("NEW-SERIAL"));  // the partition table it was given
    QCOMPARE(board.partition(12), sent);

    if (!returns) {
      QVERIFY(!board.wait_arrivals(2, Millis(200)));
      QCOMPARE(board.status().phase, boardsim::Phase::Away);
      return;
    }
    // Waits for the arrival and the loader phase together, since the client below needs a loader
    // that can answer.
    QVERIFY(board.wait([](const boardsim::BoardStatus& s) { return s.arrivals == 2 && s.phase == boardsim::Phase::Loader; },
                       Millis(3000)));
    Client c(usb, board);
    QVERIFY(c.ok());
    Bytes result;
    // The result block outlives the board's absence, so a client can fetch it by a memory read
    // after the return.
    QVERIFY(c.read_sequence(1, result, kMemfwresult, 68));
    QCOMPARE(word_at(result, 0), 0xB0329AC3u);

    // The report as JSON carries the same.
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(board.report_json())).object();
    const QJsonObject prog = json["programs"].toArray()[0].toObject();
    // JSON carries addresses and command words as hexadecimal strings, so they are compared as
    // text.
    QCOMPARE(prog["load_address"].toString(), QString("0x80100000"));
    QCOMPARE(prog["parameters"].toObject()["serial"].toString(), QString("NEW-SERIAL"));
    QCOMPARE(prog["parameters"].toObject()["cmd"].toArray()[7].toString(), QString("0x00007e57"));
    // One presence before the programming and one after the return.
    QCOMPARE(json["presences"].toArray().size(), 2);
  }

  // An image without the records: programmed, but no result block.
  void programming_without_records() {
    Bus bus;
    Board& board = bus.add_board("kind=K7r,mode=loader,program-ms=1");
    Context usb;
    {
      Client c(usb, board);
      QVERIFY(c.ok());
      // 100 is not a multiple of 64, so the image ends its own data phase.
      QCOMPARE(c.write_sequence(kLoad, image(100), true), 0);
    }
    QVERIFY(board.wait_departures(1, Millis(3000)));
    const boardsim::Report r = board.report();
    QVERIFY(!r.programs[0].result_written && !r.programs[0].params.present);
    // Programming without the records goes ahead, but the report notes one protocol error.
    QCOMPARE(r.protocol_errors.size(), size_t(1));
  }
};

QTEST_GUILESS_MAIN(TestBoardsimLoader)
#include "test_boardsim_loader.moc"

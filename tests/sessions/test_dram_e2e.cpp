// Boot-ROM boards end to end: DRAM initialisation through the DRAM-init
// library, the HAL and boot-loader images, the jump and the board's return
// in boot-loader mode with its serial number and MAC addresses, then
// programming with validation; the failure paths of the DRAM-init session;
// memory dump and memory test of a board in USB mode.

#include "engine_fixture.h"

#include "zorv_usb_device.h"
#include "zorv_usb_dram_session.h"
#include "zorv_usb_firmware_session.h"
#include "zorv_usb_setting.h"
#include "zorv_usb_utils.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

const uint32_t DRAM_START = 0x80000000;                   // K7r
const uint32_t HAL_AT = DRAM_START + 0xA0000;
const uint32_t BOARD_INFO_AT = DRAM_START + 0xE0000;
const int SERIAL_AT = 900;                                // PTB version 1
const int ETH0_AT = 1964;

QByteArray words_image(int size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(((i + 1) * seed) >> 3);
    return bytes;
}

// The image that grows between its check and its opening (the session's hook
// for tests), as a build rewriting it while the HAL goes, and the bytes it
// gains then.
QString growing_image;
QByteArray grown_tail;

void grow_image(const QString &image)
{
    QFile file(image);
    if (image == growing_image && file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(grown_tail);
}

} // namespace

class TestDramE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void board_comes_back_and_is_programmed();
    void failures_data();
    void failures();
    void writes_below_4_gib_data();
    void writes_below_4_gib();
    void usb_mode_commands_data();
    void usb_mode_commands();

private:
    QString write_file(const QString &name, const QByteArray &bytes);
    void set_job(ZorvUsbDeviceData *row);

    EngineFixture engine;
    QTemporaryDir files;
    QString catalogue;
};

void TestDramE2e::initTestCase()
{
    QVERIFY(files.isValid());
    catalogue = board_catalogue_path() + "K7r";
    QVERIFY(QFileInfo::exists(catalogue + "/k7r_ddr3_1g.kvd"));
    QVERIFY(QFileInfo::exists(QDir::cleanPath(app_dir_path() + "/../lib/draminit-kvd.dll")));
    engine.start();
    QVERIFY(engine.manager);
}

void TestDramE2e::cleanupTestCase()
{
    engine.stop();
}

void TestDramE2e::init()
{
    engine.reset();
}

void TestDramE2e::cleanup()
{
    ZorvUsbDramInitSession::set_image_checked_hook_for_tests(nullptr);
    QVERIFY(engine.unplug_all());
}

QString TestDramE2e::write_file(const QString &name, const QByteArray &bytes)
{
    return EngineFixture::write_file(files.filePath(name), bytes);
}

// What the window's download does for a USB-mode row: the board
// configuration, its boot-loader image and boot media. Small images keep the
// word-by-word writes short: a HAL of 10 bytes, a boot loader whose boot-media
// word is 0.
void TestDramE2e::set_job(ZorvUsbDeviceData *row)
{
    row->set_config_file_path(catalogue + "/k7r_ddr3_1g.kvd");
    row->set_hal_path(write_file("zorhal.bin", words_image(10, 0x35)));
    QByteArray bld = words_image(128, 0x51);
    bld.replace(60, 4, QByteArray(4, '\0'));
    row->set_bld_path(write_file("bld.bin", bld));
    row->set_boot_media(QString("emmc"));
}

void TestDramE2e::board_comes_back_and_is_programmed()
{
    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=rom");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_USB);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);
    QCOMPARE(row->device.init_mode, uint32_t(INIT_MODE_AUTO));
    QVERIFY(engine.manager->device_infos().contains(node));
    const uint32_t tag = engine.manager->device_infos().value(node)->board_tag;
    set_job(row);
    // Serial number and a MAC address set in the row before the download.
    memset(row->ptb + SERIAL_AT, 0, 32);
    memcpy(row->ptb + SERIAL_AT, "SN-KEPT-42", 10);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(row->ptb + ETH0_AT, mac, 6);

    engine.manager->on_start_dram_initialize(EngineFixture::job_list(row));
    QVERIFY(engine.wait_until([&] { return engine.dram_finished.size() == 1; }));
    QCOMPARE(engine.dram_finished.first(), qMakePair(true, int(INIT_MODE_AUTO)));
    QCOMPARE(engine.stages(node), (QStringList{"1", "2", "3", "4", "5", "6"}));
    QVERIFY(engine.logged(QString("Initialize %1 successfully!").arg(node)));
    QVERIFY(engine.logged("Boot media is set to EMMC(0x00000004)"));

    // What the board got: the HAL word by word (the last word padded), the
    // boot loader with its boot media, the board-info record with the tag.
    QCOMPARE(board.read_word(HAL_AT + 8), uint32_t(uint8_t(words_image(10, 0x35)[8]))
                                              | uint32_t(uint8_t(words_image(10, 0x35)[9])) << 8);
    QCOMPARE(board.read_word(DRAM_START + 60), 4u);
    QCOMPARE(board.read_word(BOARD_INFO_AT), BOARD_INFO_MAGIC);
    QCOMPARE(board.read_word(BOARD_INFO_AT + 4), uint32_t(INIT_MODE_AUTO));
    QCOMPARE(board.read_word(BOARD_INFO_AT + 8), tag);
    QCOMPARE(board.status().jumps, 1u);
    QCOMPARE(board.report().last_jump_address, DRAM_START);

    // Back in boot-loader mode at a new address, with "AuTo" and the serial
    // number and MAC address set before.
    ZorvUsbDeviceData *back = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(back);
    QVERIFY(EngineFixture::node_of(board) != node);
    QCOMPARE(back->device.init_mode, uint32_t(INIT_MODE_AUTO));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(back->ptb + SERIAL_AT)), QByteArray("SN-KEPT-42"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(back->ptb + ETH0_AT), 6),
             QByteArray(reinterpret_cast<const char *>(mac), 6));
    QVERIFY(engine.wait_idle());
    QCOMPARE(engine.dram_finished.size(), 1);

    // The download goes on with validation: the board comes back once more
    // and its result is read.
    QByteArray image = words_image(0x4000, 0x77);
    uchar word[4];
    qToLittleEndian<quint32>(DRAM_START + 0x90000, word);
    image.replace(64, 4, reinterpret_cast<const char *>(word), 4);
    qToLittleEndian<quint32>(DRAM_START + 0x80000, word);
    image.replace(80, 4, reinterpret_cast<const char *>(word), 4);
    const uint32_t commands[8] = {0, 0, 0, 0, 0, 0, 0, CMD7_VERIFY};
    back->set_commands(commands);
    back->set_firmware_path(write_file("fw.bin", image));
    engine.manager->on_start_firmware_download(EngineFixture::job_list(back));
    QVERIFY(engine.wait_until([&] { return !engine.verified.isEmpty() && engine.firm_finished == 1; }));
    QCOMPARE(engine.verified.first().second, true);
    const boardsim::Report report = board.report();
    QCOMPARE(int(report.programs.size()), 1);
    QCOMPARE(report.programs.front().init_mode, uint32_t(INIT_MODE_TEST));
    QCOMPARE(QString::fromStdString(report.programs.front().params.serial), QString("SN-KEPT-42"));
    QCOMPARE(report.programs.front().params.macs[0][5], uint8_t(0x55));
}

void TestDramE2e::failures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("stages");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("DRAM controller fails")
        << "dram" << QStringList{"1", "20"} << QStringList{"Failed to intialize dram for %1"};
    QTest::newRow("library missing")
        << "library" << QStringList{"20"} << QStringList{"Failed to load " + files.filePath("none.dll")};
    QTest::newRow("no HAL, empty boot loader")
        << "bld" << QStringList{"1", "2", "4", "5", "20"}
        << QStringList{"none.bin does not exist! Ignore...",
                       "%1: Failed to send " + files.filePath("empty.bin") + "!"};
    QTest::newRow("boot loader word refused")
        << "word" << QStringList{"1", "2", "3", "4", "5", "20"}
        << QStringList{"usb_boot_write error: Address: 80000008, Value: 00000000"};
    QTest::newRow("board leaves during the HAL")
        << "unplug" << QStringList{"1", "2", "3", "20"}
        << QStringList{"%1: Failed to send " + files.filePath("hal-long.bin") + "!"};
    QTest::newRow("board stays after the jump")
        << "stay" << QStringList{"1", "2", "3", "4", "5", "6", "20"} << QStringList{"Re-initializing %1 timeout!"};
}

void TestDramE2e::failures()
{
    QFETCH(QString, what);
    QFETCH(QStringList, stages);
    QFETCH(QStringList, messages);

    boardsim::Board &board = engine.bus->add_board(what == "stay" ? "kind=K7r,mode=rom,leave-ms=600000"
                                                                  : "kind=K7r,mode=rom");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_USB);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);
    set_job(row);
    if (what == "dram") {
        board.add_fault(boardsim::parse_spec("kind=K7r,fault=dram").faults.front());
    } else if (what == "library") {
        row->set_dram_init_library(files.filePath("none.dll"));
    } else if (what == "bld") {
        row->set_hal_path(files.filePath("none.bin"));
        row->set_bld_path(write_file("empty.bin", QByteArray()));
    } else if (what == "unplug") {
        // Long enough that the board leaves while it is being written.
        row->set_hal_path(write_file("hal-long.bin", words_image(2048, 0x35)));
    } else if (what == "word") {
        // The boot loader's third word is a zero that the board refuses.
        QByteArray bld = words_image(128, 0x51);
        bld.replace(8, 4, QByteArray(4, '\0'));
        row->set_bld_path(write_file("bld-refused.bin", bld));
    }

    engine.manager->on_start_dram_initialize(EngineFixture::job_list(row));
    if (what == "word") {
        // Once the HAL is in (the session pauses a second after it), the
        // board stalls the boot loader's third word.
        QVERIFY(engine.wait_until([&] { return engine.stages(node).contains("4"); }));
        boardsim::Fault refuse;
        refuse.kind = boardsim::FaultKind::Pipe;
        refuse.endpoint = boardsim::Endpoint::Control;
        refuse.skip = 2;
        board.add_fault(refuse);
    }
    if (what == "unplug") {
        // A few words into the HAL, the board leaves the bus.
        QVERIFY(engine.wait_until([&] { return engine.stages(node).contains("3"); }));
        boardsim::Fault leave;
        leave.kind = boardsim::FaultKind::Unplug;
        leave.endpoint = boardsim::Endpoint::Control;
        leave.skip = 8;
        board.add_fault(leave);
    }
    if (what == "stay") {
        QVERIFY(engine.wait_until([&] { return board.status().jumps == 1; }));
        QCOMPARE(engine.manager->sessions().size(), 1);
        QVERIFY(QMetaObject::invokeMethod(engine.manager->sessions().first()->session, "usb_reinit_timeout",
                                          Qt::QueuedConnection));
    }
    QVERIFY(engine.wait_until([&] { return engine.dram_finished.size() == 1; }));
    QVERIFY(engine.wait_idle());
    // Reported once, and nothing is left of the session.
    QCOMPARE(engine.dram_finished.size(), 1);
    QVERIFY(engine.manager->sessions().isEmpty());
    QCOMPARE(engine.dram_finished.first(), qMakePair(false, int(INIT_MODE_AUTO)));
    QCOMPARE(engine.stages(node), stages);
    for (QString message : messages) {
        message.replace("%1", node);
        QVERIFY2(engine.logged(message), qPrintable(message + "\n" + engine.log.join('\n')));
    }
    // A failed run loses its device-info entry.
    QVERIFY(!engine.manager->device_infos().contains(node));
    // Every exchange closed what it opened, the failed one too.
    QVERIFY2(EngineFixture::handles_closed(board), "handles left open");
}

// Nothing the session writes passes 4 GiB: a boot loader that ends there is
// written; an image or record that would pass it fails the session with its
// line before anything, DRAM initialisation included, goes to the board. A
// boot loader that grows past it after that check, while the HAL goes, is
// refused once open, with none of its words written. The kind's DRAM starts
// 1 MiB below 4 GiB; the item under test is moved to the top of it.
void TestDramE2e::writes_below_4_gib_data()
{
    QTest::addColumn<QString>("what");    // the item at the top: "bld", "hal" or "info"
    QTest::addColumn<uint32_t>("address"); // where it goes
    QTest::addColumn<int>("size");         // its bytes
    QTest::addColumn<int>("grown");        // the boot loader's bytes once checked; 0: stays
    QTest::addColumn<QString>("message");  // empty: written; %1 the image's path

    QTest::newRow("boot loader ending at 4 GiB") << "bld" << 0xFFFFFF80u << 128 << 0 << QString();
    QTest::newRow("boot loader a word past 4 GiB")
        << "bld" << 0xFFFFFF80u << 132 << 0
        << "Boot loader %1 does not fit below 4 GiB: its 132 bytes at address 0xffffff80 would pass 0xffffffff!";
    QTest::newRow("boot loader grown past 4 GiB after its check")
        << "bld" << 0xFFFFFF80u << 128 << 192
        << "Boot loader %1 does not fit below 4 GiB: its 192 bytes at address 0xffffff80 would pass 0xffffffff!";
    // Its last word is padded.
    QTest::newRow("HAL image past 4 GiB")
        << "hal" << 0xFFFFFFF8u << 10 << 0
        << "HAL image %1 does not fit below 4 GiB: its 12 bytes at address 0xfffffff8 would pass 0xffffffff!";
    QTest::newRow("board-info record past 4 GiB")
        << "info" << 0xFFFFFFF8u << 12 << 0
        << "The board-info record does not fit below 4 GiB: its 12 bytes at address 0xfffffff8 would pass "
           "0xffffffff!";
}

void TestDramE2e::writes_below_4_gib()
{
    QFETCH(QString, what);
    QFETCH(uint32_t, address);
    QFETCH(int, size);
    QFETCH(int, grown);
    QFETCH(QString, message);

    const uint32_t dram_start = 0xFFF00000;
    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=rom,dram-start=0xfff00000");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_USB);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);
    set_job(row);
    // The board-info record is written for the board's device-info entry.
    QVERIFY(engine.manager->device_infos().contains(node));
    QByteArray bld = words_image(what == "bld" ? size : 128, 0x51);
    bld.replace(60, 4, QByteArray(4, '\0'));
    row->set_bld_path(write_file("bld-top.bin", bld));
    ZorvUsbAddressTable &addresses = row->device.addresses;
    addresses.set_dram_start(dram_start);
    if (what == "hal") {
        row->set_hal_path(write_file("hal-top.bin", words_image(size, 0x35)));
        addresses.hal_address = address;
    } else if (what == "bld") {
        addresses.bld_address = address;
    } else {
        addresses.board_info_address = address;
    }
    const QString image = what == "hal" ? *row->hal_path : *row->bld_path;
    if (grown) {
        // Words that, written, would wrap to the bottom of memory.
        growing_image = image;
        grown_tail = words_image(grown, 0x6D).mid(size);
        ZorvUsbDramInitSession::set_image_checked_hook_for_tests(grow_image);
    }
    board.clear_transcript();

    engine.manager->on_start_dram_initialize(EngineFixture::job_list(row));
    QVERIFY(engine.wait_until([&] { return engine.dram_finished.size() == 1; }));
    QVERIFY(engine.wait_idle());
    int requests_out = 0; // boot-ROM writes and the jump
    for (const boardsim::TranscriptEntry &entry : board.transcript())
        if (entry.kind == boardsim::EntryKind::Control && entry.setup[0] == 0x40)
            ++requests_out;

    if (message.isEmpty()) {
        QCOMPARE(engine.dram_finished.first(), qMakePair(true, int(INIT_MODE_AUTO)));
        QCOMPARE(board.read_word(0xFFFFFFFC), qFromLittleEndian<quint32>(bld.constData() + 124));
        QCOMPARE(board.read_word(0), 0u);
        QCOMPARE(board.report().last_jump_address, address);
    } else {
        QCOMPARE(engine.dram_finished.first(), qMakePair(false, int(INIT_MODE_AUTO)));
        message = message.arg(image);
        QVERIFY2(engine.logged(message), qPrintable(message + "\n" + engine.log.join('\n')));
        if (grown) {
            QCOMPARE(QFileInfo(image).size(), qint64(grown));
            QCOMPARE(engine.stages(node), (QStringList{"1", "2", "3", "4", "5", "20"}));
            QVERIFY(engine.logged(QString("%1: Failed to send %2!").arg(node, image)));
            // None of the boot loader's words went, at the top of memory or
            // wrapped to its bottom, and there was no jump.
            for (uint32_t offset = 0; offset < uint32_t(grown); offset += 4)
                QCOMPARE(board.read_word(address + offset), 0u);
            QCOMPARE(board.status().jumps, 0u);
        } else {
            QCOMPARE(engine.stages(node), QStringList{"20"});
            QCOMPARE(requests_out, 0);
        }
        QVERIFY(EngineFixture::handles_closed(board));
    }
}

void TestDramE2e::usb_mode_commands_data()
{
    QTest::addColumn<uint32_t>("mask");
    QTest::addColumn<uint32_t>("length");
    QTest::addColumn<QStringList>("stages");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("words"); // each word of a memory test read back

    QTest::newRow("memory dump of 6 bytes")
        << 0x001u << 6u << QStringList{"12", "13:0", "13:66", "15"}
        << QStringList{"Dumped 8 bytes of data!"} << QString() << QStringList();
    // Progress: the share of the words done, before each word.
    QTest::newRow("memory test, 2 rounds of 8 bytes")
        << 0x200u << 8u << QStringList{"12", "13:0", "13:25", "13:50", "13:75", "15"}
        << QStringList{"Memory test round 1", "Memory test round 2",
                       "Memory test ended. Rounds: 2, bytes: 8, words read back different: 0"}
        << QString() << QStringList{"ok", "ok", "ok", "ok"};
    // The third word read back differs from what was written: an error line,
    // the test goes on to its end, and fails there.
    QTest::newRow("memory test, a word reads back wrong")
        << 0x200u << 8u << QStringList{"12", "13:0", "13:25", "13:50", "13:75", "16"}
        << QStringList{"Memory test round 1", "Memory test round 2",
                       "Memory test ended. Rounds: 2, bytes: 8, words read back different: 1"}
        << "flip-read:skip=2" << QStringList{"ok", "ok", "differs", "ok"};
    // Words of both rounds differ: each one counts.
    QTest::newRow("memory test, words of both rounds read back wrong")
        << 0x200u << 8u << QStringList{"12", "13:0", "13:25", "13:50", "13:75", "16"}
        << QStringList{"Memory test round 1", "Memory test round 2",
                       "Memory test ended. Rounds: 2, bytes: 8, words read back different: 2"}
        << "flip-read:skip=1:count=2" << QStringList{"ok", "differs", "differs", "ok"};
}

void TestDramE2e::usb_mode_commands()
{
    QFETCH(uint32_t, mask);
    QFETCH(uint32_t, length);
    QFETCH(QStringList, stages);
    QFETCH(QStringList, messages);
    QFETCH(QString, fault);
    QFETCH(QStringList, words);

    boardsim::Board &board = engine.bus->add_board(
        ("kind=K7r,mode=rom" + (fault.isEmpty() ? QString() : ",fault=" + fault)).toStdString());
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_USB);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);
    set_job(row);
    const uint32_t address = DRAM_START + 0x1000;
    board.write_memory(address, {1, 2, 3, 4, 5, 6, 7, 8});

    QString location = files.filePath(QString("usb-%1").arg(mask));
    QString chip = "K7r";
    engine.manager->on_start_zorboot_command(row, mask, address, length, 2, 500, location, chip);
    QVERIFY(engine.wait_until([&] { return engine.zorboot_finished == 1; }));
    QVERIFY(engine.wait_idle());
    QCOMPARE(engine.stages(node), stages);
    for (const QString &message : messages)
        QVERIFY2(engine.logged(message), qPrintable(message + "\n" + engine.log.join('\n')));
    QCOMPARE(board.status().dram_inits, 1u);

    if (mask == 0x001) {
        QFile dump(location + "/K7r_mem_at_0x80001000_6bytes.bin");
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QCOMPARE(dump.readAll(), QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    } else {
        // Four words written and read back: those that agree are notices,
        // one that differs (its bits inverted) is an error.
        const QRegularExpression checked(": 0x8000100[04], write 0x([0-9a-f]{8}): read 0x([0-9a-f]{8})$");
        QStringList levels;
        QList<int> summary_levels;
        for (int i = 0; i < engine.log.size(); ++i) {
            if (engine.log[i].contains(": Memory test ended. "))
                summary_levels.append(engine.log_levels[i]);
            const QRegularExpressionMatch match = checked.match(engine.log[i]);
            if (!match.hasMatch())
                continue;
            const uint32_t written = match.captured(1).toUInt(nullptr, 16);
            const uint32_t read = match.captured(2).toUInt(nullptr, 16);
            QVERIFY2(read == written || read == ~written, qPrintable(engine.log[i]));
            const int expected = read == written ? LOG_LEVEL_NOTICE : LOG_LEVEL_ERROR;
            QCOMPARE(engine.log_levels[i], expected);
            levels.append(read == written ? "ok" : "differs");
        }
        QCOMPARE(levels, words);
        // One summary at the end: an error when a word differed.
        QCOMPARE(summary_levels, QList<int>{words.contains("differs") ? LOG_LEVEL_ERROR : LOG_LEVEL_NOTICE});
        QVERIFY(!QFileInfo::exists(location));
    }
}

QTEST_MAIN(TestDramE2e)
#include "test_dram_e2e.moc"

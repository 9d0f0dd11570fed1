// Identification of emulated boards through the device manager, with the
// stand-in main window answering for the device list.

#include "device_test_support.h"
#include "zorv_usb.h"
#include "zorv_usb_data_model.h"
#include "zorv_usb_dev_manager.h"
#include "zorv_usb_device_monitor_win32.h"

#include <QtTest>

#include <libusb.h>

#include <memory>

using namespace device_test;
using boardsim::Fault;
using boardsim::FaultKind;
using boardsim::Mode;

Q_DECLARE_METATYPE(boardsim::FaultKind)
Q_DECLARE_METATYPE(boardsim::Endpoint)

namespace {

constexpr unsigned int kTestBulkTimeoutMs = 30;

// Offsets of the partition table by version (serial, eth0 and eth1 MACs).
int serial_offset(int version) { return version == 0 ? 896 : 900; }
int mac_offset(int version, int index) { return (version == 0 ? 1960 : 1964) + 18 * index; }

QByteArray mac_of(const uint8_t *ptb, int version, int index)
{
    return QByteArray(reinterpret_cast<const char *>(ptb + mac_offset(version, index)), 6);
}

QString node_of(const boardsim::Board &board)
{
    return QString::fromStdString(board.status().node);
}

QString product_of(const boardsim::Board &board)
{
    return QStringLiteral("f7a5/%1").arg(board.report().product_id, 4, 16, QLatin1Char('0'));
}

} // namespace

class TestDevManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void boards_attached_before_start();
    void identification_data();
    void identification();
    void arrivals_and_two_boards_leaving_at_once();
    void board_back_at_the_same_node();
    void board_of_another_vendor_is_ignored();
    void returning_auto_board_data();
    void returning_auto_board();
    void record_without_tag_claims_no_entry();
    void board_of_an_earlier_run_claims_no_entry();
    void verification_data();
    void verification();
    void failure_paths_data();
    void failure_paths();
    void refused_access_says_what_to_do();
    void known_board_announced_again();
    void changed_board_is_asked_for_again_once();
    void busy_record_is_left_alone();

private:
    void start(std::initializer_list<std::string> specs = {});
    boardsim::Board &plug(const std::string &spec);
    ZorvUsbDeviceData *row(const boardsim::Board &board) const;

    std::unique_ptr<boardsim::Bus> bus;
    ZorvUSB *window = nullptr;
    ZorvUsbDevManager *manager = nullptr;
    std::unique_ptr<QSignalSpy> found;
    std::unique_ptr<QSignalSpy> removed;
    std::unique_ptr<QSignalSpy> verified;
};

void TestDevManager::initTestCase()
{
    QVERIFY2(boardsim::Bus::preload_active(), "run under umockdev-wrapper");
    set_bulk_transfer_timeout(kTestBulkTimeoutMs);
    // libusb's own warnings about the emulated sysfs are of no interest here.
    qputenv("LIBUSB_DEBUG", "1");
}

void TestDevManager::start(std::initializer_list<std::string> specs)
{
    bus = std::make_unique<boardsim::Bus>();
    for (const std::string &spec : specs)
        bus->add_board(spec);
    window = ZorvUSB::instance();
    // The tests start jobs themselves: no download of the window's own.
    QObject::disconnect(window->model, &ZorvUsbDataModel::zorv_usb_found, window, &ZorvUSB::on_zorv_usb_found);
    window->init();
    window->log_timer->stop(); // the test reads the log queue itself
    manager = window->device_manager();
    QVERIFY(manager && manager->get_device_monitor());
    found = std::make_unique<QSignalSpy>(manager, &ZorvUsbDevManager::zorv_usb_found);
    removed = std::make_unique<QSignalSpy>(manager, &ZorvUsbDevManager::zorv_usb_remove);
    verified = std::make_unique<QSignalSpy>(manager, &ZorvUsbDevManager::zorv_usb_verified);
}

boardsim::Board &TestDevManager::plug(const std::string &spec)
{
    return bus->add_board(spec);
}

ZorvUsbDeviceData *TestDevManager::row(const boardsim::Board &board) const
{
    return window->find_usb_data(node_of(board));
}

void TestDevManager::cleanup()
{
    found.reset();
    removed.reset();
    verified.reset();
    // The window ends the manager: sessions, monitor, then libusb.
    ZorvUSB::destroy_instance();
    window = nullptr;
    manager = nullptr;
    bus.reset();
}

void TestDevManager::boards_attached_before_start()
{
    start({"kind=K7r,mode=rom", "kind=H5x,mode=loader,serial=SNH5X", "kind=M3s,mode=rom"});

    // Announced during start-up, in the order of libusb's device list.
    QStringList listed;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(manager->context(), &list);
    for (ssize_t i = 0; i < count; ++i)
        listed.append(usb_node_name(usb_bus_text(libusb_get_bus_number(list[i])),
                                    usb_bus_text(libusb_get_device_address(list[i]))));
    libusb_free_device_list(list, 1);
    QStringList rows;
    for (const ZorvUsbDeviceData *data : window->usb_data_list())
        rows.append(QString::fromLatin1(data->device.node));
    QCOMPARE(rows, listed);
    const QStringList lines = messages(take_log_lines());
    QStringList announced;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Found new Zorv USB device: ")))
            announced.append(line.mid(27));
    }
    QCOMPARE(announced, listed);

    const auto boards = bus->boards();
    const ZorvUsbDeviceData *rom = row(*boards[0]);
    QVERIFY(rom);
    QCOMPARE(rom->device.init_type, uint32_t(INIT_TYPE_USB));
    QCOMPARE(rom->device.init_mode, uint32_t(INIT_MODE_AUTO));
    QCOMPARE(rom->device.board_id, 7);
    QCOMPARE(rom->device.ptb_version, 1);
    QCOMPARE(rom->device.addresses.dram_start, 0x80000000u);
    QCOMPARE(rom->device.addresses.board_info_address, 0x800E0000u);
    QCOMPARE(rom->device.in_endpoint, uint8_t(0x81));
    QCOMPARE(rom->device.out_endpoint, uint8_t(0x01));
    QCOMPARE(rom->device.interface_number, uint8_t(0));
    QCOMPARE(rom->device.descriptor_text(1), QStringLiteral("Zorv"));
    QVERIFY(rom->hal_path && rom->hal_path->endsWith(QLatin1String("/platform/K7r/zorhal.bin")));
    QVERIFY(rom->bld_path && rom->bld_path->endsWith(QLatin1String("/platform/K7r/bld.bin")));
    QVERIFY(rom->dram_init_library && rom->dram_init_library->endsWith(QLatin1String("/lib/draminit-kvd.dll")));
    QCOMPARE(*rom->dram_init_symbol, QStringLiteral("kvd_dram_init"));

    const ZorvUsbDeviceData *loader = row(*boards[1]);
    QVERIFY(loader);
    QCOMPARE(loader->device.init_type, uint32_t(INIT_TYPE_ZORBOOT));
    QCOMPARE(loader->device.init_mode, uint32_t(INIT_MODE_NORMAL));
    QCOMPARE(loader->device.board_id, 5);
    QCOMPARE(loader->device.ptb_version, 0);
    QCOMPARE(loader->device.addresses.dram_start, 0xC0000000u);
    QCOMPARE(ptb_read_serial(loader->ptb, serial_offset(0)), QStringLiteral("SNH5X"));

    // Every USB-mode board has a device-info entry waiting, with its own tag.
    const auto &entries = manager->device_infos();
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries.contains(node_of(*boards[0])));
    QVERIFY(entries.contains(node_of(*boards[2])));
    QVERIFY(!entries.contains(node_of(*boards[1])));
    QCOMPARE(entries.first()->init_mode, uint32_t(INIT_MODE_NORMAL));
    QVERIFY(entries.first()->board_tag != 0);
    QVERIFY(entries.first()->board_tag != entries.last()->board_tag);

    QVERIFY(lines.contains(QStringLiteral("USB Mode")));
    QVERIFY(lines.contains(QStringLiteral("Zorboot Mode")));
    QVERIFY(lines.contains(QStringLiteral("Manufacturer: ZORV")));
    QVERIFY(lines.contains(QStringLiteral(" Input endpoint is 0x81")));
    QVERIFY(lines.contains(QStringLiteral("Output endpoint is 0x01")));
    QVERIFY(lines.contains(QStringLiteral("Found Zorvane device: f7a5/0007")));
    const int h5x_row = window->model->row_of(node_of(*boards[1]));
    QCOMPARE(window->model->index(h5x_row, COLUMN_MODE).data().toString(), QStringLiteral("Zorboot"));
    QCOMPARE(window->model->index(h5x_row, COLUMN_CHIP).data().toString(), QStringLiteral("H5x Body Camera"));
}

void TestDevManager::identification_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<uint>("initType");
    QTest::addColumn<int>("boardId");
    QTest::addColumn<int>("ptbVersion");
    QTest::addColumn<uint>("dramStart");
    QTest::addColumn<uint>("initMode");
    QTest::addColumn<bool>("entry");
    QTest::addColumn<bool>("kindKnown");
    QTest::addColumn<bool>("idlessKind"); // a kind without Id, product f7a5/0999, in the catalogue

    const uint usb = INIT_TYPE_USB, loader = INIT_TYPE_ZORBOOT;
    const uint normal = INIT_MODE_NORMAL, automatic = INIT_MODE_AUTO;
    QTest::newRow("K7r boot ROM") << "kind=K7r,mode=rom" << usb << 7 << 1 << 0x80000000u << automatic << true
                                  << true << false;
    QTest::newRow("K7r boot loader") << "kind=K7r,mode=loader" << loader << 7 << 1 << 0x80000000u << normal << false
                                     << true << false;
    QTest::newRow("H5x boot ROM") << "kind=H5x,mode=rom" << usb << 5 << 0 << 0xC0000000u << automatic << true
                                  << true << false;
    QTest::newRow("M3s boot loader") << "kind=M3s,mode=loader" << loader << 3 << 0 << 0xA0000000u << normal << false
                                     << true << false;
    // A boot ROM of no known kind: board id 0, shown under every kind.
    QTest::newRow("unknown product") << "kind=K7r,mode=rom,product=0999" << usb << 0 << 1 << 0u << automatic << true
                                     << false << false;
    // A kind without Id is known by its product.
    QTest::newRow("the boot ROM of a kind without Id") << "kind=K7r,mode=rom,product=0999" << usb << 0 << 0
                                                       << 0x40000000u << automatic << true << true << true;
    // A boot loader of no known kind keeps its id; nothing more is read.
    QTest::newRow("unknown board id") << "kind=K7r,mode=loader,id=42" << loader << 42 << 1 << 0u << normal << false
                                      << false << false;
    // No kind has Id 0, a kind without Id neither: its record is not read.
    for (const bool idless : {false, true})
        QTest::newRow(idless ? "board id 0 beside a kind without Id" : "board id 0")
            << "kind=H5x,mode=loader,id=0,info=AuTo" << loader << 0 << 1 << 0u << normal << false << false << idless;
    QTest::newRow("boot loader, StOp record") << "kind=K7r,mode=loader,info=StOp" << loader << 7 << 1
                                              << 0x80000000u << uint(INIT_MODE_STOP) << false << true << false;
}

void TestDevManager::identification()
{
    QFETCH(QString, spec);
    QFETCH(uint, initType);
    QFETCH(int, boardId);
    QFETCH(int, ptbVersion);
    QFETCH(uint, dramStart);
    QFETCH(uint, initMode);
    QFETCH(bool, entry);
    QFETCH(bool, kindKnown);
    QFETCH(bool, idlessKind);

    start();
    if (idlessKind) {
        QList<ZorvUsbBoardInfo> kinds = ZorvUsbSetting().get_board_list();
        ZorvUsbBoardInfo idless;
        idless.Name = "NoId";
        idless.Product = "f7a5/0999";
        idless.DramStartAddress = 0x40000000;
        kinds.append(idless);
        manager->set_board_list(kinds);
    }
    boardsim::Board &board = plug(spec.toStdString());
    QTRY_COMPARE(found->count(), 1);
    QCOMPARE(found->at(0).at(0).toString(), node_of(board));
    const ZorvUsbDeviceData *data = row(board);
    QVERIFY(data);
    QCOMPARE(data->device.init_type, uint32_t(initType));
    QCOMPARE(data->device.board_id, boardId);
    QCOMPARE(data->device.ptb_version, ptbVersion);
    QCOMPARE(data->device.addresses.dram_start, uint32_t(dramStart));
    QCOMPARE(data->device.init_mode, uint32_t(initMode));
    QCOMPARE(manager->device_infos().contains(node_of(board)), entry);
    QCOMPARE(data->device.kind_known, kindKnown);
    QCOMPARE(removed->count(), 0);

    // The string descriptors 0 to 3, asked for with language id 9 into 64 bytes.
    QStringList setups;
    for (const auto &moved : transfers(board.transcript())) {
        if (moved.kind == boardsim::EntryKind::Control)
            setups.append(QString::fromLatin1(setup_of(moved).toHex()));
    }
    QCOMPARE(setups.mid(0, 4), (QStringList{"8006000309004000", "8006010309004000",
                                            "8006020309004000", "8006030309004000"}));
}

void TestDevManager::arrivals_and_two_boards_leaving_at_once()
{
    start({"kind=K7r,mode=loader"});
    boardsim::Board &second = plug("kind=H5x,mode=rom");
    boardsim::Board &third = plug("kind=M3s,mode=loader");
    QTRY_COMPARE(window->usb_data_list().size(), 3);
    QTRY_COMPARE(found->count(), 2);

    // Each gone board is reported once, whether one removal message finds
    // both gone or each message finds one (the order within one message is
    // the monitor test's business).
    const QSet<QString> leaving{node_of(second), node_of(third)};
    second.unplug();
    third.unplug();
    QTRY_COMPARE(window->usb_data_list().size(), 1);
    QTest::qWait(100);
    QCOMPARE(removed->count(), 2);
    QCOMPARE((QSet<QString>{removed->at(0).at(0).toString(), removed->at(1).at(0).toString()}), leaving);
    QCOMPARE(QString::fromLatin1(window->usb_data_list().first()->device.node),
             node_of(*bus->boards()[0]));
}

void TestDevManager::board_back_at_the_same_node()
{
    start({"kind=K7r,mode=loader"});
    boardsim::Board &board = *bus->boards()[0];
    const QString node = node_of(board);
    QVERIFY(row(board));

    // Announced again at the same node, with a new libusb device object.
    board.reenumerate_in_place();
    QCOMPARE(node_of(board), node);
    QTRY_COMPARE(found->count(), 1);
    QTRY_COMPARE(window->usb_data_list().size(), 1);
    QCOMPARE(removed->count(), 1);
    QCOMPARE(removed->at(0).at(0).toString(), node);
    QCOMPARE(found->at(0).at(0).toString(), node);
    const ZorvUsbDeviceData *data = row(board);
    QVERIFY(data);
    QCOMPARE(data->device.init_type, uint32_t(INIT_TYPE_ZORBOOT));
    QCOMPARE(data->device.board_id, 7);
}

void TestDevManager::board_of_another_vendor_is_ignored()
{
    start({"kind=K7r,mode=loader,vendor=1234"});
    boardsim::Board &other = *bus->boards()[0];
    boardsim::Board &ours = plug("kind=H5x,mode=loader");
    QTRY_COMPARE(found->count(), 1);
    QCOMPARE(found->at(0).at(0).toString(), node_of(ours));
    other.unplug();
    QTest::qWait(100);
    QCOMPARE(removed->count(), 0);
    QCOMPARE(window->usb_data_list().size(), 1);
    QCOMPARE(other.report().open_intervals.size(), size_t(0));
}

void TestDevManager::returning_auto_board_data()
{
    QTest::addColumn<int>("box"); // 0 missing, 1 unchecked, 2 checked
    QTest::newRow("no PTB check box") << 0;
    QTest::newRow("PTB check box unchecked") << 1;
    QTest::newRow("PTB check box checked") << 2;
}

void TestDevManager::returning_auto_board()
{
    QFETCH(int, box);
    start({"kind=K7r,mode=rom,serial=BOARDSERIAL01"});
    // The window's Read PTB box; a box under another name is no box.
    if (box == 0)
        window->checkBoxPtb->setObjectName(QStringLiteral("notTheReadPtbBox"));
    window->checkBoxPtb->setChecked(box == 2);
    boardsim::Board &board = *bus->boards()[0];
    const QString rom_node = node_of(board);
    ZorvUsbDeviceInfo *entry = manager->device_infos().value(rom_node);
    QVERIFY(entry);
    const uint32_t tag = entry->board_tag;

    // What the user set before the DRAM initialisation: a short serial and
    // the eth0 address; the other MACs are left empty.
    uint8_t *user = entry->ptb_data();
    memset(user, 0, 4096);
    memcpy(user + serial_offset(1), "SN1", 4);
    const QByteArray eth0 = QByteArray::fromHex("02aabbccddee");
    memcpy(user + mac_offset(1, 0), eth0.constData(), 6);

    // The DRAM-init session leaves "AuTo" and the tag in the board, which
    // jumps into its boot loader and comes back as a new device.
    board.set_board_info(INIT_MODE_AUTO, tag);
    board.unplug();
    board.replug(Mode::Loader);
    QTRY_VERIFY(found->count() == 1 && removed->count() == 1);
    QCOMPARE(removed->at(0).at(0).toString(), rom_node);

    const ZorvUsbDeviceData *data = row(board);
    QVERIFY(data);
    QCOMPARE(data->device.init_type, uint32_t(INIT_TYPE_ZORBOOT));
    QCOMPARE(data->device.init_mode, uint32_t(INIT_MODE_AUTO));
    QCOMPARE(data->device.board_tag, tag); // the window knows the board by it
    // The entry's serial replaces the board's whole; its MAC replaces eth0.
    // (The text with its zero byte; what lies behind it is not text.)
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(data->ptb + serial_offset(1)), 4),
             QByteArray("SN1", 4));
    QCOMPARE(ptb_read_serial(data->ptb, serial_offset(1)), QStringLiteral("SN1"));
    QCOMPARE(mac_of(data->ptb, 1, 0), eth0);
    const auto board_eth1 = board.report().macs[1];
    QCOMPARE(mac_of(data->ptb, 1, 1),
             box == 2 ? QByteArray(reinterpret_cast<const char *>(board_eth1.data()), 6) : QByteArray(6, '\0'));
    QVERIFY(manager->device_infos().isEmpty());

    const QStringList lines = messages(take_log_lines());
    QVERIFY(lines.contains(QStringLiteral("Found board info from device info map!")));
    QVERIFY(lines.contains(QStringLiteral("Magic: ZorV, Init Mode: AuTo")));
    QVERIFY(lines.contains(QStringLiteral("Delete board info from map!")));
    QCOMPARE(lines.contains(QStringLiteral("Reading PTB is disabled during firmware programming!")), box != 2);

    // Back once more with the same record: the entry is gone.
    board.reenumerate();
    QTRY_COMPARE(found->count(), 2);
    QVERIFY(!messages(take_log_lines()).contains(QStringLiteral("Found board info from device info map!")));
    QCOMPARE(row(board)->device.board_tag, 0u);
}

void TestDevManager::record_without_tag_claims_no_entry()
{
    // A firmware session writes tag 0: no entry is meant.
    start({"kind=K7r,mode=rom"});
    const uint32_t tag = manager->device_infos().first()->board_tag;
    boardsim::Board &board = plug("kind=K7r,mode=loader,info=StOp");
    QTRY_COMPARE(found->count(), 1);
    QCOMPARE(row(board)->device.init_mode, uint32_t(INIT_MODE_STOP));
    QCOMPARE(row(board)->device.board_tag, 0u);
    QCOMPARE(manager->device_infos().size(), 1);
    QCOMPARE(manager->device_infos().first()->board_tag, tag);
}

void TestDevManager::board_of_an_earlier_run_claims_no_entry()
{
    // A board of this run in USB mode, with the serial and MAC the user set.
    start({"kind=K7r,mode=rom"});
    // Partition tables are read from returning boards.
    window->checkBoxPtb->setChecked(true);
    boardsim::Board &rom = *bus->boards()[0];
    ZorvUsbDeviceInfo *entry = manager->device_infos().value(node_of(rom));
    QVERIFY(entry);
    const uint32_t tag = entry->board_tag;
    memcpy(entry->ptb_data() + serial_offset(1), "USERSERIAL", 11);
    const QByteArray eth0 = QByteArray::fromHex("02aabbccddee");
    memcpy(entry->ptb_data() + mac_offset(1, 0), eth0.constData(), 6);

    // Boards that an earlier run of the program left with "AuTo" and that
    // run's first tags: they must name no entry of this run.
    boardsim::Board &stale = plug("kind=K7r,mode=loader,info=AuTo,tag=1,serial=OLDBOARD");
    boardsim::Board &stale2 = plug("kind=K7r,mode=loader,info=AuTo,tag=2,serial=OLDBOARD2");
    QTRY_COMPARE(found->count(), 2);

    // The returning boards keep their own serial and MACs...
    for (boardsim::Board *board : {&stale, &stale2}) {
        const ZorvUsbDeviceData *data = row(*board);
        QVERIFY(data);
        QCOMPARE(data->device.init_mode, uint32_t(INIT_MODE_AUTO));
        QCOMPARE(data->device.board_tag, 0u);
        QCOMPARE(ptb_read_serial(data->ptb, serial_offset(1)),
                 QString::fromStdString(board->spec().serial));
        QVERIFY(mac_of(data->ptb, 1, 0) != eth0);
    }
    // ...and this run's board keeps its entry for its DRAM job.
    QCOMPARE(manager->device_infos().size(), 1);
    QCOMPARE(manager->device_infos().value(node_of(rom)), entry);
    QCOMPARE(entry->board_tag, tag);
    QCOMPARE(ptb_read_serial(entry->ptb_data(), serial_offset(1)), QStringLiteral("USERSERIAL"));
    QVERIFY(!messages(take_log_lines()).contains(QStringLiteral("Found board info from device info map!")));

    // A new run of the program hands out other tags than this one did.
    cleanup();
    start({"kind=K7r,mode=rom"});
    QCOMPARE(manager->device_infos().size(), 1);
    QVERIFY(manager->device_infos().first()->board_tag != 0);
    QVERIFY(manager->device_infos().first()->board_tag != tag);
}

void TestDevManager::verification_data()
{
    QTest::addColumn<QString>("partition");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("fwInfo");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("line");

    QTest::newRow("programmed") << "pri" << 0 << true << true << "Partition pri: Program OK";
    QTest::newRow("image failed") << "pri" << 6 << true << false << "Partition pri: Program Image Failed";
    QTest::newRow("unknown code") << "dsp" << 12 << true << false << "Partition dsp: Unknown";
    // The partition table's word is never reported.
    QTest::newRow("ptb word ignored") << "ptb" << 1 << true << true << "Partition pri: Program OK";
    QTest::newRow("no firmware-info record") << "pri" << 0 << false << false
                                             << "Failed to get firmware programming result!";
}

void TestDevManager::verification()
{
    QFETCH(QString, partition);
    QFETCH(int, code);
    QFETCH(bool, fwInfo);
    QFETCH(bool, result);
    QFETCH(QString, line);

    start();
    boardsim::Board &board = plug("kind=K7r,mode=loader,info=TeSt,serial=VERIFIED");
    // What a programmed board leaves in memory: the firmware-info record and
    // its result block.
    const uint32_t result_address = 0x80400000;
    if (fwInfo)
        board.write_memory(0x800F0000, word_vector({0x76526F5A, 0x80300000, result_address}));
    std::vector<uint32_t> block(17, 0);
    block[0] = 0xB0329AC3;
    block[7] = 0x00000001; // pri: "Program OK"
    const QStringList names{"bst", "bld", "ptb", "spl", "pba", "pri", "sec", "bak",
                            "rmd", "rom", "dsp", "lnx", "swp", "add", "adc"};
    block[2 + names.indexOf(partition)] = (uint32_t(code) << 24) | 1;
    std::vector<uint8_t> bytes(68);
    memcpy(bytes.data(), block.data(), 68);
    board.write_memory(result_address, bytes);

    QTRY_COMPARE(verified->count(), 1);
    QCOMPARE(verified->at(0), (QList<QVariant>{node_of(board), result}));
    QCOMPARE(found->count(), 0); // a verified board is not announced
    QCOMPARE(ptb_read_serial(row(board)->ptb, serial_offset(1)), QStringLiteral("VERIFIED"));
    const QStringList lines = messages(take_log_lines());
    QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
    QVERIFY(!any_line_contains(lines, QStringLiteral("Partition ptb")));
}

void TestDevManager::failure_paths_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<boardsim::FaultKind>("kind");
    QTest::addColumn<boardsim::Endpoint>("endpoint");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("count");
    QTest::addColumn<uint>("initType");
    QTest::addColumn<uint>("initMode");
    QTest::addColumn<QString>("line");

    using E = boardsim::Endpoint;
    const uint usb = INIT_TYPE_USB, loader = INIT_TYPE_ZORBOOT;
    const uint normal = INIT_MODE_NORMAL, automatic = INIT_MODE_AUTO;
    const QString loader_spec = QStringLiteral("kind=K7r,mode=loader");
    // Identification goes on without the string descriptor.
    QTest::newRow("descriptor read fails") << loader_spec << FaultKind::Pipe << E::Control << -1 << 0 << 1
                                           << loader << normal << "LIBUSB_ERROR_PIPE";
    // A boot loader that does not answer the board-id query is taken for a
    // boot ROM of the kind its product id names.
    QTest::newRow("claim refused") << loader_spec << FaultKind::RefuseClaim << E::Any << -1 << 0 << 0
                                   << usb << automatic << "Found Zorvane device: f7a5/0007";
    QTest::newRow("board id without signature") << loader_spec << FaultKind::BadSignature << E::Any << 4 << 0 << 0
                                                << usb << automatic << "Found Zorvane device: f7a5/0007";
    QTest::newRow("board id query times out") << loader_spec << FaultKind::Timeout << E::BulkOut << -1 << 0 << 0
                                              << usb << automatic
                                              << "libusb_bulk_transfer failed, tried 10 times in total 50 seconds!";
    // The first "Send Data" answer belongs to the board-info record.
    QTest::newRow("board-info record unreadable") << "kind=K7r,mode=loader,info=AuTo" << FaultKind::BadStatus
                                                  << E::Any << 3 << 0 << 1 << loader << normal << "";
    // The second "Ready To Send" asks for the partition table.
    QTest::newRow("partition table unreadable") << loader_spec << FaultKind::BadCrc << E::Any << 2 << 1 << 1
                                                << loader << normal << "Failed to get PTB data!";
    QTest::newRow("board does not open") << "kind=K7r,mode=loader,refuse-open=1" << FaultKind::DramInitFails
                                         << E::Any << -1 << 0 << 0 << usb << automatic
                                         << "Found Zorvane device: f7a5/0007";
}

void TestDevManager::failure_paths()
{
    QFETCH(QString, spec);
    QFETCH(boardsim::FaultKind, kind);
    QFETCH(boardsim::Endpoint, endpoint);
    QFETCH(int, command);
    QFETCH(int, skip);
    QFETCH(int, count);
    QFETCH(uint, initType);
    QFETCH(uint, initMode);
    QFETCH(QString, line);

    start();
    boardsim::BoardSpec board_spec = boardsim::parse_spec(spec.toStdString());
    if (kind != FaultKind::DramInitFails) {
        Fault fault;
        fault.kind = kind;
        fault.endpoint = endpoint;
        fault.command = command;
        fault.skip = unsigned(skip);
        fault.count = unsigned(count);
        board_spec.faults.push_back(fault);
    }
    boardsim::Board &board = bus->add_board(board_spec);
    QTRY_COMPARE(found->count(), 1);
    const ZorvUsbDeviceData *data = row(board);
    QVERIFY(data);
    QCOMPARE(data->device.init_type, uint32_t(initType));
    QCOMPARE(data->device.init_mode, uint32_t(initMode));
    QCOMPARE(data->device.board_id, 7);
    QCOMPARE(manager->device_infos().contains(node_of(board)), initType == INIT_TYPE_USB);
    if (initType == INIT_TYPE_ZORBOOT && !line.isEmpty() && line.startsWith(QLatin1String("Failed to get PTB")))
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(data->ptb), 4096), QByteArray(4096, '\0'));
    const QStringList lines = messages(take_log_lines());
    if (!line.isEmpty())
        QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
    QCOMPARE(int(usb_spin_lock.flag.load()), 0);
}

void TestDevManager::refused_access_says_what_to_do()
{
    start();
    const QString rule = QStringLiteral(ZORV_UDEV_RULE_FILE);
    auto told = [rule](const boardsim::Board &board) {
        return QStringLiteral("No permission to open %1: install the udev rule %2 (copy it to "
                              "/etc/udev/rules.d, then run \"udevadm control --reload-rules && "
                              "udevadm trigger\" as root) and plug the board in again")
            .arg(node_of(board), rule);
    };

    // An open refused for another cause says nothing of access.
    plug("kind=K7r,mode=loader,refuse-open=1");
    QTRY_COMPARE(found->count(), 1);
    QCOMPARE(count_lines_containing(take_log_lines(), rule), 0);

    // Refused for want of rights: identification and the board-id query both
    // meet it, one line tells it. The board is still listed as far as its
    // product id goes.
    boardsim::Board &board = plug("kind=K7r,mode=loader,refuse-open=1");
    QVERIFY(deny_access(*bus, board));
    QTRY_COMPARE(found->count(), 2);
    QStringList lines = messages(take_log_lines());
    QCOMPARE(count_lines_containing(lines, rule), 1);
    QVERIFY2(lines.contains(told(board)), qPrintable(lines.join('\n')));
    QCOMPARE(row(board)->device.init_type, uint32_t(INIT_TYPE_USB));
    QCOMPARE(row(board)->device.board_id, 7);

    // Back on the bus under the same node, still refused: told again, once.
    const QString node = node_of(board);
    board.reenumerate_in_place();
    QCOMPARE(node_of(board), node);
    QVERIFY(deny_access(*bus, board));
    QTRY_COMPARE(found->count(), 3);
    lines = messages(take_log_lines());
    QCOMPARE(count_lines_containing(lines, rule), 1);
    QVERIFY2(lines.contains(told(board)), qPrintable(lines.join('\n')));

    // A second refused board: each is told once, however their opens
    // alternate while they stay on the bus.
    boardsim::Board &second = plug("kind=K7r,mode=loader,refuse-open=1");
    QVERIFY(deny_access(*bus, second));
    QTRY_COMPARE(found->count(), 4);
    lines = messages(take_log_lines());
    QCOMPARE(count_lines_containing(lines, rule), 1);
    QVERIFY2(lines.contains(told(second)), qPrintable(lines.join('\n')));
    for (int round = 0; round < 2; ++round) {
        for (const boardsim::Board *refused : {&board, &second}) {
            const boardsim::BoardStatus status = refused->status();
            row(*refused)->device.board_id = -1; // identified anew: opened again
            manager->on_usb_device_add(product_of(*refused), node_of(*refused), usb_bus_text(status.bus),
                                       usb_bus_text(status.address));
        }
    }
    QCOMPARE(count_lines_containing(messages(take_log_lines()), rule), 0);
    QCOMPARE(int(usb_spin_lock.flag.load()), 0);
}

void TestDevManager::known_board_announced_again()
{
    start({"kind=K7r,mode=loader", "kind=H5x,mode=rom"});
    for (boardsim::Board *board : bus->boards()) {
        ZorvUsbDeviceData *before = row(*board);
        QVERIFY(before);
        const boardsim::BoardStatus status = board->status();
        take_log_lines();
        manager->on_usb_device_add(product_of(*board), node_of(*board), usb_bus_text(status.bus),
                                   usb_bus_text(status.address));
        QCOMPARE(row(*board), before);
        const QStringList lines = messages(take_log_lines());
        QVERIFY(lines.contains(QStringLiteral("USB_DEVICE_STAGE_EXIST")));
        QVERIFY(lines.contains(QStringLiteral("USB_DEVICE_STAGE_EXIST_INFO")));
        QVERIFY2(lines.contains(QStringLiteral("USB_DEVICE_STAGE_IGNORE")), qPrintable(lines.join('\n')));
    }
    QCOMPARE(found->count() + removed->count(), 0);
}

void TestDevManager::changed_board_is_asked_for_again_once()
{
    start({"kind=K7r,mode=loader"});
    boardsim::Board &board = *bus->boards()[0];
    const boardsim::BoardStatus status = board.status();
    const QString node = node_of(board);
    auto announce = [&] {
        manager->on_usb_device_add(product_of(board), node, usb_bus_text(status.bus),
                                   usb_bus_text(status.address));
    };

    // Another board id than the row remembers: the row goes and the board
    // is identified as new.
    ZorvUsbDeviceData *before = row(board);
    before->device.board_id = 99;
    announce();
    QCOMPARE(removed->count(), 1);
    QCOMPARE(found->count(), 1);
    QVERIFY(row(board));
    QCOMPARE(row(board)->device.board_id, 7);

    // A device list that keeps the row: the machine stops after asking again.
    row(board)->device.board_id = 99;
    disconnect(manager, &ZorvUsbDevManager::zorv_usb_remove, window->model, &ZorvUsbDataModel::on_zorv_usb_remove);
    take_log_lines();
    announce();
    QCOMPARE(removed->count(), 2);
    QCOMPARE(found->count(), 1);
    QCOMPARE(count_lines_containing(messages(take_log_lines()), QStringLiteral("USB_DEVICE_STAGE_START")), 2);
}

void TestDevManager::busy_record_is_left_alone()
{
    start({"kind=K7r,mode=loader"});
    boardsim::Board &board = *bus->boards()[0];
    ZorvUsbDeviceData *data = row(board);
    const boardsim::BoardStatus status = board.status();
    board.clear_transcript();
    take_log_lines();
    data->device.busy = 1;
    manager->on_usb_device_add(product_of(board), node_of(board), usb_bus_text(status.bus),
                               usb_bus_text(status.address));
    data->device.busy = 0;
    QCOMPARE(messages(take_log_lines()),
             (QStringList{QStringLiteral("USB_DEVICE_STAGE_START"),
                          QStringLiteral("USB device: %1 has been added already").arg(node_of(board))}));
    QVERIFY(transfers(board.transcript()).empty());
}

QTEST_MAIN(TestDevManager)
#include "test_dev_manager.moc"

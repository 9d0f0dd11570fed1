/*
 * Exercises ZorvUsbDeviceData, the record a programming job carries, together with the device
 * description, address table and ptb offset helpers it relies on. Most tests fill a local record,
 * call one method and compare fields or raw bytes, since the block from cmd to the end of payload
 * is handled as one run of memory. The log_info() tests also need the ZorvUSB window, which exists
 * from the first test to the last. The captured log is emptied before each test and data row, so
 * line counts cover that row alone.
 */
#include "zorv_usb.h"
#include "zorv_usb_device_struct.h"

#include "../common/log_capture.h"

#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// Takes ints so that bytes above 127, such as 0xAC, can be listed without a narrowing error; each
// one is then cut to a char.
QByteArray descriptor(std::initializer_list<int> bytes)
{
    QByteArray raw;
    for (int b : bytes)
        raw.append(char(b));
    return raw;
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot ending in _data fills the
// rows for the slot of the same name without that ending, which then runs once for each row.
class TestDeviceStruct : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ZorvUSB::instance(); }
    void cleanupTestCase() { ZorvUSB::destroy_instance(); }
    void init() { take_log_lines(); }

    // QCOMPARE wants both sides to have the same type, hence the casts around the constants.
    void new_record_has_defaults()
    {
        ZorvUsbDeviceData data;
        QCOMPARE(data.device.board_id, -1);
        QCOMPARE(data.device.ptb_version, 1);
        QCOMPARE(data.device.init_type, uint32_t(INIT_TYPE_FIND));
        QCOMPARE(data.device.init_mode, uint32_t(INIT_MODE_NORMAL));
        QCOMPARE(data.device.out_endpoint, uint8_t(255));
        QCOMPARE(data.device.in_endpoint, uint8_t(255));
        QCOMPARE(data.device.interface_number, uint8_t(0));
        QVERIFY(!data.device.is_busy());
        QVERIFY(!data.device.node);
        QVERIFY(!data.device.usb_device);
        QCOMPARE(data.boot_media, int32_t(BOOT_MEDIA_NAND));
        QCOMPARE(data.stage, int32_t(PROG_STAGE_UNSET));
        // ptb is no buffer of its own but points at the start of payload inside the same record,
        // which is why copying needs care.
        QVERIFY(data.ptb == data.payload);
        QVERIFY(!data.firmware_path && !data.hal_path && !data.bld_path && !data.status_text
                && !data.config_file_path && !data.dram_init_library && !data.dram_init_symbol);
        // The zero bytes are counted over the whole block; a count equal to its size means that
        // cmd, reserved and payload all start cleared.
        const QByteArray block(reinterpret_cast<const char *>(data.program_parameters()),
                               ZorvUsbLayout::kBlockSize);
        QCOMPARE(block.count('\0'), ZorvUsbLayout::kBlockSize);
        // cmd, reserved and payload lie back to back.
        QCOMPARE(reinterpret_cast<uint8_t *>(data.reserved) - data.program_parameters(), 32);
        // cmd takes 8 words of 4 bytes, which is 32, and reserved another 16, so payload starts at
        // byte 48.
        QCOMPARE(data.payload - data.program_parameters(), 48);
    }

    // The codes are numbers whose lowest byte is the first letter. "FiNd" is 46 69 4E 64 in
    // memory, so INIT_TYPE_FIND is 0x644E6946.
    void four_character_codes_read_as_text()
    {
        const uint32_t codes[] = {INIT_TYPE_FIND, INIT_TYPE_USB, INIT_TYPE_ZORBOOT, INIT_TYPE_DRAM,
                                  INIT_MODE_NORMAL, INIT_MODE_AUTO, INIT_MODE_STOP, INIT_MODE_TEST};
        const char *texts[] = {"FiNd", "DfDf", "FiRm", "DrAm", "NoRm", "AuTo", "StOp", "TeSt"};
        for (int i = 0; i < 8; ++i) {
            // Fixes the byte order in memory, so the comparison also holds on a big-endian host.
            const uint32_t le = qToLittleEndian(codes[i]);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(&le), 4), QByteArray(texts[i]));
        }
    }

    void deep_copy_survives_its_source()
    {
        // The source lives on the heap so that it can be destroyed before the copy is read;
        // whatever the copy still shared with it would then be gone.
        auto source = std::make_unique<ZorvUsbDeviceData>();
        source->device.set_node("BusID#001.DevID#004");
        source->device.board_id = 7;
        source->device.descriptors[1] = descriptor({6, 3, 'Z', 0, 'o', 0});
        source->set_hal_path("/x/zorhal.bin");
        source->cmd[7] = 0x7E57;
        source->ptb[900] = 'S';
        // The last payload byte shows that the copy covers the full length and not just its start.
        source->payload[ZorvUsbLayout::kPayloadSize - 1] = 0xAB;
        source->stage = PROG_STAGE_FAILED;

        ZorvUsbDeviceData copy(*source);
        QVERIFY(copy.device.node != source->device.node);
        source.reset();

        QCOMPARE(QByteArray(copy.device.node), QByteArray("BusID#001.DevID#004"));
        QCOMPARE(copy.device.board_id, 7);
        QCOMPARE(copy.device.descriptor_text(1), QString("Zo"));
        QVERIFY(copy.hal_path && *copy.hal_path == "/x/zorhal.bin");
        QVERIFY(!copy.firmware_path); // absent stays absent
        QCOMPARE(copy.cmd[7], 0x7E57u);
        // The copy's ptb has to point into its own payload. A pointer copied as it stands would
        // still lead into the destroyed source.
        QVERIFY(copy.ptb == copy.payload);
        QCOMPARE(copy.ptb[900], uint8_t('S'));
        QCOMPARE(copy.payload[ZorvUsbLayout::kPayloadSize - 1], uint8_t(0xAB));
        QCOMPARE(copy.stage, int32_t(PROG_STAGE_FAILED));

        // Building a record from a device takes over the device part alone; commands and paths
        // start at their defaults.
        ZorvUsbDeviceData fromDevice(copy.device);
        QCOMPARE(QByteArray(fromDevice.device.node), QByteArray("BusID#001.DevID#004"));
        QCOMPARE(fromDevice.cmd[7], 0u);
        QVERIFY(!fromDevice.hal_path);

        copy.device.set_node(nullptr);
        QVERIFY(!copy.device.node);
    }

    // Case does not matter, and a text that names no known medium, such as "sd" or an empty one,
    // gives 1.
    void boot_media_from_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("NAND") << "NAND" << 1;
        QTest::newRow("Nor") << "Nor" << 8;
        QTest::newRow("SPINOR") << "SPINOR" << 8;
        QTest::newRow("eMMC") << "eMMC" << 4;
        QTest::newRow("sd") << "sd" << 1;
        QTest::newRow("empty") << "" << 1;
    }
    void boot_media_from_text()
    {
        QFETCH(QString, text);
        QFETCH(int, code);
        ZorvUsbDeviceData data;
        // A new record already holds the NAND default, so another medium is set first: a text that
        // falls back to 1 must really overwrite it.
        data.set_boot_media(BOOT_MEDIA_EMMC);
        data.set_boot_media(text);
        QCOMPARE(data.boot_media, code);
        data.set_boot_media(99); // a code is stored unchanged
        QCOMPARE(data.boot_media, 99);
    }

    // A raw USB string descriptor is a length byte, the type byte 3 and then UTF-16 text, low byte
    // first. Text is given for indexes 1 to 3 only, and the length byte cannot be relied on.
    void descriptor_text_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("text");
        const QByteArray zorv = descriptor({10, 3, 'Z', 0, 'O', 0, 'R', 0, 'V', 0});
        QTest::newRow("manufacturer") << 1 << zorv << "ZORV";
        QTest::newRow("index 0") << 0 << zorv << "Unknown";
        QTest::newRow("index 4") << 4 << zorv << "Unknown";
        QTest::newRow("two bytes") << 2 << descriptor({2, 3}) << "Unknown";
        // The length claims 38 bytes of text but 5 are there: two whole characters and half of a
        // third, which is left out.
        QTest::newRow("length beyond data") << 3 << descriptor({40, 3, 'A', 0, 'B', 0, 'C'}) << "AB";
        // Lengths 0 and 1 do not even cover the two header bytes, so the text length must not go
        // below zero.
        QTest::newRow("length 0") << 2 << descriptor({0, 3, 'A', 0}) << "";
        QTest::newRow("length 1") << 2 << descriptor({1, 3, 'A', 0}) << "";
        QTest::newRow("non-latin") << 2 << descriptor({4, 3, 0xAC, 0x20}) << QString(QChar(0x20AC));
    }
    void descriptor_text()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, raw);
        QFETCH(QString, text);
        ZorvUsbDevice dev;
        // All slots get the same bytes, so the "index 0" and "index 4" rows depend on the index
        // check and not on an empty slot.
        for (QByteArray &d : dev.descriptors)
            d = raw;
        QCOMPARE(dev.descriptor_text(index), text);
    }

    // Index 0 has a name here although descriptor_text(0) gives "Unknown".
    void descriptor_names()
    {
        QCOMPARE(ZorvUsbDevice::descriptor_name(0), QString("String Descriptor 0"));
        QCOMPARE(ZorvUsbDevice::descriptor_name(1), QString("Manufacturer"));
        QCOMPARE(ZorvUsbDevice::descriptor_name(2), QString("Product"));
        QCOMPARE(ZorvUsbDevice::descriptor_name(3), QString("Serial Number"));
        QCOMPARE(ZorvUsbDevice::descriptor_name(-1), QString("Unknown"));
    }

    void stamp_changes_only_its_bytes()
    {
        ZorvUsbDeviceData data;
        // The fill makes any byte written outside the stamp show up, including a zero.
        std::memset(data.program_parameters(), 0xEE, ZorvUsbLayout::kBlockSize);
        QByteArray before(reinterpret_cast<const char *>(data.program_parameters()), ZorvUsbLayout::kBlockSize);
        data.stamp_program_parameters();
        QByteArray after(reinterpret_cast<const char *>(data.program_parameters()), ZorvUsbLayout::kBlockSize);
        QCOMPARE(after.mid(0x1030, 7), QByteArray("\x5A\x6F\x72\x76\x03\x04\x08", 7));
        // The seven stamped bytes are put into the old picture; if the two then match, nothing
        // else in the block has changed.
        before.replace(0x1030, 7, after.mid(0x1030, 7));
        QCOMPARE(after, before);
        QCOMPARE(data.program_parameters_size(), 4152);
    }

    void set_commands_copies_eight_words()
    {
        ZorvUsbDeviceData data;
        const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 0x7E57};
        data.set_commands(words);
        // Null leaves the stored words as they are, as the comparison below shows.
        data.set_commands(nullptr);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(data.cmd), 32),
                 QByteArray(reinterpret_cast<const char *>(words), 32));
        // reserved follows directly after cmd, so a ninth copied word would land here.
        QCOMPARE(data.reserved[0], 0u);
    }

    // One start address sets the whole table at fixed distances, for example 0x80000000 + 0xA0000
    // for hal_address. Setting memfwprog_address later moves that one entry and leaves
    // spare_address behind.
    void address_table_from_dram_start()
    {
        ZorvUsbAddressTable table;
        table.set_dram_start(0x80000000);
        QCOMPARE(table.dram_start, 0x80000000u);
        QCOMPARE(table.bld_address, 0x80000000u);
        QCOMPARE(table.hal_address, 0x800A0000u);
        QCOMPARE(table.memfwprog_address, 0x80100000u);
        QCOMPARE(table.spare_address, 0x80100000u);
        QCOMPARE(table.board_info_address, 0x800E0000u);
        QCOMPARE(table.fw_info_address, 0x800F0000u);
        table.set_memfwprog_address(0x80200000);
        QCOMPARE(table.memfwprog_address, 0x80200000u);
        QCOMPARE(table.spare_address, 0x80100000u);
    }

    // The MAC fields lie 18 bytes apart: 1960 + 5 * 18 = 2050 in version 0. Version 1 sits 4 bytes
    // further on, and -1 answers an unknown version or an index past 5.
    void ptb_offsets_by_version()
    {
        QCOMPARE(ptb_serial_offset(0), 896);
        QCOMPARE(ptb_serial_offset(1), 900);
        QCOMPARE(ptb_serial_offset(2), -1);
        QCOMPARE(ptb_mac_offset(0, 0), 1960);
        QCOMPARE(ptb_mac_offset(0, 5), 2050);
        QCOMPARE(ptb_mac_offset(1, 1), 1982);
        QCOMPARE(ptb_mac_offset(1, 5), 2054);
        QCOMPARE(ptb_mac_offset(1, 6), -1);
        QCOMPARE(ptb_mac_offset(-1, 0), -1);
    }

    void log_info_dumps_the_job_data()
    {
        QTest::addColumn<int>("boardId");
        QTest::addColumn<QString>("serial");
        QTest::newRow("version-1 kind") << 7 << "S1";
        QTest::newRow("version-0 kind") << 5 << "S0";
        QTest::newRow("unknown id") << 0 << "";
    }
    void log_info_dumps_the_job()
    {
        QFETCH(int, boardId);
        QFETCH(QString, serial);
        ZorvUsbDeviceData data;
        data.device.board_id = boardId;
        // Both possible places hold a serial, each with its closing NUL, so the printed one tells
        // which ptb version the board id led to.
        std::memcpy(data.ptb + 896, "S0", 3);
        std::memcpy(data.ptb + 900, "S1", 3);
        data.set_hal_path("/opt/k7r/zorhal.bin");
        data.cmd[3] = 0xABC;
        data.log_info();
        const QStringList lines = take_log_lines();
        // One entry for all the paths, eight for the command words and one for the serial; CMD3 is
        // therefore entry 4.
        QCOMPARE(lines.size(), 10);
        QVERIFY(lines[0].contains("zorv_usb_device_struct.cpp["));
        QVERIFY(lines[0].endsWith("]: \n             HAL: /opt/k7r/zorhal.bin\n             BLD: \n"
                                  "DramInit Library: \n     Config file: \n        Firmware: "));
        QVERIFY(lines[4].endsWith("]:   CMD3: 00000abc"));
        QVERIFY(lines[9].endsWith("]: Serial: " + serial));
    }

    void log_info_serial_stops_after_32_bytes()
    {
        ZorvUsbDeviceData data;
        data.device.board_id = 7;
        // The serial field is 32 bytes wide, yet the X run goes on for 200, so reading until a NUL
        // would print too much.
        std::memset(data.ptb + 900, 'X', 200); // no NUL within the field
        data.log_info();
        const QStringList lines = take_log_lines();
        QVERIFY(lines.last().endsWith("]: Serial: " + QString(32, 'X')));
    }
};

// The window is a widget, so the main function made here has to create a full QApplication.
QTEST_MAIN(TestDeviceStruct)
#include "test_device_struct.moc"

// Firmware programming end to end: boot-loader boards on the emulated bus
// programmed through the device manager with raw images and ELF files, with
// and without validation, three boards taking turns, and the failure paths.

#include "../elf/elf_builder.h"
#include "engine_fixture.h"

#include "zorv_usb_device.h"
#include "zorv_usb_firmware_session.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// The image's chunk buffers are large anonymous mappings of their own, made
// on the session's thread (a QThread, which Qt names after its class); the
// emulated boards' memory is mapped on umockdev's thread and the test's.
// This test is linked with mmap and munmap wrapped: it counts the sessions'
// live buffers, and while the flag is set refuses them, as a host out of
// memory refuses them.
std::atomic<bool> refuse_large_mappings{false};
const size_t LARGE_MAPPING = size_t(1) << 20;

std::mutex buffers_mutex;
std::map<void *, size_t> live_buffers; // guarded by buffers_mutex
size_t most_live_buffers = 0;          // guarded by buffers_mutex

bool a_session_buffer(size_t length, int flags)
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return (flags & MAP_ANONYMOUS) && length >= LARGE_MAPPING && strcmp(name, "QThread") == 0;
}

// The most session buffers live at once since the last call.
size_t take_most_live_buffers()
{
    std::lock_guard<std::mutex> guard(buffers_mutex);
    const size_t most = most_live_buffers;
    most_live_buffers = live_buffers.size();
    return most;
}

} // namespace

extern "C" void *__real_mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset);
extern "C" void *__wrap_mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    if (!a_session_buffer(length, flags))
        return __real_mmap(address, length, protection, flags, fd, offset);
    if (refuse_large_mappings.load()) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    void *area = __real_mmap(address, length, protection, flags, fd, offset);
    if (area != MAP_FAILED) {
        std::lock_guard<std::mutex> guard(buffers_mutex);
        live_buffers[area] = length;
        most_live_buffers = std::max(most_live_buffers, live_buffers.size());
    }
    return area;
}

extern "C" int __real_munmap(void *address, size_t length);
extern "C" int __wrap_munmap(void *address, size_t length)
{
    {
        std::lock_guard<std::mutex> guard(buffers_mutex);
        live_buffers.erase(address);
    }
    return __real_munmap(address, length);
}

namespace {

const uint32_t DRAM_START = 0x80000000;      // K7r
const uint32_t MEMFWCMD = DRAM_START + 0x80000;
const uint32_t MEMFWRESULT = DRAM_START + 0x90000;

void put_word(QByteArray &bytes, int offset, uint32_t value)
{
    uchar word[4];
    qToLittleEndian<quint32>(value, word);
    bytes.replace(offset, 4, reinterpret_cast<const char *>(word), 4);
}

// A raw image: bytes that follow no period (the top byte of a multiplicative
// hash of each offset), so that no two chunks of an image are alike and a
// chunk read from the wrong offset changes what the board gets; the two
// address words in place.
QByteArray raw_image(int size)
{
    QByteArray bytes(size, '\0');
    char *data = bytes.data();
    for (int i = 0; i < size; ++i)
        data[i] = char((uint32_t(i) * 2654435761u) >> 24);
    put_word(bytes, 64, MEMFWRESULT);
    put_word(bytes, 80, MEMFWCMD);
    return bytes;
}

// Bytes this process has read from files, pipes and sockets so far (the
// kernel's count for all its threads), or -1.
qint64 bytes_read()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// Root opens any file: while one of these lives, the calling thread, and the
// threads it starts (a session's thread is started on the GUI thread), lack
// the capabilities that let it override a file's permissions.
class NoPermissionOverride
{
public:
    NoPermissionOverride()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        memcpy(lowered, saved, sizeof lowered);
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~NoPermissionOverride()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (active)
            (void)syscall(SYS_capset, &header, saved);
    }

private:
    __user_cap_data_struct saved[2] = {};
    bool active = false;
};

// What goes over the bus for an image: 32 zero bytes more after a whole
// number of 64-byte packets.
QByteArray as_sent(const QByteArray &image)
{
    return image.size() % 64 == 0 ? image + QByteArray(32, '\0') : image;
}

// The size an image grows to between its check and its opening (the
// session's hook for tests), as a build rewriting it while a download runs.
std::atomic<qint64> grown_image_size{0};

void grow_image(const QString &image)
{
    QFile::resize(image, grown_image_size.load());
}

uint32_t crc_of(const QByteArray &bytes)
{
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()),
                          uInt(bytes.size())));
}

} // namespace

class TestFirmwareE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void programs_board_data();
    void programs_board();
    void warns_of_a_blank_identity_data();
    void warns_of_a_blank_identity();
    void verify_data();
    void verify();
    void three_boards_take_turns();
    void usbfs_budget_data();
    void usbfs_budget();
    void failures_data();
    void failures();
    void refuses_what_passes_the_board_data();
    void refuses_what_passes_the_board();
    void unusable_files_data();
    void unusable_files();

private:
    QString write_file(const QString &name, const QByteArray &bytes);
    void start_download(ZorvUsbDeviceData *row, const QString &firmware, bool verify,
                        uint32_t load_address = DRAM_START + 0x100000);

    EngineFixture engine;
    QTemporaryDir files;
};

void TestFirmwareE2e::initTestCase()
{
    QVERIFY(files.isValid());
    engine.start();
    QVERIFY(engine.manager);
}

void TestFirmwareE2e::cleanupTestCase()
{
    engine.stop();
}

void TestFirmwareE2e::init()
{
    engine.reset();
}

void TestFirmwareE2e::cleanup()
{
    refuse_large_mappings.store(false);
    ZorvUsbFirmwareSession::set_image_checked_hook_for_tests(nullptr);
    engine.bus->set_usbfs_memory_mb(boardsim::kDefaultUsbfsMemoryMb);
    engine.bus->hold_usbfs_bulk_transfer(0);
    QVERIFY(engine.unplug_all());
}

QString TestFirmwareE2e::write_file(const QString &name, const QByteArray &bytes)
{
    return EngineFixture::write_file(files.filePath(name), bytes);
}

// What the window's download does for one row.
void TestFirmwareE2e::start_download(ZorvUsbDeviceData *row, const QString &firmware, bool verify,
                                     uint32_t load_address)
{
    const uint32_t words[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, verify ? CMD7_VERIFY : 0};
    row->set_commands(words);
    row->set_firmware_path(firmware);
    row->device.addresses.set_memfwprog_address(load_address);
    engine.manager->on_start_firmware_download(EngineFixture::job_list(row));
}

void TestFirmwareE2e::programs_board_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<uint32_t>("load_address");
    QTest::addColumn<QList<int>>("chunks"); // the data transfers of the image

    const uint32_t load = DRAM_START + 0x100000;
    const QByteArray whole_packets = raw_image(0x30040);
    QTest::newRow("raw image, whole packets") << "whole.bin" << whole_packets << whole_packets << load
                                              << QList<int>{0x30060};
    const QByteArray odd = raw_image(0x30001);
    QTest::newRow("raw image") << "odd.bin" << odd << odd << load << QList<int>{0x30001};
    const QByteArray one_chunk = raw_image(0xF00000);
    QTest::newRow("one whole chunk") << "chunk.bin" << one_chunk << one_chunk << load << QList<int>{0xF00020};
    const QByteArray over = raw_image(0xF00001);
    QTest::newRow("one byte over a chunk") << "over.bin" << over << over << load << QList<int>{0xF00000, 1};

    // An ELF file whose .text carries the address words where a raw image has them.
    TestElf elf = simple_elf(DRAM_START + 0x200000, 0x20002);
    QByteArray elf_file = elf.build();
    put_word(elf_file, 0x1000 + 64, MEMFWRESULT);
    put_word(elf_file, 0x1000 + 80, MEMFWCMD);
    const QByteArray converted = elf_file.mid(0x1000) + QByteArray(2, '\0');
    QTest::newRow("ELF file") << "firmware.elf" << elf_file << converted << DRAM_START + 0x200000
                              << QList<int>{0x20004};
}

void TestFirmwareE2e::programs_board()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, image);
    QFETCH(uint32_t, load_address);
    QFETCH(QList<int>, chunks);

    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=loader");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);
    // A serial number edited in the row goes to the board with the block.
    memset(row->ptb + 900, 0, 32);
    memcpy(row->ptb + 900, "EDITED-7", 8);

    const QString firmware = write_file(name, file);
    const qint64 read_before = bytes_read();
    start_download(row, firmware, false);
    QVERIFY(engine.wait_until([&] { return engine.firm_finished == 1; }));
    QVERIFY(engine.wait_idle());
    QCOMPARE(engine.firm_finished, 1);
    // The crc pass and the transfer read the image once, but for the chunks
    // after the first: those pass through the crc pass's buffer and are read
    // again for the bus. An ELF file is read once more by its conversion.
    // (64 KiB for the rest of the process's reads.)
    const qint64 reads = (file == image ? 0 : file.size()) + image.size()
                       + qMax(0, image.size() - ZorvUsbFirmwareSession::IMAGE_CHUNK_SIZE);
    const qint64 read = bytes_read() - read_before;
    QVERIFY2(read_before >= 0 && read < reads + 0x10000, qPrintable(QString("%1 bytes read").arg(read)));

    // Three blocks, the image in its chunks, the countdown (a second per
    // 4,000,000 bytes of the file), the wait.
    QStringList expected{"8", "10", "8", "10", "8", "10", "7", "9"};
    for (int i = 0; i < chunks.size(); ++i)
        expected << "10";
    expected << "11";
    for (int i = file.size() / 4000000; i > 0; --i)
        expected << QString("14:%1").arg(i);
    expected << "18";
    QCOMPARE(engine.stages(node), expected);
    QVERIFY(engine.logged(QString("%1 Transfer finished successfully!").arg(node)));
    QVERIFY(engine.logged(QString("%1 is removed!").arg(node)));

    const boardsim::Report report = board.report();
    QCOMPARE(int(report.programs.size()), 1);
    const boardsim::ProgramRecord &program = report.programs.front();
    QCOMPARE(program.load_address, load_address);
    const QByteArray sent = as_sent(image);
    QCOMPARE(program.size, uint32_t(sent.size()));
    QCOMPARE(program.crc32, crc_of(sent));
    QVERIFY(program.params.present);
    QCOMPARE(program.params.memfwcmd, MEMFWCMD);
    QCOMPARE(program.params.cmd[0], 0x11u);
    QCOMPARE(program.params.cmd[7], 0u);
    QCOMPARE(QString::fromStdString(program.params.serial), QString("EDITED-7"));
    QCOMPARE(int(program.params.version[0]), 3);
    QCOMPARE(int(program.params.version[2]), 8);
    QCOMPARE(program.init_mode, uint32_t(INIT_MODE_STOP));
    QVERIFY(report.fw_info_present);
    QCOMPARE(report.memfwcmd, MEMFWCMD);
    QCOMPARE(report.memfwresult, MEMFWRESULT);
    QCOMPARE(report.board_info_tag, 0u);
    QVERIFY(report.protocol_errors.empty());
    QVERIFY(board.wait_away(boardsim::Millis(2000)));

    // Each chunk went as one transfer; the transfers before the image's are
    // commands (32 bytes) and the three blocks (4152 and 12 bytes).
    QList<int> transfers;
    for (const boardsim::TranscriptEntry &e : board.transcript())
        if (e.kind == boardsim::EntryKind::BulkOut && e.result == "ok")
            transfers.append(e.actual);
    QCOMPARE(transfers.mid(transfers.size() - chunks.size()), chunks);
    QCOMPARE(transfers.mid(transfers.size() - chunks.size() - 11, 11),
             (QList<int>{32, 32, 4152, 32, 32, 12, 32, 32, 12, 32, 32}));

    // A converted image is gone with its folder.
    QDirIterator it(QDir::tempPath() + "/ZorvUSB-" ZORV_VERSION_TEXT, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(!it.hasNext());
}

// A download writes the row's partition table as it is; a blank serial
// number or MAC addresses that are all zero are told, naming the board,
// before they go.
void TestFirmwareE2e::warns_of_a_blank_identity_data()
{
    QTest::addColumn<bool>("clear_serial");
    QTest::addColumn<int>("cleared_macs"); // from eth0 on
    QTest::addColumn<QString>("warning");  // after "<node>: the download writes ", or none

    QTest::newRow("the board's own") << false << 0 << "";
    QTest::newRow("one MAC zero") << false << 1 << "";
    QTest::newRow("empty serial number") << true << 0 << "an empty serial number to the board!";
    QTest::newRow("every MAC zero") << false << 6 << "all-zero MAC addresses to the board!";
    QTest::newRow("both") << true << 6 << "an empty serial number and all-zero MAC addresses to the board!";
}

void TestFirmwareE2e::warns_of_a_blank_identity()
{
    QFETCH(bool, clear_serial);
    QFETCH(int, cleared_macs);
    QFETCH(QString, warning);

    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=loader");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);
    const int version = row->device.ptb_version;
    if (clear_serial)
        memset(row->ptb + ptb_serial_offset(version), 0, ZorvUsbLayout::kSerialSize);
    for (int i = 0; i < cleared_macs; ++i)
        memset(row->ptb + ptb_mac_offset(version, i), 0, ZorvUsbLayout::kMacSize);

    start_download(row, write_file("identity.bin", raw_image(0x1000)), false);
    QVERIFY(engine.wait_until([&] { return engine.firm_finished == 1; }));
    QVERIFY(engine.wait_idle());
    QVERIFY(engine.logged(QString("%1 Transfer finished successfully!").arg(node)));

    QStringList warnings;
    for (int i = 0; i < engine.log.size(); ++i)
        if (engine.log[i].contains(": the download writes "))
            warnings << QString("%1 %2").arg(engine.log_levels[i]).arg(engine.log[i].section("]: ", 1));
    const QStringList expected = warning.isEmpty()
                                     ? QStringList()
                                     : QStringList{QString("%1 %2: the download writes %3")
                                                       .arg(LOG_LEVEL_WARN).arg(node, warning)};
    QCOMPARE(warnings, expected);
    // The table goes as it was: the board gets what the row holds.
    const boardsim::Report report = board.report();
    QCOMPARE(int(report.programs.size()), 1);
    QCOMPARE(report.programs.front().params.serial.empty(), clear_serial);
    QVERIFY(board.wait_away(boardsim::Millis(2000)));
}

void TestFirmwareE2e::verify_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("result_code");
    QTest::addColumn<int>("wait_stage");
    QTest::addColumn<uint32_t>("written_mode");
    QTest::addColumn<int>("verified"); // -1 none, 0 false, 1 true

    QTest::newRow("board from DRAM init, programmed")
        << "kind=K7r,mode=loader,info=AuTo,tag=77" << 0 << int(PROG_STAGE_WAIT_VALIDATION) << uint32_t(INIT_MODE_TEST) << 1;
    QTest::newRow("board from DRAM init, programming failed")
        << "kind=K7r,mode=loader,info=AuTo,tag=78" << 6 << int(PROG_STAGE_WAIT_VALIDATION) << uint32_t(INIT_MODE_TEST) << 0;
    QTest::newRow("board found as it was")
        << "kind=K7r,mode=loader" << 0 << int(PROG_STAGE_WAIT_REBOOT) << uint32_t(INIT_MODE_STOP) << -1;
}

void TestFirmwareE2e::verify()
{
    QFETCH(QString, spec);
    QFETCH(int, result_code);
    QFETCH(int, wait_stage);
    QFETCH(uint32_t, written_mode);
    QFETCH(int, verified);

    boardsim::Board &board = engine.bus->add_board(spec.toStdString());
    if (result_code)
        board.set_program_result_code("pri", uint8_t(result_code));
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);

    start_download(row, write_file("verify.bin", raw_image(0x2000)), true);
    QVERIFY(engine.wait_until([&] { return engine.firm_finished == 1; }));
    QCOMPARE(engine.last_stage(node), wait_stage);
    QCOMPARE(board.report().programs.front().init_mode, written_mode);
    QCOMPARE(board.report().programs.front().params.cmd[7], CMD7_VERIFY);

    if (verified < 0) {
        QVERIFY(board.wait_away(boardsim::Millis(2000)));
        QTest::qWait(200);
        QVERIFY(engine.verified.isEmpty());
    } else {
        // The board comes back at a new address and has its result read.
        QVERIFY(engine.wait_until([&] { return !engine.verified.isEmpty(); }));
        QCOMPARE(engine.verified.size(), 1);
        QCOMPARE(engine.verified.first().first, EngineFixture::node_of(board));
        QVERIFY(engine.verified.first().first != node);
        QCOMPARE(engine.verified.first().second, verified == 1);
    }
    QVERIFY(engine.wait_idle());
    QCOMPARE(engine.firm_finished, 1);
}

void TestFirmwareE2e::three_boards_take_turns()
{
    // Images of 8,000,000 bytes: two seconds of countdown each, so the next
    // board's transfer runs while the one before still counts down; the
    // image transfers themselves never overlap.
    const QString firmware = write_file("eight.bin", raw_image(8000000));
    QList<boardsim::Board *> boards;
    QList<ZorvUsbDeviceData *> rows;
    for (int i = 0; i < 3; ++i) {
        boards.append(&engine.bus->add_board("kind=K7r,mode=loader"));
        rows.append(engine.wait_row(*boards.last(), INIT_TYPE_ZORBOOT));
        QVERIFY(rows.last());
    }
    QStringList nodes;
    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    for (ZorvUsbDeviceData *row : rows) {
        nodes.append(QString::fromLatin1(row->device.node));
        row->set_commands(words);
        row->set_firmware_path(firmware);
    }
    const double started = engine.bus->now_ms();
    (void)take_most_live_buffers(); // counted from here on
    engine.manager->on_start_firmware_download(new QList<ZorvUsbDeviceData *>(rows));

    QVERIFY(engine.wait_until([&] { return engine.firm_finished == 3; }, 30000));
    QVERIFY(engine.wait_idle());
    QCOMPARE(engine.firm_finished, 3);
    // A board that programs holds no image buffer: only the transferring
    // session's one chunk buffer (the image is smaller than a chunk) lives.
    QCOMPARE(take_most_live_buffers(), size_t(1));

    for (int i = 0; i < 3; ++i) {
        QCOMPARE(engine.stages(nodes[i]).mid(10), (QStringList{"14:2", "14:1", "18"}));
        QCOMPARE(int(boards[i]->report().programs.size()), 1);
    }
    auto first_time = [&](int i, int stage) {
        for (const EngineFixture::Progress &p : engine.progress.value(nodes[i]))
            if (p.stage == stage)
                return p.t_ms;
        return qint64(-1);
    };
    auto last_time = [&](int i, int stage) {
        qint64 t = -1;
        for (const EngineFixture::Progress &p : engine.progress.value(nodes[i]))
            if (p.stage == stage)
                t = p.t_ms;
        return t;
    };
    for (int i = 1; i < 3; ++i) {
        // Starts after the one before ended its transfer, while it counts down.
        QVERIFY(first_time(i, PROG_STAGE_PREPARING) >= first_time(i - 1, PROG_STAGE_PROGRAMMING));
        QVERIFY(first_time(i, PROG_STAGE_PREPARING) < last_time(i - 1, PROG_STAGE_PROGRAM_PROGRESS));
    }
    // On the bus: each board's bulk traffic ends before the next one's starts.
    for (int i = 1; i < 3; ++i) {
        double last_out = 0, first_out = 1e300;
        for (const boardsim::TranscriptEntry &e : boards[i - 1]->transcript())
            if (e.kind == boardsim::EntryKind::BulkOut)
                last_out = std::max(last_out, e.t_ms);
        for (const boardsim::TranscriptEntry &e : boards[i]->transcript())
            if (e.kind == boardsim::EntryKind::BulkOut && e.t_ms > started)
                first_out = std::min(first_out, e.t_ms);
        QVERIFY2(last_out < first_out, qPrintable(QString("%1 %2").arg(last_out).arg(first_out)));
    }
}

void TestFirmwareE2e::usbfs_budget_data()
{
    QTest::addColumn<unsigned>("budget_mb");
    QTest::addColumn<int>("held"); // another program's bulk transfer in flight
    QTest::addColumn<int>("piece"); // the longest transfer of the image; 0: none goes

    const int chunk = ZorvUsbFirmwareSession::IMAGE_CHUNK_SIZE;
    QTest::newRow("default budget: one chunk at a time") << 16u << 0 << chunk;
    QTest::newRow("4 MiB left: pieces of 1 MiB") << 4u << 0 << 0x100000;
    QTest::newRow("1 MiB budget: pieces of 512 KiB") << 1u << 0 << 0x80000;
    // 1,017,344 bytes left: 1 MiB does not fit with usbfs's records.
    QTest::newRow("another program's chunk in flight: pieces of 512 KiB") << 16u << chunk << 0x80000;
    QTest::newRow("no room for 64 KiB") << 16u << (16 << 20) - 0x10000 << 0;
}

// The host's usbfs budget for transfers in flight (16 MiB by default) takes
// one chunk of an image at a time. An image of three chunks and a tail
// programs within it. When other programs hold most of it, the chunks go in
// pieces of 1 MiB, logged once; when not even a piece fits, the transfer
// fails with a message that says why. The image comes from an ELF file whose
// first segment ends in zeros, so the file, and with it the countdown, stays
// small.
void TestFirmwareE2e::usbfs_budget()
{
    QFETCH(unsigned, budget_mb);
    QFETCH(int, held);
    QFETCH(int, piece);

    const uint32_t load = DRAM_START + 0x200000;
    const uint32_t zeros_to = 3 * ZorvUsbFirmwareSession::IMAGE_CHUNK_SIZE;
    TestElf elf;
    elf.size = 0x2101;
    elf.segments = {{1, 0x1000, load, 0x100, zeros_to}, {1, 0x1100, load + zeros_to, 0x1001, 0x1001}};
    elf.sections = {{".text", 1, 0x6, load, 0x1000, 0x100}, {".data", 1, 0x3, load + zeros_to, 0x1100, 0x1001}};
    QByteArray elf_file = elf.build();
    put_word(elf_file, 0x1000 + 64, MEMFWRESULT);
    put_word(elf_file, 0x1000 + 80, MEMFWCMD);
    // The last segment is padded to whole words.
    const QByteArray image = elf_file.mid(0x1000, 0x100) + QByteArray(zeros_to - 0x100, '\0')
                           + elf_file.mid(0x1100, 0x1001) + QByteArray(3, '\0');

    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=loader");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);
    engine.bus->set_usbfs_memory_mb(budget_mb);
    engine.bus->hold_usbfs_bulk_transfer(uint64_t(held));
    start_download(row, write_file("budget.elf", elf_file), false);
    QVERIFY(engine.wait_until([&] { return engine.firm_finished == 1; }));
    QVERIFY(engine.wait_idle());
    QVERIFY(board.wait_handles_closed(boardsim::Millis(1000)));

    engine.take_log();
    // The piece that goes is told once.
    QCOMPARE(engine.log.filter("The host has no USB transfer memory for ").size(),
             piece && piece < 0xF00000 ? 1 : 0);
    if (piece && piece < 0xF00000)
        QVERIFY(engine.logged(QString("The host has no USB transfer memory for %1 bytes at once; "
                                      "sending %2 bytes at a time.").arg(0xF00000).arg(piece)));
    if (!piece) {
        QCOMPARE(engine.last_stage(node), int(PROG_STAGE_FAILED));
        QVERIFY(engine.logged("The host has no USB transfer memory left for 65536 bytes: close other programs "
                              "that use USB devices, or raise the usbcore parameter usbfs_memory_mb."));
        QVERIFY(engine.logged(QString("%1 Transfer failed!").arg(node)));
        QVERIFY(board.report().programs.empty());
        return;
    }

    QVERIFY(engine.logged(QString("%1 Transfer finished successfully!").arg(node)));
    const boardsim::Report report = board.report();
    QCOMPARE(int(report.programs.size()), 1);
    QCOMPARE(report.programs.front().load_address, load);
    QCOMPARE(report.programs.front().size, uint32_t(image.size()));
    QCOMPARE(report.programs.front().crc32, crc_of(image));
    // Each chunk went whole, or in pieces.
    QList<int> expected;
    for (int offset = 0; offset < image.size(); offset += ZorvUsbFirmwareSession::IMAGE_CHUNK_SIZE) {
        const int chunk = qMin(ZorvUsbFirmwareSession::IMAGE_CHUNK_SIZE, image.size() - offset);
        for (int done = 0; done < chunk; done += piece)
            expected.append(qMin(piece, chunk - done));
    }
    QList<int> transfers;
    for (const boardsim::TranscriptEntry &e : board.transcript())
        if (e.kind == boardsim::EntryKind::BulkOut && e.result == "ok")
            transfers.append(e.actual);
    QCOMPARE(transfers.mid(transfers.size() - expected.size()), expected);
}

void TestFirmwareE2e::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("stage");

    QTest::newRow("claim refused")
        << "claim" << QStringList{"Failed to claim USB interface 0", "%1 Transfer failed!"} << int(PROG_STAGE_FAILED);
    QTest::newRow("block refused")
        << "block" << QStringList{"Received response from %1, but result is failed!", "%1 Transfer failed!"}
        << int(PROG_STAGE_FAILED);
    QTest::newRow("image command unanswered")
        << "ready" << QStringList{"Failed to send ready to receive data command!", "%1 Transfer failed!"}
        << int(PROG_STAGE_FAILED);
    QTest::newRow("image data stalled")
        << "stall" << QStringList{"Failed sending data to %1!", "%1 Transfer failed!"} << int(PROG_STAGE_FAILED);
    // An image of two chunks: the second stalls.
    QTest::newRow("second chunk stalled")
        << "stall2" << QStringList{"Failed transffering file %2 through USB: LIBUSB_ERROR_PIPE!",
                                   "Failed sending data to %1!", "%1 Transfer failed!"}
        << int(PROG_STAGE_FAILED);
    QTest::newRow("board leaves during the image")
        << "unplug" << QStringList{"Failed sending data to %1!", "%1 Transfer failed!"} << int(PROG_STAGE_FAILED);
    // The file loses its end after the session opened it: the second chunk
    // cannot be read whole, and the program goes on.
    QTest::newRow("image file cut short during the send")
        << "cut" << QStringList{"Failed reading file %2 at offset 15728640: it was cut short or cannot be read!",
                                "Failed sending data to %1!", "%1 Transfer failed!"}
        << int(PROG_STAGE_FAILED);
    // No memory for the image's buffers: found before anything goes out.
    QTest::newRow("no memory for the image")
        << "nomem" << QStringList{"No memory to read file %2 for its transfer!", "%1 Transfer failed!"}
        << int(PROG_STAGE_FAILED);
    QTest::newRow("image refused after its data")
        << "image" << QStringList{"Error has occured during data transportation!", "%1 Transfer failed!"}
        << int(PROG_STAGE_FAILED);
    QTest::newRow("board does not reboot")
        << "stay" << QStringList{"Waiting for reboot of %1 timeout!"} << int(PROG_STAGE_REBOOT_FAILED);
}

void TestFirmwareE2e::failures()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, messages);
    QFETCH(int, stage);

    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=loader");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);

    boardsim::Fault f;
    if (fault == "claim") {
        f.kind = boardsim::FaultKind::RefuseClaim;
    } else if (fault == "block") {
        f.kind = boardsim::FaultKind::BadStatus;
        f.command = 0;
    } else if (fault == "ready") {
        // Answers to command 0: three blocks, then the image's.
        f.kind = boardsim::FaultKind::BadSignature;
        f.command = 0;
        f.skip = 3;
    } else if (fault == "stall2") {
        f.kind = boardsim::FaultKind::Pipe;
        f.endpoint = boardsim::Endpoint::BulkOut;
        f.skip = 12;
    } else if (fault == "stall" || fault == "unplug") {
        // Three blocks of three OUT transfers each, then the image's two
        // commands: the twelfth OUT transfer is the image's data.
        f.kind = fault == "stall" ? boardsim::FaultKind::Pipe : boardsim::FaultKind::Unplug;
        f.endpoint = boardsim::Endpoint::BulkOut;
        f.skip = 11;
    } else if (fault == "image") {
        // Responses after data: three blocks, then the image.
        f.kind = boardsim::FaultKind::BadStatus;
        f.command = 1;
        f.skip = 3;
    }
    if (fault == "stay")
        board.set_program_ms(600000);
    else if (fault == "nomem")
        refuse_large_mappings.store(true);
    else if (fault != "cut")
        board.add_fault(f);
    board.clear_transcript();

    const int size = fault == "stall2" ? 0xF00040 : fault == "cut" ? 2 * 0xF00000 + 0x40 : 0x10000;
    const QString firmware = write_file("fail.bin", raw_image(size));
    start_download(row, firmware, false);
    if (fault == "cut") {
        // Cut once the session holds the file, before its crc pass: the
        // first chunk stays whole, the second runs past the new end.
        QCOMPARE(engine.manager->sessions().size(), 1);
        auto *session = qobject_cast<ZorvUsbFirmwareSession *>(engine.manager->sessions().first()->session);
        QVERIFY(session);
        connect(session, QOverload<char *, ZorvUsbProgStage>::of(&ZorvUsbFirmwareSession::update_session_progress),
                session, [firmware](char *, ZorvUsbProgStage stage) {
                    if (stage == PROG_STAGE_READY_TO_RECEIVE)
                        QFile::resize(firmware, 0xF40000);
                }, Qt::DirectConnection);
    }
    if (fault == "stay") {
        // The board stays on the bus programming: the wait's time-out ends it.
        QVERIFY(engine.wait_until([&] { return engine.last_stage(node) == PROG_STAGE_WAIT_REBOOT; }));
        QCOMPARE(engine.manager->sessions().size(), 1);
        QVERIFY(QMetaObject::invokeMethod(engine.manager->sessions().first()->session,
                                          "wait_validation_or_reboot_timeout", Qt::QueuedConnection));
    }
    QVERIFY(engine.wait_until([&] { return engine.firm_finished == 1; }));
    QVERIFY(engine.wait_idle());
    QCOMPARE(engine.firm_finished, 1);
    QCOMPARE(engine.last_stage(node), stage);
    for (QString message : messages) {
        message.replace("%1", node).replace("%2", firmware);
        QVERIFY2(engine.logged(message), qPrintable(message + "\n" + engine.log.join('\n')));
    }
    if (fault == "nomem") {
        for (const boardsim::TranscriptEntry &entry : board.transcript())
            QVERIFY2(entry.kind != boardsim::EntryKind::BulkOut, boardsim::to_json(entry).c_str());
    }
    // Every exchange closed what it opened.
    if (!board.wait_handles_closed(boardsim::Millis(1000))) {
        for (const boardsim::OpenInterval &o : board.open_intervals())
            qWarning() << o.bus << o.address << o.opened_ms << o.closed_ms;
        for (const boardsim::TranscriptEntry &e : board.transcript())
            qWarning() << e.t_ms << boardsim::entry_kind_name(e.kind) << e.requested << e.actual << e.result.c_str() << e.text.c_str();
        QFAIL("handles left open");
    }
}

// Nothing goes to a board at an address it cannot have: an image whose end
// passes 4 GiB, whatever gave its load address (the kind's DRAM start and
// start offset, or an ELF file), and image words that name board memory
// below the kind's DRAM start or blocks that would pass 4 GiB are refused
// before the first transfer.
void TestFirmwareE2e::refuses_what_passes_the_board_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("file_size"); // the file grows to this (a sparse file); 0: as it is
    QTest::addColumn<qint64>("grown_size"); // ... and to this between its check and its opening; 0: stays
    QTest::addColumn<uint32_t>("load_address"); // the kind's DRAM start plus the start offset
    QTest::addColumn<QString>("message");       // %1 the firmware's path

    const uint32_t load = DRAM_START + 0x100000;
    QTest::newRow("2,100 MiB raw image at 0x80100000")
        << "big.bin" << raw_image(0x1000) << qint64(2100) * 1024 * 1024 << qint64(0) << load
        << "Firmware %1 does not fit below 4 GiB: its 2202009632 bytes at load address 0x80100000 would pass 0xffffffff!";
    QTest::newRow("start offset near 4 GiB")
        << "offset.bin" << raw_image(0x1001) << qint64(0) << qint64(0) << 0xFFFFF000u
        << "Firmware %1 does not fit below 4 GiB: its 4097 bytes at load address 0xfffff000 would pass 0xffffffff!";
    // The size checked is the size sent: 0x800 bytes fit, the 8192 (and 32
    // zero bytes) that the open file holds do not.
    QTest::newRow("image grown after its check")
        << "grown.bin" << raw_image(0x800) << qint64(0) << qint64(8192) << 0xFFFFF000u
        << "Firmware %1 does not fit below 4 GiB: its 8224 bytes at load address 0xfffff000 would pass 0xffffffff!";
    // The converter takes an image that ends at 4 GiB; its 32 zero bytes on
    // the bus would not fit.
    TestElf elf = simple_elf(0xFFFFFF00, 0x100);
    QByteArray elf_file = elf.build();
    put_word(elf_file, 0x1000 + 64, MEMFWRESULT);
    put_word(elf_file, 0x1000 + 80, MEMFWCMD);
    QTest::newRow("ELF image whose zero bytes pass 4 GiB")
        << "top.elf" << elf_file << qint64(0) << qint64(0) << load
        << "Firmware %1 does not fit below 4 GiB: its 288 bytes at load address 0xffffff00 would pass 0xffffffff!";

    auto with_words = [](uint32_t memfwresult, uint32_t memfwcmd) {
        QByteArray bytes = raw_image(0x1000);
        put_word(bytes, 64, memfwresult);
        put_word(bytes, 80, memfwcmd);
        return bytes;
    };
    QTest::newRow("memfwcmd at 0")
        << "low.bin" << with_words(MEMFWRESULT, 0) << qint64(0) << qint64(0) << load
        << "The memfwcmd address 0x00000000 in firmware %1 lies below the DRAM start 0x80000000: "
           "is it a firmware image of this board kind?";
    QTest::newRow("memfwresult at the DRAM controller")
        << "controller.bin" << with_words(0x70000000, MEMFWCMD) << qint64(0) << qint64(0) << load
        << "The memfwresult address 0x70000000 in firmware %1 lies below the DRAM start 0x80000000: "
           "is it a firmware image of this board kind?";
    QTest::newRow("parameter block past 4 GiB")
        << "cmd_top.bin" << with_words(MEMFWRESULT, 0xFFFFF000) << qint64(0) << qint64(0) << load
        << "The memfwcmd address 0xfffff000 in firmware %1 leaves no room below 4 GiB for its 4152 bytes!";
    QTest::newRow("result block past 4 GiB")
        << "result_top.bin" << with_words(0xFFFFFFC0, MEMFWCMD) << qint64(0) << qint64(0) << load
        << "The memfwresult address 0xffffffc0 in firmware %1 leaves no room below 4 GiB for its 68 bytes!";
}

void TestFirmwareE2e::refuses_what_passes_the_board()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    QFETCH(qint64, file_size);
    QFETCH(qint64, grown_size);
    QFETCH(uint32_t, load_address);
    QFETCH(QString, message);

    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=loader");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);
    const QString firmware = write_file(name, file);
    QVERIFY(!firmware.isEmpty());
    if (file_size)
        QVERIFY(QFile::resize(firmware, file_size));
    if (grown_size) {
        grown_image_size.store(grown_size);
        ZorvUsbFirmwareSession::set_image_checked_hook_for_tests(grow_image);
    }
    board.clear_transcript();

    start_download(row, firmware, false, load_address);
    QVERIFY(engine.wait_until([&] { return engine.firm_finished == 1; }));
    QVERIFY(engine.wait_idle());
    if (grown_size)
        QCOMPARE(QFileInfo(firmware).size(), grown_size);
    if (file_size)
        QFile::remove(firmware);
    QCOMPARE(engine.firm_finished, 1);
    QCOMPARE(engine.last_stage(node), int(PROG_STAGE_FAILED));
    for (const QString &line : {message.arg(firmware), QString("%1 Transfer failed!").arg(node)})
        QVERIFY2(engine.logged(line), qPrintable(line + "\n" + engine.log.join('\n')));

    // The board got nothing: no transfer, no block, no image.
    for (const boardsim::TranscriptEntry &entry : board.transcript())
        QVERIFY2(entry.kind != boardsim::EntryKind::BulkOut, boardsim::to_json(entry).c_str());
    const boardsim::Report report = board.report();
    QVERIFY(report.programs.empty());
    QVERIFY(!report.fw_info_present);
    QVERIFY(!report.board_info_present);
    QVERIFY(report.protocol_errors.empty());
    QVERIFY(EngineFixture::handles_closed(board));
}

// A firmware file that cannot be used says why; a file that is no usable
// ELF file says that.
void TestFirmwareE2e::unusable_files_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty file") << "empty"
                                << QStringList{"Failed loading file empty.bin", "Firmware file empty.bin is empty!"};
    QTest::newRow("folder") << "folder"
                            << QStringList{"Failed loading file dir.bin", "dir.bin is a folder, not a firmware file!"};
    QTest::newRow("file that cannot be read")
        << "unreadable"
        << QStringList{"Failed loading file noread.bin", "Cannot read firmware file noread.bin: Permission denied!"};
    QTest::newRow("cut ELF file") << "cut"
                                  << QStringList{"Failed reading binary!", "cut.elf is an invalid ELF file!"};
}

void TestFirmwareE2e::unusable_files()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, lines);

    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=loader");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);

    QString firmware;
    if (kind == "empty") {
        firmware = write_file("empty.bin", QByteArray());
    } else if (kind == "folder") {
        firmware = files.filePath("dir.bin");
        QVERIFY(QDir().mkpath(firmware));
    } else if (kind == "unreadable") {
        firmware = write_file("noread.bin", raw_image(0x1000));
        QVERIFY(QFile::setPermissions(firmware, QFileDevice::Permissions()));
    } else {
        // Cut inside its one section.
        firmware = write_file("cut.elf", simple_elf(DRAM_START + 0x200000, 0x20002).build().left(0x8000));
    }
    QVERIFY(!firmware.isEmpty());
    board.clear_transcript();
    {
        // Root would read the file all the same: its session's thread lacks
        // the capability to.
        std::unique_ptr<NoPermissionOverride> guard;
        if (kind == "unreadable") {
            guard.reset(new NoPermissionOverride);
            QFile file(firmware);
            if (file.open(QIODevice::ReadOnly))
                QSKIP("this process reads a file of mode 000 and cannot be kept from it");
        }
        start_download(row, firmware, false);
        QVERIFY(engine.wait_until([&] { return engine.firm_finished == 1; }));
    }
    QVERIFY(engine.wait_idle());
    QCOMPARE(engine.last_stage(node), int(PROG_STAGE_FAILED));
    for (const QString &line : lines)
        QVERIFY2(engine.logged(line), qPrintable(line + "\n" + engine.log.join('\n')));
    // Only an ELF file is called an invalid one.
    QCOMPARE(engine.log.filter(" is an invalid ELF file!").size(), kind == "cut" ? 1 : 0);
    for (const boardsim::TranscriptEntry &entry : board.transcript())
        QVERIFY2(entry.kind != boardsim::EntryKind::BulkOut, boardsim::to_json(entry).c_str());
}

QTEST_MAIN(TestFirmwareE2e)
#include "test_firmware_e2e.moc"

// The three sessions on the paths that end before any board is spoken to:
// unusable firmware, the wait for the board to leave the bus and its
// time-out, the DRAM-init library's loading and call, and the boot-loader
// command session's refusals and file writing. Sessions run on the test's
// own thread here; the end-to-end tests run them in their threads.

#include "../common/log_capture.h"
#include "../elf/elf_builder.h"
#include "session_events.h"

#include "zorv_usb.h"
#include "zorv_usb_dram_session.h"
#include "zorv_usb_firmware_session.h"
#include "zorv_usb_setting.h"
#include "zorv_usb_zorboot_session.h"

#include <QDir>
#include <QDirIterator>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

namespace {

// The expected values below are worked out from this start, but some message and file-name texts
// spell it out, such as 0x80100000 and K7r_mem_at_0x80000000. Changing it means changing those
// literals too.
const uint32_t DRAM_START = 0x80000000;
// The wait tests compare this name with the node of the board that left, so the other boards named
// there must differ from it.
const char *NODE = "BusID#001.DevID#002";

// A record as the device list would hand it over, without a board on the bus.
ZorvUsbDeviceData *make_record(uint32_t init_type, uint32_t init_mode)
{
    // The caller owns the record. The tests keep it in a QScopedPointer declared before the
    // session, so the session, which holds the bare pointer, is destroyed first.
    auto *data = new ZorvUsbDeviceData;
    data->device.set_node(NODE);
    data->device.init_type = init_type;
    data->device.init_mode = init_mode;
    data->device.addresses.set_dram_start(DRAM_START);
    data->device.out_endpoint = 0x01;
    // Bit 7 of a USB endpoint address gives the direction: 0x81 is endpoint 1 towards the host,
    // 0x01 the same number towards the board.
    data->device.in_endpoint = 0x81;
    return data;
}

QStringList files_under(const QString &folder)
{
    QStringList files;
    // A folder that doesn't exist yields no entries, and subfolders are searched but not returned.
    // An empty result therefore means that no file is left, whether or not the folder itself is.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// An image whose words at 64 and 80 name the board's DRAM, as a raw image's
// memfwresult and memfwcmd addresses do.
QByteArray with_dram_words(QByteArray image, int at = 0)
{
    // The words are stored little-endian: 0x80090000 becomes 00 00 09 80 at offset 64, and
    // 0x80080000 becomes 00 00 08 80 at offset 80. The parameter at shifts both, for an image that
    // lies inside a container such as an ELF file.
    for (const auto &word : {qMakePair(64, DRAM_START + 0x90000), qMakePair(80, DRAM_START + 0x80000)})
        for (int i = 0; i < 4; ++i)
            image[at + word.first + i] = char(word.second >> (8 * i));
    return image;
}

// The text must reach from a ": " to the end of the line. That passes over the prefix the log puts
// before a message, while a message with something added at its end does not match.
bool has_line(const QStringList &lines, const QString &text)
{
    for (const QString &line : lines)
        if (line.endsWith(": " + text))
            return true;
    return false;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once for each row.
class TestSessionBasics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void firmware_refused_before_the_bus_data();
    void firmware_refused_before_the_bus();
    void firmware_wait_ends_once_data();
    void firmware_wait_ends_once();

    void dram_library_data();
    void dram_library();
    void dram_wait_ends_once();

    void zorboot_refusals_data();
    void zorboot_refusals();
    void zorboot_dump_file_data();
    void zorboot_dump_file();

private:
    QString write_file(const QString &name, const QByteArray &bytes);
    // The folder and all in it are removed when the test object is destroyed, so the rows may
    // leave their files behind.
    QTemporaryDir files;
};

void TestSessionBasics::initTestCase()
{
    ZorvUSB::instance();
    QVERIFY(files.isValid());
    // The fake DRAM-init library is loaded into this process and so sees the variable. It leaves
    // its note at this path, where dram_library() reads it, so the variable must be set before the
    // first load.
    qputenv("ZORV_FAKE_DRAMINIT_NOTE", files.filePath("draminit-note.txt").toLocal8Bit());
}

void TestSessionBasics::cleanupTestCase()
{
    ZorvUSB::destroy_instance();
}

void TestSessionBasics::init()
{
    // This runs before each test row and throws away what is still in the log, so that no row
    // passes on a message left by the one before.
    take_log_lines();
}

QString TestSessionBasics::write_file(const QString &name, const QByteArray &bytes)
{
    const QString path = files.filePath(name);
    QFile file(path);
    // Truncating keeps the tail of a longer file of the same name from surviving. On failure the
    // empty path makes the caller's row fail on its messages.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The bytes may still be buffered here. The QFile closes as the function returns, so the
    // session finds the whole file.
    file.write(bytes);
    return path;
}

void TestSessionBasics::firmware_refused_before_the_bus_data()
{
    QTest::addColumn<QString>("name");
    // Empty bytes mean that the file is not written at all, which is how the first row gets its
    // missing file.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("messages");

    // This comes to 0x80100000, which is also the default load address that the messages name.
    const uint32_t lowest = DRAM_START + 0xF0000 + 0x10000;
    QTest::newRow("missing file") << "missing.bin" << QByteArray()
                                  << QStringList{"File missing.bin doesn't exist!"};
    // The second word takes bytes 80 to 83. With 80 bytes none of it is there and the file is
    // refused as a whole; with 82 bytes half of it is there, and the failure comes from reading
    // that word.
    QTest::newRow("raw image of 80 bytes")
        << "short.bin" << QByteArray(80, 'a')
        << QStringList{"Invalid binary file " + files.filePath("short.bin"),
                       QString("%1 Transfer failed!").arg(NODE)};
    QTest::newRow("raw image of 82 bytes")
        << "short82.bin" << QByteArray(82, 'a')
        << QStringList{"Failed to read memfwcmd address!", QString("%1 Transfer failed!").arg(NODE)};
    // Both words are in place here, so the file passes and the session fails only when it opens a
    // board that is not on the bus.
    QTest::newRow("raw image, board not on the bus")
        << "raw.bin" << with_dram_words(QByteArray(256, 'a'))
        << QStringList{QString("Failed to open USB device: %1!").arg(NODE),
                       QString("%1 Transfer failed!").arg(NODE)};
    // One byte too low, at 0x800fffff, the address is first reported as differing from the default
    // and then refused.
    QTest::newRow("ELF below the lowest load address")
        << "low.elf" << simple_elf(lowest - 1, 0x100).build()
        << QStringList{QString("Firmware %1 has different memfwprog start address: 0x%2, default address is 0x80100000.")
                           .arg(files.filePath("low.elf")).arg(lowest - 1, 8, 16, QChar('0')),
                       QString("memfwprog address 0x%1 read from %2 is invalid, the address should be at least greater than 0x%3!")
                           .arg(lowest - 1, 8, 16, QChar('0')).arg(files.filePath("low.elf")).arg(lowest, 8, 16, QChar('0')),
                       "low.elf is an invalid ELF file!"};
    // The bound itself is accepted, so the error moves on to opening the board. The two words go
    // to file offsets 0x1040 and 0x1050.
    QTest::newRow("ELF at the lowest load address, board not on the bus")
        << "edge.elf" << with_dram_words(simple_elf(lowest, 0x100).build(), 0x1000)
        << QStringList{QString("Failed to open USB device: %1!").arg(NODE),
                       QString("%1 Transfer failed!").arg(NODE)};
    // The load address lies above the lowest one, so the refusal can't come from the address.
    TestElf other = simple_elf(0x80200000, 0x100);
    other.machine = 62;
    QTest::newRow("ELF for another machine")
        << "x86.elf" << other.build() << QStringList{"x86.elf is not ARM ELF!", "x86.elf is an invalid ELF file!"};
}

void TestSessionBasics::firmware_refused_before_the_bus()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, messages);

    QScopedPointer<ZorvUsbDeviceData> record(make_record(INIT_TYPE_ZORBOOT, INIT_MODE_NORMAL));
    record->set_firmware_path(bytes.isEmpty() ? files.filePath(name) : write_file(name, bytes));
    ZorvUsbFirmwareSession session(record.data());
    SessionEvents events;
    // The recorder must be connected before start(), which runs the session to its end on this
    // thread. When it returns, the list of events is complete.
    events.watch(&session);
    session.start();

    // All rows share this ending, so a failure found in the file and one found on opening the
    // board look alike to a listener; the log tells them apart.
    QCOMPARE(events.all(), (QStringList{"stage 20", "transfer_finished",
                                        "finished 0 " + mode_text(INIT_MODE_NORMAL)}));
    const QStringList lines = take_log_lines();
    // Neither the order of the messages nor extra lines matter here. On failure the whole log is
    // printed beside the message that was not found.
    for (const QString &message : messages)
        QVERIFY2(has_line(lines, message), qPrintable(message + "\n" + lines.join('\n')));
    // Whatever was converted has been removed again.
    QVERIFY(files_under(QDir::tempPath() + "/ZorvUSB-" ZORV_VERSION_TEXT).isEmpty());
    // The row's record keeps its load address.
    QCOMPARE(record->device.addresses.memfwprog_address, DRAM_START + 0x100000);
}

void TestSessionBasics::firmware_wait_ends_once_data()
{
    QTest::addColumn<uint32_t>("cmd7");
    QTest::addColumn<uint32_t>("init_mode");
    QTest::addColumn<QString>("timeout_stage");
    QTest::addColumn<QString>("timeout_message");

    const QString validation = QString("Waiting for validation of %1 timeout!").arg(NODE);
    const QString reboot = QString("Waiting for reboot of %1 timeout!").arg(NODE);
    // Stage 21 needs both the verify flag and the mode AUTO. The next two rows each take one of
    // them away and get stage 22 with the reboot message. The casts are needed because Qt Test
    // wants the streamed type to equal the column's.
    QTest::newRow("verify, board from DRAM init") << CMD7_VERIFY << uint32_t(INIT_MODE_AUTO) << "stage 21" << validation;
    QTest::newRow("verify, board found as it was") << CMD7_VERIFY << uint32_t(INIT_MODE_NORMAL) << "stage 22" << reboot;
    QTest::newRow("no verify") << 0u << uint32_t(INIT_MODE_AUTO) << "stage 22" << reboot;
}

void TestSessionBasics::firmware_wait_ends_once()
{
    QFETCH(uint32_t, cmd7);
    QFETCH(uint32_t, init_mode);
    QFETCH(QString, timeout_stage);
    QFETCH(QString, timeout_message);

    QScopedPointer<ZorvUsbDeviceData> record(make_record(INIT_TYPE_ZORBOOT, init_mode));
    record->cmd[7] = cmd7;
    const QString finished_false = "finished 0 " + mode_text(init_mode);
    const QString finished_true = "finished 1 " + mode_text(init_mode);

    // Another board leaving changes nothing; the own board ends the wait.
    {
        ZorvUsbFirmwareSession session(record.data());
        SessionEvents events;
        events.watch(&session);
        session.on_usb_removed("BusID#001.DevID#009");
        QVERIFY(events.all().isEmpty());
        session.on_usb_removed(NODE);
        // The slot is called by name, so no real time has to pass. invokeMethod returns false when
        // no such slot exists, so a renamed slot fails here instead of going unnoticed.
        QVERIFY(QMetaObject::invokeMethod(&session, "wait_validation_or_reboot_timeout"));
        session.on_usb_removed(NODE);
        // The first removal of the own board settles the result. The time-out and the second
        // removal that follow must add no event.
        QCOMPARE(events.all(), QStringList{finished_true});
        QVERIFY(has_line(take_log_lines(), QString("%1 is removed!").arg(NODE)));
    }
    // The time-out.
    {
        // A new session is needed, as the first one has already finished. Now the time-out comes
        // first, and the late removal must not turn the failure into a success.
        ZorvUsbFirmwareSession session(record.data());
        SessionEvents events;
        events.watch(&session);
        QVERIFY(QMetaObject::invokeMethod(&session, "wait_validation_or_reboot_timeout"));
        session.on_usb_removed(NODE);
        QCOMPARE(events.all(), (QStringList{timeout_stage, finished_false}));
        QVERIFY(has_line(take_log_lines(), timeout_message));
    }
}

void TestSessionBasics::dram_library_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("messages");

    const QString failed = "finished 0 " + mode_text(INIT_MODE_AUTO);
    const QString missing = files.filePath("draminit-none.dll");
    QTest::newRow("library missing")
        << missing << "board.kvd" << QStringList{"transfer_finished", "stage 20", failed}
        << QStringList{"Failed to load " + missing};
    // QtCore can be loaded, as this test runs on it, but it doesn't export the symbol. That gets
    // past loading and fails at the lookup.
    const QString qtcore = QLibraryInfo::location(QLibraryInfo::LibrariesPath) + "/libQt5Core.so.5";
    QTest::newRow("symbol missing")
        << qtcore << "board.kvd" << QStringList{"transfer_finished", "stage 20", failed}
        << QStringList{"Failed to resolve symbol kvd_dram_init"};
    // Stage 1 shows up once the symbol is found. The configuration file's name alone makes the
    // fake library report a failure: the next row differs from this one in that name.
    QTest::newRow("DRAM not initialised")
        << FAKE_DRAMINIT_PATH << "fail.kvd" << QStringList{"stage 1", "transfer_finished", "stage 20", failed}
        << QStringList{QString("Failed to intialize dram for %1").arg(NODE)};
    // Past the DRAM: no HAL file is skipped, no boot-loader file fails.
    QTest::newRow("DRAM initialised, no images")
        << FAKE_DRAMINIT_PATH << "board.kvd"
        << QStringList{"stage 1", "stage 2", "stage 4", "stage 5", "transfer_finished", "stage 20", failed}
        << QStringList{"zorhal.bin does not exist! Ignore...",
                       QString("%1: Failed to send %2!").arg(NODE, files.filePath("none/bld.bin"))};
}

void TestSessionBasics::dram_library()
{
    QFETCH(QString, library);
    QFETCH(QString, config);
    QFETCH(QStringList, events);
    QFETCH(QStringList, messages);

    QScopedPointer<ZorvUsbDeviceData> record(make_record(INIT_TYPE_USB, INIT_MODE_AUTO));
    // The number shows up again in the library's note, which proves that the record's interface
    // was passed on.
    record->device.interface_number = 3;
    record->set_dram_init_library(library);
    record->set_dram_init_symbol("kvd_dram_init");
    record->set_config_file_path(files.filePath(config));
    // The folder "none" is not created, so both images are missing. A missing HAL file is skipped,
    // a missing boot-loader file ends the session.
    record->set_hal_path(files.filePath("none/zorhal.bin"));
    record->set_bld_path(files.filePath("none/bld.bin"));
    // A note from an earlier row would otherwise pass for one written by this row. The result is
    // ignored, since there may be no note yet.
    QFile::remove(files.filePath("draminit-note.txt"));

    ZorvUsbDramInitSession session(record.data(), nullptr);
    SessionEvents recorded;
    recorded.watch(&session);
    session.start();
    QCOMPARE(recorded.all(), events);
    const QStringList lines = take_log_lines();
    for (const QString &message : messages)
        QVERIFY2(has_line(lines, message), qPrintable(message + "\n" + lines.join('\n')));

    // The library was called with the board's interface and configuration
    // file, and is unloaded again.
    if (library == FAKE_DRAMINIT_PATH) {
        QFile note(files.filePath("draminit-note.txt"));
        QVERIFY(note.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(note.readAll()), "0 3 " + files.filePath(config));
        // With RTLD_NOLOAD, dlopen gives a handle only if the library is still in the process, and
        // loads nothing itself. Null therefore proves the unloading. The QtCore row can't be
        // tested this way, as the test itself keeps that library loaded.
        QVERIFY(!dlopen(FAKE_DRAMINIT_PATH, RTLD_NOW | RTLD_NOLOAD));
    }
}

void TestSessionBasics::dram_wait_ends_once()
{
    QScopedPointer<ZorvUsbDeviceData> record(make_record(INIT_TYPE_USB, INIT_MODE_AUTO));
    const QString done = "finished 1 " + mode_text(INIT_MODE_AUTO);
    const QString failed = "finished 0 " + mode_text(INIT_MODE_AUTO);
    {
        ZorvUsbDramInitSession session(record.data(), nullptr);
        SessionEvents events;
        events.watch(&session);
        session.on_usb_removed("BusID#001.DevID#003");
        QVERIFY(events.all().isEmpty());
        session.on_usb_removed(NODE);
        // The time-out comes after the result is settled and must leave no second "finished" and
        // no "stage 20".
        session.usb_reinit_timeout();
        QCOMPARE(events.all(), (QStringList{done, "transfer_finished"}));
        QVERIFY(has_line(take_log_lines(), QString("Initialize %1 successfully!").arg(NODE)));
    }
    {
        ZorvUsbDramInitSession session(record.data(), nullptr);
        SessionEvents events;
        events.watch(&session);
        // The same two calls in the other order: whichever comes first decides, here the time-out.
        session.usb_reinit_timeout();
        session.on_usb_removed(NODE);
        QCOMPARE(events.all(), (QStringList{"stage 20", failed, "transfer_finished"}));
        QVERIFY(has_line(take_log_lines(), QString("Re-initializing %1 timeout!").arg(NODE)));
    }
}

void TestSessionBasics::zorboot_refusals_data()
{
    QTest::addColumn<uint32_t>("init_type");
    QTest::addColumn<uint32_t>("mask");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("messages");

    const QString mode = mode_text(INIT_MODE_NORMAL);
    // An empty mask is a success with nothing to do, not an error. The empty message list means
    // that the log is not looked at.
    QTest::newRow("boot loader, nothing asked")
        << uint32_t(INIT_TYPE_ZORBOOT) << 0u
        << QStringList{"stage 12", "stage 15", "transfer_finished", "finished 1 " + mode} << QStringList();
    // The type is refused before stage 12, whatever the mask asks for.
    QTest::newRow("board not identified")
        << uint32_t(INIT_TYPE_FIND) << 1u
        << QStringList{"stage 16", "transfer_finished", "finished 0 " + mode}
        << QStringList{"Invalid device init type!"};
    // 0x0FE sets bits 1 to 7 and leaves out bit 0, the memory read, which is the one command USB
    // mode supports. Stage 12 is reached before the refusal.
    QTest::newRow("partitions in USB mode")
        << uint32_t(INIT_TYPE_USB) << 0x0FEu
        << QStringList{"stage 12", "stage 16", "transfer_finished", "finished 0 " + mode}
        << QStringList{"Unsupported command!", "In USB mode, only \"mem dump\" is supported!"};
}

void TestSessionBasics::zorboot_refusals()
{
    QFETCH(uint32_t, init_type);
    QFETCH(uint32_t, mask);
    QFETCH(QStringList, events);
    QFETCH(QStringList, messages);

    QScopedPointer<ZorvUsbDeviceData> record(make_record(init_type, INIT_MODE_NORMAL));
    ZorvUsbZorbootSession session(record.data(), "K7r");
    session.init(mask, DRAM_START, 4096, 0, 500, files.filePath("dumps"));
    SessionEvents recorded;
    recorded.watch(&session);
    session.start();
    QCOMPARE(recorded.all(), events);
    const QStringList lines = take_log_lines();
    for (const QString &message : messages)
        QVERIFY2(has_line(lines, message), qPrintable(message + "\n" + lines.join('\n')));
    // The folder was handed to init(), but it must not appear when nothing is read. This holds for
    // the row that succeeds as well.
    QVERIFY(!QFileInfo::exists(files.filePath("dumps")));
}

void TestSessionBasics::zorboot_dump_file_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("cut");

    // 4096 bytes at 16 a line make 256 lines. The larger row expects the same 256, since its
    // listing stops after 4096 bytes. An empty cut means that no notice of a shortened listing may
    // be logged.
    QTest::newRow("4 KiB, listed whole") << 4096 << 256 << QString();
    // A large dump lists its start only; the log line stays small.
    QTest::newRow("1 MiB, listed in part")
        << 0x100003 << 256
        << "Only the first 4096 bytes are listed; K7r_mem_at_0x80000000_1048579bytes.bin holds all 1048579 bytes.";
}

void TestSessionBasics::zorboot_dump_file()
{
    QFETCH(int, size);
    QFETCH(int, lines);
    QFETCH(QString, cut);

    // A memory read into a folder that does not exist yet: the folder is
    // made and remembered, the file holds the bytes, and the listing shows
    // 16 bytes a line from the read's address on.
    QScopedPointer<ZorvUsbDeviceData> record(make_record(INIT_TYPE_ZORBOOT, INIT_MODE_NORMAL));
    ZorvUsbZorbootSession session(record.data(), "K7r");
    // The size in the name gives each row a folder of its own, so the second row doesn't find the
    // one made by the first.
    const QString folder = files.filePath(QStringLiteral("new/dumps%1").arg(size));
    session.init(ZorvUsbZorbootSession::CMD_MEM, 0x80000000, uint32_t(size), 0, 500, folder);
    // Since 13 is odd, the pattern runs through all 256 byte values before it repeats, so bytes
    // that are shifted or lost show up in the comparison.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13);
    bool ok = false;
    // The argument types are matched by their spelling, so they must be written as the slot
    // declares them. A return value can be fetched because the call is direct, on this thread; the
    // buffer need only last until it returns.
    QVERIFY(QMetaObject::invokeMethod(&session, "write_dump_file", Q_RETURN_ARG(bool, ok),
                                      Q_ARG(uint8_t *, reinterpret_cast<uint8_t *>(bytes.data())),
                                      Q_ARG(int32_t, bytes.size()), Q_ARG(uint32_t, 1u)));
    QVERIFY(ok);
    QFile file(folder + QStringLiteral("/K7r_mem_at_0x80000000_%1bytes.bin").arg(size));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    // A newly made settings object returns the folder, so the path is kept outside the session,
    // and in absolute form.
    QCOMPARE(ZorvUsbSetting().get_save_path(), QFileInfo(folder).absoluteFilePath());

    const QStringList logged = take_log_lines();
    // The whole listing is one log entry with line breaks inside it, hence the count of one and
    // the split that follows.
    const QStringList dumped = logged.filter("Dumped memory is: ");
    QCOMPARE(dumped.size(), 1);
    const QStringList listing = dumped.first().section("Dumped memory is: ", 1).split('\n');
    QCOMPARE(listing.size(), lines + 2); // empty start, the lines, empty end
    QCOMPARE(listing.at(1), QString("80000000: 00 0d 1a 27 34 41 4e 5b 68 75 82 8f 9c a9 b6 c3 "));
    // For 256 lines the last address is 0x80000000 + 16 * 255 = 0x80000ff0. The sum is unsigned
    // because it doesn't fit a signed int.
    QVERIFY(listing.at(lines).startsWith(QStringLiteral("%1: ").arg(0x80000000u + 16u * uint(lines - 1), 8, 16)));
    // The count catches a notice that is logged twice or for a dump listed whole; the exact text
    // is compared only where one is expected.
    QCOMPARE(logged.filter(" bytes are listed; ").size(), cut.isEmpty() ? 0 : 1);
    if (!cut.isEmpty())
        QVERIFY2(has_line(logged, cut), qPrintable(logged.filter(" bytes are listed; ").join('\n')));
}

QTEST_MAIN(TestSessionBasics)
#include "test_session_basics.moc"

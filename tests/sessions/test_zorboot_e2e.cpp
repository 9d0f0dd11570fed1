// Boot-loader commands end to end: partition and memory reads from an
// emulated boot-loader board through the device manager, into files, and
// the ways a read can go wrong.

#include "engine_fixture.h"

#include "../bench/process_memory.h"

#include "zorv_usb_zorboot_session.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

namespace {

const uint32_t MEMORY_AT = 0x80000000; // K7r DRAM start

std::vector<uint8_t> pattern(size_t size, int seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t((i * 7 + size_t(seed)) ^ (i >> 8));
    return bytes;
}

QByteArray as_bytes(const std::vector<uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

} // namespace

class TestZorbootE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void reads_into_files();
    void failures_data();
    void failures();

private:
    QByteArray read_file(const QString &name) const;
    void start_command(ZorvUsbDeviceData *row, uint32_t mask);

    EngineFixture engine;
    QTemporaryDir files;
    QString folder;
};

void TestZorbootE2e::initTestCase()
{
    QVERIFY(files.isValid());
    engine.start();
    QVERIFY(engine.manager);
    // A stalled read must end within the test's patience.
    ZorvUsbZorbootSession::set_data_read_timeout(300);
}

void TestZorbootE2e::cleanupTestCase()
{
    engine.stop();
}

void TestZorbootE2e::init()
{
    engine.reset();
    folder = files.filePath(QString("dumps-%1").arg(QTest::currentDataTag() ? QTest::currentDataTag() : "all"))
                 .replace(' ', '_');
}

void TestZorbootE2e::cleanup()
{
    QVERIFY(engine.unplug_all());
}

QByteArray TestZorbootE2e::read_file(const QString &name) const
{
    QFile file(folder + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// What the wizard does for one row.
void TestZorbootE2e::start_command(ZorvUsbDeviceData *row, uint32_t mask)
{
    QString location = folder;
    QString chip = "K7r";
    engine.manager->on_start_zorboot_command(row, mask, MEMORY_AT, 4096, 0, 500, location, chip);
}

void TestZorbootE2e::reads_into_files()
{
    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=loader");
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);

    // bst is read in three pieces; dsp is empty; ptb is the board's own.
    const std::vector<uint8_t> bst = pattern(700000, 1);
    const std::vector<uint8_t> memory = pattern(4096, 2);
    board.set_partition(10, bst);
    board.set_partition(15, {});
    board.write_memory(MEMORY_AT, memory);

    start_command(row, 0x001 | 0x002 | 0x040 | 0x080);
    QVERIFY(engine.wait_until([&] { return engine.zorboot_finished == 1; }));
    QVERIFY(engine.wait_idle());
    QCOMPARE(engine.zorboot_finished, 1);

    // The share done, in percent: four items of a quarter each, bst by the
    // bytes of its three pieces; nothing twice, and 100 only with the end.
    QCOMPARE(engine.stages(node),
             (QStringList{"12", "13:0", "13:25", "13:34", "13:43", "13:50", "13:75", "13:99", "15"}));
    QCOMPARE(read_file("K7r_bst.bin"), as_bytes(bst));
    QCOMPARE(read_file("K7r_ptb.bin"), as_bytes(board.partition(16)));
    QCOMPARE(read_file("K7r_mem_at_0x80000000_4096bytes.bin"), as_bytes(memory));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
    QVERIFY(engine.logged("DSP does not exist! Ignore..."));
    QVERIFY(engine.logged("BST is read successfully!"));
    QVERIFY(engine.logged("MEM_AT_0X80000000_4096BYTES is read successfully!"));
    QVERIFY(board.wait_handles_closed(boardsim::Millis(1000)));
}

void TestZorbootE2e::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<uint32_t>("mask");
    QTest::addColumn<int>("stage");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("crc disagrees") << "bad-crc:cmd=2:count=1" << 0x082u << int(PROG_STAGE_TRANSFER_DONE)
                                   << QStringList() << QStringList{"K7r_ptb.bin"};
    QTest::newRow("final status failed") << "bad-status:cmd=3:count=1" << 0x082u << int(PROG_STAGE_TRANSFER_DONE)
                                         << QStringList() << QStringList{"K7r_ptb.bin"};
    QTest::newRow("Ready To Send refused")
        << "bad-signature:cmd=2" << 0x001u << int(PROG_STAGE_TRANSFER_FAILED)
        << QStringList{"Failed sending command \"Ready To Send\"!",
                       "Invalid memory address may be accessed, device needs to restart!"}
        << QStringList();
    QTest::newRow("memory read of another length")
        << "bad-length:cmd=2" << 0x001u << int(PROG_STAGE_TRANSFER_FAILED)
        << QStringList{"Invalid length: 4100, 4096 bytes were requested!"} << QStringList();
    // The second IN transfer is the data phase of the first item; the
    // board sends nothing from then on.
    QTest::newRow("data read stalls")
        << "timeout:ep=in:skip=1:count=0" << 0x002u << int(PROG_STAGE_TRANSFER_FAILED)
        << QStringList{"Reading bst from %1 timed out!"} << QStringList();
    QTest::newRow("data read brings nothing")
        << "zero:ep=in:skip=1" << 0x002u << int(PROG_STAGE_TRANSFER_FAILED)
        << QStringList{"Failed reading data: bst"} << QStringList();
    // The data arrives whole but its transfer fails; the crc32 announced is
    // that of no data. The failed transfer alone fails the read.
    QTest::newRow("data read fails after its bytes, crc 0 announced")
        << "zero-crc:cmd=2,fault=pipe:ep=in:skip=1:bytes=5000" << 0x002u << int(PROG_STAGE_TRANSFER_FAILED)
        << QStringList{"Read 5000 bytes data failed: LIBUSB_ERROR_PIPE", "Failed reading data: bst"}
        << QStringList();
    QTest::newRow("board leaves during a data read")
        << "unplug:ep=in:skip=1" << 0x002u << int(PROG_STAGE_TRANSFER_FAILED)
        << QStringList{"Read 5000 bytes data failed: LIBUSB_ERROR_NO_DEVICE", "Failed reading data: bst"}
        << QStringList();
    // A size no board has: refused before any buffer is taken for it.
    QTest::newRow("partition of a huge size")
        << "huge-length:cmd=2" << 0x002u << int(PROG_STAGE_TRANSFER_FAILED)
        << QStringList{"BST of 4294967280 bytes is larger than 268435456 bytes!"} << QStringList();
}

void TestZorbootE2e::failures()
{
    QFETCH(QString, fault);
    QFETCH(uint32_t, mask);
    QFETCH(int, stage);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, files);

    boardsim::Board &board = engine.bus->add_board("kind=K7r,mode=loader");
    board.set_partition(10, pattern(5000, 3));
    ZorvUsbDeviceData *row = engine.wait_row(board, INIT_TYPE_ZORBOOT);
    QVERIFY(row);
    const QString node = EngineFixture::node_of(board);
    // Faults count from here: identification is over.
    for (const boardsim::Fault &f : boardsim::parse_spec("kind=K7r,fault=" + fault.toStdString()).faults)
        board.add_fault(f);

    const qint64 peak_before = status_kib("VmPeak:");
    QElapsedTimer timer;
    timer.start();
    start_command(row, mask);
    QVERIFY(engine.wait_until([&] { return engine.zorboot_finished == 1; }));
    QVERIFY(timer.elapsed() < 4000);
    // Nothing the board announces makes the session take memory beyond
    // what it reads.
    const qint64 grown_kib = status_kib("VmPeak:") - peak_before;
    QVERIFY2(grown_kib < 256 * 1024, qPrintable(QString("%1 KiB more address space").arg(grown_kib)));
    QVERIFY(engine.wait_idle());
    QCOMPARE(engine.zorboot_finished, 1);
    QCOMPARE(engine.last_stage(node), stage);
    for (QString message : messages) {
        message.replace("%1", node);
        QVERIFY2(engine.logged(message), qPrintable(message + "\n" + engine.log.join('\n')));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files), files);
    // Every exchange closed what it opened, the failed one too.
    QVERIFY2(EngineFixture::handles_closed(board), "handles left open");
}

QTEST_MAIN(TestZorbootE2e)
#include "test_zorboot_e2e.moc"

// The device manager's session records: one transfer phase at a time, the
// 100 ms starts, the sweep, every job reported once, and the device-info
// entries of DRAM-init jobs. The jobs here end at once (no firmware file, an
// unidentified board, no DRAM-init library), so no board needs to take part.

#include "device_test_support.h"
#include "zorv_usb.h"
#include "zorv_usb_dev_manager.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace device_test;

namespace {

// A QTimer of 100 ms may fire up to 5% early.
constexpr qint64 kStartDelayFloorMs = 90;

// One progress signal as the lambda in start() received it. t_ms is read from `clock`, which
// start() restarts, so the differences between neighbouring records give the gaps between
// sessions.
struct Progress
{
    QString node;
    int stage;
    qint64 t_ms;
};

} // namespace

// QtTest runs the private slots in the order they are declared and calls cleanup() after each test
// and each data row. Every test calls start() itself, with the boards it needs, so no manager
// state or counter passes from one test to the next.
class TestSessionSchedule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void sessions_take_turns();
    void every_kind_is_reported_once();
    void dram_job_without_entry_is_reported_after_the_slot();
    void dram_job_hands_the_rows_table_to_the_entry();
    void failed_dram_session_drops_its_own_entry_data();
    void failed_dram_session_drops_its_own_entry();
    void dram_report_is_matched_by_node_and_tag();
    void empty_lists_make_nothing();

private:
    void start(std::initializer_list<std::string> specs = {});
    ZorvUsbDeviceData *job(int number, uint32_t init_type = INIT_TYPE_FIND);
    bool wait_idle(int timeout_ms = 5000);

    // The simulated bus has to outlive the window that uses it, so cleanup() resets it last.
    std::unique_ptr<boardsim::Bus> bus;
    // Borrowed from the ZorvUSB instance: set by start(), and set back to null once that instance
    // is destroyed.
    ZorvUsbDevManager *manager = nullptr;
    // Owns the records made by job(). The manager is handed raw pointers to them, so they are
    // freed only after the instance is gone.
    std::vector<std::unique_ptr<ZorvUsbDeviceData>> jobs;
    QElapsedTimer clock;
    QList<Progress> progress;
    int firm_finished = 0;
    int zorboot_finished = 0;
    QList<QPair<bool, int>> dram_finished;
};

void TestSessionSchedule::initTestCase()
{
    // A failure here makes QtTest skip all the test functions, so none of them runs without the
    // simulated bus.
    QVERIFY2(boardsim::Bus::preload_active(), "run under umockdev-wrapper");
    qputenv("LIBUSB_DEBUG", "1");
}

// Sets up one test. The bus and its boards exist before the window is initialised, so the boards
// are already there when it starts. The counters are zeroed before the signals are connected.
void TestSessionSchedule::start(std::initializer_list<std::string> specs)
{
    bus = std::make_unique<boardsim::Bus>();
    for (const std::string &spec : specs)
        bus->add_board(spec);
    ZorvUSB *window = ZorvUSB::instance();
    window->init();
    window->log_timer->stop();
    manager = window->device_manager();
    progress.clear();
    firm_finished = zorboot_finished = 0;
    dram_finished.clear();
    // Started before a test can add a job, so the time of the first report includes the whole
    // start delay.
    clock.start();
    // The signal is picked by its full signature through QOverload. The node arrives by reference
    // and is copied into the Progress record.
    connect(manager, QOverload<QString &, ZorvUsbProgStage, int>::of(&ZorvUsbDevManager::update_session_progress),
            this, [this](QString &node, ZorvUsbProgStage stage, int) {
                progress.append({node, int(stage), clock.elapsed()});
            });
    connect(manager, &ZorvUsbDevManager::firm_session_finished, this, [this] { ++firm_finished; });
    connect(manager, &ZorvUsbDevManager::zorboot_session_finished, this, [this] { ++zorboot_finished; });
    connect(manager, &ZorvUsbDevManager::dram_session_finished, this,
            [this](bool result, int init_mode) { dram_finished.append({result, init_mode}); });
    // Drops what the start-up logged. Some tests compare the complete list of messages and would
    // fail on lines that are not their own.
    take_log_lines();
}

void TestSessionSchedule::cleanup()
{
    // The order matters: the instance goes first, while the job records and the bus it may still
    // use are alive.
    ZorvUSB::destroy_instance();
    manager = nullptr;
    jobs.clear();
    bus.reset();
}

// Makes a record for a board that is not on the bus. The returned pointer stays valid when `jobs`
// grows, because the vector moves the unique_ptrs and not the records they own.
ZorvUsbDeviceData *TestSessionSchedule::job(int number, uint32_t init_type)
{
    auto data = std::make_unique<ZorvUsbDeviceData>();
    // The number is padded to three digits: job(1) gets "BusID#009.DevID#001", the text the
    // progress checks compare with.
    data->device.set_node(QStringLiteral("BusID#009.DevID#%1").arg(number, 3, 10, QLatin1Char('0')).toLatin1());
    data->device.init_type = init_type;
    data->set_firmware_path(QStringLiteral("/nonexistent/firmware.bin"));
    jobs.push_back(std::move(data));
    return jobs.back().get();
}

bool TestSessionSchedule::wait_idle(int timeout_ms)
{
    // qWaitFor keeps processing events between its checks, so timers and queued signals go on. It
    // returns false if sessions are left when the time is up.
    return QTest::qWaitFor([this] { return manager->sessions().isEmpty(); }, timeout_ms);
}

void TestSessionSchedule::sessions_take_turns()
{
    start();
    ZorvUsbDeviceData *a = job(1);
    ZorvUsbDeviceData *b = job(2);
    ZorvUsbDeviceData *c = job(3);
    manager->on_start_firmware_download(new QList<ZorvUsbDeviceData *>{a, b});
    QString location = QDir::tempPath();
    QString chip = QStringLiteral("K7r");
    manager->on_start_zorboot_command(c, 0x001, 0x80000000, 16, 0, 0, location, chip);
    // Checked before events are processed again: two records from the list and one from the
    // command, with the first already marked started and the second still queued.
    QCOMPARE(manager->sessions().size(), 3);
    QCOMPARE(manager->sessions()[0]->state, SESSION_STATE_STARTED);
    QCOMPARE(manager->sessions()[1]->state, SESSION_STATE_QUEUED);

    QVERIFY(QTest::qWaitFor([this] { return firm_finished == 2 && zorboot_finished == 1; }, 5000));
    QVERIFY(wait_idle());

    // One report each, in the order the jobs were added; the first starts
    // 100 ms after it was added, each next one 100 ms after the one before
    // ended its transfer phase.
    QCOMPARE(progress.size(), 3);
    QCOMPARE(progress[0].node, QStringLiteral("BusID#009.DevID#001"));
    QCOMPARE(progress[0].stage, int(PROG_STAGE_FAILED));
    QCOMPARE(progress[1].node, QStringLiteral("BusID#009.DevID#002"));
    QCOMPARE(progress[2].node, QStringLiteral("BusID#009.DevID#003"));
    QCOMPARE(progress[2].stage, int(PROG_STAGE_TRANSFER_FAILED));
    QVERIFY2(progress[0].t_ms >= kStartDelayFloorMs, qPrintable(QString::number(progress[0].t_ms)));
    // Each gap is measured from the report before it, so three sessions started together would
    // fail here even if each had waited its first 100 ms.
    QVERIFY(progress[1].t_ms - progress[0].t_ms >= kStartDelayFloorMs);
    QVERIFY(progress[2].t_ms - progress[1].t_ms >= kStartDelayFloorMs);

    const QStringList lines = messages(take_log_lines());
    for (int index = 0; index < 3; ++index)
        QCOMPARE(count_lines_containing(lines, QStringLiteral("is added to index %1").arg(index)), 1);
    // Logged for the starts that follow a transfer phase, not for the first.
    QCOMPARE(count_lines_containing(lines, QStringLiteral("Starting thread 0x")), 2);
    // Each record swept once, when it has finished and its thread has ended.
    int firmware_swept = 0, zorboot_swept = 0;
    for (const QString &line : lines) {
        // A matching line adds 1. Both its start and its end are tested, so other messages about
        // the same thread are not counted.
        firmware_swept += line.startsWith(QLatin1String("Firmware thread 0x"))
                          && line.endsWith(QLatin1String(" is finished!")) ? 1 : 0;
        zorboot_swept += line.startsWith(QLatin1String("Zorboot command thread 0x"))
                         && line.endsWith(QLatin1String(" finished!"))
                         && !line.contains(QLatin1String("running")) ? 1 : 0;
    }
    QCOMPARE(firmware_swept, 2);
    QCOMPARE(zorboot_swept, 1);
    // The general search also finds the two firmware lines counted above, so they are taken off: 5
    // matches in all leave 3.
    QCOMPARE(count_lines_containing(lines, QStringLiteral("is finished!")) - firmware_swept, 3);
}

void TestSessionSchedule::every_kind_is_reported_once()
{
    start();
    manager->on_start_firmware_download(new QList<ZorvUsbDeviceData *>{job(1)});
    ZorvUsbDeviceData *dram = job(2, INIT_TYPE_USB);
    dram->device.init_mode = INIT_MODE_AUTO;
    manager->on_start_dram_initialize(new QList<ZorvUsbDeviceData *>{dram});
    QString location = QDir::tempPath();
    QString chip = QStringLiteral("K7r");
    manager->on_start_zorboot_command(job(3), 0x080, 0, 0, 0, 0, location, chip);

    // This wait accepts any number of reports above zero. The exact counts are compared after the
    // extra 300 ms, so a second report for the same job would still be caught.
    QVERIFY(QTest::qWaitFor([this] { return firm_finished && zorboot_finished && !dram_finished.isEmpty(); }, 5000));
    QVERIFY(wait_idle());
    QTest::qWait(300); // nothing more comes
    QCOMPARE(firm_finished, 1);
    QCOMPARE(zorboot_finished, 1);
    QCOMPARE(dram_finished, (QList<QPair<bool, int>>{{false, int(INIT_MODE_AUTO)}}));

    const QStringList lines = messages(take_log_lines());
    // Counts the closing lines of one kind of thread, leaving out those that say the thread is
    // still running.
    const auto finished_lines = [&](const char *kind) {
        int count = 0;
        for (const QString &line : lines)
            count += line.startsWith(QLatin1String(kind)) && line.contains(QLatin1String("finished!"))
                     && !line.contains(QLatin1String("still running")) ? 1 : 0;
        return count;
    };
    QCOMPARE(finished_lines("Firmware thread 0x"), 1);
    QCOMPARE(finished_lines("Zorboot command thread 0x"), 1);
    // Two lines for three jobs: with no board on the bus the DRAM job has no device entry and
    // makes no session, as dram_job_without_entry_is_reported_after_the_slot() checks.
    QCOMPARE(count_lines_containing(lines, QStringLiteral("at index")), 2);
}

void TestSessionSchedule::dram_job_without_entry_is_reported_after_the_slot()
{
    start();
    ZorvUsbDeviceData *data = job(4, INIT_TYPE_USB);
    data->device.init_mode = INIT_MODE_STOP;
    manager->on_start_dram_initialize(new QList<ZorvUsbDeviceData *>{data});
    // The failure must not be reported from inside the call. The list is still empty here, and the
    // signal arrives only once QTRY_COMPARE below lets events run.
    QVERIFY(dram_finished.isEmpty());
    QVERIFY(manager->sessions().isEmpty());
    QCOMPARE(messages(take_log_lines()),
             (QStringList{QStringLiteral("Failed to find board info!"),
                          QStringLiteral("Failed to find board information!")}));
    QTRY_COMPARE(dram_finished.size(), 1);
    QCOMPARE(dram_finished[0], qMakePair(false, int(INIT_MODE_STOP)));
}

void TestSessionSchedule::dram_job_hands_the_rows_table_to_the_entry()
{
    start({"kind=K7r,mode=rom"});
    // value(0) gives a null pointer for an empty list, so a board that was not found fails the
    // QVERIFY and does not crash the test.
    ZorvUsbDeviceData *row = ZorvUSB::instance()->usb_data_list().value(0);
    QVERIFY(row);
    const QString node = QString::fromLatin1(row->device.node);
    ZorvUsbDeviceInfo *entry = manager->device_infos().value(node);
    QVERIFY(entry);
    // The bytes change from one to the next and wrap at 256: index 20 gives 260, stored as 4. A
    // shifted or partly copied table would not compare equal.
    for (int i = 0; i < 4096; ++i)
        row->ptb[i] = uint8_t(i * 13);
    row->set_dram_init_library(QStringLiteral("/nonexistent/draminit-kvd.dll"));

    QString location = QDir::tempPath();
    QString chip = QStringLiteral("K7r");
    // The first byte is changed before each of the two starts. Finding 0x11 and then the table
    // with 0x22 in the entry shows that both calls copy the table afresh, and do so before they
    // return.
    row->ptb[0] = 0x11;
    manager->on_start_zorboot_command(row, 0x200, 0x80000000, 0, 0, 0, location, chip);
    QCOMPARE(entry->ptb_data()[0], uint8_t(0x11));
    row->ptb[0] = 0x22;
    manager->on_start_dram_initialize(new QList<ZorvUsbDeviceData *>{row});
    // The length is given because the table contains zero bytes, such as index 256, where a plain
    // C string would end.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(entry->ptb_data()), 4096),
             QByteArray(reinterpret_cast<const char *>(row->ptb), 4096));
    QVERIFY(QTest::qWaitFor([this] { return zorboot_finished == 1 && dram_finished.size() == 1; }, 5000));
}

// QtTest calls this slot for the rows of failed_dram_session_drops_its_own_entry().
void TestSessionSchedule::failed_dram_session_drops_its_own_entry_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("its own entry") << false;
    // The node's entry now belongs to another board (another tag): it stays.
    QTest::newRow("another board's entry") << true;
}

void TestSessionSchedule::failed_dram_session_drops_its_own_entry()
{
    QFETCH(bool, replaced);
    start({"kind=K7r,mode=rom"});
    ZorvUsbDeviceData *row = ZorvUSB::instance()->usb_data_list().value(0);
    QVERIFY(row);
    const QString node = QString::fromLatin1(row->device.node);
    row->set_dram_init_library(QStringLiteral("/nonexistent/draminit-kvd.dll"));

    manager->on_start_dram_initialize(new QList<ZorvUsbDeviceData *>{row});
    QCOMPARE(manager->sessions().size(), 1);
    ZorvUsbDeviceInfo *entry = manager->device_infos().value(node);
    // Changed after the session was made but before events run, so the session meets an entry
    // whose tag is no longer the one it started with.
    if (replaced)
        entry->board_tag += 1000;
    QTRY_COMPARE(dram_finished.size(), 1);
    QCOMPARE(dram_finished[0], qMakePair(false, int(INIT_MODE_AUTO)));
    // The node is looked up again, since `entry` must not be used once the manager has dropped it.
    QCOMPARE(manager->device_infos().contains(node), replaced);
    // contains() on a string list compares whole messages, so the line has to match exactly.
    QCOMPARE(messages(take_log_lines()).contains(QStringLiteral("Remove failed device %1").arg(node)), !replaced);
}

void TestSessionSchedule::dram_report_is_matched_by_node_and_tag()
{
    start({"kind=K7r,mode=rom"});
    // firstKey() and first() need a map that is not empty: the board given to start() must have
    // its entry by now.
    const QString node = manager->device_infos().firstKey();
    ZorvUsbDeviceInfo *entry = manager->device_infos().first();
    const uint32_t tag = entry->board_tag;

    // Each of these two reports is wrong in one half only, the tag or the node. Both carry
    // INIT_MODE_STOP, so if either were accepted the mode would no longer be INIT_MODE_NORMAL.
    manager->on_device_info_updated(node, tag + 1, 0x56726F5A, INIT_MODE_STOP);
    manager->on_device_info_updated(QStringLiteral("BusID#009.DevID#009"), tag, 0x56726F5A, INIT_MODE_STOP);
    QCOMPARE(entry->init_mode, uint32_t(INIT_MODE_NORMAL));
    manager->on_device_info_updated(node, tag, 0x56726F5A, INIT_MODE_AUTO);
    QCOMPARE(entry->init_mode, uint32_t(INIT_MODE_AUTO));
    QCOMPARE(entry->magic, 0x56726F5Au);
    QCOMPARE(entry->board_tag, tag);
}

void TestSessionSchedule::empty_lists_make_nothing()
{
    start();
    manager->on_start_firmware_download(new QList<ZorvUsbDeviceData *>);
    manager->on_start_dram_initialize(new QList<ZorvUsbDeviceData *>);
    manager->on_start_firmware_download(nullptr);
    manager->on_start_dram_initialize(nullptr);
    QVERIFY(manager->sessions().isEmpty());
    // Twice the 100 ms start delay, so a session started by mistake would have time to show
    // itself.
    QTest::qWait(200);
    // None of the counts can be negative, so a sum of 0 means that each of them is 0.
    QCOMPARE(firm_finished + zorboot_finished + dram_finished.size(), 0);
}

QTEST_MAIN(TestSessionSchedule)
#include "test_session_schedule.moc"

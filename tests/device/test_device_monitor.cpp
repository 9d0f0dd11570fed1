// The USB device monitor against emulated boards: scans, announcements,
// device-change messages and the notifications from libusb's hotplug events.

#include "device_test_support.h"
#include "zorv_usb.h"
#include "zorv_usb_device_monitor_win32.h"
#include "zorv_usb_device_notify.h"

#include <QRegularExpression>
#include <QtTest>

#include <libusb.h>

#include <atomic>
#include <dlfcn.h>
#include <memory>

using namespace device_test;

namespace {

// While set, registering a hotplug callback fails as it does where libusb
// has no hotplug support.
std::atomic<bool> hotplug_refused{false};

} // namespace

// This has libusb's own name and signature, so the dynamic linker binds calls to it ahead of the
// definition in the shared library. A test can then make registration fail while every other
// libusb call stays real.
extern "C" int LIBUSB_CALL libusb_hotplug_register_callback(
    libusb_context *ctx, int events, int flags, int vendor_id, int product_id, int dev_class,
    libusb_hotplug_callback_fn cb_fn, void *user_data, libusb_hotplug_callback_handle *callback_handle)
{
    if (hotplug_refused.load())
        return LIBUSB_ERROR_NOT_SUPPORTED;
    using Register = decltype(&libusb_hotplug_register_callback);
    // RTLD_NEXT looks past this program for the next definition, which is libusb's own. Calling
    // the function by name here would only recurse. The static keeps the result, so the lookup
    // runs once.
    static const auto real = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "libusb_hotplug_register_callback"));
    return real(ctx, events, flags, vendor_id, product_id, dev_class, cb_fn, user_data, callback_handle);
}

namespace {

const QString kUsbClass = QStringLiteral("{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

// The result has four parts between # signs. VID_F7A5&PID_0007 becomes
// \\?\USB#VID_F7A5&PID_0007#5&1a2b3c4d&0&1# followed by the class in braces. Only the second part
// varies between tests.
QString interface_name(const QString &vendor_part)
{
    return QStringLiteral("\\\\?\\USB#%1#5&1a2b3c4d&0&1#%2").arg(vendor_part, kUsbClass);
}

// Captures the device-change messages posted to a window.
class MessageCatcher : public QObject
{
public:
    // The name is a copy, because Qt deletes a posted event once it has been delivered and the
    // tests look at the messages later.
    struct Message
    {
        WPARAM code;
        QString name;
    };
    QList<Message> messages;

    bool eventFilter(QObject *, QEvent *event) override
    {
        // The type check has to come first: the cast to the device-change event is valid only for
        // that type.
        if (event->type() == ZorvUsbDeviceChangeEvent::event_type()) {
            auto *change = static_cast<ZorvUsbDeviceChangeEvent *>(event);
            // The event hands out the common header. The name lies beyond it in the longer
            // device-interface structure, and is read up to its terminating null.
            auto *header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(change->header());
            messages.append({change->event_code(), QString::fromWCharArray(header->dbcc_name)});
        }
        // Returning false lets the event go on to the window, so catching a message does not
        // swallow it.
        return false;
    }
};

} // namespace

// Each test builds its own bus, libusb context and monitor through start(), and Qt Test calls
// cleanup() after each test or data row. The test plays the device list's part by answering from
// known, and mostly hands messages straight to the monitor with deliver(), so that no event loop
// is needed.
class TestDeviceMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void first_scan_announces_boards_in_list_order();
    void arrival_announces_only_unknown_boards();
    void removal_reports_every_vanished_board();
    void board_back_at_the_same_node();
    void messages_that_change_nothing_data();
    void messages_that_change_nothing();
    void failed_scan_reports_every_row();
    void hotplug_messages_are_posted_to_the_window_data();
    void hotplug_messages_are_posted_to_the_window();
    void registration_needs_the_main_window();

private:
    // With with_context false the context is still opened, but the monitor gets a null one.
    void start(std::initializer_list<std::string> specs, bool with_context = true);
    void deliver(WPARAM code, const QString &name);
    QString entry_of(const boardsim::Board &board) const;

    std::unique_ptr<boardsim::Bus> bus;
    libusb_context *context = nullptr;
    ZorvUsbDeviceMonitor *monitor = nullptr;
    QStringList known;             // the device list's known-device entries
    // Counts how often the monitor asked for the device list. Zero shows that a message was
    // dropped before any comparison with the list.
    int list_questions = 0;
    std::unique_ptr<QSignalSpy> added;
    std::unique_ptr<QSignalSpy> removed;
};

void TestDeviceMonitor::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so they don't run against the
    // machine's real USB bus.
    QVERIFY2(boardsim::Bus::preload_active(), "run under umockdev-wrapper");
    ZorvUSB::instance();
}

void TestDeviceMonitor::start(std::initializer_list<std::string> specs, bool with_context)
{
    bus = std::make_unique<boardsim::Bus>();
    for (const std::string &spec : specs)
        bus->add_board(spec);
    QCOMPARE(libusb_init(&context), 0);
    monitor = ZorvUsbDeviceMonitor::create(with_context ? context : nullptr, nullptr);
    known.clear();
    list_questions = 0;
    // Monitor and test live in the same thread, so this runs inside the emit, and the list is
    // filled by the time the monitor reads it.
    connect(monitor, &ZorvUsbDeviceMonitor::get_usb_device_list, this, [this](QStringList &list) {
        ++list_questions;
        list.append(known);
    });
    // The spies see only what is emitted from here on, so each test counts from zero.
    added = std::make_unique<QSignalSpy>(monitor, &ZorvUsbDeviceMonitor::usb_device_add);
    removed = std::make_unique<QSignalSpy>(monitor, &ZorvUsbDeviceMonitor::usb_device_remove);
    take_log_lines();
}

// The order matters: the monitor uses the context, so it goes before libusb_exit, and the bus goes
// last. The null check is needed because libusb_exit would take a null pointer to mean the default
// context.
void TestDeviceMonitor::cleanup()
{
    added.reset();
    removed.reset();
    delete monitor;
    monitor = nullptr;
    if (context)
        libusb_exit(context);
    context = nullptr;
    bus.reset();
    take_log_lines();
}

// Calls the monitor directly, without the event queue, so its signals can be checked as soon as
// this returns. The message owns the header and lives until the end of the call.
void TestDeviceMonitor::deliver(WPARAM code, const QString &name)
{
    std::unique_ptr<ZorvUsbDeviceChangeEvent> message(ZorvUsbDeviceChangeEvent::make(code, name));
    monitor->on_device_change(message->event_code(), message->header());
}

// Turns a scan key into a device list entry by keeping fields 3 and 4, counted from zero.
// 001:002:f7a5/0007:BusID#001.DevID#002:12345678 gives BusID#001.DevID#002:12345678. The board
// must be in the current scan, otherwise the result is empty, so call this before unplugging it.
QString TestDeviceMonitor::entry_of(const boardsim::Board &board) const
{
    const QString node = QString::fromStdString(board.status().node);
    for (const QString &key : monitor->scan_devices()) {
        if (key.section(QLatin1Char(':'), 3, 3) == node)
            return QStringLiteral("%1:%2").arg(node, key.section(QLatin1Char(':'), 4, 4));
    }
    return QString();
}

void TestDeviceMonitor::first_scan_announces_boards_in_list_order()
{
    start({"kind=K7r,mode=rom", "kind=H5x,mode=loader"});
    monitor->announce_new_devices();
    QCOMPARE(list_questions, 1);
    QCOMPARE(added->count(), 2);

    // The order and the texts of libusb's own list.
    libusb_device **list = nullptr;
    // The list must come from the monitor's own context. Each key ends in the address of a
    // libusb_device object, and another context would have different objects.
    const ssize_t count = libusb_get_device_list(context, &list);
    QStringList expected_keys;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        libusb_get_device_descriptor(list[i], &descriptor);
        // Bus and device numbers are decimal, padded to three digits: bus 1 gives 001.
        const QString busid = QStringLiteral("%1").arg(libusb_get_bus_number(list[i]), 3, 10, QLatin1Char('0'));
        const QString devid = QStringLiteral("%1").arg(libusb_get_device_address(list[i]), 3, 10, QLatin1Char('0'));
        const QString product = QStringLiteral("%1/%2").arg(descriptor.idVendor, 4, 16, QLatin1Char('0'))
                                    .arg(descriptor.idProduct, 4, 16, QLatin1Char('0'));
        const QString node = QStringLiteral("BusID#%1.DevID#%2").arg(busid, devid);
        // Eight hex digits is a minimum width, so a longer 64-bit address is written in full.
        expected_keys.append(QStringLiteral("%1:%2:%3:%4:%5").arg(busid, devid, product, node)
                                 .arg(quintptr(list[i]), 8, 16, QLatin1Char('0')));
        QCOMPARE(added->at(int(i)), (QList<QVariant>{product, node, busid, devid}));
    }
    libusb_free_device_list(list, 1);
    QCOMPARE(monitor->scan_devices(), expected_keys);

    QSet<QString> products;
    for (const QList<QVariant> &signal : qAsConst(*added)) {
        QVERIFY(QRegularExpression(QStringLiteral("^BusID#\\d{3}\\.DevID#\\d{3}$"))
                    .match(signal[1].toString()).hasMatch());
        products.insert(signal[0].toString());
    }
    QCOMPARE(products, (QSet<QString>{QStringLiteral("f7a5/0007"), QStringLiteral("f7a5/0005")}));
}

void TestDeviceMonitor::arrival_announces_only_unknown_boards()
{
    start({"kind=K7r,mode=loader"});
    known.append(entry_of(*bus->boards()[0]));
    boardsim::Board &second = bus->add_board("kind=M3s,mode=rom");
    const QString second_node = QString::fromStdString(second.status().node);
    // A new board may take a moment to show up in libusb's list, so wait for it before sending the
    // message that triggers the comparison.
    QTRY_COMPARE(monitor->scan_devices().size(), 2);
    take_log_lines();

    const QString name = interface_name(QStringLiteral("VID_F7A5&PID_0003"));
    deliver(DBT_DEVICEARRIVAL, name);
    QCOMPARE(added->count(), 1);
    QCOMPARE(added->at(0).at(1).toString(), second_node);
    QCOMPARE(added->at(0).at(0).toString(), QStringLiteral("f7a5/0003"));
    const QStringList lines = messages(take_log_lines());
    QCOMPARE(lines.value(0), name);
    QCOMPARE(lines.value(1), QStringLiteral("Received device add event!"));
    QVERIFY(lines.contains(known.first()));
}

void TestDeviceMonitor::removal_reports_every_vanished_board()
{
    // The first two boards are of the same kind, so the one that stays can be told from the one
    // that goes only by its node.
    start({"kind=K7r,mode=rom", "kind=K7r,mode=loader", "kind=H5x,mode=rom"});
    const auto boards = bus->boards();
    for (boardsim::Board *board : boards)
        known.append(entry_of(*board));
    const QString first = QString::fromStdString(boards[0]->status().node);
    const QString third = QString::fromStdString(boards[2]->status().node);
    boards[0]->unplug();
    boards[2]->unplug();
    QTRY_COMPARE(monitor->scan_devices().size(), 1);

    // One message names one board; both gone boards are reported, in the
    // device list's order.
    deliver(DBT_DEVICEREMOVECOMPLETE, interface_name(QStringLiteral("VID_F7A5&PID_0005")));
    QCOMPARE(removed->count(), 2);
    QCOMPARE(removed->at(0).at(0).toString(), first);
    QCOMPARE(removed->at(1).at(0).toString(), third);
    QCOMPARE(added->count(), 0);
    QVERIFY(messages(take_log_lines()).contains(QStringLiteral("Received device remove event!")));
}

void TestDeviceMonitor::board_back_at_the_same_node()
{
    // The list still holds the board's old device object under its node: the
    // removal message reports the node gone, the arrival announces it again.
    start({"kind=K7r,mode=loader"});
    const QString node = QString::fromStdString(bus->boards()[0]->status().node);
    // The made-up address differs from the one in the scan, so the entry does not match although
    // the board is still plugged in at that node.
    known.append(QStringLiteral("%1:%2").arg(node, QStringLiteral("00000000deadbeef")));
    const QString name = interface_name(QStringLiteral("VID_F7A5&PID_0007"));
    deliver(DBT_DEVICEREMOVECOMPLETE, name);
    QCOMPARE(removed->count(), 1);
    QCOMPARE(removed->at(0).at(0).toString(), node);

    known.clear(); // the row went with the removal
    deliver(DBT_DEVICEARRIVAL, name);
    QCOMPARE(added->count(), 1);
    QCOMPARE(added->at(0).at(1).toString(), node);
}

void TestDeviceMonitor::messages_that_change_nothing_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<quint32>("deviceType");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("logged");

    const quint32 arrival = DBT_DEVICEARRIVAL;
    const quint32 removal = DBT_DEVICEREMOVECOMPLETE;
    const quint32 interface_type = DBT_DEVTYP_DEVICEINTERFACE;
    QTest::newRow("another vendor") << removal << interface_type << interface_name(QStringLiteral("VID_1234&PID_0007")) << true;
    QTest::newRow("another vendor arrives") << arrival << interface_type << interface_name(QStringLiteral("VID_046D&PID_C52B")) << true;
    // Without the instance part the name splits into three parts at the # signs, not four.
    QTest::newRow("three parts") << arrival << interface_type
                                 << QStringLiteral("\\\\?\\USB#VID_F7A5&PID_0007#%1").arg(kUsbClass) << true;
    QTest::newRow("vendor without _") << arrival << interface_type << interface_name(QStringLiteral("VIDF7A5&PID_0007")) << true;
    QTest::newRow("vendor not a number") << arrival << interface_type << interface_name(QStringLiteral("VID_XYZ&PID_0007")) << true;
    QTest::newRow("short name") << arrival << interface_type << QStringLiteral("USB#") << false;
    // This row and the next carry a well-formed name of a known vendor, so only the event code or
    // the device type can cause the message to be ignored.
    QTest::newRow("other event") << quint32(0x0007) << interface_type << interface_name(QStringLiteral("VID_F7A5&PID_0007")) << false;
    QTest::newRow("other device type") << arrival << quint32(2) << interface_name(QStringLiteral("VID_F7A5&PID_0007")) << false;
}

void TestDeviceMonitor::messages_that_change_nothing()
{
    QFETCH(quint32, code);
    QFETCH(quint32, deviceType);
    QFETCH(QString, name);
    QFETCH(bool, logged);

    start({"kind=K7r,mode=loader"});
    // With this stale row and an unlisted board on the bus, a removal or arrival that got as far
    // as the comparison would emit a signal.
    known.append(QStringLiteral("BusID#009.DevID#009:00000001")); // a row whose board is gone
    std::unique_ptr<ZorvUsbDeviceChangeEvent> message(ZorvUsbDeviceChangeEvent::make(code, name));
    message->header()->dbch_devicetype = deviceType;
    monitor->on_device_change(message->event_code(), message->header());
    // A null header must be ignored as well, and must add no log line to the ones checked below.
    monitor->on_device_change(DBT_DEVICEARRIVAL, nullptr);

    QCOMPARE(list_questions, 0);
    QCOMPARE(added->count() + removed->count(), 0);
    QCOMPARE(messages(take_log_lines()), logged ? QStringList(name) : QStringList());
}

void TestDeviceMonitor::failed_scan_reports_every_row()
{
    // The board is on the bus, but the monitor has no context to scan with. The scan finds
    // nothing, so both rows count as vanished.
    start({"kind=K7r,mode=loader"}, false);
    known = QStringList{QStringLiteral("BusID#001.DevID#002:0000000012345678"),
                        QStringLiteral("BusID#001.DevID#003:0000000012345679")};
    deliver(DBT_DEVICEREMOVECOMPLETE, interface_name(QStringLiteral("VID_F7A5&PID_0007")));
    QCOMPARE(removed->count(), 2);
    QCOMPARE(removed->at(0).at(0).toString(), QStringLiteral("BusID#001.DevID#002"));
    QCOMPARE(removed->at(1).at(0).toString(), QStringLiteral("BusID#001.DevID#003"));
}

void TestDeviceMonitor::hotplug_messages_are_posted_to_the_window_data()
{
    QTest::addColumn<bool>("hotplug");
    QTest::newRow("hotplug events") << true;
    // Without them the bus is scanned; the same messages are posted.
    QTest::newRow("no hotplug events") << false;
}

void TestDeviceMonitor::hotplug_messages_are_posted_to_the_window()
{
    QFETCH(bool, hotplug);
    start({"kind=K7r,mode=loader"});
    MessageCatcher catcher;
    ZorvUSB::instance()->installEventFilter(&catcher);
    // A failed check returns from the test early. The guard still clears the flag, which would
    // otherwise make registration fail in later tests too.
    auto restore = qScopeGuard([&catcher] {
        hotplug_refused.store(false);
        ZorvUSB::instance()->removeEventFilter(&catcher);
    });

    // The flag must be set before registering, since that is when the monitor chooses between
    // events and scanning.
    hotplug_refused.store(!hotplug);
    QVERIFY(monitor->register_notification());
    QCOMPARE(added->count(), 1); // the boards already there
    const QStringList lines = messages(take_log_lines());
    QCOMPARE(lines.filter(QStringLiteral("libusb reports no hotplug events")).size(), hotplug ? 0 : 1);
    // The first board must now be listed, or the arrival below would announce it a second time.
    known.append(entry_of(*bus->boards()[0]));

    boardsim::Board &board = bus->add_board("kind=H5x,mode=rom");
    const boardsim::BoardStatus status = board.status();
    // Posted, never delivered from inside the caller: nothing has arrived
    // before the event loop runs.
    QCOMPARE(catcher.messages.size(), 0);
    QTRY_COMPARE(catcher.messages.size(), 1);
    QCOMPARE(catcher.messages[0].code, DBT_DEVICEARRIVAL);
    QCOMPARE(catcher.messages[0].name,
             QStringLiteral("\\\\?\\USB#VID_F7A5&PID_0005#%1&%2#%3")
                 .arg(status.bus, 3, 10, QLatin1Char('0'))
                 .arg(status.address, 3, 10, QLatin1Char('0'))
                 .arg(kUsbClass));
    // The catcher only records, so the test passes the message to the monitor itself. The count
    // goes from 1 to 2, for the new board alone.
    deliver(catcher.messages[0].code, catcher.messages[0].name);
    QCOMPARE(added->count(), 2);
    QCOMPARE(added->at(1).at(1).toString(), QString::fromStdString(status.node));

    known.append(entry_of(board));
    board.unplug();
    QTRY_COMPARE(catcher.messages.size(), 2);
    QCOMPARE(catcher.messages[1].code, DBT_DEVICEREMOVECOMPLETE);
    deliver(catcher.messages[1].code, catcher.messages[1].name);
    QCOMPARE(removed->count(), 1);

    // After unregistering, the bus may change without a message.
    monitor->unregister_notification();
    bus->add_board("kind=M3s,mode=rom");
    // Silence can be shown only by waiting. The scanning variant waits longer because it notices a
    // change at its next scan, not through an event.
    QTest::qWait(hotplug ? 100 : 1200);
    QCOMPARE(catcher.messages.size(), 2);
}

void TestDeviceMonitor::registration_needs_the_main_window()
{
    start({"kind=K7r,mode=loader"});
    ZorvUSB::instance()->setObjectName(QStringLiteral("NotTheMainWindow"));
    const bool registered = monitor->register_notification();
    // The name is put back before the checks, since a failed check returns at once and would leave
    // the window misnamed for later tests.
    ZorvUSB::instance()->setObjectName(QStringLiteral("MainWindow"));
    QVERIFY(!registered);
    QCOMPARE(added->count(), 0);
    QCOMPARE(messages(take_log_lines()), QStringList(QStringLiteral("RegisterDeviceNotification")));
}

QTEST_MAIN(TestDeviceMonitor)
#include "test_device_monitor.moc"

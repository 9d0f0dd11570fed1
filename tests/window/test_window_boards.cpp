// The main window against emulated boards: boards attached before the start
// are rows before the window shows, in the status of their mode; other kinds
// stay hidden; board information edited in the window reaches the board's
// partition table through a download; a board leaving takes its row along.

#include "window_fixture.h"

#include "boardsim.h"
#include "zorv_usb_dev_manager.h"

#include <QLineEdit>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <libusb.h>

namespace {

QString node_of(const boardsim::Board &board)
{
    return QString::fromStdString(board.status().node);
}

// What libusb logs, from any of its threads.
QMutex libusb_lines_mutex;
QStringList libusb_lines;

void note_libusb_line(libusb_context *, enum libusb_log_level, const char *line)
{
    QMutexLocker guard(&libusb_lines_mutex);
    libusb_lines.append(QString::fromLocal8Bit(line).trimmed());
}

} // namespace

class TestWindowBoards : public QObject
{
    Q_OBJECT

    std::unique_ptr<boardsim::Bus> bus;
    boardsim::Board *rom = nullptr;
    boardsim::Board *loader = nullptr;
    boardsim::Board *other = nullptr;
    ZorvUSB *w = nullptr;
    bool shown_with_rows = false;

    int row(const boardsim::Board &board) { return w->model->row_of(node_of(board)); }
    QString cell(const boardsim::Board &board, int column)
    {
        return w->model->index(row(board), column).data().toString();
    }

private slots:
    void initTestCase()
    {
        bus.reset(new boardsim::Bus);
        rom = &bus->add_board("kind=K7r,mode=rom");
        loader = &bus->add_board("kind=K7r,mode=loader");
        other = &bus->add_board("kind=H5x,mode=loader");
        w = ZorvUSB::instance();
        w->init();
        // Boards on the bus before the start are rows by the time it shows.
        shown_with_rows = w->isVisible() && w->model->rowCount() == 3;
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    void cleanupTestCase()
    {
        ZorvUSB::destroy_instance();
        bus.reset();
    }

    void boards_before_the_start_are_ready_rows()
    {
        QVERIFY(shown_with_rows);
        QTRY_COMPARE(cell(*rom, COLUMN_STATUS), QString("Ready"));
        QCOMPARE(w->chipFilterComboBox->currentText(), QString("K7r"));
        QCOMPARE(cell(*rom, COLUMN_MODE), QString("USB"));
        QCOMPARE(cell(*loader, COLUMN_MODE), QString("Zorboot"));
        QCOMPARE(cell(*loader, COLUMN_CHIP), QString("K7r"));
        QCOMPARE(cell(*loader, COLUMN_STATUS), QString("Ready"));
        QCOMPARE(w->model->index(row(*loader), COLUMN_STATUS).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QColor("#229F1F"));
        QVERIFY(!w->camTreeView->isRowHidden(row(*rom), QModelIndex()));
        QVERIFY(w->camTreeView->isRowHidden(row(*other), QModelIndex()));
    }

    void edited_board_information_reaches_the_board()
    {
        QTemporaryDir dir;
        const QString firmware = dir.filePath("app.bin");
        QVERIFY(write_file(firmware, raw_image(0x20000, '\x5A')));
        w->on_firmware_added(firmware);
        QTRY_VERIFY(w->downloadButton->isEnabled());

        w->camTreeView->select(row(*loader));
        QCOMPARE(widget_named<QLineEdit>("devNodeLineEdit")->text(), node_of(*loader));
        QCOMPARE(widget_named<QLineEdit>("snLineEdit")->text(), QString("ZBK7r02"));
        auto *serial = widget_named<QLineEdit>("snLineEdit");
        serial->selectAll();
        QTest::keyClicks(serial, "WINDOW-SN");
        QTest::keyClick(serial, Qt::Key_Return);
        auto *usb0 = widget_named<QLineEdit>("usb0MacLineEdit");
        usb0->selectAll();
        QTest::keyClicks(usb0, "02-aa-bb-cc-dd-ee");
        QTest::keyClick(usb0, Qt::Key_Return);

        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        // The sessions report through the event loop: spin it while waiting.
        QVERIFY(QTest::qWaitFor([&] { return loader->wait_programs_done(1, boardsim::Millis(0)); }, 20000));
        const boardsim::Report report = loader->report();
        QCOMPARE(report.programs.size(), size_t(1));
        QCOMPARE(QString::fromStdString(report.programs[0].params.serial), QString("WINDOW-SN"));
        const std::array<uint8_t, 6> usb0_mac = report.programs[0].params.macs[4];
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(usb0_mac.data()), 6),
                 QByteArray("\x02\xAA\xBB\xCC\xDD\xEE", 6));
        // The boot-ROM board went through DRAM initialisation in the same download.
        QTRY_VERIFY_WITH_TIMEOUT(!w->downloading, 30000);
    }

    void a_board_leaving_takes_its_row()
    {
        QSignalSpy removed(w->model, &ZorvUsbDataModel::usb_device_removed);
        const QString node = node_of(*other);
        QVERIFY(w->model->row_of(node) >= 0);
        other->unplug();
        QTRY_COMPARE(w->model->row_of(node), -1);
        QCOMPARE(removed.size(), 1);
    }

    // Last: the window goes with boards still attached. Their rows hold
    // libusb's device objects and must let them go before libusb ends.
    void closing_with_boards_attached_leaves_libusb_nothing_held()
    {
        boardsim::Board &board = bus->add_board("kind=K7r,mode=loader");
        QTRY_VERIFY(w->model->row_of(node_of(board)) >= 0 && !cell(board, COLUMN_STATUS).isEmpty());
        libusb_set_log_cb(nullptr, note_libusb_line, LIBUSB_LOG_CB_GLOBAL);
        ZorvUSB::destroy_instance();
        w = nullptr;
        libusb_set_log_cb(nullptr, nullptr, LIBUSB_LOG_CB_GLOBAL);
        QMutexLocker guard(&libusb_lines_mutex);
        QVERIFY2(libusb_lines.filter("still referenced").isEmpty(), qPrintable(libusb_lines.join('\n')));
    }
};

QTEST_MAIN(TestWindowBoards)
#include "test_window_boards.moc"

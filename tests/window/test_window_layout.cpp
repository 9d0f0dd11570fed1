// The main window at its default size (as a first start shows it, with no
// saved geometry), in each language, against two emulated K7r boards: all
// seven columns of the device list show without horizontal scrolling, the
// icon column is 25 pixels, the progress column holds "100%" and its whole
// header, and the log shows more than three lines. Every status a row can
// show fits without the window changing size, spare width goes to the
// device list before the board-information panel, and the form's own size
// (955 x 630) shows the same. At its smallest size the window's log shows
// five whole lines, in a larger font too.

#include "window_fixture.h"

#include "boardsim.h"
#include "zorv_usb_setting.h"

#include <QHeaderView>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>

#include <memory>

namespace {

const int kIconColumnWidth = 25;
const int kShownColumns = 7; // COLUMN_CHIP to COLUMN_WIZARD

} // namespace

// A check made in a helper ends the test function when it failed.
#define CHECK(call)                                                                                                    \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

class TestWindowLayout : public QObject
{
    Q_OBJECT

    std::unique_ptr<boardsim::Bus> bus;
    ZorvUSB *w = nullptr;

    // A start as a user's: the language saved by an earlier run.
    void start(const QString &locale)
    {
        ZorvUsbSetting().set_language(locale);
        w = ZorvUSB::instance();
        w->init();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTRY_VERIFY(w->model->rowCount() == 2 && w->model->index(0, COLUMN_STATUS).data().isValid()
                    && w->model->index(1, COLUMN_STATUS).data().isValid());
        QCOMPARE(w->languageComboBox->currentData().toLocale().name(), locale);
        // The language change reached the window and its children.
        QTRY_COMPARE(w->model->headerData(COLUMN_PROGRESS, Qt::Horizontal).toString(),
                     QCoreApplication::translate("ZorvUsbDataModel", "Progress"));
        settle();
    }
    void stop()
    {
        ZorvUSB::destroy_instance();
        w = nullptr;
    }
    static void settle() { QTest::qWait(200); }

    // Every shown column whole inside the viewport, none scrolled away.
    void check_columns(const char *when)
    {
        CustomTreeView *view = w->camTreeView;
        QHeaderView *header = view->header();
        const QString where = QString("%1, %2, window %3x%4")
                                  .arg(w->languageComboBox->currentData().toLocale().name(), when)
                                  .arg(w->width())
                                  .arg(w->height());
        QVERIFY2(view->horizontalScrollBar()->maximum() == 0, qPrintable(where));
        const int viewport = view->viewport()->width();
        for (int column = 0; column < kShownColumns; ++column) {
            QVERIFY2(!view->isColumnHidden(column), qPrintable(where));
            const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
            QVERIFY2(header->sectionViewportPosition(column) >= 0 && right <= viewport,
                     qPrintable(QString("%1: column %2 ends at %3 of %4").arg(where).arg(column).arg(right).arg(viewport)));
            // A header text shows whole (the header sizes its sections in bold).
            const QString text = w->model->headerData(column, Qt::Horizontal).toString();
            if (!text.isEmpty()) {
                QFont bold = header->font();
                bold.setBold(true);
                const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
                QVERIFY2(header->sectionSize(column) >= QFontMetrics(bold).horizontalAdvance(text) + 2 * margin,
                         qPrintable(QString("%1: header %2 cut").arg(where, text)));
            }
        }
        QVERIFY2(header->sectionSize(COLUMN_ICON) == kIconColumnWidth,
                 qPrintable(QString("%1: icon column %2").arg(where).arg(header->sectionSize(COLUMN_ICON))));

        // The progress column, and each row's bar, hold "100%" whole.
        const int full = view->progress_text_width();
        QVERIFY(full > QFontMetrics(view->font()).horizontalAdvance("100%"));
        QVERIFY2(header->sectionSize(COLUMN_PROGRESS) >= full,
                 qPrintable(QString("%1: progress column %2 < %3").arg(where).arg(header->sectionSize(COLUMN_PROGRESS)).arg(full)));
        for (int row = 0; row < w->model->rowCount(); ++row) {
            auto *bar = qobject_cast<QProgressBar *>(view->indexWidget(w->model->index(row, COLUMN_PROGRESS)));
            QVERIFY2(bar, qPrintable(where));
            QVERIFY2(bar->width() >= QFontMetrics(bar->font()).horizontalAdvance("100%") + 4,
                     qPrintable(QString("%1: bar of row %2 is %3 wide").arg(where).arg(row).arg(bar->width())));
        }
    }

    void check_log_lines(const char *when)
    {
        ZorvUsbLog *log = w->logTextEdit;
        const int text_height = log->viewport()->height() - 2 * int(log->document()->documentMargin());
        const int lines = text_height / log->fontMetrics().lineSpacing();
        QVERIFY2(lines > 3, qPrintable(QString("%1: the log shows %2 lines").arg(when).arg(lines)));
    }

private slots:
    void initTestCase()
    {
        bus.reset(new boardsim::Bus);
        bus->add_board("kind=K7r,mode=rom");
        bus->add_board("kind=K7r,mode=loader");
    }
    void cleanup()
    {
        if (w)
            stop();
    }
    void cleanupTestCase() { bus.reset(); }

    void the_default_size_shows_the_whole_window_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en_US") << "en_US";
        QTest::newRow("zh_CN") << "zh_CN";
        QTest::newRow("zh_TW") << "zh_TW";
    }
    void the_default_size_shows_the_whole_window()
    {
        QFETCH(QString, locale);
        CHECK(start(locale));
        const QSize size = w->size();
        CHECK(check_columns("default size"));
        CHECK(check_log_lines("default size"));

        // Statuses that come later, long ones too, fit at the same size.
        for (int status = USB_STATUS_READY; status <= USB_STATUS_FAILED_TO_REBOOT; ++status) {
            w->model->update_row_info(0, ZorvUsbStatus(status));
            w->model->update_row_info(1, ZorvUsbStatus((status + 5) % (USB_STATUS_FAILED_TO_REBOOT + 1)));
            settle();
            QCOMPARE(w->size(), size);
            CHECK(check_columns(qPrintable(QString("status %1").arg(status))));
        }
        for (int stage = PROG_STAGE_DRAM_START; stage <= PROG_STAGE_READY_TO_RECEIVE; ++stage) {
            QString node = QString::fromUtf8(w->model->usb_data_at(1)->device.node);
            w->model->on_zorv_usb_progress_stage_changed(node, ZorvUsbProgStage(stage), 0);
            settle();
            QCOMPARE(w->size(), size);
            CHECK(check_columns(qPrintable(QString("stage %1").arg(stage))));
        }
        w->model->update_row_info(0, USB_STATUS_SUCCESS);
        settle();
        QCOMPARE(qobject_cast<QProgressBar *>(w->camTreeView->indexWidget(w->model->index(0, COLUMN_PROGRESS)))->text(),
                 QString("100%"));

        // Spare width goes to the device list; the board panel keeps its width.
        const int list = w->camTreeView->width();
        const int panel = w->boardInfoFrame->width();
        w->resize(size.width() + 200, size.height());
        settle();
        QCOMPARE(w->camTreeView->width(), list + 200);
        QCOMPARE(w->boardInfoFrame->width(), panel);
        CHECK(check_columns("200 pixels wider"));

        // The form's own size: never narrower than the window's minimum.
        w->resize(955, 630);
        settle();
        CHECK(check_columns("the form's size"));
        CHECK(check_log_lines("the form's size"));
    }

    // At the window's smallest size the log shows five whole lines (bold
    // ones among them, Chinese ones in Chinese), in its first font and in a
    // larger one.
    void the_smallest_window_shows_five_log_lines_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pointSize");
        QTest::newRow("en_US") << "en_US" << "Start loading DRAM" << 0;
        QTest::newRow("en_US, 14 pt") << "en_US" << "Start loading DRAM" << 14;
        QTest::newRow("zh_CN") << "zh_CN" << QString::fromUtf8("开始加载 DRAM") << 0;
        QTest::newRow("zh_CN, 14 pt") << "zh_CN" << QString::fromUtf8("开始加载 DRAM") << 14;
    }
    void the_smallest_window_shows_five_log_lines()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(int, pointSize);
        CHECK(start(locale));
        ZorvUsbLog *log = w->logTextEdit;
        if (pointSize) {
            QFont font = log->font();
            font.setPointSize(pointSize);
            log->setFont(font);
        }
        log->set_log_level(LOG_LEVEL_DEBUG);
        log->clear();
        for (ZorvLogLevel level : {LOG_LEVEL_ERROR, LOG_LEVEL_WARN, LOG_LEVEL_NOTICE, LOG_LEVEL_INFO, LOG_LEVEL_DEBUG})
            log->set_text(level, text);
        w->resize(1, 1); // down to the window's minimum size
        settle();

        QVERIFY2(log->verticalScrollBar()->maximum() == 0,
                 qPrintable(QString("%1 pt, window %2x%3: the log is %4 high, its five lines %5")
                                .arg(QFontInfo(log->font()).pointSize())
                                .arg(w->width())
                                .arg(w->height())
                                .arg(log->viewport()->height())
                                .arg(log->document()->size().height())));
    }
};

QTEST_MAIN(TestWindowLayout)
#include "test_window_layout.moc"

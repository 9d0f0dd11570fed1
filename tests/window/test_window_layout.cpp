// The main window at its default size (as a first start shows it, with no
// saved geometry), in each language, against two emulated K7r boards: all
// seven columns of the device list show without horizontal scrolling, each
// row's texts whole in a selected row's font too, the icon column is 25
// pixels, the progress column holds "100%" and its whole header, and the log
// shows more than three lines. Every status a row can show fits without the
// window changing size, spare width goes to the device list before the
// board-information panel and to the firmware box before the start offset,
// and the form's own size (955 x 630) shows the same. At its smallest size
// the window's log shows five whole lines, and the command word edits, the
// MAC edits and the chip filter, closed and open, show their texts whole, in
// a larger font too. Status and wizard icons are made once. A selected row's
// status reads as well as the rest of the row.

#include "window_fixture.h"

#include "boardsim.h"
#include "zorv_usb_setting.h"

#include <QHeaderView>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QtMath>

#include <memory>

namespace {

const int kIconColumnWidth = 25;
const int kShownColumns = 7; // COLUMN_CHIP to COLUMN_WIZARD
// QLineEdit draws its text 2 pixels in from either side of its contents and
// needs one pixel more than the text's width (its paint event).
const int kLineEditTextRoom = 2 * 2 + 1;
// The style's combo box label: 4 pixels between icon and text, and the text
// one pixel in from either side of what is left.
const int kComboIconGap = 4;
const int kComboTextInset = 2 * 1;

// The widgets' own style options, as they paint with them.
struct LineEditOption : QLineEdit
{
    using QLineEdit::initStyleOption;
};
struct ComboBoxOption : QComboBox
{
    using QComboBox::initStyleOption;
};

struct ListViewOptions : QListView
{
    using QListView::viewOptions;
};

// The entry at row of a combo box's open list as the list's delegate draws
// it, `width` pixels wide.
QImage list_entry(const QComboBox *box, int row, int width)
{
    auto *view = qobject_cast<QListView *>(box->view());
    QStyleOptionViewItem option = (view->*(&ListViewOptions::viewOptions))();
    const QModelIndex index = box->model()->index(row, box->modelColumn(), box->rootModelIndex());
    option.rect = QRect(0, 0, width, view->visualRect(index).height());
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    view->itemDelegate()->paint(&painter, option, index);
    return image;
}

// Whether an open list's entry drawn `width` pixels wide shows whole: as it
// is drawn on a list ten times as wide, which draws nothing beyond `width`.
bool list_entry_whole(const QComboBox *box, int row, int width)
{
    const QImage shown = list_entry(box, row, width);
    const QImage wide = list_entry(box, row, 10 * width);
    if (shown != wide.copy(0, 0, width, wide.height()))
        return false;
    for (int y = 0; y < wide.height(); ++y)
        for (int x = width; x < wide.width(); ++x)
            if (wide.pixel(x, y) != wide.pixel(wide.width() - 1, y))
                return false;
    return true;
}

// The width a line edit gives its text, as it paints it.
int line_edit_text_room(const QLineEdit *edit)
{
    QStyleOptionFrame option;
    (edit->*(&LineEditOption::initStyleOption))(&option);
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - kLineEditTextRoom;
}

// The width a combo box gives its current text beside the item's icon.
int combo_box_text_room(const QComboBox *box)
{
    QStyleOptionComboBox option;
    (box->*(&ComboBoxOption::initStyleOption))(&option);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    const int icon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + kComboIconGap;
    return field.width() - icon - kComboTextInset;
}

// WCAG's contrast ratio of two colours, 1 to 21.
qreal contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &colour) {
        const auto linear = [](qreal c) { return c <= 0.03928 ? c / 12.92 : qPow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const qreal la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// How well a cell's text reads: the highest contrast of any of its pixels
// with the cell's background, its most frequent colour.
qreal text_contrast(const QImage &cell)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < cell.height(); ++y)
        for (int x = 0; x < cell.width(); ++x)
            ++counts[cell.pixel(x, y)];
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    qreal best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = qMax(best, contrast(QColor(it.key()), QColor(background)));
    return best;
}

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
        // Each row's texts, in its own font and in a selected row's.
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.features = QStyleOptionViewItem::HasDisplay;
        QStyleOptionViewItem selected = option;
        selected.font = RowItemDelegate::selected_font(option.font);
        selected.fontMetrics = QFontMetrics(selected.font);
        for (int row = 0; row < w->model->rowCount(); ++row) {
            for (int column : {COLUMN_CHIP, COLUMN_MODE, COLUMN_NODE, COLUMN_STATUS}) {
                option.text = selected.text = w->model->index(row, column).data().toString();
                for (const QStyleOptionViewItem *cell : {&option, &selected}) {
                    const int need =
                        view->style()->sizeFromContents(QStyle::CT_ItemViewItem, cell, QSize(), view).width();
                    QVERIFY2(need <= header->sectionSize(column),
                             qPrintable(QString("%1: \"%2\"%3 needs %4 of column %5's %6")
                                            .arg(where, option.text, cell == &selected ? " selected" : "")
                                            .arg(need).arg(column).arg(header->sectionSize(column))));
                }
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

        // Below, the firmware box has the spare width, not the start offset
        // beside it.
        QLineEdit *offset = w->lineEditStartOffset;
        QVERIFY2(offset->width() < w->fileComboBox->width(),
                 qPrintable(QString("the start offset is %1 wide, the firmware box %2")
                                .arg(offset->width())
                                .arg(w->fileComboBox->width())));

        // Spare width goes to the device list; the board panel keeps its
        // width. Below, it goes to the firmware box.
        const int list = w->camTreeView->width();
        const int panel = w->boardInfoFrame->width();
        const int firmware = w->fileComboBox->width();
        const int offset_width = offset->width();
        w->resize(size.width() + 200, size.height());
        settle();
        QCOMPARE(w->camTreeView->width(), list + 200);
        QCOMPARE(w->boardInfoFrame->width(), panel);
        QCOMPARE(w->fileComboBox->width(), firmware + 200);
        QCOMPARE(offset->width(), offset_width);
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

    // At the window's smallest size each command word edit and the start
    // offset show a whole word, each MAC edit a whole address, and each its
    // whole placeholder, in the fixed-pitch font a desktop gives them (the
    // one the window starts with, or another given later).
    void the_smallest_window_shows_whole_words_and_macs_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pointSize");
        QTest::newRow("en_US") << "en_US" << QString() << 0;
        QTest::newRow("zh_CN, DejaVu Sans Mono 14 pt") << "zh_CN" << "DejaVu Sans Mono" << 14;
    }
    void the_smallest_window_shows_whole_words_and_macs()
    {
        QFETCH(QString, locale);
        QFETCH(QString, family);
        QFETCH(int, pointSize);
        CHECK(start(locale));
        const QString word = QStringLiteral("0xFFFFFFFF");
        const QString address = QStringLiteral("FF:FF:FF:FF:FF:FF");
        const QList<QPair<QLineEdit *, QString>> edits{
            {w->lineEditCmd0, word}, {w->lineEditCmd1, word}, {w->lineEditCmd2, word},
            {w->lineEditCmd3, word}, {w->lineEditCmd4, word}, {w->lineEditCmd5, word},
            {w->lineEditCmd6, word}, {w->lineEditCmd7, word}, {w->lineEditStartOffset, word},
            {w->eth0MacLineEdit, address}, {w->eth1MacLineEdit, address}, {w->wifi0MacLineEdit, address},
            {w->wifi1MacLineEdit, address}, {w->usb0MacLineEdit, address}, {w->usb1MacLineEdit, address}};
        if (!family.isEmpty()) {
            const QFont font(family, pointSize);
            QVERIFY2(QFontInfo(font).fixedPitch(), qPrintable(family + " is not installed"));
            for (const auto &edit : edits)
                edit.first->setFont(font);
        }
        w->resize(1, 1);
        settle();

        for (const auto &entry : edits) {
            QLineEdit *edit = entry.first;
            for (const QString &text : {entry.second, edit->placeholderText()}) {
                const int need = qCeil(QFontMetricsF(edit->font()).horizontalAdvance(text));
                QVERIFY2(need <= line_edit_text_room(edit),
                         qPrintable(QString("%1 %2 pt: %3 shows %4 of \"%5\"'s %6 pixels")
                                        .arg(QFontInfo(edit->font()).family())
                                        .arg(QFontInfo(edit->font()).pointSize())
                                        .arg(edit->objectName())
                                        .arg(line_edit_text_room(edit))
                                        .arg(text)
                                        .arg(need)));
            }
        }
    }

    // At the window's smallest size the chip filter shows the name of every
    // board kind whole, in the font the window starts with and in a larger
    // one given later.
    void the_smallest_window_shows_whole_kinds_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("pointSize");
        QTest::newRow("en_US") << "en_US" << 0;
        QTest::newRow("zh_TW, 16 pt") << "zh_TW" << 16;
    }
    void the_smallest_window_shows_whole_kinds()
    {
        QFETCH(QString, locale);
        QFETCH(int, pointSize);
        CHECK(start(locale));
        QComboBox *filter = w->chipFilterComboBox;
        QVERIFY(filter->count() >= 3);
        if (pointSize) {
            QFont font = filter->font();
            font.setPointSize(pointSize);
            filter->setFont(font);
        }
        w->resize(1, 1);
        settle();

        const int room = combo_box_text_room(filter);
        for (int i = 0; i < filter->count(); ++i) {
            const int need = qCeil(QFontMetricsF(filter->font()).horizontalAdvance(filter->itemText(i)));
            QVERIFY2(need <= room, qPrintable(QString("%1 pt: the chip filter shows %2 of \"%3\"'s %4 pixels")
                                                  .arg(QFontInfo(filter->font()).pointSize())
                                                  .arg(room)
                                                  .arg(filter->itemText(i))
                                                  .arg(need)));
        }

        // Its open list, too.
        filter->showPopup();
        QWidget *list = filter->view()->viewport();
        QVERIFY(QTest::qWaitForWindowExposed(list->window()));
        auto close = qScopeGuard([filter] { filter->hidePopup(); });
        for (int i = 0; i < filter->count(); ++i)
            QVERIFY2(list_entry_whole(filter, i, list->width()),
                     qPrintable(QString("%1 pt: the chip filter's open list, %2 wide, cuts \"%3\"")
                                    .arg(QFontInfo(filter->font()).pointSize())
                                    .arg(list->width())
                                    .arg(filter->itemText(i))));
    }

    // Each status picture, and the wizard button's, is one icon whichever
    // row shows it and however often: every new icon would put another copy
    // of its picture into Qt's pixmap cache.
    void icons_are_made_once()
    {
        CHECK(start("en_US"));
        const auto status_icon = [this](int row) {
            return w->model->index(row, COLUMN_ICON).data(Qt::DecorationRole).value<QIcon>().cacheKey();
        };
        const auto wizard_icon = [this](int row) {
            auto *button = qobject_cast<QPushButton *>(w->camTreeView->indexWidget(w->model->index(row, COLUMN_WIZARD)));
            return button ? button->icon().cacheKey() : 0;
        };
        w->model->update_row_info(0, USB_STATUS_READY);
        const qint64 success = status_icon(0);
        w->model->update_row_info(0, USB_STATUS_PREPARING);
        const qint64 working = status_icon(0);
        QVERIFY(working != success);
        w->model->update_row_info(0, USB_STATUS_SUCCESS);
        w->model->update_row_info(1, USB_STATUS_READY);
        QCOMPARE(status_icon(0), success);
        QCOMPARE(status_icon(1), success);
        QString node = QString::fromUtf8(w->model->usb_data_at(1)->device.node);
        w->model->on_zorv_usb_progress_stage_changed(node, PROG_STAGE_DRAM_START, 0);
        QCOMPARE(status_icon(1), working);
        QVERIFY(wizard_icon(0) != 0);
        QCOMPARE(wizard_icon(1), wizard_icon(0));
    }

    // A selected row's status, in any status colour, reads on the
    // selection as well as the row's other texts do, in the colours of a
    // desktop without a theme (the style's own).
    void a_selected_rows_status_reads_on_the_selection_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("Ready, green") << int(USB_STATUS_READY);
        QTest::newRow("Preparing, yellow") << int(USB_STATUS_PREPARING);
        QTest::newRow("Transferring, blue") << int(USB_STATUS_TRANSFERRING);
        QTest::newRow("Failed, red") << int(USB_STATUS_FAILED);
    }
    void a_selected_rows_status_reads_on_the_selection()
    {
        QFETCH(int, status);
        QApplication::setPalette(QApplication::style()->standardPalette());
        CHECK(start("en_US"));
        w->model->update_row_info(0, ZorvUsbStatus(status));
        QWidget *viewport = w->camTreeView->viewport();
        const QPoint chip = w->camTreeView->visualRect(w->model->index(0, COLUMN_CHIP)).center();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, chip);
        settle();
        QVERIFY(w->camTreeView->selectionModel()->isRowSelected(0, QModelIndex()));

        const auto cell = [&](int column) {
            return viewport->grab(w->camTreeView->visualRect(w->model->index(0, column))).toImage();
        };
        const qreal status_contrast = text_contrast(cell(COLUMN_STATUS));
        const qreal chip_contrast = text_contrast(cell(COLUMN_CHIP));
        QVERIFY2(status_contrast >= 0.9 * chip_contrast,
                 qPrintable(QString("the status contrasts %1:1 with the selection, the chip %2:1")
                                .arg(status_contrast, 0, 'f', 2)
                                .arg(chip_contrast, 0, 'f', 2)));
    }
};

QTEST_MAIN(TestWindowLayout)
#include "test_window_layout.moc"

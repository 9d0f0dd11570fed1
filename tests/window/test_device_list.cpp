// The device list without a bus: rows made the way the device manager makes
// them, their status through every stage, the removal rules, the chip filter,
// the board-information edits and drops.

#include "window_fixture.h"

#include "custom_tree_view.h"
#include "zorv_usb_dev_manager.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>

namespace {

// The tests rely on each id pairing with an entry of the chip filter: 7 with "K7r", 5 with "H5x
// Body Camera". A wrong pairing would break the hiding and counting checks.
const int kK7r = 7; // board ids of the shipped kinds
const int kH5x = 5;

// Another language for the device list: a few texts of its rows.
class RowTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // The table is built once and keyed by the English source text. A text missing from it
        // gives a null string, and Qt then falls back to the source text, so a row showing
        // "Downloading" would stay English.
        static const QHash<QString, QString> texts{{"Start loading HAL", "HAL wird geladen"},
                                                   {"Failed", "Fehlgeschlagen"},
                                                   {"Ready", "Bereit"},
                                                   {"USB", "USB-Modus"},
                                                   {"Zorboot", "Lader"}};
        // Only the model's own context is answered, so the window's other texts stay as they are
        // while this translator is installed.
        return qstrcmp(context, "ZorvUsbDataModel") == 0 ? texts.value(QString::fromLatin1(sourceText)) : QString();
    }
    // The base class would call this translator empty, because no translation file is loaded into
    // it. Qt sends no language change for an empty translator, and the rows would never be
    // retexted.
    bool isEmpty() const override { return false; }
};

} // namespace

// The tests share one window and its model, both made once before the first test. They feed the
// model by calling the slots the device manager would call, then read the result back from the
// model, the view and the widgets. init() empties the list before each run, so a record pointer
// from add_row() is good only within one test, and only while its row exists.
class TestDeviceList : public QObject
{
    Q_OBJECT

    ZorvUSB *w = nullptr;
    ZorvUsbDataModel *model = nullptr;
    // Not reset between tests, so each call of add_row() gets a node no earlier call had. The
    // number is padded to three digits: 7 gives "BusID#001.DevID#007".
    int next_device = 1;

    // A row as the manager makes it: asked for, identified, announced.
    ZorvUsbDeviceData *add_row(int boardId, uint32_t initType, uint32_t initMode = INIT_MODE_NORMAL,
                               int ptbVersion = 1)
    {
        return add_row_at(QString("BusID#001.DevID#%1").arg(next_device++, 3, 10, QChar('0')), boardId, initType,
                          initMode, ptbVersion);
    }
    ZorvUsbDeviceData *add_row_at(const QString &node, int boardId, uint32_t initType,
                                  uint32_t initMode = INIT_MODE_NORMAL, int ptbVersion = 1)
    {
        // Stays null when the model hands out no record, as it does for a node whose record is
        // busy. The caller then gets nullptr, and nothing is announced.
        ZorvUsbDeviceData *data = nullptr;
        model->on_zorv_usb_add(node, &data);
        if (!data)
            return nullptr;
        // The identity has to be complete before the row is announced below, since the tests read
        // chip, mode and visibility right after that without any further update.
        data->device.board_id = boardId;
        data->device.kind_known = boardId != 0; // no shipped kind has Id 0
        data->device.init_type = initType;
        data->device.init_mode = initMode;
        data->device.ptb_version = ptbVersion;
        model->on_zorv_usb_found(node);
        return data;
    }
    // Returns a copy of the name. A test that needs the node after its row is gone must take it
    // beforehand, because the record goes with the row.
    static QString node(const ZorvUsbDeviceData *data) { return QString::fromUtf8(data->device.node); }
    // Looked up again at each use instead of being stored, since removing a row can move those
    // below it. The result is -1 once the node is no longer listed.
    int row(const ZorvUsbDeviceData *data) { return model->row_of(node(data)); }
    QString cell(const ZorvUsbDeviceData *data, int column, int role = Qt::DisplayRole)
    {
        return model->index(row(data), column).data(role).toString();
    }
    // The bar's number is kept under the user role of the progress column, the same place the
    // stage test writes its starting value to.
    int progress(const ZorvUsbDeviceData *data) { return model->index(row(data), COLUMN_PROGRESS).data(Qt::UserRole).toInt(); }
    QString colour(const ZorvUsbDeviceData *data)
    {
        // QColor::name() gives lower-case digits, while the expected colours are written in upper
        // case.
        return model->index(row(data), COLUMN_STATUS).data(Qt::ForegroundRole).value<QBrush>().color().name().toUpper();
    }
    // Which of the three status icons the row shows ("" for none of them).
    QString icon(const ZorvUsbDeviceData *data)
    {
        // Icons have no equality of their own, so both sides are rendered at 16 by 16 and their
        // pixels compared. The null check matters: a row without an icon would otherwise equal a
        // resource that failed to load, as two null images compare equal.
        const QImage shown = model->index(row(data), COLUMN_ICON).data(Qt::DecorationRole).value<QIcon>()
                                 .pixmap(16, 16).toImage();
        for (const char *name : {"success", "working", "failed"})
            if (!shown.isNull() && shown == QIcon(QString(":/ZorvUSB/%1").arg(name)).pixmap(16, 16).toImage())
                return name;
        return QString();
    }
    // Hiding is a matter of the view. A hidden row is still in the model, counts in rowCount() and
    // keeps receiving reports.
    bool hidden(const ZorvUsbDeviceData *data) { return w->camTreeView->isRowHidden(row(data), QModelIndex()); }
    void report(ZorvUsbDeviceData *data, int stage, int remain = 0)
    {
        // The name is copied before the report, because a report can end the session of a board
        // already taken off the bus and delete the record. After such a report the caller must not
        // touch data again. The stage comes as a plain int so that the table of stages can list
        // numbers.
        QString key = node(data);
        model->on_zorv_usb_progress_stage_changed(key, ZorvUsbProgStage(stage), remain);
    }
    // Choosing the entry that is already current changes nothing and emits no signal. A test that
    // wants the filter to act again has to pass through another kind first.
    void choose(const QString &kind) { w->chipFilterComboBox->setCurrentIndex(w->chipFilterComboBox->findText(kind)); }
    void select_row(const ZorvUsbDeviceData *data)
    {
        // As a click does: the new row replaces the old in one change.
        w->camTreeView->selectionModel()->select(model->index(row(data), COLUMN_RECORD),
                                                 QItemSelectionModel::ClearAndSelect);
    }

private slots:
    void initTestCase()
    {
        w = ZorvUSB::instance();
        w->init();
        model = w->model;
        // Later tests set the focus, send keys and drop files, so they start only once the window
        // is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    void cleanupTestCase() { ZorvUSB::destroy_instance(); }
    void init()
    {
        // Runs before every test and before every data row of the stage test, so each starts with
        // no rows and the K7r filter. The log is emptied last, which also discards whatever the
        // two calls above wrote.
        model->remove_all_rows();
        choose("K7r");
        take_log_lines();
    }

    void found_rows_show_their_board_and_other_kinds_hide()
    {
        ZorvUsbDeviceData *loader = add_row(kK7r, INIT_TYPE_ZORBOOT);
        ZorvUsbDeviceData *rom = add_row(kK7r, INIT_TYPE_USB);
        ZorvUsbDeviceData *other = add_row(kH5x, INIT_TYPE_ZORBOOT);
        ZorvUsbDeviceData *unknown = add_row(0, INIT_TYPE_ZORBOOT);

        QCOMPARE(cell(loader, COLUMN_CHIP), QString("K7r"));
        QCOMPARE(cell(loader, COLUMN_MODE), QString("Zorboot"));
        QCOMPARE(cell(rom, COLUMN_MODE), QString("USB"));
        QCOMPARE(cell(rom, COLUMN_NODE), node(rom));
        QCOMPARE(cell(rom, COLUMN_STATUS), QString("Ready"));
        QCOMPARE(colour(rom), QString("#229F1F"));
        QCOMPARE(cell(unknown, COLUMN_CHIP), QString("Unknown"));
        QVERIFY(model->index(row(rom), COLUMN_BUTTON).data(Qt::UserRole).value<void *>() != nullptr);
        QVERIFY(w->camTreeView->isPersistentEditorOpen(model->index(row(rom), COLUMN_PROGRESS)));
        QVERIFY(!hidden(loader) && !hidden(rom) && !hidden(unknown));
        QVERIFY(hidden(other));
        // Four rows exist, but the H5x one is not counted. The two K7r rows and the unidentified
        // one, whose board id is 0, make 3.
        QCOMPARE(model->count_board_rows(kK7r), 3);
        // With rows of the chosen kind present, the button depends only on whether a firmware file
        // is selected, so the check holds with or without one.
        QVERIFY(w->downloadButton->isEnabled() == (w->fileComboBox->currentIndex() >= 0));

        QSignalSpy selected(model, &ZorvUsbDataModel::select_row);
        choose("H5x Body Camera");
        QVERIFY(hidden(loader) && hidden(rom));
        QVERIFY(!hidden(other) && !hidden(unknown));
        QCOMPARE(selected.last().at(0).toInt(), row(other));
        choose("M3s Mini Camera");
        QCOMPARE(selected.last().at(0).toInt(), row(unknown)); // board id 0 always shows
        model->remove_usb_device(node(unknown));
        // M3s is the current entry at this point, so the filter has to leave it before choosing it
        // again can emit a new selection. The H5x row is removed next, which leaves two K7r rows
        // and nothing to select for M3s: -1.
        choose("H5x Body Camera");
        model->remove_usb_device(node(other));
        choose("M3s Mini Camera");
        QCOMPARE(selected.last().at(0).toInt(), -1);
    }

    void nodes_and_busy_records()
    {
        ZorvUsbDeviceData *data = add_row(kK7r, INIT_TYPE_ZORBOOT);
        const QString upper = node(data).toUpper();
        // The two lookups differ. find_usb_data() accepts the node in another letter case, while
        // row_of() wants it exactly as stored.
        QCOMPARE(model->find_usb_data(upper), data);
        QCOMPARE(model->row_of(upper), -1);
        ZorvUsbDeviceData *again = nullptr;
        // Adding a node that is already listed hands back the existing record and creates no
        // second row.
        model->on_zorv_usb_add(node(data), &again);
        QCOMPARE(again, data);
        QCOMPARE(model->rowCount(), 1);
        data->device.busy = 1;
        model->on_zorv_usb_add(node(data), &again);
        // Reset before the checks, because a failing QCOMPARE leaves the function at once and the
        // record would stay busy. The variable still held the record from the first repeat, so the
        // null proves that the slot itself cleared it.
        data->device.busy = 0;
        QCOMPARE(again, static_cast<ZorvUsbDeviceData *>(nullptr));
        QVERIFY(take_log_lines().last().endsWith(QString("USB device: %1 has been added already").arg(node(data))));
    }

    void stages_move_status_and_progress_data()
    {
        QTest::addColumn<int>("start");       // progress before
        QTest::addColumn<QList<int>>("stages");
        // Its meaning depends on the stage. For stage 14 it is added to the bar, for stage 13 it
        // is the percentage done, and other rows that do not need it pass 0.
        QTest::addColumn<int>("remain");
        QTest::addColumn<QList<int>>("progress"); // after each report
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("icon");
        // The steps shrink as the bar fills. The expected numbers fit a tenth of the distance to
        // 75, rounded: from 40 it is 3.5, so 4 and then 44; from 62 it is 1.3, so 1 and then 63.
        QTest::newRow("pieces sent") << 40 << QList<int>{10, 10, 10, 10, 10, 10, 10, 10, 10, 10} << 0
                                     << QList<int>{44, 47, 50, 53, 55, 57, 59, 61, 62, 63} << "Ready" << "#229F1F"
                                     << "success";
        // The countdown adds the given value: 75 + 5 = 80. The next two rows cover its limits: a
        // value of 0 still moves the bar by one, from 80 to 81, and a full bar stays at 100.
        QTest::newRow("countdown") << 75 << QList<int>{14} << 5 << QList<int>{80} << "Ready" << "#229F1F" << "success";
        QTest::newRow("countdown, no time") << 80 << QList<int>{14} << 0 << QList<int>{81} << "Ready" << "#229F1F"
                                            << "success";
        QTest::newRow("countdown at the end") << 100 << QList<int>{14} << 5 << QList<int>{100} << "Ready" << "#229F1F"
                                              << "success";
        // A command reports the share of its job done: the bar shows it,
        // never goes back and is not full before the job ends.
        QTest::newRow("command, 10 % done") << 0 << QList<int>{13} << 10 << QList<int>{10} << "Ready" << "#229F1F"
                                            << "success";
        QTest::newRow("command, less done than shown") << 40 << QList<int>{13} << 30 << QList<int>{40} << "Ready"
                                                       << "#229F1F" << "success";
        QTest::newRow("command, all done") << 90 << QList<int>{13, 13} << 100 << QList<int>{99, 99} << "Ready"
                                           << "#229F1F" << "success";
        QTest::newRow("dram init") << 0 << QList<int>{1, 2, 3} << 0 << QList<int>{10, 30, 50} << "Start loading HAL"
                                   << "#FFC61A" << "working";
        QTest::newRow("ready to receive") << 0 << QList<int>{7} << 0 << QList<int>{30} << "Ready to Receive"
                                          << "#FFC61A" << "working";
        // Preparing starts a new job, so it is one of the stages that may move the bar back, here
        // from 30 to 0.
        QTest::newRow("preparing") << 30 << QList<int>{8} << 0 << QList<int>{0} << "Preparing" << "#FFC61A" << "working";
        QTest::newRow("downloading") << 0 << QList<int>{9} << 0 << QList<int>{40} << "Downloading" << "#FFC61A"
                                     << "working";
        // Waiting for validation changes the text but leaves the bar where it was, unlike the
        // reboot and success stages, which fill it from the same 87.
        QTest::newRow("validation keeps") << 87 << QList<int>{17} << 0 << QList<int>{87} << "Waiting for validation"
                                          << "#229F1F" << "success";
        QTest::newRow("reboot") << 87 << QList<int>{18} << 0 << QList<int>{100} << "Waiting for reboot" << "#229F1F"
                                << "success";
        QTest::newRow("success") << 87 << QList<int>{19} << 0 << QList<int>{100} << "Success" << "#229F1F" << "success";
        QTest::newRow("programming") << 60 << QList<int>{11} << 0 << QList<int>{75} << "Programming" << "#2A7FCF"
                                     << "working";
        QTest::newRow("failed") << 60 << QList<int>{20} << 0 << QList<int>{100} << "Failed" << "#BC0003" << "failed";
        QTest::newRow("verify failed") << 60 << QList<int>{21} << 0 << QList<int>{100} << "Failed to verify"
                                       << "#BC0003" << "failed";
        QTest::newRow("reboot failed") << 60 << QList<int>{22} << 0 << QList<int>{100} << "Failed to reboot" << "#BC0003"
                                       << "working";
        // A finished command leaves an empty bar, not a full one: stage 12 puts it at 5 and stage
        // 15 returns it to 0 with the row Ready again.
        QTest::newRow("command done") << 60 << QList<int>{12, 15} << 0 << QList<int>{5, 0} << "Ready" << "#229F1F"
                                      << "success";
        // A command that failed shows it: it is no success.
        QTest::newRow("command failed") << 60 << QList<int>{12, 13, 16} << 10 << QList<int>{5, 10, 100} << "Failed"
                                        << "#BC0003" << "failed";
    }
    void stages_move_status_and_progress()
    {
        QFETCH(int, start);
        QFETCH(QList<int>, stages);
        QFETCH(int, remain);
        QFETCH(QList<int>, progress);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(QString, icon);
        ZorvUsbDeviceData *data = add_row(kK7r, INIT_TYPE_ZORBOOT);
        // The starting value is written straight into the model, so a case can begin at any
        // percentage without reporting the stages that lead there.
        model->setData(model->index(row(data), COLUMN_PROGRESS), start, Qt::UserRole);
        QList<int> seen;
        for (int stage : stages) {
            report(data, stage, remain);
            // The fetched variables progress, colour and icon hide the helper methods of the same
            // names, so the helpers need this-> here and below.
            seen << this->progress(data);
        }
        QCOMPARE(seen, progress);
        QCOMPARE(data->stage, stages.last());
        QCOMPARE(cell(data, COLUMN_STATUS), text);
        QCOMPARE(this->colour(data), colour);
        QCOMPARE(this->icon(data), icon);
        // The checks above read the model. These read the progress bar placed in the cell, which
        // shows that the widget follows the model's value.
        auto *bar = qobject_cast<QProgressBar *>(w->camTreeView->indexWidget(model->index(row(data), COLUMN_PROGRESS)));
        QVERIFY(bar);
        QCOMPARE(bar->value(), progress.last());
        QCOMPARE(bar->text(), QString("%1%").arg(progress.last()));
    }

    void verification_shows_its_result()
    {
        ZorvUsbDeviceData *data = add_row(kK7r, INIT_TYPE_ZORBOOT);
        // The result arrives with no stage reported before it, and a later good result replaces
        // the failed one completely, icon included.
        model->on_zorv_usb_verified(node(data), false);
        QCOMPARE(cell(data, COLUMN_STATUS), QString("Failed to verify"));
        QCOMPARE(colour(data), QString("#BC0003"));
        QCOMPARE(icon(data), QString("failed"));
        QCOMPARE(progress(data), 100);
        model->on_zorv_usb_verified(node(data), true);
        QCOMPARE(cell(data, COLUMN_STATUS), QString("Success"));
        QCOMPARE(icon(data), QString("success"));
    }

    void language_change_retexts_the_rows_shown()
    {
        ZorvUsbDeviceData *loading = add_row(kK7r, INIT_TYPE_USB);
        report(loading, PROG_STAGE_DRAM_START);
        report(loading, PROG_STAGE_HAL_START);
        ZorvUsbDeviceData *failed = add_row(kK7r, INIT_TYPE_ZORBOOT);
        report(failed, PROG_STAGE_FAILED);
        ZorvUsbDeviceData *other = add_row(kH5x, INIT_TYPE_ZORBOOT); // hidden

        // If a check below fails, the function returns early. The translator's destructor then
        // takes it out of the application, so later tests still see English texts.
        RowTranslator translator;
        QCoreApplication::installTranslator(&translator);
        // Qt passes a language change on to the widgets by posted events, so the first check must
        // let the event loop run. The plain checks after it rely on the same pass having retexted
        // the other visible rows.
        QTRY_COMPARE(cell(loading, COLUMN_STATUS), QString("HAL wird geladen"));
        QCOMPARE(cell(loading, COLUMN_MODE), QString("USB-Modus"));
        QCOMPARE(cell(failed, COLUMN_STATUS), QString("Fehlgeschlagen"));
        QCOMPARE(cell(failed, COLUMN_MODE), QString("Lader"));
        QCOMPARE(cell(other, COLUMN_STATUS), QString("Ready")); // hidden rows keep their texts
        QCOMPARE(cell(other, COLUMN_MODE), QString("Zorboot"));
        // What the record keeps is the English text.
        QCOMPARE(*loading->status_text, QString("Start loading HAL"));

        QCoreApplication::removeTranslator(&translator);
        QTRY_COMPARE(cell(loading, COLUMN_STATUS), QString("Start loading HAL"));
        QCOMPARE(cell(failed, COLUMN_STATUS), QString("Failed"));
        QCOMPARE(cell(failed, COLUMN_MODE), QString("Zorboot"));
    }

    void removals_follow_the_stage_and_count_the_chosen_kind()
    {
        ZorvUsbDeviceData *idle = add_row(kK7r, INIT_TYPE_ZORBOOT);
        ZorvUsbDeviceData *restarting = add_row(kK7r, INIT_TYPE_USB);
        ZorvUsbDeviceData *programming = add_row(kK7r, INIT_TYPE_ZORBOOT);
        ZorvUsbDeviceData *other = add_row(kH5x, INIT_TYPE_ZORBOOT);
        QSignalSpy removed(model, &ZorvUsbDataModel::usb_device_removed);
        // Taken now because the removal below is repeated by name and must not depend on the
        // record.
        const QString programming_node = node(programming);

        // Another kind's board leaving counts the boards of the chosen kind.
        model->on_zorv_usb_remove(node(other));
        QCOMPARE(removed.size(), 1);
        // The three K7r rows are left; the signal carries their number although an H5x board went.
        QCOMPARE(removed.last().at(0).toInt(), 3);

        report(restarting, PROG_STAGE_BOARD_INIT_DONE);
        model->on_zorv_usb_remove(node(restarting));
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(removed.size(), 1); // it comes back under a new node

        report(programming, PROG_STAGE_PROGRAM_PROGRESS, 9);
        model->on_zorv_usb_remove(programming_node);
        QCOMPARE(model->rowCount(), 2); // kept until its session ends
        // The end of the session carries out the removal asked for earlier. The record is deleted
        // with the row, so programming must not be used from here on, and only the idle board is
        // counted.
        report(programming, PROG_STAGE_WAIT_REBOOT);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(removed.last().at(0).toInt(), 1);

        model->on_zorv_usb_remove(node(idle));
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(removed.last().at(0).toInt(), 0);

        take_log_lines();
        // A node that was never listed costs one log line and emits nothing. The three signals
        // counted below belong to the H5x, programming and idle boards; the restarting one went
        // silently.
        model->on_zorv_usb_remove("BusID#009.DevID#009");
        QCOMPARE(take_log_lines().size(), 1);
        QCOMPARE(removed.size(), 3);
    }

    void a_board_removed_while_programming_goes_when_its_session_ends()
    {
        ZorvUsbDeviceData *idle = add_row(kK7r, INIT_TYPE_ZORBOOT);
        ZorvUsbDeviceData *other = add_row(kH5x, INIT_TYPE_ZORBOOT);
        ZorvUsbDeviceData *programming = add_row(kK7r, INIT_TYPE_ZORBOOT);
        const QString other_node = node(other);
        const QString programming_node = node(programming);
        QSignalSpy removed(model, &ZorvUsbDataModel::usb_device_removed);

        // Another kind's board that leaves while it counts down: what is
        // counted when its row goes is the chosen kind's rows.
        report(other, PROG_STAGE_PROGRAM_PROGRESS, 9);
        model->on_zorv_usb_remove(other_node);
        QVERIFY(removed.isEmpty());
        report(other, PROG_STAGE_WAIT_REBOOT);
        QCOMPARE(model->row_of(other_node), -1);
        QCOMPARE(removed.size(), 1);
        // The idle and the programming K7r boards.
        QCOMPARE(removed.last().at(0).toInt(), 2);

        // Every later removal on the bus reports the absent board again; it
        // is told once.
        report(programming, PROG_STAGE_PROGRAMMING);
        // Emptied so that the count below covers the three removals alone. The lines are filtered
        // by their text, so other log lines would not disturb the result.
        take_log_lines();
        for (int i = 0; i < 3; ++i)
            model->on_zorv_usb_remove(programming_node);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(take_log_lines().filter(programming_node + " is removed during firmware programming!").size(), 1);
        report(programming, PROG_STAGE_WAIT_VALIDATION);
        QCOMPARE(model->row_of(programming_node), -1);
        QCOMPARE(removed.size(), 2);
        QCOMPARE(removed.last().at(0).toInt(), 1);

        // A second board given the same node keeps its row through its job.
        ZorvUsbDeviceData *second = add_row_at(programming_node, kK7r, INIT_TYPE_ZORBOOT);
        QVERIFY(second);
        // WAIT_REBOOT is the stage that dropped an absent board's row above. Here the row must
        // survive it, because this board was never reported as removed: the mark left by the first
        // board must not pass to the next one on the same node. The signal count therefore stays
        // at 2.
        report(second, PROG_STAGE_PREPARING);
        report(second, PROG_STAGE_FAILED);
        QVERIFY(model->row_of(programming_node) >= 0); // (the record goes with its row)
        QCOMPARE(cell(second, COLUMN_STATUS), QString("Failed"));
        report(second, PROG_STAGE_WAIT_REBOOT);
        QVERIFY(model->row_of(programming_node) >= 0);
        QCOMPARE(removed.size(), 2);
        QVERIFY(row(idle) >= 0);
    }

    void board_information_reads_and_writes_the_partition_table()
    {
        ZorvUsbDeviceData *data = add_row(kK7r, INIT_TYPE_ZORBOOT);
        ZorvUsbDeviceData *second = add_row(kK7r, INIT_TYPE_ZORBOOT);
        ZorvUsbDeviceData *odd = add_row(kK7r, INIT_TYPE_ZORBOOT, INIT_MODE_NORMAL, 2);
        // Enabled by hand because the information fields can be edited only while Download is
        // enabled, as the end of this test shows.
        w->downloadButton->setEnabled(true);
        const int version = data->device.ptb_version;
        uint8_t *eth0 = data->ptb + ptb_mac_offset(version, 0);
        const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        // Written before the row is selected, since selecting is what fills the fields from the
        // table.
        std::memcpy(eth0, mac, 6);

        auto *serial = widget_named<QLineEdit>("snLineEdit");
        auto *wifi1 = widget_named<QLineEdit>("wifi1MacLineEdit");
        auto *eth1 = widget_named<QLineEdit>("eth1MacLineEdit");
        select_row(data);
        QCOMPARE(widget_named<QLineEdit>("devNodeLineEdit")->text(), node(data));
        QCOMPARE(widget_named<QLineEdit>("eth0MacLineEdit")->text(), QString("00:1A:2B:3C:4D:5E"));
        // Six zero bytes count as no address: the field is left empty and its placeholder says so.
        QCOMPARE(eth1->text(), QString());
        QCOMPARE(eth1->placeholderText(), QString("ETH1: Unknown"));
        QVERIFY(w->boardInfoFrame->isEnabled());

        wifi1->setFocus();
        QTest::keyClicks(wifi1, "aa-bb-cc-dd-ee-ff");
        QTest::keyClick(wifi1, Qt::Key_Return);
        // Index 0 is the ETH0 address and index 3 the WIFI1 address.
        const uint8_t *stored = data->ptb + ptb_mac_offset(version, 3);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(stored), 6), QByteArray("\xAA\xBB\xCC\xDD\xEE\xFF", 6));
        // An edited field is marked red and keeps the text as typed. Only selecting the row again
        // shows the stored bytes in the usual form, upper case with colons.
        QVERIFY(wifi1->styleSheet().contains("red"));
        QCOMPARE(wifi1->text(), QString("aa-bb-cc-dd-ee-ff"));

        serial->selectAll();
        QTest::keyClicks(serial, "ABC");
        QTest::keyClick(serial, Qt::Key_Return);
        QByteArray expected_serial("ABC");
        // The serial number occupies 32 bytes: three letters and 29 zero bytes, so nothing of a
        // longer old serial could remain behind a shorter new one.
        expected_serial.append(QByteArray(29, '\0'));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(data->ptb + ptb_serial_offset(version)), 32), expected_serial);

        widget_named<QLineEdit>("eth0MacLineEdit")->clear();
        // clear() does not emit editingFinished, so the test emits it. An empty address is stored
        // as six zero bytes.
        emit widget_named<QLineEdit>("eth0MacLineEdit")->editingFinished();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(eth0), 6), QByteArray(6, '\0'));

        // Another row: its own values; the first row's edits go to the first row only.
        select_row(second);
        QCOMPARE(second->ptb[ptb_mac_offset(version, 3)], uint8_t(0));
        QVERIFY(wifi1->styleSheet().isEmpty());
        select_row(data);
        QCOMPARE(wifi1->text(), QString("AA:BB:CC:DD:EE:FF"));

        // A partition table without fields: the edits keep what they showed.
        select_row(odd);
        QCOMPARE(wifi1->text(), QString("AA:BB:CC:DD:EE:FF"));
        wifi1->setText("11:22:33:44:55:66");
        emit wifi1->editingFinished();
        QCOMPARE(odd->ptb[0], uint8_t(0));

        // Failed rows may be edited while Download is enabled; no selection clears.
        report(second, PROG_STAGE_FAILED);
        select_row(second);
        QVERIFY(w->boardInfoFrame->isEnabled());
        w->downloadButton->setEnabled(false);
        select_row(data);
        QVERIFY(!w->boardInfoFrame->isEnabled());
        // Selecting -1 clears the selection: the fields are emptied and locked, and the view no
        // longer holds a record.
        w->camTreeView->select(-1);
        QCOMPARE(serial->text(), QString());
        QVERIFY(!w->boardInfoFrame->isEnabled());
        QCOMPARE(w->camTreeView->shown_record(), static_cast<ZorvUsbDeviceData *>(nullptr));
    }

    void mac_texts()
    {
        uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
        parse_mac_address(mac, "aa:bb:cc"); // not six parts: unchanged
        QCOMPARE(format_mac_address(mac), QString("01:02:03:04:05:06"));
        // Dashes work as well as colons, and letter case does not matter. A part that is no hex
        // number becomes 00, and a single digit is padded, so "7" reads back as 07.
        parse_mac_address(mac, "0a-0B-zz-10-ff-7");
        QCOMPARE(format_mac_address(mac), QString("0A:0B:00:10:FF:07"));
        // Empty text is not treated like a wrong number of parts: it clears the address, and an
        // all-zero address is formatted as an empty string.
        parse_mac_address(mac, "");
        QCOMPARE(format_mac_address(mac), QString());
    }

    void drops_sort_firmware_from_configurations()
    {
        QTemporaryDir dir;
        for (const char *name : {"FW.BIN", "a.elf", "board.KVD", "notes.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir.path()).mkdir("folder.bin"));
        QList<QUrl> urls;
        // The list mixes in what must be ignored: a wrong ending, a folder named like firmware and
        // a file that does not exist. Endings match in either letter case, and the signals come in
        // the order of the list.
        for (const char *name : {"FW.BIN", "notes.txt", "a.elf", "folder.bin", "board.KVD", "missing.bin"})
            urls << QUrl::fromLocalFile(dir.filePath(name));
        QSignalSpy firmware(w->camTreeView, &CustomTreeView::firmware_added);
        QSignalSpy configs(w->camTreeView, &CustomTreeView::board_config_added);
        // A drop reaches the widget that took the drag's entry.
        QVERIFY(drop_files(w->camTreeView->viewport(), urls, Qt::LinkAction));
        QCOMPARE(firmware.size(), 2);
        QCOMPARE(firmware[0][0].toString(), dir.filePath("FW.BIN"));
        QCOMPARE(firmware[1][0].toString(), dir.filePath("a.elf"));
        QCOMPARE(configs.size(), 1);
        QCOMPARE(configs[0][0].toString(), dir.filePath("board.KVD"));
    }

    void wizard_button_names_its_row()
    {
        ZorvUsbDeviceData *data = add_row(kK7r, INIT_TYPE_ZORBOOT);
        // The model hands out the button as a bare pointer, so the cast back must name exactly the
        // type that was stored.
        auto *button = static_cast<QPushButton *>(model->index(row(data), COLUMN_BUTTON).data(Qt::UserRole).value<void *>());
        QVERIFY(button);
        QSignalSpy wizard(w->camTreeView, &CustomTreeView::start_zorboot_wizard);
        // The window would open the wizard: it stays closed here.
        disconnect(w->camTreeView, &CustomTreeView::start_zorboot_wizard, w, &ZorvUSB::on_start_zorboot_wizard);
        button->click();
        // Connected again before the checks, because a failing one returns at once and would leave
        // the window without its wizard.
        connect(w->camTreeView, &CustomTreeView::start_zorboot_wizard, w, &ZorvUSB::on_start_zorboot_wizard);
        QCOMPARE(wizard.size(), 1);
        QCOMPARE(wizard[0][0].value<void *>(), static_cast<void *>(data));
        model->set_wizard_button_enabled(node(data), false);
        QVERIFY(!button->isEnabled());
    }

    void known_devices_list_every_row()
    {
        add_row(kK7r, INIT_TYPE_ZORBOOT);
        add_row(kH5x, INIT_TYPE_ZORBOOT); // hidden
        add_row(kK7r, INIT_TYPE_USB);
        QStringList entries;
        w->on_get_usb_device_list(entries);
        // The list comes from the model's records and not from the visible rows, so the hidden H5x
        // board is included.
        QCOMPARE(entries.size(), 3);
        QVERIFY(entries[1].startsWith(model->usb_data_list()[1]->device.node + QString(":")));
        QVERIFY(entries[1].endsWith(":00000000"));
    }
};

// The generated main creates the application object that widgets need before any test runs. The
// moc file below must follow the class, since the class is declared in this source file and not in
// a header.
QTEST_MAIN(TestDeviceList)
#include "test_device_list.moc"

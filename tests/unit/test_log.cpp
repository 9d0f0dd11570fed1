/*
 * Follows a log line from log_message() into the window's log_queue, through timer_send_log() to
 * the log view, and on to Qt's message output. The tests look in at each stage: the formatted
 * text, the level filter, colour and echo, the order across threads, and the trimming of old
 * lines. The last ones drop files on a view and watch its signals. The tests share one ZorvUSB
 * window, its view and g_echoes, so init() brings them back to a known state before each test and
 * data row.
 */
#include "zorv_usb.h"
#include "zorv_usb_log.h"
#include "zorv_usb_utils.h"

#include "../common/log_capture.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <thread>

namespace {

// Messages echoed to Qt's message output while a test runs.
QList<QPair<QtMsgType, QString>> g_echoes;

// Has the signature that qInstallMessageHandler() asks for. While it is installed, messages land
// in g_echoes instead of being printed.
void record_echo(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    g_echoes.append({type, text});
}

// A log view that takes drops directly.
struct DropView : ZorvUsbLog
{
    // dropEvent() is protected, so the subclass calls it directly. The event only points to the
    // mime data, which is fine here because the call is over before both go out of scope.
    void drop(const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        dropEvent(&event);
    }
};

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private:
    // Asks for the view each time instead of keeping a pointer, because one test destroys the
    // window and creates another.
    ZorvUsbLog *view() { return ZorvUSB::instance()->log_view(); }

private slots:
    void init()
    {
        // Creates the window again if the test before has destroyed it; the steps below need it.
        ZorvUSB::instance();
        take_log_lines();
        view()->clear();
        g_echoes.clear();
    }
    // Runs after a failed check too, so a test that stops halfway does not leave record_echo
    // installed for the next one.
    void cleanup() { qInstallMessageHandler(nullptr); }
    void cleanupTestCase() { ZorvUSB::destroy_instance(); }

    void window_is_found_by_name()
    {
        QCOMPARE(find_widget("MainWindow"), static_cast<QWidget *>(ZorvUSB::instance()));
        QCOMPARE(find_widget("logTextEdit"), static_cast<QWidget *>(view()));
    }

    // The tail holds the file name behind the last slash and the line number padded to four
    // places: 7 becomes "[   7]". A longer number widens the field and is not cut, and a path that
    // ends in a slash leaves the name empty.
    void line_format_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("tail");
        QTest::newRow("path") << 7 << "/src/app/zorv_usb_device.cpp" << " zorv_usb_device.cpp[   7]: hello";
        QTest::newRow("no slash") << 1234 << "name.cpp" << " name.cpp[1234]: hello";
        QTest::newRow("trailing slash") << 42 << "dir/" << " [  42]: hello";
        QTest::newRow("five digits") << 12345 << "a/b.cpp" << " b.cpp[12345]: hello";
    }
    void line_format()
    {
        QFETCH(int, line);
        QFETCH(QString, file);
        QFETCH(QString, tail);
        log_message(LOG_LEVEL_INFO, line, file.toUtf8().constData(), "hello");
        const QStringList lines = take_log_lines();
        QCOMPARE(lines.size(), 1);
        const QRegularExpression stamp("^\\d{4}-\\d{2}-\\d{2}-\\d{2}:\\d{2}:\\d{2}\\.\\d{3}:");
        QVERIFY2(stamp.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QVERIFY2(lines[0].endsWith(tail), qPrintable(lines[0]));
        // The time stamp takes 24 characters: 10 for the date, a dash, 12 for the time with
        // milliseconds and a colon. Nothing else may stand between it and the tail.
        QCOMPARE(lines[0].size(), 24 + tail.size());
    }

    // Line breaks inside a message do not split it, so a caller can log a block of text and still
    // count it as one entry.
    void multi_line_message_is_one_entry()
    {
        log_message(LOG_LEVEL_DEBUG, 1, "f.cpp", "a\nb\nc");
        QCOMPARE(take_log_lines().size(), 1);
    }

    void lines_without_window_are_dropped()
    {
        ZorvUSB::destroy_instance();
        log_message(LOG_LEVEL_ERROR, 1, "f.cpp", "lost");
        QVERIFY(take_log_lines().isEmpty());
        // A new window neither brings the lost line back nor logs anything while it is being
        // created.
        ZorvUSB::instance();
        QVERIFY(take_log_lines().isEmpty());
    }

    // A line is shown when its level is not above the view's level, so -1 passes at view level 0.
    // Levels without a colour of their own, here 7 and -1, come out grey, in normal weight and as
    // debug echoes. Rows that are not shown carry fillers in the last three columns, because the
    // test returns before it reads them.
    void level_decides_show_colour_and_echo_data()
    {
        QTest::addColumn<int>("viewLevel");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("echo");
        QTest::newRow("error") << 0 << 0 << true << "#bc0003" << 75 << int(QtCriticalMsg);
        QTest::newRow("warn") << 4 << 1 << true << "#ffc61a" << 63 << int(QtWarningMsg);
        QTest::newRow("notice") << 4 << 2 << true << "#dd20e0" << 63 << int(QtWarningMsg);
        QTest::newRow("info") << 3 << 3 << true << "#229f1f" << 63 << int(QtDebugMsg);
        QTest::newRow("debug") << 4 << 4 << true << "#2a7fcf" << 50 << int(QtDebugMsg);
        QTest::newRow("info above view") << 2 << 3 << false << "" << 0 << 0;
        QTest::newRow("level 7 at view 7") << 7 << 7 << true << "#7c7c7c" << 50 << int(QtDebugMsg);
        QTest::newRow("level 7 at view 6") << 6 << 7 << false << "" << 0 << 0;
        QTest::newRow("negative") << 0 << -1 << true << "#7c7c7c" << 50 << int(QtDebugMsg);
    }
    void level_decides_show_colour_and_echo()
    {
        QFETCH(int, viewLevel);
        QFETCH(int, level);
        QFETCH(bool, shown);
        QFETCH(QString, colour);
        QFETCH(int, weight);
        QFETCH(int, echo);
        view()->set_log_level(viewLevel);
        qInstallMessageHandler(record_echo);
        log_message(level, 10, "x.cpp", "the line");
        // Drains the queue by a direct call, so the test does not have to wait for the timer.
        ZorvUSB::instance()->timer_send_log();
        qInstallMessageHandler(nullptr);

        // A hidden line leaves the queue as well; it is not kept for later.
        QCOMPARE(ZorvUSB::instance()->log_queue.size(), 0);
        const QString text = view()->toPlainText();
        QCOMPARE(text.endsWith("x.cpp[  10]: the line"), shown);
        QCOMPARE(g_echoes.size(), shown ? 1 : 0);
        if (!shown)
            return;
        QCOMPARE(int(g_echoes[0].first), echo);
        QVERIFY(g_echoes[0].second.endsWith("the line"));
        // charFormat() describes the character before the cursor, so the cursor must stand behind
        // the text of the last line.
        QTextCursor cursor(view()->document()->lastBlock());
        cursor.movePosition(QTextCursor::EndOfBlock);
        QCOMPARE(cursor.charFormat().foreground().color().name(), colour);
        QCOMPARE(cursor.charFormat().fontWeight(), weight);
    }

    // The filter works when a line is drained. Raising the level afterwards affects new lines
    // only.
    void hidden_line_does_not_come_back()
    {
        view()->set_log_level(LOG_LEVEL_NOTICE);
        log_message(LOG_LEVEL_INFO, 1, "a.cpp", "hidden");
        ZorvUSB::instance()->timer_send_log();
        view()->set_log_level(LOG_LEVEL_DEBUG);
        ZorvUSB::instance()->timer_send_log();
        QVERIFY(!view()->toPlainText().contains("hidden"));
    }

    // A station that runs all day: the view keeps at least its newest lines
    // and drops the oldest in batches, never holding more than the batch's
    // upper mark, and has nothing to undo, also after a clear (a Download, a
    // language change).
    void keeps_the_newest_lines_and_nothing_to_undo()
    {
        const int kept = 10000;  // lines the view keeps at the least
        const int upper = 11000; // lines it holds at the most
        const int added = 2 * upper + 5; // past the upper mark twice
        ZorvUsbLog *log = view();
        log->set_log_level(LOG_LEVEL_DEBUG);
        qInstallMessageHandler(record_echo);
        // The second pass shows that the limits and the missing undo history outlast clear().
        for (const char *when : {"first", "after a clear"}) {
            log->clear();
            QTextDocument *document = log->document();
            int most = 0;
            for (int i = 0; i < added; ++i) {
                // Writes to the view directly, past the queue and the timer.
                log->set_text(LOG_LEVEL_INFO, QString("line %1").arg(i));
                const int lines = document->blockCount();
                most = qMax(most, lines);
                // Until 10000 lines have been added none may be missing; from then on the count
                // has to stay between the two marks.
                if (lines < qMin(i + 1, kept) || lines > upper)
                    QFAIL(qPrintable(QString("%1: %2 lines after %3 added").arg(when).arg(lines).arg(i + 1)));
            }
            // Reaching the upper mark exactly shows that lines go in batches; dropping one for
            // each new line would never get there.
            QCOMPARE(most, upper);
            // Numbering starts at 0, so with 10500 lines left of 22005 the oldest would be number
            // 11505.
            const int first = added - document->blockCount();
            QCOMPARE(document->firstBlock().text(), QString("line %1").arg(first));
            QCOMPARE(document->lastBlock().text(), QString("line %1").arg(added - 1));
            // Undo steps would hold on to the removed lines, and memory would grow in spite of the
            // trimming.
            QVERIFY2(document->availableUndoSteps() == 0, when);
        }
        log->clear();
    }

    void drain_keeps_queue_order_across_threads()
    {
        ZorvUSB::instance()->init(); // starts the 150 ms drain
        // Lets the lines that are already waiting drain first, so that the view can be cleared and
        // then shows the test's lines from the top.
        QTRY_COMPARE_WITH_TIMEOUT(ZorvUSB::instance()->log_queue.size(), 0, 2000);
        view()->clear();
        view()->set_log_level(LOG_LEVEL_DEBUG);
        qInstallMessageHandler(record_echo);
        // How the two threads interleave differs from run to run, so the expected order is read
        // from the queue and not written down here.
        std::thread worker([] {
            for (int i = 0; i < 50; ++i)
                log_message(LOG_LEVEL_DEBUG, i, "t.cpp", QString("w%1").arg(i));
        });
        for (int i = 0; i < 50; ++i)
            log_message(LOG_LEVEL_DEBUG, i, "t.cpp", QString("g%1").arg(i));
        worker.join();
        QStringList queued;
        {
            // No events are handled between the wait above and this point, so the timer cannot
            // have taken anything and all 100 entries are still queued. The lock ends with the
            // block, before the event loop runs again.
            QMutexLocker guard(&ZorvUSB::instance()->log_mutex);
            for (ZorvLogEntry *e : ZorvUSB::instance()->log_queue)
                queued.append(e->text);
        }
        // The timer drains everything queued since the last tick, oldest first.
        QTRY_COMPARE_WITH_TIMEOUT(ZorvUSB::instance()->log_queue.size(), 0, 2000);
        const QStringList shown = view()->toPlainText().split('\n');
        QCOMPARE(queued.size(), 100);
        // Only the first 100 lines are compared, so a line logged later by something else does no
        // harm.
        QCOMPARE(shown.mid(0, queued.size()).join("\n"), queued.join("\n"));
    }

    // The ending decides, whatever its case: bin, elf and out count as firmware, kvd and ini as
    // board configurations. Others, such as txt, raise no signal.
    void drop_sorts_files_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("firmware");
        QTest::addColumn<QStringList>("configs");
        QTest::newRow("upper-case bin") << QStringList{"X.BIN"} << QStringList{"X.BIN"} << QStringList{};
        QTest::newRow("mixed-case kvd") << QStringList{"cfg.Kvd"} << QStringList{} << QStringList{"cfg.Kvd"};
        QTest::newRow("two in order") << QStringList{"a.bin", "b.ini"} << QStringList{"a.bin"} << QStringList{"b.ini"};
        QTest::newRow("elf out txt") << QStringList{"f.elf", "g.out", "h.txt"} << QStringList{"f.elf", "g.out"} << QStringList{};
    }
    void drop_sorts_files()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, firmware);
        QFETCH(QStringList, configs);
        QTemporaryDir dir;
        QList<QUrl> urls;
        for (const QString &name : names) {
            QFile file(dir.filePath(name));
            // The files have to exist, because a drop passes over paths that lead to no file.
            QVERIFY(file.open(QIODevice::WriteOnly));
            urls.append(QUrl::fromLocalFile(dir.filePath(name)));
        }
        DropView view;
        QSignalSpy fw(&view, &ZorvUsbLog::firmware_added);
        QSignalSpy cfg(&view, &ZorvUsbLog::board_config_added);
        view.drop(urls);
        QStringList gotFw, gotCfg;
        for (const auto &args : fw)
            gotFw.append(QFileInfo(args[0].toString()).fileName());
        for (const auto &args : cfg)
            gotCfg.append(QFileInfo(args[0].toString()).fileName());
        QCOMPARE(gotFw, firmware);
        QCOMPARE(gotCfg, configs);
        for (const auto &args : fw)
            QVERIFY(QFileInfo(args[0].toString()).isAbsolute());
        // The drop must not insert the paths as text either.
        QVERIFY(view.toPlainText().isEmpty());
    }

    // A fitting ending is not enough: a folder called image.bin, a remote address and a missing
    // file all go unreported.
    void drop_ignores_folders_and_remote_urls()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("image.bin");
        DropView view;
        QSignalSpy fw(&view, &ZorvUsbLog::firmware_added);
        view.drop({QUrl::fromLocalFile(dir.filePath("image.bin")),
                           QUrl("https://example.com/remote.bin"),
                           QUrl::fromLocalFile(dir.filePath("missing.bin"))});
        QCOMPARE(fw.size(), 0);
    }
};

QTEST_MAIN(TestLog)
#include "test_log.moc"

// The log view at its bound: a burst of lines added to a full view against
// the same burst added to an empty one, side by side in one run.
//
// Two views are shown, one empty and one holding the lines a station that
// runs all day keeps. The burst arrives as the drain timer hands it over: a
// tick's lines at a time, the window painted between ticks. The ticks
// alternate between the two views, so that a change in the machine's load
// weighs on both alike. It reports the burst's time in each and their ratio,
// and exits non-zero when the full view is more than twice as slow.

#include "zorv_usb_log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>

#include <cstdio>

namespace {

const int kFullLines = 10000;   // the lines a full view keeps
const int kBurstLines = 2600;   // two passes past the view's upper mark
const int kTickLines = 20;      // a board's arrival at the Debug level
const double kRatioLimit = 2.0; // a full view's cost per line against an empty one's

void drop_echo(QtMsgType, const QMessageLogContext &, const QString &) {}

// A line as the sessions write them, at each level in turn.
QString line_text(int i)
{
    return format_log_line(400 + i % 300, "src/app/zorv_usb_firmware_session.cpp",
                           QStringLiteral("Board 3-1.%1: sent chunk %2 of the image, 0x%3 bytes at 0x%4")
                               .arg(i % 16)
                               .arg(i)
                               .arg(0x100000, 8, 16, QLatin1Char('0'))
                               .arg(0x80000000u + uint(i) * 0x100000u, 8, 16, QLatin1Char('0')));
}

ZorvLogLevel line_level(int i)
{
    return ZorvLogLevel(i % (LOG_LEVEL_DEBUG + 1));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    qInstallMessageHandler(drop_echo); // the echo costs both views alike

    ZorvUsbLog empty, full;
    for (ZorvUsbLog *view : {&empty, &full}) {
        view->set_log_level(LOG_LEVEL_DEBUG);
        view->resize(1000, 260);
        view->show();
    }
    for (int i = 0; i < kFullLines; ++i)
        full.set_text(line_level(i), line_text(i));
    QApplication::processEvents();

    qint64 empty_ns = 0;
    qint64 full_ns = 0;
    QElapsedTimer clock;
    for (int first = 0; first < kBurstLines; first += kTickLines) {
        for (ZorvUsbLog *view : {&empty, &full}) {
            clock.start();
            for (int i = first; i < first + kTickLines; ++i)
                view->set_text(line_level(i), line_text(kFullLines + i));
            QApplication::processEvents();
            (view == &empty ? empty_ns : full_ns) += clock.nsecsElapsed();
        }
    }

    const double ratio = empty_ns > 0 ? double(full_ns) / double(empty_ns) : 0;
    const bool ok = empty_ns > 0 && ratio <= kRatioLimit;
    std::printf("log view: %d lines in ticks of %d, added to an empty view and to one of %d lines\n", kBurstLines,
                kTickLines, kFullLines);
    std::printf("  empty view                      %8.1f ms   %.3f ms a line\n", empty_ns / 1e6,
                empty_ns / 1e6 / kBurstLines);
    std::printf("  full view                       %8.1f ms   %.3f ms a line\n", full_ns / 1e6,
                full_ns / 1e6 / kBurstLines);
    std::printf("  full against empty              %8.2f x                                       limit %.2f x   %s\n",
                ratio, kRatioLimit, ok ? "ok" : "MISSED");
    std::printf("  lines held: empty view %d, full view %d\n", empty.document()->blockCount(),
                full.document()->blockCount());
    return ok ? 0 : 1;
}

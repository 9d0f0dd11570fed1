// The window's downloads on the emulated bus: four boot-loader boards and a
// 64 MiB firmware, one press of Download.
//
// Runs as the program of the board emulator (see run_window_bench.sh), with
// four boot-loader boards on the bus. It reports:
//  - the whole download's time against four times one board's transfer
//    plus one programming countdown (transfers take turns, countdowns
//    overlap), with their medians measured in the same run;
//  - the longest gap between two ticks of a 10 ms timer on the GUI thread
//    while the sessions run;
//  - the program's peak memory above its size before the download, against
//    one firmware session's bound (two image chunks and 32 MiB) plus 32 MiB.
// It exits non-zero when a target is missed or the download fails.

#include "../common/log_capture.h"
#include "process_memory.h"
#include "zorv_usb.h"
#include "zorv_usb_data_model.h"
#include "zorv_usb_dev_manager.h"
#include "zorv_usb_firmware_session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const int kBoards = 4;
const qint64 kImageSize = 64LL * 1024 * 1024;
const uint32_t kDramStart = 0x80000000;         // K7r's board.conf
const uint32_t kMemfwcmd = kDramStart + 0x80000; // image's address words
const uint32_t kMemfwresult = kDramStart + 0x90000;
const double kMiB = 1024.0 * 1024.0;
// Targets.
const double kTimeRatioLimit = 1.15;
const qint64 kTickMs = 10;
const qint64 kGapLimitMs = 50;
const double kMemoryLimitMiB = 2 * ZorvUsbFirmwareSession::IMAGE_CHUNK_SIZE / kMiB + 32 + 32;

bool write_image(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1024 * 1024, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    for (qint64 at = 0; at < kImageSize; at += block.size()) {
        QByteArray piece = block;
        if (at == 0) {
            uchar word[4];
            qToLittleEndian<quint32>(kMemfwresult, word);
            piece.replace(64, 4, reinterpret_cast<const char *>(word), 4);
            qToLittleEndian<quint32>(kMemfwcmd, word);
            piece.replace(80, 4, reinterpret_cast<const char *>(word), 4);
        }
        if (file.write(piece) != piece.size())
            return false;
    }
    return true;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    auto *application = new QApplication(argc, argv);
    const QString firmware = QDir::tempPath() + QStringLiteral("/window-bench.bin");
    if (!write_image(firmware)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(firmware));
        return 1;
    }

    ZorvUSB *window = ZorvUSB::instance(application);
    window->init();
    window->log_timer->stop(); // the log view is not what is measured
    if (!QTest::qWaitFor([&] { return window->model->firmware_candidates(window->manager->session_nodes()).size() == kBoards; }, 20000)) {
        std::fprintf(stderr, "the %d boards did not show up\n", kBoards);
        return 1;
    }
    window->on_firmware_added(firmware);

    // Stage times of every board.
    QElapsedTimer clock;
    QMap<QString, double> transfer_start, transfer_end, countdown_end;
    QObject::connect(window->manager,
                     QOverload<QString &, ZorvUsbProgStage, int>::of(&ZorvUsbDevManager::update_session_progress),
                     [&](QString &node, ZorvUsbProgStage stage, int) {
                         const double t = clock.nsecsElapsed() / 1e9;
                         if (stage == PROG_STAGE_READY_TO_RECEIVE && !transfer_start.contains(node))
                             transfer_start[node] = t;
                         else if (stage == PROG_STAGE_PROGRAMMING)
                             transfer_end[node] = t;
                         else if (stage == PROG_STAGE_WAIT_REBOOT || stage == PROG_STAGE_WAIT_VALIDATION)
                             countdown_end[node] = t;
                     });

    // The GUI thread's ticks.
    QElapsedTimer since_tick;
    qint64 longest_gap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(int(kTickMs));
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_gap = std::max(longest_gap, since_tick.restart());
    });

    take_log_entries(); // drop what the start-up cost, then watch the download alone
    reset_peak_rss();
    const qint64 rss_before = status_kib("VmRSS:");
    clock.start();
    since_tick.start();
    ticker.start();
    window->downloadButton->click();
    const bool started = window->downloading;
    const bool ended = QTest::qWaitFor([&] {
        // Log lines pile up while the drain is stopped: drop them as they come.
        take_log_entries();
        return !window->downloading;
    }, 300000);
    const double total_s = clock.nsecsElapsed() / 1e9;
    ticker.stop();
    const qint64 peak_kib = status_kib("VmHWM:");

    QList<double> transfers, countdowns;
    for (const QString &node : transfer_start.keys()) {
        if (transfer_end.contains(node))
            transfers << transfer_end[node] - transfer_start[node];
        if (transfer_end.contains(node) && countdown_end.contains(node))
            countdowns << countdown_end[node] - transfer_end[node];
    }
    const double transfer_s = median(transfers);
    const double countdown_s = median(countdowns);
    const double expected_s = kBoards * transfer_s + countdown_s;
    const double ratio = expected_s > 0 ? total_s / expected_s : 0;
    const double memory_mib = (peak_kib - rss_before) / 1024.0;

    const bool complete = started && ended && transfers.size() == kBoards && countdowns.size() == kBoards;
    const bool time_ok = complete && ratio <= kTimeRatioLimit;
    const bool gap_ok = longest_gap <= kGapLimitMs;
    const bool memory_ok = peak_kib > 0 && memory_mib <= kMemoryLimitMiB;

    std::printf("window download: %d boot-loader boards, %.0f MiB firmware each\n", kBoards, kImageSize / kMiB);
    std::printf("  one board's transfer (median)   %8.2f s   %7.1f MiB/s\n", transfer_s,
                transfer_s > 0 ? kImageSize / kMiB / transfer_s : 0.0);
    std::printf("  one programming countdown       %8.2f s\n", countdown_s);
    std::printf("  whole download                  %8.2f s   %.3f of %d transfers + 1 countdown"
                "   limit %.2f   %s\n", total_s, ratio, kBoards, kTimeRatioLimit, time_ok ? "ok" : "MISSED");
    std::printf("  longest GUI tick gap            %8lld ms                                      limit %lld ms  %s\n",
                static_cast<long long>(longest_gap), static_cast<long long>(kGapLimitMs), gap_ok ? "ok" : "MISSED");
    std::printf("  peak memory above start         %8.1f MiB                                     limit %.0f MiB  %s\n",
                memory_mib, kMemoryLimitMiB, memory_ok ? "ok" : "MISSED");
    if (!complete)
        std::printf("  the download did not complete: started %d, ended %d, %d transfers, %d countdowns\n",
                    started, ended, int(transfers.size()), int(countdowns.size()));

    QFile::remove(firmware);
    ZorvUSB::destroy_instance();
    delete application;
    return complete && time_ok && gap_ok && memory_ok ? 0 : 1;
}

#ifndef ZORV_TEST_ENGINE_FIXTURE_H
#define ZORV_TEST_ENGINE_FIXTURE_H

// The engine as the program runs it, against emulated boards: the emulated
// bus is made first, then the main window starts the device manager,
// which announces the boards. Tests start jobs through the manager's start
// slots, as the window's download logic will, and read what the manager
// reports. Everything here runs on the GUI thread; waits spin the event loop.

#include "../common/log_capture.h"
#include "boardsim.h"

#include "zorv_usb.h"
#include "zorv_usb_data_model.h"
#include "zorv_usb_dev_manager.h"

#include <QElapsedTimer>
#include <QMap>
#include <QtTest>

#include <memory>

class EngineFixture : public QObject
{
public:
    struct Progress
    {
        qint64 t_ms;
        int stage;
        int remain;
    };

    std::unique_ptr<boardsim::Bus> bus;
    ZorvUsbDevManager *manager = nullptr;
    QElapsedTimer clock;

    // What the manager reported, in order.
    QMap<QString, QList<Progress>> progress; // by node
    int firm_finished = 0;
    int zorboot_finished = 0;
    QList<QPair<bool, int>> dram_finished;
    QList<QPair<QString, bool>> verified;
    QStringList removed;
    QStringList log;                          // every log line taken so far
    QList<int> log_levels;                    // the level of each

    void start()
    {
        bus.reset(new boardsim::Bus);
        clock.start();
        ZorvUSB *window = ZorvUSB::instance();
        // The tests start jobs themselves: no download of the window's own.
        QObject::disconnect(window->model, &ZorvUsbDataModel::zorv_usb_found, window, &ZorvUSB::on_zorv_usb_found);
        window->init();
        // The tests read the log queue themselves.
        window->log_timer->stop();
        manager = window->device_manager();
        connect(manager, QOverload<QString &, ZorvUsbProgStage, int>::of(&ZorvUsbDevManager::update_session_progress),
                this, [this](QString &node, ZorvUsbProgStage stage, int remain) {
                    progress[node].append({clock.elapsed(), int(stage), remain});
                });
        connect(manager, &ZorvUsbDevManager::firm_session_finished, this, [this] { ++firm_finished; });
        connect(manager, &ZorvUsbDevManager::zorboot_session_finished, this, [this] { ++zorboot_finished; });
        connect(manager, &ZorvUsbDevManager::dram_session_finished, this,
                [this](bool result, int init_mode) { dram_finished.append({result, init_mode}); });
        connect(manager, &ZorvUsbDevManager::zorv_usb_verified, this,
                [this](QString node, bool result) { verified.append({node, result}); });
        connect(manager, &ZorvUsbDevManager::zorv_usb_remove, this,
                [this](QString node) { removed.append(node); });
    }

    void stop()
    {
        ZorvUSB::destroy_instance();
        manager = nullptr;
        bus.reset();
    }

    // Forgets every report (between tests).
    void reset()
    {
        progress.clear();
        firm_finished = zorboot_finished = 0;
        dram_finished.clear();
        verified.clear();
        removed.clear();
        take_log();
        log.clear();
        log_levels.clear();
    }

    QStringList take_log()
    {
        QStringList lines;
        for (const auto &entry : take_log_entries()) {
            lines.append(entry.second);
            log_levels.append(entry.first);
        }
        log += lines;
        return lines;
    }

    bool logged(const QString &text)
    {
        take_log();
        for (const QString &line : qAsConst(log))
            if (line.endsWith(": " + text))
                return true;
        return false;
    }

    // Stages of one node as "N", or "N:T" for the stages with a time.
    QStringList stages(const QString &node) const
    {
        QStringList list;
        for (const Progress &p : progress.value(node))
            list.append(p.stage == PROG_STAGE_TRANSFER_PROGRESS || p.stage == PROG_STAGE_PROGRAM_PROGRESS
                            ? QString("%1:%2").arg(p.stage).arg(p.remain)
                            : QString::number(p.stage));
        return list;
    }

    int last_stage(const QString &node) const
    {
        const QList<Progress> list = progress.value(node);
        return list.isEmpty() ? -1 : list.last().stage;
    }

    static QString node_of(const boardsim::Board &board)
    {
        return QString::fromStdString(board.status().node);
    }

    // The row of a board once the manager has identified it in that mode.
    ZorvUsbDeviceData *wait_row(const boardsim::Board &board, uint32_t init_type, int timeout_ms = 5000)
    {
        ZorvUsbDeviceData *row = nullptr;
        (void)QTest::qWaitFor([&] {
            const boardsim::BoardStatus status = board.status();
            row = status.phase == boardsim::Phase::Away
                      ? nullptr : ZorvUSB::instance()->find_usb_data(QString::fromStdString(status.node));
            return row && row->device.init_type == init_type && row->device.board_id >= 0
                   && !row->device.is_busy();
        }, timeout_ms);
        return row && row->device.init_type == init_type ? row : nullptr;
    }

    bool wait_until(const std::function<bool()> &pred, int timeout_ms = 10000)
    {
        return QTest::qWaitFor(pred, timeout_ms);
    }

    // Every board of the test leaves, and its row with it; then the manager
    // settles. True when both happened in time.
    bool unplug_all()
    {
        // Every board leaves, one away for a reboot included: it does not come
        // back after the test.
        for (boardsim::Board *board : bus->boards())
            board->unplug();
        return wait_until([] { return ZorvUSB::instance()->usb_data_list().isEmpty(); }) && wait_idle();
    }

    // Every handle opened on the board has been closed. Otherwise says which
    // opens stayed and what the board saw, and returns false.
    static bool handles_closed(const boardsim::Board &board)
    {
        if (board.wait_handles_closed(boardsim::Millis(1000)))
            return true;
        for (const boardsim::OpenInterval &o : board.open_intervals())
            qWarning() << "open" << o.bus << o.address << o.opened_ms << o.closed_ms;
        for (const boardsim::TranscriptEntry &e : board.transcript())
            qWarning() << e.t_ms << boardsim::entry_kind_name(e.kind) << e.requested << e.actual
                       << e.result.c_str() << e.text.c_str();
        return false;
    }

    // Writes a file of the test; its path, or empty when it cannot be written.
    static QString write_file(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // Waits until no session record is left and nothing more is reported.
    bool wait_idle(int timeout_ms = 15000)
    {
        if (!QTest::qWaitFor([this] { return manager->sessions().isEmpty(); }, timeout_ms))
            return false;
        QTest::qWait(150);
        return manager->sessions().isEmpty();
    }

    template <typename T>
    static QList<T *> *job_list(T *item)
    {
        return new QList<T *>{item};
    }
};

#endif // ZORV_TEST_ENGINE_FIXTURE_H

#ifndef ZORV_TEST_SESSION_EVENTS_H
#define ZORV_TEST_SESSION_EVENTS_H

// Records what a session reports, in order, as short texts:
//   "stage 9", "stage 14 2" (with a remaining time), "transfer_finished",
//   "finished 1 <init mode>", "info <node> <tag> <magic> <init mode>".
// Connections are direct, so the record is exact also when the session runs
// on the test's own thread; across threads the mutex guards it.

#include "zorv_usb_device_struct.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

#include <type_traits>

class ZorvUsbDramInitSession;

class SessionEvents : public QObject
{
public:
    template <typename Session>
    void watch(Session *session)
    {
        connect(session, QOverload<char *, ZorvUsbProgStage>::of(&Session::update_session_progress), this,
                [this](char *, ZorvUsbProgStage stage) { add(QString("stage %1").arg(int(stage))); },
                Qt::DirectConnection);
        connect(session, &Session::transfer_finished, this, [this] { add("transfer_finished"); },
                Qt::DirectConnection);
        connect(session, &Session::finished, this,
                [this](bool result, int init_mode) {
                    add(QString("finished %1 %2").arg(int(result)).arg(uint32_t(init_mode), 8, 16, QChar('0')));
                },
                Qt::DirectConnection);
        watch_timed(session, std::integral_constant<bool, !std::is_same<Session, ZorvUsbDramInitSession>::value>());
    }

    QStringList all() const
    {
        QMutexLocker guard(&mutex);
        return list;
    }
    QStringList stages() const { return all().filter(QRegExp("^stage ")); }
    int count(const QString &event) const { return all().count(event); }
    void clear()
    {
        QMutexLocker guard(&mutex);
        list.clear();
    }
    void add(const QString &event)
    {
        QMutexLocker guard(&mutex);
        list.append(event);
    }

private:
    template <typename Session>
    void watch_timed(Session *session, std::true_type)
    {
        connect(session, QOverload<char *, ZorvUsbProgStage, int>::of(&Session::update_session_progress), this,
                [this](char *, ZorvUsbProgStage stage, int remain) {
                    add(QString("stage %1 %2").arg(int(stage)).arg(remain));
                },
                Qt::DirectConnection);
    }
    template <typename Session>
    void watch_timed(Session *, std::false_type)
    {
    }

    mutable QMutex mutex;
    QStringList list;
};

// Init modes as the recorder prints them.
inline QString mode_text(uint32_t mode)
{
    return QString("%1").arg(mode, 8, 16, QChar('0'));
}

#endif // ZORV_TEST_SESSION_EVENTS_H

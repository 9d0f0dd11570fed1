#ifndef ZORV_TEST_LOG_CAPTURE_H
#define ZORV_TEST_LOG_CAPTURE_H

#include "zorv_usb.h"

#include <QList>
#include <QMutexLocker>
#include <QPair>
#include <QStringList>

// Takes every line queued in the main window's log queue, oldest first,
// with its level. Lines are only queued while ZorvUSB::instance() exists.
inline QList<QPair<int, QString>> take_log_entries()
{
    QList<QPair<int, QString>> entries;
    QMutexLocker instance_guard(&ZorvUSB::s_instance_mutex);
    ZorvUSB *window = ZorvUSB::s_instance;
    if (!window)
        return entries;
    QMutexLocker guard(&window->log_mutex);
    for (ZorvLogEntry *entry : window->log_queue) {
        entries.append({entry->level, entry->text});
        delete entry;
    }
    window->log_queue.clear();
    return entries;
}

// The same, the lines only.
inline QStringList take_log_lines()
{
    QStringList lines;
    for (const auto &entry : take_log_entries())
        lines.append(entry.second);
    return lines;
}

#endif // ZORV_TEST_LOG_CAPTURE_H

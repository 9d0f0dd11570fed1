#ifndef ZORV_TEST_LOG_CAPTURE_H
#define ZORV_TEST_LOG_CAPTURE_H

#include "zorv_usb.h"

#include <QMutexLocker>
#include <QStringList>

// Takes every line queued in the main window's log queue, oldest first.
// Lines are only queued while ZorvUSB::instance() exists.
inline QStringList take_log_lines()
{
    QStringList lines;
    QMutexLocker instance_guard(&ZorvUSB::s_instance_mutex);
    ZorvUSB *window = ZorvUSB::s_instance;
    if (!window)
        return lines;
    QMutexLocker guard(&window->log_mutex);
    for (ZorvLogEntry *entry : window->log_queue) {
        lines.append(entry->text);
        delete entry;
    }
    window->log_queue.clear();
    return lines;
}

#endif // ZORV_TEST_LOG_CAPTURE_H

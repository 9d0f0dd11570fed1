#ifndef ZORV_BENCH_PROCESS_MEMORY_H
#define ZORV_BENCH_PROCESS_MEMORY_H

// This process's memory as the kernel counts it, for the benchmarks and the
// tests that bound it.

#include <QByteArray>
#include <QFile>

#include <cstring>

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:", "VmPeak:"), or -1.
inline qint64 status_kib(const char *key)
{
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts the peak resident size (VmHWM) afresh from the current size.
inline void reset_peak_rss()
{
    QFile file("/proc/self/clear_refs");
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

#endif // ZORV_BENCH_PROCESS_MEMORY_H

#ifndef ZORV_DEVICE_TEST_SUPPORT_H
#define ZORV_DEVICE_TEST_SUPPORT_H

// Small helpers shared by the tests against emulated boards.

#include "boardsim.h"
#include "log_capture.h"
#include "zorv_usb_device_struct.h"

#include <QByteArray>
#include <QStringList>

#include <libusb.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace device_test {

// The bytes of little-endian words.
inline QByteArray words(std::initializer_list<uint32_t> values)
{
    QByteArray bytes;
    for (uint32_t value : values) {
        char le[4];
        memcpy(le, &value, 4);
        bytes.append(le, 4);
    }
    return bytes;
}

inline std::vector<uint8_t> word_vector(std::initializer_list<uint32_t> values)
{
    const QByteArray bytes = words(values);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline QByteArray bytes_of(const boardsim::TranscriptEntry &entry)
{
    return QByteArray(reinterpret_cast<const char *>(entry.data.data()), int(entry.data.size()));
}

inline QByteArray setup_of(const boardsim::TranscriptEntry &entry)
{
    return QByteArray(reinterpret_cast<const char *>(entry.setup.data()), int(entry.setup.size()));
}

// The transfers of a transcript (bulk and control), in order.
inline std::vector<boardsim::TranscriptEntry> transfers(const std::vector<boardsim::TranscriptEntry> &all)
{
    std::vector<boardsim::TranscriptEntry> result;
    for (const auto &entry : all) {
        if (entry.kind == boardsim::EntryKind::BulkOut || entry.kind == boardsim::EntryKind::BulkIn
            || entry.kind == boardsim::EntryKind::Control)
            result.push_back(entry);
    }
    return result;
}

// The libusb device of a board's current presence, with one reference that
// the caller drops; null when the board is not on the bus.
inline libusb_device *find_device(libusb_context *context, const boardsim::Board &board)
{
    const boardsim::BoardStatus status = board.status();
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device *found = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) == status.bus
            && libusb_get_device_address(list[i]) == status.address)
            found = libusb_ref_device(list[i]);
    }
    if (list)
        libusb_free_device_list(list, 1);
    return found;
}

// A device record for a board as identification would leave it.
inline void fill_device(ZorvUsbDevice &device, libusb_context *context,
                        const boardsim::Board &board, uint32_t dram_start = 0x80000000)
{
    libusb_device *usb = find_device(context, board);
    device.set_usb_device(usb);
    if (usb)
        libusb_unref_device(usb);
    device.set_node(board.status().node.c_str());
    device.out_endpoint = 0x01;
    device.in_endpoint = 0x81;
    device.interface_number = 0;
    device.addresses.set_dram_start(dram_start);
}

// Makes the refused open of a board on the bus with refuse-open=1 the
// refusal that a user without rights to its device node meets: open() fails
// with EACCES, so libusb_open answers LIBUSB_ERROR_ACCESS. The emulator
// stands a folder in for the refused node (EISDIR, LIBUSB_ERROR_IO); here it
// makes way for a link to a read-only sysctl file, which no one, root
// included, may open for writing. The emulator puts the node back over the
// link when the board leaves. Call it before the code under test sees the
// board arrive.
inline bool deny_access(const boardsim::Bus &bus, const boardsim::Board &board)
{
    const boardsim::BoardStatus status = board.status();
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", status.bus, status.address);
    const std::string path = bus.root_dir() + node;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && rmdir(path.c_str()) == 0
           && symlink("/proc/sys/kernel/osrelease", path.c_str()) == 0;
}

inline bool any_line_contains(const QStringList &lines, const QString &text)
{
    for (const QString &line : lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

inline int count_lines_containing(const QStringList &lines, const QString &text)
{
    int count = 0;
    for (const QString &line : lines) {
        if (line.contains(text))
            ++count;
    }
    return count;
}

// The message part of a log line (after "file[line]: ").
inline QStringList messages(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines) {
        const int at = line.indexOf(QLatin1String("]: "));
        result.append(at < 0 ? line : line.mid(at + 3));
    }
    return result;
}

} // namespace device_test

#endif // ZORV_DEVICE_TEST_SUPPORT_H

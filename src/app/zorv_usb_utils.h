#ifndef ZORV_USB_UTILS_H
#define ZORV_USB_UTILS_H

#include <QString>

#include <atomic>
#include <cstdint>

class QWidget;

// A one-byte busy-wait lock. It serialises every USB exchange of the
// program (one global instance) and guards the device monitor's handling of
// one device-change event (a private instance). Not recursive, no owner.
class ZorvUsbSpinLock
{
public:
    ZorvUsbSpinLock() = default;
    virtual ~ZorvUsbSpinLock();

    ZorvUsbSpinLock(const ZorvUsbSpinLock &) = delete;
    ZorvUsbSpinLock &operator=(const ZorvUsbSpinLock &) = delete;

    void lock();
    void unlock();

    std::atomic<uint8_t> flag{0}; // 0 free, 1 held
};

// The one lock that every USB exchange with any board takes.
extern ZorvUsbSpinLock usb_spin_lock;

// Folder of the program's file, without a trailing separator.
QString app_dir_path();

// First application widget with this object name, or null.
QWidget *find_widget(const char *objectName);

// Blocks the calling thread.
void sleep_ms(int milliseconds);

#endif // ZORV_USB_UTILS_H

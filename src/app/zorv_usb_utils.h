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

// How a text reads as a 32-bit hexadecimal word, with or without "0x"
// (blanks around it ignored).
enum ZorvHexWord {
    HEX_WORD_OK = 0,       // the word is in *value
    HEX_WORD_NOT_HEX = 1,  // no hexadecimal digits, or something else among them
    HEX_WORD_TOO_WIDE = 2, // hexadecimal, but wider than 32 bits
};
// *value is 0 unless the text reads as a word.
ZorvHexWord read_hex_word(const QString &text, uint32_t *value);

#endif // ZORV_USB_UTILS_H

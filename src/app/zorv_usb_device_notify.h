#ifndef ZORV_USB_DEVICE_NOTIFY_H
#define ZORV_USB_DEVICE_NOTIFY_H

// Device-interface notifications for the USB device monitor.
//
// On Windows the monitor registers the main window for WM_DEVICECHANGE. Here
// the same messages come from libusb's hotplug events (or, where libusb has
// none, from scanning the bus): a thread of ours handles libusb events, and
// for every arrival or removal of a board of the watched vendor it builds the
// message that Windows would send (event code
// and a device-interface header whose name has the Windows form) and posts it
// to the registered window as a ZorvUsbDeviceChangeEvent. The window hands it
// to the monitor's on_device_change from its event loop, on the GUI thread,
// never from inside another handler.

#include <QByteArray>
#include <QEvent>

#include <cstddef>
#include <cstdint>

struct libusb_context;
class QObject;

#ifdef Q_OS_WIN
#include <windows.h>
#include <dbt.h>
#else
// The few Windows types and constants that the monitor uses.
typedef uintptr_t WPARAM;
typedef uint32_t DWORD;
typedef void *HDEVNOTIFY;

struct GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct DEV_BROADCAST_HDR
{
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

struct DEV_BROADCAST_DEVICEINTERFACE_W
{
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    wchar_t dbcc_name[1]; // NUL-terminated, as long as dbcc_size allows
};

constexpr unsigned int WM_DEVICECHANGE = 0x0219;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
#endif

// Device-interface class of USB devices, {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
constexpr GUID ZORV_GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Vendor id of the chip maker's boards.
constexpr uint16_t ZORV_USB_VENDOR_ID = 0xF7A5;

// One posted WM_DEVICECHANGE message: the event code and a copy of its
// device-broadcast header.
class ZorvUsbDeviceChangeEvent : public QEvent
{
public:
    ZorvUsbDeviceChangeEvent(WPARAM event, const QByteArray &header);

    static QEvent::Type event_type();

    WPARAM event_code() const { return code; }
    DEV_BROADCAST_HDR *header();

    // A device-interface message for the device-interface name `name`.
    static ZorvUsbDeviceChangeEvent *make(WPARAM event, const QString &name);

private:
    WPARAM code;
    QByteArray buffer;
};

// Device-interface name of a USB device in the Windows form
// "\\?\USB#VID_vvvv&PID_pppp#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}".
QString usb_interface_name(uint16_t vendor, uint16_t product, const QString &instance);

#ifndef Q_OS_WIN
// Starts watching the vendor's boards on the context and posting their
// arrivals and removals to recipient. The filter must ask for the USB
// device-interface class. Where libusb has no hotplug events, the bus is
// scanned twice a second instead (with an error logged once). Answers null
// for a missing recipient, context or a filter of another kind.
HDEVNOTIFY register_device_notification(QObject *recipient,
                                        const DEV_BROADCAST_DEVICEINTERFACE_W *filter,
                                        libusb_context *context, uint16_t vendor);
// Stops the watch: no message is posted after it returns. Call it before
// libusb_exit of the context.
bool unregister_device_notification(HDEVNOTIFY handle);
#endif

#endif // ZORV_USB_DEVICE_NOTIFY_H

#ifndef ZORV_USB_DEVICE_MONITOR_WIN32_H
#define ZORV_USB_DEVICE_MONITOR_WIN32_H

#include "zorv_usb_device_notify.h"
#include "zorv_usb_utils.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

struct libusb_context;

// Texts that name a board everywhere in the program.
// Bus number or device address as 3 decimal digits ("001").
QString usb_bus_text(int number);
// "BusID#%1.DevID#%2": the key of a board in every signal, row and session.
QString usb_node_name(const QString &busid, const QString &devid);
// "%1/%2": vendor and product id as 4 lower-case hexadecimal digits each.
QString usb_product_text(uint16_t vendor, uint16_t product);
// Address of a libusb device object: lower-case hexadecimal, at least 8 digits.
QString usb_pointer_text(const void *object);
// Known-device entry "%1:%2": node name and libusb device object.
QString usb_known_device_entry(const QString &node, const void *device);

// Watches the bus for the chip maker's boards: on every arrival or removal
// message it scans the bus and compares the boards found with the entries of
// the device list, announcing new boards and reporting vanished ones. It
// never opens a board.
class ZorvUsbDeviceMonitor : public QObject
{
    Q_OBJECT

public:
    static ZorvUsbDeviceMonitor *create(libusb_context *context, QObject *parent);
    ~ZorvUsbDeviceMonitor() override;

    // Registers the main window for device notifications, then announces the
    // boards already on the bus.
    bool register_notification();
    void unregister_notification();

    // Handles one WM_DEVICECHANGE message (GUI thread).
    void on_device_change(WPARAM event, DEV_BROADCAST_HDR *header);

    // Scan keys "busid:devid:product:node:pointer" of the vendor's boards.
    QStringList scan_devices();
    // Announces every board on the bus that the device list lacks.
    void announce_new_devices();

signals:
    void usb_device_add(QString product, QString node, QString busid, QString devid);
    void usb_device_remove(QString node);
    // Synchronous question: receivers append the known-device entries.
    void get_usb_device_list(QStringList &devList);

private:
    ZorvUsbDeviceMonitor(libusb_context *context, QObject *parent);
    void handle_device_change(WPARAM event, DEV_BROADCAST_HDR *header);
    void report_removed_devices();

    libusb_context *context;
    HDEVNOTIFY notification_handle = nullptr;
    ZorvUsbSpinLock lock; // held for the handling of one message
};

#endif // ZORV_USB_DEVICE_MONITOR_WIN32_H

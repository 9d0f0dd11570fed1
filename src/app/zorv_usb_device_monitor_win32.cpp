/*
 * Watches for USB boards of one vendor and reports their coming and going through signals. A
 * system notification is only the trigger: once its name shows the right vendor, a fresh libusb
 * scan is compared with the known boards, which a receiver of get_usb_device_list fills in.
 * Scanned boards that are not known are announced as added, known boards missing from the scan as
 * removed. Both sides are compared as node:pointer text, so their formats must match exactly.
 */
#include "zorv_usb_device_monitor_win32.h"

#include "zorv_usb_log.h"

#include <QWidget>

#include <libusb.h>

#include <cstring>
#include <cwchar>
#include <mutex>

// Pads to three digits, so 7 becomes "007"; a longer number is not cut.
QString usb_bus_text(int number)
{
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

QString usb_node_name(const QString &busid, const QString &devid)
{
    return QStringLiteral("BusID#%1.DevID#%2").arg(busid, devid);
}

QString usb_product_text(uint16_t vendor, uint16_t product)
{
    return QStringLiteral("%1/%2")
        .arg(vendor, 4, 16, QLatin1Char('0'))
        .arg(product, 4, 16, QLatin1Char('0'));
}

// Eight digits is a minimum, so a longer 64-bit address keeps all of its digits.
QString usb_pointer_text(const void *object)
{
    return QStringLiteral("%1").arg(quintptr(object), 8, 16, QLatin1Char('0'));
}

// Has to equal the last two fields of a scan_devices key joined by a colon, such as
// "BusID#001.DevID#004:0a1b2c3d"; otherwise an attached board would look both new and removed.
QString usb_known_device_entry(const QString &node, const void *device)
{
    return QStringLiteral("%1:%2").arg(node, usb_pointer_text(device));
}

ZorvUsbDeviceMonitor *ZorvUsbDeviceMonitor::create(libusb_context *context, QObject *parent)
{
    return new ZorvUsbDeviceMonitor(context, parent);
}

ZorvUsbDeviceMonitor::ZorvUsbDeviceMonitor(libusb_context *context, QObject *parent)
    : QObject(parent)
    , context(context)
{
}

ZorvUsbDeviceMonitor::~ZorvUsbDeviceMonitor()
{
    unregister_notification();
}

// The first call needs the widget "MainWindow" to exist and fails without it. With a live handle,
// a repeated call skips registration and only rescans.
bool ZorvUsbDeviceMonitor::register_notification()
{
    QWidget *window = find_widget("MainWindow");
    if (window && !notification_handle) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter;
        memset(&filter, 0, sizeof(filter));
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_reserved = 0;
        filter.dbcc_classguid = ZORV_GUID_DEVINTERFACE_USB_DEVICE;
#ifdef Q_OS_WIN
        notification_handle = RegisterDeviceNotificationW(reinterpret_cast<HWND>(window->winId()),
                                                          &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
#else
        notification_handle =
            register_device_notification(window, &filter, context, ZORV_USB_VENDOR_ID);
#endif
    }
    if (!notification_handle) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, QStringLiteral("RegisterDeviceNotification"));
        return false;
    }
    // Boards attached before registration raise no arrival event, so they are found by this scan.
    announce_new_devices();
    return true;
}

void ZorvUsbDeviceMonitor::unregister_notification()
{
    if (!notification_handle)
        return;
#ifdef Q_OS_WIN
    UnregisterDeviceNotification(notification_handle);
#else
    unregister_device_notification(notification_handle);
#endif
    // Makes a second call, such as the destructor's, do nothing and lets register_notification
    // register again.
    notification_handle = nullptr;
}

// Each key has five fields split by colons: bus, address, vendor/product, node and pointer. None
// of them may contain a colon, because the readers split on it and drop keys without exactly five
// parts.
QStringList ZorvUsbDeviceMonitor::scan_devices()
{
    QStringList keys;
    libusb_device **list = nullptr;
    const ssize_t count = context ? libusb_get_device_list(context, &list) : 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device *device = list[i];
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS
            || descriptor.idVendor != ZORV_USB_VENDOR_ID)
            continue;
        const QString busid = usb_bus_text(libusb_get_bus_number(device));
        const QString devid = usb_bus_text(libusb_get_device_address(device));
        const QString node = usb_node_name(busid, devid);
        keys.append(QStringLiteral("%1:%2:%3:%4:%5")
                        .arg(busid, devid, usb_product_text(descriptor.idVendor, descriptor.idProduct),
                             node, usb_pointer_text(device)));
    }
    // The list's device references end here; the keys carry the pointer as text for comparison
    // only.
    if (list)
        libusb_free_device_list(list, 1);
    return keys;
}

void ZorvUsbDeviceMonitor::announce_new_devices()
{
    const QStringList keys = scan_devices();
    QStringList known;
    // The receiver must fill the list before emit returns, so a queued connection won't do. If it
    // stays empty, every scanned board is announced.
    emit get_usb_device_list(known);
    for (const QString &key : keys) {
        const QStringList parts = key.split(QLatin1Char(':'));
        if (parts.size() != 5)
            continue;
        const QString entry = QStringLiteral("%1:%2").arg(parts[3], parts[4]);
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, entry);
        if (!known.contains(entry))
            emit usb_device_add(parts[2], parts[3], parts[0], parts[1]);
    }
}

void ZorvUsbDeviceMonitor::on_device_change(WPARAM event, DEV_BROADCAST_HDR *header)
{
    // Held until the handler returns, so the signals it emits go out under the lock.
    std::lock_guard<ZorvUsbSpinLock> hold(lock);
    handle_device_change(event, header);
}

void ZorvUsbDeviceMonitor::handle_device_change(WPARAM event, DEV_BROADCAST_HDR *header)
{
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || !header
        || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;

    // The name ends at its terminating zero, and never beyond the size that
    // the header gives.
    auto *device_interface = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
    const size_t name_offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header->dbch_size <= name_offset)
        return;
    // Converts bytes to characters: with a size of 128, an offset of 28 and 2-byte characters, at
    // most 50 are read.
    const size_t room = (header->dbch_size - name_offset) / sizeof(wchar_t);
    const QString name =
        QString::fromWCharArray(device_interface->dbcc_name, int(wcsnlen(device_interface->dbcc_name, room)));
    // Four characters are just the "\\?\" prefix.
    if (name.size() <= 4)
        return;

    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, name);

    // "\\?\USB#VID_vvvv&PID_pppp#<serial>#{class}": the vendor id is the
    // hexadecimal number behind the "_" of the second part's first piece.
    const QStringList parts = name.split(QLatin1Char('#'), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return;
    const QString vendor_piece = parts[1].split(QLatin1Char('&')).value(0);
    bool ok = false;
    // "VID_1234&PID_0001" gives "VID_1234", then "1234", then 0x1234. A missing piece becomes an
    // empty string, which clears ok.
    const uint vendor = vendor_piece.split(QLatin1Char('_')).value(1).toUInt(&ok, 16);
    if (!ok || vendor != ZORV_USB_VENDOR_ID)
        return;

    if (event == DBT_DEVICEARRIVAL) {
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("Received device add event!"));
        announce_new_devices();
    } else {
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                    QStringLiteral("Received device remove event!"));
        report_removed_devices();
    }
}

// The event's name isn't matched to a node; the board that left is found by its absence from the
// scan.
void ZorvUsbDeviceMonitor::report_removed_devices()
{
    const QStringList keys = scan_devices();
    QStringList known;
    emit get_usb_device_list(known);
    QStringList present;
    for (const QString &key : keys) {
        const QStringList parts = key.split(QLatin1Char(':'));
        if (parts.size() == 5)
            present.append(QStringLiteral("%1:%2").arg(parts[3], parts[4]));
    }
    for (const QString &entry : qAsConst(known)) {
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, entry);
        // The pointer counts too: a different device at the same node doesn't keep the old entry
        // alive. Only the node, the text before the colon, is reported.
        if (!present.contains(entry))
            emit usb_device_remove(entry.section(QLatin1Char(':'), 0, 0));
    }
}

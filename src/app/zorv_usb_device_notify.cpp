#include "zorv_usb_device_notify.h"

#include "zorv_usb_log.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <libusb.h>

#include <atomic>
#include <cstring>

ZorvUsbDeviceChangeEvent::ZorvUsbDeviceChangeEvent(WPARAM event, const QByteArray &header)
    : QEvent(event_type())
    , code(event)
    , buffer(header)
{
}

QEvent::Type ZorvUsbDeviceChangeEvent::event_type()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

DEV_BROADCAST_HDR *ZorvUsbDeviceChangeEvent::header()
{
    if (buffer.size() < int(sizeof(DEV_BROADCAST_HDR)))
        return nullptr;
    return reinterpret_cast<DEV_BROADCAST_HDR *>(buffer.data());
}

ZorvUsbDeviceChangeEvent *ZorvUsbDeviceChangeEvent::make(WPARAM event, const QString &name)
{
    const int name_offset = int(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
    const int size = name_offset + (name.size() + 1) * int(sizeof(wchar_t));
    QByteArray buffer(qMax(size, int(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))), '\0');
    auto *header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(buffer.data());
    header->dbcc_size = DWORD(buffer.size());
    header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    header->dbcc_reserved = 0;
    header->dbcc_classguid = ZORV_GUID_DEVINTERFACE_USB_DEVICE;
    // toWCharArray writes UTF-16 or UCS-4, whichever wchar_t holds; the
    // buffer's zero fill terminates the name.
    name.toWCharArray(header->dbcc_name);
    return new ZorvUsbDeviceChangeEvent(event, buffer);
}

QString usb_interface_name(uint16_t vendor, uint16_t product, const QString &instance)
{
    const auto hex4 = [](uint16_t value) {
        return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
    };
    return QStringLiteral("\\\\?\\USB#VID_%1&PID_%2#%3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")
        .arg(hex4(vendor), hex4(product), instance);
}

#ifndef Q_OS_WIN

namespace {

bool same_guid(const GUID &a, const GUID &b)
{
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Without libusb's hotplug events the bus is scanned this often: soon enough
// for a board that re-enumerates after a jump, cheap enough to run always.
constexpr unsigned long kPollIntervalMs = 500;

// Serves libusb's hotplug callback with a thread that handles libusb events,
// and posts a device-change message per arrival or removal. Where libusb
// offers no hotplug events, the thread scans the bus instead and posts the
// same messages for the boards that came or went between two scans.
class ZorvUsbDeviceNotifier : public QThread
{
public:
    ZorvUsbDeviceNotifier(QObject *recipient, libusb_context *context, uint16_t vendor)
        : recipient(recipient)
        , context(context)
        , vendor(vendor)
    {
        setObjectName(QStringLiteral("ZorvUsbDeviceNotifier"));
    }

    ~ZorvUsbDeviceNotifier() override
    {
        for (libusb_device *device : qAsConst(seen))
            libusb_unref_device(device);
    }

    void start_watching()
    {
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        // No enumeration here: the monitor scans the bus itself once it is
        // registered.
        registered = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)
                  && libusb_hotplug_register_callback(context, libusb_hotplug_event(events),
                                                      libusb_hotplug_flag(0), vendor,
                                                      LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                                      &ZorvUsbDeviceNotifier::on_hotplug, this, &callback)
                         == LIBUSB_SUCCESS;
        if (!registered) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        QCoreApplication::translate("ZorvUsbDeviceNotifier",
                                                    "libusb reports no hotplug events: boards that arrive or leave "
                                                    "are found by scanning the bus every %1 ms")
                            .arg(kPollIntervalMs));
            // The boards there now are the monitor's first scan; only
            // changes from here on are posted.
            scan_changes(false);
        }
        start();
    }

    void stop_watching()
    {
        {
            QMutexLocker guard(&wake_mutex);
            stopping.store(true);
            wake.wakeAll();
        }
        if (registered) {
            libusb_hotplug_deregister_callback(context, callback);
            registered = false;
            // Wakes the event thread out of its wait; the flag stays set
            // until the thread has seen it, so a wake-up before the wait is
            // not lost.
            libusb_interrupt_event_handler(context);
        }
        wait();
    }

protected:
    void run() override
    {
        while (!stopping.load()) {
            if (registered) {
                // The interval only bounds how long a missed wake-up could
                // delay the stop; events themselves end the wait at once.
                timeval interval{1, 0};
                libusb_handle_events_timeout_completed(context, &interval, nullptr);
            } else {
                QMutexLocker guard(&wake_mutex);
                if (!stopping.load())
                    wake.wait(&wake_mutex, kPollIntervalMs);
                guard.unlock();
                if (!stopping.load())
                    scan_changes(true);
            }
        }
    }

private:
    // Runs in whichever thread handles libusb events at that moment; it only
    // posts.
    static int LIBUSB_CALL on_hotplug(libusb_context *, libusb_device *device,
                                      libusb_hotplug_event event, void *user_data)
    {
        auto *self = static_cast<ZorvUsbDeviceNotifier *>(user_data);
        if (!self->stopping.load())
            self->post(device, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        return 0; // stay registered
    }

    void post(libusb_device *device, bool arrived)
    {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
            return;
        const QString instance = QStringLiteral("%1&%2")
                                     .arg(libusb_get_bus_number(device), 3, 10, QLatin1Char('0'))
                                     .arg(libusb_get_device_address(device), 3, 10, QLatin1Char('0'));
        QCoreApplication::postEvent(
            recipient,
            ZorvUsbDeviceChangeEvent::make(
                arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                usb_interface_name(descriptor.idVendor, descriptor.idProduct, instance)));
    }

    // Compares the vendor's boards on the bus with those of the last scan.
    // The last scan's devices are held by a reference each, so a device
    // object that left is never mistaken for a new one at its address.
    void scan_changes(bool post_changes)
    {
        QList<libusb_device *> now;
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS
                && descriptor.idVendor == vendor)
                now.append(list[i]);
        }
        for (int i = 0; i < seen.size();) {
            if (now.contains(seen[i])) {
                ++i;
                continue;
            }
            if (post_changes)
                post(seen[i], false);
            libusb_unref_device(seen.takeAt(i));
        }
        for (libusb_device *device : qAsConst(now)) {
            if (seen.contains(device))
                continue;
            seen.append(libusb_ref_device(device));
            if (post_changes)
                post(device, true);
        }
        if (list)
            libusb_free_device_list(list, 1);
    }

    QObject *recipient;
    libusb_context *context;
    uint16_t vendor;
    libusb_hotplug_callback_handle callback = 0;
    bool registered = false;
    std::atomic<bool> stopping{false};
    // Scanning without hotplug events.
    QMutex wake_mutex;
    QWaitCondition wake;
    QList<libusb_device *> seen;
};

} // namespace

HDEVNOTIFY register_device_notification(QObject *recipient,
                                        const DEV_BROADCAST_DEVICEINTERFACE_W *filter,
                                        libusb_context *context, uint16_t vendor)
{
    if (!recipient || !filter || !context || filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE
        || !same_guid(filter->dbcc_classguid, ZORV_GUID_DEVINTERFACE_USB_DEVICE))
        return nullptr;
    auto *notifier = new ZorvUsbDeviceNotifier(recipient, context, vendor);
    notifier->start_watching();
    return notifier;
}

bool unregister_device_notification(HDEVNOTIFY handle)
{
    auto *notifier = static_cast<ZorvUsbDeviceNotifier *>(handle);
    if (!notifier)
        return false;
    notifier->stop_watching();
    delete notifier;
    return true;
}

#endif

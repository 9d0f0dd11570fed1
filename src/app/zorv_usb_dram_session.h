#ifndef ZORV_USB_DRAM_SESSION_H
#define ZORV_USB_DRAM_SESSION_H

#include "zorv_usb_device_info.h"
#include "zorv_usb_device_struct.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QLibrary;
class QTimer;
struct libusb_device;

// The one function of the DRAM-init library: the board, the interface to use
// and the board configuration file; non-zero when the DRAM is initialised.
typedef uint8_t (*DramInitFunction)(libusb_device *device, uint8_t interfaceNumber,
                                    const char *configFile);

// Brings one board from its USB boot ROM into the boot loader: DRAM through
// the DRAM-init library, then the HAL and boot-loader images and the
// board-info record word by word, the jump, and the wait for the board to
// leave the bus. Lives in a thread of its own; works on deep copies of the
// row's record and of its device-info entry. The manager's entry is never
// touched here: what was written into the board is reported by
// device_info_updated, and the manager records it on the GUI thread.
class ZorvUsbDramInitSession : public QObject
{
    Q_OBJECT

public:
    enum ImageKind {
        IMAGE_KIND_HAL = 1, // written at hal_address
        IMAGE_KIND_BLD = 2, // written at bld_address, boot media patched in
        IMAGE_KIND_BOARD_INFO = 3, // the board-info record, written at board_info_address
    };

    // Longest wait for the board to leave the bus after the jump.
    static constexpr int REINIT_WAIT_MS = 5000;
    // Pause after the HAL and after the boot-loader image.
    static constexpr int IMAGE_SETTLE_MS = 1000;
    // Byte offset of the boot-media word in the boot-loader image.
    static constexpr int BOOT_MEDIA_OFFSET = 60;

    ZorvUsbDramInitSession(ZorvUsbDeviceData *data, const ZorvUsbDeviceInfo *info,
                           QObject *parent = nullptr);
    ~ZorvUsbDramInitSession() override;

    bool init_dram(ZorvUsbDeviceData *record);
    DramInitFunction load_dram_init_function(const QString *library, const QString *symbol);
    bool load_hal(ZorvUsbDevice *device, const QString &path);
    bool load_bld(ZorvUsbDevice *device, const QString &path);
    bool write_image(ZorvUsbDevice *device, const QString &path, uint32_t kind);
    bool write_board_info(ZorvUsbDevice *device);

    const ZorvUsbDeviceData *device_data() const { return data; }

    // For tests only: called on the session's thread with an image's path
    // after its check, before it is opened; null for none.
    static void set_image_checked_hook_for_tests(void (*hook)(const QString &image));

signals:
    void transfer_finished();
    void finished(bool result, int init_mode);
    void update_session_progress(char *node, ZorvUsbProgStage stage);
    // The board-info record written into the board of `node`, whose
    // device-info entry carries `board_tag`.
    void device_info_updated(QString node, quint32 board_tag, quint32 magic, quint32 init_mode);

public slots:
    void start();
    void usb_reinit_timeout();
    void on_usb_removed(QString node);

private:
    // Whether the HAL image (when there is one), the boot loader and the
    // board-info record (when there is one) stay below 4 GiB where they are
    // written, checked before anything goes to the board; false, logged,
    // when one would pass it.
    bool images_fit(const ZorvUsbDevice *device, const QString &hal, const QString &bld);
    // Whether `size` bytes of `kind`, written word by word from `address`,
    // stay below 4 GiB; false, logged with `path`, when they would pass it.
    bool image_fits(uint32_t kind, const QString &path, qint64 size, uint32_t address);
    void emit_stage(ZorvUsbProgStage stage);
    void finish(bool result);

    QTimer *timer;
    ZorvUsbDeviceData *data;
    ZorvUsbDeviceInfo *device_info; // own copy of the entry, or null
    QLibrary *library;
    bool ended = false; // finished was emitted
};

#endif // ZORV_USB_DRAM_SESSION_H

#ifndef ZORV_USB_FIRMWARE_SESSION_H
#define ZORV_USB_FIRMWARE_SESSION_H

#include "zorv_usb_device.h"
#include "zorv_usb_device_struct.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QTimer;
struct libusb_device_handle;

// Word 7 of the program parameters that asks for validation after programming
// (the Verify check box puts "7E57" into the last command edit).
constexpr uint32_t CMD7_VERIFY = 0x7E57;

// Programs one board that runs the boot loader's USB command mode: converts
// an ELF file when needed, sends the program parameter block, the
// firmware-info and board-info records and the image, counts down while the
// board programs its flash, and waits for the board to leave the bus.
// Lives in a thread of its own; works on a deep copy of the row's record.
class ZorvUsbFirmwareSession : public QObject
{
    Q_OBJECT

public:
    // Image chunks: each one bulk transfer (15 MiB), one on the bus at a
    // time, within Linux's default usbfs budget of 16 MiB.
    static constexpr int IMAGE_CHUNK_SIZE = 0xF00000;
    // Countdown: one second per this many bytes of the chosen firmware file.
    static constexpr qint64 PROGRAM_BYTES_PER_SECOND = 4000000;
    // Longest wait for the board to leave the bus after programming.
    static constexpr int VALIDATION_OR_REBOOT_WAIT_MS = 90000;
    // The firmware must not load below the firmware-info record plus this.
    static constexpr uint32_t MEMFWPROG_MIN_DISTANCE = 0x10000;
    // Image words: where the board leaves its result, and where it expects the
    // program parameter block.
    static constexpr qint64 IMAGE_MEMFWRESULT_OFFSET = 64;
    static constexpr qint64 IMAGE_MEMFWCMD_OFFSET = 80;

    explicit ZorvUsbFirmwareSession(ZorvUsbDeviceData *data, QObject *parent = nullptr);
    ~ZorvUsbFirmwareSession() override;

    const ZorvUsbDeviceData *device_data() const { return data; }

    // For tests only: called on the session's thread with the image's path
    // after its check, before it is opened; null for none.
    static void set_image_checked_hook_for_tests(void (*hook)(const QString &image));

signals:
    void transfer_finished();
    void finished(bool result, int init_mode);
    void update_session_progress(char *node, ZorvUsbProgStage stage, int remainTime);
    void update_session_progress(char *node, ZorvUsbProgStage stage);

public slots:
    void start();
    void on_usb_removed(QString node);

private slots:
    void wait_validation_or_reboot_timeout();
    void emit_program_finish(ZorvUsbFwInfo &firmInfo);

private:
    bool read_image_addresses(const QString &path, uint32_t &memfwcmd, uint32_t &memfwresult);
    // The board memory that the image's words and its load address name, for
    // an image of `size` bytes on the bus: false, logged, when the words lie
    // below the DRAM start or a block or the image would pass 4 GiB.
    bool image_fits(const QString &firmware, uint32_t memfwcmd, uint32_t memfwresult, qint64 size);
    bool send_block(ZorvUsbDevice *device, uint32_t address, const uint8_t *block, int length);
    class ImageReader;
    // Opens the image with its buffers; false, logged, when either cannot be had.
    static bool open_image(ImageReader &image, const QString &path);
    bool send_image(ZorvUsbDevice *device, const QString &path, ImageReader &image);
    // Sends the image, already opened by `image`, on a handle of its own.
    bool transfer_image_file(ZorvUsbDevice *device, const QString &path, ImageReader &image);
    // The chunks of the image on an open, claimed handle; the bytes sent,
    // zero tail included (short of the whole after a failure, logged).
    qint64 send_chunks(libusb_device_handle *handle, ZorvUsbDevice *device, ImageReader &image,
                       const QString &path);

    bool verify_requested() const;
    void emit_stage(ZorvUsbProgStage stage);
    void finish(bool result);

    QTimer *timer;
    ZorvUsbDeviceData *data;
    bool ended = false; // finished was emitted
};

#endif // ZORV_USB_FIRMWARE_SESSION_H

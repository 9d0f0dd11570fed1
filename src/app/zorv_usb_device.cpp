#include "zorv_usb_device.h"

#include "zorv_usb_device_monitor_win32.h"
#include "zorv_usb_log.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QtEndian>

#include <libusb.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>

// Blocks and records travel as host structures: the host is little-endian,
// like the wire.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "host byte order must match the wire");

namespace {

std::atomic<unsigned int> bulk_timeout_ms{USB_BULK_TIMEOUT_MS};

// The nodes of the boards on the bus whose open was refused for want of
// rights, and told so.
QMutex refused_mutex;
QSet<QString> refused_nodes;

// Messages of the identification reads share the device manager's translator;
// each text is marked with QT_TRANSLATE_NOOP in that context for lupdate.
QString tr_manager(const char *text)
{
    return QCoreApplication::translate("ZorvUsbDevManager", text);
}

QString hex8(uint32_t value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// Bit 7 of an endpoint address marks the IN direction.
constexpr uint8_t kEndpointDirIn = 0x80;

// Boot-ROM requests: vendor requests 0 on the control endpoint.
constexpr uint8_t kBootRequestIn = 0xC0;  // device to host, vendor, device
constexpr uint8_t kBootRequestOut = 0x40; // host to device, vendor, device
constexpr uint8_t kBootRequest = 0;
constexpr int kBootWordSize = 4;
constexpr int kBootPayloadSize = 12; // command word, address, value

// One exchange of a single transfer, under the global USB lock.
bool single_transfer(ZorvUsbDevice *device, uint8_t endpoint, uint8_t *data, int length)
{
    if (!device || !device->usb_device)
        return false;
    std::lock_guard<ZorvUsbDevice> hold(*device);
    libusb_device_handle *handle = usb_open_claimed(device);
    if (!handle)
        return false;
    const bool ok = bulk_transfer(handle, endpoint, data, length);
    libusb_release_interface(handle, device->interface_number);
    libusb_close(handle);
    return ok;
}

bool send_command(ZorvUsbDevice *device, ZorvUsbCommandBlock &command)
{
    return bulk_send(device, command.bytes(), USB_COMMAND_SIZE);
}

bool receive_response(ZorvUsbDevice *device, ZorvUsbResponseBlock &response)
{
    response = ZorvUsbResponseBlock();
    return bulk_receive_response(device, response.bytes(), USB_RESPONSE_SIZE);
}

// The read sequence: "Ready To Send", check the announced length, "Send
// Data", the data phase, the final response. `length` is what the caller
// expects the board to announce.
bool read_sequence(ZorvUsbDevice *device, uint32_t partition, uint32_t address,
                   uint8_t *buffer, uint32_t length)
{
    ZorvUsbCommandBlock command;
    command.word[1] = USB_CMD_READY_TO_SEND;
    command.word[2] = USB_CMD_ARG_READ;
    command.word[3] = partition;
    if (partition == PARTITION_ID_MEM) {
        command.word[4] = address;
        command.word[5] = length;
    }

    ZorvUsbResponseBlock response;
    if (!send_command(device, command) || !receive_response(device, response)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr_manager(QT_TRANSLATE_NOOP("ZorvUsbDevManager", "Failed sending command \"Ready To Send\"!")));
        return false;
    }
    if (response.length != length) {
        if (partition == PARTITION_ID_PTB)
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        QStringLiteral("Invalid length: %1!").arg(response.length));
        else
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, QStringLiteral("Invalid length!"));
        return false;
    }
    const uint32_t announced_crc = response.crc;

    command.word[1] = USB_CMD_SEND_DATA;
    command.word[2] = USB_CMD_ARG_READ;
    if (!send_command(device, command)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, QStringLiteral("Failed sending command!"));
        return false;
    }

    // A data phase that did not arrive whole fails the read: the buffer
    // holds nothing to check, whatever crc the board announced.
    if (length > 0 && !bulk_receive(device, buffer, int(length)))
        return false;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), buffer, length);

    if (!receive_response(device, response))
        return false;
    return response.status == 0 && crc == announced_crc;
}

} // namespace

QString program_result_partition(int word)
{
    static const char *const names[] = {"bst", "bld", "ptb", "spl", "pba", "pri", "sec", "bak",
                                        "rmd", "rom", "dsp", "lnx", "swp", "add", "adc"};
    const int index = word - PROGRAM_RESULT_FIRST;
    if (index < 0 || index >= int(sizeof(names) / sizeof(names[0])))
        return QString();
    return QString::fromLatin1(names[index]);
}

QString program_result_text(uint32_t code)
{
    static const char *const texts[] = {
        "Program OK",           "Wrong Magic Number", "Invalid Length",
        "Invalid CRC32 Code",   "Invalid Version Number", "Invalid Version Date",
        "Program Image Failed", "Get PTB Failed",     "Set PTB Failed",
        "Chunk Header Error"};
    if (code < sizeof(texts) / sizeof(texts[0]))
        return QString::fromLatin1(texts[code]);
    return QStringLiteral("Unknown");
}

unsigned int bulk_transfer_timeout()
{
    return bulk_timeout_ms.load();
}

void set_bulk_transfer_timeout(unsigned int milliseconds)
{
    bulk_timeout_ms.store(milliseconds);
}

bool bulk_transfer(libusb_device_handle *handle, uint8_t endpoint, uint8_t *data, int length,
                   int *error_code, int *piece)
{
    if (error_code)
        *error_code = LIBUSB_ERROR_INVALID_PARAM;
    if (!handle || !data || length < 1)
        return false;

    int whole = length; // the longest single transfer, when the caller keeps none
    int &longest = piece ? *piece : whole;
    int refused = 0; // the first attempt usbfs refused, told once a smaller one goes
    int done = 0;
    int timeouts = 0;
    int empty_transfers = 0;
    int rc = LIBUSB_SUCCESS;
    while (done < length && timeouts + empty_transfers < USB_BULK_MAX_ATTEMPTS) {
        const int attempt = qMin(length - done, qMax(longest, 1));
        int transferred = 0;
        rc = libusb_bulk_transfer(handle, endpoint, data + done, attempt, &transferred,
                                  bulk_transfer_timeout());
        // What moved has moved, also in an attempt that timed out or failed:
        // starting again at the old position would send or read it twice.
        if (transferred > 0)
            done += qMin(transferred, length - done);
        if (rc == LIBUSB_SUCCESS) {
            if (transferred <= 0) {
                ++empty_transfers;
            } else if (refused) {
                log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                            QCoreApplication::translate("ZorvUsbDevice",
                                                        "The host has no USB transfer memory for %1 bytes at once; "
                                                        "sending %2 bytes at a time.")
                                .arg(refused)
                                .arg(attempt));
                refused = 0;
            }
        } else if (rc == LIBUSB_ERROR_TIMEOUT) {
            ++timeouts;
        } else if (rc == LIBUSB_ERROR_NO_MEM && attempt > USB_NO_MEM_MIN_PIECE) {
            // usbfs has not this much memory left for transfers (other
            // programs hold part of it): go on in smaller transfers.
            if (!refused)
                refused = attempt;
            longest = attempt > USB_NO_MEM_PIECE ? USB_NO_MEM_PIECE : qMax(attempt / 2, USB_NO_MEM_MIN_PIECE);
        } else {
            log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                        QStringLiteral("libusb_bulk_transfer: %1, %2 bytes transfered through endpoint %3!")
                            .arg(QString::fromLatin1(libusb_error_name(rc)))
                            .arg(done)
                            .arg(endpoint));
            if (rc == LIBUSB_ERROR_NO_MEM)
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                            QCoreApplication::translate("ZorvUsbDevice",
                                                        "The host has no USB transfer memory left for %1 bytes: close "
                                                        "other programs that use USB devices, or raise the usbcore "
                                                        "parameter usbfs_memory_mb.")
                                .arg(attempt));
            if (error_code)
                *error_code = rc;
            return false;
        }
    }

    if (done < length) {
        if (rc == LIBUSB_ERROR_TIMEOUT) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        QStringLiteral("libusb_bulk_transfer failed, tried %1 times in total %2 seconds!")
                            .arg(USB_BULK_MAX_ATTEMPTS)
                            .arg(USB_BULK_MAX_ATTEMPTS * int(USB_BULK_TIMEOUT_MS / 1000)));
        } else {
            // The board kept answering without data.
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        QCoreApplication::translate("ZorvUsbDevice",
                                                    "libusb_bulk_transfer moved no data through endpoint %1, %2 of "
                                                    "%3 bytes transfered after %4 attempts!")
                            .arg(endpoint)
                            .arg(done)
                            .arg(length)
                            .arg(USB_BULK_MAX_ATTEMPTS));
            rc = LIBUSB_ERROR_IO;
        }
    }
    if (error_code)
        *error_code = rc;
    return done == length;
}

bool bulk_send(ZorvUsbDevice *device, const uint8_t *data, int length)
{
    if (!device)
        return false;
    // libusb takes one buffer for both directions; an OUT transfer only reads it.
    return single_transfer(device, device->out_endpoint, const_cast<uint8_t *>(data), length);
}

bool bulk_receive(ZorvUsbDevice *device, uint8_t *data, int length)
{
    if (!device)
        return false;
    return single_transfer(device, device->in_endpoint, data, length);
}

bool bulk_receive_response(ZorvUsbDevice *device, uint8_t *response, int length)
{
    if (!device || !response || length < int(sizeof(uint32_t)))
        return false;
    if (!bulk_receive(device, response, length))
        return false;
    return qFromLittleEndian<uint32_t>(response) == USB_RESPONSE_SIGNATURE;
}

bool read_board_id(ZorvUsbDevice *device, uint32_t *board_id)
{
    if (!device || !board_id)
        return false;
    ZorvUsbCommandBlock command;
    command.word[1] = USB_CMD_GET_BOARD_ID;
    command.word[2] = USB_CMD_ARG_BOARD_ID;
    ZorvUsbResponseBlock response;
    if (!send_command(device, command) || !receive_response(device, response))
        return false;
    *board_id = response.length;
    return true;
}

bool read_device_memory(ZorvUsbDevice *device, uint32_t address, uint8_t *buffer, int length)
{
    if (!device || !buffer || length < 1)
        return false;
    return read_sequence(device, PARTITION_ID_MEM, address, buffer, uint32_t(length));
}

bool read_device_ptb(ZorvUsbDeviceData *data)
{
    if (!data)
        return false;
    // Read aside: a failed read must not leave a half-written table in the
    // record, since that table is later sent back to the board.
    QByteArray table(ZorvUsbLayout::kPtbSize, '\0');
    if (!read_sequence(&data->device, PARTITION_ID_PTB, 0,
                       reinterpret_cast<uint8_t *>(table.data()), uint32_t(table.size())))
        return false;
    memcpy(data->ptb, table.constData(), size_t(table.size()));
    return true;
}

bool read_program_result(ZorvUsbDevice *device, uint32_t *block)
{
    if (!device || !block)
        return false;
    ZorvUsbFwInfo info;
    if (!read_device_memory(device, device->addresses.fw_info_address,
                            reinterpret_cast<uint8_t *>(&info), int(sizeof(info)))
        || info.magic != FW_INFO_MAGIC)
        return false;
    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                QStringLiteral("Magic: %1, Firmware Program Result Address: %2")
                    .arg(info.magic)
                    .arg(hex8(info.memfwresult)));
    if (!read_device_memory(device, info.memfwresult, reinterpret_cast<uint8_t *>(block),
                            PROGRAM_RESULT_WORDS * int(sizeof(uint32_t))))
        return false;
    return block[0] == PROGRAM_RESULT_MAGIC;
}

bool usb_boot_read_word(libusb_device_handle *handle, uint32_t address, uint32_t *value)
{
    if (!handle)
        return false;
    int rc = LIBUSB_SUCCESS;
    if (value) {
        uint8_t data[kBootWordSize] = {};
        rc = libusb_control_transfer(handle, kBootRequestIn, kBootRequest, uint16_t(address >> 16),
                                     uint16_t(address & 0xFFFF), data, kBootWordSize,
                                     USB_BOOT_TIMEOUT_MS);
        if (rc == kBootWordSize) {
            *value = qFromLittleEndian<uint32_t>(data);
            return true;
        }
    }
    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                QStringLiteral("usb_ctrl_transfer_data error: %1")
                    .arg(QString::fromLatin1(libusb_error_name(rc))));
    return false;
}

namespace {

bool boot_request_out(libusb_device_handle *handle, uint32_t command, uint32_t address,
                      uint32_t value)
{
    uint8_t payload[kBootPayloadSize];
    qToLittleEndian<uint32_t>(command, payload);
    qToLittleEndian<uint32_t>(address, payload + 4);
    qToLittleEndian<uint32_t>(value, payload + 8);
    const int rc = libusb_control_transfer(handle, kBootRequestOut, kBootRequest, 0, 0, payload,
                                           kBootPayloadSize, USB_BOOT_TIMEOUT_MS);
    if (rc == kBootPayloadSize)
        return true;
    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                QStringLiteral("usb_ctrl_transfer_data error: %1")
                    .arg(QString::fromLatin1(libusb_error_name(rc))));
    return false;
}

} // namespace

bool usb_boot_write_word(libusb_device_handle *handle, uint32_t address, uint32_t value)
{
    if (!handle)
        return false;
    return boot_request_out(handle, USB_BOOT_CMD_WRITE, address, value);
}

int usb_open(libusb_device *device, libusb_device_handle **handle)
{
    const int rc = libusb_open(device, handle);
    if (rc != LIBUSB_ERROR_ACCESS)
        return rc;
    // Its identification, the board-id query and any session meet the same
    // refusal while the board stays on the bus: told once.
    const QString node = usb_node_name(usb_bus_text(libusb_get_bus_number(device)),
                                       usb_bus_text(libusb_get_device_address(device)));
    QMutexLocker guard(&refused_mutex);
    if (!refused_nodes.contains(node)) {
        refused_nodes.insert(node);
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QCoreApplication::translate("ZorvUsbDevManager",
                                                "No permission to open %1: install the udev rule %2 "
                                                "(copy it to /etc/udev/rules.d, then run \"udevadm "
                                                "control --reload-rules && udevadm trigger\" as root) "
                                                "and plug the board in again")
                        .arg(node, QStringLiteral(ZORV_UDEV_RULE_FILE)));
    }
    return rc;
}

void usb_open_forget(const QString &node)
{
    QMutexLocker guard(&refused_mutex);
    refused_nodes.remove(node);
}

libusb_device_handle *usb_open_claimed(ZorvUsbDevice *device)
{
    libusb_device_handle *handle = nullptr;
    if (!device || !device->usb_device || usb_open(device->usb_device, &handle) != LIBUSB_SUCCESS)
        return nullptr;
    if (libusb_claim_interface(handle, device->interface_number) != LIBUSB_SUCCESS) {
        libusb_close(handle);
        return nullptr;
    }
    return handle;
}

libusb_device_handle *usb_boot_open(ZorvUsbDevice *device)
{
    if (!device)
        return nullptr;
    std::unique_lock<ZorvUsbDevice> hold(*device);
    libusb_device_handle *handle = usb_open_claimed(device);
    // An open board keeps the lock until usb_boot_close.
    if (handle)
        hold.release();
    return handle;
}

void usb_boot_close(ZorvUsbDevice *device, libusb_device_handle *handle, bool board_may_be_gone)
{
    if (!device || !handle)
        return;
    // The lock that usb_boot_open left held goes on return.
    std::lock_guard<ZorvUsbDevice> hold(*device, std::adopt_lock);
    const int rc = libusb_release_interface(handle, device->interface_number);
    if (rc != LIBUSB_SUCCESS && !(board_may_be_gone && rc == LIBUSB_ERROR_NO_DEVICE))
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QStringLiteral("Failed to release %1 interface %2")
                        .arg(QString::fromLatin1(device->node ? device->node : ""))
                        .arg(device->interface_number));
    libusb_close(handle);
}

bool usb_boot_jump(ZorvUsbDevice *device, uint32_t address)
{
    libusb_device_handle *handle = usb_boot_open(device);
    if (!handle)
        return false;
    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__,
                QStringLiteral("Jumpping to address %1").arg(hex8(address)));
    const bool ok = boot_request_out(handle, USB_BOOT_CMD_JUMP, address, 0);
    // A board that took the jump leaves the bus, maybe before its interface
    // is released: that release finds no device, as the jump asked.
    usb_boot_close(device, handle, ok);
    return ok;
}

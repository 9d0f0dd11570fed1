#include "zorv_usb_firmware_session.h"

#include "zorv_elf.h"
#include "zorv_usb_log.h"
#include "zorv_usb_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtEndian>

#include <libusb.h>
#include <zlib.h>

#include <cstring>
#include <future>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

QString hex8(uint32_t value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

// Images whose size is a multiple of 64 bytes go with 32 zero bytes behind
// them: the boot loader's data phase must not end on a whole packet.
const qint64 IMAGE_PACKET_MULTIPLE = 64;
const int IMAGE_ZERO_TAIL = 32;

int zero_tail(qint64 size)
{
    return size % IMAGE_PACKET_MULTIPLE == 0 ? IMAGE_ZERO_TAIL : 0;
}

// One chunk of an image, ready for the bus: mapped from the file, or copied.
struct ImageChunk
{
    uint8_t *data = nullptr;
    int length = 0;
    uchar *mapped = nullptr;         // mapped through the QFile
    void *area = nullptr;            // mapped with its zero tail behind it
    size_t area_size = 0;
    std::unique_ptr<uint8_t[]> copy; // read into a buffer
};

// The image file, handed to the bus chunk by chunk. Chunks are mapped from
// the file, so no copy stands between the file and the bus (the last chunk of
// an image with a zero tail over a zero-filled area); a chunk that cannot be
// mapped is read into a buffer of its own.
class ImageSource
{
public:
    bool open(const QString &path)
    {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        file_size = file.size();
        zero_bytes = zero_tail(file_size);
        return true;
    }
    bool is_open() const { return file.isOpen(); }
    qint64 size() const { return file_size; }
    int tail() const { return zero_bytes; }

    // The chunk at `offset`; `touch` brings its pages in at once.
    ImageChunk prepare(qint64 offset, bool touch)
    {
        ImageChunk chunk;
        const qint64 length = std::min<qint64>(ZorvUsbFirmwareSession::IMAGE_CHUNK_SIZE, file_size - offset);
        if (length <= 0)
            return chunk;
        const bool with_tail = zero_bytes && offset + length == file_size;
        if (!with_tail && (chunk.mapped = file.map(offset, length)))
            chunk.data = chunk.mapped;
        else if (with_tail)
            map_with_tail(chunk, offset, length);
        if (chunk.data) {
            chunk.length = int(length + (with_tail ? zero_bytes : 0));
            // Bring the pages in now, while the chunk before is on the bus.
            if (touch)
                populate(chunk.data, length);
            return chunk;
        }
        chunk.copy.reset(new uint8_t[size_t(length + zero_bytes)]);
        qint64 got = 0;
        if (file.seek(offset)) {
            while (got < length) {
                const qint64 n = file.read(reinterpret_cast<char *>(chunk.copy.get()) + got, length - got);
                if (n <= 0)
                    break;
                got += n;
            }
        }
        if (got == length && with_tail) {
            memset(chunk.copy.get() + length, 0, size_t(zero_bytes));
            got += zero_bytes;
        }
        chunk.data = chunk.copy.get();
        chunk.length = int(got);
        return chunk;
    }

    void release(ImageChunk &chunk)
    {
        if (chunk.mapped)
            file.unmap(chunk.mapped);
        chunk.mapped = nullptr;
#ifdef Q_OS_UNIX
        if (chunk.area)
            munmap(chunk.area, chunk.area_size);
#endif
        chunk.area = nullptr;
    }

private:
    // Maps the pages of a mapped chunk in ahead of the transfer. Nothing here
    // reads the mapping itself: a file cut short meanwhile makes this call or
    // the transfer fail, where a read of the memory would stop the program.
    static void populate(const uint8_t *data, qint64 length)
    {
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_READ)
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(data) + uintptr_t(length);
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_READ);
#else
        Q_UNUSED(data);
        Q_UNUSED(length);
#endif
    }

    // The last chunk of an image that needs zero bytes behind it, mapped so
    // that they follow it in memory: the file's part over a zero-filled
    // anonymous area. A file's last page reads as zeros past its end, and the
    // size is a multiple of 64, so the 32 bytes lie either there or on the
    // anonymous page behind. Elsewhere the chunk is read into a buffer.
    void map_with_tail(ImageChunk &chunk, qint64 offset, qint64 length)
    {
#ifdef Q_OS_UNIX
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        if (offset % qint64(page) != 0)
            return;
        const size_t file_span = (size_t(length) + page - 1) / page * page;
        const size_t span = (size_t(length) + size_t(zero_bytes) + page - 1) / page * page;
        void *area = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            return;
        if (mmap(area, file_span, PROT_READ, MAP_SHARED | MAP_FIXED, file.handle(), off_t(offset)) == MAP_FAILED) {
            munmap(area, span);
            return;
        }
        chunk.area = area;
        chunk.area_size = span;
        chunk.data = static_cast<uint8_t *>(area);
#else
        Q_UNUSED(chunk);
        Q_UNUSED(offset);
        Q_UNUSED(length);
#endif
    }

    QFile file;
    qint64 file_size = 0;
    int zero_bytes = 0;
};

} // namespace

// The image of one send: its file, and its first chunk made ready while the
// commands before the data phase go out.
struct ZorvUsbFirmwareSession::ImageFeed
{
    ~ImageFeed()
    {
        // A first chunk that was never sent.
        if (first.valid()) {
            ImageChunk chunk = first.get();
            source.release(chunk);
        }
    }

    ImageSource source;
    std::future<ImageChunk> first;
};

ZorvUsbFirmwareSession::ZorvUsbFirmwareSession(ZorvUsbDeviceData *record, QObject *parent)
    : QObject(parent), timer(new QTimer(this)), data(new ZorvUsbDeviceData(*record))
{
    // Progress crosses threads with these types.
    qRegisterMetaType<ZorvUsbProgStage>("ZorvUsbProgStage");
    qRegisterMetaType<char *>("char*");
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ZorvUsbFirmwareSession::wait_validation_or_reboot_timeout);
}

ZorvUsbFirmwareSession::~ZorvUsbFirmwareSession()
{
    delete timer;
    delete data;
}

bool ZorvUsbFirmwareSession::verify_requested() const
{
    return data->cmd[7] == CMD7_VERIFY && data->device.init_mode != INIT_MODE_NORMAL;
}

void ZorvUsbFirmwareSession::emit_stage(ZorvUsbProgStage stage)
{
    emit update_session_progress(data->device.node, stage);
}

void ZorvUsbFirmwareSession::finish(bool result)
{
    if (ended)
        return;
    ended = true;
    emit finished(result, int(data->device.init_mode));
}

void ZorvUsbFirmwareSession::start()
{
    const QString firmware = data->firmware_path ? *data->firmware_path : QString();
    const QString node = QString::fromLatin1(data->device.node);
    ZorvUsbAddressTable &addresses = data->device.addresses;

    // The image to send: the chosen file, or the image converted from it.
    QString image;
    bool converted = false;
    bool usable = false;
    {
        ZorvElf elf;
        uint32_t load_address = addresses.memfwprog_address;
        const QString *path = data->firmware_path ? elf.convert(firmware, &load_address) : nullptr;
        if (path) {
            image = *path;
            converted = path != &firmware;
        }
        usable = path != nullptr;

        if (load_address != addresses.memfwprog_address) {
            log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                        tr("Firmware %1 has different memfwprog start address: 0x%2, default address is 0x%3.")
                            .arg(firmware, hex8(load_address), hex8(addresses.memfwprog_address)));
            const uint32_t lowest = addresses.fw_info_address + MEMFWPROG_MIN_DISTANCE;
            if (load_address < lowest) {
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                            tr("memfwprog address 0x%1 read from %2 is invalid, the address should be at least greater than 0x%3!")
                                .arg(hex8(load_address), firmware, hex8(lowest)));
                usable = false;
            } else {
                addresses.set_memfwprog_address(load_address);
            }
        }
    }

    if (!usable) {
        // The firmware cannot be used.
        emit_stage(PROG_STAGE_FAILED);
        const QString name = QFileInfo(firmware).fileName();
        if (!firmware.isEmpty() && QFileInfo::exists(firmware))
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("%1 is an invalid ELF file!").arg(name));
        else
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("File %1 doesn't exist!").arg(name));
        emit transfer_finished();
        finish(false);
    } else {
        ZorvUsbFwInfo fw_info;
        fw_info.magic = FW_INFO_MAGIC;
        fw_info.memfwcmd = 0xFFFFFFFF;
        fw_info.memfwresult = 0xFFFFFFFF;
        ZorvUsbBoardInfoRecord board_info;
        board_info.magic = BOARD_INFO_MAGIC;
        board_info.init_mode = verify_requested() ? INIT_MODE_TEST : INIT_MODE_STOP;
        board_info.board_tag = 0;
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QString("Binary file is %1").arg(image));

        ZorvUsbDevice *device = &data->device;
        bool ok = read_image_addresses(image, fw_info.memfwcmd, fw_info.memfwresult);
        if (ok) {
            data->stamp_program_parameters();
            ok = send_block(device, fw_info.memfwcmd, data->program_parameters(),
                            data->program_parameters_size())
              && send_block(device, addresses.fw_info_address,
                            reinterpret_cast<const uint8_t *>(&fw_info), sizeof(fw_info))
              && send_block(device, addresses.board_info_address,
                            reinterpret_cast<const uint8_t *>(&board_info), sizeof(board_info))
              && send_image(device, image);
        }
        if (ok) {
            log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("%1 Transfer finished successfully!").arg(node));
            emit transfer_finished();
            emit_program_finish(fw_info);
        } else {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("%1 Transfer failed!").arg(node));
            emit_stage(PROG_STAGE_FAILED);
            emit transfer_finished();
            finish(false);
        }
    }

    // A converted image lies alone in its own folder: remove both.
    if (converted) {
        const QFileInfo info(image);
        const bool removed = (!info.exists() || QFile::remove(image))
                          && (!info.dir().exists() || QDir().rmdir(info.absolutePath()));
        if (!removed)
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("Failed removing %1, please remove it manually!").arg(info.absoluteFilePath()));
    }
}

void ZorvUsbFirmwareSession::emit_program_finish(ZorvUsbFwInfo &firmInfo)
{
    Q_UNUSED(firmInfo);
    const qint64 size = data->firmware_path ? QFileInfo(*data->firmware_path).size() : 0;
    const qint64 seconds = size / PROGRAM_BYTES_PER_SECOND;
    for (qint64 i = 0; i < seconds; ++i) {
        emit update_session_progress(data->device.node, PROG_STAGE_PROGRAM_PROGRESS, int(seconds - i));
        sleep_ms(1000);
    }
    emit_stage(verify_requested() ? PROG_STAGE_WAIT_VALIDATION : PROG_STAGE_WAIT_REBOOT);
    timer->start(VALIDATION_OR_REBOOT_WAIT_MS);
}

void ZorvUsbFirmwareSession::on_usb_removed(QString node)
{
    if (ended || node != QString::fromLatin1(data->device.node))
        return;
    timer->stop();
    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("%1 is removed!").arg(node));
    finish(true);
}

void ZorvUsbFirmwareSession::wait_validation_or_reboot_timeout()
{
    if (ended)
        return;
    const QString node = QString::fromLatin1(data->device.node);
    if (verify_requested()) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Waiting for validation of %1 timeout!").arg(node));
        emit_stage(PROG_STAGE_VERIFY_FAILED);
    } else {
        log_message(LOG_LEVEL_WARN, __LINE__, __FILE__, tr("Waiting for reboot of %1 timeout!").arg(node));
        emit_stage(PROG_STAGE_REBOOT_FAILED);
    }
    finish(false);
}

bool ZorvUsbFirmwareSession::read_image_addresses(const QString &path, uint32_t &memfwcmd,
                                                  uint32_t &memfwresult)
{
    memfwcmd = 0xFFFFFFFF;
    memfwresult = 0xFFFFFFFF;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to open file %1!").arg(path));
        return false;
    }
    if (file.size() <= IMAGE_MEMFWCMD_OFFSET) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Invalid binary file %1").arg(path));
        return false;
    }

    // One little-endian address word of the image at its offset.
    auto read_address = [&file](qint64 offset, const QString &readFailed, uint32_t *address) {
        uint32_t word = 0;
        if (!file.seek(offset)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to seek offset %1 bytes!").arg(offset));
            return false;
        }
        if (file.read(reinterpret_cast<char *>(&word), 4) != 4) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, readFailed);
            return false;
        }
        *address = qFromLittleEndian(word);
        return true;
    };

    if (!read_address(IMAGE_MEMFWRESULT_OFFSET, tr("Failed to read memfwresult address!"), &memfwresult))
        return false;
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Memfwresult address is 0x%1").arg(hex8(memfwresult)));
    if (!read_address(IMAGE_MEMFWCMD_OFFSET, tr("Failed to read memfwcmd address!"), &memfwcmd))
        return false;
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Memfwcmd address is 0x%1").arg(hex8(memfwcmd)));
    return true;
}

bool ZorvUsbFirmwareSession::send_block(ZorvUsbDevice *device, uint32_t address,
                                        const uint8_t *block, int length)
{
    if (!device || !block || length <= 0 || address == 0xFFFFFFFF) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Invalid parameters!"));
        return false;
    }

    device->lock();
    libusb_device_handle *handle = nullptr;
    if (!device->usb_device || libusb_open(device->usb_device, &handle) != LIBUSB_SUCCESS) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed to open USB device: %1!").arg(QString::fromLatin1(device->node)));
        device->unlock();
        return false;
    }
    if (libusb_claim_interface(handle, device->interface_number) != LIBUSB_SUCCESS) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed to claim USB interface %1").arg(device->interface_number));
        libusb_close(handle);
        device->unlock();
        return false;
    }

    const QString node = QString::fromLatin1(device->node);
    ZorvUsbCommandBlock command;
    command.word[1] = USB_CMD_READY_TO_RECEIVE;
    command.word[2] = USB_CMD_ARG_BLOCK;
    command.word[3] = address;
    ZorvUsbResponseBlock response;
    bool ok = false;
    if (!bulk_transfer(handle, device->out_endpoint, command.bytes(), USB_COMMAND_SIZE)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed sending firmware program parameters!"));
    } else if (!bulk_transfer(handle, device->in_endpoint, response.bytes(), USB_RESPONSE_SIZE)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed receiving response from %1!").arg(node));
    } else if (response.status != 0) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Received response from %1, but result is failed!").arg(node));
    } else {
        command.word[1] = USB_CMD_START_TO_RECEIVE;
        command.word[2] = uint32_t(crc32(crc32(0L, Z_NULL, 0), block, uInt(length)));
        if (!bulk_transfer(handle, device->out_endpoint, command.bytes(), USB_COMMAND_SIZE)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to send \"start to receive data\" command!"));
        } else {
            emit_stage(PROG_STAGE_PREPARING);
            // The transfer functions take a writable buffer; the block is only read.
            uint8_t *bytes = const_cast<uint8_t *>(block);
            response = ZorvUsbResponseBlock();
            if (!bulk_transfer(handle, device->out_endpoint, bytes, length)
                || !bulk_transfer(handle, device->in_endpoint, response.bytes(), USB_RESPONSE_SIZE)) {
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed sending data %1 bytes!").arg(length));
            } else if (response.status != 0) {
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Error has occured during data transportation!"));
            } else {
                emit_stage(PROG_STAGE_DOWNLOAD_PROGRESS);
                ok = true;
            }
        }
    }

    if (libusb_release_interface(handle, device->interface_number) != LIBUSB_SUCCESS)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed to release interface %1").arg(device->interface_number));
    libusb_close(handle);
    device->unlock();
    return ok;
}

bool ZorvUsbFirmwareSession::send_image(ZorvUsbDevice *device, const QString &path)
{
    if (!QFileInfo::exists(path)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("File %1 does not exist!").arg(path));
        return false;
    }
    if (!device) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Invalid usb device!"));
        return false;
    }

    ImageFeed feed;
    if (feed.source.open(path))
        feed.first = std::async(std::launch::async, [&feed] { return feed.source.prepare(0, true); });

    const QString node = QString::fromLatin1(device->node);
    const uint32_t load_address = data->device.addresses.memfwprog_address;
    ZorvUsbCommandBlock command;
    command.word[1] = USB_CMD_READY_TO_RECEIVE;
    command.word[2] = USB_CMD_ARG_IMAGE;
    command.word[3] = load_address;
    command.word[4] = load_address;
    ZorvUsbResponseBlock response;
    if (!bulk_send(device, command.bytes(), USB_COMMAND_SIZE)
        || !bulk_receive_response(device, response.bytes(), USB_RESPONSE_SIZE)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to send ready to receive data command!"));
        return false;
    }
    // A refusal here is no failure: the board takes the image all the same.
    if (response.status == 0) {
        log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("%1 is ready to receive data!").arg(node));
        emit_stage(PROG_STAGE_READY_TO_RECEIVE);
    }

    command.word[1] = USB_CMD_START_TO_RECEIVE;
    command.word[2] = image_crc(path);
    if (!bulk_send(device, command.bytes(), USB_COMMAND_SIZE)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to send start to receive data command!"));
        return false;
    }

    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("%1 is about to receive data!").arg(node));
    emit_stage(PROG_STAGE_DOWNLOADING);

    if (!transfer_image_file(device, path, feed.source.is_open() ? &feed : nullptr)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed sending data to %1!").arg(node));
        return false;
    }

    response = ZorvUsbResponseBlock();
    if (!bulk_receive_response(device, response.bytes(), USB_RESPONSE_SIZE)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to receive response from %1").arg(node));
        return false;
    }
    if (response.status != 0) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Error has occured during data transportation!"));
        return false;
    }
    emit_stage(PROG_STAGE_PROGRAMMING);
    return true;
}

bool ZorvUsbFirmwareSession::transfer_image_file(ZorvUsbDevice *device, const QString &path, ImageFeed *feed)
{
    device->lock();
    libusb_device_handle *handle = nullptr;
    int rc = device->usb_device ? libusb_open(device->usb_device, &handle) : LIBUSB_ERROR_NO_DEVICE;
    if (rc != LIBUSB_SUCCESS) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QString("libusb_open: ") + QString::fromLatin1(libusb_error_name(rc)));
        device->unlock();
        return false;
    }
    rc = libusb_claim_interface(handle, device->interface_number);
    if (rc != LIBUSB_SUCCESS) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QString("libusb_claim_interface: ") + QString::fromLatin1(libusb_error_name(rc)));
        libusb_close(handle);
        device->unlock();
        return false;
    }

    const QString node = QString::fromLatin1(device->node);
    bool ok = false;
    ImageFeed own;
    if (!feed && own.source.open(path)) {
        feed = &own;
        feed->first = std::async(std::launch::deferred, [feed] { return feed->source.prepare(0, false); });
    }
    if (feed) {
        ImageSource &source = feed->source;
        const qint64 size = source.size();
        log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("%1 starts to receive data!").arg(node));

        // The next chunk is made ready while the current one goes over the
        // bus; at most two chunks are held at a time.
        qint64 offset = 0; // file bytes sent
        qint64 total = 0;  // bytes sent, zero tail included
        ImageChunk chunk = feed->first.get();
        while (chunk.length > 0) {
            const qint64 file_bytes = std::min<qint64>(chunk.length, size - offset);
            std::future<ImageChunk> ahead;
            if (offset + file_bytes < size)
                ahead = std::async(std::launch::async, [&source, offset, file_bytes] {
                    return source.prepare(offset + file_bytes, true);
                });
            int error = LIBUSB_SUCCESS;
            const bool moved = bulk_transfer(handle, device->out_endpoint, chunk.data, chunk.length, &error);
            // The file is touched by one thread at a time: release after the join.
            ImageChunk next = ahead.valid() ? ahead.get() : ImageChunk();
            source.release(chunk);
            if (!moved) {
                source.release(next);
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                            tr("Failed transffering file %1 through USB: %2!")
                                .arg(path, QString::fromLatin1(libusb_error_name(error))));
                break;
            }
            emit_stage(PROG_STAGE_DOWNLOAD_PROGRESS);
            offset += file_bytes;
            total += chunk.length;
            chunk = std::move(next);
        }
        ok = total == size + source.tail();
    }

    if (libusb_release_interface(handle, device->interface_number) != LIBUSB_SUCCESS)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed to release %1 interface %2").arg(node).arg(device->interface_number));
    libusb_close(handle);
    device->unlock();
    return ok;
}

uint32_t ZorvUsbFirmwareSession::image_crc(const QString &path)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    if (!QFileInfo::exists(path)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to open file %1!").arg(path));
        return uint32_t(crc);
    }
    QFile file(path);
    const int tail = zero_tail(QFileInfo(path).size());
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        std::unique_ptr<char[]> buffer(new char[CRC_READ_SIZE]);
        qint64 n;
        while ((n = file.read(buffer.get(), CRC_READ_SIZE)) > 0)
            crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer.get()), uInt(n));
    }
    if (tail) {
        const Bytef zeros[IMAGE_ZERO_TAIL] = {};
        crc = crc32(crc, zeros, IMAGE_ZERO_TAIL);
    }
    return uint32_t(crc);
}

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

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

} // namespace

// The image file, handed to the bus chunk by chunk. The whole file is mapped
// once, with the zero tail over a zero-filled area behind it, so no copy
// stands between the file and the bus; a chunk's pages are brought in while
// the chunk before it is on the bus and let go once the chunk after next is
// handed over, so no more than three chunks count against the program's
// memory. A file that cannot be mapped goes through a ring of three chunk
// buffers instead, each read while the chunks before it are on the bus. The
// program never reads the mapping itself: a file cut short during a send
// fails the transfer instead of stopping the program.
class ZorvUsbFirmwareSession::ImageSource
{
public:
    static constexpr int RING = IMAGE_CHUNKS_IN_FLIGHT + 1;
    // A PMD-mapped large page (x86-64 and arm64 with 4 KiB pages).
    static constexpr size_t LARGE_PAGE = size_t(2) << 20;

    ~ImageSource()
    {
#ifdef Q_OS_UNIX
        if (reservation)
            munmap(reservation, reservation_size);
#endif
        for (std::unique_ptr<uint8_t[]> &buffer : buffers)
            buffer.reset();
    }

    bool open(const QString &path)
    {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        file_size = file.size();
        zero_bytes = zero_tail(file_size);
        map_whole();
        return true;
    }
    bool is_open() const { return file.isOpen(); }
    qint64 size() const { return file_size; }
    int tail() const { return zero_bytes; }

    // File bytes of the chunk at `offset`, and its length on the bus (the
    // last chunk carries the zero tail).
    qint64 file_bytes(qint64 offset) const
    {
        return std::max<qint64>(0, std::min<qint64>(IMAGE_CHUNK_SIZE, file_size - offset));
    }
    int bus_length(qint64 offset) const
    {
        const qint64 bytes = file_bytes(offset);
        return int(bytes + (bytes > 0 && offset + bytes == file_size ? zero_bytes : 0));
    }

    bool mapped() const { return area != nullptr; }

    // Maps the pages of the chunk at `offset` ahead of the bus, so the bus
    // need not fault them in. Best effort: what cannot be brought in (a file
    // cut short) is left to fail the transfer.
    void bring_in(qint64 offset) const
    {
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_READ)
        if (area && offset < file_size)
            advise(offset, MADV_POPULATE_READ);
#else
        Q_UNUSED(offset);
#endif
    }

    // The chunk at `offset` for the bus: in the mapping, or read into ring
    // buffer `slot` (whatever that held must be off the bus). Null when it
    // cannot be read whole. One thread at a time.
    uint8_t *ready(qint64 offset, int slot)
    {
        if (area)
            return static_cast<uint8_t *>(area) + offset;
        const qint64 bytes = file_bytes(offset);
        const int length = bus_length(offset);
        std::unique_ptr<uint8_t[]> &buffer = buffers[slot % RING];
        if (!buffer)
            buffer.reset(new (std::nothrow) uint8_t[size_t(std::min<qint64>(IMAGE_CHUNK_SIZE, file_size) + IMAGE_ZERO_TAIL)]);
        if (!buffer)
            return nullptr;
        qint64 got = 0;
        if (file.seek(offset)) {
            while (got < bytes) {
                const qint64 n = file.read(reinterpret_cast<char *>(buffer.get()) + got, bytes - got);
                if (n <= 0)
                    break;
                got += n;
            }
        }
        if (got != bytes)
            return nullptr;
        memset(buffer.get() + bytes, 0, size_t(length - bytes));
        return buffer.get();
    }

    // Lets the pages of a chunk that is off the bus go (the file stays cached).
    void let_go(qint64 offset) const
    {
#ifdef Q_OS_UNIX
        if (area)
            advise(offset, MADV_DONTNEED);
#else
        Q_UNUSED(offset);
#endif
    }

private:
#ifdef Q_OS_UNIX
    void advise(qint64 offset, int advice) const
    {
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(area) + uintptr_t(offset)) & ~(page - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(area) + uintptr_t(offset + bus_length(offset));
        madvise(reinterpret_cast<void *>(begin), end - begin, advice);
    }
#endif

    // The file over a zero-filled anonymous area one page longer: a file's
    // last page reads as zeros past its end, and the size is a multiple of
    // 64, so the 32 bytes of the tail lie either there or on the page behind.
    void map_whole()
    {
#ifdef Q_OS_UNIX
        if (file_size <= 0 || quint64(file_size) > quint64(SIZE_MAX / 2))
            return;
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t file_span = (size_t(file_size) + page - 1) / page * page;
        const size_t span = file_span + page + LARGE_PAGE;
        void *reserved = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (reserved == MAP_FAILED)
            return;
        // The file starts on a large-page boundary, so the kernel can map
        // the cache's large folios whole: the bus reads them much faster.
        const uintptr_t start =
            (reinterpret_cast<uintptr_t>(reserved) + LARGE_PAGE - 1) & ~uintptr_t(LARGE_PAGE - 1);
        if (mmap(reinterpret_cast<void *>(start), file_span, PROT_READ, MAP_SHARED | MAP_FIXED, file.handle(), 0)
            == MAP_FAILED) {
            munmap(reserved, span);
            return;
        }
        area = reinterpret_cast<void *>(start);
        reservation = reserved;
        reservation_size = span;
#endif
    }

    QFile file;
    qint64 file_size = 0;
    int zero_bytes = 0;
    void *area = nullptr; // the file's first byte
    void *reservation = nullptr;
    size_t reservation_size = 0;
    std::unique_ptr<uint8_t[]> buffers[RING];
};

namespace {

// One chunk queued on the bus.
struct QueuedChunk
{
    libusb_transfer *transfer = nullptr;
    qint64 offset = 0;
    int length = 0;
    int completed = 0; // set by the transfer's callback

    static void LIBUSB_CALL on_done(libusb_transfer *transfer)
    {
        static_cast<QueuedChunk *>(transfer->user_data)->completed = 1;
    }
};

// The libusb error code of a finished transfer; 0 when all its bytes moved.
int transfer_error(const libusb_transfer *transfer)
{
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return transfer->actual_length == transfer->length ? LIBUSB_SUCCESS : LIBUSB_ERROR_IO;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_INTERRUPTED;
    default: return LIBUSB_ERROR_IO;
    }
}

} // namespace

// The image of one send: its file, with the chunks that go on the bus first
// brought in (read into the ring, or their mapped pages brought in) while the
// commands before the data phase go out.
struct ZorvUsbFirmwareSession::ImageFeed
{
    ~ImageFeed()
    {
        if (first.valid())
            first.wait();
        if (pager.joinable()) {
            {
                std::lock_guard<std::mutex> guard(pages_mutex);
                pages_stop = true;
            }
            pages_wake.notify_one();
            pager.join();
        }
    }

    // Starts bringing in the first chunks: for a mapped file, a pager thread
    // brings in the pages of the first chunks and then of each chunk that
    // handing_over() lets in; otherwise the first chunks are read into the
    // ring.
    void read_ahead()
    {
        if (source.mapped()) {
            pages_allowed = IMAGE_CHUNKS_IN_FLIGHT;
            try {
                pager = std::thread([this] { bring_in_allowed(); });
            } catch (const std::system_error &) {
                // Without a pager the bus faults the pages in itself.
            }
            return;
        }
        first = std::async(std::launch::async, [this] {
            for (int index = 0; index < IMAGE_CHUNKS_IN_FLIGHT; ++index) {
                const qint64 offset = qint64(index) * IMAGE_CHUNK_SIZE;
                if (offset < source.size())
                    ready[index] = source.ready(offset, index);
            }
        });
    }

    // The chunk `index` if it was read ahead, else null.
    uint8_t *take(int index)
    {
        if (first.valid())
            first.get();
        if (index >= IMAGE_CHUNKS_IN_FLIGHT)
            return nullptr;
        uint8_t *data = ready[index];
        ready[index] = nullptr;
        return data;
    }

    // Chunk `index` goes on the bus: the pager may bring in the chunk behind
    // it, and no longer needs to bring in this one or any before it.
    void handing_over(int index)
    {
        if (!pager.joinable())
            return;
        {
            std::lock_guard<std::mutex> guard(pages_mutex);
            pages_from = index + 1;
            pages_allowed = index + 2;
        }
        pages_wake.notify_one();
    }

    ImageSource source;
    std::future<void> first;
    uint8_t *ready[IMAGE_CHUNKS_IN_FLIGHT] = {};

private:
    // The pager: the allowed chunks one after the other, until the file ends.
    void bring_in_allowed()
    {
        std::unique_lock<std::mutex> lock(pages_mutex);
        for (int index = 0;; ++index) {
            pages_wake.wait(lock, [&] { return pages_stop || std::max(index, pages_from) < pages_allowed; });
            index = std::max(index, pages_from);
            const qint64 offset = qint64(index) * IMAGE_CHUNK_SIZE;
            if (pages_stop || offset >= source.size())
                return;
            lock.unlock();
            source.bring_in(offset);
            lock.lock();
        }
    }

    std::thread pager;
    std::mutex pages_mutex;
    std::condition_variable pages_wake;
    int pages_from = 0;    // the first chunk the pager may bring in
    int pages_allowed = 0; // and the chunk behind the last one
    bool pages_stop = false;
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
        feed.read_ahead();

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
    if (!feed && own.source.open(path))
        feed = &own;
    if (feed) {
        log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("%1 starts to receive data!").arg(node));
        const qint64 total = send_chunks(handle, device, *feed, path);
        ok = total == feed->source.size() + feed->source.tail();
    }

    if (libusb_release_interface(handle, device->interface_number) != LIBUSB_SUCCESS)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed to release %1 interface %2").arg(node).arg(device->interface_number));
    libusb_close(handle);
    device->unlock();
    return ok;
}

qint64 ZorvUsbFirmwareSession::send_chunks(libusb_device_handle *handle, ZorvUsbDevice *device, ImageFeed &feed,
                                           const QString &path)
{
    // With the device's context known, the next chunk waits on the bus while
    // one completes; otherwise one chunk goes at a time, by the transfer rule.
    ImageSource &source = feed.source;
    libusb_context *context = device->usb_context;
    const int depth = context ? IMAGE_CHUNKS_IN_FLIGHT : 1;
    // A queued chunk cannot be sent again after a time-out, so it gets at
    // once the whole patience that the transfer rule gives a transfer.
    const unsigned int chunk_timeout = bulk_transfer_timeout() * unsigned(USB_BULK_MAX_ATTEMPTS);

    qint64 total = 0; // bytes sent, zero tail included
    qint64 next = 0;  // file offset of the next chunk to queue
    int index = 0;    // its number, which names its ring buffer
    int error = LIBUSB_SUCCESS;
    std::deque<QueuedChunk> queued;
    // The next ring buffer, read while the chunks before it are on the bus.
    // The file is touched by one thread at a time.
    std::future<uint8_t *> ahead;
    qint64 sent_offset = -1; // a chunk off the bus whose pages are still held
    auto fail = [&](int code) {
        if (error == LIBUSB_SUCCESS)
            error = code;
    };

    while (error == LIBUSB_SUCCESS && (next < source.size() || !queued.empty())) {
        // Queue chunks up to the depth.
        while (error == LIBUSB_SUCCESS && next < source.size() && int(queued.size()) < depth) {
            const int length = source.bus_length(next);
            uint8_t *data = ahead.valid() ? ahead.get() : feed.take(index);
            if (!data)
                data = source.ready(next, index);
            if (!data) {
                fail(LIBUSB_ERROR_IO);
                break;
            }
            // The chunk that left the bus before this one goes, and the one
            // behind this one may come in, so no more than three chunks are
            // held. A ring buffer is read, and the pages of a mapped chunk
            // are brought in, while the chunks before it are on the bus:
            // handing a chunk over can take as long as the chunk takes to move.
            if (sent_offset >= 0)
                source.let_go(sent_offset);
            sent_offset = -1;
            feed.handing_over(index);
            const qint64 after = next + source.file_bytes(next);
            if (!source.mapped() && after < source.size() && index + 1 >= IMAGE_CHUNKS_IN_FLIGHT) {
                const int slot = index + 1;
                ahead = std::async(std::launch::async, [&source, after, slot] { return source.ready(after, slot); });
            }
            if (!context) {
                int code = LIBUSB_SUCCESS;
                if (!bulk_transfer(handle, device->out_endpoint, data, length, &code))
                    fail(code);
                else
                    queued.push_back(QueuedChunk{nullptr, next, length, 1});
            } else {
                queued.emplace_back();
                QueuedChunk &chunk = queued.back();
                chunk.offset = next;
                chunk.length = length;
                chunk.transfer = libusb_alloc_transfer(0);
                int code = LIBUSB_ERROR_NO_MEM;
                if (chunk.transfer) {
                    libusb_fill_bulk_transfer(chunk.transfer, handle, device->out_endpoint, data, length,
                                              &QueuedChunk::on_done, &chunk, chunk_timeout);
                    code = libusb_submit_transfer(chunk.transfer);
                }
                if (code != LIBUSB_SUCCESS) {
                    libusb_free_transfer(chunk.transfer);
                    queued.pop_back();
                    fail(code);
                }
            }
            next += source.file_bytes(next);
            ++index;
        }
        if (queued.empty())
            break;

        // The oldest chunk ends.
        QueuedChunk &oldest = queued.front();
        if (oldest.transfer) {
            while (!oldest.completed)
                libusb_handle_events_completed(context, &oldest.completed);
            const int code = transfer_error(oldest.transfer);
            libusb_free_transfer(oldest.transfer);
            oldest.transfer = nullptr;
            if (code != LIBUSB_SUCCESS) {
                fail(code);
                break;
            }
        }
        emit_stage(PROG_STAGE_DOWNLOAD_PROGRESS);
        total += oldest.length;
        // Let go when the next chunk is handed over; behind the last one, the
        // chunks still held go with the mapping, after the board's answer.
        sent_offset = oldest.offset;
        queued.pop_front();
    }

    // After a failure, the chunks still on the bus are called back and waited
    // for before their buffers go.
    for (QueuedChunk &chunk : queued) {
        if (chunk.transfer && !chunk.completed)
            libusb_cancel_transfer(chunk.transfer);
    }
    for (QueuedChunk &chunk : queued) {
        if (!chunk.transfer)
            continue;
        while (!chunk.completed)
            libusb_handle_events_completed(context, &chunk.completed);
        libusb_free_transfer(chunk.transfer);
    }
    if (ahead.valid())
        ahead.wait();
    if (error != LIBUSB_SUCCESS)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed transffering file %1 through USB: %2!")
                        .arg(path, QString::fromLatin1(libusb_error_name(error))));
    return total;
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

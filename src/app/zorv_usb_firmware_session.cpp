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

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace {

// What of the board's identity the partition table sent with a download
// leaves blank: its serial number, and its MAC addresses when every one is
// zero. A table without interpreted fields leaves nothing blank.
struct BlankIdentity
{
    bool serial = false;
    bool macs = false;
};

BlankIdentity blank_identity(const ZorvUsbDeviceData &data)
{
    const int version = data.device.ptb_version;
    const int serial = ptb_serial_offset(version);
    BlankIdentity blank;
    if (serial < 0)
        return blank;
    blank.serial = ptb_read_serial(data.ptb, serial).isEmpty();
    blank.macs = true;
    for (int i = 0; i < ZorvUsbLayout::kMacCount && blank.macs; ++i) {
        const uint8_t *mac = data.ptb + ptb_mac_offset(version, i);
        blank.macs = std::all_of(mac, mac + ZorvUsbLayout::kMacSize, [](uint8_t byte) { return byte == 0; });
    }
    return blank;
}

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

// Called between the image's check and its opening (tests only).
std::atomic<void (*)(const QString &)> image_checked_hook{nullptr};

// A chunk buffer of its own pages, in place from the start and given back to
// the system when it goes (not kept by the allocator for the life of the
// session's thread). Where the system offers them, the pages are large ones:
// the host copies a submitted transfer from them with far fewer page walks.
class ChunkBuffer
{
public:
    ChunkBuffer() = default;
    ChunkBuffer(const ChunkBuffer &) = delete;
    ChunkBuffer &operator=(const ChunkBuffer &) = delete;
    ~ChunkBuffer() { release(); }

    void release()
    {
#ifdef Q_OS_UNIX
        if (mapping)
            munmap(mapping, mapping_size);
        mapping = nullptr;
        mapping_size = 0;
#else
        owned.reset();
#endif
        bytes = nullptr;
    }

    // The buffer, `size` bytes when first asked for; null when the memory
    // cannot be had.
    uint8_t *get(size_t size)
    {
        if (bytes)
            return bytes;
#ifdef Q_OS_UNIX
        // Whole large pages, on a large-page boundary.
        const size_t length = (size + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
        void *area = mmap(nullptr, length + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            return nullptr;
        mapping = area;
        mapping_size = length + LARGE_PAGE;
        bytes = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(area) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1));
#ifdef MADV_HUGEPAGE
        madvise(bytes, length, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
        // Fault the pages in now, not while a chunk is on the bus.
        madvise(bytes, length, MADV_POPULATE_WRITE);
#endif
#else
        owned.reset(new (std::nothrow) uint8_t[size]);
        bytes = owned.get();
#endif
        return bytes;
    }

private:
    // A PMD-mapped large page (x86-64 and arm64 with 4 KiB pages).
    static constexpr uintptr_t LARGE_PAGE = uintptr_t(2) << 20;

    uint8_t *bytes = nullptr;
#ifdef Q_OS_UNIX
    void *mapping = nullptr;
    size_t mapping_size = 0;
#else
    std::unique_ptr<uint8_t[]> owned;
#endif
};

} // namespace

// The image file, read chunk by chunk into two buffers: while one chunk is
// on the bus, the next one is read into the other buffer on a thread of its
// own, so a real bus never waits for the disk between chunks. Only one chunk
// is on the bus at a time: the host's usbfs budget for transfers in flight
// (16 MiB by default) takes one chunk, not two. The crc pass before the
// transfer goes through the same buffers: the session's thread takes no
// memory of its own for it (the C library would keep such a block for the
// life of the thread's arena, one per board).
class ZorvUsbFirmwareSession::ImageReader
{
public:
    ~ImageReader() { release(); }

    // Gives the buffers back and closes the file, once the last chunk is on
    // the bus: a board that programs for minutes holds no image memory
    // while the next board's image goes out.
    void release()
    {
        if (pending.valid())
            pending.wait();
        pending = std::future<uint8_t *>();
        ahead_offset = -1;
        ahead_chunk = nullptr;
        for (ChunkBuffer &buffer : buffers)
            buffer.release();
        file.close();
    }

    // Why open() failed or take() gave no chunk.
    enum Failure { NONE, NO_MEMORY, FILE_SHORT, NO_FILE };

    bool open(const QString &path)
    {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            failed = NO_FILE;
            return false;
        }
        file_size = file.size();
        zero_bytes = zero_tail(file_size);
        // The buffers are made before any chunk is read, and before anything
        // goes to the board.
        for (int slot = 0; slot < (file_size > IMAGE_CHUNK_SIZE ? 2 : 1); ++slot) {
            if (!buffers[slot].get(buffer_size())) {
                failed = NO_MEMORY;
                file.close();
                return false;
            }
        }
        return true;
    }
    Failure failure() const { return failed; }

    qint64 size() const { return file_size; }
    int tail() const { return zero_bytes; }

    // Starts reading the chunk at `offset` into the buffer that is not on
    // the bus. Nothing past the end of the file.
    void read_ahead(qint64 offset)
    {
        if (offset >= file_size || ahead_offset >= 0)
            return;
        const int slot = next_slot;
        try {
            pending = std::async(std::launch::async, [this, offset, slot] { return read(offset, slot); });
            ahead_offset = offset;
        } catch (const std::system_error &) {
            // No thread: take() reads the chunk itself.
        }
    }

    // The crc of the bytes on the bus, zero tail included. The first chunk,
    // read ahead (or read now), stays in its buffer for take(0); the others
    // pass through the other buffer. A chunk that cannot be read whole ends
    // the pass: its take() fails the transfer before it goes out.
    uint32_t crc()
    {
        uLong crc = crc32(0L, Z_NULL, 0);
        if (ahead_offset != 0) {
            ahead();
            ahead_chunk = read(0, next_slot);
            ahead_offset = 0;
        }
        uint8_t *chunk = ahead();
        for (qint64 offset = 0; chunk;) {
            crc = crc32(crc, chunk, uInt(bus_length(offset)));
            offset += IMAGE_CHUNK_SIZE;
            chunk = offset < file_size ? read(offset, next_slot ^ 1) : nullptr;
        }
        return uint32_t(crc);
    }

    // The chunk at `offset`, with the zero tail behind the last one, and its
    // length on the bus; null when it cannot be read whole (a file cut short).
    uint8_t *take(qint64 offset, int *length)
    {
        uint8_t *chunk = ahead();
        if (ahead_offset != offset)
            chunk = read(offset, next_slot);
        ahead_offset = -1;
        ahead_chunk = nullptr;
        next_slot ^= 1;
        *length = bus_length(offset);
        return chunk;
    }

private:
    size_t buffer_size() const { return size_t(std::min<qint64>(IMAGE_CHUNK_SIZE, file_size) + IMAGE_ZERO_TAIL); }
    qint64 file_bytes(qint64 offset) const
    {
        return std::max<qint64>(0, std::min<qint64>(IMAGE_CHUNK_SIZE, file_size - offset));
    }
    int bus_length(qint64 offset) const
    {
        const qint64 bytes = file_bytes(offset);
        return int(bytes + (offset + bytes == file_size ? zero_bytes : 0));
    }

    // The chunk read ahead once its read is over (null when it failed or
    // none was started); the file is then free for this thread.
    uint8_t *ahead()
    {
        if (pending.valid())
            ahead_chunk = pending.get();
        return ahead_chunk;
    }

    uint8_t *read(qint64 offset, int slot)
    {
        uint8_t *buffer = buffers[slot].get(buffer_size());
        if (!buffer) {
            failed = NO_MEMORY;
            return nullptr;
        }
        const qint64 bytes = file_bytes(offset);
        qint64 got = 0;
        if (file.seek(offset)) {
            while (got < bytes) {
                const qint64 n = file.read(reinterpret_cast<char *>(buffer) + got, bytes - got);
                if (n <= 0)
                    break;
                got += n;
            }
        }
        if (got != bytes) {
            failed = FILE_SHORT;
            return nullptr;
        }
        memset(buffer + bytes, 0, size_t(bus_length(offset) - bytes));
        return buffer;
    }

    QFile file; // one thread at a time: ahead() waits for the read under way
    qint64 file_size = 0;
    int zero_bytes = 0;
    ChunkBuffer buffers[2];
    int next_slot = 0; // the buffer of the next chunk
    std::future<uint8_t *> pending; // the read ahead under way
    qint64 ahead_offset = -1;        // the chunk read ahead into next_slot, or -1
    uint8_t *ahead_chunk = nullptr;  // its buffer once read whole
    Failure failed = NONE; // set by read(), on whichever thread; seen after take()
};

void ZorvUsbFirmwareSession::set_image_checked_hook_for_tests(void (*hook)(const QString &image))
{
    image_checked_hook.store(hook);
}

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
        const QFileInfo info(firmware);
        const QString name = info.fileName();
        QFile file(firmware);
        if (firmware.isEmpty() || !info.exists())
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("File %1 doesn't exist!").arg(name));
        else if (info.isDir())
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("%1 is a folder, not a firmware file!").arg(name));
        else if (!file.open(QIODevice::ReadOnly))
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("Cannot read firmware file %1: %2!").arg(name, file.errorString()));
        else if (file.size() == 0)
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Firmware file %1 is empty!").arg(name));
        else
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("%1 is an invalid ELF file!").arg(name));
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
        // The image is checked against the board's memory before its
        // buffers are taken, and its size once open again: that size is what
        // goes on the bus, and the file may have changed in between (a build
        // rewriting it). The image and its buffers are had before anything
        // goes to the board; the transfer gives them back with the last
        // chunk, before the board programs.
        ImageReader reader;
        const qint64 file_size = QFileInfo(image).size();
        bool ok = read_image_addresses(image, fw_info.memfwcmd, fw_info.memfwresult)
               && image_fits(firmware, fw_info.memfwcmd, fw_info.memfwresult, file_size + zero_tail(file_size));
        void (*const hook)(const QString &) = image_checked_hook.load();
        if (ok && hook)
            hook(image);
        ok = ok && open_image(reader, image)
          && image_fits(firmware, fw_info.memfwcmd, fw_info.memfwresult, reader.size() + reader.tail());
        if (ok) {
            // The table goes to the board as it is: without Read PTB a
            // returning board gets the form's values, blank ones included.
            const BlankIdentity blank = blank_identity(*data);
            if (blank.serial || blank.macs)
                log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                            tr("%1: the download writes %2 to the board!")
                                .arg(node, !blank.macs     ? tr("an empty serial number")
                                           : !blank.serial ? tr("all-zero MAC addresses")
                                                           : tr("an empty serial number and all-zero MAC addresses")));
            data->stamp_program_parameters();
            ok = send_block(device, fw_info.memfwcmd, data->program_parameters(),
                            data->program_parameters_size())
              && send_block(device, addresses.fw_info_address,
                            reinterpret_cast<const uint8_t *>(&fw_info), sizeof(fw_info))
              && send_block(device, addresses.board_info_address,
                            reinterpret_cast<const uint8_t *>(&board_info), sizeof(board_info))
              && send_image(device, image, reader);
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

bool ZorvUsbFirmwareSession::image_fits(const QString &firmware, uint32_t memfwcmd, uint32_t memfwresult,
                                        qint64 size)
{
    // The image's words name where the board takes the parameter block and
    // leaves its result: both in the board's DRAM, whole below 4 GiB. A file
    // that is no image of this kind would have the board write wherever its
    // bytes point.
    const uint32_t dram_start = data->device.addresses.dram_start;
    const struct
    {
        const char *name;
        uint32_t address;
        int size;
    } blocks[] = {{"memfwcmd", memfwcmd, data->program_parameters_size()},
                  {"memfwresult", memfwresult, int(PROGRAM_RESULT_WORDS * sizeof(uint32_t))}};
    for (const auto &block : blocks) {
        if (block.address < dram_start) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("The %1 address 0x%2 in firmware %3 lies below the DRAM start 0x%4: "
                           "is it a firmware image of this board kind?")
                            .arg(QLatin1String(block.name), hex8(block.address), firmware, hex8(dram_start)));
            return false;
        }
        if (quint64(block.address) + quint64(block.size) > BOARD_ADDRESS_SPACE_END) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("The %1 address 0x%2 in firmware %3 leaves no room below 4 GiB for its %4 bytes!")
                            .arg(QLatin1String(block.name), hex8(block.address), firmware)
                            .arg(block.size));
            return false;
        }
    }

    // The image itself, from its load address: the kind's DRAM start and
    // start offset, or an ELF file's own address.
    const uint32_t load_address = data->device.addresses.memfwprog_address;
    if (quint64(load_address) + quint64(size) > BOARD_ADDRESS_SPACE_END) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Firmware %1 does not fit below 4 GiB: its %2 bytes at load address 0x%3 would pass 0xffffffff!")
                        .arg(firmware)
                        .arg(size)
                        .arg(hex8(load_address)));
        return false;
    }
    return true;
}

bool ZorvUsbFirmwareSession::send_block(ZorvUsbDevice *device, uint32_t address,
                                        const uint8_t *block, int length)
{
    if (!device || !block || length <= 0 || address == 0xFFFFFFFF) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Invalid parameters!"));
        return false;
    }

    std::lock_guard<ZorvUsbDevice> guard(*device);
    libusb_device_handle *handle = nullptr;
    if (!device->usb_device || usb_open(device->usb_device, &handle) != LIBUSB_SUCCESS) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed to open USB device: %1!").arg(QString::fromLatin1(device->node)));
        return false;
    }
    if (libusb_claim_interface(handle, device->interface_number) != LIBUSB_SUCCESS) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed to claim USB interface %1").arg(device->interface_number));
        libusb_close(handle);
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
    return ok;
}

bool ZorvUsbFirmwareSession::open_image(ImageReader &image, const QString &path)
{
    if (!QFileInfo::exists(path)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("File %1 does not exist!").arg(path));
        return false;
    }
    if (image.open(path))
        return true;
    if (image.failure() == ImageReader::NO_MEMORY)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("No memory to read file %1 for its transfer!").arg(path));
    else
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to open file %1!").arg(path));
    return false;
}

bool ZorvUsbFirmwareSession::send_image(ZorvUsbDevice *device, const QString &path, ImageReader &image)
{
    if (!device) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Invalid usb device!"));
        return false;
    }

    // The first chunk is read while the commands go out.
    image.read_ahead(0);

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
    command.word[2] = image.crc();
    if (!bulk_send(device, command.bytes(), USB_COMMAND_SIZE)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to send start to receive data command!"));
        return false;
    }

    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("%1 is about to receive data!").arg(node));
    emit_stage(PROG_STAGE_DOWNLOADING);

    if (!transfer_image_file(device, path, image)) {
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

bool ZorvUsbFirmwareSession::transfer_image_file(ZorvUsbDevice *device, const QString &path, ImageReader &image)
{
    std::lock_guard<ZorvUsbDevice> guard(*device);
    libusb_device_handle *handle = nullptr;
    int rc = device->usb_device ? usb_open(device->usb_device, &handle) : LIBUSB_ERROR_NO_DEVICE;
    if (rc != LIBUSB_SUCCESS) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QString("libusb_open: ") + QString::fromLatin1(libusb_error_name(rc)));
        return false;
    }
    rc = libusb_claim_interface(handle, device->interface_number);
    if (rc != LIBUSB_SUCCESS) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QString("libusb_claim_interface: ") + QString::fromLatin1(libusb_error_name(rc)));
        libusb_close(handle);
        return false;
    }

    const QString node = QString::fromLatin1(device->node);
    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("%1 starts to receive data!").arg(node));
    const bool ok = send_chunks(handle, device, image, path) == image.size() + image.tail();
    image.release(); // the last chunk is on the bus: no buffer while the board programs

    if (libusb_release_interface(handle, device->interface_number) != LIBUSB_SUCCESS)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed to release %1 interface %2").arg(node).arg(device->interface_number));
    libusb_close(handle);
    return ok;
}

qint64 ZorvUsbFirmwareSession::send_chunks(libusb_device_handle *handle, ZorvUsbDevice *device, ImageReader &image,
                                           const QString &path)
{
    // The longest transfer the host takes: a whole chunk, unless usbfs
    // refuses one for want of memory.
    int piece = IMAGE_CHUNK_SIZE + IMAGE_ZERO_TAIL;
    qint64 total = 0; // bytes sent, zero tail included
    int error = LIBUSB_SUCCESS;
    for (qint64 offset = 0; offset < image.size(); offset += IMAGE_CHUNK_SIZE) {
        int length = 0;
        uint8_t *chunk = image.take(offset, &length);
        if (!chunk) {
            if (image.failure() == ImageReader::NO_MEMORY)
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                            tr("No memory to read file %1 for its transfer!").arg(path));
            else
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                            tr("Failed reading file %1 at offset %2: it was cut short or cannot be read!")
                                .arg(path)
                                .arg(offset));
            break;
        }
        image.read_ahead(offset + IMAGE_CHUNK_SIZE);
        if (!bulk_transfer(handle, device->out_endpoint, chunk, length, &error, &piece))
            break;
        emit_stage(PROG_STAGE_DOWNLOAD_PROGRESS);
        total += length;
    }
    if (error != LIBUSB_SUCCESS)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Failed transffering file %1 through USB: %2!")
                        .arg(path, QString::fromLatin1(libusb_error_name(error))));
    return total;
}

/*
 * Runs one board job from start() to its closing signals, choosing the path by the record's init
 * type. In boot-loader mode each selected item goes through a command, answer, data and
 * closing-answer exchange; in USB mode the DRAM is initialised first and memory is then dumped or
 * tested word by word. Data that arrives ends up in write_dump_file(), which names the file after
 * the chip and the item. The loops poll stopping(), and request_stop() may be called from another
 * thread, so the stop flag is atomic and paired with a mutex and condition variable. init() has to
 * come before start().
 */
#include "zorv_usb_zorboot_session.h"

#include "zorv_usb_device.h"
#include "zorv_usb_dram_session.h"
#include "zorv_usb_log.h"
#include "zorv_usb_setting.h"
#include "zorv_usb_utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTime>
#include <QtEndian>

#include <libusb.h>
#include <zlib.h>

#include <atomic>
#include <memory>

namespace {

// One limit shared by all sessions. read_data() loads it again before each slice, so a change also
// reaches a read already under way.
std::atomic<unsigned int> read_timeout_ms{ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS};

// Pads with zeros to eight digits: 0x1000 becomes "00001000".
QString hex8(uint32_t value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

// A row's bar shows the share of its job done; 100 is for the job's end.
const quint64 PERCENT = 100;
// The last word or byte of a job would compute as 100, so emit_progress() caps the share here.
const int MAX_SHARE_BEFORE_END = 99;
// Each item of a partition read counts as this many units of the share, by
// the bytes of it that are in.
const quint64 ITEM_UNITS = 1000;

} // namespace

unsigned int ZorvUsbZorbootSession::data_read_timeout()
{
    return read_timeout_ms.load();
}

void ZorvUsbZorbootSession::set_data_read_timeout(unsigned int milliseconds)
{
    read_timeout_ms.store(milliseconds);
}

// The session owns this copy and deletes it in its destructor. The progress signals carry the
// copy's node pointer rather than its text, so a receiver may read through it only while the
// session lives.
ZorvUsbZorbootSession::ZorvUsbZorbootSession(ZorvUsbDeviceData *record, const QString &chip,
                                             QObject *parent)
    : QObject(parent), chipName(chip), data(new ZorvUsbDeviceData(*record))
{
    // Progress crosses threads with these types.
    qRegisterMetaType<ZorvUsbProgStage>("ZorvUsbProgStage");
    qRegisterMetaType<char *>("char*");
}

ZorvUsbZorbootSession::~ZorvUsbZorbootSession()
{
    delete data;
}

// Stores the job as given, without checking it. The checks come later, where the values are used:
// the read limit in run_memory_dump(), the supported commands in run_usb_mode_command().
void ZorvUsbZorbootSession::init(uint32_t cmd, uint32_t addr, uint32_t len, uint32_t count,
                                 uint32_t interval, const QString &folder)
{
    command = cmd;
    address = addr;
    length = len;
    memTestCount = count;
    memTestInterval = interval;
    location = folder;
}

void ZorvUsbZorbootSession::emit_stage(ZorvUsbProgStage stage)
{
    emit update_session_progress(data->device.node, stage);
}

void ZorvUsbZorbootSession::emit_progress(quint64 done, quint64 total)
{
    // With done 1500 of total 3000 the share is 50. A total of 0 gives 0 instead of a division by
    // zero.
    const int share = total ? int(qMin<quint64>(MAX_SHARE_BEFORE_END, done * PERCENT / total)) : 0;
    if (share == shown_share)
        return; // a report per word would flood the window with the same share
    shown_share = share;
    emit update_session_progress(data->device.node, PROG_STAGE_TRANSFER_PROGRESS, share);
}

void ZorvUsbZorbootSession::request_stop()
{
    // The flag is set under the mutex so that pause() cannot test it, miss the notification and
    // then sleep its full interval.
    std::lock_guard<std::mutex> guard(stop_mutex);
    stop_asked.store(true);
    stop_wake.notify_all();
}

bool ZorvUsbZorbootSession::stopping()
{
    if (!stop_asked.load())
        return false;
    // stop_told is a plain bool that keeps the warning to one line however often the loops poll,
    // so this method belongs to the session's own thread, unlike request_stop().
    if (!stop_told) {
        stop_told = true;
        log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                    tr("The board command on %1 is stopped!").arg(QString::fromLatin1(data->device.node)));
    }
    return true;
}

bool ZorvUsbZorbootSession::pause(int milliseconds)
{
    std::unique_lock<std::mutex> guard(stop_mutex);
    // The predicate ends the wait at once when a stop was asked for before it began, and sends the
    // thread back to sleep after a spurious wake-up.
    stop_wake.wait_for(guard, std::chrono::milliseconds(qMax(0, milliseconds)), [this] { return stop_asked.load(); });
    // Unlocked before stopping(), which may write to the log, so that request_stop() is not held
    // up meanwhile.
    guard.unlock();
    return !stopping();
}

// Runs the whole job in the calling thread. A stopped job, an invalid init type and a failed
// command all reach the same three closing signals, so a listener hears the end in each case, with
// ok false.
void ZorvUsbZorbootSession::start()
{
    bool ok = false;
    // Stopped before its turn came, nothing goes to the board.
    if (!stopping()) {
        switch (data->device.init_type) {
        case INIT_TYPE_ZORBOOT:
            ok = read_from_boot_loader();
            break;
        case INIT_TYPE_USB:
        case INIT_TYPE_DRAM:
            // Both init types share this path, as run_usb_mode_command() initialises the DRAM
            // itself before it touches memory.
            ok = run_usb_mode_command();
            break;
        default:
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, QString("Invalid device init type!"));
            break;
        }
    }
    emit_stage(ok ? PROG_STAGE_TRANSFER_DONE : PROG_STAGE_TRANSFER_FAILED);
    emit transfer_finished();
    emit finished(ok, int(data->device.init_mode));
}

QString ZorvUsbZorbootSession::cmd_to_string(uint32_t cmd)
{
    switch (cmd) {
    case CMD_MEM: return QString("mem");
    case CMD_BST: return QString("bst");
    case CMD_BLD: return QString("bld");
    case CMD_PRI: return QString("pri");
    case CMD_RMD: return QString("rmd");
    case CMD_ROM: return QString("rom");
    case CMD_DSP: return QString("dsp");
    case CMD_PTB: return QString("ptb");
    case CMD_TEST_MEM: return QString("test_mem");
    default: return QString("unknown");
    }
}

// Turns one command bit, not a mask of several, into the partition id sent to the board. A bit
// without a partition, such as CMD_TEST_MEM, gives 0xFFFFFFFF.
uint32_t ZorvUsbZorbootSession::translate_cmd(uint32_t cmd)
{
    switch (cmd) {
    case CMD_MEM: return PARTITION_ID_MEM;
    case CMD_BST: return PARTITION_ID_BST;
    case CMD_BLD: return PARTITION_ID_BLD;
    case CMD_PRI: return PARTITION_ID_PRI;
    case CMD_RMD: return PARTITION_ID_RMD;
    case CMD_ROM: return PARTITION_ID_ROM;
    case CMD_DSP: return PARTITION_ID_DSP;
    case CMD_PTB: return PARTITION_ID_PTB;
    default: return 0xFFFFFFFF;
    }
}

// Text of one item in file names and messages.
QString ZorvUsbZorbootSession::item_text(uint32_t cmd) const
{
    // cmd_to_string() is a non-const slot, though it changes nothing, hence the cast in this const
    // method. For address 0x1000 and length 256 the text is "mem_at_0x00001000_256bytes".
    auto *self = const_cast<ZorvUsbZorbootSession *>(this);
    if (cmd == CMD_MEM)
        return QString("%1_at_0x%2_%3bytes").arg(self->cmd_to_string(cmd), hex8(address)).arg(length);
    return self->cmd_to_string(cmd);
}

// Reads the selected items in order of their bits, lowest first. For each one, "Ready To Send" is
// answered with length and checksum, "Send Data" starts the data phase, and a closing answer
// brings the status. Files already written stay when a later item fails.
bool ZorvUsbZorbootSession::read_from_boot_loader()
{
    ZorvUsbDevice *device = &data->device;
    emit_stage(PROG_STAGE_TRANSFERRING);

    // The mask is 0x3FF, the ten command bits. Command 0x005 has two items and so 2000 units in
    // all; the second item starts at unit 1000, which is 50 percent.
    const quint64 items = quint64(qPopulationCount(command & ((1u << COMMAND_BITS) - 1)));
    quint64 item_number = 0;
    std::unique_ptr<uint8_t[]> buffer;
    for (uint32_t b = 0; b < uint32_t(COMMAND_BITS); ++b) {
        const uint32_t bit = 1u << b;
        if (!(command & bit))
            continue;
        if (stopping())
            return false;
        const quint64 item_start = ITEM_UNITS * item_number++;
        emit_progress(item_start, ITEM_UNITS * items);
        const QString item = item_text(bit);

        ZorvUsbCommandBlock block;
        block.word[1] = USB_CMD_READY_TO_SEND;
        block.word[2] = USB_CMD_ARG_READ;
        block.word[3] = translate_cmd(bit);
        block.word[4] = (command & CMD_MEM) ? address : 0;
        block.word[5] = (command & CMD_MEM) ? length : 0;
        ZorvUsbResponseBlock answer;
        if (!send_command(device, block.bytes(), USB_COMMAND_SIZE, EXCHANGE_TIMEOUT_S)
            || !read_answer(device, answer.bytes(), USB_RESPONSE_SIZE, EXCHANGE_TIMEOUT_S)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed sending command \"Ready To Send\"!"));
            if (bit == CMD_MEM)
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                            tr("Invalid memory address may be accessed, device needs to restart!"));
            return false;
        }

        // Both values are saved here because the answer block is cleared and filled again after
        // the data phase.
        const uint32_t size = answer.length;
        const uint32_t crc = answer.crc;
        // The board's answer sizes the buffer: a memory read must announce
        // exactly what was asked, and nothing may exceed the read limit.
        if (bit == CMD_MEM && size != length) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("Invalid length: %1, %2 bytes were requested!").arg(size).arg(length));
            return false;
        }
        if (size > MAX_READ_SIZE) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("%1 of %2 bytes is larger than %3 bytes!")
                            .arg(item.toUpper()).arg(size).arg(MAX_READ_SIZE));
            return false;
        }
        // Only the command words change. Partition, address and length stay in words 3 to 5 from
        // the first command.
        block.word[1] = USB_CMD_SEND_DATA;
        block.word[2] = USB_CMD_ARG_READ;
        if (size == 0)
            log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("%1 does not exist! Ignore...").arg(item.toUpper()));

        // This goes out for an empty item too, and its closing answer is read below, so the
        // exchange runs to its end before the next item begins.
        if (!send_command(device, block.bytes(), USB_COMMAND_SIZE, EXCHANGE_TIMEOUT_S)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed sending command \"Send Data\"!"));
            return false;
        }

        // Frees the previous item before the next is allocated, so that at most one item, up to
        // MAX_READ_SIZE, is held at a time.
        buffer.reset();
        bool complete = false;
        bool timed_out = false;
        if (size > 0) {
            buffer.reset(new uint8_t[size]);
            complete = read_data(device, buffer.get(), size, &timed_out, item_start, ITEM_UNITS * items);
        }
        // Asked before the time-out, so a stop is not reported as a read failure. An item that is
        // fully in is still checked and saved; the stop then takes effect at the next item.
        if (!complete && stopping())
            return false; // nothing is kept of an item cut short
        if (timed_out) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("Reading %1 from %2 timed out!").arg(item.toLower(), QString::fromLatin1(device->node)));
            return false;
        }

        // Starts from a fresh block so that nothing of the first answer can pass for part of the
        // closing one.
        answer = ZorvUsbResponseBlock();
        // read_answer() stands first in the condition so that the closing answer is fetched even
        // when the item is empty or its data fell short.
        if (read_answer(device, answer.bytes(), USB_RESPONSE_SIZE, EXCHANGE_TIMEOUT_S) && size > 0 && complete) {
            // The inner crc32() call yields zlib's starting value. The result is compared with the
            // checksum of the first answer, while the status comes from the closing one; the file
            // is written only when both are right.
            const uint32_t computed = uint32_t(crc32(crc32(0L, Z_NULL, 0), buffer.get(), size));
            log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                        QString("CRC recv: 0x%1, CRC cal: 0x%2").arg(hex8(crc), hex8(computed)));
            if (computed == crc && answer.status == 0) {
                if (!write_dump_file(buffer.get(), int32_t(size), bit))
                    return false;
                log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("%1 is read successfully!").arg(item.toUpper()));
            }
        } else if (size > 0) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed reading data: %1").arg(item.toLower()));
            return false;
        }
    }
    return true;
}

// The data phase of one item: bulk IN reads until `size` bytes are in. Ends
// early on an error, on a read that brings nothing, when no data comes
// within the time limit, or on a stop. For the progress reports the item
// is ITEM_UNITS of the job's `total`, from `start` on.
bool ZorvUsbZorbootSession::read_data(ZorvUsbDevice *device, uint8_t *buffer, uint32_t size, bool *timed_out,
                                      quint64 start, quint64 total)
{
    *timed_out = false;
    // The data phase has its own open of the board. Once it succeeds, every exit from the loop
    // below leads to the release and close at the end, so use break there, not return.
    libusb_device_handle *handle = usb_open_claimed(device);
    if (!handle)
        return false;

    uint32_t received = 0;
    // An item of 0x4B400 bytes is asked for whole. One of 0x4B401 is over the limit, so 0x40000
    // bytes are asked for first and the remaining 0xB401 next.
    uint32_t ask = size <= FIRST_READ_LIMIT ? size : READ_PIECE_SIZE;
    bool failed = false; // a transfer that failed fails the read, whatever it brought
    QElapsedTimer waiting; // since the last data came
    waiting.start();
    while (received < size && !stopping()) {
        unsigned int slice = READ_SLICE_MS;
        if (const unsigned int limit = data_read_timeout()) {
            const qint64 left = qint64(limit) - waiting.elapsed();
            // Besides ending the wait, this keeps the slice above 0, which libusb would take as no
            // time limit. With a limit of 5000 and 4900 ms waited, the slice shrinks from 250 to
            // 100 ms.
            if (left <= 0) {
                *timed_out = true;
                break;
            }
            slice = unsigned(qMin<qint64>(slice, left));
        }
        const uint32_t asked = ask;
        int got = 0;
        const int rc = libusb_bulk_transfer(handle, device->in_endpoint, buffer + received, int(asked), &got, slice);
        // Counted before rc is looked at, because a transfer that times out may still have brought
        // bytes; dropping them would shift the rest of the item in the buffer.
        if (got > 0) {
            received += uint32_t(got);
            // For the second of two items, start is 1000 and total 2000: half of its bytes give
            // 1500, or 75 percent.
            emit_progress(start + quint64(received) * ITEM_UNITS / size, total);
            ask = qMin(size - received, READ_PIECE_SIZE);
            // The limit runs from the last data, not from the start of the item, so a slow but
            // steady board does not time out.
            waiting.restart();
        }
        // Only the slice has run out. The loop goes round to look at the stop flag and the overall
        // limit again.
        if (rc == LIBUSB_ERROR_TIMEOUT)
            continue;
        if (rc != LIBUSB_SUCCESS) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("Read %1 bytes data failed: %2").arg(asked).arg(QString::fromLatin1(libusb_error_name(rc))));
            failed = true;
            break;
        }
        // A successful transfer without data means that the board has no more to send; asking
        // again could go on without end.
        if (got <= 0)
            break;
    }

    libusb_release_interface(handle, device->interface_number);
    libusb_close(handle);
    return !failed && received == size;
}

bool ZorvUsbZorbootSession::run_usb_mode_command()
{
    emit_stage(PROG_STAGE_TRANSFERRING);
    // At least one of the two memory bits must be set. Partition bits beside them are ignored on
    // this path.
    if ((command & (CMD_MEM | CMD_TEST_MEM)) == 0) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Unsupported command!"));
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("In USB mode, only \"mem dump\" is supported!"));
        return false;
    }

    // init_dram() has to succeed before the board is opened here for memory access. A stop asked
    // for meanwhile is noticed once it returns.
    std::unique_ptr<ZorvUsbDramInitSession> dram(new ZorvUsbDramInitSession(data, nullptr));
    if (!dram->init_dram(data) || stopping())
        return false;

    ZorvUsbDevice *device = &data->device;
    libusb_device_handle *handle = usb_open_claimed(device);
    if (!handle)
        return false;

    // The test wins if both bits are set. Neither method closes the handle; it stays open for the
    // whole run and is closed below, whatever the result.
    const bool ok = (command & CMD_TEST_MEM) ? run_memory_test(handle) : run_memory_dump(handle);

    libusb_release_interface(handle, device->interface_number);
    libusb_close(handle);
    return ok;
}

// Writes a random word, waits, and reads it back, one word at a time through the whole range in
// each round. A failed transfer or a stop ends the test at once, a mismatch does not. With no
// rounds or a length of 0 there is nothing to compare and the result is true.
bool ZorvUsbZorbootSession::run_memory_test(libusb_device_handle *handle)
{
    // Every word takes the same interval: the words done are the share of
    // the time.
    const quint64 words = (quint64(length) + 3) / 4;
    quint64 differing = 0; // words read back different from what was written
    for (uint32_t round = 1; round <= memTestCount; ++round) {
        if (stopping())
            return false;
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("Memory test round %1").arg(round));
        // 64-bit offsets: a length near 4 GiB must not wrap around.
        for (quint64 o = 0; o < length; o += 4) {
            if (stopping())
                return false;
            const QTime now = QTime::currentTime();
            QRandomGenerator random(quint32(now.msec() + now.minute() * 60000));
            const uint32_t value = random.generate();

            const uint32_t offset = uint32_t(o);
            // With two rounds of 256 bytes there are 64 words a round. At offset 128 of round 2
            // that is 64 + 32 = 96 of 128, or 75 percent.
            emit_progress((round - 1) * words + o / 4, quint64(memTestCount) * words);
            const uint32_t at = address + offset;
            if (!usb_boot_write_word(handle, at, value)) {
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to write data to address 0x%1").arg(hex8(at)));
                return false;
            }
            // The interval lies between writing and reading back, so the check covers whether the
            // word was held that long. It applies per word: 64 words at 500 ms take at least 32
            // seconds a round.
            if (!pause(int(memTestInterval)))
                return false;
            uint32_t read = 0;
            if (!usb_boot_read_word(handle, at, &read)) {
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to read data from address 0x%1").arg(hex8(at)));
                return false;
            }
            // Only counted here, so that one run logs all the addresses that differ.
            if (read != value)
                ++differing;
            log_message(read == value ? LOG_LEVEL_NOTICE : LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        QString("0x%1, write 0x%2: read 0x%3").arg(hex8(at), hex8(value), hex8(read)));
        }
    }
    // One word that did not hold what was written fails the test.
    log_message(differing ? LOG_LEVEL_ERROR : LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                tr("Memory test ended. Rounds: %1, bytes: %2, words read back different: %3")
                    .arg(memTestCount).arg(length).arg(differing));
    return differing == 0;
}

bool ZorvUsbZorbootSession::run_memory_dump(libusb_device_handle *handle)
{
    // Checked before the buffer is allocated from this length. The limit of 256 MiB also keeps the
    // byte count within the int32_t that write_dump_file() takes.
    if (length > MAX_READ_SIZE) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("%1 of %2 bytes is larger than %3 bytes!")
                        .arg(item_text(CMD_MEM).toUpper()).arg(length).arg(MAX_READ_SIZE));
        return false;
    }
    // Rounded up to whole words, as the board is read four bytes at a time: a length of 10 takes 3
    // words, and 12 bytes go to the file.
    const quint64 words = (quint64(length) + 3) / 4;
    std::unique_ptr<uint32_t[]> buffer(new uint32_t[words ? words : 1]);
    quint64 read = 0;
    for (quint64 o = 0; o < length; o += 4) {
        if (stopping())
            return false; // no file of a dump cut short by the user
        emit_progress(o, length);
        const uint32_t at = address + uint32_t(o);
        // A failed read ends the loop, but the words before it are still saved below. If the very
        // first word fails, there is nothing to save and the dump fails.
        if (!usb_boot_read_word(handle, at, &buffer[o / 4])) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to read data from address 0x%1").arg(hex8(at)));
            break;
        }
        read += 4;
    }
    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("Dumped %1 bytes of data!").arg(read));
    if (read == 0)
        return false;
    // The words are written as they lie in memory, in the byte order of the host.
    return write_dump_file(reinterpret_cast<uint8_t *>(buffer.get()), int32_t(read), CMD_MEM);
}

// Saves one item and, for a memory read, also lists its start in the log. It returns true only
// when all the bytes were accepted by the file; otherwise no partial file is left behind.
bool ZorvUsbZorbootSession::write_dump_file(uint8_t *bytes, int32_t size, uint32_t cmd)
{
    const QString folder = QFileInfo(location).absoluteFilePath();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("Cannot create the folder %1 for the data read: choose another save location!")
                            .arg(QDir::toNativeSeparators(folder)));
            return false;
        }
        // The folder becomes the saved default only when it had to be created here; one that
        // already exists leaves the setting alone.
        ZorvUsbSetting setting;
        setting.set_save_path(folder);
    }

    // The three texts go in with a single arg() call, so a "%1" inside a folder name is not taken
    // for a placeholder. A file of the same name is overwritten, as the name holds no time or
    // number.
    const QString path = QString("%1/%2_%3.bin").arg(folder, chipName, item_text(cmd));
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to open %1 for writing!").arg(name));
        return false;
    }
    qint64 written = 0;
    while (written < size) {
        // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
        const qint64 n = file.write(reinterpret_cast<const char *>(bytes) + written, size - written);
        if (n <= 0)
            break;
        written += n;
    }
    file.close();
    if (written != size) {
        file.remove();
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed writing %1").arg(name));
        return false;
    }

    if (cmd == CMD_MEM) {
        // A dump may be hundreds of MiB; its listing is one log line, so only
        // its start is listed and the file holds the rest.
        const int32_t listed = qMin(size, DUMP_LISTING_LIMIT);
        QString listing;
        // Each byte takes 3 characters, and each line start 11: the line break, eight digits, a
        // colon and a blank. For 4096 bytes this reserves 12288 + 257 * 12 = 15372, enough to
        // avoid regrowing the text.
        listing.reserve(listed * 3 + (listed / 16 + 1) * 12);
        for (int32_t i = 0; i < listed; ++i) {
            if (i % 16 == 0)
                listing += QString("\n%1: ").arg(hex8(address + uint32_t(i)));
            listing += QString("%1 ").arg(bytes[i], 2, 16, QChar('0'));
        }
        listing += QChar('\n');
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("Dumped memory is: %1").arg(listing));
        if (listed < size)
            log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                        tr("Only the first %1 bytes are listed; %2 holds all %3 bytes.")
                            .arg(listed).arg(name).arg(size));
    }
    return true;
}

// One direction of a command exchange on its own open of the board: the
// whole buffer moves through the endpoint, or the exchange fails.
bool ZorvUsbZorbootSession::bulk_exchange(ZorvUsbDevice *device, unsigned char endpoint, uint8_t *buffer,
                                          int size, int seconds)
{
    libusb_device_handle *handle = usb_open_claimed(device);
    if (!handle)
        return false;
    // Chooses the wording of the error only. The transfer's direction follows from the endpoint
    // address itself.
    const bool sending = (endpoint & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT;
    int done = 0;
    while (done < size) {
        int moved = 0;
        // The time limit holds for each transfer, so an exchange that moves in several pieces may
        // take longer than `seconds` in all.
        const int rc = libusb_bulk_transfer(handle, endpoint, buffer + done, size - done,
                                            &moved, unsigned(seconds) * 1000);
        if (rc != LIBUSB_SUCCESS) {
            const QString message = sending ? tr("Send %1 bytes data failed: %2") : tr("Read %1 bytes data failed: %2");
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        message.arg(size - done).arg(QString::fromLatin1(libusb_error_name(rc))));
            break;
        }
        // Success without progress would repeat forever, so it ends the exchange, and the size
        // test below turns it into a failure.
        if (moved <= 0)
            break;
        done += moved;
    }
    libusb_release_interface(handle, device->interface_number);
    libusb_close(handle);
    return done == size;
}

bool ZorvUsbZorbootSession::send_command(ZorvUsbDevice *device, uint8_t *buffer, int size, int seconds)
{
    return bulk_exchange(device, device->out_endpoint, buffer, size, seconds);
}

// An answer counts only if it arrived whole and starts with the signature, which is little-endian
// on the wire whatever the host. The buffer must hold at least four bytes, and its signature is
// looked at only after a full read.
bool ZorvUsbZorbootSession::read_answer(ZorvUsbDevice *device, uint8_t *buffer, int size, int seconds)
{
    return bulk_exchange(device, device->in_endpoint, buffer, size, seconds)
           && qFromLittleEndian<quint32>(buffer) == USB_RESPONSE_SIGNATURE;
}

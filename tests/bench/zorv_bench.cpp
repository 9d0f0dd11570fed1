// Throughput and memory of the transfer sessions on the emulated bus.
//
// Runs as the program of the board emulator (see run_bench.sh), with a
// boot-loader board and two boot-ROM boards on the bus:
//  - raw libusb bulk transfers of the image's size and chunking go twice to
//    the boot-loader board, into the memory where the image will load (the
//    first run also makes the emulator's pages for it), then the firmware
//    session programs the image into the same board: both numbers come from
//    the same emulated bus and the same board memory in one run;
//  - the DRAM-init session brings the second boot-ROM board up, and raw
//    control transfers write words into the first one.
// It prints the figures side by side with the targets and exits non-zero
// when a target is missed or a step fails.

#include "zorv_usb.h"
#include "zorv_usb_device.h"
#include "zorv_usb_device_info.h"
#include "zorv_usb_dram_session.h"
#include "zorv_usb_firmware_session.h"
#include "zorv_usb_setting.h"
#include "zorv_usb_utils.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <libusb.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const uint16_t VENDOR_ID = 0xF7A5;          // the boards' USB vendor
const uint32_t DRAM_START = 0x80000000;     // K7r's DramStartAddress
const uint32_t LOAD_ADDRESS = DRAM_START + 0x100000; // the image's load address
const uint32_t RAW_WORDS_AT = 0x00100000;   // on-chip memory, usable without DRAM
const int CHUNK = ZorvUsbFirmwareSession::IMAGE_CHUNK_SIZE;
const double MIB = 1024.0 * 1024.0;
// Memory allowed to the firmware session: two chunk buffers and 32 MiB.
const double MEMORY_LIMIT_MIB = 2 * 15 + 32;
const double THROUGHPUT_TARGET = 0.90;

struct BusBoard
{
    libusb_device *device;
    int bus;
    int address;
    bool loader; // manufacturer "ZORV": the boot loader; "Zorv": the boot ROM
};

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Resident set size and its peak, in bytes.
qint64 status_kib(const char *key)
{
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

void reset_peak_rss()
{
    QFile file("/proc/self/clear_refs");
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

void flush_log(bool show)
{
    ZorvUSB *window = ZorvUSB::instance();
    QMutexLocker guard(&window->log_mutex);
    for (ZorvLogEntry *entry : window->log_queue) {
        if (show)
            fprintf(stderr, "  log: %s\n", qPrintable(entry->text));
        delete entry;
    }
    window->log_queue.clear();
}

QString node_name(const BusBoard &b)
{
    return QString("BusID#%1.DevID#%2").arg(b.bus, 3, 10, QChar('0')).arg(b.address, 3, 10, QChar('0'));
}

std::vector<BusBoard> find_boards(libusb_context *context)
{
    std::vector<BusBoard> boards;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || desc.idVendor != VENDOR_ID)
            continue;
        libusb_device_handle *handle = nullptr;
        if (libusb_open(list[i], &handle) != 0)
            continue;
        unsigned char text[64] = {};
        libusb_get_string_descriptor_ascii(handle, desc.iManufacturer, text, sizeof text);
        libusb_close(handle);
        boards.push_back({libusb_ref_device(list[i]), libusb_get_bus_number(list[i]),
                          libusb_get_device_address(list[i]), QByteArray(reinterpret_cast<char *>(text)) == "ZORV"});
    }
    libusb_free_device_list(list, 1);
    std::sort(boards.begin(), boards.end(), [](const BusBoard &a, const BusBoard &b) { return a.address < b.address; });
    return boards;
}

void fill_record(ZorvUsbDeviceData &record, const BusBoard &board, uint32_t init_type, uint32_t init_mode)
{
    record.device.set_node(node_name(board).toLatin1().constData());
    record.device.set_usb_device(board.device);
    record.device.init_type = init_type;
    record.device.init_mode = init_mode;
    record.device.board_id = 7;
    record.device.out_endpoint = 0x01;
    record.device.in_endpoint = 0x81;
    record.device.interface_number = 0;
    record.device.addresses.set_dram_start(DRAM_START);
}

// Bytes of the benchmark image from `offset` on.
void fill_chunk(char *buffer, qint64 offset, int length)
{
    uint32_t *words = reinterpret_cast<uint32_t *>(buffer);
    for (int i = 0; i < length / 4; ++i)
        words[i] = uint32_t(offset / 4 + i) * 2654435761u;
    for (int i = length & ~3; i < length; ++i)
        buffer[i] = char(i);
}

bool write_image(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::unique_ptr<char[]> buffer(new char[CHUNK]);
    for (qint64 offset = 0; offset < size; offset += CHUNK) {
        const int length = int(std::min<qint64>(CHUNK, size - offset));
        fill_chunk(buffer.get(), offset, length);
        if (offset == 0) {
            // memfwresult and memfwcmd words of a raw image.
            qToLittleEndian<quint32>(DRAM_START + 0x90000, buffer.get() + 64);
            qToLittleEndian<quint32>(DRAM_START + 0x80000, buffer.get() + 80);
        }
        if (file.write(buffer.get(), length) != length)
            return false;
    }
    return true;
}

// Raw libusb bulk: the write sequence for a block of `size` bytes with the
// data phase in chunks of the session's size. Returns the data phase's
// seconds (from the first data byte to the board's answer), or -1.
double raw_bulk(const BusBoard &board, uint32_t address, qint64 size)
{
    // One buffer, filled once, goes out as every chunk: the loop below does
    // nothing but transfers.
    const int tail = size % 64 == 0 ? 32 : 0;
    std::unique_ptr<char[]> buffer(new char[CHUNK + 32]);
    fill_chunk(buffer.get(), 0, CHUNK);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (qint64 offset = 0; offset < size; offset += CHUNK)
        crc = crc32(crc, reinterpret_cast<Bytef *>(buffer.get()), uInt(std::min<qint64>(CHUNK, size - offset)));
    if (tail) {
        const Bytef zeros[32] = {};
        crc = crc32(crc, zeros, 32);
    }

    libusb_device_handle *handle = nullptr;
    if (libusb_open(board.device, &handle) != 0)
        return -1;
    if (libusb_claim_interface(handle, 0) != 0) {
        libusb_close(handle);
        return -1;
    }
    double result = -1;
    int moved = 0;
    ZorvUsbCommandBlock command;
    command.word[1] = USB_CMD_READY_TO_RECEIVE;
    command.word[2] = USB_CMD_ARG_BLOCK;
    command.word[3] = address;
    ZorvUsbResponseBlock response;
    bool ok = libusb_bulk_transfer(handle, 0x01, command.bytes(), 32, &moved, 5000) == 0
           && libusb_bulk_transfer(handle, 0x81, response.bytes(), 16, &moved, 5000) == 0
           && response.status == 0;
    command.word[1] = USB_CMD_START_TO_RECEIVE;
    command.word[2] = uint32_t(crc);
    ok = ok && libusb_bulk_transfer(handle, 0x01, command.bytes(), 32, &moved, 5000) == 0;
    const Clock::time_point start = Clock::now();
    for (qint64 offset = 0; ok && offset < size; offset += CHUNK) {
        int length = int(std::min<qint64>(CHUNK, size - offset));
        if (tail && offset + length == size) {
            memset(buffer.get() + length, 0, 32);
            length += 32;
        }
        ok = libusb_bulk_transfer(handle, 0x01, reinterpret_cast<unsigned char *>(buffer.get()), length,
                                  &moved, 60000) == 0 && moved == length;
    }
    response = ZorvUsbResponseBlock();
    ok = ok && libusb_bulk_transfer(handle, 0x81, response.bytes(), 16, &moved, 5000) == 0 && response.status == 0;
    const Clock::time_point end = Clock::now();
    if (ok)
        result = seconds(start, end);
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    return result;
}

// Raw libusb control transfers: `count` boot-ROM word writes.
double raw_control(const BusBoard &board, int count)
{
    libusb_device_handle *handle = nullptr;
    if (libusb_open(board.device, &handle) != 0)
        return -1;
    if (libusb_claim_interface(handle, 0) != 0) {
        libusb_close(handle);
        return -1;
    }
    bool ok = true;
    const Clock::time_point start = Clock::now();
    for (int i = 0; ok && i < count; ++i) {
        uint32_t payload[3] = {USB_BOOT_CMD_WRITE, RAW_WORDS_AT + uint32_t(4 * i), uint32_t(i)};
        ok = libusb_control_transfer(handle, 0x40, 0, 0, 0, reinterpret_cast<unsigned char *>(payload), 12,
                                     USB_BOOT_TIMEOUT_MS) == 12;
    }
    const Clock::time_point end = Clock::now();
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    return ok ? count / seconds(start, end) : -1;
}

// Runs a session in its own thread as the device manager does, until it
// emits finished. `on_transfer_done` runs on this thread when the session
// emits transfer_finished.
template <typename Session>
bool run_session(Session *session, const std::function<void()> &on_transfer_done, bool *result)
{
    QThread thread;
    session->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, session, &Session::start);
    QObject::connect(session, &Session::finished, &thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(session, &Session::finished, session, [result](bool ok, int) { *result = ok; },
                     Qt::DirectConnection);
    QObject::connect(session, &Session::transfer_finished, qApp, on_transfer_done, Qt::QueuedConnection);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.wait();
    delete session;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qint64 image_mib = 64;
    int raw_words = 3000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--image-mib")
            image_mib = args[i + 1].toLongLong();
        else if (args[i] == "--raw-words")
            raw_words = args[i + 1].toInt();
    }
    const qint64 image_size = image_mib * 1024 * 1024;
    ZorvUSB::instance(); // holds the log queue
    bool failed = false;

    libusb_context *context = nullptr;
    if (libusb_init(&context) != 0) {
        fprintf(stderr, "libusb_init failed\n");
        return 2;
    }
    std::vector<BusBoard> boards = find_boards(context);
    std::vector<BusBoard> loaders, roms;
    for (const BusBoard &b : boards)
        (b.loader ? loaders : roms).push_back(b);
    if (loaders.empty()) {
        fprintf(stderr, "need a boot-loader board on the bus\n");
        return 2;
    }

    printf("ZorvUSB transfer benchmark on the emulated bus\n\n");

    // ---- firmware session against raw bulk ----
    const QString image_path = QDir::tempPath() + "/zorv_bench_image.bin";
    if (!write_image(image_path, image_size)) {
        fprintf(stderr, "cannot write %s\n", qPrintable(image_path));
        return 2;
    }
    // Raw runs: a first one into each board's memory where the image will
    // load makes the emulator's pages for it (so no session pays for that);
    // the best of three more into the first board is the bus's figure.
    QStringList cold_runs;
    for (const BusBoard &board : loaders) {
        const double s = raw_bulk(board, LOAD_ADDRESS, image_size);
        cold_runs << QString::number(s > 0 ? image_size / MIB / s : 0, 'f', 1);
    }
    double raw_s = -1;
    QStringList raw_runs;
    for (int i = 0; i < 3; ++i) {
        const double s = raw_bulk(loaders[0], LOAD_ADDRESS, image_size);
        raw_runs << QString::number(s > 0 ? image_size / MIB / s : 0, 'f', 1);
        if (s > 0 && (raw_s < 0 || s < raw_s))
            raw_s = s;
    }

    // One firmware session per boot-loader board, each started when the one
    // before has ended its transfer, as the device manager schedules them;
    // the countdowns overlap.
    struct FirmwareRun
    {
        ZorvUsbDeviceData record;
        ZorvUsbFirmwareSession *session = nullptr;
        QThread thread;
        QString node;
        std::atomic<qint64> t_start{0}, t_download{0}, t_programming{0}, t_transfer{0};
        bool ok = false;
    };
    const Clock::time_point origin = Clock::now();
    auto now_ns = [origin] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
    };
    std::vector<std::unique_ptr<FirmwareRun>> runs;
    for (const BusBoard &board : loaders) {
        runs.emplace_back(new FirmwareRun);
        FirmwareRun *run = runs.back().get();
        fill_record(run->record, board, INIT_TYPE_ZORBOOT, INIT_MODE_NORMAL);
        run->record.set_firmware_path(image_path);
        run->node = node_name(board);
        run->session = new ZorvUsbFirmwareSession(&run->record);
        run->session->moveToThread(&run->thread);
        ZorvUsbFirmwareSession *session = run->session;
        QObject::connect(&run->thread, &QThread::started, session, &ZorvUsbFirmwareSession::start);
        QObject::connect(session, &ZorvUsbFirmwareSession::finished, &run->thread, &QThread::quit,
                         Qt::DirectConnection);
        QObject::connect(session, &ZorvUsbFirmwareSession::finished, session,
                         [run](bool ok, int) { run->ok = ok; }, Qt::DirectConnection);
        QObject::connect(session, QOverload<char *, ZorvUsbProgStage>::of(&ZorvUsbFirmwareSession::update_session_progress),
                         session, [run, now_ns](char *, ZorvUsbProgStage stage) {
                             if (stage == PROG_STAGE_PREPARING && !run->t_start)
                                 run->t_start = now_ns();
                             if (stage == PROG_STAGE_DOWNLOADING)
                                 run->t_download = now_ns();
                             if (stage == PROG_STAGE_PROGRAMMING)
                                 run->t_programming = now_ns();
                         }, Qt::DirectConnection);
        QObject::connect(session, &ZorvUsbFirmwareSession::transfer_finished, session,
                         [run, now_ns] { run->t_transfer = now_ns(); }, Qt::DirectConnection);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        FirmwareRun *run = runs[i].get();
        FirmwareRun *next = i + 1 < runs.size() ? runs[i + 1].get() : nullptr;
        QObject::connect(run->session, &ZorvUsbFirmwareSession::transfer_finished, qApp, [run, next] {
            if (next)
                next->thread.start();
            // The board programs and leaves the bus; the session handles the
            // removal once its countdown is over.
            QMetaObject::invokeMethod(run->session, "on_usb_removed", Qt::QueuedConnection,
                                      Q_ARG(QString, run->node));
        }, Qt::QueuedConnection);
    }
    flush_log(false);
    reset_peak_rss();
    const qint64 rss_before = status_kib("VmRSS:");
    const Clock::time_point firmware_started = Clock::now();
    runs.front()->thread.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        for (const auto &run : runs)
            if (!run->thread.isFinished())
                return;
        loop.quit();
    });
    poll.start(50);
    loop.exec();
    const qint64 peak_after = status_kib("VmHWM:");
    const double firmware_wall = seconds(firmware_started, Clock::now());
    QFile::remove(image_path);

    const qint64 sent = image_size + (image_size % 64 == 0 ? 32 : 0);
    double session_s = -1, session_all_s = -1;
    QStringList session_runs;
    bool firmware_ok = true;
    for (const auto &run : runs) {
        firmware_ok = firmware_ok && run->ok && run->t_programming > 0;
        const double s = (run->t_programming - run->t_download) / 1e9;
        session_runs << QString::number(s > 0 ? sent / MIB / s : 0, 'f', 1);
        if (s > 0 && (session_s < 0 || s < session_s)) {
            session_s = s;
            session_all_s = (run->t_transfer - run->t_start) / 1e9;
        }
        run->thread.wait();
        delete run->session;
        run->record.device.set_usb_device(nullptr);
    }
    const double memory_mib = (peak_after - rss_before) / 1024.0;
    if (!firmware_ok || raw_s <= 0 || session_s <= 0 || peak_after < 0) {
        fprintf(stderr, "firmware run failed (sessions %s, raw %.3f s)\n", firmware_ok ? "ok" : "failed", raw_s);
        flush_log(true);
        return 1;
    }
    const double session_rate = sent / MIB / session_s;
    const double raw_rate = sent / MIB / raw_s;
    const double ratio = session_rate / raw_rate;
    printf("Firmware image of %lld MiB (%lld bytes on the bus, chunks of 15 MiB), %zu boards\n", image_mib, sent,
           runs.size());
    printf("  %-44s %10.1f MiB/s  (best of %s)\n", "firmware session, image transfer", session_rate,
           qPrintable(session_runs.join(", ")));
    printf("  %-44s %10.1f MiB/s  (best of %s; first runs, board memory made: %s)\n",
           "raw libusb bulk, same bus and chunking", raw_rate, qPrintable(raw_runs.join(", ")),
           qPrintable(cold_runs.join(", ")));
    printf("  %-44s %10.1f %%     target >= %.0f %%  %s\n", "ratio", 100 * ratio, 100 * THROUGHPUT_TARGET,
           ratio >= THROUGHPUT_TARGET ? "met" : "MISSED");
    printf("  %-44s %10.1f MiB/s  (crc pass and the three blocks included)\n",
           "firmware session, first block to transfer end", sent / MIB / session_all_s);
    printf("  %-44s %10.1f MiB      limit %.0f MiB        %s\n", "firmware sessions, peak memory",
           memory_mib, MEMORY_LIMIT_MIB, memory_mib <= MEMORY_LIMIT_MIB ? "met" : "MISSED");
    printf("  %-44s %10.1f s       (countdowns of %lld s included)\n", "firmware sessions, whole run",
           firmware_wall, image_size / ZorvUsbFirmwareSession::PROGRAM_BYTES_PER_SECOND);
    failed = failed || ratio < THROUGHPUT_TARGET || memory_mib > MEMORY_LIMIT_MIB;
    flush_log(false);

    // ---- DRAM-init session against raw control transfers ----
    const QString library = QDir::cleanPath(app_dir_path() + "/../lib/draminit-kvd.dll");
    const QString folder = board_catalogue_path() + "K7r";
    const QString config = folder + "/k7r_ddr3_1g.kvd";
    printf("\nBoot-ROM word writes (HAL and boot-loader images of the K7r catalogue)\n");
    if (roms.size() < 2 || !QFileInfo::exists(library) || !QFileInfo::exists(config)) {
        printf("  skipped: needs two boot-ROM boards, %s and %s\n", qPrintable(library), qPrintable(config));
    } else {
        // Raw control transfers before and after the session; their mean is the bus's figure.
        const double raw_before = raw_control(roms[0], raw_words);
        ZorvUsbDeviceData rom;
        fill_record(rom, roms[1], INIT_TYPE_USB, INIT_MODE_AUTO);
        rom.set_dram_init_library(library);
        rom.set_dram_init_symbol("kvd_dram_init");
        rom.set_config_file_path(config);
        rom.set_hal_path(folder + "/zorhal.bin");
        rom.set_bld_path(folder + "/bld.bin");
        ZorvUsbDeviceInfo info;
        info.board_tag = 1;
        auto *dram = new ZorvUsbDramInitSession(&rom, &info);
        std::atomic<qint64> t3{0}, t4{0}, t5{0}, t6{0};
        QObject::connect(dram, &ZorvUsbDramInitSession::update_session_progress, dram,
                         [&](char *, ZorvUsbProgStage stage) {
                             const qint64 t = now_ns();
                             if (stage == PROG_STAGE_HAL_START) t3 = t;
                             if (stage == PROG_STAGE_HAL_DONE) t4 = t;
                             if (stage == PROG_STAGE_BLD_START) t5 = t;
                             if (stage == PROG_STAGE_BOARD_INIT_DONE) t6 = t;
                         }, Qt::DirectConnection);
        const QString rom_node = node_name(roms[1]);
        QObject::connect(dram, &ZorvUsbDramInitSession::update_session_progress, qApp,
                         [dram, rom_node](char *, ZorvUsbProgStage stage) {
                             // The jump comes next; the board then leaves the bus.
                             if (stage == PROG_STAGE_BOARD_INIT_DONE)
                                 QMetaObject::invokeMethod(dram, "on_usb_removed", Qt::QueuedConnection,
                                                           Q_ARG(QString, rom_node));
                         }, Qt::QueuedConnection);
        bool dram_ok = false;
        run_session(dram, [] {}, &dram_ok);
        const double raw_after = raw_control(roms[0], raw_words);
        const double raw_rate_words = raw_before > 0 && raw_after > 0 ? (raw_before + raw_after) / 2 : -1;
        const qint64 words = (QFileInfo(folder + "/zorhal.bin").size() + 3) / 4
                             + (QFileInfo(folder + "/bld.bin").size() + 3) / 4 + 3;
        const double write_s = ((t4 - t3) + (t6 - t5)) / 1e9;
        if (!dram_ok || raw_rate_words <= 0 || t6 == 0) {
            fprintf(stderr, "boot-ROM run failed (session %s, raw %.1f/s)\n", dram_ok ? "ok" : "failed", raw_rate_words);
            flush_log(true);
            failed = true;
        } else {
            const double session_words = words / write_s;
            printf("  %-44s %10.0f words/s  (%lld words)\n", "DRAM-init session, words written", session_words, words);
            printf("  %-44s %10.0f transfers/s  (mean of %.0f before and %.0f after, %d words each)\n",
                   "raw libusb control transfers", raw_rate_words, raw_before, raw_after, raw_words);
            printf("  %-44s %10.1f %%\n", "ratio", 100 * session_words / raw_rate_words);
        }
    }

    for (BusBoard &b : boards)
        libusb_unref_device(b.device);
    libusb_exit(context);
    ZorvUSB::destroy_instance();
    return failed ? 1 : 0;
}

// Throughput and memory of the transfer sessions on the emulated bus.
//
// Runs as the program of the board emulator (see run_bench.sh), with
// boot-loader boards (eighteen there) and two boot-ROM boards on the bus:
//  - the raw sender: the boot loader's image-write sequence, as the firmware
//    session sends it, written straight against libusb with everything in
//    its favour: the image in a file mapping or in huge pages, brought in
//    before the clock starts; one handle for the whole sequence, opened (and
//    known to the emulator) before the clock starts. Like the session, it
//    takes the image's crc for its start command right before it, so both
//    clocks start after a pass over the image. Like any program on a Linux
//    host it keeps within the usbfs memory budget (16 MiB of transfers in
//    flight, which the emulator enforces): its forms send each 15 MiB chunk
//    as one transfer, or in 5 MiB pieces three at a time. Each form runs
//    twice into the first board; the fastest form is the bus's figure;
//  - a firmware session programs the image into the second board alone:
//    its peak memory is one board's;
//  - a firmware session programs the image into each other boot-loader
//    board, one after the transfer of the one before, as the device manager
//    schedules them, with a run of the raw sender's fastest form just before
//    each. Each pair gives the host's cost for the image: the session's
//    data phase minus the raw run's. The target is on the median of those
//    costs, as a share of the image's transfer on a high-speed USB 2.0 bus;
//    the emulated bus is far faster than that one and its runs spread
//    widely, so the pairs' throughput ratios are shown for information.
//    Their peak memory, the countdowns of all of them overlapping, is held
//    against one board's: what each session keeps for its life shows there;
//  - the DRAM-init session brings the second boot-ROM board up, and raw
//    control transfers write words into the first one.
// Before anything is timed, a raw run into each board's memory where the
// image loads makes the emulator's pages for it. It prints the figures side
// by side with the targets and exits non-zero when a target is missed or a
// step fails.

#include "process_memory.h"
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

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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
// The sessions of many boards at once against one board's alone: a session
// that counts down and waits for its board holds no image memory, so many
// boards take about what one does; this much more at most.
const double MANY_BOARDS_MEMORY_LIMIT_MIB = 4;
// A high-speed USB 2.0 bus's practical bulk rate, in bytes per second: the
// host's cost per image is weighed against the image's transfer at this rate.
const double USB2_BULK_BYTES_PER_SECOND = 40 * MIB;
// The host's cost per image (median of the pairs) as a share of that
// transfer: under this.
const double HOST_COST_SHARE_TARGET = 0.01;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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

// Where the raw sender's image lies.
enum class RawMemory {
    HugePages, // anonymous memory in transparent huge pages, touched before the clock starts
    File,      // the image file mapped and brought in before the clock starts
};

const char *raw_memory_name(RawMemory memory)
{
    return memory == RawMemory::HugePages ? "huge pages" : "file mapping";
}

// The image, with the zero tail behind it, in the raw sender's memory.
class RawImage
{
public:
    RawImage(RawMemory memory, const QString &path, qint64 size)
        : size(size), tail(size % 64 == 0 ? 32 : 0)
    {
        const size_t huge = 2u << 20;
        // On a huge-page boundary, so that huge pages and the page cache's
        // large folios are mapped whole.
        span = (size_t(size) + size_t(tail) + huge - 1) / huge * huge + huge;
        reserved = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (reserved == MAP_FAILED) {
            reserved = nullptr;
            return;
        }
        void *area = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(reserved) + huge - 1) & ~uintptr_t(huge - 1));
        if (memory == RawMemory::HugePages) {
            madvise(area, span - huge, MADV_HUGEPAGE);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.read(static_cast<char *>(area), size) != size)
                return;
        } else {
            // The file's pages, with the zero tail on the anonymous page behind.
            const int fd = open(QFile::encodeName(path).constData(), O_RDONLY);
            const size_t page = size_t(sysconf(_SC_PAGESIZE));
            const size_t file_span = (size_t(size) + page - 1) / page * page;
            const bool mapped = fd >= 0
                && mmap(area, file_span, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) != MAP_FAILED;
            if (fd >= 0)
                ::close(fd);
            if (!mapped)
                return;
        }
        data = static_cast<uint8_t *>(area);
    }
    ~RawImage()
    {
        if (reserved)
            munmap(reserved, span);
    }

    uint8_t *data = nullptr;
    qint64 size;
    int tail;

private:
    void *reserved = nullptr;
    size_t span = 0;
};

// How the raw sender lays the data phase on the bus: each chunk of the
// session's size in transfers of `piece` bytes, up to `in_flight` of them
// queued at once (within the usbfs budget).
struct RawLayout
{
    int piece;
    int in_flight;
};

// The raw sender: the image-write sequence (command 0 for an image, its
// answer, command 1 with the crc, the data phase, the answer), libusb's
// events handled in this thread. Returns the data phase's seconds (from the
// first data byte to the board's answer), or -1. The handle is opened and
// the commands sent before the clock starts, so the emulator has found this
// process before it.
double raw_bulk(libusb_context *context, const BusBoard &board, uint32_t address, const RawImage &image,
                RawLayout layout)
{
    if (!image.data)
        return -1;
    libusb_device_handle *handle = nullptr;
    if (libusb_open(board.device, &handle) != 0)
        return -1;
    if (libusb_claim_interface(handle, 0) != 0) {
        libusb_close(handle);
        return -1;
    }
    int moved = 0;
    ZorvUsbCommandBlock command;
    command.word[1] = USB_CMD_READY_TO_RECEIVE;
    command.word[2] = USB_CMD_ARG_IMAGE;
    command.word[3] = address;
    command.word[4] = address;
    ZorvUsbResponseBlock response;
    bool ok = libusb_bulk_transfer(handle, 0x01, command.bytes(), 32, &moved, 5000) == 0
           && libusb_bulk_transfer(handle, 0x81, response.bytes(), 16, &moved, 5000) == 0
           && response.status == 0;
    command.word[1] = USB_CMD_START_TO_RECEIVE;
    // The image's crc, taken as the session takes it before its start
    // command: a pass over all of the image, outside the clock.
    command.word[2] = uint32_t(crc32(crc32(0L, Z_NULL, 0), image.data, uInt(image.size + image.tail)));
    ok = ok && libusb_bulk_transfer(handle, 0x01, command.bytes(), 32, &moved, 5000) == 0;

    // The data phase's transfers: chunks of file bytes, the last one with the
    // zero tail, each in pieces.
    std::vector<std::pair<qint64, int>> pieces;
    for (qint64 offset = 0; offset < image.size; offset += CHUNK) {
        const qint64 file_bytes = std::min<qint64>(CHUNK, image.size - offset);
        const int length = int(file_bytes + (offset + file_bytes == image.size ? image.tail : 0));
        for (int done = 0; done < length; done += layout.piece)
            pieces.push_back({offset + done, std::min(layout.piece, length - done)});
    }

    struct Flight
    {
        int pending = 0;
        bool failed = false;
    } flight;
    auto done = [](libusb_transfer *transfer) {
        auto *f = static_cast<Flight *>(transfer->user_data);
        --f->pending;
        if (transfer->status != LIBUSB_TRANSFER_COMPLETED || transfer->actual_length != transfer->length)
            f->failed = true;
    };
    std::vector<libusb_transfer *> transfers;
    for (int i = 0; i < layout.in_flight; ++i)
        transfers.push_back(libusb_alloc_transfer(0));

    const Clock::time_point start = Clock::now();
    size_t next = 0;
    while (ok && !flight.failed && (next < pieces.size() || flight.pending > 0)) {
        while (next < pieces.size() && flight.pending < layout.in_flight) {
            libusb_transfer *t = transfers[next % transfers.size()];
            libusb_fill_bulk_transfer(t, handle, 0x01, image.data + pieces[next].first, pieces[next].second, done,
                                      &flight, 60000);
            if (libusb_submit_transfer(t) != 0) {
                ok = false;
                break;
            }
            ++flight.pending;
            ++next;
        }
        if (flight.pending > 0)
            libusb_handle_events(context);
    }
    while (flight.pending > 0)
        libusb_handle_events(context);
    ok = ok && !flight.failed;
    response = ZorvUsbResponseBlock();
    ok = ok && libusb_bulk_transfer(handle, 0x81, response.bytes(), 16, &moved, 5000) == 0 && response.status == 0;
    const Clock::time_point end = Clock::now();
    for (libusb_transfer *t : transfers)
        libusb_free_transfer(t);
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    return ok ? seconds(start, end) : -1;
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
    // The first boot-loader board takes the raw sender's runs, the second a
    // firmware session alone, the others one firmware session each.
    if (loaders.size() < 3) {
        fprintf(stderr, "need three boot-loader boards on the bus\n");
        return 2;
    }
    const BusBoard raw_board = loaders.front();
    const BusBoard alone_board = loaders[1];
    const std::vector<BusBoard> session_boards(loaders.begin() + 2, loaders.end());
    const qint64 sent = image_size + (image_size % 64 == 0 ? 32 : 0);
    auto rate = [sent](double s) { return s > 0 ? sent / MIB / s : 0.0; };

    // A first raw run into each board's memory where the image will load
    // makes the emulator's pages for it, so no later run pays for that.
    QStringList cold_runs;
    {
        const RawImage warm(RawMemory::File, image_path, image_size);
        for (const BusBoard &board : loaders)
            cold_runs << QString::number(rate(raw_bulk(context, board, LOAD_ADDRESS, warm, RawLayout{CHUNK, 1})), 'f', 1);
    }
    // The raw sender's forms, two runs each; the fastest form is the one the
    // sessions are measured against.
    struct RawForm
    {
        RawMemory memory;
        RawLayout layout;
        double best_s;
    };
    // Within the usbfs budget: a chunk as one transfer, or three 5 MiB pieces
    // queued at once.
    const RawLayout layouts[] = {{CHUNK, 1}, {CHUNK / 3, 3}};
    auto layout_name = [](const RawLayout &layout) {
        return layout.piece == CHUNK ? QString("chunks of 15 MiB, one at a time")
                                     : QString("pieces of %1 MiB, %2 at a time").arg(layout.piece >> 20).arg(layout.in_flight);
    };
    std::vector<RawForm> forms;
    QStringList form_texts;
    for (RawMemory memory : {RawMemory::HugePages, RawMemory::File}) {
        const RawImage raw_image(memory, image_path, image_size);
        for (const RawLayout &layout : layouts) {
            RawForm form{memory, layout, -1};
            QStringList texts;
            for (int i = 0; i < 2; ++i) {
                const double s = raw_bulk(context, raw_board, LOAD_ADDRESS, raw_image, layout);
                texts << QString::number(rate(s), 'f', 1);
                if (s > 0 && (form.best_s < 0 || s < form.best_s))
                    form.best_s = s;
            }
            forms.push_back(form);
            form_texts << QString("%1, %2: %3").arg(raw_memory_name(memory), layout_name(layout), texts.join(", "));
        }
    }
    const RawForm strongest = *std::min_element(forms.begin(), forms.end(), [](const RawForm &a, const RawForm &b) {
        return b.best_s <= 0 || (a.best_s > 0 && a.best_s < b.best_s);
    });
    const QString raw_form = QString("%1, %2").arg(raw_memory_name(strongest.memory), layout_name(strongest.layout));
    const RawImage raw_image(strongest.memory, image_path, image_size);

    // The sessions take turns as the device manager schedules them, one
    // after the transfer of the one before; a raw run of the strongest form
    // goes just before each, so each pair meets the same load of the
    // machine. The countdowns overlap.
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
    auto make_run = [&image_path, now_ns](const BusBoard &board) {
        auto *run = new FirmwareRun;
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
        // The board programs and leaves the bus; the session handles the
        // removal once its countdown is over.
        QObject::connect(session, &ZorvUsbFirmwareSession::transfer_finished, qApp, [run] {
            QMetaObject::invokeMethod(run->session, "on_usb_removed", Qt::QueuedConnection,
                                      Q_ARG(QString, run->node));
        }, Qt::QueuedConnection);
        return run;
    };
    auto wait_ended = [](const std::vector<FirmwareRun *> &waited) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            for (const FirmwareRun *run : waited)
                if (!run->thread.isFinished())
                    return;
            loop.quit();
        });
        poll.start(50);
        loop.exec();
    };

    // One board alone, from its start to its end: one board's peak memory.
    const std::unique_ptr<FirmwareRun> alone(make_run(alone_board));
    flush_log(false);
    reset_peak_rss();
    const qint64 rss_before_alone = status_kib("VmRSS:");
    alone->thread.start();
    wait_ended({alone.get()});
    const qint64 peak_alone = status_kib("VmHWM:");
    alone->thread.wait();
    delete alone->session;
    alone->record.device.set_usb_device(nullptr);
    const double memory_alone_mib = (peak_alone - rss_before_alone) / 1024.0;

    std::vector<std::unique_ptr<FirmwareRun>> runs;
    for (const BusBoard &board : session_boards)
        runs.emplace_back(make_run(board));
    flush_log(false);
    reset_peak_rss();
    const qint64 rss_before = status_kib("VmRSS:");
    const Clock::time_point firmware_started = Clock::now();
    double raw_s = -1;
    std::vector<double> raw_pair_s; // the raw run before each session
    QStringList raw_runs;
    auto raw_run = [&] {
        const double s = raw_bulk(context, raw_board, LOAD_ADDRESS, raw_image, strongest.layout);
        raw_pair_s.push_back(s);
        raw_runs << QString::number(rate(s), 'f', 1);
        if (s > 0 && (raw_s < 0 || s < raw_s))
            raw_s = s;
    };
    // An untimed raw run into a board just before its timed transfer, raw
    // or session, leaves the emulator's memory for that board in the same
    // state for both: the board that took the last transfer is served
    // faster than one untouched since.
    auto warm = [&](const BusBoard &board) { raw_bulk(context, board, LOAD_ADDRESS, raw_image, strongest.layout); };
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto &run = runs[i];
        warm(raw_board);
        raw_run();
        warm(session_boards[i]);
        run->thread.start();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (run->t_transfer || run->thread.isFinished())
                loop.quit();
        });
        poll.start(5);
        loop.exec();
    }
    {
        std::vector<FirmwareRun *> waited;
        for (const auto &run : runs)
            waited.push_back(run.get());
        wait_ended(waited);
    }
    const qint64 peak_after = status_kib("VmHWM:");
    const double firmware_wall = seconds(firmware_started, Clock::now());
    QFile::remove(image_path);

    double session_s = -1, session_all_s = -1;
    QStringList session_runs, pair_texts, cost_texts;
    std::vector<double> pair_ratios; // session throughput over the raw run's just before
    std::vector<double> pair_costs_ms; // session data phase minus the raw run's just before
    bool firmware_ok = true;
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto &run = runs[i];
        firmware_ok = firmware_ok && run->ok && run->t_programming > 0;
        const double s = (run->t_programming - run->t_download) / 1e9;
        session_runs << QString::number(rate(s), 'f', 1);
        if (s > 0 && raw_pair_s[i] > 0) {
            pair_ratios.push_back(raw_pair_s[i] / s);
            pair_texts << QString::number(100 * pair_ratios.back(), 'f', 1);
            pair_costs_ms.push_back(1000 * (s - raw_pair_s[i]));
            cost_texts << QString::number(pair_costs_ms.back(), 'f', 1);
        }
        if (s > 0 && (session_s < 0 || s < session_s)) {
            session_s = s;
            session_all_s = (run->t_transfer - run->t_start) / 1e9;
        }
        run->thread.wait();
        delete run->session;
        run->record.device.set_usb_device(nullptr);
    }
    const double memory_mib = (peak_after - rss_before) / 1024.0;
    firmware_ok = firmware_ok && alone->ok && peak_alone >= 0;
    if (!firmware_ok || raw_s <= 0 || session_s <= 0 || peak_after < 0 || pair_ratios.size() != runs.size()) {
        fprintf(stderr, "firmware run failed (sessions %s, raw %.3f s)\n", firmware_ok ? "ok" : "failed", raw_s);
        flush_log(true);
        return 1;
    }
    const double session_rate = sent / MIB / session_s;
    const double raw_rate = sent / MIB / raw_s;
    const double best_ratio = session_rate / raw_rate;
    const double ratio = median(pair_ratios);
    const double cost_ms = median(pair_costs_ms);
    const double usb2_ms = 1000 * sent / USB2_BULK_BYTES_PER_SECOND;
    const double cost_share = cost_ms / usb2_ms;
    printf("Firmware image of %lld MiB (%lld bytes on the bus, chunks of 15 MiB), %zu sessions\n", image_mib, sent,
           runs.size());
    printf("  %-44s %10.1f MiB/s  (best of %s)\n", "firmware session, image transfer", session_rate,
           qPrintable(session_runs.join(", ")));
    printf("  %-44s %10.1f MiB/s  (best of %s; %s)\n", "raw libusb bulk, same protocol and chunks", raw_rate,
           qPrintable(raw_runs.join(", ")), qPrintable(raw_form));
    printf("  %-44s first runs, board memory made: %s MiB/s\n", "", qPrintable(cold_runs.join(", ")));
    for (const QString &form : qAsConst(form_texts))
        printf("  %-44s %s MiB/s\n", "", qPrintable(form));
    printf("  %-44s %10.1f %%\n", "ratio, best against best", 100 * best_ratio);
    printf("  %-44s %10.1f %%\n", "ratio, median of the pairs", 100 * ratio);
    printf("  %-44s %s %%\n", "", qPrintable(pair_texts.join(", ")));
    printf("  %-44s %10.1f ms      (session minus raw, median of the pairs)\n", "host's cost per image", cost_ms);
    printf("  %-44s %s ms\n", "", qPrintable(cost_texts.join(", ")));
    printf("  %-44s %10.1f ms\n",
           qPrintable(QString("image transfer on USB 2.0 at %1 MiB/s").arg(USB2_BULK_BYTES_PER_SECOND / MIB)), usb2_ms);
    printf("  %-44s %10.2f %%     target < %.0f %%          %s\n", "host's cost, share of that transfer",
           100 * cost_share, 100 * HOST_COST_SHARE_TARGET, cost_share < HOST_COST_SHARE_TARGET ? "met" : "MISSED");
    printf("  %-44s %10.1f MiB/s  (crc pass and the three blocks included)\n",
           "firmware session, first block to transfer end", sent / MIB / session_all_s);
    printf("  %-44s %10.1f MiB\n", "firmware session, one board alone, peak memory", memory_alone_mib);
    printf("  %-44s %10.1f MiB      limit %.0f MiB        %s\n",
           qPrintable(QString("firmware sessions, %1 boards, peak memory").arg(runs.size())), memory_mib,
           MEMORY_LIMIT_MIB, memory_mib <= MEMORY_LIMIT_MIB ? "met" : "MISSED");
    const double memory_over_alone_mib = memory_mib - memory_alone_mib;
    printf("  %-44s %10.1f MiB      limit %.0f MiB         %s\n",
           qPrintable(QString("%1 boards' peak over one board's").arg(runs.size())), memory_over_alone_mib,
           MANY_BOARDS_MEMORY_LIMIT_MIB, memory_over_alone_mib <= MANY_BOARDS_MEMORY_LIMIT_MIB ? "met" : "MISSED");
    printf("  %-44s %10.1f s       (countdowns of %lld s included)\n", "firmware sessions, whole run",
           firmware_wall, image_size / ZorvUsbFirmwareSession::PROGRAM_BYTES_PER_SECOND);
    failed = failed || cost_share >= HOST_COST_SHARE_TARGET || memory_mib > MEMORY_LIMIT_MIB
          || memory_over_alone_mib > MANY_BOARDS_MEMORY_LIMIT_MIB;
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

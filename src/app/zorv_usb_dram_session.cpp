/*
 * Brings one board up over USB as a single chain run by start(): size checks, DRAM initialisation,
 * HAL, boot loader, board-info record, then the jump. The first step that returns false ends the
 * chain and the session fails. After a successful jump the outcome is still open, and either the
 * board's removal from the bus or the timer decides it. The paths that end a session go through
 * finish(), which lets only one result out. The steps share the session's own copy of the record,
 * one QLibrary object and the ended flag.
 */
#include "zorv_usb_dram_session.h"

#include "zorv_usb_device.h"
#include "zorv_usb_log.h"
#include "zorv_usb_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <mutex>

namespace {

// Eight hex digits, zero-padded and without a prefix: 0x1000 gives "00001000". Callers add "0x"
// where they want it.
QString hex8(uint32_t value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

QString boot_media_name(int32_t media)
{
    switch (media) {
    case BOOT_MEDIA_NAND:
        return QString("NAND");
    case BOOT_MEDIA_EMMC:
        return QString("EMMC");
    case BOOT_MEDIA_SPINOR:
        return QString("SPINOR");
    default:
        return QString("Unknown");
    }
}

// Called between an image's check and its opening (tests only).
std::atomic<void (*)(const QString &)> image_checked_hook{nullptr};

} // namespace

// The hook is one for the whole process, shared by all sessions. It is atomic because write_image
// loads it on a session's thread while a test may set it from another.
void ZorvUsbDramInitSession::set_image_checked_hook_for_tests(void (*hook)(const QString &image))
{
    image_checked_hook.store(hook);
}

// The record must not be null, as it is copied at once. A null info is allowed and means that no
// board-info record is checked or written.
ZorvUsbDramInitSession::ZorvUsbDramInitSession(ZorvUsbDeviceData *record, const ZorvUsbDeviceInfo *info,
                                               QObject *parent)
    : QObject(parent),
      timer(new QTimer(this)),
      data(new ZorvUsbDeviceData(*record)),
      device_info(info ? new ZorvUsbDeviceInfo(*info) : nullptr),
      library(new QLibrary(this))
{
    // Progress crosses threads with these types.
    qRegisterMetaType<ZorvUsbProgStage>("ZorvUsbProgStage");
    qRegisterMetaType<char *>("char*");
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ZorvUsbDramInitSession::usb_reinit_timeout);
}

// The timer and the library are also children of this object; deleting them here takes them off
// its child list, so QObject does not delete them again. QLibrary does not unload in its own
// destructor, hence the explicit unload.
ZorvUsbDramInitSession::~ZorvUsbDramInitSession()
{
    delete timer;
    delete data;
    delete device_info;
    if (library->isLoaded())
        library->unload();
    delete library;
}

// A queued connection carries the char* as a bare pointer, not the text, so the node name must
// still exist when the receiver runs.
void ZorvUsbDramInitSession::emit_stage(ZorvUsbProgStage stage)
{
    emit update_session_progress(data->device.node, stage);
}

// The flag is set before the signal goes out, so a directly connected slot that leads back here
// finds the session already ended.
void ZorvUsbDramInitSession::finish(bool result)
{
    if (ended)
        return;
    ended = true;
    emit finished(result, int(data->device.init_mode));
}

void ZorvUsbDramInitSession::start()
{
    ZorvUsbDevice *device = &data->device;
    const QString hal = data->hal_path ? *data->hal_path : QString();
    const QString bld = data->bld_path ? *data->bld_path : QString();
    // The order matters: sizes are checked while the board is still untouched, DRAM is set up
    // before the images are written, and the jump goes to the address the boot loader was written
    // to. The && chain skips every later step once one fails.
    if (images_fit(device, hal, bld) && init_dram(data) && load_hal(device, hal) && load_bld(device, bld)
        && usb_boot_jump(device, device->addresses.bld_address)) {
        // No result is emitted on this path; on_usb_removed or usb_reinit_timeout supplies it
        // later. The timer needs the thread's event loop, so start() has to return first.
        timer->start(REINIT_WAIT_MS);
        return;
    }
    emit transfer_finished();
    emit_stage(PROG_STAGE_FAILED);
    finish(false);
}

void ZorvUsbDramInitSession::usb_reinit_timeout()
{
    if (ended)
        return;
    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                tr("Re-initializing %1 timeout!").arg(QString::fromLatin1(data->device.node)));
    emit_stage(PROG_STAGE_FAILED);
    finish(false);
    emit transfer_finished();
}

// After the jump, the board leaving the bus is the sign of success. Removals of other nodes are
// ignored, and so is one that comes after the session has already failed.
void ZorvUsbDramInitSession::on_usb_removed(QString node)
{
    if (ended || node != QString::fromLatin1(data->device.node))
        return;
    timer->stop();
    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("Initialize %1 successfully!").arg(node));
    finish(true);
    emit transfer_finished();
}

bool ZorvUsbDramInitSession::init_dram(ZorvUsbDeviceData *record)
{
    if (!record)
        return false;
    DramInitFunction function = load_dram_init_function(record->dram_init_library,
                                                        record->dram_init_symbol);
    // Stays zero, which counts as failure, when the library or its symbol cannot be had.
    uint8_t result = 0;
    if (function) {
        // A record without a board configuration hands the library an empty path.
        const QByteArray config = record->config_file_path
                                      ? record->config_file_path->toLocal8Bit() : QByteArray();
        emit update_session_progress(record->device.node, PROG_STAGE_DRAM_START);
        {
            // The device itself is the lock. It is held just for the library's call and released
            // at the end of this block, before the result is reported.
            std::lock_guard<ZorvUsbDevice> hold(record->device);
            result = function(record->device.usb_device, record->device.interface_number,
                              config.constData());
        }
        if (result)
            emit update_session_progress(record->device.node, PROG_STAGE_DRAM_DONE);
        else
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("Failed to intialize dram for %1").arg(QString::fromLatin1(record->device.node)));
    }
    // The library is loaded for this one call only.
    if (library->isLoaded())
        library->unload();
    return result != 0;
}

// The returned pointer is valid only while the library stays loaded. When the symbol is missing
// the library is left loaded, and init_dram unloads it on its common way out.
DramInitFunction ZorvUsbDramInitSession::load_dram_init_function(const QString *path,
                                                                 const QString *symbol)
{
    if (!path || !symbol)
        return nullptr;
    library->setFileName(*path);
    if (!library->load()) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to load %1").arg(*path));
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, library->errorString());
        return nullptr;
    }
    // The cast checks nothing: the exported function must really have the signature of
    // DramInitFunction, and its name must be the exact exported one.
    DramInitFunction function =
        reinterpret_cast<DramInitFunction>(library->resolve(symbol->toUtf8().constData()));
    if (!function) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to resolve symbol %1").arg(*symbol));
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, library->errorString());
        return nullptr;
    }
    return function;
}

// The HAL is optional. A missing file, or an empty path, still reports the HAL stage as done and
// pauses as usual, whereas a file that exists but cannot be sent, an empty one included, fails the
// session.
bool ZorvUsbDramInitSession::load_hal(ZorvUsbDevice *device, const QString &path)
{
    if (!QFileInfo::exists(path)) {
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                    tr("%1.bin does not exist! Ignore...").arg(QFileInfo(path).baseName()));
        emit_stage(PROG_STAGE_HAL_DONE);
        sleep_ms(IMAGE_SETTLE_MS);
        return true;
    }
    emit_stage(PROG_STAGE_HAL_START);
    if (write_image(device, path, IMAGE_KIND_HAL)) {
        emit_stage(PROG_STAGE_HAL_DONE);
        sleep_ms(IMAGE_SETTLE_MS);
        return true;
    }
    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                tr("%1: Failed to send %2!").arg(QString::fromLatin1(device->node), path));
    return false;
}

bool ZorvUsbDramInitSession::load_bld(ZorvUsbDevice *device, const QString &path)
{
    emit_stage(PROG_STAGE_BLD_START);
    if (!write_image(device, path, IMAGE_KIND_BLD)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("%1: Failed to send %2!").arg(QString::fromLatin1(device->node), path));
        return false;
    }
    // A failed board-info write is only logged. The stage still advances and true is returned, so
    // start() goes on to the jump.
    if (!write_board_info(device))
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to write board info!"));
    emit_stage(PROG_STAGE_BOARD_INIT_DONE);
    sleep_ms(IMAGE_SETTLE_MS);
    return true;
}

// A missing HAL is skipped, just as load_hal skips it. A missing boot loader has size 0 and passes
// here; write_image refuses it later because it cannot be opened.
bool ZorvUsbDramInitSession::images_fit(const ZorvUsbDevice *device, const QString &hal, const QString &bld)
{
    const ZorvUsbAddressTable &addresses = device->addresses;
    return (!QFileInfo::exists(hal) || image_fits(IMAGE_KIND_HAL, hal, QFileInfo(hal).size(), addresses.hal_address))
        && image_fits(IMAGE_KIND_BLD, bld, QFileInfo(bld).size(), addresses.bld_address)
        && (!device_info
            || image_fits(IMAGE_KIND_BOARD_INFO, QString(), sizeof(ZorvUsbBoardInfoRecord),
                          addresses.board_info_address));
}

bool ZorvUsbDramInitSession::image_fits(uint32_t kind, const QString &path, qint64 size, uint32_t address)
{
    // The words cover the image's bytes, the last one padded.
    const quint64 written = (quint64(size) + 3) / 4 * 4;
    // The sum is made in 64 bits, since in 32 bits it would wrap and look small. Ending exactly at
    // the limit is allowed: 5 bytes are written as 8, which fit at 0xfffffff8 but not at
    // 0xfffffffc.
    if (quint64(address) + written <= BOARD_ADDRESS_SPACE_END)
        return true;
    const QString bytes = QString::number(written);
    QString line;
    if (kind == IMAGE_KIND_HAL)
        line = tr("HAL image %1 does not fit below 4 GiB: its %2 bytes at address 0x%3 would pass 0xffffffff!")
                   .arg(path, bytes, hex8(address));
    else if (kind == IMAGE_KIND_BLD)
        line = tr("Boot loader %1 does not fit below 4 GiB: its %2 bytes at address 0x%3 would pass 0xffffffff!")
                   .arg(path, bytes, hex8(address));
    else
        line = tr("The board-info record does not fit below 4 GiB: its %1 bytes at address 0x%2 would pass "
                  "0xffffffff!")
                   .arg(bytes, hex8(address));
    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, line);
    return false;
}

bool ZorvUsbDramInitSession::write_image(ZorvUsbDevice *device, const QString &path, uint32_t kind)
{
    void (*const hook)(const QString &) = image_checked_hook.load();
    if (hook)
        hook(path);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;

    // The image was checked before the first word of the session; the file
    // may have changed since (a build rewriting it while the HAL went). The
    // size it has open is checked again with the same rule, and no more than
    // that goes to the board, whatever the file does meanwhile.
    const uint32_t address = kind == IMAGE_KIND_HAL ? device->addresses.hal_address
                                                    : device->addresses.bld_address;
    const qint64 size = file.size();
    if (!image_fits(kind, path, size, address))
        return false;
    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__,
                tr("Start writing to 0x%1, data size %2!").arg(hex8(address), hex8(uint32_t(size))));

    // Opened only after the file and its size have passed, so the early returns above have no
    // handle to close.
    libusb_device_handle *handle = usb_boot_open(device);
    if (!handle)
        return false;

    bool ok = true;
    qint64 offset = 0;
    while (offset < size) {
        // Cleared on each turn, so a short last piece is padded with zeros: a 6-byte image ends
        // with a word made of bytes 4 and 5 and two zero bytes.
        uint8_t piece[4] = {0, 0, 0, 0};
        const qint64 n = file.read(reinterpret_cast<char *>(piece), qMin<qint64>(4, size - offset));
        if (n <= 0)
            break;
        // The first byte in the file is the lowest of the word on any host: 01 02 03 04 becomes
        // 0x04030201.
        uint32_t word = qFromLittleEndian<quint32>(piece);
        // Only a zero word is replaced; a boot loader that already names its media keeps it. The
        // offset moves in steps of 4, so BOOT_MEDIA_OFFSET must be a multiple of 4 to be met at
        // all: 60 is the sixteenth word, and an image of 60 bytes or fewer never reaches it.
        if (kind == IMAGE_KIND_BLD && offset == BOOT_MEDIA_OFFSET && word == 0) {
            word = uint32_t(data->boot_media);
            log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                        tr("Boot media is set to %1(0x%2)").arg(boot_media_name(data->boot_media), hex8(word)));
        }
        // Cannot wrap, because image_fits has bounded the address plus the padded size.
        const uint32_t at = address + uint32_t(offset);
        if (!usb_boot_write_word(handle, at, word)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("usb_boot_write error: Address: %1, Value: %2").arg(hex8(at), hex8(word)));
            ok = false;
            break;
        }
        offset += 4;
    }
    file.close();
    // An empty image sends nothing and counts as not sent.
    ok = ok && offset > 0;
    // A failed write leaves the loop by break, not return, so the handle is closed on that path
    // too.
    usb_boot_close(device, handle);
    return ok;
}

bool ZorvUsbDramInitSession::write_board_info(ZorvUsbDevice *device)
{
    // Having no entry is not a failure: nothing is written and load_bld carries on.
    if (!device_info) {
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("Board Info is not set!"));
        return true;
    }

    libusb_device_handle *handle = usb_boot_open(device);
    if (!handle)
        return false;

    // Both values are set in the session's copy before record() is called below, so the signal and
    // the words written come from the same entry.
    device_info->magic = BOARD_INFO_MAGIC;
    // A USB-type device in normal mode is written as INIT_MODE_AUTO; any other combination keeps
    // its mode. The device's own init_mode is unchanged, and that is the one finish() reports.
    device_info->init_mode = device->init_type == INIT_TYPE_USB && device->init_mode == INIT_MODE_NORMAL
                                 ? INIT_MODE_AUTO : device->init_mode;
    // The manager records these values in its entry, whatever the writes do.
    emit device_info_updated(QString::fromLatin1(device->node), device_info->board_tag,
                             device_info->magic, device_info->init_mode);

    const ZorvUsbBoardInfoRecord record = device_info->record();
    const uint32_t words[3] = {record.magic, record.init_mode, record.board_tag};
    bool ok = true;
    // The words go to offsets 0, 4 and 8 in the order magic, init mode, board tag, and the first
    // failed write ends the loop.
    for (int i = 0; ok && i < 3; ++i) {
        const uint32_t address = device->addresses.board_info_address + uint32_t(4 * i);
        if (!usb_boot_write_word(handle, address, words[i])) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        tr("usb_boot_write error: Address: %1, Value: %2").arg(hex8(address), hex8(words[i])));
            ok = false;
        }
    }
    usb_boot_close(device, handle);
    return ok;
}

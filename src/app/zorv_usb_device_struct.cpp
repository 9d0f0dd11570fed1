/*
 * Implements the records for one board: a device part with its address table, libusb reference and
 * raw string descriptors, and a job part that adds the parameter block, the partition table inside
 * it, file paths and progress. Copies of either are deep, so a session's copy and the original can
 * be destroyed in any order. Texts, node names and libusb references belong to the object that
 * holds them and go in its destructor. Changes of the libusb device happen under the global USB
 * lock, taken through the record's own lock and unlock. Free functions locate fields of the
 * partition table and answer -1 where a version has none.
 */
#include "zorv_usb_device_struct.h"

#include "zorv_usb_log.h"
#include "zorv_usb_utils.h"

#include <QFileInfo>
#include <QtEndian>

#include <libusb.h>

#include <cstring>
#include <mutex>

using namespace ZorvUsbLayout;

// The twelve words are cmd and reserved: 48 + 65,488 = 65,536 bytes. The copy constructor copies
// the three arrays as one run from cmd, so their sizes must add up exactly.
static_assert(sizeof(uint32_t) * 12 + kPayloadSize == kBlockSize, "block layout");

namespace {

// Serial number and first MAC record offsets of PTB version 0; version 1 is
// version 0 moved by 4 bytes.
constexpr int kSerialOffsetV0 = 896;
constexpr int kMacOffsetV0 = 1960;
constexpr int kPtbV1Shift = 4;

// Serial offsets for the debug dump, by the board ids of the kinds we ship:
// K7r (7) uses the version-1 table, H5x (5) and M3s (3) the version-0 one.
int dump_serial_offset(int boardId)
{
    switch (boardId) {
    case 3:
    case 5:
        return kSerialOffsetV0;
    case 7:
        return kSerialOffsetV0 + kPtbV1Shift;
    default:
        // ptb_read_serial turns -1 into an empty text, so the dump shows a blank serial for other
        // boards.
        return -1;
    }
}

QString absolute_or_empty(const QString *text)
{
    if (!text || text->isEmpty())
        return QString();
    return QFileInfo(*text).absoluteFilePath();
}

// The pointer is taken by reference so that the first assignment can store the new string; later
// ones reuse the same object, and the field stays its only owner.
void assign_text(QString *&field, const QString &text)
{
    if (field)
        *field = text;
    else
        field = new QString(text);
}

QString *copy_text(const QString *text)
{
    return text ? new QString(*text) : nullptr;
}

} // namespace

int ptb_serial_offset(int ptbVersion)
{
    if (ptbVersion == 0)
        return kSerialOffsetV0;
    if (ptbVersion == 1)
        return kSerialOffsetV0 + kPtbV1Shift;
    return -1;
}

int ptb_mac_offset(int ptbVersion, int index)
{
    if (index < 0 || index >= kMacCount || (ptbVersion != 0 && ptbVersion != 1))
        return -1;
    // Version 1, index 2 gives 1960 + 4 + 36 = 2000. The highest result, 2054, leaves the whole
    // record inside the 4096-byte table.
    return kMacOffsetV0 + ptbVersion * kPtbV1Shift + index * kMacRecordSize;
}

QString ptb_read_serial(const uint8_t *ptb, int offset)
{
    // The whole 32-byte field must fit, so 4064 is the last offset accepted. ptb must point to a
    // full table, since only the offset is checked.
    if (!ptb || offset < 0 || offset + kSerialSize > kPtbSize)
        return QString();
    const char *text = reinterpret_cast<const char *>(ptb + offset);
    // A serial that fills all 32 bytes has no NUL, hence the bounded length.
    return QString::fromLatin1(text, int(strnlen(text, kSerialSize)));
}

// --- ZorvUsbAddressTable ---------------------------------------------------

void ZorvUsbAddressTable::set_dram_start(uint32_t d)
{
    // A start of 0x200000 puts the HAL at 0x2A0000, board info at 0x2E0000 and firmware info at
    // 0x2F0000. This also resets memfwprog_address, so an address of its own must be set after
    // this call.
    dram_start = d;
    bld_address = d;
    hal_address = d + 0xA0000;
    memfwprog_address = d + 0x100000;
    spare_address = d + 0x100000;
    board_info_address = d + 0xE0000;
    fw_info_address = d + 0xF0000;
}

void ZorvUsbAddressTable::set_memfwprog_address(uint32_t address)
{
    memfwprog_address = address;
}

// --- ZorvUsbDevice ---------------------------------------------------------

ZorvUsbDevice::ZorvUsbDevice() = default;

ZorvUsbDevice::ZorvUsbDevice(const ZorvUsbDevice &other)
    : board_id(other.board_id)
    , kind_known(other.kind_known)
    , ptb_version(other.ptb_version)
    , init_type(other.init_type)
    , init_mode(other.init_mode)
    , board_tag(other.board_tag)
    , addresses(other.addresses)
    , out_endpoint(other.out_endpoint)
    , in_endpoint(other.in_endpoint)
    , interface_number(other.interface_number)
    , busy(other.busy)
{
    set_node(other.node);
    // The copy takes its own reference because each destructor releases one.
    if (other.usb_device)
        usb_device = libusb_ref_device(other.usb_device);
    for (int i = 0; i < 4; ++i)
        descriptors[i] = other.descriptors[i];
}

ZorvUsbDevice::~ZorvUsbDevice()
{
    delete[] node;
    node = nullptr;
    if (usb_device) {
        // The guard ends with this block, so the lock is free again before the members are
        // destroyed.
        std::lock_guard<ZorvUsbDevice> hold(*this);
        libusb_unref_device(usb_device);
        usb_device = nullptr;
    }
}

void ZorvUsbDevice::set_node(const char *text)
{
    // The old name is freed before the new one is read, so text must not point into the current
    // node.
    delete[] node;
    node = nullptr;
    if (text) {
        const size_t size = std::strlen(text) + 1;
        node = new char[size];
        std::memcpy(node, text, size);
    }
}

void ZorvUsbDevice::set_usb_device(libusb_device *dev)
{
    std::lock_guard<ZorvUsbDevice> hold(*this);
    // Referencing the new device before releasing the old one keeps the object alive when both are
    // the same.
    if (dev)
        libusb_ref_device(dev);
    if (usb_device)
        libusb_unref_device(usb_device);
    usb_device = dev;
}

void ZorvUsbDevice::lock()
{
    busy = 1;
    usb_spin_lock.lock();
}

void ZorvUsbDevice::unlock()
{
    usb_spin_lock.unlock();
    busy = 0;
}

bool ZorvUsbDevice::is_busy() const
{
    return busy != 0;
}

QString ZorvUsbDevice::descriptor_name(int index)
{
    switch (index) {
    case 0: return QStringLiteral("String Descriptor 0");
    case 1: return QStringLiteral("Manufacturer");
    case 2: return QStringLiteral("Product");
    case 3: return QStringLiteral("Serial Number");
    default: return QStringLiteral("Unknown");
    }
}

QString ZorvUsbDevice::descriptor_text(int index) const
{
    // Descriptor 0 holds language ids in USB, not text, so it is refused here although it has a
    // name.
    if (index < 1 || index > 3)
        return QStringLiteral("Unknown");
    const QByteArray &raw = descriptors[index];
    if (raw.size() <= 2)
        return QStringLiteral("Unknown");
    const int length = uint8_t(raw.at(0));
    int units = length >= 2 ? (length - 2) / 2 : 0;
    // The length byte counts the two header bytes: 10 means 4 characters. If only 8 bytes were
    // received, the limit is 3, so a length that is too large never reads past the data.
    units = qMin(units, (raw.size() - 2) / 2);
    QString text;
    text.reserve(units);
    for (int i = 0; i < units; ++i) {
        const int at = 2 + 2 * i;
        // Characters are UTF-16, low byte first: 0x41 0x00 becomes "A".
        text.append(QChar(ushort(uint8_t(raw.at(at)) | uint8_t(raw.at(at + 1)) << 8)));
    }
    return text;
}

// --- ZorvUsbDeviceData -----------------------------------------------------

ZorvUsbDeviceData::ZorvUsbDeviceData() = default;

ZorvUsbDeviceData::ZorvUsbDeviceData(const ZorvUsbDeviceData &other)
    : device(other.device)
    , boot_media(other.boot_media)
    , stage(other.stage)
{
    // Starts at cmd and runs on through reserved and payload. ptb is left out of the initialisers
    // on purpose: its default points at this object's own payload, while a copied pointer would
    // refer to the other object's.
    std::memcpy(program_parameters(), other.program_parameters(), kBlockSize);
    copy_texts_from(other);
}

ZorvUsbDeviceData::ZorvUsbDeviceData(const ZorvUsbDevice &dev)
    : device(dev)
{
}

ZorvUsbDeviceData::~ZorvUsbDeviceData()
{
    delete dram_init_library;
    delete dram_init_symbol;
    delete firmware_path;
    delete config_file_path;
    delete hal_path;
    delete bld_path;
    delete status_text;
}

void ZorvUsbDeviceData::copy_texts_from(const ZorvUsbDeviceData &other)
{
    // Overwrites the pointers without freeing them, so it may run only while they are still null,
    // as in the copy constructor.
    dram_init_library = copy_text(other.dram_init_library);
    dram_init_symbol = copy_text(other.dram_init_symbol);
    firmware_path = copy_text(other.firmware_path);
    config_file_path = copy_text(other.config_file_path);
    hal_path = copy_text(other.hal_path);
    bld_path = copy_text(other.bld_path);
    status_text = copy_text(other.status_text);
}

void ZorvUsbDeviceData::set_commands(const uint32_t *words)
{
    // words must supply all eight command words; null leaves the present ones unchanged.
    if (words)
        std::memcpy(cmd, words, sizeof cmd);
}

int ZorvUsbDeviceData::boot_media_from_text(const QString &text)
{
    const QString media = text.toLower();
    if (media == QLatin1String("emmc"))
        return BOOT_MEDIA_EMMC;
    if (media == QLatin1String("spinor") || media == QLatin1String("nor"))
        return BOOT_MEDIA_SPINOR;
    // Any other text, the empty one included, selects NAND.
    return BOOT_MEDIA_NAND;
}

void ZorvUsbDeviceData::set_boot_media(const QString &text)
{
    boot_media = boot_media_from_text(text);
}

void ZorvUsbDeviceData::set_boot_media(int code)
{
    boot_media = code;
}

void ZorvUsbDeviceData::set_dram_init_library(const QString &text) { assign_text(dram_init_library, text); }
void ZorvUsbDeviceData::set_dram_init_symbol(const QString &text) { assign_text(dram_init_symbol, text); }
void ZorvUsbDeviceData::set_firmware_path(const QString &text) { assign_text(firmware_path, text); }
void ZorvUsbDeviceData::set_config_file_path(const QString &text) { assign_text(config_file_path, text); }
void ZorvUsbDeviceData::set_hal_path(const QString &text) { assign_text(hal_path, text); }
void ZorvUsbDeviceData::set_bld_path(const QString &text) { assign_text(bld_path, text); }
void ZorvUsbDeviceData::set_status_text(const QString &text) { assign_text(status_text, text); }

void ZorvUsbDeviceData::stamp_program_parameters()
{
    // The offset counts from cmd, not from the payload: 0x1030 is 48 bytes of words plus the
    // 4096-byte table, so the stamp lies directly behind the table. Payload data longer than the
    // table would overwrite it.
    uint8_t *block = program_parameters();
    // The conversion fixes the byte order in memory whatever the host's own order is.
    const uint32_t stamp = qToLittleEndian(kStampWord);
    std::memcpy(block + kStampOffset, &stamp, sizeof stamp);
    block[kStampOffset + 4] = kVersionMajor;
    block[kStampOffset + 5] = kVersionMinor;
    block[kStampOffset + 6] = kVersionPatch;
}

int ZorvUsbDeviceData::program_parameters_size() const
{
    return kProgramParametersSize;
}

void ZorvUsbDeviceData::log_info() const
{
    // The paths go into one arg call, which substitutes them in a single pass, so a "%1" within a
    // path is not taken for a placeholder.
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                QStringLiteral("\n             HAL: %1\n             BLD: %2\nDramInit Library: %3"
                               "\n     Config file: %4\n        Firmware: %5")
                    .arg(absolute_or_empty(hal_path), absolute_or_empty(bld_path),
                         absolute_or_empty(dram_init_library),
                         absolute_or_empty(config_file_path), absolute_or_empty(firmware_path)));
    for (int i = 0; i < 8; ++i)
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                    QStringLiteral("  CMD%1: %2").arg(i).arg(cmd[i], 8, 16, QLatin1Char('0')));
    // The offset follows from the board id here, not from the device's ptb_version.
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                QStringLiteral("Serial: %1")
                    .arg(ptb_read_serial(ptb, dump_serial_offset(device.board_id))));
}

#ifndef ZORV_USB_DEVICE_STRUCT_H
#define ZORV_USB_DEVICE_STRUCT_H

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>

struct libusb_device;

// Four-character codes are kept in little-endian 32-bit words, first letter
// in the lowest byte, so that a memory dump of the word reads as the text.
constexpr uint32_t zorv_fourcc(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8
           | uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

// What a board on the bus is running.
enum ZorvUsbInitType : uint32_t {
    INIT_TYPE_FIND = 0x644E6946,    // "FiNd": not identified yet
    INIT_TYPE_USB = 0x66446644,     // "DfDf": the USB boot ROM, needs DRAM initialisation
    INIT_TYPE_ZORBOOT = 0x6D526946, // "FiRm": the boot loader's USB command mode
    INIT_TYPE_DRAM = 0x6D417244,    // "DrAm": DRAM initialisation only, boot loader chosen by the wizard
};

// What the board does after the current job (kept in its board-info record).
enum ZorvUsbInitMode : uint32_t {
    INIT_MODE_NORMAL = 0x6D526F4E, // "NoRm"
    INIT_MODE_AUTO = 0x6F547541,   // "AuTo": continue the download after DRAM initialisation
    INIT_MODE_STOP = 0x704F7453,   // "StOp": program without validation
    INIT_MODE_TEST = 0x74536554,   // "TeSt": program, then report the result after the reboot
};

static_assert(INIT_TYPE_FIND == zorv_fourcc("FiNd"), "init type code");
static_assert(INIT_MODE_TEST == zorv_fourcc("TeSt"), "init mode code");

// Boot media codes that the boot-loader image is told about.
enum ZorvUsbBootMedia : int32_t {
    BOOT_MEDIA_NAND = 1,
    BOOT_MEDIA_EMMC = 4,
    BOOT_MEDIA_SPINOR = 8,
};

// Progress stages reported by the sessions and stored by the device list.
enum ZorvUsbProgStage : int32_t {
    PROG_STAGE_UNSET = -1,
    PROG_STAGE_IDLE = 0,
    PROG_STAGE_DRAM_START = 1,
    PROG_STAGE_DRAM_DONE = 2,
    PROG_STAGE_HAL_START = 3,
    PROG_STAGE_HAL_DONE = 4,
    PROG_STAGE_BLD_START = 5,
    PROG_STAGE_BOARD_INIT_DONE = 6,
    PROG_STAGE_READY_TO_RECEIVE = 7,
    PROG_STAGE_PREPARING = 8,
    PROG_STAGE_DOWNLOADING = 9,
    PROG_STAGE_DOWNLOAD_PROGRESS = 10,
    PROG_STAGE_PROGRAMMING = 11,
    PROG_STAGE_TRANSFERRING = 12,
    PROG_STAGE_TRANSFER_PROGRESS = 13,
    PROG_STAGE_PROGRAM_PROGRESS = 14,
    PROG_STAGE_TRANSFER_DONE = 15,
    PROG_STAGE_TRANSFER_FAILED = 16,
    PROG_STAGE_WAIT_VALIDATION = 17,
    PROG_STAGE_WAIT_REBOOT = 18,
    PROG_STAGE_SUCCESS = 19,
    PROG_STAGE_FAILED = 20,
    PROG_STAGE_VERIFY_FAILED = 21,
    PROG_STAGE_REBOOT_FAILED = 22,
};
Q_DECLARE_METATYPE(ZorvUsbProgStage)

// Layout of the program parameter block and the partition table.
namespace ZorvUsbLayout {
constexpr int kBlockSize = 65536;             // cmd + reserved + payload
constexpr int kPayloadSize = 0xFFD0;          // 65,488 bytes
constexpr int kPtbSize = 4096;                // the board's PTB partition
constexpr int kProgramParametersSize = 0x1038; // 4152 bytes sent to memfwcmd
constexpr int kStampOffset = 0x1030;          // stamp word "Zorv", then 3, 4, 8
constexpr uint32_t kStampWord = 0x76726F5A;   // "Zorv"
constexpr uint8_t kVersionMajor = 3;          // the downloader's own version 3.4.8
constexpr uint8_t kVersionMinor = 4;
constexpr uint8_t kVersionPatch = 8;
constexpr int kSerialSize = 32;               // NUL-terminated, zero-padded text
constexpr int kMacRecordSize = 18;            // MAC address in bytes 0 to 5
constexpr int kMacSize = 6;
constexpr int kMacCount = 6;                  // eth0, eth1, wifi0, wifi1, usb0, usb1
} // namespace ZorvUsbLayout

// Offset of the serial number in the partition table of a PTB version, or -1
// when the version has no interpreted fields.
int ptb_serial_offset(int ptbVersion);
// Offset of MAC record index (0 eth0 ... 5 usb1), or -1.
int ptb_mac_offset(int ptbVersion, int index);
// The serial number as text: stops at the first NUL or after 32 bytes.
QString ptb_read_serial(const uint8_t *ptb, int offset);

// A board's addresses are 32 bits wide: one past the last byte they reach.
constexpr uint64_t BOARD_ADDRESS_SPACE_END = uint64_t(1) << 32;

// Board memory addresses derived from the board's DRAM start address.
struct ZorvUsbAddressTable
{
    uint32_t dram_start = 0;
    uint32_t bld_address = 0;
    uint32_t hal_address = 0;
    uint32_t memfwprog_address = 0;
    uint32_t spare_address = 0;
    uint32_t board_info_address = 0;
    uint32_t fw_info_address = 0;

    void set_dram_start(uint32_t d);
    void set_memfwprog_address(uint32_t address);
};

// What the USB layer knows of one board.
class ZorvUsbDevice
{
public:
    ZorvUsbDevice();
    ZorvUsbDevice(const ZorvUsbDevice &other);
    ZorvUsbDevice &operator=(const ZorvUsbDevice &) = delete;
    virtual ~ZorvUsbDevice();

    void set_node(const char *text);
    void set_usb_device(libusb_device *dev);
    // Marks the record busy and takes the global USB lock; unlock lets both
    // go. A standard lock guard over the record pairs them for a scope:
    // std::lock_guard<ZorvUsbDevice> hold(device).
    void lock();
    void unlock();
    bool is_busy() const;

    static QString descriptor_name(int index);
    QString descriptor_text(int index) const;

    int32_t board_id = -1;
    // Whether the catalogue has the board's kind, found when it is
    // identified: by its product in the boot ROM, by the id it reports in
    // its boot loader. Without it the board's DRAM start and the addresses
    // of its records are not known, so no job writes to it.
    bool kind_known = false;
    int32_t ptb_version = 1;
    uint32_t init_type = INIT_TYPE_FIND;
    uint32_t init_mode = INIT_MODE_NORMAL;
    // The tag of the device-info entry that the board claimed when it came
    // back in its boot loader after a DRAM initialisation; 0 when none.
    uint32_t board_tag = 0;
    ZorvUsbAddressTable addresses;
    char *node = nullptr;                 // owned "BusID#bbb.DevID#ddd", or null
    libusb_device *usb_device = nullptr;  // holds one libusb reference, or null
    QByteArray descriptors[4];            // raw string descriptors 0 to 3
    uint8_t out_endpoint = 255;
    uint8_t in_endpoint = 255;
    uint8_t interface_number = 0;
    volatile uint8_t busy = 0;            // 1 while waiting for or holding usb_spin_lock
};

// The job to be done on one board: its device plus the program parameters,
// partition table, paths and progress. Rows own one each; sessions work on
// deep copies.
class ZorvUsbDeviceData
{
public:
    ZorvUsbDeviceData();
    ZorvUsbDeviceData(const ZorvUsbDeviceData &other);
    explicit ZorvUsbDeviceData(const ZorvUsbDevice &dev);
    ZorvUsbDeviceData &operator=(const ZorvUsbDeviceData &) = delete;
    virtual ~ZorvUsbDeviceData();

    void set_commands(const uint32_t *words);
    void set_boot_media(const QString &text);
    void set_boot_media(int code);
    void set_dram_init_library(const QString &text);
    void set_dram_init_symbol(const QString &text);
    void set_firmware_path(const QString &text);
    void set_config_file_path(const QString &text);
    void set_hal_path(const QString &text);
    void set_bld_path(const QString &text);
    void set_status_text(const QString &text);

    void stamp_program_parameters();
    int program_parameters_size() const;
    // Start of the 65,536-byte block (cmd, reserved, payload).
    uint8_t *program_parameters() { return reinterpret_cast<uint8_t *>(cmd); }
    const uint8_t *program_parameters() const { return reinterpret_cast<const uint8_t *>(cmd); }

    void log_info() const;

    static int boot_media_from_text(const QString &text);

    ZorvUsbDevice device;
    uint32_t cmd[8] = {};
    uint32_t reserved[4] = {};
    uint8_t payload[ZorvUsbLayout::kPayloadSize] = {};
    int32_t boot_media = BOOT_MEDIA_NAND;
    uint8_t *ptb = payload;
    int32_t stage = PROG_STAGE_UNSET;
    QString *dram_init_library = nullptr;
    QString *dram_init_symbol = nullptr;
    QString *firmware_path = nullptr;
    QString *config_file_path = nullptr;
    QString *hal_path = nullptr;
    QString *bld_path = nullptr;
    QString *status_text = nullptr;

private:
    void copy_texts_from(const ZorvUsbDeviceData &other);
};

#endif // ZORV_USB_DEVICE_STRUCT_H

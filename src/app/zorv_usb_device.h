#ifndef ZORV_USB_DEVICE_H
#define ZORV_USB_DEVICE_H

#include "zorv_usb_device_struct.h"

#include <QString>

#include <cstdint>

struct libusb_device;
struct libusb_device_handle;

// The boot loader's USB command protocol: 32-byte command blocks on the bulk
// OUT endpoint, 16-byte response blocks on the bulk IN endpoint, data phases
// guarded by zlib's crc32. All words are little-endian.

constexpr uint32_t USB_COMMAND_SIGNATURE = 0x55434D44;  // "DMCU", word 0 of a command block
constexpr uint32_t USB_RESPONSE_SIGNATURE = 0x55525350; // "PSRU", word 0 of a response block
constexpr int USB_COMMAND_SIZE = 32;                    // 8 words
constexpr int USB_RESPONSE_SIZE = 16;                   // 4 words

constexpr unsigned int USB_BULK_TIMEOUT_MS = 5000; // one attempt of a bulk transfer
constexpr int USB_BULK_MAX_ATTEMPTS = 10;          // attempts that move nothing, per transfer
// Attempts of a transfer that usbfs refused for want of memory: a sixteenth
// of Linux's default usbfs budget (16 MiB), a whole number of bulk packets;
// halved while refused, down to USB_NO_MEM_MIN_PIECE (usbfs charges each
// transfer its own records besides its length, so 1 MiB may not fit where
// another program's 15 MiB chunk holds the rest of the default budget).
constexpr int USB_NO_MEM_PIECE = 0x100000;
constexpr int USB_NO_MEM_MIN_PIECE = 0x10000;

// Time-out of one bulk attempt, USB_BULK_TIMEOUT_MS unless changed; tests
// against emulated boards shorten it. Any thread.
unsigned int bulk_transfer_timeout();
void set_bulk_transfer_timeout(unsigned int milliseconds);

// Command codes (word 1 of a command block).
enum ZorvUsbCommandCode : uint32_t {
    USB_CMD_READY_TO_RECEIVE = 0, // the board prepares to take data at an address
    USB_CMD_START_TO_RECEIVE = 1, // the data phase (OUT) follows
    USB_CMD_READY_TO_SEND = 2,    // the board announces length and crc32 of a read
    USB_CMD_SEND_DATA = 3,        // the data phase (IN) follows
    USB_CMD_GET_BOARD_ID = 4,     // the answer's word 2 is the board id
};

// Word 2 values that the boot loader expects with each command.
constexpr uint32_t USB_CMD_ARG_BLOCK = 2;    // command 0 for a parameter or information block
constexpr uint32_t USB_CMD_ARG_IMAGE = 7;    // command 0 for a firmware image
constexpr uint32_t USB_CMD_ARG_READ = 8;     // commands 2 and 3
constexpr uint32_t USB_CMD_ARG_BOARD_ID = 1; // command 4

// Partition ids (word 3 of "Ready To Send").
enum ZorvUsbPartitionId : uint32_t {
    PARTITION_ID_MEM = 1, // a memory range: words 4 and 5 give address and length
    PARTITION_ID_BST = 10,
    PARTITION_ID_BLD = 11,
    PARTITION_ID_PRI = 12,
    PARTITION_ID_RMD = 13,
    PARTITION_ID_ROM = 14,
    PARTITION_ID_DSP = 15,
    PARTITION_ID_PTB = 16, // the partition table, 4096 bytes
};

// Magic words of the records that lie in board memory.
constexpr uint32_t BOARD_INFO_MAGIC = 0x56726F5A;     // "ZorV", board-info record
constexpr uint32_t FW_INFO_MAGIC = 0x76526F5A;        // "ZoRv", firmware-info record
constexpr uint32_t PROGRAM_RESULT_MAGIC = 0xB0329AC3; // word 0 of a programming result block
constexpr int PROGRAM_RESULT_WORDS = 17;              // 68 bytes
constexpr int PROGRAM_RESULT_FIRST = 2;               // first per-partition result word
constexpr int PROGRAM_RESULT_PTB = 4;                 // never reported

// One command block; word 0 always carries the signature.
struct ZorvUsbCommandBlock
{
    uint32_t word[8] = {USB_COMMAND_SIGNATURE, 0, 0, 0, 0, 0, 0, 0};

    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(word); }
};

// One response block.
struct ZorvUsbResponseBlock
{
    uint32_t signature = 0;
    uint32_t status = 0; // 0 success
    uint32_t length = 0; // bytes to come (read), or the board id (board-id query)
    uint32_t crc = 0;    // crc32 of the bytes to come (read)

    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this); }
    bool has_signature() const { return signature == USB_RESPONSE_SIGNATURE; }
};

// Board-info record at board_info_address: tells a board that returns in
// boot-loader mode what to do and which device-info entry is its own.
struct ZorvUsbBoardInfoRecord
{
    uint32_t magic = 0;     // BOARD_INFO_MAGIC when valid
    uint32_t init_mode = 0; // ZorvUsbInitMode
    uint32_t board_tag = 0; // 0 when no device-info entry is meant
};

// Firmware-info record at fw_info_address.
struct ZorvUsbFwInfo
{
    uint32_t magic = 0;       // FW_INFO_MAGIC when valid
    uint32_t memfwcmd = 0;    // where the program parameter block goes
    uint32_t memfwresult = 0; // where the board leaves its programming result
};

static_assert(sizeof(ZorvUsbCommandBlock) == USB_COMMAND_SIZE, "command block");
static_assert(sizeof(ZorvUsbResponseBlock) == USB_RESPONSE_SIZE, "response block");
static_assert(sizeof(ZorvUsbBoardInfoRecord) == 12, "board-info record");
static_assert(sizeof(ZorvUsbFwInfo) == 12, "firmware-info record");

// Name of the partition whose result is word `word` (2 to 16) of a
// programming result block; empty outside that range.
QString program_result_partition(int word);
// Text of a programming result code (bits 24 to 31 of a result word).
QString program_result_text(uint32_t code);

// One bulk transfer of `length` bytes on an open, claimed handle, in the
// endpoint's direction. Bytes count whatever the attempt's outcome; time-outs
// and attempts that move nothing are retried up to USB_BULK_MAX_ATTEMPTS in
// all. `error_code`, when given, receives the libusb code that ended the call.
// When usbfs refuses an attempt for want of memory (LIBUSB_ERROR_NO_MEM: the
// host's budget for transfers, shared by every program, is spent), the rest
// goes in attempts of USB_NO_MEM_PIECE bytes, halved while refused down to
// USB_NO_MEM_MIN_PIECE; the size that goes is logged once. `piece`, when
// given, is the longest attempt and keeps that for the caller's next calls.
bool bulk_transfer(libusb_device_handle *handle, uint8_t endpoint, uint8_t *data, int length,
                   int *error_code = nullptr, int *piece = nullptr);

// One exchange of a single transfer under the global USB lock: lock, open,
// claim, transfer, release, close, unlock.
bool bulk_send(ZorvUsbDevice *device, const uint8_t *data, int length);
bool bulk_receive(ZorvUsbDevice *device, uint8_t *data, int length);
// bulk_receive, true only when the block carries the response signature.
bool bulk_receive_response(ZorvUsbDevice *device, uint8_t *response,
                           int length = USB_RESPONSE_SIZE);

// Board-id query; the id lands in *board_id.
bool read_board_id(ZorvUsbDevice *device, uint32_t *board_id);
// Reads `length` bytes of board memory at `address` into buffer.
bool read_device_memory(ZorvUsbDevice *device, uint32_t address, uint8_t *buffer, int length);
// Reads the partition table into the record's ptb; on failure the record's
// table is left as it was.
bool read_device_ptb(ZorvUsbDeviceData *data);
// Reads the firmware-info record, then the programming result block it
// points at, into block[PROGRAM_RESULT_WORDS].
bool read_program_result(ZorvUsbDevice *device, uint32_t *block);

// Boot ROM: three vendor control requests on an open, claimed handle.
constexpr unsigned int USB_BOOT_TIMEOUT_MS = 5000;  // every boot-ROM request
constexpr uint32_t USB_BOOT_CMD_WRITE = 0x30000000; // first payload word of a write
constexpr uint32_t USB_BOOT_CMD_JUMP = 0x00010000;  // first payload word of a jump

bool usb_boot_read_word(libusb_device_handle *handle, uint32_t address, uint32_t *value);
bool usb_boot_write_word(libusb_device_handle *handle, uint32_t address, uint32_t value);
// A whole boot-ROM exchange: jumps to `address`.
bool usb_boot_jump(ZorvUsbDevice *device, uint32_t address);

// libusb_open. When the system refuses the user the board
// (LIBUSB_ERROR_ACCESS), one log line says how to grant access with the udev
// rule ZORV_UDEV_RULE_FILE that the build makes from the board catalogue;
// once for each arrival of a board, however often it is opened.
int usb_open(libusb_device *device, libusb_device_handle **handle);
// The board at `node` left the bus: a refusal at its node is told again.
void usb_open_forget(const QString &node);

// The boot-ROM exchange frame. usb_boot_open takes the device lock, opens the
// board and claims its interface; it answers null, with everything undone and
// nothing logged, when the board cannot be opened or claimed. usb_boot_close
// releases the interface (logging a refusal, but for one because the board
// has left when `board_may_be_gone`), closes and unlocks.
libusb_device_handle *usb_boot_open(ZorvUsbDevice *device);
// Opens the board and claims its interface without the global lock; null,
// nothing logged, when either fails. The caller releases and closes.
libusb_device_handle *usb_open_claimed(ZorvUsbDevice *device);
void usb_boot_close(ZorvUsbDevice *device, libusb_device_handle *handle, bool board_may_be_gone = false);

#endif // ZORV_USB_DEVICE_H

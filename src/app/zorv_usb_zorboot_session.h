#ifndef ZORV_USB_ZORBOOT_SESSION_H
#define ZORV_USB_ZORBOOT_SESSION_H

#include "zorv_usb_device_struct.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct libusb_device_handle;

// Carries out one job of the boot-loader command wizard on one board and
// saves what it reads into files: partition and memory reads from a board in
// boot-loader mode, memory dumps and memory tests through the boot ROM of a
// board in USB mode (after its DRAM is initialised). Lives in a thread of its
// own; works on a deep copy of the row's record.
class ZorvUsbZorbootSession : public QObject
{
    Q_OBJECT

public:
    // Command mask bits.
    enum CommandBit : uint32_t {
        CMD_MEM = 0x001,      // memory range (address, length)
        CMD_BST = 0x002,
        CMD_BLD = 0x004,
        CMD_PRI = 0x008,
        CMD_RMD = 0x010,
        CMD_ROM = 0x020,
        CMD_DSP = 0x040,
        CMD_PTB = 0x080,
        CMD_UNKNOWN = 0x100,  // no partition: another boot loader was chosen
        CMD_TEST_MEM = 0x200, // memory test of a USB-mode run
    };
    static constexpr int COMMAND_BITS = 10;

    // Command and answer exchanges around a read wait this long.
    static constexpr int EXCHANGE_TIMEOUT_S = 5;
    // Data reads: the first asks for the whole item up to this size...
    static constexpr uint32_t FIRST_READ_LIMIT = 0x4B400;
    // ...else, and every later one, for at most this much.
    static constexpr uint32_t READ_PIECE_SIZE = 0x40000;
    // Data must come within this time, or the session fails: a stalled
    // board must not hold every later session. 0: no limit.
    static constexpr unsigned int DATA_READ_TIMEOUT_MS = 5000;
    // The time limit in use (tests against emulated boards shorten it).
    static unsigned int data_read_timeout();
    static void set_data_read_timeout(unsigned int milliseconds);
    // A data read waits in slices of this length, so that a stop request is
    // seen soon while a board is slow to send; what a slice brought counts.
    static constexpr unsigned int READ_SLICE_MS = 250;
    // Largest item read into memory: no partition of the boards comes near
    // it, and a board's answer must not make us allocate without bound.
    static constexpr uint32_t MAX_READ_SIZE = 0x10000000;
    // Bytes of a memory dump listed in the log (256 lines of 16); the file
    // holds them all.
    static constexpr int32_t DUMP_LISTING_LIMIT = 4096;

    ZorvUsbZorbootSession(ZorvUsbDeviceData *data, const QString &chipName, QObject *parent = nullptr);
    ~ZorvUsbZorbootSession() override;

    void init(uint32_t command, uint32_t address, uint32_t length, uint32_t memTestCount,
              uint32_t memTestInterval, const QString &location);

    const ZorvUsbDeviceData *device_data() const { return data; }

    // Asks the command to end early; any thread. A command not begun sends
    // nothing; a running one ends at its next word, round, partition or data
    // read, and at once from its interval sleep, as a failed command ends.
    void request_stop();

signals:
    void transfer_finished();
    void finished(bool result, int init_mode);
    void update_session_progress(char *node, ZorvUsbProgStage stage);
    // With PROG_STAGE_TRANSFER_PROGRESS: the share of the job done, in
    // percent (0 to 99).
    void update_session_progress(char *node, ZorvUsbProgStage stage, int done);

public slots:
    void start();

private slots:
    bool write_dump_file(uint8_t *data, int32_t length, uint32_t cmd);
    QString cmd_to_string(uint32_t cmd);
    uint32_t translate_cmd(uint32_t cmd);

private:
    bool read_from_boot_loader();
    bool run_usb_mode_command();
    bool bulk_exchange(ZorvUsbDevice *device, unsigned char endpoint, uint8_t *buffer, int length, int seconds);
    bool send_command(ZorvUsbDevice *device, uint8_t *buffer, int length, int seconds);
    bool read_answer(ZorvUsbDevice *device, uint8_t *buffer, int length, int seconds);
    bool read_data(ZorvUsbDevice *device, uint8_t *buffer, uint32_t size, bool *timed_out, quint64 start,
                   quint64 total);
    // Fails when a word read back differs from what was written, after
    // every round has run.
    bool run_memory_test(libusb_device_handle *handle);
    bool run_memory_dump(libusb_device_handle *handle);
    QString item_text(uint32_t cmd) const;
    void emit_stage(ZorvUsbProgStage stage);
    void emit_progress(quint64 done, quint64 total);
    // Whether a stop was asked for; the first answer that says so logs it.
    bool stopping();
    // Sleeps, unless a stop is asked for; false when one was.
    bool pause(int milliseconds);

    uint32_t command = 0;
    uint32_t address = 0;
    uint32_t length = 0;
    uint32_t memTestCount = 0;
    uint32_t memTestInterval = 500;
    QString chipName;
    QString location;
    ZorvUsbDeviceData *data;

    std::atomic<bool> stop_asked{false};
    bool stop_told = false; // the session's own thread only
    int shown_share = -1;   // the share last reported
    std::mutex stop_mutex;
    std::condition_variable stop_wake;
};

#endif // ZORV_USB_ZORBOOT_SESSION_H

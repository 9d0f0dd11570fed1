#ifndef ZORV_USB_DEV_MANAGER_H
#define ZORV_USB_DEV_MANAGER_H

#include "zorv_usb_device.h"
#include "zorv_usb_device_info.h"
#include "zorv_usb_device_struct.h"
#include "zorv_usb_setting.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

struct libusb_context;
class QThread;
class ZorvUsbDeviceMonitor;

// States of the device stage machine that identifies an announced board.
enum ZorvUsbDeviceStage {
    USB_DEVICE_STAGE_START = 0,
    USB_DEVICE_STAGE_NEW = 1,
    USB_DEVICE_STAGE_EXIST = 2,
    USB_DEVICE_STAGE_NEW_INFO = 3,
    USB_DEVICE_STAGE_EXIST_INFO = 4,
    USB_DEVICE_STAGE_ZORBOOT = 5,
    USB_DEVICE_STAGE_USB = 6,
    USB_DEVICE_STAGE_ADD = 7,
    USB_DEVICE_STAGE_REMOVE = 8,
    USB_DEVICE_STAGE_VERIFY = 9,
    USB_DEVICE_STAGE_IGNORE = 10,
    USB_DEVICE_STAGE_END = 11,
};

enum ZorvUsbSessionType {
    SESSION_TYPE_DRAM_INIT = 0, // ZorvUsbDramInitSession
    SESSION_TYPE_FIRMWARE = 1,  // ZorvUsbFirmwareSession
    SESSION_TYPE_ZORBOOT = 2,   // ZorvUsbZorbootSession
};

// Where a session record stands, in the order a record passes through.
enum ZorvUsbSessionState {
    SESSION_STATE_QUEUED,        // added; its thread has not been started
    SESSION_STATE_STARTED,       // thread start scheduled or done: in its transfer phase
    SESSION_STATE_TRANSFER_DONE, // emitted transfer_finished; may still wait for its board
    SESSION_STATE_FINISHED,      // emitted finished; waits for its thread to end
};

// The manager's record of one session.
struct ZorvUsbSession
{
    int type = SESSION_TYPE_FIRMWARE;
    QThread *thread = nullptr;  // child of the manager; owned by the record
    QObject *session = nullptr; // lives in thread; owned by the record
    ZorvUsbSessionState state = SESSION_STATE_QUEUED;
    bool result = false;        // of the session's finished
    int init_mode = 0;          // of the session's finished

    // Receives the session's reports on the GUI thread; goes with the record,
    // so a report still queued for a swept record is dropped with it.
    QObject *relay = nullptr;
    bool thread_ended = false;
    // The node of the session's board when it was made; with the tag, the
    // device-info entry of a DRAM-init session.
    QString node;
    uint32_t entry_tag = 0;
};

// The engine's entry point for boards on the bus: owns libusb, the device
// monitor, the board kinds, the device info map and the session records.
// Lives on the GUI thread; identification runs there, synchronously, for
// each announced board.
class ZorvUsbDevManager : public QObject
{
    Q_OBJECT

public:
    explicit ZorvUsbDevManager(QObject *parent = nullptr);
    ~ZorvUsbDevManager() override;

    void set_board_list(const QList<ZorvUsbBoardInfo> &list);
    // Starts libusb and the monitor, and announces the boards on the bus.
    bool init();
    ZorvUsbDeviceMonitor *get_device_monitor() const { return device_monitor; }

    libusb_context *context() const { return usb_context; }
    const QMap<QString, ZorvUsbDeviceInfo *> &device_infos() const { return device_info_map; }
    const QList<ZorvUsbSession *> &sessions() const { return session_list; }
    // The nodes of the boards with a session queued or running.
    QStringList session_nodes() const;
    // Whether a boot-loader command session is queued or running.
    bool zorboot_command_running() const;
    // Asks every boot-loader command session to stop; each ends as a failed
    // one does, a queued one without sending anything.
    void stop_zorboot_commands();

signals:
    // Synchronous question to the device list (direct connection): the
    // record of the node, a new row's, or none while the record is busy.
    void zorv_usb_add(QString node, ZorvUsbDeviceData **pUsbData);
    void zorv_usb_found(QString node);
    void zorv_usb_remove(QString node);
    void zorv_usb_verified(QString node, bool result);
    void update_session_progress(QString &node, ZorvUsbProgStage stage, int timeRemain);
    void update_session_progress(QString &node, ZorvUsbProgStage stage);
    void dram_session_finished(bool result, int init_mode);
    void firm_session_finished();
    void zorboot_session_finished();
    void session_added(ZorvUsbSession *session);
    // Synchronous question to the main window (direct connection).
    void get_usb_device_list(QStringList &devList);

public slots:
    void on_usb_device_add(QString product, QString node, QString busid, QString devid);

    void on_start_firmware_download(QList<ZorvUsbDeviceData *> *usbList);
    void on_start_dram_initialize(QList<ZorvUsbDeviceData *> *usbList);
    void on_start_zorboot_command(void *usbDev, uint32_t command, uint32_t address,
                                  uint32_t length, uint32_t memTestCount,
                                  uint32_t memTestInterval, QString &location,
                                  QString &chipName);

    void on_session_added(ZorvUsbSession *session);
    void on_update_session_progress(char *node, ZorvUsbProgStage stage);
    void on_update_session_progress(char *node, ZorvUsbProgStage stage, int remainTime);
    // What a DRAM-init session wrote into its board's board-info record; it
    // is applied to the entry of that node and tag.
    void on_device_info_updated(QString node, quint32 board_tag, quint32 magic, quint32 init_mode);

private:
    // Identification.
    bool identify_usb_device(QString busid, QString devid, ZorvUsbDevice *device);
    bool add_device_info(ZorvUsbDeviceData *data);
    ZorvUsbDeviceStage read_board_info(ZorvUsbDeviceData *data);
    ZorvUsbDeviceStage identify_new_board(ZorvUsbDeviceData *data, const QString &product);
    bool same_board(ZorvUsbDeviceData *data, const QString &product);
    void verify_board(ZorvUsbDeviceData *data, const QString &node);
    const ZorvUsbBoardInfo *board_kind_by_id(uint32_t id) const;
    ZorvUsbDeviceInfo *device_info_by_tag(uint32_t tag) const;
    uint32_t new_board_tag();

    // Sessions.
    // A record with its thread for a new session, every report connected.
    template <typename Session, bool Timed, bool Removable>
    ZorvUsbSession *make_session(int type, Session *session, const QString &node);
    void register_session_types();
    void on_transfer_finished(ZorvUsbSession *record);
    void on_session_finished(ZorvUsbSession *record, bool result, int init_mode);
    void on_thread_ended(ZorvUsbSession *record);
    void apply_start_rule(bool log_start);
    void sweep();
    void delete_session(ZorvUsbSession *record);

    libusb_context *usb_context = nullptr;
    ZorvUsbDeviceMonitor *device_monitor = nullptr;
    QList<ZorvUsbBoardInfo> board_list;
    ZorvUsbBoardInfoRecord board_info; // the board-info record last read
    QList<ZorvUsbSession *> session_list;
    QMap<QString, ZorvUsbDeviceInfo *> device_info_map;
};

#endif // ZORV_USB_DEV_MANAGER_H

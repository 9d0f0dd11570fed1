#ifndef ZORV_USB_H
#define ZORV_USB_H

#include <QList>
#include <QMainWindow>
#include <QMutex>
#include <QStringList>

#include "zorv_usb_device_struct.h"
#include "zorv_usb_log.h"
#include "zorv_usb_setting.h"

class QTimer;
class ZorvUsbDevManager;

// The main window singleton. For now a small host for the engine: it holds
// the log queue and drains it into its log view every 150 ms, shows a window
// named "MainWindow", starts the device manager, hands it the bus's
// device-change messages, and keeps a minimal device list: one record per
// announced board, in the order the boards came.
class ZorvUSB : public QMainWindow
{
    Q_OBJECT

public:
    // The window, made on first use (GUI thread).
    static ZorvUSB *instance();
    // Clears the instance under its mutex, then deletes the window.
    static void destroy_instance();

    static ZorvUSB *s_instance;
    static QMutex s_instance_mutex;

    // Reads the settings and starts the log drain.
    void init();

    // Queues one log line; any thread.
    void push_log(int level, const QString &line);

    ZorvUsbLog *log_view() const { return log_text_edit; }
    ZorvUsbDevManager *device_manager() const { return dev_manager; }

    // The device list: the records of all rows, in row order.
    QList<ZorvUsbDeviceData *> usb_data_list() const { return usb_rows; }
    ZorvUsbDeviceData *find_usb_data(const QString &node) const;

    QList<ZorvLogEntry *> log_queue; // guarded by log_mutex, oldest first
    QMutex log_mutex;
    QTimer *log_timer = nullptr;

public slots:
    void timer_send_log();

    // Answers of the device list to the device manager.
    void on_zorv_usb_add(QString node, ZorvUsbDeviceData **pUsbData);
    void on_zorv_usb_found(QString node);
    void on_zorv_usb_remove(QString node);
    void on_zorv_usb_verified(QString node, bool result);
    void on_zorv_usb_progress_stage_changed(QString &node, ZorvUsbProgStage stage, int timeRemain);
    void on_get_usb_device_list(QStringList &devList);

protected:
    // Device-change messages of the bus arrive as posted events.
    void customEvent(QEvent *event) override;

private:
    explicit ZorvUSB(QWidget *parent = nullptr);
    ~ZorvUSB() override;

    void set_usb_data_paths(ZorvUsbDeviceData *data);
    const ZorvUsbBoardInfo *board_kind(int boardId) const;
    void remove_usb_device(const QString &node);

    ZorvUsbLog *log_text_edit = nullptr;
    ZorvUsbDevManager *dev_manager = nullptr;
    QList<ZorvUsbBoardInfo> board_list;
    QList<ZorvUsbDeviceData *> usb_rows; // owned
};

#endif // ZORV_USB_H

#ifndef ZORV_USB_H
#define ZORV_USB_H

#include <QList>
#include <QMainWindow>
#include <QMutex>

#include "zorv_usb_log.h"

class QTimer;

// The main window singleton. For now a small host for the engine: it holds
// the log queue and drains it into its log view every 150 ms, and shows a
// window named "MainWindow".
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

    QList<ZorvLogEntry *> log_queue; // guarded by log_mutex, oldest first
    QMutex log_mutex;
    QTimer *log_timer = nullptr;

public slots:
    void timer_send_log();

private:
    explicit ZorvUSB(QWidget *parent = nullptr);
    ~ZorvUSB() override;

    ZorvUsbLog *log_text_edit = nullptr;
};

#endif // ZORV_USB_H

#include "zorv_usb.h"

#include "zorv_usb_setting.h"

#include <QTimer>

ZorvUSB *ZorvUSB::s_instance = nullptr;
QMutex ZorvUSB::s_instance_mutex;

// Interval of the log drain, in milliseconds.
static const int kLogDrainIntervalMs = 150;

ZorvUSB *ZorvUSB::instance()
{
    QMutexLocker guard(&s_instance_mutex);
    if (!s_instance)
        s_instance = new ZorvUSB;
    return s_instance;
}

void ZorvUSB::destroy_instance()
{
    ZorvUSB *window = nullptr;
    {
        QMutexLocker guard(&s_instance_mutex);
        window = s_instance;
        s_instance = nullptr;
    }
    delete window;
}

ZorvUSB::ZorvUSB(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("ZorvUSB " ZORV_VERSION_TEXT));
    resize(900, 560);

    log_text_edit = new ZorvUsbLog(this);
    log_text_edit->setObjectName(QStringLiteral("logTextEdit"));
    log_text_edit->setReadOnly(true);
    log_text_edit->setAcceptDrops(true);
    setCentralWidget(log_text_edit);

    log_timer = new QTimer(this);
    log_timer->setInterval(kLogDrainIntervalMs);
    connect(log_timer, &QTimer::timeout, this, &ZorvUSB::timer_send_log);
}

ZorvUSB::~ZorvUSB()
{
    log_timer->stop();
    QMutexLocker guard(&log_mutex);
    qDeleteAll(log_queue);
    log_queue.clear();
}

void ZorvUSB::init()
{
    ZorvUsbSetting setting;
    log_text_edit->set_log_level(setting.get_message_level());
    log_timer->start();
    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__,
                QStringLiteral("ZorvUSB %1 started").arg(QStringLiteral(ZORV_VERSION_TEXT)));
}

void ZorvUSB::push_log(int level, const QString &line)
{
    QMutexLocker guard(&log_mutex);
    log_queue.append(new ZorvLogEntry{level, line});
}

void ZorvUSB::timer_send_log()
{
    QMutexLocker guard(&log_mutex);
    while (!log_queue.isEmpty()) {
        ZorvLogEntry *entry = log_queue.takeFirst();
        // Hand the line over before the entry goes.
        log_text_edit->set_text(static_cast<ZorvLogLevel>(entry->level), entry->text);
        delete entry;
    }
}

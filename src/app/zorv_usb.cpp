#include "zorv_usb.h"

#include "zorv_usb_dev_manager.h"
#include "zorv_usb_device_monitor_win32.h"
#include "zorv_usb_device_notify.h"
#include "zorv_usb_setting.h"
#include "zorv_usb_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

ZorvUSB *ZorvUSB::s_instance = nullptr;
QMutex ZorvUSB::s_instance_mutex;

// Interval of the log drain, in milliseconds.
static const int kLogDrainIntervalMs = 150;

// Images of a board kind in its catalogue folder, and the DRAM-init library
// beside the program folder with the function it exports.
static const char kHalImage[] = "/zorhal.bin";
static const char kBldImage[] = "/bld.bin";
static const char kDramInitLibrary[] = "/../lib/draminit-kvd.dll";
static const char kDramInitSymbol[] = "kvd_dram_init";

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
    // The rows hold libusb references: they go before the manager ends libusb.
    qDeleteAll(usb_rows);
    usb_rows.clear();
    delete dev_manager;
    dev_manager = nullptr;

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

    board_list = setting.get_board_list();
    if (dev_manager)
        return;
    dev_manager = new ZorvUsbDevManager(this);
    // The two questions must be answered before the manager reads the answer.
    connect(dev_manager, &ZorvUsbDevManager::zorv_usb_add, this, &ZorvUSB::on_zorv_usb_add,
            Qt::DirectConnection);
    connect(dev_manager, &ZorvUsbDevManager::get_usb_device_list, this,
            &ZorvUSB::on_get_usb_device_list, Qt::DirectConnection);
    connect(dev_manager, &ZorvUsbDevManager::zorv_usb_found, this, &ZorvUSB::on_zorv_usb_found);
    connect(dev_manager, &ZorvUsbDevManager::zorv_usb_remove, this, &ZorvUSB::on_zorv_usb_remove);
    connect(dev_manager, &ZorvUsbDevManager::zorv_usb_verified, this, &ZorvUSB::on_zorv_usb_verified);
    connect(dev_manager,
            QOverload<QString &, ZorvUsbProgStage, int>::of(&ZorvUsbDevManager::update_session_progress),
            this, &ZorvUSB::on_zorv_usb_progress_stage_changed);
    dev_manager->set_board_list(board_list);
    dev_manager->init();
}

void ZorvUSB::customEvent(QEvent *event)
{
    if (event->type() != ZorvUsbDeviceChangeEvent::event_type()) {
        QMainWindow::customEvent(event);
        return;
    }
    auto *change = static_cast<ZorvUsbDeviceChangeEvent *>(event);
    // Ignored until the manager has its monitor.
    ZorvUsbDeviceMonitor *monitor = dev_manager ? dev_manager->get_device_monitor() : nullptr;
    if (monitor)
        monitor->on_device_change(change->event_code(), change->header());
}

ZorvUsbDeviceData *ZorvUSB::find_usb_data(const QString &node) const
{
    for (ZorvUsbDeviceData *data : usb_rows) {
        if (data->device.node && QString::fromUtf8(data->device.node) == node)
            return data;
    }
    return nullptr;
}

const ZorvUsbBoardInfo *ZorvUSB::board_kind(int boardId) const
{
    for (const ZorvUsbBoardInfo &kind : board_list) {
        if (int(kind.Id) == boardId)
            return &kind;
    }
    return nullptr;
}

void ZorvUSB::on_zorv_usb_add(QString node, ZorvUsbDeviceData **pUsbData)
{
    if (!pUsbData)
        return;
    if (ZorvUsbDeviceData *data = find_usb_data(node)) {
        if (data->device.is_busy()) {
            *pUsbData = nullptr;
            log_message(LOG_LEVEL_INFO, __LINE__, __FILE__,
                        tr("USB device: %1 has been added already").arg(node));
        } else {
            *pUsbData = data;
        }
        return;
    }
    auto *data = new ZorvUsbDeviceData;
    data->device.set_node(node.toUtf8().constData());
    data->stage = PROG_STAGE_IDLE;
    usb_rows.append(data);
    *pUsbData = data;
}

void ZorvUSB::set_usb_data_paths(ZorvUsbDeviceData *data)
{
    const ZorvUsbBoardInfo *kind = board_kind(data->device.board_id);
    const QString folder = QDir::cleanPath(
        board_catalogue_path() + (kind ? kind->Name : tr("Unknown")));
    data->set_hal_path(QFileInfo(folder + QLatin1String(kHalImage)).absoluteFilePath());
    data->set_bld_path(QFileInfo(folder + QLatin1String(kBldImage)).absoluteFilePath());
    data->set_dram_init_library(QFileInfo(QDir::cleanPath(
        app_dir_path() + QLatin1String(kDramInitLibrary))).absoluteFilePath());
    data->set_dram_init_symbol(QLatin1String(kDramInitSymbol));
}

void ZorvUSB::on_zorv_usb_found(QString node)
{
    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("Found new Zorv USB device: %1").arg(node));
    ZorvUsbDeviceData *data = find_usb_data(node);
    if (!data) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Received zorv_usb_found signal, but %1 is not found!").arg(node));
        return;
    }
    set_usb_data_paths(data);
    const ZorvUsbBoardInfo *kind = board_kind(data->device.board_id);
    const QString mode = data->device.init_type == INIT_TYPE_USB ? tr("USB")
                         : data->device.init_type == INIT_TYPE_ZORBOOT ? tr("Zorboot")
                                                                      : tr("Unknown");
    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                tr("%1: mode %2, board %3").arg(node, mode, kind ? kind->Name : tr("Unknown")));
}

void ZorvUSB::remove_usb_device(const QString &node)
{
    ZorvUsbDeviceData *data = find_usb_data(node);
    if (!data)
        return;
    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("Zorv USB device %1 is removed").arg(node));
    usb_rows.removeOne(data);
    delete data;
}

void ZorvUSB::on_zorv_usb_remove(QString node)
{
    if (!find_usb_data(node)) {
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, QStringLiteral("No such device %1").arg(node));
        return;
    }
    remove_usb_device(node);
}

void ZorvUSB::on_zorv_usb_verified(QString node, bool result)
{
    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                tr("%1: %2").arg(node, result ? tr("Success") : tr("Failed to verify")));
}

void ZorvUSB::on_zorv_usb_progress_stage_changed(QString &node, ZorvUsbProgStage stage, int)
{
    if (ZorvUsbDeviceData *data = find_usb_data(node))
        data->stage = stage;
}

void ZorvUSB::on_get_usb_device_list(QStringList &devList)
{
    for (const ZorvUsbDeviceData *data : qAsConst(usb_rows))
        devList.append(usb_known_device_entry(QString::fromUtf8(data->device.node ? data->device.node : ""),
                                              data->device.usb_device));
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

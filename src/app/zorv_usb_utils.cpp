#include "zorv_usb_utils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>

ZorvUsbSpinLock usb_spin_lock;

ZorvUsbSpinLock::~ZorvUsbSpinLock() = default;

void ZorvUsbSpinLock::lock()
{
    while (flag.exchange(1, std::memory_order_seq_cst) != 0) {
        // Spin: the holder keeps the lock for one USB exchange at most.
    }
}

void ZorvUsbSpinLock::unlock()
{
    flag.store(0, std::memory_order_release);
}

QString app_dir_path()
{
    QString dir = QCoreApplication::applicationDirPath();
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

QWidget *find_widget(const char *objectName)
{
    const QString name = QString::fromLatin1(objectName ? objectName : "");
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName() == name)
            return widget;
    }
    return nullptr;
}

void sleep_ms(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

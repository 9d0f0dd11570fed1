/*
 * Small helpers for the program's USB code and windows: a busy-wait lock, the program folder, a
 * widget lookup, a sleep and a parser for hexadecimal words.
 */
#include "zorv_usb_utils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <algorithm>

ZorvUsbSpinLock usb_spin_lock;

ZorvUsbSpinLock::~ZorvUsbSpinLock() = default;

void ZorvUsbSpinLock::lock()
{
    // exchange() stores 1 and hands back the former value, so the one caller that saw 0 gets
    // through.
    while (flag.exchange(1, std::memory_order_seq_cst) != 0) {
        // Spin: the holder keeps the lock for one USB exchange at most.
    }
}

void ZorvUsbSpinLock::unlock()
{
    // The release order makes the holder's writes visible to the next caller whose exchange() sees
    // this 0.
    flag.store(0, std::memory_order_release);
}

QString app_dir_path()
{
    QString dir = QCoreApplication::applicationDirPath();
    // The size test keeps a root folder "/" from becoming empty.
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

ZorvHexWord read_hex_word(const QString &text, uint32_t *value)
{
    *value = 0;
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    const auto is_hex = [](QChar c) {
        const char16_t u = c.toLower().unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f');
    };
    // all_of() accepts an empty range, so a bare "0x" needs isEmpty() to be refused.
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), is_hex))
        return HEX_WORD_NOT_HEX;
    // Nothing but digits: a number that does not convert is too wide.
    bool ok = false;
    // "1FFFFFFFF" fails here, while "000000001" still gives 1.
    const uint word = digits.toUInt(&ok, 16);
    if (!ok)
        return HEX_WORD_TOO_WIDE;
    *value = word;
    return HEX_WORD_OK;
}

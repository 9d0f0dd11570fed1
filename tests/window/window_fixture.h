#ifndef ZORV_TEST_WINDOW_FIXTURE_H
#define ZORV_TEST_WINDOW_FIXTURE_H

// Helpers for tests of the main window: widgets by name, files, drops, the
// settings file, and waiting for a modal box.

#include "../common/log_capture.h"

#include "zorv_usb.h"
#include "zorv_usb_data_model.h"
#include "zorv_usb_utils.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QtEndian>
#include <QtTest>

#include <functional>

template <typename T>
T *widget_named(const char *name)
{
    return qobject_cast<T *>(find_widget(name));
}

// Every application widget with this object name.
inline QList<QWidget *> widgets_named(const QString &name)
{
    QList<QWidget *> found;
    for (QWidget *widget : QApplication::allWidgets())
        if (widget->objectName() == name)
            found.append(widget);
    return found;
}

// A raw firmware image for the emulated K7r boards: `size` bytes of `fill`
// with the two address words the programming session reads (offsets 64 and
// 80): where the board writes its result and where the parameter block goes.
inline QByteArray raw_image(int size, char fill)
{
    const uint32_t dram_start = 0x80000000; // K7r's board.conf
    QByteArray bytes(size, fill);
    uchar word[4];
    qToLittleEndian<quint32>(dram_start + 0x90000, word);
    bytes.replace(64, 4, reinterpret_cast<const char *>(word), 4);
    qToLittleEndian<quint32>(dram_start + 0x80000, word);
    bytes.replace(80, 4, reinterpret_cast<const char *>(word), 4);
    return bytes;
}

// Writes `bytes` to `path`, making its folder first.
inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Drags these files onto `target` and drops them there, as a file manager
// does; true when the drag's entry was accepted.
inline bool drop_files(QWidget *target, const QList<QUrl> &urls, Qt::DropAction action)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), action, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), action, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return enter.isAccepted();
}

inline QVariant saved_setting(const QString &key)
{
    return QSettings(ZorvUsbSetting::settings_file_path(), QSettings::IniFormat).value(key);
}

// Runs `check` on the next modal widget that opens within `timeout_ms`
// (from inside its modal loop); false when none opened.
inline void on_next_modal(const std::function<void(QWidget *)> &check, bool *seen, int timeout_ms = 3000)
{
    *seen = false;
    auto *poll = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal || clock->elapsed() > timeout_ms) {
            poll->stop();
            poll->deleteLater();
            if (modal) {
                *seen = true;
                check(modal);
            }
            delete clock;
        }
    });
    poll->start(10);
}

// Runs `check` on the first modal dialog of class T that is active within
// `timeout_ms`, also when another modal widget is active before it (a
// chooser opened from a dialog). Whatever modal dialog is still active then
// is rejected, so a test waiting in it fails instead of hanging.
template <typename T>
void on_next_dialog(const std::function<void(T *)> &check, bool *seen, int timeout_ms = 5000)
{
    *seen = false;
    auto *poll = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [=] {
        T *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        const bool late = clock->elapsed() > timeout_ms;
        if (!dialog && !late)
            return;
        poll->stop();
        poll->deleteLater();
        delete clock;
        if (dialog) {
            *seen = true;
            check(dialog);
        } else if (auto *open = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            open->reject();
        }
    });
    poll->start(10);
}

#endif // ZORV_TEST_WINDOW_FIXTURE_H

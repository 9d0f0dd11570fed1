#ifndef ZORV_USB_LOG_H
#define ZORV_USB_LOG_H

#include <QList>
#include <QString>
#include <QTextEdit>

// Severity of a log line; also the index of the level combo box and the
// "MsgLevel" setting.
enum ZorvLogLevel {
    LOG_LEVEL_ERROR = 0,
    LOG_LEVEL_WARN = 1,
    LOG_LEVEL_NOTICE = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_DEBUG = 4,
};

// One queued line: its level and the whole text, prefix included.
struct ZorvLogEntry
{
    int level;
    QString text;
};

// Stamps a line with date, time, source file and line and queues it in the
// main window; callable from any thread. Dropped when no main window exists.
void log_message(int level, int line, const char *file, const QString &text);

// The prefix "yyyy-MM-dd-hh:mm:ss.zzz: file[line]: " followed by the text.
QString format_log_line(int line, const char *file, const QString &text);

class QMimeData;

// One file of a drop that the downloader takes: a firmware image (bin, elf,
// out) or a board configuration (ini, kvd), as an absolute path.
struct ZorvDroppedFile
{
    bool firmware;
    QString path;
};

// The files of a drop, in order; folders, missing files and other suffixes
// are left out.
QList<ZorvDroppedFile> dropped_files(const QMimeData *mime);

// Announces the files of a drop through a view's firmware_added and
// board_config_added signals, in order.
template <typename View>
void announce_dropped_files(View *view, const QMimeData *mime)
{
    const QList<ZorvDroppedFile> files = dropped_files(mime);
    for (const ZorvDroppedFile &file : files) {
        if (file.firmware)
            emit view->firmware_added(file.path);
        else
            emit view->board_config_added(file.path);
    }
}

// The log view: shows lines up to its level in the level's colour and
// weight, echoes them to Qt's message output, and takes dropped firmware and
// board configuration files.
class ZorvUsbLog : public QTextEdit
{
    Q_OBJECT

public:
    explicit ZorvUsbLog(QWidget *parent = nullptr);

    int view_level = LOG_LEVEL_ERROR;

signals:
    void firmware_added(QString firmware);
    void board_config_added(QString boardConfig);

public slots:
    void set_log_level(int level);
    void set_log_level(ZorvLogLevel level);
    void set_text(ZorvLogLevel targetLevel, QString string);

protected:
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Keeps the newest lines of a log that has grown past its bound.
    void drop_oldest_lines();
};

#endif // ZORV_USB_LOG_H

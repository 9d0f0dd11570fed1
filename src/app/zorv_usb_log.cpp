#include "zorv_usb_log.h"

#include "zorv_usb.h"

#include <QDateTime>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageLogger>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QtMath>

namespace {

struct LevelStyle
{
    const char *colour;
    int weight;
    QtMsgType echo;
};

// Colour, font weight and echo severity of each level; anything else is grey.
LevelStyle level_style(int level)
{
    switch (level) {
    case LOG_LEVEL_ERROR: return {"#BC0003", 75, QtCriticalMsg};
    case LOG_LEVEL_WARN: return {"#FFC61A", 63, QtWarningMsg};
    case LOG_LEVEL_NOTICE: return {"#DD20E0", 63, QtWarningMsg};
    case LOG_LEVEL_INFO: return {"#229F1F", 63, QtDebugMsg};
    case LOG_LEVEL_DEBUG: return {"#2A7FCF", 50, QtDebugMsg};
    default: return {"#7C7C7C", 50, QtDebugMsg};
    }
}

// Lines the log shows at the least, so the window's smallest (and first)
// size still shows the stages of a download.
const int kLogLines = 5;
// Lines the log keeps, dropping the oldest: a station that runs all day adds
// lines without end (a board command alone adds over a hundred), and only a
// Download or a language change clears them.
const int kLogKeptLines = 10000;
// Lines the log may reach before the oldest are dropped, down to the kept
// lines, in one edit. Each edit at the top of the document lays the whole
// document out again: dropping one line per line added would do that for
// every line of a full log, a batch does it once per thousand.
const int kLogMaxLines = kLogKeptLines + 1000;

} // namespace

QString format_log_line(int line, const char *file, const QString &text)
{
    const QString path = QString::fromLocal8Bit(file ? file : "");
    const QString name = path.section(QLatin1Char('/'), -1);
    const QDateTime now = QDateTime::currentDateTime();
    return QStringLiteral("%1-%2: %3[%4]: ")
               .arg(now.toString(QStringLiteral("yyyy-MM-dd")),
                    now.toString(QStringLiteral("hh:mm:ss.zzz")), name)
               .arg(line, 4)
           + text;
}

void log_message(int level, int line, const char *file, const QString &text)
{
    QMutexLocker guard(&ZorvUSB::s_instance_mutex);
    if (!ZorvUSB::s_instance)
        return;
    ZorvUSB::s_instance->push_log(level, format_log_line(line, file, text));
}

ZorvUsbLog::ZorvUsbLog(QWidget *parent)
    : QTextEdit(parent)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleStrategy(QFont::PreferAntialias);
    setFont(font);
    // The view is read-only: nothing of it is ever undone.
    setUndoRedoEnabled(false);
}

// The minimum height follows the font: five lines as the document lays them
// out. A line is ascent plus descent high at the least; a font's negative
// leading makes its line spacing smaller than that.
void ZorvUsbLog::changeEvent(QEvent *event)
{
    QTextEdit::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    const QFontMetrics metrics(font());
    setMinimumHeight(qMax(metrics.lineSpacing(), metrics.height()) * kLogLines
                     + 2 * qCeil(document()->documentMargin()) + 2 * frameWidth());
}

void ZorvUsbLog::set_log_level(int level)
{
    view_level = level;
}

void ZorvUsbLog::set_log_level(ZorvLogLevel level)
{
    view_level = level;
}

void ZorvUsbLog::set_text(ZorvLogLevel targetLevel, QString string)
{
    if (static_cast<int>(targetLevel) > view_level)
        return;

    const LevelStyle style = level_style(targetLevel);
    setTextColor(QColor(QLatin1String(style.colour)));
    setFontWeight(style.weight);

    QMessageLogger logger;
    switch (style.echo) {
    case QtCriticalMsg: logger.critical().noquote() << string; break;
    case QtWarningMsg: logger.warning().noquote() << string; break;
    default: logger.debug().noquote() << string; break;
    }

    append(string);
    drop_oldest_lines();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ZorvUsbLog::drop_oldest_lines()
{
    QTextDocument *lines = document();
    if (lines->blockCount() <= kLogMaxLines)
        return;
    QTextCursor cursor(lines->findBlockByNumber(lines->blockCount() - kLogKeptLines));
    cursor.setPosition(0, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void ZorvUsbLog::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

void ZorvUsbLog::dragMoveEvent(QDragMoveEvent *event)
{
    event->accept();
}

void ZorvUsbLog::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

QList<ZorvDroppedFile> dropped_files(const QMimeData *mime)
{
    QList<ZorvDroppedFile> files;
    if (!mime || !mime->hasUrls())
        return files;
    const QList<QUrl> urls = mime->urls();
    for (const QUrl &url : urls) {
        const QFileInfo info(url.toLocalFile());
        if (url.toLocalFile().isEmpty() || !info.isFile())
            continue;
        const QString suffix = info.suffix().toLower();
        if (suffix == QLatin1String("bin") || suffix == QLatin1String("elf")
            || suffix == QLatin1String("out"))
            files.append({true, info.absoluteFilePath()});
        else if (suffix == QLatin1String("ini") || suffix == QLatin1String("kvd"))
            files.append({false, info.absoluteFilePath()});
    }
    return files;
}

void ZorvUsbLog::dropEvent(QDropEvent *event)
{
    announce_dropped_files(this, event->mimeData());
}

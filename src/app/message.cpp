#include "message.h"

#include <QAbstractButton>
#include <QTimer>

namespace {

const int kMsPerSecond = 1000;

QString title_of(QMessageBox::Icon type)
{
    switch (type) {
    case QMessageBox::Information: return QStringLiteral("Information");
    case QMessageBox::Warning: return QStringLiteral("Warning");
    case QMessageBox::Critical: return QStringLiteral("Critical");
    case QMessageBox::Question: return QStringLiteral("Question");
    default: return QStringLiteral("Message");
    }
}

} // namespace

Message::Message(QMessageBox::Icon type, const QString &text, int timeout, QWidget *parent,
                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
    : QObject(parent), parent_widget(parent), text(text), buttons(buttons)
{
    const QString title = title_of(type);
    const Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;
    if (timeout > 0) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(timeout * kMsPerSecond);
        box = new QMessageBox(type, title, text, QMessageBox::Close, parent, flags);
        // A box that once had a button gets no OK button added: none shows.
        box->removeButton(box->button(QMessageBox::Close));
        box->setWindowModality(Qt::ApplicationModal);
        box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        connect(timer, &QTimer::timeout, box, &QMessageBox::reject);
        connect(timer, &QTimer::timeout, this, &Message::destroy);
    } else if (type == QMessageBox::Information || type == QMessageBox::Warning
               || type == QMessageBox::Critical) {
        box = new QMessageBox(type, title, text, QMessageBox::Close, parent, flags);
        box->button(QMessageBox::Close)->setText(tr("&Close"));
    } else if (type == QMessageBox::Question) {
        box = new QMessageBox(type, title, text, buttons, parent, flags);
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->setText(tr("&OK"));
        if (QAbstractButton *cancel = box->button(QMessageBox::Cancel))
            cancel->setText(tr("&Cancel"));
        if (QAbstractButton *yes = box->button(QMessageBox::Yes))
            yes->setText(tr("&Yes"));
        if (QAbstractButton *no = box->button(QMessageBox::No))
            no->setText(tr("&No"));
        if (box->button(default_button)) {
            box->setDefaultButton(default_button);
            box->setEscapeButton(default_button);
        }
    }
}

Message::~Message()
{
    delete box;
    if (timer) {
        timer->stop();
        delete timer;
    }
}

void Message::destroy()
{
    deleteLater();
}

int Message::show_message(int level, const QString &text, int timeout, QWidget *parent,
                          QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    QMessageBox::Icon type;
    switch (level) {
    case 0: type = QMessageBox::NoIcon; break;
    case 1: type = QMessageBox::Question; break;
    case 2: type = QMessageBox::Information; break;
    case 3: type = QMessageBox::Warning; break;
    case 4: type = QMessageBox::Critical; break;
    default: return 0;
    }
    auto *message = new Message(type, text, timeout, parent, buttons, default_button);
    if (!message->box) {
        delete message;
        return 0;
    }
    if (message->timer) {
        // The timer rejects the box, which ends the run, and disposes of it.
        message->timer->start();
        message->box->exec();
        return 0;
    }
    const int result = message->box->exec();
    delete message;
    return result;
}

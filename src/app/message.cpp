#include "message.h"

#include "zorv_usb_resources.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace {

const int kMsPerSecond = 1000;
// The program's picture of a question, at the size it is drawn at (also the
// size of the style's own), and the label in which QMessageBox shows its
// icon.
const char kQuestionPicture[] = ":/ZorvUSB/question";
const int kQuestionPictureSize = 32;
const char kIconLabelName[] = "qt_msgboxex_icon_label";

// The style's question icon is a small bitmap, which a high-density screen
// shows enlarged and blocky: the box shows the program's own picture
// instead, at the density of the screen its parent is on (of the densest
// screen without a parent). The box keeps its icon type.
void show_question_picture(QMessageBox *box)
{
    auto *label = box->findChild<QLabel *>(QLatin1String(kIconLabelName));
    if (!label)
        return;
    zorv_init_resources();
    const QWidget *parent = box->parentWidget();
    QWindow *window = parent ? parent->window()->windowHandle() : nullptr;
    label->setPixmap(QIcon(QLatin1String(kQuestionPicture))
                         .pixmap(window, QSize(kQuestionPictureSize, kQuestionPictureSize)));
}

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
        show_question_picture(box);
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

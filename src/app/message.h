#ifndef MESSAGE_H
#define MESSAGE_H

#include <QMessageBox>
#include <QObject>
#include <QString>

class QTimer;

// The program's message box: icon and title from a level, relabelled
// buttons, and, with a time-out, a frameless box without buttons that closes
// itself.
class Message : public QObject
{
    Q_OBJECT

public:
    Message(QMessageBox::Icon type, const QString &text, int timeout, QWidget *parent,
            QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton default_button = QMessageBox::NoButton);
    ~Message() override;

    // Level 0 no icon, 1 question, 2 information, 3 warning, 4 critical;
    // time-out in seconds (0: none). Blocks until the box has closed; the
    // button pressed, or 0 for a timed box or when nothing was shown. A
    // question's default button, when given, is also Escape's answer.
    static int show_message(int level, const QString &text, int timeout, QWidget *parent,
                            QMessageBox::StandardButtons buttons,
                            QMessageBox::StandardButton default_button = QMessageBox::NoButton);

    QMessageBox *message_box() const { return box; }

private slots:
    void destroy();

private:
    QTimer *timer = nullptr;
    QMessageBox *box = nullptr;
    QWidget *parent_widget = nullptr;
    QString text;
    QMessageBox::StandardButtons buttons;
};

#endif // MESSAGE_H

#ifndef VERSION_DIALOG_H
#define VERSION_DIALOG_H

#include <QDialog>

// The About box: program name, version, platform and word size, the Qt
// version it runs on, the compiler and the build time.
class VersionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit VersionDialog(QWidget *parent = nullptr);

    // The box's rich text.
    static QString about_text();

protected:
    bool event(QEvent *event) override;
};

#endif // VERSION_DIALOG_H

#ifndef ZORV_USB_MAIN_WINDOW_H
#define ZORV_USB_MAIN_WINDOW_H

#include "ui_zorv_usb_main_window.h"

#include <QHash>
#include <QMainWindow>

class QTranslator;
class VersionDialog;
class ZorvZorbootWizard;

// The main window's base: the form with its validators and fonts, the
// language list, the two translators, the wizard and the About box.
class ZorvUsbMainWindow : public QMainWindow, public Ui::MainWindow
{
    Q_OBJECT

public:
    explicit ZorvUsbMainWindow(QWidget *parent = nullptr);
    ~ZorvUsbMainWindow() override;

    // Makes the item of the locale `name` current, else that of en_US.
    void select_language(const QString &name);

    // Folder holding one sub-folder per installed language.
    static QString translations_path();

    // Application attributes, set before the application object is made:
    // on a high-density screen Qt scales the window's pixel sizes and draws
    // its icons at the screen's density, as Qt 6 does by default.
    static void set_application_attributes();

    QTranslator *qt_translator = nullptr;  // Qt's own translations
    QTranslator *app_translator = nullptr; // the downloader's translations
    VersionDialog *version_dialog = nullptr;
    ZorvZorbootWizard *wizard = nullptr;

public slots:
    void about_zorv_usb();
    void destroy_version_dialog();

protected:
    // A fitted widget's font or language changed: it is made wide enough
    // for its texts again.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What a fitted widget shows whole: an edit, `length` characters of the
    // widest of `characters`, and its placeholder; a combo box, each item,
    // closed and in its open list.
    struct TextFit
    {
        int form_width; // the form's minimum width
        int length;
        const char *characters;
    };

    void set_validators();
    void build_language_list();
    // From now on the widget is never narrower than the form makes it, and
    // wide enough to show its texts whole in its own font.
    void keep_texts_whole(QWidget *widget, const TextFit &fit);
    void fit_to_texts(QWidget *widget);

    QHash<const QWidget *, TextFit> text_fits;
};

#endif // ZORV_USB_MAIN_WINDOW_H

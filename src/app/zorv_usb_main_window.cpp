#include "zorv_usb_main_window.h"

#include "version_dialog.h"
#include "zorv_usb_resources.h"
#include "zorv_usb_utils.h"
#include "zorv_zorboot_wizard.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRegExpValidator>
#include <QScreen>
#include <QTextDocument>
#include <QTranslator>

namespace {

// Command words and the firmware start offset: up to eight hex digits.
const char kHexWordPattern[] = "((^0[xX])?[0-9a-fA-F]{1,8})?";
// Serial number: what the partition table's 32-byte field holds with its NUL.
const char kSerialPattern[] = "[-.:_0-9A-Za-z]{0,31}";
const int kSerialMaxLength = 31;
// MAC address: six pairs separated by ':' or '-', or nothing.
const char kMacPattern[] = "(^([0-9A-Fa-f]{2}[:-]){5}([0-9A-Fa-f]{2})$)?";
const int kMacMaxLength = 17;
// Font weight of bold texts (QFont::Bold).
const int kBoldWeight = 75;
// Countries whose Chinese is shown in its own script.
const QLocale::Country kCountryChina = QLocale::China;   // 44
const QLocale::Country kCountryTaiwan = QLocale::Taiwan; // 208
// The flags are drawn at this size.
const QSize kFlagSize(24, 16);

QFont fixed_font()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void set_pattern(QLineEdit *edit, const char *pattern, int maxLength = -1)
{
    edit->setValidator(new QRegExpValidator(QRegExp(QLatin1String(pattern), Qt::CaseSensitive), edit));
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    edit->setFont(fixed_font());
}

} // namespace

ZorvUsbMainWindow::ZorvUsbMainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    zorv_init_resources();
    qt_translator = new QTranslator;
    app_translator = new QTranslator;
    wizard = new ZorvZorbootWizard(nullptr);

    setupUi(this);

    adjustSize();
    for (QCheckBox *box : {checkBoxVerify, checkBoxPtb}) {
        QFont font = box->font();
        font.setWeight(kBoldWeight);
        box->setFont(font);
    }
    downloadButton->setEnabled(false);

    set_validators();

    // Centred on the screen that holds the window, by its size alone.
    if (QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }

    build_language_list();
}

ZorvUsbMainWindow::~ZorvUsbMainWindow()
{
    delete wizard;
    delete app_translator;
    delete qt_translator;
}

void ZorvUsbMainWindow::set_validators()
{
    for (QLineEdit *edit : {lineEditCmd0, lineEditCmd1, lineEditCmd2, lineEditCmd3, lineEditCmd4,
                            lineEditCmd5, lineEditCmd6, lineEditCmd7, lineEditStartOffset})
        set_pattern(edit, kHexWordPattern);
    set_pattern(snLineEdit, kSerialPattern, kSerialMaxLength);
    for (QLineEdit *edit : {eth0MacLineEdit, eth1MacLineEdit, wifi0MacLineEdit, wifi1MacLineEdit,
                            usb0MacLineEdit, usb1MacLineEdit})
        set_pattern(edit, kMacPattern, kMacMaxLength);

    QFont node_font = fixed_font();
    node_font.setWeight(kBoldWeight);
    node_font.setItalic(true);
    devNodeLineEdit->setFont(node_font);
}

QString ZorvUsbMainWindow::translations_path()
{
    return QDir::cleanPath(app_dir_path()
                           + QStringLiteral("/../share/%1/translations").arg(QStringLiteral(ZORV_PACKAGE_DIR)));
}

void ZorvUsbMainWindow::build_language_list()
{
    const QString folder = translations_path();
    languageComboBox->setIconSize(kFlagSize);
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        const QLocale locale(name);
        QLocale display = locale;
        if (locale.country() == kCountryChina)
            display = QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
        else if (locale.country() == kCountryTaiwan)
            display = QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);

        // Sorted by country; equal countries keep the order they were found in.
        int at = 0;
        while (at < languageComboBox->count()
               && languageComboBox->itemData(at).toLocale().country() <= display.country())
            ++at;
        languageComboBox->insertItem(at, QIcon(folder + QStringLiteral("/%1/flag.png").arg(name)),
                                     display.nativeLanguageName(), locale);
    }
    // The form's minimum width would otherwise let a narrow window cut the
    // longest language name.
    languageComboBox->setMinimumWidth(qMax(languageComboBox->minimumWidth(), languageComboBox->sizeHint().width()));
}

void ZorvUsbMainWindow::select_language(const QString &name)
{
    int index = languageComboBox->findData(QLocale(name));
    if (index < 0) {
        languageComboBox->setCurrentIndex(languageComboBox->findData(QLocale(QStringLiteral("en_US"))));
        return;
    }
    if (languageComboBox->currentIndex() >= 0
        && languageComboBox->currentData().toLocale().name() == name)
        return;
    languageComboBox->setCurrentIndex(index);
}

void ZorvUsbMainWindow::about_zorv_usb()
{
    if (!version_dialog) {
        version_dialog = new VersionDialog(this);
        connect(version_dialog, &QDialog::finished, this, &ZorvUsbMainWindow::destroy_version_dialog);
    }
    version_dialog->show();
    version_dialog->raise();
    version_dialog->activateWindow();
}

void ZorvUsbMainWindow::destroy_version_dialog()
{
    if (!version_dialog)
        return;
    version_dialog->deleteLater();
    version_dialog = nullptr;
}

#include "zorv_usb_main_window.h"

#include "version_dialog.h"
#include "zorv_usb_resources.h"
#include "zorv_usb_utils.h"
#include "zorv_zorboot_wizard.h"

#include <QAbstractItemView>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRegExpValidator>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QTranslator>
#include <QtMath>

namespace {

// Command words and the firmware start offset: up to eight hex digits.
const char kHexWordPattern[] = "((^0[xX])?[0-9a-fA-F]{1,8})?";
// The longest word the pattern admits ("0x" and eight digits), and every
// character it admits.
const int kHexWordMaxLength = 10;
const char kHexWordCharacters[] = "0123456789ABCDEFabcdefxX";
// Serial number: what the partition table's 32-byte field holds with its NUL.
const char kSerialPattern[] = "[-.:_0-9A-Za-z]{0,31}";
const int kSerialMaxLength = 31;
// MAC address: six pairs separated by ':' or '-', or nothing.
const char kMacPattern[] = "(^([0-9A-Fa-f]{2}[:-]){5}([0-9A-Fa-f]{2})$)?";
const int kMacMaxLength = 17;
// Every character the MAC pattern admits.
const char kMacCharacters[] = "0123456789ABCDEFabcdef:-";
// Font weight of bold texts (QFont::Bold).
const int kBoldWeight = 75;
// Countries whose Chinese is shown in its own script.
const QLocale::Country kCountryChina = QLocale::China;   // 44
const QLocale::Country kCountryTaiwan = QLocale::Taiwan; // 208
// The flags are drawn at this size.
const QSize kFlagSize(24, 16);
// A line edit draws its text 2 pixels in from either side of its contents
// and keeps one pixel more for the cursor (QLineEdit's paint).
const int kLineEditTextRoom = 2 * 2 + 1;
// A combo box leaves 4 pixels between an item's icon and its text (QStyle's
// combo box label).
const int kComboIconGap = 4;

QFont fixed_font()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Width of an edit's widest text: `length` characters, each as wide as the
// widest of `characters`, or its placeholder.
int edit_text_width(const QLineEdit *edit, int length, const char *characters)
{
    const QFontMetricsF metrics(edit->font());
    qreal widest = 0;
    for (const QChar character : QLatin1String(characters))
        widest = qMax(widest, metrics.horizontalAdvance(character));
    return qCeil(qMax(length * widest, metrics.horizontalAdvance(edit->placeholderText())));
}

// Width of a line edit whose text is `textWidth` wide, as its style frames it.
int line_edit_width(const QLineEdit *edit, int textWidth)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.state |= QStyle::State_Sunken;
    const QMargins margins = edit->textMargins();
    const QSize text(textWidth + margins.left() + margins.right() + kLineEditTextRoom, edit->fontMetrics().height());
    return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit).width();
}

// Width of a combo box that shows each of its items whole, icon and text,
// beside its arrow and inside its frame, as its style draws it.
int combo_box_width(const QComboBox *box)
{
    const QFontMetricsF metrics(box->font());
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) {
        int width = qCeil(metrics.horizontalAdvance(box->itemText(i)));
        if (!box->itemIcon(i).isNull())
            width += box->iconSize().width() + kComboIconGap;
        widest = qMax(widest, width);
    }
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    option.iconSize = box->iconSize();
    const QSize contents(widest, qMax(qCeil(metrics.height()), box->iconSize().height()));
    return box->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, box).width();
}

// Width of a combo box's open list that shows each item whole, as the
// list's delegate draws it (a delegate that draws like a menu takes the
// text's size as its contents), inside the list's frame and beside its
// scroll bar when it has one. Measured in the box's font, which the list
// takes on from the box.
int combo_list_width(const QComboBox *box)
{
    const QAbstractItemView *view = box->view();
    const QFontMetricsF metrics(box->font());
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = box->font();
    option.fontMetrics = QFontMetrics(box->font());
    option.decorationSize = box->iconSize();
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) {
        option.rect = QRect(0, 0, qCeil(metrics.horizontalAdvance(box->itemText(i))), qCeil(metrics.height()));
        const QModelIndex index = box->model()->index(i, box->modelColumn(), box->rootModelIndex());
        widest = qMax(widest, view->itemDelegate()->sizeHint(option, index).width());
    }
    int width = widest + 2 * view->frameWidth();
    if (box->count() > box->maxVisibleItems())
        width += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    return width;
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

    // The command word edits, the start offset, the MAC edits and the chip
    // filter are as wide as their texts need in their fonts; the chip filter
    // gets its board kinds after the window is made.
    for (QLineEdit *edit : {lineEditCmd0, lineEditCmd1, lineEditCmd2, lineEditCmd3, lineEditCmd4,
                            lineEditCmd5, lineEditCmd6, lineEditCmd7, lineEditStartOffset})
        keep_texts_whole(edit, {edit->minimumWidth(), kHexWordMaxLength, kHexWordCharacters});
    for (QLineEdit *edit : {eth0MacLineEdit, eth1MacLineEdit, wifi0MacLineEdit, wifi1MacLineEdit,
                            usb0MacLineEdit, usb1MacLineEdit})
        keep_texts_whole(edit, {edit->minimumWidth(), kMacMaxLength, kMacCharacters});
    keep_texts_whole(chipFilterComboBox, {chipFilterComboBox->minimumWidth(), 0, ""});
    connect(chipFilterComboBox->model(), &QAbstractItemModel::rowsInserted, this,
            [this] { fit_to_texts(chipFilterComboBox); });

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

bool ZorvUsbMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A language change re-texts the placeholders (the window before its
    // children), a font change measures them anew.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (text_fits.contains(widget))
            fit_to_texts(widget);
    }
    return QMainWindow::eventFilter(watched, event);
}

void ZorvUsbMainWindow::keep_texts_whole(QWidget *widget, const TextFit &fit)
{
    text_fits.insert(widget, fit);
    fit_to_texts(widget);
    widget->installEventFilter(this);
}

void ZorvUsbMainWindow::fit_to_texts(QWidget *widget)
{
    const TextFit fit = text_fits.value(widget);
    int width = 0;
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        width = line_edit_width(edit, edit_text_width(edit, fit.length, fit.characters));
    else if (auto *box = qobject_cast<QComboBox *>(widget)) {
        width = combo_box_width(box);
        box->view()->setMinimumWidth(combo_list_width(box));
    }
    widget->setMinimumWidth(qMax(fit.form_width, width));
}

void ZorvUsbMainWindow::set_application_attributes()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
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

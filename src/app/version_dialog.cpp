/*
 * Builds the About box and the rich text it shows. Compile-time checks pick the platform and
 * compiler names, and about_text() joins them with the version, word size, running Qt version and
 * build time. The constructor puts that text in a label beside the program's picture, above a
 * Close button. Because about_text() is static, the text can be had without creating a dialog.
 */
#include "version_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>

namespace {

// Read through QLatin1String, so it must stay within Latin-1.
const char kProgramName[] = "ZorvUSB";
const int kIconSize = 128; // pixels of the program's picture

// The platform the program was built for.
QString build_platform()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    return QStringLiteral("Unix");
#endif
}

// The compiler's name and version as fixed when the program was built.
QString build_compiler()
{
#if defined(__clang__)
    // Clang defines __GNUC__ as well, so it has to be tested before GCC or it would be reported as
    // GCC.
    return QStringLiteral("Clang %1.%2.%3").arg(__clang_major__).arg(__clang_minor__).arg(__clang_patchlevel__);
#elif defined(__GNUC__)
    return QStringLiteral("GCC %1.%2.%3").arg(__GNUC__).arg(__GNUC_MINOR__).arg(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    return QStringLiteral("MSVC %1").arg(_MSC_VER);
#else
    return QStringLiteral("an unknown compiler");
#endif
}

} // namespace

QString VersionDialog::about_text()
{
    // One arg() call fills all four places at once, so a percent sign in a value is not taken for
    // a marker. Pointers of 8 bytes give "64 bit".
    QString text = QStringLiteral("<h2>%1 %2 %3 %4 bit</h2>")
                       .arg(QLatin1String(kProgramName), QStringLiteral(ZORV_VERSION_TEXT), build_platform(),
                            QString::number(QT_POINTER_SIZE * 8));
    text += tr("<p>Firmware downloader for Zorvane development boards.</p>");
    // qVersion() names the Qt library loaded at run time, which can differ from the one compiled
    // against.
    text += tr("Based on <b>Qt %1</b><br/>").arg(QLatin1String(qVersion()));
    text += tr("<br/>Built by <b>%1</b><br/>").arg(build_compiler());
    // The stamp is fixed when this source file is compiled; a rebuild that leaves it alone keeps
    // the old time.
    text += tr("<br/>Built on <b>%1 at %2</b><br/>").arg(QStringLiteral(__DATE__), QStringLiteral(__TIME__));
    text += tr("<p>Copyright (C) Zorvane. All rights reserved.</p>"
               "<p>The program is provided AS IS with NO WARRANTY OF ANY KIND.</p>");
    return text;
}

VersionDialog::VersionDialog(QWidget *parent)
    : QDialog(parent)
{
    // The program's picture, with its own drawing for the size shown here.
    QIcon icon(QStringLiteral(":/ZorvUSB/ZorvUSB"));
    icon.addFile(QStringLiteral(":/ZorvUSB/ZorvUSB128"), QSize(kIconSize, kIconSize));
    setWindowIcon(icon);
    setWindowTitle(tr("About %1").arg(QLatin1String(kProgramName)));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);

    auto *text_label = new QLabel(about_text(), this);
    text_label->setObjectName(QStringLiteral("aboutTextLabel"));
    text_label->setWordWrap(true);
    text_label->setOpenExternalLinks(true);
    text_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                        | Qt::LinksAccessibleByKeyboard);

    auto *icon_label = new QLabel(this);
    icon_label->setObjectName(QStringLiteral("aboutIconLabel"));
    icon_label->setPixmap(windowIcon().pixmap(kIconSize, kIconSize, QIcon::Normal, QIcon::Off));

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Close);
    // Close has the reject role, so the box emits rejected() for it, not accepted().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *grid = new QGridLayout(this);
    // Keeps the dialog at its size hint, so the user cannot resize it.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->addWidget(icon_label, 0, 0, 1, 1);
    grid->addWidget(text_label, 0, 1, 4, 4);
    grid->addWidget(buttons, 4, 0, 1, 5);
}

bool VersionDialog::event(QEvent *event)
{
    // Escape reaches the box as a key press even where a window shortcut uses it.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Accepting the override makes Qt deliver Escape as an ordinary key press, which
            // QDialog answers with reject().
            event->accept();
            return true;
        }
    }
    return QDialog::event(event);
}

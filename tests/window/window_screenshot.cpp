// Pictures of the main window against the two emulated K7r boards of
// ./run.sh --emulated (one in the boot ROM, one in the boot loader), of its
// About box and of the boot-loader command wizard, for the README and for
// reviewing the interface. The window starts as a user's first start in
// LOCALE does: the language saved before the start, no saved geometry, no row
// selected, so the picture shows the window at the size it first opens at,
// with the start's log lines in that language. The wizard shows its folders
// at a user's home, where they start, not at the scratch home this program
// runs in. On a screen of another density than 96 dpi the pictures' names
// say it.
//   window_screenshot OUTPUT_DIR [LOCALE]
// Runs under the umockdev preload (tests/window/make_screenshots.sh starts it).

#include "boardsim.h"
#include "version_dialog.h"
#include "zorv_usb.h"
#include "zorv_usb_data_model.h"
#include "zorv_usb_setting.h"
#include "zorv_zorboot_wizard.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

// The home folder of the user the pictures show.
const char kUserHome[] = "/home/user";
// The emulated boards' kind.
const char kBoardKind[] = "K7r";
// The density of the screen the pictures are usually made on.
const int kUsualDpi = 96;

bool save(QWidget *widget, const QString &path)
{
    const bool ok = widget->grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screenshot OUTPUT_DIR [LOCALE]\n");
        return 2;
    }
    // The boards of ./run.sh --emulated.
    auto bus = std::make_unique<boardsim::Bus>();
    bus->add_board("kind=K7r,mode=rom");
    boardsim::Board &loader = bus->add_board("kind=K7r,mode=loader,info=StOp");

    ZorvUsbMainWindow::set_application_attributes(); // as the program's main does
    auto *application = new QApplication(argc, argv);
    // make_screenshots.sh hands Qt the desktop's fonts through its KDE theme;
    // the colours are those of a desktop without one (the style's own).
    QApplication::setPalette(QApplication::style()->standardPalette());
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString locale = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en_US");
    QDir().mkpath(folder);

    // The wizard's folders start at the user's home; this program's home is
    // a scratch folder.
    ZorvUsbSetting setting;
    setting.set_language(locale);
    setting.set_save_path(QLatin1String(kUserHome));
    setting.set_bld_path(QLatin1String(kBoardKind), QLatin1String(kUserHome));
    ZorvUSB *window = ZorvUSB::instance(application);
    window->init();
    const QString node = QString::fromStdString(loader.status().node);
    const bool rows = QTest::qWaitFor([&] {
        return window->model->rowCount() == 2 && window->model->row_of(node) >= 0
               && window->model->index(window->model->row_of(node), COLUMN_STATUS).data().isValid();
    }, 10000);
    QTest::qWait(300); // language change and column sizes settle

    int failures = rows ? 0 : 1;
    QString suffix = locale == QLatin1String("en_US") ? QString() : QLatin1Char('-') + locale;
    const QScreen *screen = window->screen();
    const int dpi = qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio());
    if (dpi != kUsualDpi)
        suffix += QStringLiteral("-%1dpi").arg(dpi);
    failures += !save(window, folder + QStringLiteral("/zorvusb-window%1.png").arg(suffix));

    window->about_zorv_usb();
    QTest::qWait(200);
    failures += !save(window->version_dialog, folder + QStringLiteral("/zorvusb-about%1.png").arg(suffix));
    window->version_dialog->reject();

    window->wizard->set_usb_device(window->model->find_usb_data(node), QLatin1String(kBoardKind));
    window->wizard->show();
    QTest::qWait(200);
    failures += !save(window->wizard, folder + QStringLiteral("/zorvusb-wizard%1.png").arg(suffix));
    window->wizard->hide();

    ZorvUSB::destroy_instance();
    delete application;
    bus.reset();
    return failures ? 1 : 0;
}

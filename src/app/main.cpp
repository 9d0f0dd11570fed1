/*
 * Starts the application, creates the main window through ZorvUSB::instance and runs the event
 * loop, whose result becomes the exit code.
 */
#include "zorv_usb.h"

#include <QApplication>
#include <QDir>

// Qt also looks for its plug-ins in this folder beside the program folder.
static const char kLibraryFolder[] = "lib";

int main(int argc, char *argv[])
{
    ZorvUsbMainWindow::set_application_attributes();
    auto *application = new QApplication(argc, argv);
    // applicationDirPath() needs the application object, so this follows its construction.
    QCoreApplication::addLibraryPath(QDir::cleanPath(
        QStringLiteral("%1/../%2").arg(QCoreApplication::applicationDirPath(), QLatin1String(kLibraryFolder))));

    ZorvUSB *window = ZorvUSB::instance(application);
    if (!window) {
        delete application;
        return -1;
    }
    window->init();
    const int result = application->exec();
    ZorvUSB::destroy_instance();
    delete application;
    return result;
}

#include <QApplication>

#include "zorv_usb.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ZorvUSB *window = ZorvUSB::instance();
    window->init();
    window->show();
    const int rc = app.exec();
    ZorvUSB::destroy_instance();
    return rc;
}

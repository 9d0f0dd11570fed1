#include "zorv_usb_resources.h"

#include <QtGlobal>

void zorv_init_resources()
{
    // The name is that of the generated resource file, zorvusb_images.qrc
    // (src/app/images/CMakeLists.txt).
    Q_INIT_RESOURCE(zorvusb_images);
}

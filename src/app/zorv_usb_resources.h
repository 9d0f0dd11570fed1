#ifndef ZORV_USB_RESOURCES_H
#define ZORV_USB_RESOURCES_H

// Registers the program's embedded images (":/ZorvUSB/..."). They live in
// the static library zorvusb_core, so the program and every test that shows
// them calls this once before the first image is used; later calls do
// nothing more.
void zorv_init_resources();

#endif // ZORV_USB_RESOURCES_H

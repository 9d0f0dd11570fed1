#ifndef ZORV_USB_DEVICE_INFO_H
#define ZORV_USB_DEVICE_INFO_H

#include "zorv_usb_device.h"
#include "zorv_usb_device_struct.h"

#include <QByteArray>

#include <cstdint>

// One entry of the device manager's device info map: what a board in USB
// mode keeps while it re-enumerates in boot-loader mode. Its first three
// words form the board-info record that the DRAM-init session writes into the
// board; the tag names the entry when the board comes back.
//
// The map and its entries belong to the GUI thread. A DRAM-init session gets
// a copy of its entry and never writes the manager's entry: it reports what
// it wrote into the board with its signal
//     device_info_updated(QString node, quint32 board_tag, quint32 magic, quint32 init_mode)
// and the manager applies that to the entry of the same node and tag.
struct ZorvUsbDeviceInfo
{
    uint32_t magic = BOARD_INFO_MAGIC;
    uint32_t init_mode = INIT_MODE_NORMAL;
    uint32_t board_tag = 0; // not 0, unique among live entries
    QByteArray ptb = QByteArray(ZorvUsbLayout::kPtbSize, '\0'); // the row's partition table

    uint8_t *ptb_data() { return reinterpret_cast<uint8_t *>(ptb.data()); }
    const uint8_t *ptb_data() const { return reinterpret_cast<const uint8_t *>(ptb.constData()); }

    // The board-info record that names this entry.
    ZorvUsbBoardInfoRecord record() const { return {magic, init_mode, board_tag}; }
};

#endif // ZORV_USB_DEVICE_INFO_H

/*
 * Identifies boards as they appear on the USB bus and runs the download and command sessions on
 * them, each in a thread of its own. An arrival from the device monitor passes through a stage
 * machine that reads descriptors, mode and kind, then announces the board as found, verified or
 * removed. Sessions wait in one list; their reports come back to this object's thread, where they
 * free the turn for the next session and let ended ones be deleted. A map of entries keyed by node
 * keeps the user's partition values while a board restarts, and a random tag links the returning
 * board to its entry. init() has to succeed before arrivals can be identified, and the board kinds
 * have to be set for them to be recognised.
 */
#include "zorv_usb_dev_manager.h"

#include "zorv_usb_device.h"
#include "zorv_usb_device_monitor_win32.h"
#include "zorv_usb_dram_session.h"
#include "zorv_usb_firmware_session.h"
#include "zorv_usb_log.h"
#include "zorv_usb_utils.h"
#include "zorv_usb_zorboot_session.h"

#include <QAbstractButton>
#include <QMetaType>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <libusb.h>

#include <algorithm>
#include <cstring>


namespace {

// Delay between a session's turn and the start of its thread.
constexpr int kSessionStartDelayMs = 100;

// String descriptors read at identification: GET_DESCRIPTOR of a string,
// language id 9, into a 64-byte buffer, within 1000 ms.
constexpr uint8_t kRequestTypeStandardIn = 0x80;
constexpr uint8_t kRequestGetDescriptor = 6;
constexpr uint16_t kStringDescriptorValue = 0x0300;
constexpr uint16_t kStringDescriptorLanguage = 9;
constexpr int kStringDescriptorSize = 64;
constexpr unsigned int kStringDescriptorTimeoutMs = 1000;
// Indexes 0 to 3 are requested; index 1 is the manufacturer text that decides the mode.
constexpr int kStringDescriptorCount = 4;

// Manufacturer texts of the two modes.
const char *const kManufacturerBootRom = "Zorv";
// The two texts differ in letter case alone, so the comparison must stay case-sensitive or the
// modes can no longer be told apart.
const char *const kManufacturerBootLoader = "ZORV";

// libusb's own log level while the program runs (3: info).
constexpr int kLibusbLogLevel = LIBUSB_LOG_LEVEL_INFO;

// Bits 0 to 23 of a programming result word say whether it is reported;
// bits 24 to 31 hold its code.
constexpr uint32_t kResultReportedMask = 0x00FFFFFF;
// A word 0x02000001 is reported with code 2; 0x02000000 has its low 24 bits clear, so it counts as
// not reported, whatever its top byte holds.
constexpr int kResultCodeShift = 24;

// Null means that the stage is not logged, which holds for USB_DEVICE_STAGE_VERIFY and
// USB_DEVICE_STAGE_END.
const char *stage_name(ZorvUsbDeviceStage stage)
{
    switch (stage) {
    case USB_DEVICE_STAGE_START: return "USB_DEVICE_STAGE_START";
    case USB_DEVICE_STAGE_NEW: return "USB_DEVICE_STAGE_NEW";
    case USB_DEVICE_STAGE_EXIST: return "USB_DEVICE_STAGE_EXIST";
    case USB_DEVICE_STAGE_NEW_INFO: return "USB_DEVICE_STAGE_NEW_INFO";
    case USB_DEVICE_STAGE_EXIST_INFO: return "USB_DEVICE_STAGE_EXIST_INFO";
    case USB_DEVICE_STAGE_ZORBOOT: return "USB_DEVICE_STAGE_ZORBOOT";
    case USB_DEVICE_STAGE_USB: return "USB_DEVICE_STAGE_USB";
    case USB_DEVICE_STAGE_ADD: return "USB_DEVICE_STAGE_ADD";
    case USB_DEVICE_STAGE_REMOVE: return "USB_DEVICE_STAGE_REMOVE";
    case USB_DEVICE_STAGE_IGNORE: return "USB_DEVICE_STAGE_IGNORE";
    case USB_DEVICE_STAGE_VERIFY:
    case USB_DEVICE_STAGE_END:
        break;
    }
    return nullptr;
}

// The four letters of a four-character code.
QString fourcc_text(uint32_t code)
{
    // The letters come out in memory order: on a little-endian machine 0x6F547541 reads "AuTo".
    // The array has no terminating zero, hence the explicit length of 4.
    char text[4];
    memcpy(text, &code, sizeof(text));
    return QString::fromLatin1(text, 4);
}

// Text of an object's address, used to tell sessions and threads apart in the log.
QString identity(const void *object)
{
    return usb_pointer_text(object);
}

// A null node gives an empty text. The result is both the key into device_info_map and the node a
// session is listed under, so those two have to be built the same way.
QString node_text(const ZorvUsbDevice &device)
{
    return QString::fromUtf8(device.node ? device.node : "");
}

// Copies the user's serial number and MAC addresses of a device-info entry
// into a partition table of the same layout.
void copy_user_values(const uint8_t *from, uint8_t *to, int ptbVersion)
{
    // A negative offset ends the copy here, before the MAC addresses as well.
    const int serial = ptb_serial_offset(ptbVersion);
    if (serial < 0)
        return;
    // An empty serial number in the entry leaves the one in the target table alone. A text that
    // fills the whole field has no room for its zero, so the length copied is capped at the field
    // size.
    const size_t length = size_t(ptb_read_serial(from, serial).size());
    if (length > 0) {
        // The text with its terminating zero, so no tail of the old one stays.
        memcpy(to + serial, from + serial,
               qMin(length + 1, size_t(ZorvUsbLayout::kSerialSize)));
    }
    static const uint8_t no_mac[ZorvUsbLayout::kMacSize] = {};
    // Each address is judged by itself: one that is all zeros counts as not set and keeps what the
    // table already has, while the others are still copied.
    for (int i = 0; i < ZorvUsbLayout::kMacCount; ++i) {
        const int mac = ptb_mac_offset(ptbVersion, i);
        if (memcmp(from + mac, no_mac, sizeof(no_mac)) != 0)
            memcpy(to + mac, from + mac, sizeof(no_mac));
    }
}

} // namespace

ZorvUsbDevManager::ZorvUsbDevManager(QObject *parent)
    : QObject(parent)
{
}

ZorvUsbDevManager::~ZorvUsbDevManager()
{
    // The entries may go before the threads have stopped: the slots that look them up run as
    // queued calls on this thread, which does not return to its event loop in here.
    qDeleteAll(device_info_map);
    device_info_map.clear();

    // Running sessions end first: quitting their threads ends the waits, a
    // session still in its work is waited for.
    for (ZorvUsbSession *record : qAsConst(session_list)) {
        // For a session still waiting its turn the thread was never started, and wait() then
        // returns at once.
        record->thread->quit();
        record->thread->wait();
    }
    for (ZorvUsbSession *record : qAsConst(session_list))
        delete_session(record);
    session_list.clear();

    // The monitor was created with usb_context, so its notification is withdrawn before the
    // context is closed.
    if (device_monitor)
        device_monitor->unregister_notification();
    if (usb_context)
        libusb_exit(usb_context);
    usb_context = nullptr;
    delete device_monitor;
    device_monitor = nullptr;
}

void ZorvUsbDevManager::set_board_list(const QList<ZorvUsbBoardInfo> &list)
{
    // Pointers returned by board_kind_by_id() point into this list, so none may be kept across a
    // call that replaces it.
    board_list = list;
}

bool ZorvUsbDevManager::init()
{
    if (libusb_init(&usb_context) != LIBUSB_SUCCESS) {
        usb_context = nullptr;
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("libusb_init()"));
        return false;
    }
    libusb_set_option(usb_context, LIBUSB_OPTION_LOG_LEVEL, kLibusbLogLevel);

    device_monitor = ZorvUsbDeviceMonitor::create(usb_context, this);
    // On this failure the context stays open and is closed by the destructor.
    if (!device_monitor)
        return false;

    connect(device_monitor, &ZorvUsbDeviceMonitor::usb_device_add, this,
            &ZorvUsbDevManager::on_usb_device_add);
    connect(device_monitor, &ZorvUsbDeviceMonitor::usb_device_remove, this,
            &ZorvUsbDevManager::zorv_usb_remove);
    connect(device_monitor, &ZorvUsbDeviceMonitor::usb_device_remove, this, &usb_open_forget);
    connect(this, &ZorvUsbDevManager::session_added, this, &ZorvUsbDevManager::on_session_added);
    connect(device_monitor, &ZorvUsbDeviceMonitor::get_usb_device_list, this,
            &ZorvUsbDevManager::get_usb_device_list);

    // Registration comes last, so an arrival reported while it runs already finds the slots
    // connected.
    return device_monitor->register_notification();
}

// --- identification --------------------------------------------------------

void ZorvUsbDevManager::on_usb_device_add(QString product, QString node, QString busid,
                                          QString devid)
{
    // A new boot-ROM board goes through START, NEW, NEW_INFO, USB and ADD; one that answers with
    // an id takes ZORBOOT in place of USB and may end in VERIFY instead of ADD. A board that
    // already has an identified row goes START, EXIST, EXIST_INFO and ends in IGNORE if it is
    // unchanged. A failed lookup leads to REMOVE from either path.
    ZorvUsbDeviceData *record = nullptr;
    ZorvUsbDeviceStage stage = USB_DEVICE_STAGE_START;
    bool restarted = false;

    while (stage != USB_DEVICE_STAGE_END) {
        if (const char *name = stage_name(stage))
            log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QString::fromLatin1(name));

        switch (stage) {
        case USB_DEVICE_STAGE_START:
            record = nullptr;
            // The receiver writes the row's record through this pointer before emit returns, which
            // needs a direct connection. If the pointer stays null, the arrival is dropped. A
            // board_id of -1 marks a record not identified yet.
            emit zorv_usb_add(node, &record);
            if (!record)
                stage = USB_DEVICE_STAGE_END;
            else if (record->device.board_id == -1)
                stage = USB_DEVICE_STAGE_NEW;
            else
                // After a restart the board is checked only once.
                stage = restarted ? USB_DEVICE_STAGE_END : USB_DEVICE_STAGE_EXIST;
            break;

        case USB_DEVICE_STAGE_NEW:
            stage = identify_usb_device(busid, devid, &record->device) ? USB_DEVICE_STAGE_NEW_INFO
                                                                       : USB_DEVICE_STAGE_REMOVE;
            break;

        case USB_DEVICE_STAGE_EXIST:
            // Clears the device of the earlier arrival first, so that a lookup without a match
            // does not leave the old one set.
            record->device.set_usb_device(nullptr);
            stage = identify_usb_device(busid, devid, &record->device)
                        ? USB_DEVICE_STAGE_EXIST_INFO
                        : USB_DEVICE_STAGE_REMOVE;
            break;

        case USB_DEVICE_STAGE_NEW_INFO:
            stage = identify_new_board(record, product);
            break;

        case USB_DEVICE_STAGE_EXIST_INFO:
            // An unchanged board sends no signal, so its row and any job shown there stay as they
            // are.
            if (same_board(record, product)) {
                stage = USB_DEVICE_STAGE_IGNORE;
            } else {
                // Another board now: drop the row and ask again.
                emit zorv_usb_remove(node);
                // The receivers of the removal may delete the record, so the pointer is dropped
                // and START asks for a new one. The flag set next stops a loop: if START again
                // hands out a record that is already identified, the run ends instead of going
                // back to EXIST.
                record = nullptr;
                restarted = true;
                stage = USB_DEVICE_STAGE_START;
            }
            break;

        case USB_DEVICE_STAGE_ZORBOOT:
            stage = read_board_info(record);
            break;

        case USB_DEVICE_STAGE_USB:
            add_device_info(record);
            stage = USB_DEVICE_STAGE_ADD;
            break;

        case USB_DEVICE_STAGE_ADD:
            emit zorv_usb_found(node);
            stage = USB_DEVICE_STAGE_END;
            break;

        case USB_DEVICE_STAGE_REMOVE:
            emit zorv_usb_remove(node);
            stage = USB_DEVICE_STAGE_END;
            break;

        case USB_DEVICE_STAGE_VERIFY:
            // A verified board ends here and is not announced through zorv_usb_found;
            // verify_board() reports the outcome itself.
            verify_board(record, node);
            stage = USB_DEVICE_STAGE_END;
            break;

        case USB_DEVICE_STAGE_IGNORE:
        case USB_DEVICE_STAGE_END:
            stage = USB_DEVICE_STAGE_END;
            break;
        }
    }
}

// Looks the device up by bus number and device address, compared as text with what the monitor
// passed. Success depends on the configuration descriptor, since the endpoints come from it;
// missing string descriptors are logged and do not reject the board.
bool ZorvUsbDevManager::identify_usb_device(QString busid, QString devid, ZorvUsbDevice *device)
{
    if (!usb_context || !device)
        return false;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(usb_context, &list);
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                QStringLiteral("BusID: %1, DevID: %2").arg(busid, devid));
    if (count <= 0) {
        if (list)
            libusb_free_device_list(list, 1);
        return false;
    }

    bool taken = false;
    for (ssize_t i = 0; i < count && !taken; ++i) {
        libusb_device *candidate = list[i];
        if (usb_bus_text(libusb_get_bus_number(candidate)) != busid
            || usb_bus_text(libusb_get_device_address(candidate)) != devid)
            continue;

        device->set_usb_device(candidate);
        libusb_device_handle *handle = nullptr;
        // A board that cannot be opened is still taken: its descriptors and init_type stay as they
        // were, and the configuration below is read without an open handle.
        if (usb_open(candidate, &handle) == LIBUSB_SUCCESS) {
            for (int index = 0; index < kStringDescriptorCount; ++index) {
                uint8_t buffer[kStringDescriptorSize] = {};
                // The low byte of the value selects the string, so index 2 is requested as 0x0302.
                const int rc = libusb_control_transfer(
                    handle, kRequestTypeStandardIn, kRequestGetDescriptor,
                    uint16_t(kStringDescriptorValue + index), kStringDescriptorLanguage, buffer,
                    kStringDescriptorSize, kStringDescriptorTimeoutMs);
                if (rc < 0) {
                    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                                QString::fromLatin1(libusb_error_name(rc)));
                    continue;
                }
                // The first byte of a descriptor is the length it claims, rc the number of bytes
                // that arrived, and the smaller one counts. A claim of 200 with 64 bytes received
                // keeps 64, a claim of 10 keeps 10.
                const int length = qMin(int(buffer[0]), rc);
                device->descriptors[index] =
                    QByteArray(reinterpret_cast<const char *>(buffer), length);
                // String 0 is a table of language ids and not a text, so it is stored but not
                // logged.
                if (index > 0)
                    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                                QStringLiteral("%1: %2").arg(ZorvUsbDevice::descriptor_name(index),
                                                             device->descriptor_text(index)));
            }
            libusb_close(handle);

            const QString manufacturer = device->descriptor_text(1);
            // With any other manufacturer text init_type is left unchanged; identify_new_board()
            // then settles an undecided mode by asking the board for its id.
            if (manufacturer == QLatin1String(kManufacturerBootRom)) {
                device->init_type = INIT_TYPE_USB;
                log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("USB Mode"));
            } else if (manufacturer == QLatin1String(kManufacturerBootLoader)) {
                device->init_type = INIT_TYPE_ZORBOOT;
                log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("Zorboot Mode"));
            }
        }

        libusb_config_descriptor *config = nullptr;
        // Without a first interface and setting there are no endpoints to read. The continue
        // leaves taken false, so unless another entry matches, the caller sees a failed
        // identification.
        if (libusb_get_active_config_descriptor(candidate, &config) != LIBUSB_SUCCESS || !config
            || config->bNumInterfaces < 1 || config->interface[0].num_altsetting < 1) {
            if (config)
                libusb_free_config_descriptor(config);
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to get config descriptor!"));
            continue;
        }
        const libusb_interface_descriptor &setting = config->interface[0].altsetting[0];
        device->interface_number = setting.bInterfaceNumber;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const uint8_t address = setting.endpoint[e].bEndpointAddress;
            const QString text = QStringLiteral("%1").arg(address, 2, 16, QLatin1Char('0'));
            // The top bit of the address gives the direction: 0x81 is stored as input, 0x01 as
            // output. If the setting has several endpoints of one direction, the last one is kept.
            if (address & LIBUSB_ENDPOINT_IN) {
                device->in_endpoint = address;
                log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr(" Input endpoint is 0x%1").arg(text));
            } else {
                device->out_endpoint = address;
                log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Output endpoint is 0x%1").arg(text));
            }
        }
        libusb_free_config_descriptor(config);
        taken = true;
    }

    // The second argument also drops the list's reference to each device, so a device used beyond
    // this point needs a reference of its own.
    libusb_free_device_list(list, 1);
    return taken;
}

// Asks for an id where the mode is undecided or looks like Zorboot, and the answer outweighs the
// descriptor text. Without an answer the board is treated as a boot-ROM board and its kind is
// searched by product text. The stage returned matches the mode that was settled on.
ZorvUsbDeviceStage ZorvUsbDevManager::identify_new_board(ZorvUsbDeviceData *data,
                                                        const QString &product)
{
    ZorvUsbDevice &device = data->device;
    if (device.init_type == INIT_TYPE_FIND || device.init_type == INIT_TYPE_ZORBOOT) {
        uint32_t id = 0;
        if (read_board_id(&device, &id)) {
            device.init_type = INIT_TYPE_ZORBOOT;
            device.board_id = int32_t(id);
            const ZorvUsbBoardInfo *kind = board_kind_by_id(id);
            // An id that the catalogue does not have is kept in board_id and the board still goes
            // on; read_board_info() then adds it without reading its memory.
            device.kind_known = kind != nullptr;
            if (kind)
                device.ptb_version = int32_t(kind->PtbVersion);
            return USB_DEVICE_STAGE_ZORBOOT;
        }
        device.init_type = INIT_TYPE_USB;
    }

    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("Found Zorvane device: %1").arg(product));
    // A board of unknown kind ends up with 0, not -1, so on its next arrival it counts as
    // identified and takes the EXIST path.
    device.board_id = 0;
    device.kind_known = false;
    for (const ZorvUsbBoardInfo &kind : qAsConst(board_list)) {
        if (same_board_product(kind.Product, product)) {
            device.kind_known = true;
            device.board_id = int32_t(kind.Id);
            device.ptb_version = int32_t(kind.PtbVersion);
            device.addresses.set_dram_start(kind.DramStartAddress);
            break;
        }
    }
    return USB_DEVICE_STAGE_USB;
}

// Asks for the id whatever mode the record holds, because the mode may have changed since. A
// record stored for a boot-ROM board that now answers with an id does not match, so the caller
// drops the row and identifies the board afresh.
bool ZorvUsbDevManager::same_board(ZorvUsbDeviceData *data, const QString &product)
{
    ZorvUsbDevice &device = data->device;
    uint32_t id = 0;
    if (read_board_id(&device, &id))
        return device.init_type == INIT_TYPE_ZORBOOT && device.board_id == int32_t(id);

    // No answer: a boot-ROM board, known by the kind whose product text it carries.
    int32_t kind_id = 0;
    for (const ZorvUsbBoardInfo &kind : qAsConst(board_list)) {
        if (product.contains(kind.Product))
            kind_id = int32_t(kind.Id);
    }
    // A product of no known kind leaves kind_id at 0, the value identify_new_board() stores in
    // that case, so an unknown board still matches its own row.
    return device.init_type != INIT_TYPE_ZORBOOT && device.board_id == kind_id;
}

// Makes sure that a boot-ROM board has an entry, which on_start_dram_initialize() later requires.
// An entry already there for the node is reused with its tag. The map owns the entries: they are
// deleted when the board comes back with their tag, when DRAM initialisation fails, or by the
// destructor.
bool ZorvUsbDevManager::add_device_info(ZorvUsbDeviceData *data)
{
    const QString node = node_text(data->device);
    ZorvUsbDeviceInfo *entry = device_info_map.value(node);
    if (entry) {
        entry->init_mode = INIT_MODE_NORMAL;
    } else {
        entry = new ZorvUsbDeviceInfo;
        entry->magic = BOARD_INFO_MAGIC;
        entry->init_mode = INIT_MODE_NORMAL;
        entry->board_tag = new_board_tag();
        device_info_map.insert(node, entry);
    }
    data->device.init_mode = INIT_MODE_AUTO;
    return true;
}

// Reads the record that a DRAM session may have left in the board's memory and decides from its
// init mode whether the board is simply added or has a programming result to check. If the tag
// names an entry, the user's values move from there into the row's table and the entry is used up.
ZorvUsbDeviceStage ZorvUsbDevManager::read_board_info(ZorvUsbDeviceData *data)
{
    ZorvUsbDevice &device = data->device;
    device.board_tag = 0;
    const ZorvUsbBoardInfo *kind = board_kind_by_id(uint32_t(device.board_id));
    if (!kind)
        return USB_DEVICE_STAGE_ADD;

    auto *ptb_box = qobject_cast<QAbstractButton *>(find_widget("checkBoxPtb"));
    device.addresses.set_dram_start(kind->DramStartAddress);

    ZorvUsbDeviceStage next = USB_DEVICE_STAGE_ADD;
    ZorvUsbDeviceInfo *entry = nullptr;
    bool read_ptb = true;
    // This member is shared by the boards, so it is reset first; a failed read cannot leave the
    // values of the board before.
    board_info = ZorvUsbBoardInfoRecord();
    if (read_device_memory(&device, device.addresses.board_info_address,
                           reinterpret_cast<uint8_t *>(&board_info), int(sizeof(board_info)))
        && board_info.magic == BOARD_INFO_MAGIC) {
        entry = device_info_by_tag(board_info.board_tag);
        if (entry)
            log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                        QStringLiteral("Found board info from device info map!"));
        device.init_mode = board_info.init_mode;
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                    QStringLiteral("Magic: %1, Init Mode: %2")
                        .arg(fourcc_text(board_info.magic), fourcc_text(board_info.init_mode)));
        // INIT_MODE_TEST leads to VERIFY, with the partition table still read. INIT_MODE_AUTO
        // skips the table unless the box is ticked, and a box that is not found counts as not
        // ticked. With other modes the table is read.
        if (board_info.init_mode == INIT_MODE_TEST) {
            next = USB_DEVICE_STAGE_VERIFY;
        } else if (board_info.init_mode == INIT_MODE_AUTO && (!ptb_box || !ptb_box->isChecked())) {
            log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                        tr("Reading PTB is disabled during firmware programming!"));
            read_ptb = false;
        }
    } else {
        device.init_mode = INIT_MODE_NORMAL;
    }

    if (read_ptb && !read_device_ptb(data))
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("Failed to get PTB data!"));

    // Runs after the table has been read, so the user's serial number and MAC addresses go on top
    // of the board's own values and are not overwritten by them.
    if (entry) {
        copy_user_values(entry->ptb_data(), data->ptb, device.ptb_version);
        device.board_tag = entry->board_tag; // the window knows its own boards by it
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("Delete board info from map!"));
        board_info.board_tag = 0;
        // The entry was found by tag and the board may have returned under another node, so its
        // key is looked up from the entry instead of using the current node.
        device_info_map.remove(device_info_map.key(entry));
        delete entry;
    }
    return next;
}

void ZorvUsbDevManager::verify_board(ZorvUsbDeviceData *data, const QString &node)
{
    uint32_t block[PROGRAM_RESULT_WORDS] = {};
    if (!read_program_result(&data->device, block)) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, tr("Failed to get firmware programming result!"));
        emit zorv_usb_verified(node, false);
        return;
    }
    // One reported code other than 0 makes the result false, but the loop runs on so that each
    // reported partition is logged. If no word is reported, the result stays true.
    bool result = true;
    for (int word = PROGRAM_RESULT_FIRST; word < PROGRAM_RESULT_WORDS; ++word) {
        if (word == PROGRAM_RESULT_PTB || (block[word] & kResultReportedMask) == 0)
            continue;
        const uint32_t code = block[word] >> kResultCodeShift;
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                    tr("Partition %1: %2").arg(program_result_partition(word), program_result_text(code)));
        if (code != 0)
            result = false;
    }
    emit zorv_usb_verified(node, result);
}

const ZorvUsbBoardInfo *ZorvUsbDevManager::board_kind_by_id(uint32_t id) const
{
    // A kind without an Id (read as 0) is known by its product alone: a
    // board that reports 0 is of no kind.
    if (id == 0)
        return nullptr;
    for (const ZorvUsbBoardInfo &kind : board_list) {
        if (kind.Id == id)
            return &kind;
    }
    return nullptr;
}

ZorvUsbDeviceInfo *ZorvUsbDevManager::device_info_by_tag(uint32_t tag) const
{
    // Tag 0 stands for no tag, so a record without one does not match an entry.
    if (tag == 0)
        return nullptr;
    for (ZorvUsbDeviceInfo *entry : device_info_map) {
        if (entry->board_tag == tag)
            return entry;
    }
    return nullptr;
}

uint32_t ZorvUsbDevManager::new_board_tag()
{
    // A tag outlives the run that wrote it into a board: a board that still
    // holds an "AuTo" record from an earlier run must not name an entry of
    // this one. Random tags do not repeat across runs as a counter would.
    uint32_t tag = 0;
    // Draws again on 0, which device_info_by_tag() treats as no tag, and on a tag already in the
    // map, which would make two boards indistinguishable.
    do {
        tag = QRandomGenerator::global()->generate();
    } while (tag == 0 || device_info_by_tag(tag));
    return tag;
}

// --- sessions --------------------------------------------------------------

void ZorvUsbDevManager::register_session_types()
{
    // Queued signals carry copies of their arguments, and Qt can copy only types it knows by name.
    // make_session() calls this each time; registering a type again has no further effect.
    qRegisterMetaType<ZorvLogLevel>("ZorvMsgType");
    qRegisterMetaType<ZorvUsbProgStage>("ZorvUsbProgStage");
    // Sessions name their node by a pointer into their own record copy.
    qRegisterMetaType<char *>("char*");
}

// Builds the record that holds a session, its thread and its relay, and leaves it queued: nothing
// runs until the record is passed on through session_added. Timed says that the session also
// reports progress with a time, Removable that it has an on_usb_removed slot. The branches use if
// constexpr because a session type without that overload would not compile. delete_session() frees
// the lot.
template <typename Session, bool Timed, bool Removable>
ZorvUsbSession *ZorvUsbDevManager::make_session(int type, Session *session, const QString &node)
{
    auto *record = new ZorvUsbSession;
    record->type = type;
    record->node = node;
    record->session = session;
    record->thread = new QThread(this);
    session->moveToThread(record->thread);
    register_session_types();

    // Every report of the session reaches the manager through the record's
    // relay, so reports still queued when the record goes are dropped with it.
    record->relay = new QObject(this);
    // With the relay as context the lambdas below run on the manager's thread, so record states
    // and the session list need no lock.
    QObject *relay = record->relay;

    connect(record->thread, SIGNAL(started()), session, SLOT(start()));
    connect(session, &Session::transfer_finished, relay,
            [this, record] { on_transfer_finished(record); });
    // Called directly in the session's thread, so that thread can end even while the GUI thread is
    // blocked in wait().
    connect(session, &Session::finished, record->thread, &QThread::quit, Qt::DirectConnection);
    connect(session, &Session::finished, relay,
            [this, record](bool result, int init_mode) { on_session_finished(record, result, init_mode); });
    connect(session, QOverload<char *, ZorvUsbProgStage>::of(&Session::update_session_progress), relay,
            [this](char *node, ZorvUsbProgStage stage) { on_update_session_progress(node, stage); });
    if constexpr (Timed) {
        connect(session,
                QOverload<char *, ZorvUsbProgStage, int>::of(&Session::update_session_progress), relay,
                [this](char *node, ZorvUsbProgStage stage, int remain) {
                    on_update_session_progress(node, stage, remain);
                });
    }
    // The session lives in its own thread, so the removal is queued and reaches it once that
    // thread's event loop gets control.
    if constexpr (Removable)
        connect(this, SIGNAL(zorv_usb_remove(QString)), session, SLOT(on_usb_removed(QString)));
    connect(record->thread, &QThread::finished, relay, [this, record] { on_thread_ended(record); });
    return record;
}

void ZorvUsbDevManager::on_start_firmware_download(QList<ZorvUsbDeviceData *> *usbList)
{
    if (!usbList)
        return;
    qRegisterMetaType<uint32_t>("uint32_t");
    for (ZorvUsbDeviceData *data : qAsConst(*usbList)) {
        if (!data)
            continue;
        auto *session = new ZorvUsbFirmwareSession(data);
        emit session_added(make_session<ZorvUsbFirmwareSession, true, true>(SESSION_TYPE_FIRMWARE, session,
                                                                             node_text(data->device)));
    }
    // The list is passed by pointer and freed here; the records in it belong to the rows.
    delete usbList;
}

void ZorvUsbDevManager::on_start_dram_initialize(QList<ZorvUsbDeviceData *> *usbList)
{
    if (!usbList)
        return;
    for (ZorvUsbDeviceData *data : qAsConst(*usbList)) {
        if (!data)
            continue;
        const QString node = node_text(data->device);
        ZorvUsbDeviceInfo *entry = device_info_map.value(node);
        if (!entry) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, QStringLiteral("Failed to find board info!"));
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, QStringLiteral("Failed to find board information!"));
            // Reported after this slot has returned, like a session's end.
            const int init_mode = int(data->device.init_mode);
            QMetaObject::invokeMethod(
                this, [this, init_mode] { emit dram_session_finished(false, init_mode); },
                Qt::QueuedConnection);
            continue;
        }
        // Keeps the table as the user left it. After the board has restarted, read_board_info()
        // finds this entry by its tag and copies the serial number and MAC addresses back from it.
        memcpy(entry->ptb_data(), data->ptb, size_t(ZorvUsbLayout::kPtbSize));

        // The session takes its own copy of the entry; what it writes into the
        // board comes back as a report, matched to the entry by node and tag.
        auto *session = new ZorvUsbDramInitSession(data, entry);
        ZorvUsbSession *record =
            make_session<ZorvUsbDramInitSession, false, true>(SESSION_TYPE_DRAM_INIT, session, node);
        // Remembers which entry the session began with, so that sweep() does not delete one made
        // since for another board on the same node.
        record->entry_tag = entry->board_tag;
        connect(session, &ZorvUsbDramInitSession::device_info_updated, record->relay,
                [this](QString node, quint32 tag, quint32 magic, quint32 init_mode) {
                    on_device_info_updated(node, tag, magic, init_mode);
                });
        emit session_added(record);
    }
    delete usbList;
}

void ZorvUsbDevManager::on_start_zorboot_command(void *usbDev, uint32_t command, uint32_t address,
                                                 uint32_t length, uint32_t memTestCount,
                                                 uint32_t memTestInterval, QString &location,
                                                 QString &chipName)
{
    // The void pointer has to be a ZorvUsbDeviceData, as the cast checks nothing.
    auto *data = static_cast<ZorvUsbDeviceData *>(usbDev);
    if (!data)
        return;
    auto *session = new ZorvUsbZorbootSession(data, chipName);
    const QString node = node_text(data->device);
    // An entry is optional for a command, unlike for DRAM initialisation; if there is one, its
    // table is brought up to date.
    if (ZorvUsbDeviceInfo *entry = device_info_map.value(node))
        memcpy(entry->ptb_data(), data->ptb, size_t(ZorvUsbLayout::kPtbSize));
    // The parameters are set while the session still belongs to this thread, before it is moved
    // and can be started.
    session->init(command, address, length, memTestCount, memTestInterval, location);
    emit session_added(make_session<ZorvUsbZorbootSession, true, false>(SESSION_TYPE_ZORBOOT, session, node));
}

// One node for each session on the list, so a node with two sessions appears twice. A session
// stays listed until sweep() removes it, even if it has already reported its end.
QStringList ZorvUsbDevManager::session_nodes() const
{
    QStringList nodes;
    for (const ZorvUsbSession *record : session_list)
        nodes.append(record->node);
    return nodes;
}

bool ZorvUsbDevManager::zorboot_command_running() const
{
    return std::any_of(session_list.cbegin(), session_list.cend(),
                       [](const ZorvUsbSession *record) { return record->type == SESSION_TYPE_ZORBOOT; });
}

void ZorvUsbDevManager::stop_zorboot_commands()
{
    for (const ZorvUsbSession *record : qAsConst(session_list)) {
        // The type tells the real class, which makes the cast valid. The stop request is a direct
        // call from this thread and does not wait for the session's event loop; queued commands
        // get it too.
        if (record->type == SESSION_TYPE_ZORBOOT)
            static_cast<ZorvUsbZorbootSession *>(record->session)->request_stop();
    }
}

void ZorvUsbDevManager::on_session_added(ZorvUsbSession *session)
{
    if (!session)
        return;
    session_list.append(session);
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                QStringLiteral("Session 0x%1 is added to index %2")
                    .arg(identity(session))
                    .arg(session_list.size() - 1));
    apply_start_rule(false);
}

// At most one session is in the STARTED state, and the oldest queued one goes next. With A started
// and B queued nothing happens; once A reports its transfer finished, B starts while A is still
// waiting for its board.
void ZorvUsbDevManager::apply_start_rule(bool log_start)
{
    for (const ZorvUsbSession *record : qAsConst(session_list)) {
        if (record->state == SESSION_STATE_STARTED)
            return;
    }
    for (ZorvUsbSession *record : qAsConst(session_list)) {
        if (record->state != SESSION_STATE_QUEUED)
            continue;
        // Set before the delay begins, so that another call within those 100 ms sees the turn as
        // taken and does not start a second session.
        record->state = SESSION_STATE_STARTED;
        if (log_start)
            log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                        tr("Starting thread 0x%1 !").arg(identity(record->thread)));
        QThread *thread = record->thread;
        // The relay is the timer's context: if the record is deleted during the delay, the call is
        // dropped and the deleted thread is not touched.
        QTimer::singleShot(kSessionStartDelayMs, record->relay, [thread] { thread->start(); });
        return;
    }
}

void ZorvUsbDevManager::on_transfer_finished(ZorvUsbSession *record)
{
    // The check keeps a late report from turning a finished session back into one that is still
    // waiting.
    if (record->state == SESSION_STATE_STARTED)
        record->state = SESSION_STATE_TRANSFER_DONE;
    apply_start_rule(true);
}

void ZorvUsbDevManager::on_session_finished(ZorvUsbSession *record, bool result, int init_mode)
{
    if (record->state == SESSION_STATE_FINISHED)
        return; // a session ends once; a second report changes nothing
    record->result = result;
    record->init_mode = init_mode;
    record->state = SESSION_STATE_FINISHED;
    // A session that ends without having reported its transfer gives up its turn here. This comes
    // before sweep(), which may delete the record.
    apply_start_rule(true);
    sweep();
}

void ZorvUsbDevManager::on_thread_ended(ZorvUsbSession *record)
{
    record->thread_ended = true;
    // A record can go once its session has reported its end and its thread has stopped. The two
    // reports may come in either order, so both handlers sweep and the later one finds the record
    // ready.
    sweep();
}

void ZorvUsbDevManager::sweep()
{
    // Each record once, in list order, even as records leave the list.
    const QList<ZorvUsbSession *> records = session_list;
    for (ZorvUsbSession *record : records) {
        const QString thread_text = QStringLiteral("0x%1").arg(identity(record->thread));
        // The thread may have stopped while its report is still queued, so it is asked directly as
        // well. A report left over is dropped along with the relay.
        const bool ended = record->thread_ended || record->thread->isFinished();
        if (record->state != SESSION_STATE_FINISHED || !ended) {
            switch (record->type) {
            case SESSION_TYPE_FIRMWARE:
                log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Firmware thread %1 is still running!").arg(thread_text));
                break;
            case SESSION_TYPE_DRAM_INIT:
                log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Dram init thread %1 is still running!").arg(thread_text));
                break;
            default:
                log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Zorboot command thread %1 is still running!").arg(thread_text));
                break;
            }
            continue;
        }

        const int index = session_list.indexOf(record);
        // Taken off the list before the signals below, so a receiver that asks session_nodes() or
        // zorboot_command_running() no longer sees this session.
        session_list.removeAt(index);
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                    QStringLiteral("Session 0x%1 at index %2 is finished!").arg(identity(record)).arg(index));

        switch (record->type) {
        case SESSION_TYPE_FIRMWARE:
            log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Firmware thread %1 is finished!").arg(thread_text));
            disconnect(this, SIGNAL(zorv_usb_remove(QString)), record->session, SLOT(on_usb_removed(QString)));
            emit firm_session_finished();
            break;
        case SESSION_TYPE_DRAM_INIT: {
            log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Dram init thread %1 is finished!").arg(thread_text));
            disconnect(this, SIGNAL(zorv_usb_remove(QString)), record->session, SLOT(on_usb_removed(QString)));
            ZorvUsbDeviceInfo *entry = device_info_map.value(record->node);
            // A failed initialisation leaves nothing for the board to come back to, so its entry
            // goes, provided it is still the one the session began with. After a success the entry
            // stays, waiting for read_board_info() to find it by tag.
            if (!record->result && entry && entry->board_tag == record->entry_tag) {
                log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("Remove failed device %1").arg(record->node));
                device_info_map.remove(record->node);
                delete entry;
            }
            emit dram_session_finished(record->result, record->init_mode);
            break;
        }
        default:
            log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Zorboot command thread %1 finished!").arg(thread_text));
            emit zorboot_session_finished();
            break;
        }
        delete_session(record);
    }
}

void ZorvUsbDevManager::delete_session(ZorvUsbSession *record)
{
    // A QThread must not be destroyed while it runs, so this blocks until it has stopped. The
    // caller has to make sure that it is ending.
    record->thread->wait();
    // Without its thread the session has no thread affinity; it joins the
    // GUI thread so that its timers are stopped where they belong.
    delete record->thread;
    if (record->session) {
        record->session->moveToThread(QThread::currentThread());
        delete record->session;
    }
    // Queued progress reports point at node text inside the session deleted above. None can run in
    // between, because this thread does not return to its event loop before the relay goes and
    // takes them with it.
    delete record->relay;
    delete record;
}

void ZorvUsbDevManager::on_update_session_progress(char *node, ZorvUsbProgStage stage)
{
    on_update_session_progress(node, stage, 0);
}

void ZorvUsbDevManager::on_update_session_progress(char *node, ZorvUsbProgStage stage, int remainTime)
{
    // The text is copied out of the session's buffer here, so receivers get a string that does not
    // depend on the session's lifetime. A null node becomes an empty text.
    QString text = QString::fromLatin1(node ? node : "");
    emit update_session_progress(text, stage, remainTime);
}

void ZorvUsbDevManager::on_device_info_updated(QString node, quint32 board_tag, quint32 magic,
                                               quint32 init_mode)
{
    ZorvUsbDeviceInfo *entry = device_info_map.value(node);
    if (!entry || entry->board_tag != board_tag)
        return; // the entry went or belongs to another board now
    // The session worked on a copy, so the entry learns here what was written into the board. This
    // runs on the manager's thread like the other uses of the map.
    entry->magic = magic;
    entry->init_mode = init_mode;
}

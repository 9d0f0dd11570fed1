/*
 * Keeps the list of boards as a table with one row per board, each row holding in one cell a
 * pointer to a heap record that the model owns. A board gets its record in on_zorv_usb_add, its
 * file paths and first status in on_zorv_usb_found, and then moves through stages reported to
 * on_zorv_usb_progress_stage_changed, which stores the stage and redraws the row. The stored stage
 * decides later whether a row may take a job and whether a removed board's row goes at once or
 * stays until programming is over. Filtering by board kind only hides rows, so many queries ask
 * the tree view whether a row is visible.
 */
#include "zorv_usb_data_model.h"

#include "custom_tree_view.h"
#include "zorv_usb_log.h"
#include "zorv_usb_resources.h"
#include "zorv_usb_utils.h"

#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>

namespace {

// Images of a board kind in its catalogue folder, and the DRAM-init library
// beside the program folder with the function it exports.
const char kHalImage[] = "/zorhal.bin";
const char kBldImage[] = "/bld.bin";
const char kLibraryFolder[] = "lib";
const char kDramInitKind[] = "kvd";
const char kDramInitSymbol[] = "kvd_dram_init";

// Must equal the context literal in the QT_TRANSLATE_NOOP entries, or translated() finds no
// translation and returns the source text.
const char kContext[] = "ZorvUsbDataModel";
const char kUnknown[] = QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Unknown");

// Colours and icons of the row statuses.
const char kGreen[] = "#229F1F";
const char kYellow[] = "#FFC61A";
const char kBlue[] = "#2A7FCF";
const char kRed[] = "#BC0003";
const char kIconSuccess[] = ":/ZorvUSB/success";
const char kIconWorking[] = ":/ZorvUSB/working";
const char kIconFailed[] = ":/ZorvUSB/failed";
// Lies outside the 0 to 100 range of the progress bar, so it cannot be mistaken for a real value.
const int kKeepProgress = -1;

// One row appearance, shared by the status table and the DRAM-init stage table. The text is kept
// in its source language and translated when shown. In the stage table a null icon means that the
// row keeps the icon and colour it already has.
struct StatusLook
{
    const char *text;
    const char *icon;
    const char *colour;
    int progress; // kKeepProgress: as the countdown left it
};

// Indexed directly by ZorvUsbStatus in update_row_info, so the entries must stay in the order of
// that enum.
const StatusLook kStatusLooks[] = {
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Ready"), kIconSuccess, kGreen, 0},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Preparing"), kIconWorking, kYellow, 0},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Downloading"), kIconWorking, kYellow, 40},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Programming"), kIconWorking, kBlue, 75},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Transferring"), kIconWorking, kBlue, 5},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Waiting for validation"), kIconSuccess, kGreen, kKeepProgress},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Waiting for reboot"), kIconSuccess, kGreen, 100},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Success"), kIconSuccess, kGreen, 100},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Failed"), kIconFailed, kRed, 100},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Failed to verify"), kIconFailed, kRed, 100},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Failed to reboot"), kIconWorking, kRed, 100},
};
const int kStatusCount = int(sizeof kStatusLooks / sizeof kStatusLooks[0]);

// Texts and progress of the DRAM-init stages 1 to 7.
const StatusLook kInitStageLooks[] = {
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Start loading DRAM"), kIconWorking, kYellow, 10},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Loading DRAM Done"), nullptr, nullptr, 30},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Start loading HAL"), nullptr, nullptr, 50},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Loading HAL Done"), nullptr, nullptr, 70},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Start loading BLD"), nullptr, nullptr, 80},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Init Board Done"), nullptr, nullptr, 100},
    {QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Ready to Receive"), kIconWorking, kYellow, 30},
};

// Progress: a piece sent steps towards 75; countdown seconds default to 20.
const int kDownloadTarget = 75;
// The divisor makes the steps shrink near the target: from 40 the first step is (75 - 40) / 8 = 4,
// giving 44, and the next is 31 / 8 = 3, giving 47.
const int kDownloadDivisor = 8;
const int kCountdownTarget = 100;
const int kDefaultSecondsLeft = 20;
// A board command's bar stays below full until the command ends.
const int kCommandShareLimit = 99;

QString translated(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// Accepts a null record or a null node and gives an empty string for both, so callers can pass the
// result of usb_data_at unchecked.
QString node_of(const ZorvUsbDeviceData *data)
{
    return data && data->device.node ? QString::fromUtf8(data->device.node) : QString();
}

// The translated status a record last showed, or "Unknown".
QString status_of(const ZorvUsbDeviceData *data)
{
    // The record holds the source text, so this gives the status in the language of the moment.
    // The UTF-8 temporary lives until the whole expression ends, which keeps its pointer valid
    // during the call.
    return translated(data->status_text && !data->status_text->isEmpty() ? data->status_text->toUtf8().constData()
                                                                         : kUnknown);
}

// Idle rows and rows whose stage lies between the two failure bounds may start. The range test
// depends on the order of the enum: a stage inserted between those bounds would become startable
// too.
bool stage_may_start(int stage)
{
    return stage == PROG_STAGE_IDLE || (stage >= PROG_STAGE_FAILED && stage <= PROG_STAGE_REBOOT_FAILED);
}

// Whether a row may take a new job: a wizard command waiting for its turn
// leaves its row at stage 0, so the sessions' nodes are asked too.
bool row_may_start(const ZorvUsbDeviceData *data, const QStringList &session_nodes)
{
    return stage_may_start(data->stage) && !session_nodes.contains(node_of(data));
}

} // namespace

// cleanPath folds the ".." and drops the trailing slash, which is why the image names appended to
// the result begin with one. A program in /opt/x/bin gets /opt/x/share/, then the package folder,
// then platform/ and the board name.
QString platform_dir_path(const QString &board)
{
    return QDir::cleanPath(app_dir_path()
                           + QStringLiteral("/../share/%1/platform/%2/")
                                 .arg(QStringLiteral(ZORV_PACKAGE_DIR), board));
}

// For a program in /opt/x/bin and the kind "kvd" this gives /opt/x/lib/draminit-kvd.dll. The path
// is only composed; nothing checks that the file exists.
QString dram_init_library_path(const QString &kind)
{
    return QDir::cleanPath(app_dir_path()
                           + QStringLiteral("/../%1/draminit-%2.dll").arg(QLatin1String(kLibraryFolder), kind));
}

ZorvUsbDataModel::ZorvUsbDataModel(QObject *parent)
    : QStandardItemModel(0, COLUMN_COUNT, parent)
{
    // Comes before the icons are built, because their ":/" paths name Qt resources.
    zorv_init_resources();
    // The icons are cached under their path, the same key that the look tables hold, so a status
    // change needs only a lookup.
    for (const char *icon : {kIconSuccess, kIconWorking, kIconFailed})
        status_icons.insert(QLatin1String(icon), QIcon(QLatin1String(icon)));
    retranslate_headers();
}

// The base class frees the cells but knows the records only as void pointers, so they have to be
// deleted here.
ZorvUsbDataModel::~ZorvUsbDataModel()
{
    remove_all_rows();
}

Qt::ItemFlags ZorvUsbDataModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    return QStandardItemModel::flags(index) | Qt::ItemIsEditable;
}

// Looked up by object name at each call. The result is null when no such widget exists or it has
// another class, and callers must allow for that.
CustomTreeView *ZorvUsbDataModel::view() const
{
    return qobject_cast<CustomTreeView *>(find_widget("camTreeView"));
}

// Null when the filter box is absent, has no current entry, or its entry carries no pointer. The
// entry's data must have been stored as a void pointer, since it is read back as exactly that
// type.
ZorvUsbBoardInfo *ZorvUsbDataModel::chosen_board()
{
    auto *filter = qobject_cast<QComboBox *>(find_widget("chipFilterComboBox"));
    if (!filter || filter->currentIndex() < 0)
        return nullptr;
    return static_cast<ZorvUsbBoardInfo *>(filter->currentData().value<void *>());
}

// -1 stands for no chosen kind; the hiding code then leaves every row visible.
int ZorvUsbDataModel::chosen_board_id()
{
    const ZorvUsbBoardInfo *board = chosen_board();
    return board ? int(board->Id) : -1;
}

// USB and DRAM-only jobs share one label. Any other type than the three tested gives an empty
// text.
QString ZorvUsbDataModel::mode_text(uint32_t initType)
{
    if (initType == INIT_TYPE_USB || initType == INIT_TYPE_DRAM)
        return translated(QT_TRANSLATE_NOOP("ZorvUsbDataModel", "USB"));
    if (initType == INIT_TYPE_ZORBOOT)
        return translated(QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Zorboot"));
    return QString();
}

QStringList ZorvUsbDataModel::status_texts()
{
    QStringList texts{translated(kUnknown)};
    for (const StatusLook &look : kStatusLooks)
        texts.append(translated(look.text));
    for (const StatusLook &look : kInitStageLooks)
        texts.append(translated(look.text));
    return texts;
}

// Without a tree view nothing can be hidden, so each row counts as visible. The empty parent index
// is right because the table is flat.
bool ZorvUsbDataModel::row_visible(int row) const
{
    const CustomTreeView *tree = view();
    return !tree || !tree->isRowHidden(row, QModelIndex());
}

void ZorvUsbDataModel::set_board_list(const QList<ZorvUsbBoardInfo> &list)
{
    board_list = list;
}

// Null for a row out of range. The record stays owned by the model, and the pointer is valid only
// until its row is removed.
ZorvUsbDeviceData *ZorvUsbDataModel::usb_data_at(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return static_cast<ZorvUsbDeviceData *>(index(row, COLUMN_RECORD).data(Qt::EditRole).value<void *>());
}

// Compares without regard to case and returns the first match. An empty node finds nothing, which
// keeps it from matching a record whose node is not set.
ZorvUsbDeviceData *ZorvUsbDataModel::find_usb_data(const QString &node) const
{
    if (node.isEmpty())
        return nullptr;
    const QString key = node.toLower();
    for (int row = 0; row < rowCount(); ++row) {
        ZorvUsbDeviceData *data = usb_data_at(row);
        if (data && node_of(data).toLower() == key)
            return data;
    }
    return nullptr;
}

// Unlike find_usb_data this compares exactly, so the found and verified handlers pass the record's
// own spelling from node_of. It returns -1 when nothing matches, which the row-updating helpers
// ignore.
int ZorvUsbDataModel::row_of(const QString &node) const
{
    for (int row = 0; row < rowCount(); ++row) {
        if (node_of(usb_data_at(row)) == node)
            return row;
    }
    return -1;
}

// Board id 0 counts under any choice, and hidden rows count too. With ids 0, 5 and 7 listed,
// asking for 5 gives 2, and asking for -1 gives 1.
int ZorvUsbDataModel::count_board_rows(int boardId) const
{
    int count = 0;
    for (int row = 0; row < rowCount(); ++row) {
        const ZorvUsbDeviceData *data = usb_data_at(row);
        if (data && (data->device.board_id == 0 || (boardId >= 0 && data->device.board_id == boardId)))
            ++count;
    }
    return count;
}

// Counts by job type alone: neither the stage nor the init mode of a row matters here.
int ZorvUsbDataModel::dram_only_session_count() const
{
    int count = 0;
    for (int row = 0; row < rowCount(); ++row) {
        const ZorvUsbDeviceData *data = usb_data_at(row);
        if (data && row_visible(row) && data->device.init_type == INIT_TYPE_DRAM)
            ++count;
    }
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("Dram only session number is %1").arg(count));
    return count;
}

// Stricter than the count above, as the init mode must also be INIT_MODE_STOP. A hidden row gives
// false even if its job is DRAM-only.
bool ZorvUsbDataModel::is_dram_only(const QString &node) const
{
    for (int row = 0; row < rowCount(); ++row) {
        const ZorvUsbDeviceData *data = usb_data_at(row);
        if (data && row_visible(row) && node_of(data) == node)
            return data->device.init_type == INIT_TYPE_DRAM && data->device.init_mode == INIT_MODE_STOP;
    }
    return false;
}

// Takes visible rows that are free and whose type needs DRAM initialisation. Together with
// firmware_candidates it splits the startable rows by init type, so no row can be in both lists.
// The records stay owned by the model.
QList<ZorvUsbDeviceData *> ZorvUsbDataModel::dram_candidates(const QStringList &session_nodes) const
{
    QList<ZorvUsbDeviceData *> list;
    for (int row = 0; row < rowCount(); ++row) {
        ZorvUsbDeviceData *data = usb_data_at(row);
        if (data && row_visible(row) && row_may_start(data, session_nodes)
            && (data->device.init_type == INIT_TYPE_USB || data->device.init_type == INIT_TYPE_DRAM))
            list.append(data);
    }
    return list;
}

QList<ZorvUsbDeviceData *> ZorvUsbDataModel::firmware_candidates(const QStringList &session_nodes) const
{
    QList<ZorvUsbDeviceData *> list;
    for (int row = 0; row < rowCount(); ++row) {
        ZorvUsbDeviceData *data = usb_data_at(row);
        if (data && row_visible(row) && row_may_start(data, session_nodes)
            && data->device.init_type == INIT_TYPE_ZORBOOT)
            list.append(data);
    }
    return list;
}

QList<ZorvUsbDeviceData *> ZorvUsbDataModel::zorboot_rows() const
{
    QList<ZorvUsbDeviceData *> list;
    for (int row = 0; row < rowCount(); ++row) {
        ZorvUsbDeviceData *data = usb_data_at(row);
        if (!data)
            continue;
        // Transfers that have just ended count as well as running ones, because a row keeps its
        // last stage until another is reported. Hidden rows are not left out.
        const int stage = data->stage;
        if (stage == PROG_STAGE_TRANSFERRING || stage == PROG_STAGE_TRANSFER_PROGRESS
            || stage == PROG_STAGE_TRANSFER_DONE || stage == PROG_STAGE_TRANSFER_FAILED)
            list.append(data);
    }
    return list;
}

QList<ZorvUsbDeviceData *> ZorvUsbDataModel::usb_data_list() const
{
    QList<ZorvUsbDeviceData *> list;
    for (int row = 0; row < rowCount(); ++row) {
        if (ZorvUsbDeviceData *data = usb_data_at(row))
            list.append(data);
    }
    return list;
}

void ZorvUsbDataModel::set_wizard_button_enabled(int row, bool enable)
{
    if (row < 0 || row >= rowCount())
        return;
    // The cell holds the button as a void pointer, so it must have been stored from a QWidget
    // pointer for this cast to be valid. A row that has no button yet is left alone.
    if (auto *button = static_cast<QWidget *>(index(row, COLUMN_BUTTON).data(Qt::UserRole).value<void *>()))
        button->setEnabled(enable);
}

void ZorvUsbDataModel::set_wizard_button_enabled(const QString &node, bool enable)
{
    const QString key = node.toLower();
    for (int row = 0; row < rowCount(); ++row) {
        if (node_of(usb_data_at(row)).toLower() == key) {
            set_wizard_button_enabled(row, enable);
            return;
        }
    }
}

// Changes visible rows only, yet returns the number of all rows, not of the buttons changed.
int ZorvUsbDataModel::set_wizard_buttons_enabled(bool enable)
{
    for (int row = 0; row < rowCount(); ++row) {
        if (row_visible(row))
            set_wizard_button_enabled(row, enable);
    }
    return rowCount();
}

// Hidden rows are included, unlike in set_wizard_buttons_enabled. The result counts the rows free
// for a job, whether or not they have a button.
int ZorvUsbDataModel::enable_idle_wizard_buttons(const QStringList &session_nodes)
{
    int enabled = 0;
    for (int row = 0; row < rowCount(); ++row) {
        const ZorvUsbDeviceData *data = usb_data_at(row);
        if (data && row_may_start(data, session_nodes)) {
            set_wizard_button_enabled(row, true);
            ++enabled;
        }
    }
    return enabled;
}

// Null when the device's kind is not known or its id is not in the list. The pointer refers into
// board_list, so it must not be kept across a call of set_board_list.
const ZorvUsbBoardInfo *ZorvUsbDataModel::board_kind(const ZorvUsbDevice &device) const
{
    if (!device.kind_known)
        return nullptr;
    for (const ZorvUsbBoardInfo &board : board_list) {
        if (int(board.Id) == device.board_id)
            return &board;
    }
    return nullptr;
}

QString ZorvUsbDataModel::board_pretty_name(const ZorvUsbDevice &device) const
{
    const ZorvUsbBoardInfo *kind = board_kind(device);
    return kind ? kind->PrettyName : translated(kUnknown);
}

// This is the name used for the platform folder, while board_pretty_name is the one shown in the
// table.
QString ZorvUsbDataModel::board_name(const ZorvUsbDevice &device) const
{
    const ZorvUsbBoardInfo *kind = board_kind(device);
    return kind ? kind->Name : translated(kUnknown);
}

// Needs the device's kind and addresses to be filled in, which is why it runs when a board is
// found or verified and not in on_zorv_usb_add. It replaces any paths set earlier.
void ZorvUsbDataModel::set_usb_data_paths(ZorvUsbDeviceData *data)
{
    const QString folder = platform_dir_path(board_name(data->device));
    const QString hal = folder + QLatin1String(kHalImage);
    const QString bld = folder + QLatin1String(kBldImage);
    data->set_hal_path(QFileInfo(hal).absoluteFilePath());
    data->set_bld_path(QFileInfo(bld).absoluteFilePath());
    data->set_dram_init_library(QFileInfo(dram_init_library_path(QLatin1String(kDramInitKind))).absoluteFilePath());
    data->set_dram_init_symbol(QLatin1String(kDramInitSymbol));

    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__,
                tr("HAL file is %1, BLD is %2!").arg(QFileInfo(hal).fileName(), QFileInfo(bld).fileName()));
    // The addresses are turned into strings first because the several-argument form of arg takes
    // only strings. They are padded to eight hex digits, so 0x1000 is logged as 0x00001000.
    log_message(LOG_LEVEL_INFO, __LINE__, __FILE__,
                tr("%1's DRAM start address is 0x%2, memfwprog addr is 0x%3")
                    .arg(node_of(data),
                         QStringLiteral("%1").arg(data->device.addresses.dram_start, 8, 16, QLatin1Char('0')),
                         QStringLiteral("%1").arg(data->device.addresses.memfwprog_address, 8, 16, QLatin1Char('0'))));
}

// Answers through pUsbData: a new record for an unknown node, the existing record for a known idle
// board, null for a busy one. The caller can read the answer on return only if the slot runs
// synchronously.
void ZorvUsbDataModel::on_zorv_usb_add(QString node, ZorvUsbDeviceData **pUsbData)
{
    if (!pUsbData)
        return;
    if (ZorvUsbDeviceData *data = find_usb_data(node)) {
        if (data->device.is_busy()) {
            *pUsbData = nullptr;
            log_message(LOG_LEVEL_INFO, __LINE__, __FILE__, tr("USB device: %1 has been added already").arg(node));
        } else {
            *pUsbData = data;
        }
        return;
    }
    auto *data = new ZorvUsbDeviceData;
    QList<QStandardItem *> cells;
    for (int column = 0; column < COLUMN_COUNT; ++column)
        cells.append(new QStandardItem);
    // Set before the row is appended, so that anything reacting to the new row already finds its
    // record. The static_cast matters, because usb_data_at reads the value back as a void pointer.
    cells[COLUMN_RECORD]->setData(QVariant::fromValue(static_cast<void *>(data)), Qt::EditRole);
    appendRow(cells);
    data->device.set_node(node.toUtf8().constData());
    data->stage = PROG_STAGE_IDLE;
    *pUsbData = data;
}

// Only ever hides. A row is shown again by on_zorv_usb_board_changed when the choice changes.
void ZorvUsbDataModel::hide_if_other_kind(int row, const ZorvUsbDeviceData *data)
{
    const int chosen = chosen_board_id();
    // A board with id 0 stays visible under any choice, in line with count_board_rows.
    if (chosen >= 0 && data->device.board_id != 0 && data->device.board_id != chosen) {
        QModelIndex root;
        emit set_row_hidden(row, root, true);
    }
}

void ZorvUsbDataModel::on_zorv_usb_found(QString node)
{
    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("Found new Zorv USB device: %1").arg(node));
    ZorvUsbDeviceData *data = find_usb_data(node);
    if (!data) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Received zorv_usb_found signal, but %1 is not found!").arg(node));
        return;
    }
    // Comes first so that the record has its paths by the time zorv_usb_found is emitted below.
    set_usb_data_paths(data);
    const int row = row_of(node_of(data));
    update_row_info(row, USB_STATUS_READY);
    hide_if_other_kind(row, data);
    emit set_download_enable(count_board_rows(chosen_board_id()) > 0);
    emit zorv_usb_found(node);
}

// Reports the outcome of a check in the row without touching the stage, and does not emit
// zorv_usb_found. A node that has left the list meanwhile is ignored.
void ZorvUsbDataModel::on_zorv_usb_verified(QString node, bool result)
{
    ZorvUsbDeviceData *data = find_usb_data(node);
    if (!data)
        return;
    set_usb_data_paths(data);
    const int row = row_of(node_of(data));
    update_row_info(row, result ? USB_STATUS_SUCCESS : USB_STATUS_FAILED_TO_VERIFY);
    hide_if_other_kind(row, data);
    emit set_download_enable(count_board_rows(chosen_board_id()) > 0);
}

// Called after the row is gone, so the number sent is that of the boards remaining.
void ZorvUsbDataModel::emit_removed()
{
    emit usb_device_removed(count_board_rows(chosen_board_id()));
}

void ZorvUsbDataModel::on_zorv_usb_remove(QString node)
{
    ZorvUsbDeviceData *data = find_usb_data(node);
    if (!data) {
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, QStringLiteral("No such device %1").arg(node));
        return;
    }
    // Copied now because remove_usb_device deletes the record, and the stage is still needed after
    // that call.
    const int stage = data->stage;
    // While programming runs the row and record must survive, since stage reports still look them
    // up. The removal is completed in on_zorv_usb_progress_stage_changed.
    if (stage == PROG_STAGE_PROGRAMMING || stage == PROG_STAGE_PROGRAM_PROGRESS) {
        // The manager reports an absent board again with every removal
        // until its session ends: the node is kept, and told, once.
        if (!removed_nodes.contains(node)) {
            log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                        QStringLiteral("%1 is removed during firmware programming!").arg(node));
            removed_nodes.append(node);
        }
        return;
    }
    remove_usb_device(node);
    // A board that restarts in its boot loader after DRAM initialisation
    // comes back under a new node: its download goes on.
    if (stage != PROG_STAGE_BOARD_INIT_DONE)
        emit_removed();
}

void ZorvUsbDataModel::remove_usb_device(const QString &node)
{
    ZorvUsbDeviceData *data = find_usb_data(node);
    if (!data)
        return;
    // Logged before the deletion, as both messages read the record or its node.
    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("Zorv USB device %1 is removed").arg(node));
    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__, tr("%1 status is %2").arg(node_of(data), status_of(data)));
    // A later board given the same node starts with nothing pending.
    removed_nodes.removeAll(node_of(data));
    // The row is found by record pointer and removed before the record is deleted, so no cell is
    // left holding a dangling pointer.
    for (int row = 0; row < rowCount(); ++row) {
        if (usb_data_at(row) == data) {
            removeRow(row);
            break;
        }
    }
    delete data;
}

void ZorvUsbDataModel::remove_all_rows()
{
    // The cells hold the model's only route to the records, so the pointers are gathered before
    // the rows go. Deleting afterwards means no row ever refers to a freed record.
    const QList<ZorvUsbDeviceData *> records = usb_data_list();
    removeRows(0, rowCount());
    qDeleteAll(records);
}

void ZorvUsbDataModel::retranslate_headers()
{
    // One entry per column, in column order; an empty entry gives a blank heading.
    static const char *const headers[COLUMN_COUNT] = {
        QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Chip Type"), QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Mode"),
        QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Device Node"), QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Device Status"),
        "", QT_TRANSLATE_NOOP("ZorvUsbDataModel", "Progress"), "", "", ""};
    for (int column = 0; column < COLUMN_COUNT; ++column)
        setHeaderData(column, Qt::Horizontal, *headers[column] ? translated(headers[column]) : QString(),
                      Qt::DisplayRole);
}

void ZorvUsbDataModel::retranslate_rows()
{
    for (int row = 0; row < rowCount(); ++row) {
        const ZorvUsbDeviceData *data = usb_data_at(row);
        if (!data || !row_visible(row))
            continue;
        // Works from the source text kept by set_status_text. The icon, colour and progress do not
        // depend on the language and stay as they are.
        setData(index(row, COLUMN_STATUS), status_of(data), Qt::DisplayRole);
        if (data->device.init_type != INIT_TYPE_FIND)
            setData(index(row, COLUMN_MODE), mode_text(data->device.init_type), Qt::DisplayRole);
    }
}

// A cell that has no progress yet reads as 0.
int ZorvUsbDataModel::progress_at(int row) const
{
    return index(row, COLUMN_PROGRESS).data(Qt::UserRole).toInt();
}

// Refreshes the chip, node and mode cells, then applies the look of the status. A status outside
// the table still gets the first part done but changes neither the status cells nor the record.
void ZorvUsbDataModel::update_row_info(int row, ZorvUsbStatus status)
{
    if (row < 0 || row >= rowCount())
        return;
    ZorvUsbDeviceData *data = usb_data_at(row);
    if (CustomTreeView *tree = view()) {
        // These two columns show live widgets, which exist only while a persistent editor is open.
        // The test keeps later updates from opening them again.
        for (int column : {COLUMN_WIZARD, COLUMN_PROGRESS}) {
            const QModelIndex cell = index(row, column);
            if (!tree->isPersistentEditorOpen(cell))
                tree->openPersistentEditor(cell);
        }
    }
    if (!data)
        return;
    setData(index(row, COLUMN_CHIP), board_pretty_name(data->device), Qt::DisplayRole);
    setData(index(row, COLUMN_NODE), node_of(data), Qt::DisplayRole);
    // For INIT_TYPE_FIND the mode cell keeps what it showed before.
    if (data->device.init_type != INIT_TYPE_FIND)
        setData(index(row, COLUMN_MODE), mode_text(data->device.init_type), Qt::DisplayRole);
    if (status < 0 || status >= kStatusCount)
        return;
    const StatusLook &look = kStatusLooks[status];
    setData(index(row, COLUMN_ICON), status_icons.value(QLatin1String(look.icon)), Qt::DecorationRole);
    setData(index(row, COLUMN_STATUS), translated(look.text), Qt::DisplayRole);
    setData(index(row, COLUMN_STATUS), QBrush(QColor(QLatin1String(look.colour))), Qt::ForegroundRole);
    if (look.progress != kKeepProgress)
        setData(index(row, COLUMN_PROGRESS), look.progress, Qt::UserRole);
    // Stores the untranslated text, which status_of translates later for the log and after a
    // change of language.
    data->set_status_text(QLatin1String(look.text));
}

void ZorvUsbDataModel::show_stage(int row, ZorvUsbDeviceData *data, const char *text, int progress, bool firstStage)
{
    if (row < 0)
        return;
    // Stages that do not set this keep the icon and colour of an earlier stage. Among the
    // DRAM-init stages the first and the last set it.
    if (firstStage) {
        setData(index(row, COLUMN_ICON), status_icons.value(QLatin1String(kIconWorking)), Qt::DecorationRole);
        setData(index(row, COLUMN_STATUS), QBrush(QColor(QLatin1String(kYellow))), Qt::ForegroundRole);
    }
    setData(index(row, COLUMN_STATUS), translated(text), Qt::DisplayRole);
    setData(index(row, COLUMN_PROGRESS), progress, Qt::UserRole);
    data->set_status_text(QLatin1String(text));
}

// Moves the bar by a share of the distance left, and by at least 1. The divisor must not be zero;
// both callers ensure that.
void ZorvUsbDataModel::step_progress(int row, int target, int divisor)
{
    if (row < 0)
        return;
    const int p = progress_at(row);
    // With the bar at 75 and 5 seconds left, the step is (100 - 75) / 5 = 5, giving 80. At or past
    // the target the quotient is zero or negative, so the bar still moves by 1 until the cap of
    // 100.
    const int step = qMax(1, (target - p) / divisor);
    setData(index(row, COLUMN_PROGRESS), qMin(100, p + step), Qt::UserRole);
}

void ZorvUsbDataModel::on_zorv_usb_progress_stage_changed(QString &node, ZorvUsbProgStage stage, int timeRemain)
{
    ZorvUsbDeviceData *data = find_usb_data(node);
    if (!data)
        return;
    const int row = row_of(node);
    // Stored even for stages that change nothing in the row, because removal and the choice of
    // startable rows read it.
    data->stage = stage;

    // Cases that return keep the row. Those that break go on to the check below, which drops a
    // board that left during programming; the two waiting stages are among them, so such a row
    // goes as soon as programming gives way to one of those.
    switch (stage) {
    case PROG_STAGE_DRAM_START:
    case PROG_STAGE_DRAM_DONE:
    case PROG_STAGE_HAL_START:
    case PROG_STAGE_HAL_DONE:
    case PROG_STAGE_BLD_START:
    case PROG_STAGE_BOARD_INIT_DONE:
    case PROG_STAGE_READY_TO_RECEIVE: {
        // The subtraction turns the stage into a table index, so the seven stages must be
        // consecutive and in table order: PROG_STAGE_BLD_START gives index 4 and a progress of 80.
        const StatusLook &look = kInitStageLooks[stage - PROG_STAGE_DRAM_START];
        show_stage(row, data, look.text, look.progress, look.icon != nullptr);
        return;
    }
    case PROG_STAGE_PREPARING: update_row_info(row, USB_STATUS_PREPARING); return;
    case PROG_STAGE_DOWNLOADING: update_row_info(row, USB_STATUS_DOWNLOADING); return;
    case PROG_STAGE_DOWNLOAD_PROGRESS: step_progress(row, kDownloadTarget, kDownloadDivisor); return;
    case PROG_STAGE_PROGRAMMING: update_row_info(row, USB_STATUS_PROGRAMMING); return;
    case PROG_STAGE_TRANSFERRING: update_row_info(row, USB_STATUS_TRANSFERRING); return;
    // Here timeRemain carries a percentage, not seconds. With the bar at 42, a report of 40 leaves
    // it at 42, and a report of 100 moves it to 99.
    case PROG_STAGE_TRANSFER_PROGRESS:
        // A board command reports the share of its job done: the bar follows
        // it, never back and never full before the job ends.
        setData(index(row, COLUMN_PROGRESS), qMax(progress_at(row), qMin(timeRemain, kCommandShareLimit)),
                Qt::UserRole);
        return;
    case PROG_STAGE_PROGRAM_PROGRESS:
        // The seconds left serve as the divisor, so the steps grow as the end nears. Zero or a
        // negative time falls back to 20, which also avoids a division by zero.
        step_progress(row, kCountdownTarget, timeRemain > 0 ? timeRemain : kDefaultSecondsLeft);
        return;
    // Back to Ready, which also resets the bar to 0.
    case PROG_STAGE_TRANSFER_DONE: update_row_info(row, USB_STATUS_READY); return;
    // A command that failed read nothing, or kept nothing it read.
    case PROG_STAGE_TRANSFER_FAILED: update_row_info(row, USB_STATUS_FAILED); return;
    case PROG_STAGE_WAIT_VALIDATION: update_row_info(row, USB_STATUS_WAITING_FOR_VALIDATION); break;
    case PROG_STAGE_WAIT_REBOOT: update_row_info(row, USB_STATUS_WAITING_FOR_REBOOT); break;
    case PROG_STAGE_SUCCESS: update_row_info(row, USB_STATUS_SUCCESS); break;
    case PROG_STAGE_FAILED: update_row_info(row, USB_STATUS_FAILED); break;
    case PROG_STAGE_VERIFY_FAILED: update_row_info(row, USB_STATUS_FAILED_TO_VERIFY); break;
    case PROG_STAGE_REBOOT_FAILED: update_row_info(row, USB_STATUS_FAILED_TO_REBOOT); break;
    default: return;
    }

    // The job ended: a board that left the bus while programming goes now.
    if (removed_nodes.removeOne(node)) {
        // Deletes the record, so data must not be used after this call.
        remove_usb_device(node);
        emit_removed();
    }
}

// Applies the filter afresh to every row, showing as well as hiding, and then selects the first
// visible one, or sends -1 when none is left.
void ZorvUsbDataModel::on_zorv_usb_board_changed(QString board)
{
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, tr("Chip type %1 is selected!").arg(board));
    const int chosen = chosen_board_id();
    int first = -1;
    for (int row = 0; row < rowCount(); ++row) {
        const ZorvUsbDeviceData *data = usb_data_at(row);
        // With kind 5 chosen and rows of ids 7, 0 and 5, row 0 is hidden, rows 1 and 2 are shown,
        // and row 1 is selected.
        const bool hide = chosen >= 0 && data && data->device.board_id != 0 && data->device.board_id != chosen;
        QModelIndex root;
        emit set_row_hidden(row, root, hide);
        if (!hide && first < 0)
            first = row;
    }
    emit select_row(first);
}

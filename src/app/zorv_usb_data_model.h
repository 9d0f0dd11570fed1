#ifndef ZORV_USB_DATA_MODEL_H
#define ZORV_USB_DATA_MODEL_H

#include "zorv_usb_device_struct.h"
#include "zorv_usb_setting.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>

class CustomTreeView;

// Status a row shows: text, colour, icon and progress.
enum ZorvUsbStatus {
    USB_STATUS_READY = 0,
    USB_STATUS_PREPARING = 1,
    USB_STATUS_DOWNLOADING = 2,
    USB_STATUS_PROGRAMMING = 3,
    USB_STATUS_TRANSFERRING = 4,
    USB_STATUS_WAITING_FOR_VALIDATION = 5,
    USB_STATUS_WAITING_FOR_REBOOT = 6,
    USB_STATUS_SUCCESS = 7,
    USB_STATUS_FAILED = 8,
    USB_STATUS_FAILED_TO_VERIFY = 9,
    USB_STATUS_FAILED_TO_REBOOT = 10,
};

// Columns of the device list.
enum ZorvUsbColumn {
    COLUMN_CHIP = 0,
    COLUMN_MODE = 1,
    COLUMN_NODE = 2,
    COLUMN_STATUS = 3,
    COLUMN_ICON = 4,
    COLUMN_PROGRESS = 5,  // user role: 0 to 100
    COLUMN_WIZARD = 6,    // the row's wizard button (persistent editor)
    COLUMN_BUTTON = 7,    // user role: pointer to that button
    COLUMN_RECORD = 8,    // edit role: pointer to the row's ZorvUsbDeviceData
    COLUMN_COUNT = 9,
};

// Catalogue folder of a board kind, with a trailing separator.
QString platform_dir_path(const QString &board);
// The DRAM-init library of a kind, beside the program folder.
QString dram_init_library_path(const QString &kind);

// The device list: one row per board on the bus, keyed by its node name,
// each owning the job record of its board. Rows of board kinds other than
// the chosen one are hidden by the view.
class ZorvUsbDataModel : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit ZorvUsbDataModel(QObject *parent = nullptr);
    ~ZorvUsbDataModel() override;

    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void set_board_list(const QList<ZorvUsbBoardInfo> &list);
    ZorvUsbDeviceData *usb_data_at(int row) const;
    ZorvUsbDeviceData *find_usb_data(const QString &node) const;
    int row_of(const QString &node) const;
    int count_board_rows(int boardId) const;
    int dram_only_session_count() const;
    bool is_dram_only(const QString &node) const;
    // Rows that may take a download: visible, idle or failed, of the right
    // mode, and without a session queued or running for their node.
    QList<ZorvUsbDeviceData *> dram_candidates(const QStringList &session_nodes) const;
    QList<ZorvUsbDeviceData *> firmware_candidates(const QStringList &session_nodes) const;
    // Rows at a board command's stages, hidden ones too: a command's end
    // tidies the rows of its boards whatever kind is chosen.
    QList<ZorvUsbDeviceData *> zorboot_rows() const;
    QList<ZorvUsbDeviceData *> usb_data_list() const;
    void set_wizard_button_enabled(int row, bool enable);
    void set_wizard_button_enabled(const QString &node, bool enable);
    int set_wizard_buttons_enabled(bool enable);
    // Enables the wizard buttons of the rows without a job (stage 0, or a
    // failure) and without a session queued for their node; the number of
    // rows enabled.
    int enable_idle_wizard_buttons(const QStringList &session_nodes);
    // The catalogue's kind of a board, or null when its identification
    // found none; names of an unknown kind read "Unknown".
    const ZorvUsbBoardInfo *board_kind(const ZorvUsbDevice &device) const;
    QString board_pretty_name(const ZorvUsbDevice &device) const;
    QString board_name(const ZorvUsbDevice &device) const;
    void set_usb_data_paths(ZorvUsbDeviceData *data);
    void remove_usb_device(const QString &node);
    void retranslate_headers();
    void retranslate_rows();
    // Deletes every row and its record.
    void remove_all_rows();

    // The board kind chosen in the chip filter, or null when none is.
    static ZorvUsbBoardInfo *chosen_board();
    // Its Id, or -1 when no kind is chosen.
    static int chosen_board_id();

    // Translated mode text of an init type; empty for one not identified.
    static QString mode_text(uint32_t initType);
    // Every text the status column can show, translated: what the view
    // sizes its columns by, so a status that comes later still fits.
    static QStringList status_texts();

signals:
    void set_row_hidden(int row, QModelIndex &index, bool hide);
    void select_row(int row);
    void set_download_enable(bool enable);
    void zorv_usb_found(QString node);
    void usb_device_removed(int remain_number);
    // Not connected.
    void zorv_usb_transfer_finished();

public slots:
    void on_zorv_usb_add(QString node, ZorvUsbDeviceData **pUsbData);
    void on_zorv_usb_found(QString node);
    void on_zorv_usb_verified(QString node, bool result);
    void on_zorv_usb_remove(QString node);
    // timeRemain: the seconds left of a firmware countdown, or the share of
    // a board command's job done in percent (PROG_STAGE_TRANSFER_PROGRESS).
    void on_zorv_usb_progress_stage_changed(QString &node, ZorvUsbProgStage stage, int timeRemain = 0);
    void update_row_info(int row, ZorvUsbStatus status);
    void on_zorv_usb_board_changed(QString board);

private:
    CustomTreeView *view() const;
    bool row_visible(int row) const;
    // Rows of the chosen kind left, after a row went: what decides whether
    // the Download button stays and whether a download can still end.
    void emit_removed();
    void hide_if_other_kind(int row, const ZorvUsbDeviceData *data);
    void show_stage(int row, ZorvUsbDeviceData *data, const char *text, int progress, bool firstStage);
    void step_progress(int row, int target, int divisor);
    int progress_at(int row) const;

    QList<ZorvUsbBoardInfo> board_list;
    QStringList removed_nodes; // boards that left the bus while programming
    // The status icons by resource name, made once: each new icon would put
    // another copy of its picture into Qt's pixmap cache.
    QHash<QString, QIcon> status_icons;
};

#endif // ZORV_USB_DATA_MODEL_H

#ifndef ZORV_USB_H
#define ZORV_USB_H

#include "zorv_usb_device_struct.h"
#include "zorv_usb_log.h"
#include "zorv_usb_main_window.h"
#include "zorv_usb_setting.h"

#include <QApplication>
#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <cstdint>

class QComboBox;
class QTimer;
class ZorvUsbDataModel;
class ZorvUsbDevManager;

// The main window singleton: owns the device manager, the log queue and its
// drain, connects the engine with the interface, keeps the user's choices
// across runs, runs downloads and refuses to close while one runs.
class ZorvUSB : public ZorvUsbMainWindow
{
    Q_OBJECT

public:
    // The window, built on first use with an application (GUI thread); null
    // when there is neither a window nor an application.
    static ZorvUSB *instance(QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance()));
    // Clears the instance under its mutex, then deletes the window.
    static void destroy_instance();

    static ZorvUSB *s_instance;
    static QMutex s_instance_mutex;

    // Language, geometry, board kinds, settings; starts the manager; shows.
    void init();

    // Queues one log line; any thread.
    void push_log(int level, const QString &line);

    ZorvUsbLog *log_view() const { return logTextEdit; }
    ZorvUsbDevManager *device_manager() const { return manager; }
    // The device list's records, and a node's record.
    QList<ZorvUsbDeviceData *> usb_data_list() const;
    ZorvUsbDeviceData *find_usb_data(const QString &node) const;

    void load_translators(const QString &name);
    void set_inputs_enabled(bool enable);
    QStringList board_config_parts(int index) const;
    QStringList board_config_parts() const;
    void set_config_file_if_given(ZorvUsbDeviceData *data, const QString &path);
    bool add_combo_entry(QComboBox *box, const QString &text, const QString &data);
    void add_board_presets(const QString &board);
    // The eight command words of the parameter edits.
    void read_commands(uint32_t *words) const;

    // How long a board that went to restart in its boot loader after DRAM
    // initialisation is waited for, in milliseconds: longer than a firmware
    // session waits for a board's reboot.
    static constexpr int BOARD_RETURN_WAIT_MS = 120000;

    QApplication *application = nullptr;
    ZorvUsbDevManager *manager = nullptr;
    ZorvUsbDataModel *model = nullptr;
    QTimer *log_timer = nullptr;
    bool downloading = false;
    QAtomicInt dram_counter;
    QAtomicInt firmware_counter;
    QMutex log_mutex;
    QList<ZorvLogEntry *> log_queue; // guarded by log_mutex, oldest first

    // The tags of the boards of this download whose DRAM initialisation
    // ended well and that are still expected back in their boot loader.
    QSet<uint32_t> awaited_tags;
    QTimer *return_timer = nullptr;
    // The firmware of the running download, fixed at its start.
    QString download_firmware;
    // Nodes given a job in the running download: a second start leaves them.
    QSet<QString> download_nodes;
    // The device-info tags of the boards that the running download sent to
    // DRAM initialisation and that have not come back: a board back in its
    // boot loader with one of them is the download's own, any other is a
    // newcomer.
    QSet<uint32_t> dram_board_tags;
    // The tags of the boards sent to DRAM initialisation whose session's end
    // has not reached the window yet: a board may be back in its boot loader
    // before it does.
    QSet<uint32_t> initialising_tags;
    // The user chose to stop the board commands and close: the window
    // closes when the last of them, and the running download, have ended.
    bool closing_after_commands = false;

signals:
    void start_firmware_download(QList<ZorvUsbDeviceData *> *list);
    void start_dram_initialize(QList<ZorvUsbDeviceData *> *list);
    void start_zorboot_command(void *usbDev, uint32_t command, uint32_t address, uint32_t length,
                               uint32_t memTestCount, uint32_t memTestInterval, QString &location,
                               QString &chipName);

public slots:
    void on_zorv_dram_session_finished(bool result, int init_mode);
    void on_zorv_firm_session_finished();
    void on_zorv_zorboot_session_finished();
    void on_usb_device_removed(int remain_number);
    void set_download_enable(bool enable);
    void timer_send_log();
    void on_find_boards_config_clicked();
    void on_find_firmware_clicked();
    void on_verify_checked(bool checked);
    void on_firmware_added(QString firmware);
    void on_board_config_added(QString config);
    void on_boards_config_index_changed(int index);
    void on_firmware_index_changed(QString text);
    void on_language_index_changed(int index);
    void on_file_delete_button_clicked();
    void on_config_delete_button_clicked();
    void on_chips_filter_index_changed(QString board);
    void on_download_button_clicked();
    void on_zorv_usb_found(QString node);
    void on_start_zorboot_wizard(void *usbDev);
    void on_start_offset_changed();
    void on_get_usb_device_list(QStringList &devList);
    // Gives up the boards still expected back after DRAM initialisation.
    void on_board_return_wait_expired();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;
    void changeEvent(QEvent *event) override;
    // Device-change messages of the bus, posted where the platform has no
    // native ones.
    void customEvent(QEvent *event) override;

private:
    explicit ZorvUSB(QApplication *app);
    ~ZorvUSB() override;

    void make_connections();
    void end_download();
    void show_start_offset();
    // A boot-loader image of an entry, resolved in the chosen kind's folder
    // when it is a bare name.
    QString resolve_bld(const QString &bld) const;
    void fill_record(ZorvUsbDeviceData *data, const QStringList &parts, bool setAddress, bool setBld,
                     bool bldDefault, bool setCommands, const uint32_t *words);
    void expect_return(uint32_t tag);
    void board_returned(uint32_t tag);
    // Boards of the running download are in their DRAM initialisation, or
    // awaited back from it in their boot loader.
    bool waiting_for_dram_returns() const;
    // Keeps the tag of each board of the list that goes to DRAM initialisation.
    void remember_dram_boards(const QList<ZorvUsbDeviceData *> &list);
    // The tags of the DRAM initialisations whose end the manager reports now
    // (it has dropped their records), taken out of initialising_tags.
    QSet<uint32_t> take_ended_dram_tags();
    // Tells the user that the automatic download of a board that has just
    // come waits for the board commands to end, when one is queued or running.
    void tell_when_waiting(const QString &node);
    QString chosen_board_text() const;
    void set_closing_after_commands(bool closing);
    // The Download button's one rule: on when no download runs, no board
    // command is queued or running, a firmware is chosen or a DRAM-only job
    // is listed, and a board of the chosen kind is listed.
    void update_download_button();
    // Closes the window when the user chose to close once the board
    // commands had ended and nothing is left to wait for.
    void close_when_done();
};

#endif // ZORV_USB_H

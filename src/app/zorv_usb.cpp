#include "zorv_usb.h"

#include "custom_tree_view.h"
#include "message.h"
#include "zorv_usb_data_model.h"
#include "zorv_usb_dev_manager.h"
#include "zorv_usb_device_monitor_win32.h"
#include "zorv_usb_device_notify.h"
#include "zorv_zorboot_wizard.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

ZorvUSB *ZorvUSB::s_instance = nullptr;
QMutex ZorvUSB::s_instance_mutex;

namespace {

// Interval of the log drain, in milliseconds.
const int kLogDrainIntervalMs = 150;
// The closing refusal shows for this many seconds.
const int kCloseRefusalSeconds = 2;
// The wizard's jobs that read from the board into files in the save location:
// the memory read and the partition reads.
const uint32_t kReadCommands = ZorvZorbootCommand::kMemRead | ZorvZorbootCommand::kBst | ZorvZorbootCommand::kBld |
                               ZorvZorbootCommand::kPri | ZorvZorbootCommand::kRmd | ZorvZorbootCommand::kRom |
                               ZorvZorbootCommand::kDsp | ZorvZorbootCommand::kPtb;
// Boot-loader image and boot media of an entry that names none.
const char kDefaultBld[] = "bld.bin";
const char kDefaultMedia[] = "nand";
// The folder of converted firmware images under the temporary folder.
const char kTempFolder[] = "/%1-%2";
const char kProgramName[] = "ZorvUSB";
// Command word count and the one that asks for validation.
const int kCommandCount = 8;
const char kVerifyWord[] = "7E57";

QString hex8(uint32_t value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// Lowers a counter by `by`, not below 0; the new value.
int lower_counter(QAtomicInt &counter, int by)
{
    int value = counter.loadAcquire();
    while (!counter.testAndSetOrdered(value, qMax(0, value - by)))
        value = counter.loadAcquire();
    return qMax(0, value - by);
}

QString node_of(const ZorvUsbDeviceData *data)
{
    return data && data->device.node ? QString::fromUtf8(data->device.node) : QString();
}

// A board whose kind the catalogue does not know has no known DRAM start
// nor addresses for its records: no download writes to it. True, with the
// line that says so, for such a board.
bool left_out_for_unknown_kind(const ZorvUsbDeviceData *data)
{
    if (data->device.kind_known)
        return false;
    log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                ZorvUSB::tr("%1 is left out of the download: its board kind is unknown, so are its DRAM start and "
                            "the addresses of its records!")
                    .arg(node_of(data)));
    return true;
}

// A hexadecimal word with or without "0x"; 0 when it does not parse.
uint32_t parse_hex(const QString &text)
{
    uint32_t value = 0;
    read_hex_word(text, &value);
    return value;
}

} // namespace

// --- Life cycle --------------------------------------------------------------

ZorvUSB *ZorvUSB::instance(QApplication *app)
{
    QMutexLocker guard(&s_instance_mutex);
    if (!s_instance && app) {
        auto *window = new ZorvUSB(app);
        s_instance = window;
        window->manager = new ZorvUsbDevManager(window);
        window->log_timer = new QTimer(window);
        window->model = window->camTreeView->data_model();
        window->make_connections();
    }
    return s_instance;
}

void ZorvUSB::destroy_instance()
{
    ZorvUSB *window = nullptr;
    {
        QMutexLocker guard(&s_instance_mutex);
        window = s_instance;
        s_instance = nullptr;
    }
    delete window;
}

ZorvUSB::ZorvUSB(QApplication *app)
    : ZorvUsbMainWindow(nullptr), application(app)
{
    return_timer = new QTimer(this);
    return_timer->setSingleShot(true);
    return_timer->setInterval(BOARD_RETURN_WAIT_MS);
    connect(return_timer, &QTimer::timeout, this, &ZorvUSB::on_board_return_wait_expired);
}

ZorvUSB::~ZorvUSB()
{
    for (int i = 0; i < chipFilterComboBox->count(); ++i) {
        delete static_cast<ZorvUsbBoardInfo *>(chipFilterComboBox->itemData(i).value<void *>());
        chipFilterComboBox->setItemData(i, QVariant::fromValue(static_cast<void *>(nullptr)));
    }
    log_timer->stop();
    delete log_timer;
    log_timer = nullptr;
    // The rows hold libusb references: they go before the manager ends libusb.
    model->remove_all_rows();
    delete manager;
    manager = nullptr;

    QMutexLocker guard(&log_mutex);
    qDeleteAll(log_queue);
    log_queue.clear();
}

void ZorvUSB::make_connections()
{
    connect(log_timer, &QTimer::timeout, this, &ZorvUSB::timer_send_log);
    connect(aboutButton, &QPushButton::clicked, this, &ZorvUsbMainWindow::about_zorv_usb);
    // Synchronous questions: answered before the signal returns.
    connect(manager, &ZorvUsbDevManager::zorv_usb_add, model, &ZorvUsbDataModel::on_zorv_usb_add, Qt::DirectConnection);
    connect(manager, &ZorvUsbDevManager::zorv_usb_found, model, &ZorvUsbDataModel::on_zorv_usb_found);
    connect(manager, &ZorvUsbDevManager::zorv_usb_verified, model, &ZorvUsbDataModel::on_zorv_usb_verified);
    connect(model, &ZorvUsbDataModel::zorv_usb_found, this, &ZorvUSB::on_zorv_usb_found);
    connect(manager, &ZorvUsbDevManager::zorv_usb_remove, model, &ZorvUsbDataModel::on_zorv_usb_remove);
    // The kind's rows are filtered before the choosers reload.
    connect(chipFilterComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), model,
            [this](int index) { model->on_zorv_usb_board_changed(chipFilterComboBox->itemText(index)); });
    connect(model, &ZorvUsbDataModel::set_row_hidden, camTreeView, &CustomTreeView::set_row_hidden);
    connect(model, &ZorvUsbDataModel::select_row, camTreeView, &CustomTreeView::select);
    connect(model, &ZorvUsbDataModel::set_download_enable, this, &ZorvUSB::set_download_enable);
    connect(model, &ZorvUsbDataModel::usb_device_removed, this, &ZorvUSB::on_usb_device_removed);
    connect(fileSelectButton, &QPushButton::clicked, this, &ZorvUSB::on_find_firmware_clicked);
    connect(checkBoxVerify, &QCheckBox::clicked, this, &ZorvUSB::on_verify_checked);
    connect(configFindButton, &QPushButton::clicked, this, &ZorvUSB::on_find_boards_config_clicked);
    connect(boardConfigComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ZorvUSB::on_boards_config_index_changed);
    connect(fileComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { on_firmware_index_changed(fileComboBox->itemText(index)); });
    connect(languageComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ZorvUSB::on_language_index_changed);
    connect(fileDeleteButton, &QPushButton::clicked, this, &ZorvUSB::on_file_delete_button_clicked);
    connect(configDelButton, &QPushButton::clicked, this, &ZorvUSB::on_config_delete_button_clicked);
    connect(chipFilterComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { on_chips_filter_index_changed(chipFilterComboBox->itemText(index)); });
    connect(downloadButton, &QPushButton::clicked, this, &ZorvUSB::on_download_button_clicked);
    connect(this, &ZorvUSB::start_firmware_download, manager, &ZorvUsbDevManager::on_start_firmware_download);
    connect(this, &ZorvUSB::start_dram_initialize, manager, &ZorvUsbDevManager::on_start_dram_initialize);
    connect(this, &ZorvUSB::start_zorboot_command, manager, &ZorvUsbDevManager::on_start_zorboot_command);
    connect(manager, &ZorvUsbDevManager::dram_session_finished, this, &ZorvUSB::on_zorv_dram_session_finished);
    connect(manager, &ZorvUsbDevManager::firm_session_finished, this, &ZorvUSB::on_zorv_firm_session_finished);
    connect(manager, &ZorvUsbDevManager::zorboot_session_finished, this, &ZorvUSB::on_zorv_zorboot_session_finished);
    connect(manager, QOverload<QString &, ZorvUsbProgStage, int>::of(&ZorvUsbDevManager::update_session_progress),
            model, &ZorvUsbDataModel::on_zorv_usb_progress_stage_changed);
    connect(manager, &ZorvUsbDevManager::get_usb_device_list, this, &ZorvUSB::on_get_usb_device_list,
            Qt::DirectConnection);
    connect(camTreeView, &CustomTreeView::firmware_added, this, &ZorvUSB::on_firmware_added);
    connect(camTreeView, &CustomTreeView::board_config_added, this, &ZorvUSB::on_board_config_added);
    connect(logTextEdit, &ZorvUsbLog::firmware_added, this, &ZorvUSB::on_firmware_added);
    connect(logTextEdit, &ZorvUsbLog::board_config_added, this, &ZorvUSB::on_board_config_added);
    connect(camTreeView, &CustomTreeView::start_zorboot_wizard, this, &ZorvUSB::on_start_zorboot_wizard);
    connect(lineEditStartOffset, &QLineEdit::editingFinished, this, &ZorvUSB::on_start_offset_changed);
}

void ZorvUSB::init()
{
    ZorvUsbSetting setting;
    const QByteArray geometry = setting.get_geometry();
    const QString language = setting.get_language();

    log_timer->start(kLogDrainIntervalMs);

    const int before = languageComboBox->currentIndex();
    select_language(language.isEmpty() ? QLocale::system().name() : language);
    if (languageComboBox->currentIndex() == before && before >= 0)
        load_translators(languageComboBox->currentData().toLocale().name());
    // After the language: the catalogue logs its faults in it.
    const QList<ZorvUsbBoardInfo> boards = setting.get_board_list();

    if (!geometry.isEmpty())
        restoreGeometry(geometry);

    for (const ZorvUsbBoardInfo &board : boards)
        chipFilterComboBox->addItem(QIcon(QStringLiteral(":/ZorvUSB/chip")), board.PrettyName,
                                    QVariant::fromValue(static_cast<void *>(new ZorvUsbBoardInfo(board))));
    const int chosen = chipFilterComboBox->findText(setting.get_default_board());
    chipFilterComboBox->setCurrentIndex(chosen >= 0 ? chosen : 0);

    msgLevelCombobox->setCurrentIndex(setting.get_message_level());

    model->set_board_list(boards);
    manager->set_board_list(boards);
    manager->init();

    show();
}

void ZorvUSB::push_log(int level, const QString &line)
{
    QMutexLocker guard(&log_mutex);
    log_queue.append(new ZorvLogEntry{level, line});
}

void ZorvUSB::timer_send_log()
{
    QMutexLocker guard(&log_mutex);
    while (!log_queue.isEmpty()) {
        ZorvLogEntry *entry = log_queue.takeFirst();
        // Hand the line over before the entry goes.
        logTextEdit->set_text(static_cast<ZorvLogLevel>(entry->level), entry->text);
        delete entry;
    }
}

QList<ZorvUsbDeviceData *> ZorvUSB::usb_data_list() const
{
    return model->usb_data_list();
}

ZorvUsbDeviceData *ZorvUSB::find_usb_data(const QString &node) const
{
    return model->find_usb_data(node);
}

// --- Languages -----------------------------------------------------------------

void ZorvUSB::on_language_index_changed(int index)
{
    load_translators(languageComboBox->itemData(index).toLocale().name());
}

void ZorvUSB::load_translators(const QString &name)
{
    QCoreApplication::removeTranslator(qt_translator);
    QCoreApplication::removeTranslator(app_translator);
    // A file that is not there leaves its translator empty: texts stay English.
    (void)qt_translator->load(QStringLiteral("qt_") + name, QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    (void)app_translator->load(QStringLiteral("zorvusb"), translations_path() + QLatin1Char('/') + name);
    QCoreApplication::installTranslator(qt_translator);
    QCoreApplication::installTranslator(app_translator);
}

void ZorvUSB::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::LanguageChange: {
        const int level = msgLevelCombobox->currentIndex();
        ZorvUsbSetting().set_message_level(level);
        // Re-texting empties these two; what they show is what a download uses.
        const QString command0 = lineEditCmd0->text();
        const QString offset = lineEditStartOffset->text();
        retranslateUi(this);
        lineEditCmd0->setText(command0);
        lineEditStartOffset->setText(offset);
        wizard->retranslateUi(wizard);
        model->retranslate_headers();
        model->retranslate_rows();
        msgLevelCombobox->setCurrentIndex(level);
        logTextEdit->clear();
        break;
    }
    case QEvent::WindowStateChange:
        if (windowState() != Qt::WindowFullScreen)
            camTreeView->resize_columns();
        break;
    case QEvent::LocaleChange:
        select_language(QLocale::system().name());
        break;
    default:
        break;
    }
    event->accept();
}

// --- Window events -------------------------------------------------------------

void ZorvUSB::showEvent(QShowEvent *event)
{
    if (windowState() != Qt::WindowFullScreen)
        camTreeView->resize_columns();
    event->accept();
}

bool ZorvUSB::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result)
#ifdef Q_OS_WIN
    const MSG *msg = static_cast<const MSG *>(message);
    if (eventType == "windows_generic_MSG" && msg->message == WM_DEVICECHANGE) {
        if (ZorvUsbDeviceMonitor *monitor = manager ? manager->get_device_monitor() : nullptr)
            monitor->on_device_change(msg->wParam, reinterpret_cast<DEV_BROADCAST_HDR *>(msg->lParam));
    }
#else
    Q_UNUSED(eventType)
    Q_UNUSED(message)
#endif
    return false;
}

void ZorvUSB::customEvent(QEvent *event)
{
    if (event->type() != ZorvUsbDeviceChangeEvent::event_type()) {
        ZorvUsbMainWindow::customEvent(event);
        return;
    }
    auto *change = static_cast<ZorvUsbDeviceChangeEvent *>(event);
    // Ignored until the manager has its monitor.
    if (ZorvUsbDeviceMonitor *monitor = manager ? manager->get_device_monitor() : nullptr)
        monitor->on_device_change(change->event_code(), change->header());
}

void ZorvUSB::closeEvent(QCloseEvent *event)
{
    // Board commands only read or test memory: the user may stop them, also
    // while a download runs (it may be waiting for their turn on the bus).
    if (!closing_after_commands && manager->zorboot_command_running()) {
        const int answer = Message::show_message(1, tr("A board command is running. Stop it and close the program?"),
                                                 0, this, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        set_closing_after_commands(true);
    }
    // The window stays, its inputs off, until the stopped commands and the
    // running download (one may have started while the question was open)
    // have ended; then it closes itself.
    if (closing_after_commands && (downloading || manager->zorboot_command_running())) {
        manager->stop_zorboot_commands();
        event->ignore();
        return;
    }
    // A download cannot be stopped in its work: the window stays while one
    // runs, so that the program never lives on unseen. The inputs stay as
    // the download set them.
    if (downloading) {
        Message::show_message(3, tr("<b>Cannot close the program while downloading firmware!</b>"),
                              kCloseRefusalSeconds, nullptr, QMessageBox::Ok | QMessageBox::Cancel);
        event->ignore();
        return;
    }
    set_closing_after_commands(false);
    timer_send_log(); // the last lines, a stopped command's among them, reach the log

    ZorvUsbSetting setting;
    const QString board = chosen_board_text();
    setting.set_current_firmware_index(board, fileComboBox->currentIndex());
    setting.set_current_board_config_index(board, boardConfigComboBox->currentIndex());
    setting.set_default_board(board);
    setting.set_message_level(msgLevelCombobox->currentIndex());
    setting.set_geometry(saveGeometry());
    setting.set_language(languageComboBox->currentIndex() >= 0 ? languageComboBox->currentData().toLocale().name()
                                                               : QString());
    QDir(QDir::tempPath() + QString::fromLatin1(kTempFolder)
                                .arg(QLatin1String(kProgramName), QStringLiteral(ZORV_VERSION_TEXT)))
        .removeRecursively();
    event->accept();
}

// --- Helpers of the window -------------------------------------------------------

QString ZorvUSB::chosen_board_text() const
{
    return chipFilterComboBox->currentText();
}

void ZorvUSB::set_closing_after_commands(bool closing)
{
    closing_after_commands = closing;
    // Everything but the log (frame_2 holds the language chooser): no new
    // job while the window waits to close.
    for (QWidget *inputs : std::initializer_list<QWidget *>{boardsListFrame, boardGroupBox, frame_2})
        inputs->setEnabled(!closing);
    // The command words and the board information are off while a download
    // runs, too.
    preHookCmdFrame->setEnabled(!closing && !downloading);
    camTreeView->set_board_info_enabled(!closing && !downloading);
}

void ZorvUSB::set_inputs_enabled(bool enable)
{
    inputFrame->setEnabled(enable);
    languageComboBox->setEnabled(enable);
    // What the close turned off stays off.
    preHookCmdFrame->setEnabled(enable && !closing_after_commands);
    camTreeView->set_board_info_enabled(enable && !closing_after_commands);
}

void ZorvUSB::update_download_button()
{
    const ZorvUsbBoardInfo *kind = ZorvUsbDataModel::chosen_board();
    downloadButton->setEnabled(!downloading && manager && !manager->zorboot_command_running() && kind
                               && model->count_board_rows(int(kind->Id)) > 0
                               && (fileComboBox->currentIndex() >= 0 || model->dram_only_session_count() > 0));
}

void ZorvUSB::close_when_done()
{
    // Once: a close that has begun ends the waiting.
    if (closing_after_commands && !downloading && !manager->zorboot_command_running())
        QTimer::singleShot(0, this, [this] {
            if (closing_after_commands)
                close();
        });
}

QStringList ZorvUSB::board_config_parts(int index) const
{
    const QString entry = index >= 0 && index < boardConfigComboBox->count()
                              ? boardConfigComboBox->itemData(index).toString()
                              : QString();
    const ZorvUsbBoardConfigParts parts = split_board_config(entry);
    return {parts.config_file, parts.bld, parts.media};
}

QStringList ZorvUSB::board_config_parts() const
{
    return board_config_parts(boardConfigComboBox->currentIndex());
}

void ZorvUSB::set_config_file_if_given(ZorvUsbDeviceData *data, const QString &path)
{
    if (data && !path.isEmpty())
        data->set_config_file_path(path);
}

void ZorvUSB::read_commands(uint32_t *words) const
{
    const QLineEdit *const edits[kCommandCount] = {lineEditCmd0, lineEditCmd1, lineEditCmd2, lineEditCmd3,
                                                   lineEditCmd4, lineEditCmd5, lineEditCmd6, lineEditCmd7};
    for (int i = 0; i < kCommandCount; ++i)
        words[i] = parse_hex(edits[i]->text());
}

QString ZorvUSB::resolve_bld(const QString &bld) const
{
    const ZorvUsbBoardInfo *kind = ZorvUsbDataModel::chosen_board();
    if (bld.isEmpty() || !kind || !QFileInfo(bld).isRelative())
        return bld;
    return QDir::cleanPath(platform_dir_path(kind->Name) + QLatin1Char('/') + bld);
}

void ZorvUSB::fill_record(ZorvUsbDeviceData *data, const QStringList &parts, bool setAddress, bool setBld,
                          bool bldDefault, bool setCommands, const uint32_t *words)
{
    const ZorvUsbBoardInfo *kind = ZorvUsbDataModel::chosen_board();
    set_config_file_if_given(data, parts[0]);
    if (setAddress && kind)
        data->device.addresses.set_memfwprog_address(kind->DramStartAddress + kind->StartOffset);
    if (setBld) {
        const QString bld = parts[1].isEmpty() && bldDefault ? QString::fromLatin1(kDefaultBld) : parts[1];
        if (!bld.isEmpty())
            data->set_bld_path(resolve_bld(bld));
    }
    if (setAddress)
        data->set_boot_media(parts[2].isEmpty() ? QString::fromLatin1(kDefaultMedia) : parts[2]);
    data->set_firmware_path(download_firmware);
    if (setCommands)
        data->set_commands(words);
}

// --- Downloads -------------------------------------------------------------------

void ZorvUSB::on_download_button_clicked()
{
    // A board with a wizard command queued or running is left alone.
    const QStringList busy_nodes = manager->session_nodes();
    auto *firmware_list = new QList<ZorvUsbDeviceData *>(model->firmware_candidates(busy_nodes));
    auto *dram_list = new QList<ZorvUsbDeviceData *>(model->dram_candidates(busy_nodes));
    // Boards already sent in a running download may not have reported yet.
    for (QList<ZorvUsbDeviceData *> *list : {firmware_list, dram_list})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [this](ZorvUsbDeviceData *data) { return download_nodes.contains(node_of(data)); }),
                    list->end());
    // With no firmware there is nothing to program: the DRAM-only jobs go
    // alone and every other board stays as it is. A start while a download
    // runs joins it, with its firmware.
    const bool joining = downloading;
    if ((joining ? download_firmware : fileComboBox->currentText()).isEmpty()) {
        firmware_list->clear();
        dram_list->erase(std::remove_if(dram_list->begin(), dram_list->end(),
                                        [](ZorvUsbDeviceData *data) { return data->device.init_type != INIT_TYPE_DRAM; }),
                         dram_list->end());
    }
    for (QList<ZorvUsbDeviceData *> *list : {firmware_list, dram_list})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [](ZorvUsbDeviceData *data) { return left_out_for_unknown_kind(data); }),
                    list->end());
    const ZorvUsbBoardInfo *kind = ZorvUsbDataModel::chosen_board();
    if ((firmware_list->isEmpty() && dram_list->isEmpty()) || !kind) {
        delete firmware_list;
        delete dram_list;
        update_download_button();
        return;
    }

    // A start while a download runs joins it: same firmware, counters added to.
    if (!joining)
        download_firmware = fileComboBox->currentText();
    downloading = true;
    set_inputs_enabled(false);
    update_download_button();
    model->set_wizard_buttons_enabled(false);

    int dram_sessions = 0;
    for (const ZorvUsbDeviceData *data : qAsConst(*dram_list))
        dram_sessions += data->device.init_type == INIT_TYPE_USB ? 2 : 1;
    const int dram_total = dram_counter.fetchAndAddOrdered(dram_sessions) + dram_sessions;
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("Dram session number is %1").arg(dram_total));

    if (!joining)
        logTextEdit->clear();

    uint32_t words[kCommandCount];
    read_commands(words);
    const QStringList parts = board_config_parts();
    for (QList<ZorvUsbDeviceData *> *list : {dram_list, firmware_list}) {
        for (ZorvUsbDeviceData *data : qAsConst(*list)) {
            // A boot loader chosen in the wizard stays.
            const bool keep_bld = model->is_dram_only(node_of(data));
            fill_record(data, parts, true, !keep_bld, false, true, words);
            data->log_info();
            download_nodes.insert(node_of(data));
        }
    }

    if (dram_list->isEmpty()) {
        delete dram_list;
    } else {
        remember_dram_boards(*dram_list);
        emit start_dram_initialize(dram_list);
    }
    if (firmware_list->isEmpty()) {
        delete firmware_list;
    } else {
        firmware_counter.fetchAndAddOrdered(firmware_list->size());
        emit start_firmware_download(firmware_list);
    }
}

void ZorvUSB::on_zorv_usb_found(QString node)
{
    ZorvUsbDeviceData *data = model->find_usb_data(node);
    if (!data)
        return;
    uint32_t words[kCommandCount];
    read_commands(words);
    const uint32_t init_type = data->device.init_type;
    const uint32_t init_mode = data->device.init_mode;

    const bool restarted = init_mode == INIT_MODE_AUTO && init_type == INIT_TYPE_ZORBOOT;
    const ZorvUsbBoardInfo *kind = ZorvUsbDataModel::chosen_board();
    const ZorvUsbBoardInfo *own_kind = model->board_kind(data->device);
    const bool chosen_kind = kind && own_kind && own_kind->Id == kind->Id;
    // A board that this download sent to DRAM initialisation, back in its
    // boot loader; any other board is a newcomer.
    const bool returning = downloading && restarted && chosen_kind && dram_board_tags.contains(data->device.board_tag);
    // While the window waits to close nothing new starts; a board of the
    // running download back from its DRAM initialisation goes on with it.
    if (closing_after_commands && !returning)
        return;
    // A board back from its DRAM initialisation is known by the id its boot
    // loader reports: one that reports no kind's id, or another kind's,
    // cannot be told for the download's own, and is not read at the
    // download kind's addresses to find out. It is not programmed; the
    // return wait gives up the boards not seen back.
    if (downloading && init_type == INIT_TYPE_ZORBOOT && kind && !chosen_kind && waiting_for_dram_returns()) {
        const auto id = uint32_t(data->device.board_id);
        log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                    own_kind ? tr("%1 is in its boot loader with board id %2, that of board kind %3, while the "
                                  "download waits for its %4 boards back from their DRAM initialisation: a board "
                                  "whose boot loader reports an id that its board kind does not have is not "
                                  "programmed!")
                                   .arg(node)
                                   .arg(id)
                                   .arg(model->board_pretty_name(data->device), chosen_board_text())
                             : tr("%1 is in its boot loader with board id %2, which no board kind has, while the "
                                  "download waits for its %3 boards back from their DRAM initialisation: a board "
                                  "whose boot loader reports an id that its board kind does not have is not "
                                  "programmed!")
                                   .arg(node)
                                   .arg(id)
                                   .arg(chosen_board_text()));
        return;
    }
    // A board of unknown kind joins no download and starts none.
    if ((downloading || restarted) && left_out_for_unknown_kind(data))
        return;
    if (restarted && !chosen_kind) {
        // The chosen firmware is for the chosen kind only: the board waits,
        // "Ready", for a download of its own kind.
        log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                    tr("%1 restarted to go on with its download, but its board kind is %2: choose %2 and "
                       "download again to program it.")
                        .arg(node, model->board_pretty_name(data->device)));
        return;
    }
    // Without a firmware (the running download's, or the chosen one) there is
    // nothing to program: the board waits, "Ready", for a download with one.
    if (!returning && (downloading ? download_firmware : fileComboBox->currentText()).isEmpty()) {
        if (restarted && fileComboBox->currentText().isEmpty())
            log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                        tr("%1 restarted to go on with its download, but no firmware is chosen: choose one and "
                           "download again to program it.")
                            .arg(node));
        else if (restarted)
            log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                        tr("%1 restarted to go on with its download, but the running download has no firmware: "
                           "press Download when it has ended to program it.")
                            .arg(node));
        return;
    }

    if (downloading) {
        if (!chosen_kind || (init_mode != INIT_MODE_AUTO && init_mode != INIT_MODE_NORMAL))
            return;
        if (returning) {
            // Counted with its DRAM initialisation. Its session's end may not
            // have reached the window yet: that end then expects no return.
            dram_board_tags.remove(data->device.board_tag);
            board_returned(data->device.board_tag);
        }
        const QStringList parts = board_config_parts();
        if (init_type == INIT_TYPE_USB) {
            fill_record(data, parts, true, true, true, false, words);
            dram_counter.fetchAndAddOrdered(2);
            data->log_info();
            download_nodes.insert(node);
            model->set_wizard_button_enabled(node, false);
            auto *list = new QList<ZorvUsbDeviceData *>{data};
            remember_dram_boards(*list);
            emit start_dram_initialize(list);
        } else if (init_type == INIT_TYPE_ZORBOOT) {
            fill_record(data, parts, true, true, true, true, words);
            // A newcomer joins; a board in "AuTo" that this download did not
            // send to DRAM initialisation is one, too.
            if (!returning)
                firmware_counter.fetchAndAddOrdered(1);
            data->log_info();
            download_nodes.insert(node);
            model->set_wizard_button_enabled(node, false);
            if (restarted)
                tell_when_waiting(node);
            emit start_firmware_download(new QList<ZorvUsbDeviceData *>{data});
        }
        return;
    }

    if (!restarted)
        return;
    // A board of the chosen kind that restarted with a download to finish: a
    // download of its own.
    auto *list = new QList<ZorvUsbDeviceData *>;
    downloading = true;
    download_firmware = fileComboBox->currentText();
    fill_record(data, board_config_parts(), false, false, false, true, words);
    firmware_counter.fetchAndAddOrdered(1);
    data->log_info();
    download_nodes.insert(node);
    list->append(data);
    set_inputs_enabled(false);
    update_download_button();
    model->set_wizard_button_enabled(node, false);
    tell_when_waiting(node);
    emit start_firmware_download(list);
}

void ZorvUSB::remember_dram_boards(const QList<ZorvUsbDeviceData *> &list)
{
    // The tag goes into the board with its DRAM initialisation and comes back
    // with it, whatever node the board gets then.
    for (const ZorvUsbDeviceData *data : list) {
        if (const ZorvUsbDeviceInfo *entry = manager->device_infos().value(node_of(data))) {
            dram_board_tags.insert(entry->board_tag);
            initialising_tags.insert(entry->board_tag);
        }
    }
}

QSet<uint32_t> ZorvUSB::take_ended_dram_tags()
{
    QSet<uint32_t> running;
    for (const ZorvUsbSession *record : manager->sessions())
        if (record->type == SESSION_TYPE_DRAM_INIT)
            running.insert(record->entry_tag);
    const QSet<uint32_t> ended = initialising_tags - running;
    initialising_tags -= ended;
    return ended;
}

void ZorvUSB::tell_when_waiting(const QString &node)
{
    if (manager->zorboot_command_running())
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                    tr("The automatic download of %1 waits for the board commands to end.").arg(node));
}

void ZorvUSB::expect_return(uint32_t tag)
{
    awaited_tags.insert(tag);
    return_timer->start();
}

bool ZorvUSB::waiting_for_dram_returns() const
{
    return !awaited_tags.isEmpty() || !initialising_tags.isEmpty();
}

void ZorvUSB::board_returned(uint32_t tag)
{
    if (awaited_tags.remove(tag) && awaited_tags.isEmpty())
        return_timer->stop();
}

void ZorvUSB::on_board_return_wait_expired()
{
    if (!downloading || awaited_tags.isEmpty())
        return;
    // A board may be back under an id that is not its kind's: all the
    // window knows is that it has not seen the board as one of the kind.
    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                tr("%1 board(s) were not seen back in their boot loader as %2 boards after DRAM initialisation; "
                   "their firmware download is given up!")
                    .arg(awaited_tags.size())
                    .arg(chosen_board_text()));
    lower_counter(dram_counter, awaited_tags.size());
    awaited_tags.clear();
    // The boards given up are those whose DRAM initialisation is over: should
    // one come back after all, it is a newcomer.
    dram_board_tags.intersect(initialising_tags);
    if (dram_counter.loadAcquire() == 0 && firmware_counter.loadAcquire() == 0)
        end_download();
}

void ZorvUSB::on_zorv_dram_session_finished(bool result, int init_mode)
{
    int decrement = -1; // -1: an init mode no download expects
    const auto mode = uint32_t(init_mode);
    if (result) {
        if (mode == INIT_MODE_AUTO || mode == INIT_MODE_STOP || mode == INIT_MODE_NORMAL)
            decrement = 1;
    } else if (mode == INIT_MODE_AUTO || mode == INIT_MODE_NORMAL) {
        decrement = 2; // the board will not come back for its firmware
    } else if (mode == INIT_MODE_STOP) {
        decrement = 1;
    }
    const QString outcome = result ? QStringLiteral("Successfully") : QStringLiteral("Failed");
    if (!downloading) {
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                    QStringLiteral("Dram session finished %1, current session number is %2")
                        .arg(outcome).arg(decrement < 0 ? -1 : 0));
        return;
    }
    const QSet<uint32_t> ended = take_ended_dram_tags();
    if (decrement == 2) {
        // A failure reported after its board came back all the same (its
        // wait ran out as it left): the board went on with its firmware
        // session, whose end lowers the count for it.
        for (const uint32_t tag : ended)
            if (!dram_board_tags.contains(tag))
                decrement = 1;
    }
    const int value = decrement < 0 ? -1 : lower_counter(dram_counter, decrement);
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                QStringLiteral("Dram session finished %1, current session number is %2").arg(outcome).arg(value));
    if (result && (mode == INIT_MODE_AUTO || mode == INIT_MODE_NORMAL)) {
        // The board goes to restart in its boot loader, unless it is back
        // already: the two may reach the window in either order.
        for (const uint32_t tag : ended)
            if (dram_board_tags.contains(tag))
                expect_return(tag);
    }
    if (decrement < 0 || (dram_counter.loadAcquire() == 0 && firmware_counter.loadAcquire() == 0))
        end_download();
}

void ZorvUSB::on_zorv_firm_session_finished()
{
    if (!downloading)
        return;
    if (firmware_counter.loadAcquire() > 0)
        lower_counter(firmware_counter, 1);
    else if (dram_counter.loadAcquire() > 0)
        lower_counter(dram_counter, 1);
    if (dram_counter.loadAcquire() == 0 && firmware_counter.loadAcquire() == 0) {
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                    QStringLiteral("Dram session number %1, Frimware session number %2")
                        .arg(dram_counter.loadAcquire())
                        .arg(firmware_counter.loadAcquire()));
        end_download();
    }
}

void ZorvUSB::end_download()
{
    downloading = false;
    update_download_button();
    set_inputs_enabled(true);
    // However the download ended, a board still here (a failed one above
    // all) may be examined with the wizard again.
    model->enable_idle_wizard_buttons(manager->session_nodes());
    dram_counter.storeRelease(0);
    firmware_counter.storeRelease(0);
    awaited_tags.clear();
    return_timer->stop();
    download_firmware.clear();
    download_nodes.clear();
    dram_board_tags.clear();
    initialising_tags.clear();
    close_when_done();
}

void ZorvUSB::on_zorv_zorboot_session_finished()
{
    const QList<ZorvUsbDeviceData *> rows = model->zorboot_rows();
    for (ZorvUsbDeviceData *data : rows) {
        if (data->stage == PROG_STAGE_TRANSFER_DONE || data->stage == PROG_STAGE_TRANSFER_FAILED) {
            // Wizard buttons stay off while a download runs; its end turns
            // on those of the idle rows.
            if (!downloading)
                model->set_wizard_button_enabled(node_of(data), true);
            data->stage = PROG_STAGE_IDLE;
        }
    }
    // A row still at work is a command still queued or running: the rule
    // asks the manager.
    update_download_button();
    close_when_done();
}

void ZorvUSB::on_usb_device_removed(int remain_number)
{
    update_download_button();
    // Sessions of the download still to report end it when they do; a board
    // still expected back is given up after the return wait.
    if (remain_number != 0 || (downloading && (dram_counter.loadAcquire() > 0 || firmware_counter.loadAcquire() > 0)))
        return;
    // No board of the kind is left: the download state ends as any
    // download's does.
    end_download();
}

void ZorvUSB::set_download_enable(bool enable)
{
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__,
                QStringLiteral("set_download_enable: %1").arg(enable ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
    // `enable` tells whether a board of the chosen kind is listed: the rule asks that, too.
    update_download_button();
}

void ZorvUSB::on_verify_checked(bool checked)
{
    lineEditCmd7->setEnabled(!checked);
    lineEditCmd7->setText(checked ? QString::fromLatin1(kVerifyWord) : QString());
}

void ZorvUSB::show_start_offset()
{
    const ZorvUsbBoardInfo *kind = ZorvUsbDataModel::chosen_board();
    if (!kind)
        return;
    lineEditStartOffset->clear();
    if (kind->StartOffset == MIN_START_OFFSET)
        lineEditStartOffset->setPlaceholderText(QStringLiteral("0x%1").arg(hex8(MIN_START_OFFSET)));
    else
        lineEditStartOffset->setText(QStringLiteral("0x%1").arg(hex8(kind->StartOffset)));
}

void ZorvUSB::on_start_offset_changed()
{
    ZorvUsbBoardInfo *kind = ZorvUsbDataModel::chosen_board();
    if (!kind)
        return;
    const QString text = lineEditStartOffset->text();
    uint32_t value = 0;
    const ZorvHexWord read = read_hex_word(text, &value);
    const bool ok = read == HEX_WORD_OK;
    // The load address is the DRAM start plus the offset, in the board's
    // 32-bit address space.
    const uint32_t largest = largest_start_offset(kind->DramStartAddress);
    if (ok && value >= MIN_START_OFFSET && value % START_OFFSET_ALIGNMENT == 0 && value <= largest) {
        kind->StartOffset = value;
        return;
    }
    // An offset wider than 32 bits has no word to show: it is named as typed.
    QString shown = text.trimmed();
    if (shown.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        shown = shown.mid(2);
    if (ok)
        shown = hex8(value);
    if (text.isEmpty())
        kind->StartOffset = MIN_START_OFFSET;
    else if (ok && value < MIN_START_OFFSET)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Invalid firmware start offset: 0x%1! This value should be greater than or equal to 0x%2!")
                        .arg(hex8(value), hex8(MIN_START_OFFSET)));
    else if ((ok && value > largest) || read == HEX_WORD_TOO_WIDE)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Invalid firmware start offset: 0x%1! With the DRAM start 0x%2, this value should be less "
                       "than or equal to 0x%3!")
                        .arg(shown, hex8(kind->DramStartAddress), hex8(largest)));
    else
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    tr("Invalid firmware start offset: 0x%1! This value should be aligned with 4!").arg(hex8(value)));
    show_start_offset();
}

void ZorvUSB::on_start_zorboot_wizard(void *usbDev)
{
    auto *data = static_cast<ZorvUsbDeviceData *>(usbDev);
    if (!data)
        return;
    // The record may go while the wizard runs (device changes are served in
    // its modal loop): keep the node and close the wizard when its row goes.
    const QString node = node_of(data);
    const QString chip_name = model->board_name(data->device);
    bool gone = false;
    const QMetaObject::Connection watch = connect(
        model, &QAbstractItemModel::rowsAboutToBeRemoved, wizard, [this, data, &gone, &chip_name](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                if (model->usb_data_at(row) == data) {
                    gone = true;
                    wizard->set_usb_device(nullptr, chip_name);
                    wizard->reject();
                }
            }
        });

    wizard->move(x() + (width() - wizard->width()) / 2, y() + (height() - wizard->height()) / 2);
    wizard->set_usb_device(data, chip_name);
    const int answer = wizard->exec();
    disconnect(watch);
    if (gone) {
        log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                    tr("%1 left the bus while the wizard was open; nothing is started for it.").arg(node));
        return;
    }
    if (answer != QDialog::Accepted)
        return;

    uint32_t command = wizard->get_command();
    const uint32_t address = wizard->get_address();
    const uint32_t length = wizard->get_length();
    const uint32_t count = wizard->get_mem_test_count();
    const uint32_t interval = wizard->get_mem_test_interval();
    QString location = wizard->get_location();
    // A memory read or test needs a range that ends within the 32-bit
    // address space, a memory test its rounds too and, as it writes, a start
    // in the board's DRAM: otherwise it is not started, and the log says
    // what is wrong.
    const bool no_address = address == 0xFFFFFFFFu;
    const QString no_range = !no_address && length != 0 ? QString()
                             : !no_address              ? tr("the length is 0")
                             : length                   ? tr("the address is empty")
                                                        : tr("the address is empty and the length is 0");
    const QString bad_range = !no_range.isEmpty() ? no_range
                              : quint64(address) + length > BOARD_ADDRESS_SPACE_END
                                  ? tr("%1 bytes from 0x%2 pass the end of the 4 GiB address space")
                                        .arg(length)
                                        .arg(hex8(address))
                                  : QString();
    // A board of a kind the catalogue does not know has no DRAM start to
    // keep a memory test to, nor one to set up for a read in its boot ROM.
    const uint32_t dram_start = data->device.addresses.dram_start;
    const QString unknown_kind = data->device.kind_known
                                     ? QString()
                                     : tr("the board kind of %1 is unknown, so is its DRAM start").arg(node);
    const QString bad_read_range = !bad_range.isEmpty() || data->device.init_type == INIT_TYPE_ZORBOOT
                                       ? bad_range
                                       : unknown_kind;
    const QString bad_test_range = !bad_range.isEmpty() ? bad_range
                                   : !unknown_kind.isEmpty() ? unknown_kind
                                   : address < dram_start
                                       ? tr("0x%1 lies below the DRAM start 0x%2").arg(hex8(address), hex8(dram_start))
                                       : QString();
    if ((command & ZorvZorbootCommand::kMemRead) && !bad_read_range.isEmpty()) {
        log_message(LOG_LEVEL_WARN, __LINE__, __FILE__, tr("The memory read is not started: %1!").arg(bad_read_range));
        command &= ~ZorvZorbootCommand::kMemRead;
    }
    if ((command & ZorvZorbootCommand::kMemTest) && (!bad_test_range.isEmpty() || count == 0)) {
        const QString missing = count != 0                ? bad_test_range
                                : bad_test_range.isEmpty() ? tr("the rounds are empty")
                                                           : tr("%1, and the rounds are empty").arg(bad_test_range);
        log_message(LOG_LEVEL_WARN, __LINE__, __FILE__, tr("The memory test is not started: %1!").arg(missing));
        command &= ~ZorvZorbootCommand::kMemTest;
    }
    // What is read goes into files in the save location; without one
    // nothing is read (an empty path would mean the filesystem's root).
    if ((command & kReadCommands) && location.isEmpty()) {
        log_message(LOG_LEVEL_WARN, __LINE__, __FILE__, tr("Nothing is read: the save location is empty!"));
        command &= ~kReadCommands;
    }
    log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, QStringLiteral("Enabled command map is %1").arg(command));
    if (command == 0)
        return;
    if (command & ZorvZorbootCommand::kAltBld) {
        on_download_button_clicked();
        return;
    }
    if (data->device.init_type != INIT_TYPE_ZORBOOT)
        set_config_file_if_given(data, board_config_parts()[0]);
    model->set_wizard_button_enabled(node, false);
    QString chip = chip_name;
    emit start_zorboot_command(data, command, address, length, count, interval, location, chip);
    update_download_button();
}

void ZorvUSB::on_get_usb_device_list(QStringList &devList)
{
    const QList<ZorvUsbDeviceData *> records = model->usb_data_list();
    for (const ZorvUsbDeviceData *data : records) {
        const QString entry = usb_known_device_entry(node_of(data), data->device.usb_device);
        devList.append(entry);
        log_message(LOG_LEVEL_DEBUG, __LINE__, __FILE__, entry);
    }
}

// --- Firmware and board-configuration choosers ----------------------------------------

bool ZorvUSB::add_combo_entry(QComboBox *box, const QString &text, const QString &data)
{
    int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    const bool added = index < 0;
    if (added) {
        box->addItem(QIcon(), text, data);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
    return added;
}

void ZorvUSB::add_board_presets(const QString &board)
{
    ZorvUsbSetting setting;
    const QList<ZorvUsbBoardPreset> presets = setting.get_board_preset_config_list(board);
    for (const ZorvUsbBoardPreset &preset : presets)
        boardConfigComboBox->addItem(QIcon(), preset.name, preset.config);
}

void ZorvUSB::on_find_firmware_clicked()
{
    const QString start = fileComboBox->currentText().isEmpty() ? QDir::homePath() : fileComboBox->currentText();
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Choose Firmware for board %1").arg(chosen_board_text()), start,
        tr("*.bin(*.bin);;*.elf(*.elf);;*.out(*.out);;*.bin, *.elf, *.out(*.bin *.elf *.out)"), nullptr,
        QFileDialog::ReadOnly);
    on_firmware_added(file);
}

void ZorvUSB::on_find_boards_config_clicked()
{
    const QString current = board_config_parts()[0];
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Choose %1 Board Configuration File").arg(chosen_board_text()),
        current.isEmpty() ? QDir::homePath() : current, tr("*.kvd(*.kvd);;*.*(*)"), nullptr,
        QFileDialog::ReadOnly);
    on_board_config_added(file);
}

void ZorvUSB::on_firmware_added(QString firmware)
{
    if (firmware.isEmpty())
        return;
    if (!add_combo_entry(fileComboBox, firmware, firmware))
        return;
    ZorvUsbSetting setting;
    const QString board = chosen_board_text();
    setting.set_firmware(board, firmware);
    setting.set_current_firmware_index(board, fileComboBox->currentIndex());
}

void ZorvUSB::on_board_config_added(QString config)
{
    if (config.isEmpty())
        return;
    const QStringList parts = board_config_parts();
    const QString entry = config + QLatin1Char('|')
                          + (parts[1].isEmpty() ? QString::fromLatin1(kDefaultBld) : parts[1]) + QLatin1Char('|')
                          + (parts[2].isEmpty() ? QString::fromLatin1(kDefaultMedia) : parts[2]);
    if (!add_combo_entry(boardConfigComboBox, config, entry))
        return;
    ZorvUsbSetting setting;
    const QString board = chosen_board_text();
    setting.set_board_config(board, entry);
    setting.set_current_board_config_index(board, boardConfigComboBox->currentIndex());
}

void ZorvUSB::on_firmware_index_changed(QString text)
{
    fileComboBox->setToolTip(QStringLiteral("<p style='white-space:pre'>")
                             + QStringLiteral("<span style=\"font-family:Courier New\"><b>Firmware: </b></span>"
                                              "<span style=\"color:#45C1FF\">%1</span>")
                                   .arg(text.toHtmlEscaped()));
    update_download_button();
    ZorvUsbSetting().set_current_firmware_index(chosen_board_text(), fileComboBox->currentIndex());
}

void ZorvUSB::on_boards_config_index_changed(int index)
{
    const QStringList parts = board_config_parts(index);
    QString tip;
    if (!parts[0].isEmpty())
        tip = QStringLiteral("<p style='white-space:pre'>")
              + QStringLiteral("<span style=\"font-family:Courier New\"><b>  %1: </b></span>"
                               "<span style=\"color:#2CC550\">%2</span>")
                    .arg(QFileInfo(parts[0]).suffix().toUpper().toHtmlEscaped(), parts[0].toHtmlEscaped());
    if (!parts[1].isEmpty())
        tip += QStringLiteral("<br><span style=\"font-family:Courier New\"><b>  BLD: </b></span>"
                              "<span style=\"color:#45C1FF\">%1</span>")
                   .arg(parts[1].toHtmlEscaped());
    if (!parts[2].isEmpty())
        tip += QStringLiteral("<br><span style=\"font-family:Courier New\"><b>MEDIA: </b></span>"
                              "<span style=\"color:#DD20E0\">%1</span>")
                   .arg(parts[2].toUpper().toHtmlEscaped());
    boardConfigComboBox->setToolTip(tip);
    ZorvUsbSetting().set_current_board_config_index(chosen_board_text(), index);
}

void ZorvUSB::on_file_delete_button_clicked()
{
    ZorvUsbSetting().clean_firmware(chosen_board_text());
    fileComboBox->clear();
}

void ZorvUSB::on_config_delete_button_clicked()
{
    const QString board = chosen_board_text();
    ZorvUsbSetting().clean_board_config(board);
    boardConfigComboBox->clear();
    add_board_presets(board);
}

void ZorvUSB::on_chips_filter_index_changed(QString board)
{
    ZorvUsbSetting setting;
    const QStringList firmware = setting.get_firmware_list(board);
    const QStringList entries = setting.get_board_config_list(board);
    const int firmware_index = setting.get_current_firmware_index(board);
    const int config_index = setting.get_current_board_config_index(board);

    show_start_offset();

    fileComboBox->clear();
    fileComboBox->addItems(firmware);
    fileComboBox->setCurrentIndex(firmware_index);

    boardConfigComboBox->clear();
    add_board_presets(board);
    for (const QString &entry : entries)
        boardConfigComboBox->addItem(entry.section(QLatin1Char('|'), 0, 0), entry);
    boardConfigComboBox->setCurrentIndex(config_index);
    update_download_button();
}

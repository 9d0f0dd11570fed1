// Downloads from the window, end to end against emulated boards, driven as a
// user drives them: a firmware dropped on the device list, the Download
// button, Verify, boards joining and leaving while a download runs, closing,
// and the boot-loader command wizard.

#include "window_fixture.h"

#include "boardsim.h"
#include "custom_tree_view.h"
#include "zorv_usb_dev_manager.h"
#include "zorv_usb_zorboot_session.h"
#include "zorv_zorboot_wizard.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>

#include <zlib.h>

#include <atomic>
#include <memory>
#include <set>

namespace {

const uint32_t kK7rDramStart = 0x80000000; // K7r's board.conf
// The memory dump whose bar a test follows: where, and how many words.
const uint32_t kDumpAddress = 0x80400000;
const int kDumpWords = 2048;
const int kDownloadTimeoutMs = 60000;

uint32_t crc_of(const QByteArray &bytes)
{
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

QString node_of(const boardsim::Board &board)
{
    return QString::fromStdString(board.status().node);
}

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 13 + (i >> 7));
    return bytes;
}

} // namespace

class TestWindowDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<boardsim::Bus> bus;
    ZorvUSB *w = nullptr;
    QTemporaryDir files;
    QString firmware;       // the image every download sends
    QByteArray image;

    boardsim::Board &plug(const std::string &spec, uint32_t initType)
    {
        boardsim::Board &board = bus->add_board(spec);
        (void)QTest::qWaitFor([&] {
            const ZorvUsbDeviceData *data = w->model->find_usb_data(node_of(board));
            return data && data->device.init_type == initType && w->model->row_of(node_of(board)) >= 0
                   && w->model->index(w->model->row_of(node_of(board)), COLUMN_STATUS).data().isValid();
        }, 10000);
        return board;
    }
    // A firmware file dropped on the device list, as from a file manager.
    void drop_firmware(const QString &path)
    {
        drop_files(w->camTreeView->viewport(), {QUrl::fromLocalFile(path)}, Qt::CopyAction);
    }
    bool wait_download_end() { return QTest::qWaitFor([&] { return !w->downloading; }, kDownloadTimeoutMs); }
    QPushButton *wizard_button(const boardsim::Board &board)
    {
        const int row = w->model->row_of(node_of(board));
        return static_cast<QPushButton *>(w->model->index(row, COLUMN_BUTTON).data(Qt::UserRole).value<void *>());
    }
    bool logged(const QString &text)
    {
        // The window's own drain runs: read what reached the log view.
        return w->logTextEdit->toPlainText().contains(text);
    }
    void choose(const QString &kind) { w->chipFilterComboBox->setCurrentIndex(w->chipFilterComboBox->findText(kind)); }
    QString status(const boardsim::Board &board)
    {
        return w->model->index(w->model->row_of(node_of(board)), COLUMN_STATUS).data().toString();
    }
    // What a download sends of `image`: whole 64-byte packets end with a short one.
    QByteArray sent_image() const { return image.size() % 64 ? image : image + QByteArray(32, '\0'); }
    // Opens the board's wizard with its button, lets `fill` choose the
    // commands, and presses OK (or `button`); true when the wizard came up.
    bool run_wizard(boardsim::Board &board, const std::function<void(ZorvZorbootWizard *)> &fill,
                    QDialogButtonBox::StandardButton button = QDialogButtonBox::Ok)
    {
        bool seen = false;
        on_next_modal([&](QWidget *modal) {
            auto *wizard = qobject_cast<ZorvZorbootWizard *>(modal);
            if (!wizard)
                return;
            fill(wizard);
            wizard->buttonBox->button(button)->click();
        }, &seen);
        wizard_button(board)->click();
        return seen;
    }
    // The wizard's choices for reading the partition table alone, into
    // `folder` unless it is empty.
    static std::function<void(ZorvZorbootWizard *)> partition_table_read(const QString &folder = QString())
    {
        return [folder](ZorvZorbootWizard *wizard) {
            if (wizard->checkBtnMemRead->isChecked())
                QTest::mouseClick(wizard->checkBtnMemRead, Qt::LeftButton);
            wizard->checkBtnPtb->setChecked(true);
            if (!folder.isEmpty())
                wizard->saveLocationLineEdit->setText(folder);
        };
    }
    // The wizard's choices for a memory test of a boot-ROM board.
    static std::function<void(ZorvZorbootWizard *)> memory_test(const QString &length, const QString &rounds,
                                                                const QString &interval)
    {
        return [=](ZorvZorbootWizard *wizard) {
            if (wizard->checkBtnMemRead->isChecked())
                QTest::mouseClick(wizard->checkBtnMemRead, Qt::LeftButton);
            QTest::mouseClick(wizard->checkBtnMemTest, Qt::LeftButton);
            wizard->memAddrLineEdit->setText("0x80400000");
            wizard->memLenLineEdit->setText(length);
            wizard->memTestRoundEdit->setText(rounds);
            wizard->memTestIntervalEdit->setText(interval);
        };
    }
    // Starts a partition read on a boot-loader board whose data never comes:
    // the command runs until the board leaves the bus or it is stopped.
    void hold_command(boardsim::Board &board, const QString &folder = QString())
    {
        boardsim::Fault stuck;
        stuck.kind = boardsim::FaultKind::Timeout;
        stuck.endpoint = boardsim::Endpoint::BulkIn;
        stuck.skip = 1;  // the answer to "Ready To Send" comes; the data does not
        stuck.count = 0; // nor anything after it
        board.add_fault(stuck);
        ZorvUsbZorbootSession::set_data_read_timeout(0); // no time limit
        QVERIFY(run_wizard(board, partition_table_read(folder)));
        QVERIFY(QTest::qWaitFor([&] { return stage(board) == PROG_STAGE_TRANSFER_PROGRESS; }, 10000));
    }
    // The stage of the board's row; PROG_STAGE_UNSET when it has no row.
    int stage(const boardsim::Board &board)
    {
        const ZorvUsbDeviceData *data = w->model->find_usb_data(node_of(board));
        return data ? data->stage : PROG_STAGE_UNSET;
    }
    // Until the board's command has ended and its row is idle again; false
    // when the row went.
    bool wait_command_end(const boardsim::Board &board)
    {
        const auto ended = [&] { return stage(board) == PROG_STAGE_IDLE && w->manager->sessions().isEmpty(); };
        (void)QTest::qWaitFor([&] { return ended() || stage(board) == PROG_STAGE_UNSET; }, 20000);
        return ended();
    }
    // Answers the next message box with `button`, after `before` has seen
    // the box; its text goes into `text`. A box without that button (the
    // refusal where the question was expected) is closed instead, so that
    // its text fails the test rather than the box hanging it.
    void answer_next_box(QMessageBox::StandardButton button, QString *text, bool *seen,
                         const std::function<void(QMessageBox *)> &before = {})
    {
        on_next_modal([=](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            *text = box->text();
            QAbstractButton *answer = box->button(button);
            if (!answer) {
                box->reject();
                return;
            }
            if (before)
                before(box);
            answer->click();
        }, seen);
    }
    // Closes the window while a board command runs, answers the question
    // with Yes and waits for the commands to stop; a running download keeps
    // the window open. Check QTest::currentTestFailed() after it.
    void close_stopping_the_commands()
    {
        bool seen = false;
        QString text;
        answer_next_box(QMessageBox::Yes, &text, &seen);
        QVERIFY(!w->close());
        QVERIFY(seen);
        QCOMPARE(text, QString("A board command is running. Stop it and close the program?"));
        QVERIFY(QTest::qWaitFor([&] { return !w->manager->zorboot_command_running(); }, 5000));
    }
    // Holds the manager's reports of DRAM initialisations' ends back from the
    // window until release_dram_ends(): two events made to reach the window
    // in the order a test needs.
    QList<QPair<bool, int>> held_dram_ends;
    QMetaObject::Connection dram_end_hold;
    void hold_dram_ends()
    {
        disconnect(w->manager, &ZorvUsbDevManager::dram_session_finished, w, &ZorvUSB::on_zorv_dram_session_finished);
        dram_end_hold = connect(w->manager, &ZorvUsbDevManager::dram_session_finished, this,
                                [this](bool result, int initMode) { held_dram_ends.append({result, initMode}); });
    }
    void release_dram_ends()
    {
        if (!dram_end_hold)
            return;
        disconnect(dram_end_hold);
        dram_end_hold = QMetaObject::Connection();
        connect(w->manager, &ZorvUsbDevManager::dram_session_finished, w, &ZorvUSB::on_zorv_dram_session_finished);
        const QList<QPair<bool, int>> ends = held_dram_ends;
        held_dram_ends.clear();
        for (const QPair<bool, int> &end : ends)
            w->on_zorv_dram_session_finished(end.first, end.second);
    }
    // Opens the board's wizard and chooses `bld` as its boot loader with
    // Find; `then` runs before the wizard's `button` is pressed. OK then
    // starts a download with a DRAM-only job for it.
    bool choose_boot_loader(boardsim::Board &board, const QString &bld,
                            QDialogButtonBox::StandardButton button = QDialogButtonBox::Ok,
                            const std::function<void(ZorvZorbootWizard *)> &then = {})
    {
        bool chooser_seen = false;
        const bool seen = run_wizard(board, [&](ZorvZorbootWizard *wizard) {
            // The boot-loader frame is open while no memory box is checked.
            for (QCheckBox *box : {wizard->checkBtnMemRead, wizard->checkBtnMemTest})
                if (box->isChecked())
                    QTest::mouseClick(box, Qt::LeftButton);
            on_next_dialog<QFileDialog>([&](QFileDialog *dialog) {
                if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit"))
                    name->setText(bld);
                else
                    dialog->selectFile(bld);
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }, &chooser_seen);
            wizard->btnFindBld->click();
            if (then)
                then(wizard);
        }, button);
        return seen && chooser_seen;
    }
    // The model's and the manager's kinds: the staged catalogue's, and with
    // `idless` a kind without Id beside them.
    void use_kind_without_id(bool idless)
    {
        QList<ZorvUsbBoardInfo> kinds = ZorvUsbSetting().get_board_list();
        if (idless) {
            ZorvUsbBoardInfo kind;
            kind.Name = kind.PrettyName = "NoId";
            kind.Product = "f7a5/00aa";
            kind.DramStartAddress = 0x40000000;
            kinds.append(kind);
        }
        w->model->set_board_list(kinds);
        w->manager->set_board_list(kinds);
    }
    // The settings file as it stands.
    static QByteArray saved_settings()
    {
        QFile settings(ZorvUsbSetting::settings_file_path());
        return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(files.isValid());
        image = raw_image(0x30000, '\x11');
        firmware = files.filePath("app.bin");
        QVERIFY(write_file(firmware, image));

        bus.reset(new boardsim::Bus);
        w = ZorvUSB::instance();
        w->init();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->chipFilterComboBox->currentText(), QString("K7r"));
        drop_firmware(firmware);
        QCOMPARE(w->fileComboBox->currentText(), firmware);
    }
    void cleanupTestCase()
    {
        ZorvUSB::destroy_instance();
        bus.reset();
    }
    void init() { w->logTextEdit->set_log_level(LOG_LEVEL_DEBUG); }
    void cleanup()
    {
        release_dram_ends();
        // Every board leaves, one away for a reboot included: it does not come
        // back after the test.
        for (boardsim::Board *board : bus->boards())
            board->unplug();
        QVERIFY(QTest::qWaitFor([&] { return w->model->rowCount() == 0 && w->manager->sessions().isEmpty(); }, 20000));
        QVERIFY(wait_download_end());
        if (w->checkBoxVerify->isChecked())
            w->checkBoxVerify->click();
    }

    void every_board_of_the_kind_in_one_download_data()
    {
        QTest::addColumn<QStringList>("specs");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<bool>("userEntry"); // a board configuration the user added, no boot loader named
        QTest::addColumn<QString>("sample");  // the sample firmware instead of the test's image
        QTest::newRow("two boot-loader boards") << QStringList{"kind=K7r,mode=loader", "kind=K7r,mode=loader"}
                                                << false << false << "";
        // Boards without "NoRm" in their board-info record are validated.
        QTest::newRow("verified") << QStringList{"kind=K7r,mode=loader,info=StOp"} << true << false << "";
        QTest::newRow("boot ROM, preset") << QStringList{"kind=K7r,mode=rom"} << false << false << "";
        QTest::newRow("boot ROM and boot loader, user entry")
            << QStringList{"kind=K7r,mode=rom", "kind=K7r,mode=loader"} << false << true << "";
        QTest::newRow("sample ELF, verified") << QStringList{"kind=K7r,mode=rom", "kind=K7r,mode=loader,info=StOp"} << true
                                              << false << "sample-k7r.elf";
        QTest::newRow("sample raw image") << QStringList{"kind=K7r,mode=loader"} << false << false
                                          << "sample-k7r.bin";
    }
    void every_board_of_the_kind_in_one_download()
    {
        QFETCH(QStringList, specs);
        QFETCH(bool, verify);
        QFETCH(bool, userEntry);
        QFETCH(QString, sample);
        QByteArray sent = sent_image();
        if (!sample.isEmpty()) {
            const QString path = app_dir_path() + "/firmware/" + sample;
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            w->on_firmware_added(path);
            sent.clear();
        }
        std::vector<boardsim::Board *> boards;
        for (const QString &spec : specs)
            boards.push_back(&plug(spec.toStdString(),
                                   spec.contains("rom") ? INIT_TYPE_USB : INIT_TYPE_ZORBOOT));
        if (userEntry) {
            // With no entry current the new one names "bld.bin": the kind's own.
            const QString config = platform_dir_path("K7r") + "/k7r_ddr3_1g.kvd";
            w->boardConfigComboBox->setCurrentIndex(-1);
            w->on_board_config_added(config);
            QCOMPARE(w->board_config_parts(), QStringList({config, "bld.bin", "nand"}));
        }
        if (verify)
            w->checkBoxVerify->click();
        QCOMPARE(w->lineEditCmd7->text(), QString(verify ? "7E57" : ""));
        QVERIFY(w->downloadButton->isEnabled());

        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        QVERIFY(!w->downloadButton->isEnabled());
        QVERIFY(!w->inputFrame->isEnabled());
        QVERIFY(wait_download_end());
        for (boardsim::Board *board : boards) {
            const boardsim::Report report = board->report();
            QCOMPARE(report.programs.size(), size_t(1));
            const boardsim::ProgramRecord &program = report.programs[0];
            QCOMPARE(program.params.cmd[7], verify ? 0x7E57u : 0u);
            QCOMPARE(program.load_address, kK7rDramStart + 0x100000);
            if (!sent.isEmpty())
                QCOMPARE(program.crc32, crc_of(sent));
            // A verified board comes back, is checked and shows its success.
            if (verify)
                QTRY_COMPARE(w->model->index(w->model->row_of(node_of(*board)), COLUMN_STATUS).data().toString(),
                             QString("Success"));
            if (board->spec().mode == boardsim::Mode::Rom)
                QCOMPARE(report.jumps, 1u);
        }
        if (userEntry)
            w->on_config_delete_button_clicked();
        if (!sample.isEmpty())
            w->fileComboBox->setCurrentIndex(w->fileComboBox->findText(firmware));
        QVERIFY(w->downloadButton->isEnabled() || w->model->rowCount() == 0);
    }

    void boards_joining_and_leaving_while_a_download_runs()
    {
        boardsim::Board &slow = plug("kind=K7r,mode=loader,program-ms=1500", INIT_TYPE_ZORBOOT);
        boardsim::Board &other = plug("kind=H5x,mode=loader", INIT_TYPE_ZORBOOT);
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);

        // Another kind's board leaving ends nothing.
        other.unplug();
        QTRY_COMPARE(w->model->row_of(node_of(other)), -1);
        QVERIFY(w->downloading);

        // A firmware dropped meanwhile is for the next download only.
        const QByteArray other_image = raw_image(0x20000, '\x22');
        const QString other_firmware = files.filePath("other.bin");
        QVERIFY(write_file(other_firmware, other_image));
        drop_firmware(other_firmware);
        QCOMPARE(w->fileComboBox->currentText(), other_firmware);
        QVERIFY(!w->downloadButton->isEnabled());

        // A board of the kind that arrives joins the download with its firmware.
        boardsim::Board &late = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        QVERIFY(w->downloading);
        QVERIFY(wait_download_end());
        QCOMPARE(slow.report().programs.size(), size_t(1));
        QCOMPARE(late.report().programs.size(), size_t(1));
        QCOMPARE(late.report().programs[0].crc32, slow.report().programs[0].crc32);
        w->fileComboBox->setCurrentIndex(w->fileComboBox->findText(firmware));
    }

    void a_second_start_joins_the_running_download()
    {
        boardsim::Board &first = plug("kind=K7r,mode=loader,program-ms=1500", INIT_TYPE_ZORBOOT);
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QCOMPARE(w->firmware_counter.loadAcquire(), 1);
        // A board that does not join by itself ("StOp"), then a start as the
        // wizard makes one: the counters grow, nothing is forgotten.
        boardsim::Board &second = plug("kind=K7r,mode=loader,info=StOp", INIT_TYPE_ZORBOOT);
        QCOMPARE(w->firmware_counter.loadAcquire(), 1);
        w->on_download_button_clicked();
        QCOMPARE(w->firmware_counter.loadAcquire(), 2);
        QVERIFY(!w->downloadButton->isEnabled());
        QVERIFY(wait_download_end());
        QCOMPARE(first.report().programs.size(), size_t(1));
        QCOMPARE(second.report().programs.size(), size_t(1));
        QVERIFY(w->manager->sessions().isEmpty());
    }

    void a_boot_rom_board_that_joins_comes_back_to_the_download()
    {
        boardsim::Board &slow = plug("kind=K7r,mode=loader,program-ms=3000", INIT_TYPE_ZORBOOT);
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        // It joins through DRAM initialisation and comes back in its boot
        // loader as the download's own board, not as a newcomer.
        boardsim::Board &late = plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        QVERIFY(w->download_nodes.contains(node_of(late)));
        QCOMPARE(w->dram_counter.loadAcquire(), 2);
        QVERIFY(QTest::qWaitFor([&] { return slow.report().programs.size() == 1 && late.report().programs.size() == 1
                                             && w->manager->sessions().isEmpty(); }, kDownloadTimeoutMs));
        // The download ends with the last session, not after the return wait.
        QTRY_VERIFY(!w->downloading);
        QVERIFY(!w->return_timer->isActive());
    }

    void closing_is_refused_while_downloading()
    {
        auto restore = qScopeGuard([&] { w->lineEditCmd0->clear(); });
        w->lineEditCmd0->setText("C0DE");
        plug("kind=K7r,mode=loader,program-ms=3000", INIT_TYPE_ZORBOOT);
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        bool seen = false;
        QString text;
        answer_next_box(QMessageBox::NoButton, &text, &seen); // the timed refusal would show for 2 s
        QVERIFY(!w->close());
        QVERIFY(seen);
        QCOMPARE(text, QString("<b>Cannot close the program while downloading firmware!</b>"));
        QVERIFY(w->isVisible());

        // The refusal leaves the inputs as the download set them: words
        // typed now do not reach a board that joins it.
        QVERIFY(!w->lineEditCmd0->isEnabled());
        QVERIFY(!w->inputFrame->isEnabled());
        QTest::keyClicks(w->lineEditCmd0, "99");
        boardsim::Board &late = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        QVERIFY(w->download_nodes.contains(node_of(late)));
        QVERIFY(wait_download_end());
        QCOMPARE(late.report().programs.size(), size_t(1));
        QCOMPARE(late.report().programs[0].params.cmd[0], 0xC0DEu);

        QVERIFY(w->close());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    void a_download_behind_a_board_command_asks_before_closing()
    {
        auto restore = qScopeGuard([&] {
            ZorvUsbZorbootSession::set_data_read_timeout(ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS);
            if (!w->isVisible()) {
                w->show();
                QVERIFY(QTest::qWaitForWindowExposed(w));
            }
        });
        // A board restarts with a download to finish while another one's
        // command holds the bus: its automatic download waits behind it.
        boardsim::Board &holder = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        hold_command(holder);
        boardsim::Board &board = plug("kind=K7r,mode=loader,info=AuTo,program-ms=1500", INIT_TYPE_ZORBOOT);
        QVERIFY(w->downloading);
        QCOMPARE(w->manager->sessions().size(), 2);

        // The command stops, the download goes on with the inputs off, and
        // the window closes when it has ended.
        close_stopping_the_commands();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(w->downloading);
        QVERIFY(w->isVisible());
        QVERIFY(!w->boardGroupBox->isEnabled());
        QVERIFY(!w->preHookCmdFrame->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return !w->isVisible(); }, kDownloadTimeoutMs));
        QVERIFY(!w->downloading);
        QCOMPARE(board.report().programs.size(), size_t(1));
        QTRY_VERIFY(logged("The board command on " + node_of(holder) + " is stopped!"));
    }

    void a_newcomer_is_not_a_returning_board_data()
    {
        QTest::addColumn<QString>("way");
        // A board that restarted with a download of its own to finish
        // arrives while the download's board is away after its DRAM
        // initialisation...
        QTest::newRow("while the window waits to close") << "closing";
        QTest::newRow("while the download runs") << "running";
        // ...or the download's board comes back after the return wait gave
        // it up, while another board back from its DRAM initialisation
        // still downloads: the DRAM counter is above 0 then.
        QTest::newRow("a board given up comes back") << "given up";
    }
    void a_newcomer_is_not_a_returning_board()
    {
        QFETCH(QString, way);
        // A boot-ROM board of the download whose time off the bus after its
        // DRAM initialisation outlasts the test: the test brings it back.
        boardsim::Board &own = plug("kind=K7r,mode=rom,reenum-ms=60000", INIT_TYPE_USB);
        boardsim::Board *slow = way == "given up" ? &plug("kind=K7r,mode=rom,program-ms=4000", INIT_TYPE_USB) : nullptr;
        auto restore = qScopeGuard([&] {
            ZorvUsbZorbootSession::set_data_read_timeout(ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS);
            if (own.status().phase == boardsim::Phase::Away && own.report().programs.empty())
                own.replug(boardsim::Mode::Loader); // not in a later test
            if (!w->isVisible()) {
                w->show();
                QVERIFY(QTest::qWaitForWindowExposed(w));
            }
        });
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        QVERIFY(QTest::qWaitFor([&] { return w->awaited_tags.size() == 1; }, 20000));
        QVERIFY(own.wait_away(boardsim::Millis(5000)));

        if (slow) {
            // Given up while the other board, back at once, downloads; then
            // it comes back after all, and joins as any board does.
            QVERIFY(QTest::qWaitFor([&] { return slow->status().arrivals >= 2
                                                 && w->download_nodes.contains(node_of(*slow))
                                                 && w->awaited_tags.size() == 1; }, 20000));
            w->on_board_return_wait_expired();
            QVERIFY(w->downloading);
            QCOMPARE(w->dram_counter.loadAcquire(), 1); // the other board's firmware session
            own.replug(boardsim::Mode::Loader);
            QVERIFY(QTest::qWaitFor([&] { return w->download_nodes.contains(node_of(own)); }, 10000));
            QCOMPARE(w->firmware_counter.loadAcquire(), 1); // its own
            QCOMPARE(w->dram_counter.loadAcquire(), 1);
            // The download ends with the last of the two sessions.
            QVERIFY(wait_download_end());
            QVERIFY(w->manager->sessions().isEmpty());
            QCOMPARE(slow->report().programs.size(), size_t(1));
            QCOMPARE(own.report().programs.size(), size_t(1));
            return;
        }

        const bool closing = way == "closing";
        if (closing) {
            // A command held on a board that does not join ("StOp"), then the
            // close with Yes: the window waits for the download.
            boardsim::Board &holder = plug("kind=K7r,mode=loader,info=StOp", INIT_TYPE_ZORBOOT);
            hold_command(holder);
            close_stopping_the_commands();
            if (QTest::currentTestFailed())
                return;
            QVERIFY(w->isVisible());
            QVERIFY(w->downloading);
        }

        boardsim::Board &newcomer = plug("kind=K7r,mode=loader,info=AuTo", INIT_TYPE_ZORBOOT);
        QVERIFY(w->downloading);
        QCOMPARE(w->awaited_tags.size(), 1); // the download's own board is still awaited
        if (closing) {
            // Nothing new starts while the window waits to close.
            QVERIFY(!w->download_nodes.contains(node_of(newcomer)));
            QVERIFY(!w->manager->session_nodes().contains(node_of(newcomer)));
        } else {
            // It joins, counted as a board of its own: the download goes on
            // after its programming.
            QVERIFY(w->download_nodes.contains(node_of(newcomer)));
            QVERIFY(QTest::qWaitFor([&] { return newcomer.report().programs.size() == 1
                                                 && w->manager->sessions().isEmpty(); }, kDownloadTimeoutMs));
            QVERIFY(w->downloading);
        }

        // The download's board comes back: the download ends, and the window
        // closes, only after its programming.
        own.replug(boardsim::Mode::Loader);
        if (closing)
            QVERIFY(QTest::qWaitFor([&] { return !w->isVisible(); }, kDownloadTimeoutMs));
        else
            QVERIFY(wait_download_end());
        QCOMPARE(own.report().programs.size(), size_t(1));
        QVERIFY(!w->downloading);
        if (closing) {
            QVERIFY(newcomer.report().programs.empty());
            QCOMPARE(status(newcomer), QString("Ready"));
            QVERIFY(w->manager->sessions().isEmpty());
        }
    }

    // A boot-ROM board that restarts at once can be back in its boot loader
    // before the end of its DRAM initialisation reaches the window.
    void a_board_back_before_its_dram_end_is_awaited_no_more_data()
    {
        QTest::addColumn<bool>("boardFirst");
        QTest::newRow("the session's end first") << false;
        QTest::newRow("the board first") << true;
    }
    void a_board_back_before_its_dram_end_is_awaited_no_more()
    {
        QFETCH(bool, boardFirst);
        // The end first: the board stays away until the test brings it back.
        // The board first: the end is held back until the window has taken
        // the board into the download.
        boardsim::Board &own = plug(boardFirst ? "kind=K7r,mode=rom" : "kind=K7r,mode=rom,reenum-ms=60000",
                                    INIT_TYPE_USB);
        boardsim::Board &slow = plug("kind=K7r,mode=loader,program-ms=4000", INIT_TYPE_ZORBOOT);
        auto restore = qScopeGuard([&] {
            if (own.status().phase == boardsim::Phase::Away && own.report().programs.empty())
                own.replug(boardsim::Mode::Loader); // not in a later test
        });
        w->logTextEdit->clear();
        if (boardFirst)
            hold_dram_ends();
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        if (boardFirst) {
            QVERIFY(QTest::qWaitFor([&] { return held_dram_ends.size() == 1 && own.status().arrivals >= 2
                                                 && w->download_nodes.contains(node_of(own)); }, 20000));
            release_dram_ends();
        } else {
            QVERIFY(QTest::qWaitFor([&] { return w->awaited_tags.size() == 1; }, 20000));
            QVERIFY(own.wait_away(boardsim::Millis(5000)));
            own.replug(boardsim::Mode::Loader);
            QVERIFY(QTest::qWaitFor([&] { return w->download_nodes.contains(node_of(own)); }, 10000));
        }
        // Back and counted once: no return is awaited, and the return wait,
        // should it end now, gives nothing up.
        QCOMPARE(w->awaited_tags.size(), 0);
        QVERIFY(!w->return_timer->isActive());
        QVERIFY(slow.report().programs.empty() || slow.report().programs[0].finished_ms < 0);
        w->on_board_return_wait_expired();
        QVERIFY(w->downloading);
        // The download ends when the last board's session has ended.
        QVERIFY(wait_download_end());
        QVERIFY(w->manager->sessions().isEmpty());
        QCOMPARE(own.report().programs.size(), size_t(1));
        QCOMPARE(slow.report().programs.size(), size_t(1));
        QTest::qWait(300); // the log drain
        QVERIFY(!logged("were not seen back"));
    }

    // A board back in its boot loader ends the wait for itself alone: the
    // wait for a board still away goes on, and gives up that board alone.
    void a_return_ends_only_its_own_boards_wait()
    {
        boardsim::Board &away = plug("kind=K7r,mode=rom,reenum-ms=60000", INIT_TYPE_USB);
        boardsim::Board &back = plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        boardsim::Board &slow = plug("kind=K7r,mode=loader,program-ms=4000", INIT_TYPE_ZORBOOT);
        auto restore = qScopeGuard([&] {
            if (away.status().phase == boardsim::Phase::Away)
                away.replug(boardsim::Mode::Rom); // its late return is not for a later test
        });
        const uint32_t away_tag = w->manager->device_infos().value(node_of(away))->board_tag;
        w->logTextEdit->clear();
        // The away board's end reaches the window; the other's is held until
        // that board is back.
        hold_dram_ends();
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        QVERIFY(QTest::qWaitFor([&] { return held_dram_ends.size() == 1; }, 20000));
        release_dram_ends();
        QCOMPARE(w->awaited_tags, QSet<uint32_t>{away_tag});
        hold_dram_ends();
        QVERIFY(QTest::qWaitFor([&] { return held_dram_ends.size() == 1 && back.status().arrivals >= 2
                                             && w->download_nodes.contains(node_of(back)); }, 20000));
        QCOMPARE(w->awaited_tags, QSet<uint32_t>{away_tag});
        QVERIFY(w->return_timer->isActive());
        release_dram_ends();
        QCOMPARE(w->awaited_tags, QSet<uint32_t>{away_tag});

        // The wait runs out while the slow board programs: the away board is
        // given up, and the download ends with the last session.
        QVERIFY(slow.report().programs.empty() || slow.report().programs[0].finished_ms < 0);
        w->on_board_return_wait_expired();
        QVERIFY(w->awaited_tags.isEmpty());
        QVERIFY(w->downloading);
        QVERIFY(wait_download_end());
        QVERIFY(w->manager->sessions().isEmpty());
        QTRY_VERIFY(logged("1 board(s) were not seen back in their boot loader as K7r boards"));
        QVERIFY(away.report().programs.empty());
        QCOMPARE(back.report().programs.size(), size_t(1));
        QCOMPARE(slow.report().programs.size(), size_t(1));
    }

    // A boot-ROM board whose boot loader reports an id that is not its
    // kind's cannot be told, back from its DRAM initialisation, for the
    // download's own: it is not programmed, the log says why as it comes,
    // and the return wait, when it runs out, gives it up as not seen back
    // as a board of the kind (it is back, under another id).
    void a_board_back_as_no_kind_or_another_is_not_programmed_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("why");
        QTest::newRow("an id no kind has") << 42 << "which no board kind has";
        QTest::newRow("another kind's id") << 5 << "that of board kind H5x Body Camera";
    }
    void a_board_back_as_no_kind_or_another_is_not_programmed()
    {
        QFETCH(int, id);
        QFETCH(QString, why);
        boardsim::Board &odd = plug("kind=K7r,mode=rom,id=" + std::to_string(id), INIT_TYPE_USB);
        boardsim::Board &k7r = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        w->logTextEdit->clear();
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        // Back in its boot loader: one line for it, and the wait goes on.
        const auto line = [&] {
            return node_of(odd) + " is in its boot loader with board id " + QString::number(id) + ", " + why
                   + ", while the download waits for its K7r boards back from their DRAM initialisation: a board "
                     "whose boot loader reports an id that its board kind does not have is not programmed!";
        };
        QVERIFY(QTest::qWaitFor([&] { return odd.status().arrivals >= 2 && logged(line()); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return k7r.report().programs.size() == 1
                                             && w->manager->sessions().isEmpty(); }, kDownloadTimeoutMs));
        QVERIFY(w->downloading);
        QCOMPARE(w->awaited_tags.size(), 1);
        w->on_board_return_wait_expired();
        QVERIFY(!w->downloading);
        QTRY_VERIFY(logged("1 board(s) were not seen back in their boot loader as K7r boards after DRAM "
                           "initialisation; their firmware download is given up!"));
        QVERIFY(!logged("did not come back"));
        QCOMPARE(w->logTextEdit->toPlainText().count(line()), 1);
        QVERIFY(!logged(node_of(odd) + " is left out of the download"));
        QVERIFY(!logged(node_of(odd) + " restarted to go on with its download"));
        QVERIFY(odd.report().programs.empty());
        QCOMPARE(k7r.report().programs.size(), size_t(1));
    }

    // With no firmware chosen, a boot loader chosen in the wizard starts a
    // download of that DRAM-only job alone; with one chosen, a whole
    // download of the kind. A board back from an earlier download that
    // arrives meanwhile joins only a download with a firmware; the log says
    // why it waits, also when a firmware was chosen after the start.
    void a_download_without_firmware_takes_the_dram_only_jobs_alone_data()
    {
        QTest::addColumn<bool>("withFirmware");
        QTest::addColumn<bool>("chosenLater"); // a firmware dropped once the download runs
        QTest::newRow("no firmware chosen") << false << false;
        QTest::newRow("a firmware chosen") << true << false;
        QTest::newRow("a firmware chosen once it runs") << false << true;
    }
    void a_download_without_firmware_takes_the_dram_only_jobs_alone()
    {
        QFETCH(bool, withFirmware);
        QFETCH(bool, chosenLater);
        auto restore = qScopeGuard([&] {
            w->fileComboBox->setCurrentIndex(w->fileComboBox->findText(firmware));
            w->wizard->lineEditBld->clear();
        });
        const QString bld = files.filePath("dram-only-bld.bin");
        QVERIFY(write_file(bld, QByteArray(256, '\x42')));
        boardsim::Board &chosen = plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        boardsim::Board &rom = plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        boardsim::Board &loader = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        if (!withFirmware)
            w->fileComboBox->setCurrentIndex(-1);
        w->logTextEdit->clear();
        hold_dram_ends(); // the download runs until the restarted board has come
        QVERIFY(choose_boot_loader(chosen, bld));
        QVERIFY(w->downloading);
        QCOMPARE(w->dram_counter.loadAcquire(), withFirmware ? 3 : 1);
        QCOMPARE(w->firmware_counter.loadAcquire(), withFirmware ? 1 : 0);
        const QSet<QString> sent = withFirmware ? QSet<QString>{node_of(chosen), node_of(rom), node_of(loader)}
                                                : QSet<QString>{node_of(chosen)};
        QCOMPARE(w->download_nodes, sent);

        QVERIFY(QTest::qWaitFor([&] { return !held_dram_ends.isEmpty(); }, 20000));
        if (chosenLater) {
            drop_firmware(firmware);
            QCOMPARE(w->fileComboBox->currentText(), firmware);
        }
        boardsim::Board &restarted = plug("kind=K7r,mode=loader,info=AuTo", INIT_TYPE_ZORBOOT);
        QCOMPARE(w->download_nodes.contains(node_of(restarted)), withFirmware);
        release_dram_ends();
        QVERIFY(wait_download_end());
        QVERIFY(QTest::qWaitFor([&] { return w->manager->sessions().isEmpty(); }, 10000));

        // The chosen board is back in its boot loader, "Ready", unprogrammed.
        QCOMPARE(chosen.report().jumps, 1u);
        QVERIFY(chosen.report().programs.empty());
        QTRY_COMPARE(status(chosen), QString("Ready"));
        for (boardsim::Board *board : {&rom, &loader, &restarted}) {
            QCOMPARE(board->report().programs.size(), size_t(withFirmware ? 1 : 0));
            if (!withFirmware) {
                QCOMPARE(status(*board), QString("Ready"));
                QCOMPARE(stage(*board), int(PROG_STAGE_IDLE));
            }
        }
        if (!withFirmware) {
            QCOMPARE(rom.status().dram_inits, 0u);
            QCOMPARE(rom.report().jumps, 0u);
            const QString waits = chosenLater ? " restarted to go on with its download, but the running download has "
                                                "no firmware: press Download when it has ended to program it."
                                              : " restarted to go on with its download, but no firmware is chosen: "
                                                "choose one and download again to program it.";
            QTRY_VERIFY(logged(node_of(restarted) + waits));
            QVERIFY(!logged("Failed loading file"));
        }
    }

    // A boot loader typed into the wizard is the user's choice as much as
    // one chosen with Find: with no firmware chosen, that board's DRAM is
    // brought up with it and no other board is touched. A path that names
    // no file starts nothing, and the log names it.
    void a_boot_loader_typed_into_the_wizard_is_taken_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("a file that can be read") << true;
        QTest::newRow("no such file") << false;
    }
    void a_boot_loader_typed_into_the_wizard_is_taken()
    {
        QFETCH(bool, exists);
        auto restore = qScopeGuard([&] {
            w->fileComboBox->setCurrentIndex(w->fileComboBox->findText(firmware));
            w->wizard->lineEditBld->clear();
        });
        const QString bld = files.filePath(exists ? "typed-bld.bin" : "no-such-bld.bin");
        if (exists)
            QVERIFY(write_file(bld, QByteArray(256, '\x5a')));
        boardsim::Board &chosen = plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        boardsim::Board &other = plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        w->fileComboBox->setCurrentIndex(-1);
        w->logTextEdit->clear();
        QVERIFY(run_wizard(chosen, [&](ZorvZorbootWizard *wizard) {
            // The boot-loader field is open while no memory box is checked.
            for (QCheckBox *box : {wizard->checkBtnMemRead, wizard->checkBtnMemTest})
                if (box->isChecked())
                    QTest::mouseClick(box, Qt::LeftButton);
            wizard->lineEditBld->clear();
            QTest::keyClicks(wizard->lineEditBld, bld);
        }));
        if (!exists) {
            QTRY_VERIFY(logged("The boot loader " + bld + " is not a file that can be read: nothing is started!"));
            QVERIFY(!w->downloading);
            QVERIFY(w->manager->sessions().isEmpty());
            QVERIFY(wizard_button(chosen)->isEnabled());
        } else {
            QCOMPARE(w->download_nodes, QSet<QString>{node_of(chosen)});
            QVERIFY(wait_download_end());
            QVERIFY(QTest::qWaitFor([&] { return w->manager->sessions().isEmpty(); }, 10000));
            // The board ran the typed boot loader, which went to its DRAM start.
            QCOMPARE(chosen.report().jumps, 1u);
            QCOMPARE(chosen.read_word(kK7rDramStart), 0x5a5a5a5au);
            QVERIFY(chosen.report().programs.empty());
            QCOMPARE(ZorvUsbSetting().get_bld_path("K7r"), bld);
        }
        QCOMPARE(chosen.status().dram_inits, exists ? 1u : 0u);
        QCOMPARE(other.status().dram_inits, 0u);
        QCOMPARE(other.report().jumps, 0u);
    }

    // A board whose kind the catalogue does not know has no known DRAM
    // start nor addresses for its records: a download leaves it out with a
    // line, writes nothing to it and does not wait for it.
    void a_board_of_unknown_kind_is_left_out_of_the_download_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<uint>("initType");
        // At the start, arriving while the download runs, or listed and then
        // found again restarting in "AuTo" while no download runs.
        QTest::addColumn<QString>("when");
        const QString rom = "kind=K7r,mode=rom,product=0x0099", loader = "kind=H5x,mode=loader,id=0";
        QTest::newRow("a boot ROM whose product no kind has") << rom << uint(INIT_TYPE_USB) << "start";
        QTest::newRow("a boot loader reporting id 0") << loader << uint(INIT_TYPE_ZORBOOT) << "start";
        QTest::newRow("a boot ROM whose product no kind has, arriving")
            << rom << uint(INIT_TYPE_USB) << "arriving";
        QTest::newRow("a boot loader reporting id 0, arriving") << loader << uint(INIT_TYPE_ZORBOOT) << "arriving";
        QTest::newRow("a boot loader reporting id 0, restarting in AuTo")
            << loader << uint(INIT_TYPE_ZORBOOT) << "restarting";
    }
    void a_board_of_unknown_kind_is_left_out_of_the_download()
    {
        QFETCH(QString, spec);
        QFETCH(uint, initType);
        QFETCH(QString, when);
        // A K7r board that programs long enough for a board to arrive meanwhile.
        boardsim::Board &k7r = plug(when == "arriving" ? "kind=K7r,mode=loader,program-ms=3000" : "kind=K7r,mode=loader",
                                    INIT_TYPE_ZORBOOT);
        boardsim::Board *unknown = when == "arriving" ? nullptr : &plug(spec.toStdString(), initType);
        const auto left_out = [&] {
            return logged(node_of(*unknown) + " is left out of the download: its board kind is unknown, so are "
                                              "its DRAM start and the addresses of its records!");
        };
        if (when == "restarting") {
            // Found again as a board restarting to go on with its download.
            ZorvUsbDeviceData *data = w->model->find_usb_data(node_of(*unknown));
            QVERIFY(data);
            data->device.init_mode = INIT_MODE_AUTO;
            w->on_zorv_usb_found(node_of(*unknown));
            QVERIFY(!w->downloading);
            QTRY_VERIFY(left_out());
            QVERIFY(!logged(node_of(*unknown) + " restarted to go on with its download"));
        } else {
            QVERIFY(w->downloadButton->isEnabled());
            w->downloadButton->click();
            QCOMPARE(w->download_nodes, QSet<QString>{node_of(k7r)});
            if (!unknown) {
                QVERIFY(w->downloading);
                unknown = &plug(spec.toStdString(), initType);
                QVERIFY(w->downloading);
                QCOMPARE(w->download_nodes, QSet<QString>{node_of(k7r)});
            }
            QCOMPARE(w->dram_counter.loadAcquire(), 0);
            QVERIFY(wait_download_end());
            QVERIFY(QTest::qWaitFor([&] { return w->manager->sessions().isEmpty(); }, 10000));
            QCOMPARE(k7r.report().programs.size(), size_t(1));
            QTRY_VERIFY(left_out());
        }
        QCOMPARE(w->model->index(w->model->row_of(node_of(*unknown)), COLUMN_CHIP).data().toString(),
                 QString("Unknown"));
        // Untouched: no DRAM set-up, no jump, no record, no image.
        QCOMPARE(unknown->status().dram_inits, 0u);
        QCOMPARE(unknown->report().jumps, 0u);
        QVERIFY(!unknown->report().board_info_present);
        QVERIFY(!unknown->report().fw_info_present);
        QVERIFY(unknown->report().programs.empty());
        QVERIFY(w->model->row_of(node_of(*unknown)) >= 0);
        QCOMPARE(status(*unknown), QString("Ready"));
    }

    // A boot loader chosen with Find is the row's only when OK takes it
    // from the field: after Cancel, or with the field emptied, a download
    // with a firmware programs the board.
    void a_boot_loader_given_up_in_the_wizard_changes_nothing_data()
    {
        QTest::addColumn<bool>("cancel"); // else the field is emptied and OK pressed
        QTest::newRow("Find, then Cancel") << true;
        QTest::newRow("Find, the field emptied, OK") << false;
    }
    void a_boot_loader_given_up_in_the_wizard_changes_nothing()
    {
        QFETCH(bool, cancel);
        auto restore = qScopeGuard([&] { w->wizard->lineEditBld->clear(); });
        const QString bld = files.filePath("given-up-bld.bin");
        QVERIFY(write_file(bld, QByteArray(256, '\x42')));
        boardsim::Board &rom = plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        QVERIFY(choose_boot_loader(rom, bld, cancel ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok,
                                   [&](ZorvZorbootWizard *wizard) {
                                       if (!cancel)
                                           wizard->lineEditBld->clear();
                                   }));
        QVERIFY(!w->downloading);
        QCOMPARE(w->model->find_usb_data(node_of(rom))->device.init_type, uint32_t(INIT_TYPE_USB));
        w->downloadButton->click();
        QVERIFY(wait_download_end());
        QVERIFY(QTest::qWaitFor([&] { return w->manager->sessions().isEmpty(); }, 10000));
        QCOMPARE(rom.report().programs.size(), size_t(1));
        QCOMPARE(rom.report().programs[0].crc32, crc_of(sent_image()));
    }

    void a_commands_end_tidies_its_row_under_another_kind()
    {
        auto restore = qScopeGuard([&] {
            ZorvUsbZorbootSession::set_data_read_timeout(ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS);
            choose("K7r");
        });
        // A partition read whose data the board holds back; the user looks
        // at another kind meanwhile, and the data comes.
        boardsim::Board &board = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        hold_command(board, files.filePath("another-kind"));
        choose("H5x Body Camera");
        QVERIFY(w->camTreeView->isRowHidden(w->model->row_of(node_of(board)), QModelIndex()));
        board.clear_faults();
        QVERIFY(QTest::qWaitFor([&] { return w->manager->sessions().isEmpty(); }, 10000));
        QVERIFY(QFileInfo::exists(files.filePath("another-kind") + "/K7r_ptb.bin"));

        // Its kind chosen again, the row is whole: idle, its wizard on, and
        // a download programs it.
        choose("K7r");
        QCOMPARE(status(board), QString("Ready"));
        QCOMPARE(stage(board), int(PROG_STAGE_IDLE));
        QVERIFY(wizard_button(board)->isEnabled());
        QVERIFY(w->downloadButton->isEnabled());
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        QVERIFY(wait_download_end());
        QCOMPARE(board.report().programs.size(), size_t(1));
    }

    void the_download_button_waits_for_commands_and_a_firmware_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("a firmware dropped during a command") << "drop";
        QTest::newRow("a firmware chosen during a command") << "choose";
        QTest::newRow("a command ends with no firmware chosen") << "none";
        QTest::newRow("a board kind chosen during a command") << "kind";
        QTest::newRow("a board leaves during a command") << "leave";
    }
    void the_download_button_waits_for_commands_and_a_firmware()
    {
        QFETCH(QString, way);
        auto restore = qScopeGuard([&] {
            ZorvUsbZorbootSession::set_data_read_timeout(ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS);
            choose("K7r");
            w->fileComboBox->setCurrentIndex(w->fileComboBox->findText(firmware));
        });
        boardsim::Board &busy = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        boardsim::Board *leaving = way == "leave" ? &plug("kind=K7r,mode=rom", INIT_TYPE_USB) : nullptr;
        if (way == "none") {
            w->fileComboBox->setCurrentIndex(-1);
            QVERIFY(!w->downloadButton->isEnabled());
            QVERIFY(run_wizard(busy, partition_table_read(files.filePath("no-firmware"))));
            QVERIFY(wait_command_end(busy));
            QVERIFY(!w->downloadButton->isEnabled());
            return;
        }
        hold_command(busy);
        QVERIFY(!w->downloadButton->isEnabled());
        if (way == "drop") {
            const QString other = files.filePath("during-a-command.bin");
            QVERIFY(write_file(other, raw_image(0x20000, '\x33')));
            drop_firmware(other);
            QCOMPARE(w->fileComboBox->currentText(), other);
        } else if (way == "choose") {
            w->fileComboBox->setCurrentIndex(-1);
            w->fileComboBox->setCurrentIndex(w->fileComboBox->findText(firmware));
        } else if (way == "kind") {
            // Another kind and back: its boards and firmware are looked at
            // anew, the command still counts.
            choose("H5x Body Camera");
            QVERIFY(!w->downloadButton->isEnabled());
            choose("K7r");
            QCOMPARE(w->fileComboBox->currentText(), firmware);
        } else {
            // Boards of the kind are still listed when one leaves.
            leaving->unplug();
            QTRY_COMPARE(w->model->row_of(node_of(*leaving)), -1);
        }
        QVERIFY(!w->downloadButton->isEnabled());
        // The command's end brings the button back.
        busy.unplug();
        QTRY_VERIFY(w->downloadButton->isEnabled());
        QVERIFY(!w->downloading);
    }

    void closing_during_a_board_command_asks_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("yes");
        // Each row changes a saved choice before its close: a close that
        // saves shows in the settings file, whatever the rows before it did.
        for (bool yes : {false, true}) {
            const char *answer = yes ? "yes" : "no";
            QTest::newRow(qPrintable(QString("memory test, %1").arg(answer))) << "test" << yes;
            QTest::newRow(qPrintable(QString("partition read, %1").arg(answer))) << "read" << yes;
            QTest::newRow(qPrintable(QString("queued command, %1").arg(answer))) << "queued" << yes;
            QTest::newRow(qPrintable(QString("board unplugged meanwhile, %1").arg(answer))) << "unplugged" << yes;
        }
        // A download that waits for a board back from DRAM initialisation
        // ends (its return wait over) before the stopped command does.
        QTest::newRow("partition read, a download ends first, yes") << "download" << true;
    }
    void closing_during_a_board_command_asks()
    {
        QFETCH(QString, command);
        QFETCH(bool, yes);
        boardsim::Board *away = nullptr; // the download's board, off the bus after DRAM initialisation
        auto restore = qScopeGuard([&] {
            ZorvUsbZorbootSession::set_data_read_timeout(ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS);
            if (!w->isVisible()) {
                w->show();
                QVERIFY(QTest::qWaitForWindowExposed(w));
            }
            if (away && away->status().phase == boardsim::Phase::Away)
                away->replug(boardsim::Mode::Loader); // not in a later test
        });
        const QString folder = files.filePath(QString("close-%1").arg(QTest::currentDataTag()));
        boardsim::Board *board = nullptr;
        boardsim::Board *queued = nullptr;
        if (command == "download") {
            away = &plug("kind=K7r,mode=rom,reenum-ms=60000", INIT_TYPE_USB);
            QTest::mouseClick(w->downloadButton, Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return w->awaited_tags.size() == 1; }, 20000));
        }
        if (command == "test") {
            // 2000 bytes at 2000 ms a word (the longest interval): over
            // sixteen minutes. The close comes early in the first word's
            // interval (rows before left their own round lines in the log).
            board = &plug("kind=K7r,mode=rom", INIT_TYPE_USB);
            const int rounds_before = w->logTextEdit->toPlainText().count("Memory test round 1");
            QVERIFY(run_wizard(*board, memory_test("2000", "1", "2000")));
            QTRY_VERIFY(w->logTextEdit->toPlainText().count("Memory test round 1") > rounds_before);
        } else {
            // A board that does not join a download ("StOp") when one runs.
            board = &plug(away ? "kind=K7r,mode=loader,info=StOp" : "kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
            hold_command(*board, folder);
        }
        if (command == "queued") {
            queued = &plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
            QVERIFY(run_wizard(*queued, partition_table_read(folder)));
            queued->clear_transcript();
        }
        QCOMPARE(w->downloading, away != nullptr);

        // A saved choice changed before the close (the view keeps showing
        // every line).
        const int level = (ZorvUsbSetting().get_message_level() + 1) % w->msgLevelCombobox->count();
        w->msgLevelCombobox->setCurrentIndex(level);
        w->logTextEdit->set_log_level(LOG_LEVEL_DEBUG);
        const QByteArray before = saved_settings();
        const int stops_before = w->logTextEdit->toPlainText().count("is stopped!");

        bool seen = false;
        QString text;
        bool no_is_default = false;
        // The stop: from the Yes to the end of the commands that run then,
        // as their own threads see it (what the window does meanwhile on a
        // busy machine is no part of it).
        QElapsedTimer clock;
        std::atomic<qint64> stopped_after{-1};
        answer_next_box(yes ? QMessageBox::Yes : QMessageBox::No, &text, &seen, [&](QMessageBox *box) {
            no_is_default = box->defaultButton() == box->button(QMessageBox::No)
                            && box->escapeButton() == box->button(QMessageBox::No);
            if (command == "unplugged") {
                // The board leaves while the question is open: its command
                // ends by itself.
                board->unplug();
                (void)QTest::qWaitFor([&] { return w->manager->sessions().isEmpty(); }, 10000);
            }
            for (const ZorvUsbSession *record : w->manager->sessions()) {
                if (record->type != SESSION_TYPE_ZORBOOT || record->state != SESSION_STATE_STARTED)
                    continue;
                auto *session = static_cast<ZorvUsbZorbootSession *>(record->session);
                connect(session, &ZorvUsbZorbootSession::finished, session, [&](bool, int) {
                    const qint64 at = clock.elapsed();
                    qint64 seen_at = stopped_after.load();
                    while (at > seen_at && !stopped_after.compare_exchange_weak(seen_at, at)) {
                    }
                }, Qt::DirectConnection);
            }
            clock.start();
        });
        const bool closed_at_once = w->close();
        QVERIFY(seen);
        QCOMPARE(text, QString("A board command is running. Stop it and close the program?"));
        QVERIFY(no_is_default);
        if (command == "unplugged")
            QVERIFY(w->manager->sessions().isEmpty());

        if (!yes) {
            QVERIFY(!closed_at_once);
            QVERIFY(w->isVisible());
            QVERIFY(w->boardGroupBox->isEnabled());
            QCOMPARE(saved_settings(), before); // nothing of the refused close was saved
            if (command != "unplugged") {
                QCOMPARE(w->manager->sessions().size(), queued ? 2 : 1);
                QTest::qWait(300); // a stop would be logged and drained by now
                QCOMPARE(w->logTextEdit->toPlainText().count("is stopped!"), stops_before);
            }
            return; // cleanup unplugs the boards, which ends their commands
        }

        if (away) {
            // The return wait ends before the stopped command has: the
            // download ends, and what the close turned off stays off.
            QVERIFY(w->manager->zorboot_command_running());
            w->on_board_return_wait_expired();
            QVERIFY(!w->downloading);
            QVERIFY(!w->preHookCmdFrame->isEnabled());
            QVERIFY(!w->boardInfoFrame->isEnabled());
        }

        // Yes: the window stays, its inputs off, until the commands have
        // ended; then it closes as any close does.
        QCOMPARE(closed_at_once, command == "unplugged");
        if (!closed_at_once) {
            QVERIFY(w->isVisible());
            QVERIFY(!w->boardGroupBox->isEnabled());
            QVERIFY(!w->boardsListFrame->isEnabled());
        }
        QVERIFY(QTest::qWaitFor([&] { return !w->isVisible(); }, 10000));
        QVERIFY(w->manager->sessions().isEmpty());
        // The stop ends the memory test's interval at once, and a wait for
        // data within its slice (250 ms): a sleep through the rest of the
        // interval, or a wait for data in one piece, takes well over a
        // second.
        if (command != "unplugged") {
            QVERIFY(stopped_after.load() >= 0);
            QVERIFY2(stopped_after.load() < 750, qPrintable(QString::number(stopped_after.load())));
        }
        QCOMPARE(ZorvUsbSetting().get_message_level(), level);
        QVERIFY(w->boardGroupBox->isEnabled()); // a window shown again is whole
        if (command != "unplugged")
            QTRY_VERIFY(logged("The board command on " + node_of(*board) + " is stopped!"));
        QVERIFY(!QFileInfo::exists(folder + "/K7r_ptb.bin")); // no file of a read cut short
        if (queued) {
            // The queued command never reached its board.
            for (const boardsim::TranscriptEntry &entry : queued->transcript())
                QVERIFY2(entry.kind != boardsim::EntryKind::BulkOut && entry.kind != boardsim::EntryKind::BulkIn,
                         boardsim::to_json(entry).c_str());
            QTRY_VERIFY(logged("The board command on " + node_of(*queued) + " is stopped!"));
        }
    }

    void an_automatic_download_is_for_the_chosen_kind_only_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("programmed");
        // Boards that restarted in their boot loader with a download to finish.
        QTest::addColumn<QString>("meanwhile"); // "download": another board downloads when it
                                                // arrives; "command": another board's command
                                                // holds the bus; "no firmware": none is chosen
        QTest::addColumn<QString>("line");      // what the log says of it ("%1" its node), once
        QTest::addColumn<int>("level");
        const QString other_kind = "%1 restarted to go on with its download, but its board kind is H5x Body "
                                   "Camera: choose H5x Body Camera and download again to program it.";
        QTest::newRow("the chosen kind") << "kind=K7r,mode=loader,info=AuTo" << true << "" << "" << 0;
        QTest::newRow("another kind") << "kind=H5x,mode=loader,info=AuTo" << false << "" << other_kind
                                      << int(LOG_LEVEL_WARN);
        QTest::newRow("another kind, during a download")
            << "kind=H5x,mode=loader,info=AuTo" << false << "download" << other_kind << int(LOG_LEVEL_WARN);
        QTest::newRow("the chosen kind, behind a board command")
            << "kind=K7r,mode=loader,info=AuTo" << true << "command"
            << "The automatic download of %1 waits for the board commands to end." << int(LOG_LEVEL_NOTICE);
        QTest::newRow("the chosen kind, no firmware chosen")
            << "kind=K7r,mode=loader,info=AuTo" << false << "no firmware"
            << "%1 restarted to go on with its download, but no firmware is chosen: choose one and download "
               "again to program it."
            << int(LOG_LEVEL_WARN);
    }
    void an_automatic_download_is_for_the_chosen_kind_only()
    {
        QFETCH(QString, spec);
        QFETCH(bool, programmed);
        QFETCH(QString, meanwhile);
        QFETCH(QString, line);
        QFETCH(int, level);
        auto restore = qScopeGuard([&] {
            ZorvUsbZorbootSession::set_data_read_timeout(ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS);
            w->fileComboBox->setCurrentIndex(w->fileComboBox->findText(firmware));
            w->log_timer->start();
        });
        boardsim::Board *other = nullptr;
        if (meanwhile == "download") {
            other = &plug("kind=K7r,mode=loader,program-ms=1500", INIT_TYPE_ZORBOOT);
            QTest::mouseClick(w->downloadButton, Qt::LeftButton);
            QVERIFY(w->downloading);
        } else if (meanwhile == "command") {
            other = &plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
            hold_command(*other);
        } else if (meanwhile == "no firmware") {
            w->fileComboBox->setCurrentIndex(-1);
        }
        // The lines of the board's arrival, with their levels, as they are queued.
        w->log_timer->stop();
        boardsim::Board &board = plug(spec.toStdString(), INIT_TYPE_ZORBOOT);
        QList<int> levels;
        bool waiting = false;
        {
            QMutexLocker guard(&w->log_mutex);
            for (const ZorvLogEntry *entry : qAsConst(w->log_queue)) {
                if (!line.isEmpty() && entry->text.endsWith(line.arg(node_of(board))))
                    levels.append(entry->level);
                waiting = waiting || entry->text.contains("waits for the board commands");
            }
        }
        w->log_timer->start();
        QCOMPARE(levels, line.isEmpty() ? QList<int>() : QList<int>{level});
        QCOMPARE(waiting, meanwhile == "command");
        if (meanwhile == "command") {
            QVERIFY(w->downloading);
            other->unplug(); // its command ends; the download goes on
        } else if (other) {
            QVERIFY(w->downloading);
            QVERIFY(wait_download_end());
            QCOMPARE(other->report().programs.size(), size_t(1));
        }
        if (programmed) {
            QVERIFY(w->downloading);
            QVERIFY(wait_download_end());
            QCOMPARE(board.report().programs.size(), size_t(1));
            QCOMPARE(board.report().programs[0].crc32, crc_of(sent_image()));
            return;
        }
        QVERIFY(!w->downloading);
        QCOMPARE(status(board), QString("Ready"));
        QTest::qWait(300);
        QVERIFY(w->manager->sessions().isEmpty());
        QVERIFY(board.report().programs.empty());
        QVERIFY(!logged("Failed loading file"));
    }

    void a_board_back_after_the_return_wait_gave_up_waits_for_its_kind()
    {
        // An H5x download whose board takes its time to come back in its
        // boot loader after DRAM initialisation.
        choose("H5x Body Camera");
        drop_firmware(firmware);
        auto restore = qScopeGuard([&] {
            if (w->downloading)
                w->on_board_return_wait_expired();
            choose("K7r");
        });
        boardsim::Board &board = plug("kind=H5x,mode=rom,reenum-ms=3000", INIT_TYPE_USB);
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        QVERIFY(QTest::qWaitFor([&] { return w->return_timer->isActive(); }, 20000));
        QCOMPARE(w->return_timer->interval(), 120000); // two minutes: longer than any reboot wait
        QCOMPARE(w->awaited_tags.size(), 1);
        QVERIFY(w->downloading);

        w->on_board_return_wait_expired(); // as the wait ends
        QVERIFY(!w->downloading);
        QVERIFY(!w->return_timer->isActive());
        QCOMPARE(w->dram_counter.loadAcquire(), 0);
        QCOMPARE(w->firmware_counter.loadAcquire(), 0);
        QCOMPARE(w->awaited_tags.size(), 0);
        QVERIFY(w->inputFrame->isEnabled());
        QTRY_VERIFY(logged("1 board(s) were not seen back in their boot loader as H5x Body Camera boards"));

        // The user moves on to another kind; then the board comes back.
        choose("K7r");
        QVERIFY(QTest::qWaitFor([&] {
            const ZorvUsbDeviceData *data = w->model->find_usb_data(node_of(board));
            return board.status().phase == boardsim::Phase::Loader && data
                   && data->device.init_type == INIT_TYPE_ZORBOOT && !status(board).isEmpty();
        }, 10000));
        QVERIFY(!w->downloading);
        QTRY_VERIFY(logged(node_of(board) + " restarted to go on with its download, but its board kind is H5x Body Camera"));
        QCOMPARE(status(board), QString("Ready"));
        QVERIFY(w->manager->sessions().isEmpty());
        QVERIFY(board.report().programs.empty());
    }

    void a_queued_command_keeps_its_wizard_button_off_when_a_download_ends_data()
    {
        QTest::addColumn<bool>("givenUp"); // the return wait given up, or a firmware session's end
        QTest::newRow("return wait given up") << true;
        QTest::newRow("firmware session's end") << false;
    }
    void a_queued_command_keeps_its_wizard_button_off_when_a_download_ends()
    {
        QFETCH(bool, givenUp);
        auto restore = qScopeGuard([&] {
            ZorvUsbZorbootSession::set_data_read_timeout(ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS);
            if (w->downloading)
                w->on_board_return_wait_expired();
        });
        // A download that ends while boards plugged in meanwhile run commands
        // ("StOp": they do not join it): one command holds the queue, the
        // other waits behind it.
        boardsim::Board &target = givenUp ? plug("kind=K7r,mode=rom,reenum-ms=3000", INIT_TYPE_USB)
                                          : plug("kind=K7r,mode=loader,program-ms=1500", INIT_TYPE_ZORBOOT);
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        if (givenUp)
            QVERIFY(QTest::qWaitFor([&] { return w->return_timer->isActive(); }, 20000));
        else
            QVERIFY(QTest::qWaitFor([&] { return !w->manager->sessions().isEmpty()
                                                 && w->manager->sessions()[0]->state
                                                        == SESSION_STATE_TRANSFER_DONE; }, 20000));
        boardsim::Board &holder = plug("kind=K7r,mode=loader,info=StOp", INIT_TYPE_ZORBOOT);
        boardsim::Board &queued = plug("kind=K7r,mode=loader,info=StOp", INIT_TYPE_ZORBOOT);
        hold_command(holder);
        QVERIFY(run_wizard(queued, partition_table_read()));
        const auto waiting = [&] {
            for (const ZorvUsbSession *record : w->manager->sessions())
                if (record->node == node_of(queued))
                    return record->state == SESSION_STATE_QUEUED;
            return false;
        };
        QVERIFY(waiting());
        QCOMPARE(stage(queued), int(PROG_STAGE_IDLE));

        if (givenUp)
            w->on_board_return_wait_expired();
        QVERIFY(wait_download_end());
        QVERIFY(!w->downloadButton->isEnabled()); // commands wait: no download yet
        QVERIFY(!wizard_button(holder)->isEnabled());
        QVERIFY(!wizard_button(queued)->isEnabled());
        QVERIFY(waiting());

        // The holder leaves: the queued command runs, and its button comes back.
        holder.unplug();
        QVERIFY(wait_command_end(queued));
        QVERIFY(wizard_button(queued)->isEnabled());
        if (givenUp) // the board comes back in its boot loader, for a download of its own
            QVERIFY(QTest::qWaitFor([&] { return target.report().programs.size() == 1 && !w->downloading; },
                                    kDownloadTimeoutMs));
    }

    void a_download_leaves_boards_with_a_command_alone_data()
    {
        QTest::addColumn<QString>("queuedSpec"); // the board whose command waits its turn
        QTest::newRow("boot-loader board, partition read") << "kind=K7r,mode=loader";
        QTest::newRow("boot-ROM board, memory read") << "kind=K7r,mode=rom";
    }
    void a_download_leaves_boards_with_a_command_alone()
    {
        QFETCH(QString, queuedSpec);
        auto restore = qScopeGuard([] {
            ZorvUsbZorbootSession::set_data_read_timeout(ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS);
        });
        const bool rom = queuedSpec.contains("rom");
        const QString folder = files.filePath(rom ? "busy-rom" : "busy");
        const QString result = folder + (rom ? "/K7r_mem_at_0x80200000_4096bytes.bin" : "/K7r_ptb.bin");
        // A long command on one board, a command queued on another, and a
        // board that arrives meanwhile.
        boardsim::Board &holder = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        boardsim::Board &queued = plug(queuedSpec.toStdString(), rom ? INIT_TYPE_USB : INIT_TYPE_ZORBOOT);
        hold_command(holder);
        QVERIFY(run_wizard(queued, rom ? std::function<void(ZorvZorbootWizard *)>([&](ZorvZorbootWizard *wizard) {
                                             if (!wizard->checkBtnMemRead->isChecked())
                                                 QTest::mouseClick(wizard->checkBtnMemRead, Qt::LeftButton);
                                             wizard->memAddrLineEdit->setText("0x80200000");
                                             wizard->memLenLineEdit->setText("4096");
                                             wizard->saveLocationLineEdit->setText(folder);
                                         })
                                       : partition_table_read(folder)));
        boardsim::Board &idle = plug("kind=K7r,mode=loader,program-ms=3000", INIT_TYPE_ZORBOOT);
        QVERIFY(!w->downloadButton->isEnabled()); // not while commands wait

        // A start as the wizard's choice of another boot loader makes one.
        w->on_download_button_clicked();
        QVERIFY(w->downloading);
        QCOMPARE(w->download_nodes, QSet<QString>{node_of(idle)});

        // The queued command runs once the holder leaves, and ends during
        // the download (the window has handled its end when the manager has
        // none left): its wizard button stays off until the download ends.
        holder.unplug();
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(result) && !w->manager->zorboot_command_running(); },
                                10000));
        QCOMPARE(stage(queued), int(PROG_STAGE_IDLE));
        QVERIFY(w->downloading);
        QVERIFY(!wizard_button(queued)->isEnabled());
        QCOMPARE(status(queued), QString("Ready"));
        QVERIFY(wait_download_end());
        QVERIFY(wizard_button(queued)->isEnabled());
        QCOMPARE(idle.report().programs.size(), size_t(1));
        QVERIFY(queued.report().programs.empty());
        QCOMPARE(queued.report().jumps, 0u); // no DRAM initialisation of a download either
        QVERIFY(holder.report().programs.empty());
    }

    void a_command_bar_follows_its_job_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("job");
        QTest::newRow("memory test") << "kind=K7r,mode=rom" << "test";
        QTest::newRow("memory dump") << "kind=K7r,mode=rom" << "dump";
        QTest::newRow("partition read") << "kind=K7r,mode=loader" << "read";
    }
    void a_command_bar_follows_its_job()
    {
        QFETCH(QString, spec);
        QFETCH(QString, job);
        boardsim::Board &board = plug(spec.toStdString(), spec.contains("rom") ? INIT_TYPE_USB : INIT_TYPE_ZORBOOT);
        const QString folder = files.filePath("bar-" + job);
        std::function<void(ZorvZorbootWizard *)> fill;
        if (job == "test") {
            fill = memory_test("64", "2", "100"); // 32 words, 100 ms each
        } else if (job == "dump") {
            fill = [folder](ZorvZorbootWizard *wizard) {
                if (!wizard->checkBtnMemRead->isChecked())
                    QTest::mouseClick(wizard->checkBtnMemRead, Qt::LeftButton);
                wizard->memAddrLineEdit->setText(QString::number(kDumpAddress, 16));
                wizard->memLenLineEdit->setText(QString::number(kDumpWords * 4)); // one request a word
                wizard->saveLocationLineEdit->setText(folder);
            };
        } else {
            // Three pieces; the board holds back the second for a second.
            board.set_partition(10, pattern(700000));
            boardsim::Fault slow;
            slow.kind = boardsim::FaultKind::Timeout;
            slow.endpoint = boardsim::Endpoint::BulkIn;
            slow.skip = 2; // the answer to "Ready To Send" and the first piece pass
            slow.count = 4;
            board.add_fault(slow);
            fill = [folder](ZorvZorbootWizard *wizard) {
                if (wizard->checkBtnMemRead->isChecked())
                    QTest::mouseClick(wizard->checkBtnMemRead, Qt::LeftButton);
                wizard->checkBtnBst->setChecked(true);
                wizard->saveLocationLineEdit->setText(folder);
            };
        }

        // The dump's words that the board has answered: its read requests
        // in the dump's range.
        const auto words_answered = [&board] {
            int words = 0;
            for (const boardsim::TranscriptEntry &entry : board.transcript()) {
                // The address's high half in the request's value, its low half in its index.
                const uint32_t at = uint32_t(entry.setup[2] | entry.setup[3] << 8) << 16
                                    | uint32_t(entry.setup[4] | entry.setup[5] << 8);
                if (entry.kind == boardsim::EntryKind::Control && entry.setup[0] == 0xC0 && entry.result == "ok"
                    && at >= kDumpAddress && at < kDumpAddress + kDumpWords * 4)
                    ++words;
            }
            return words;
        };
        // What the row shows, at each change, with the words answered then.
        struct Sample { qint64 ms; int stage; int progress; int answered; };
        std::vector<Sample> samples;
        QElapsedTimer clock;
        clock.start();
        const QMetaObject::Connection watch = connect(w->model, &QAbstractItemModel::dataChanged, this, [&] {
            const int row = w->model->row_of(node_of(board));
            samples.push_back({clock.elapsed(), stage(board),
                               w->model->index(row, COLUMN_PROGRESS).data(Qt::UserRole).toInt(),
                               job == "dump" ? words_answered() : 0});
        });
        // Each share the dump's session reports, with the words the board had
        // answered when it made the report (in the session's own thread).
        QMutex reports_mutex;
        QList<QPair<int, int>> reports;
        const QMetaObject::Connection added = connect(w->manager, &ZorvUsbDevManager::session_added, this,
                                                      [&](ZorvUsbSession *record) {
            auto *session = qobject_cast<ZorvUsbZorbootSession *>(record->session);
            if (!session || job != "dump")
                return;
            connect(session, QOverload<char *, ZorvUsbProgStage, int>::of(&ZorvUsbZorbootSession::update_session_progress),
                    session, [&](char *, ZorvUsbProgStage reported, int share) {
                        if (reported != PROG_STAGE_TRANSFER_PROGRESS)
                            return;
                        const int answered = words_answered();
                        QMutexLocker hold(&reports_mutex);
                        reports.append({share, answered});
                    }, Qt::DirectConnection);
        });
        auto unwatch = qScopeGuard([&] {
            disconnect(watch);
            disconnect(added);
        });
        QVERIFY(run_wizard(board, fill));
        QVERIFY(wait_command_end(board));
        QCOMPARE(status(board), QString("Ready")); // no failure

        // The job: from its first report of its share to its end.
        const auto first = std::find_if(samples.begin(), samples.end(),
                                        [](const Sample &x) { return x.stage == PROG_STAGE_TRANSFER_PROGRESS; });
        QVERIFY(first != samples.end());
        const auto end = std::find_if(first, samples.end(),
                                      [](const Sample &x) { return x.stage != PROG_STAGE_TRANSFER_PROGRESS; });
        QVERIFY(end != samples.end());
        int shown = 0;
        for (auto x = first; x != end; ++x) {
            QVERIFY2(x->progress >= shown && x->progress < 100, qPrintable(QString::number(x->progress)));
            shown = x->progress;
        }
        // The job's time ends with its last report: what comes after it (a
        // dump's listing in the log, its file) is no share of the words.
        const qint64 length = (end - 1)->ms - first->ms;
        // The bar at a share of the job's time: the last change before it.
        const auto at = [&](double share) {
            const qint64 ms = first->ms + qint64(share * double(length));
            return (std::find_if(first, end, [ms](const Sample &x) { return x.ms > ms; }) - 1)->progress;
        };
        if (job == "read") {
            // Its size is known item by item: it rises with each piece and
            // waits below full while the board holds one back.
            QVERIFY2(at(0.5) > 5 && at(0.5) < 90, qPrintable(QString::number(at(0.5))));
            QVERIFY2((end - 1)->progress >= 90, qPrintable(QString::number((end - 1)->progress)));
            return;
        }
        if (job == "dump") {
            // The dump's requests have no pace of the board's own: on a busy
            // machine they, and the window's handling of their reports, come
            // in bursts. The bar is held to the words instead: it never runs
            // ahead of the words the board has answered, each report is made
            // within a step of the words done then, and the bar rises in a
            // step for each of them, to the last one.
            const auto share_of = [](int words) { return words * 100 / kDumpWords; };
            std::set<int> shown_values;
            for (auto x = first; x != end; ++x) {
                QVERIFY2(x->progress <= share_of(x->answered),
                         qPrintable(QString("%1 with %2 words answered").arg(x->progress).arg(x->answered)));
                shown_values.insert(x->progress);
            }
            QMutexLocker hold(&reports_mutex);
            QVERIFY(!reports.isEmpty());
            for (const QPair<int, int> &report : qAsConst(reports))
                QVERIFY2(report.first <= share_of(report.second) && report.first >= share_of(report.second) - 1,
                         qPrintable(QString("%1 reported with %2 words answered").arg(report.first).arg(report.second)));
            QVERIFY2(shown_values.size() >= 90, qPrintable(QString::number(shown_values.size())));
            QCOMPARE((end - 1)->progress, reports.last().first);
            return;
        }
        // The share of the time.
        for (double share : {0.25, 0.5, 0.75})
            QVERIFY2(qAbs(at(share) - int(share * 100)) <= 10,
                     qPrintable(QString("%1 at %2 of %3 ms").arg(at(share)).arg(share).arg(length)));
    }

    void a_failed_board_can_be_examined_after_the_download()
    {
        // Every answer to the first command says it failed: the board stays.
        boardsim::Board &board = plug("kind=K7r,mode=loader,fault=bad-status:cmd=0:count=0", INIT_TYPE_ZORBOOT);
        QVERIFY(wizard_button(board)->isEnabled());
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        QVERIFY(!wizard_button(board)->isEnabled());
        QVERIFY(wait_download_end());
        QCOMPARE(stage(board), int(PROG_STAGE_FAILED));
        QCOMPARE(status(board), QString("Failed"));
        QVERIFY(board.report().programs.empty());
        QVERIFY(wizard_button(board)->isEnabled());
    }

    // A boot-ROM board slow to leave after its jump: the wait for it ends in
    // the session just as it leaves, ahead of the news of its leaving. The
    // board, back in its boot loader, goes on with the download; the failure
    // reported afterwards leaves its firmware session counted, and the
    // download ends with that session, not before it.
    void a_failure_reported_after_its_board_came_back_waits_for_its_firmware()
    {
        // Shared with the session's thread, which may outlive a failed test
        // in it; released on every path.
        const auto session_held = std::make_shared<QSemaphore>();
        bool held = true;
        // What the window holds once it has taken the failure in: connected
        // after the window's own slot, so called right after it.
        bool downloading_after_failure = false;
        int count_after_failure = -1;
        const QMetaObject::Connection after_failure = connect(
            w->manager, &ZorvUsbDevManager::dram_session_finished, this, [&](bool result, int) {
                if (!result) {
                    downloading_after_failure = w->downloading;
                    count_after_failure = w->dram_counter.loadAcquire();
                }
            });
        auto restore = qScopeGuard([&] {
            if (held)
                session_held->release();
            disconnect(after_failure);
        });
        // Its firmware session fails its first command: the board stays.
        boardsim::Board &board = plug("kind=K7r,mode=rom,leave-ms=1000,fault=bad-status:cmd=0:count=0",
                                      INIT_TYPE_USB);
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);

        // Once the jump is answered, the session's thread is held, and the
        // end of its wait comes first in its queue.
        QObject *session = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            for (const ZorvUsbSession *record : w->manager->sessions())
                if (record->type == SESSION_TYPE_DRAM_INIT && board.report().jumps == 1)
                    session = record->session;
            return session != nullptr;
        }, 20000));
        QVERIFY(QMetaObject::invokeMethod(session, [session_held] { session_held->acquire(); }, Qt::QueuedConnection));
        QVERIFY(QMetaObject::invokeMethod(session, "usb_reinit_timeout", Qt::QueuedConnection));

        // The board leaves and comes back, and goes on with the download.
        QVERIFY(board.wait_arrivals(2, boardsim::Millis(10000)));
        QVERIFY(QTest::qWaitFor([&] { return w->download_nodes.contains(node_of(board)); }, 10000));
        QVERIFY(w->manager->session_nodes().contains(node_of(board)));
        QVERIFY(!wizard_button(board)->isEnabled());

        // The failed initialisation takes off its own session only: the
        // board's firmware session is still to come.
        session_held->release();
        held = false;
        QVERIFY(QTest::qWaitFor([&] { return count_after_failure >= 0; }, 10000));
        QVERIFY(downloading_after_failure);
        QCOMPARE(count_after_failure, 1);

        // The download ends with the firmware session's failure, and the
        // failed board may be examined with the wizard.
        QVERIFY(wait_download_end());
        QVERIFY(QTest::qWaitFor([&] { return w->manager->sessions().isEmpty(); }, 20000));
        QCOMPARE(stage(board), int(PROG_STAGE_FAILED));
        QCOMPARE(status(board), QString("Failed"));
        QVERIFY(wizard_button(board)->isEnabled());
        QVERIFY(w->downloadButton->isEnabled());
        QVERIFY(board.report().programs.empty());
    }

    // Reads through a boot loader need no DRAM set-up: they run for a board
    // of unknown kind too, its files named for no kind.
    void wizard_reads_memory_and_partitions_into_files_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("kind"); // the files' names begin with it
        QTest::newRow("a K7r board") << "kind=K7r,mode=loader" << "K7r";
        QTest::newRow("a board of unknown kind") << "kind=K7r,mode=loader,id=0" << "Unknown";
    }
    void wizard_reads_memory_and_partitions_into_files()
    {
        QFETCH(QString, spec);
        QFETCH(QString, kind);
        boardsim::Board &board = plug(spec.toStdString(), INIT_TYPE_ZORBOOT);
        const std::vector<uint8_t> memory = pattern(4096);
        board.write_memory(kK7rDramStart + 0x200000, memory);
        const QString folder = files.filePath("dumps-" + kind);
        QVERIFY(run_wizard(board, [&](ZorvZorbootWizard *wizard) {
            if (!wizard->checkBtnMemRead->isChecked())
                QTest::mouseClick(wizard->checkBtnMemRead, Qt::LeftButton);
            wizard->memAddrLineEdit->setText("0x80200000");
            wizard->memLenLineEdit->setText("4096");
            wizard->checkBtnPtb->setChecked(true);
            wizard->saveLocationLineEdit->setText(folder);
        }));
        QVERIFY(!wizard_button(board)->isEnabled());
        QVERIFY(wait_command_end(board));
        QVERIFY(wizard_button(board)->isEnabled());
        QFile dump(folder + "/" + kind + "_mem_at_0x80200000_4096bytes.bin");
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QCOMPARE(dump.readAll(), QByteArray(reinterpret_cast<const char *>(memory.data()), 4096));
        QCOMPARE(QFileInfo(folder + "/" + kind + "_ptb.bin").size(), qint64(4096));
        // With memory ticked every request of the run carries the address
        // and length, the partition requests too: the board takes them.
        const std::vector<std::string> errors = board.report().protocol_errors;
        QVERIFY2(errors.empty(), errors.empty() ? "" : errors.front().c_str());
    }

    void wizard_tests_the_memory_of_a_boot_rom_board()
    {
        boardsim::Board &board = plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        QVERIFY(run_wizard(board, memory_test("64", "2", "100")));
        QVERIFY(QTest::qWaitFor([&] { return w->manager->sessions().isEmpty() && logged("Memory test round 2"); },
                                30000));
        QVERIFY(!logged("Failed to read data from address"));
    }

    void wizard_open_while_its_board_leaves()
    {
        boardsim::Board &board = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        const QString node = node_of(board);
        bool seen = false;
        on_next_modal([&](QWidget *modal) {
            if (qobject_cast<ZorvZorbootWizard *>(modal))
                board.unplug(); // the wizard closes when the row goes
        }, &seen);
        wizard_button(board)->click();
        QVERIFY(seen);
        QCOMPARE(w->model->row_of(node), -1);
        QVERIFY(w->manager->sessions().isEmpty());
        QTRY_VERIFY(logged(node + " left the bus while the wizard was open"));
    }

    void wizard_reading_into_a_folder_that_cannot_be_made_fails()
    {
        boardsim::Board &board = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        const QString folder = firmware + "/dumps"; // under a file
        QVERIFY(run_wizard(board, partition_table_read(folder)));
        QVERIFY(wait_command_end(board));
        QTRY_VERIFY(logged("Cannot create the folder " + QDir::toNativeSeparators(folder)));
        QCOMPARE(status(board), QString("Failed"));
        QCOMPARE(w->model->index(w->model->row_of(node_of(board)), COLUMN_STATUS).data(Qt::ForegroundRole)
                     .value<QBrush>().color(), QColor("#BC0003"));
        QVERIFY(wizard_button(board)->isEnabled());
        QVERIFY(w->downloadButton->isEnabled());
        // The file in the way is left as it was, and the folder that could
        // not be made is not kept as the wizard's save location.
        QFile in_the_way(firmware);
        QVERIFY(in_the_way.open(QIODevice::ReadOnly));
        QCOMPARE(in_the_way.readAll(), image);
        QVERIFY(ZorvUsbSetting().get_save_path() != folder);
    }

    void wizard_choosing_a_boot_loader_while_its_board_leaves()
    {
        boardsim::Board &board = plug("kind=K7r,mode=rom", INIT_TYPE_USB);
        const QString node = node_of(board);
        const QString bld = files.filePath("alt-bld.bin");
        QVERIFY(write_file(bld, QByteArray(256, '\x42')));
        bool seen = false;
        bool chooser_seen = false;
        bool row_gone = false;
        on_next_modal([&](QWidget *modal) {
            auto *wizard = qobject_cast<ZorvZorbootWizard *>(modal);
            if (!wizard)
                return;
            // The boot-loader frame is open while no memory box is checked.
            for (QCheckBox *box : {wizard->checkBtnMemRead, wizard->checkBtnMemTest})
                if (box->isChecked())
                    QTest::mouseClick(box, Qt::LeftButton);
            on_next_dialog<QFileDialog>([&](QFileDialog *dialog) {
                // The board leaves while the user looks for a file; its row
                // and record go.
                board.unplug();
                row_gone = QTest::qWaitFor([&] { return w->model->row_of(node) < 0; }, 10000);
                // Typed into the name field, which selectFile leaves alone
                // once it has the focus.
                if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit"))
                    name->setText(bld);
                else
                    dialog->selectFile(bld);
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }, &chooser_seen);
            wizard->btnFindBld->click();
        }, &seen);
        wizard_button(board)->click();
        QVERIFY(seen);
        QVERIFY(chooser_seen);
        QVERIFY(row_gone);
        // The choice is kept for the kind; no record of a row that went is
        // written (the sanitizer run sees any write).
        QCOMPARE(ZorvUsbSetting().get_bld_path("K7r"), QFileInfo(bld).absoluteFilePath());
        QVERIFY(!w->downloading);
        QVERIFY(w->manager->sessions().isEmpty());
        QTRY_VERIFY(logged(node + " left the bus while the wizard was open"));
        w->wizard->lineEditBld->clear();
    }

    // A memory read or test with an empty address or length, or a range
    // past 4 GiB, a memory test with empty rounds or below the DRAM start,
    // and any read without a save location, is not started, and the log
    // says what is wrong; a partition read beside it runs.
    void wizard_memory_jobs_need_an_address_and_a_length_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("length");
        QTest::addColumn<QString>("rounds");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<uint>("command"); // what is left to do
        QTest::addColumn<bool>("located"); // a save location given
        QTest::addColumn<bool>("idless");  // a kind without Id in the catalogue

        QTest::newRow("read, no address")
            << "kind=K7r,mode=rom" << "read" << "" << "4096" << ""
            << "The memory read is not started: the address is empty!" << 0u << true << false;
        QTest::newRow("test, no length")
            << "kind=K7r,mode=rom" << "test" << "0x80400000" << "" << "1"
            << "The memory test is not started: the length is 0!" << 0u << true << false;
        QTest::newRow("test, neither")
            << "kind=K7r,mode=rom" << "test" << "" << "" << "1"
            << "The memory test is not started: the address is empty and the length is 0!" << 0u << true << false;
        QTest::newRow("test, no rounds")
            << "kind=K7r,mode=rom" << "test" << "0x80400000" << "64" << ""
            << "The memory test is not started: the rounds are empty!" << 0u << true << false;
        QTest::newRow("test, no length and no rounds")
            << "kind=K7r,mode=rom" << "test" << "0x80400000" << "" << ""
            << "The memory test is not started: the length is 0, and the rounds are empty!" << 0u << true << false;
        QTest::newRow("read with the partition table, no length")
            << "kind=K7r,mode=loader" << "read" << "0x80400000" << "" << ""
            << "The memory read is not started: the length is 0!" << 0x80u << true << false;
        QTest::newRow("read, past 4 GiB")
            << "kind=K7r,mode=rom" << "read" << "FFFFFFF8" << "16" << ""
            << "The memory read is not started: 16 bytes from 0xfffffff8 pass the end of the 4 GiB address space!"
            << 0u << true << false;
        QTest::newRow("test, past 4 GiB")
            << "kind=K7r,mode=rom" << "test" << "0xFFFFFFF8" << "16" << "1"
            << "The memory test is not started: 16 bytes from 0xfffffff8 pass the end of the 4 GiB address space!"
            << 0u << true << false;
        QTest::newRow("test, below the DRAM start")
            << "kind=K7r,mode=rom" << "test" << "0x70000000" << "64" << "1"
            << "The memory test is not started: 0x70000000 lies below the DRAM start 0x80000000!" << 0u << true << false;
        // No board.conf names its product: its DRAM start is not known, and
        // a kind without Id (0 like the board's) is not its kind. A read in
        // the boot ROM sets up its DRAM first.
        const QString unknown = "the board kind of <node> is unknown, so is its DRAM start!";
        for (const bool idless : {false, true}) {
            QTest::newRow(idless ? "test, a board of unknown kind beside a kind without Id"
                                 : "test, a board of unknown kind")
                << "kind=K7r,mode=rom,product=0x0099" << "test" << "0x70000000" << "64" << "1"
                << "The memory test is not started: " + unknown << 0u << true << idless;
            QTest::newRow(idless ? "read, a boot-ROM board of unknown kind beside a kind without Id"
                                 : "read, a boot-ROM board of unknown kind")
                << "kind=K7r,mode=rom,product=0x0099" << "read" << "0x70000000" << "16" << ""
                << "The memory read is not started: " + unknown << 0u << true << idless;
        }
        QTest::newRow("reads, no save location")
            << "kind=K7r,mode=loader" << "read" << "0x80400000" << "64" << ""
            << "Nothing is read: the save location is empty!" << 0u << false << false;
    }

    void wizard_memory_jobs_need_an_address_and_a_length()
    {
        QFETCH(QString, board);
        QFETCH(QString, job);
        QFETCH(QString, address);
        QFETCH(QString, length);
        QFETCH(QString, rounds);
        QFETCH(QString, warning);
        QFETCH(uint, command);
        QFETCH(bool, located);
        QFETCH(bool, idless);

        use_kind_without_id(idless);
        auto restore = qScopeGuard([&] { use_kind_without_id(false); });
        const bool loader = board.contains("mode=loader");
        boardsim::Board &plugged = plug(board.toStdString(), loader ? INIT_TYPE_ZORBOOT : INIT_TYPE_USB);
        const QString folder = files.filePath(QString("range-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        w->logTextEdit->clear();
        QVERIFY(run_wizard(plugged, [&](ZorvZorbootWizard *wizard) {
            QCheckBox *box = job == "read" ? wizard->checkBtnMemRead : wizard->checkBtnMemTest;
            if (!box->isChecked())
                QTest::mouseClick(box, Qt::LeftButton);
            wizard->memAddrLineEdit->setText(address);
            wizard->memLenLineEdit->setText(length);
            wizard->memTestRoundEdit->setText(rounds);
            // Earlier runs left their partitions ticked.
            for (QCheckBox *partition : {wizard->checkBtnBst, wizard->checkBtnBld, wizard->checkBtnPri,
                                         wizard->checkBtnRmd, wizard->checkBtnRom, wizard->checkBtnDsp})
                partition->setChecked(false);
            wizard->checkBtnPtb->setChecked(command & 0x80 || !located);
            wizard->saveLocationLineEdit->setText(located ? folder : QString());
        }));
        QTRY_VERIFY(logged(QString("Enabled command map is %1").arg(command)));
        QVERIFY2(logged(QString(warning).replace("<node>", node_of(plugged))), qPrintable(warning));
        if (command == 0) {
            // Nothing queued: the board is not touched and its row stays open.
            QVERIFY(w->manager->sessions().isEmpty());
            QVERIFY(wizard_button(plugged)->isEnabled());
            QCOMPARE(plugged.status().dram_inits, 0u);
        } else {
            QVERIFY(wait_command_end(plugged));
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"K7r_ptb.bin"});
        }
        QVERIFY(!logged("Memory test round"));
    }
};

QTEST_MAIN(TestWindowDownload)
#include "test_window_download.moc"

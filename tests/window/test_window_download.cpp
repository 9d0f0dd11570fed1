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
#include <QTemporaryDir>

#include <zlib.h>

#include <memory>

namespace {

const uint32_t kK7rDramStart = 0x80000000; // K7r's board.conf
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
    // commands, and presses OK; true when the wizard came up.
    bool run_wizard(boardsim::Board &board, const std::function<void(ZorvZorbootWizard *)> &fill)
    {
        bool seen = false;
        on_next_modal([&](QWidget *modal) {
            auto *wizard = qobject_cast<ZorvZorbootWizard *>(modal);
            if (!wizard)
                return;
            fill(wizard);
            wizard->buttonBox->button(QDialogButtonBox::Ok)->click();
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
    // the command runs until the board leaves the bus.
    void hold_command(boardsim::Board &board)
    {
        boardsim::Fault stuck;
        stuck.kind = boardsim::FaultKind::Timeout;
        stuck.endpoint = boardsim::Endpoint::BulkIn;
        stuck.skip = 1; // the answer to "Ready To Send" comes; the data does not
        board.add_fault(stuck);
        ZorvUsbZorbootSession::set_data_read_timeout(0); // no time limit
        QVERIFY(run_wizard(board, partition_table_read()));
        QVERIFY(QTest::qWaitFor([&] { return w->model->find_usb_data(node_of(board))->stage
                                             == PROG_STAGE_TRANSFER_PROGRESS; }, 10000));
    }
    // Until the board's command has ended and its row is idle again.
    bool wait_command_end(const boardsim::Board &board)
    {
        return QTest::qWaitFor([&] { return w->model->find_usb_data(node_of(board))->stage == PROG_STAGE_IDLE
                                            && w->manager->sessions().isEmpty(); }, 20000);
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
        for (boardsim::Board *board : bus->boards())
            if (board->status().phase != boardsim::Phase::Away)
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

    void closing_is_refused_while_downloading()
    {
        plug("kind=K7r,mode=loader,program-ms=3000", INIT_TYPE_ZORBOOT);
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        QVERIFY(!w->close()); // the timed refusal shows for 2 s
        QVERIFY(w->isVisible());
        QVERIFY(wait_download_end());
        QVERIFY(w->close());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    void closing_is_refused_while_a_board_command_runs_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("memory test") << "test";
        QTest::newRow("partition read") << "read";
    }
    void closing_is_refused_while_a_board_command_runs()
    {
        QFETCH(QString, command);
        auto restore = qScopeGuard([] {
            ZorvUsbZorbootSession::set_data_read_timeout(ZorvUsbZorbootSession::DATA_READ_TIMEOUT_MS);
        });
        boardsim::Board *board = nullptr;
        if (command == "test") {
            // 2000 bytes at the default 500 ms a word: four minutes.
            board = &plug("kind=K7r,mode=rom", INIT_TYPE_USB);
            QVERIFY(run_wizard(*board, memory_test("2000", "1", "500")));
            QTRY_VERIFY(logged("Memory test round 1"));
        } else {
            board = &plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
            hold_command(*board);
        }
        QVERIFY(!w->downloading);

        QFile settings(ZorvUsbSetting::settings_file_path());
        const QByteArray before = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
        settings.close();
        bool seen = false;
        QString text;
        on_next_modal([&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                text = box->text();
        }, &seen);
        QVERIFY(!w->close()); // the timed refusal shows for 2 s
        QVERIFY(seen);
        QVERIFY2(text.contains("a board command is running") && text.contains("unplugged"), qPrintable(text));
        QVERIFY(w->isVisible());
        QVERIFY(!w->manager->sessions().isEmpty());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QCOMPARE(settings.readAll(), before); // nothing of the refused close was saved
        settings.close();

        // Unplugging the board ends its command at once; then the window closes
        // and nothing is left for the program's end to wait for.
        QElapsedTimer clock;
        clock.start();
        board->unplug();
        QVERIFY(QTest::qWaitFor([&] { return w->manager->sessions().isEmpty(); }, 10000));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    void an_automatic_download_is_for_the_chosen_kind_only_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("programmed");
        // Boards that restarted in their boot loader with a download to finish.
        QTest::addColumn<bool>("duringDownload"); // it arrives while another board downloads
        QTest::newRow("the chosen kind") << "kind=K7r,mode=loader,info=AuTo" << true << false;
        QTest::newRow("another kind") << "kind=H5x,mode=loader,info=AuTo" << false << false;
        QTest::newRow("another kind, during a download") << "kind=H5x,mode=loader,info=AuTo" << false << true;
    }
    void an_automatic_download_is_for_the_chosen_kind_only()
    {
        QFETCH(QString, spec);
        QFETCH(bool, programmed);
        QFETCH(bool, duringDownload);
        boardsim::Board *other = nullptr;
        if (duringDownload) {
            other = &plug("kind=K7r,mode=loader,program-ms=1500", INIT_TYPE_ZORBOOT);
            QTest::mouseClick(w->downloadButton, Qt::LeftButton);
            QVERIFY(w->downloading);
        }
        boardsim::Board &board = plug(spec.toStdString(), INIT_TYPE_ZORBOOT);
        if (other) {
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
        QTRY_VERIFY(logged(node_of(board) + " restarted to go on with its download, but its board kind is H5x "
                                            "Body Camera: choose H5x Body Camera and download again to program it."));
        QCOMPARE(status(board), QString("Ready"));
        QTest::qWait(300);
        QVERIFY(w->manager->sessions().isEmpty());
        QVERIFY(board.report().programs.empty());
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
        QCOMPARE(w->pending_returns, 1);
        QVERIFY(w->downloading);

        w->on_board_return_wait_expired(); // as the wait ends
        QVERIFY(!w->downloading);
        QVERIFY(!w->return_timer->isActive());
        QCOMPARE(w->dram_counter.loadAcquire(), 0);
        QCOMPARE(w->firmware_counter.loadAcquire(), 0);
        QCOMPARE(w->pending_returns, 0);
        QVERIFY(w->inputFrame->isEnabled());
        QTRY_VERIFY(logged("1 board(s) did not come back after DRAM initialisation"));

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
        QCOMPARE(w->model->find_usb_data(node_of(queued))->stage, int(PROG_STAGE_IDLE));

        if (givenUp)
            w->on_board_return_wait_expired();
        QVERIFY(wait_download_end());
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

    void a_failed_board_can_be_examined_after_the_download()
    {
        // Every answer to the first command says it failed: the board stays.
        boardsim::Board &board = plug("kind=K7r,mode=loader,fault=bad-status:cmd=0:count=0", INIT_TYPE_ZORBOOT);
        QVERIFY(wizard_button(board)->isEnabled());
        QTest::mouseClick(w->downloadButton, Qt::LeftButton);
        QVERIFY(w->downloading);
        QVERIFY(!wizard_button(board)->isEnabled());
        QVERIFY(wait_download_end());
        QCOMPARE(w->model->find_usb_data(node_of(board))->stage, int(PROG_STAGE_FAILED));
        QCOMPARE(status(board), QString("Failed"));
        QVERIFY(board.report().programs.empty());
        QVERIFY(wizard_button(board)->isEnabled());
    }

    void wizard_reads_memory_and_partitions_into_files()
    {
        boardsim::Board &board = plug("kind=K7r,mode=loader", INIT_TYPE_ZORBOOT);
        const std::vector<uint8_t> memory = pattern(4096);
        board.write_memory(kK7rDramStart + 0x200000, memory);
        const QString folder = files.filePath("dumps");
        QVERIFY(run_wizard(board, [&](ZorvZorbootWizard *wizard) {
            QTest::mouseClick(wizard->checkBtnMemRead, Qt::LeftButton);
            wizard->memAddrLineEdit->setText("0x80200000");
            wizard->memLenLineEdit->setText("4096");
            wizard->checkBtnPtb->setChecked(true);
            wizard->saveLocationLineEdit->setText(folder);
        }));
        QVERIFY(!wizard_button(board)->isEnabled());
        QVERIFY(wait_command_end(board));
        QVERIFY(wizard_button(board)->isEnabled());
        QFile dump(folder + "/K7r_mem_at_0x80200000_4096bytes.bin");
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QCOMPARE(dump.readAll(), QByteArray(reinterpret_cast<const char *>(memory.data()), 4096));
        QCOMPARE(QFileInfo(folder + "/K7r_ptb.bin").size(), qint64(4096));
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
};

QTEST_MAIN(TestWindowDownload)
#include "test_window_download.moc"

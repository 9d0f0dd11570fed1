// The window when what lies beside the program is missing or odd: no share
// folder at all, a catalogue of one kind, a language without its flag and
// translations, and a settings file full of garbage. It starts every time,
// with the defaults.

#include "window_fixture.h"

#include "boardsim.h"

#include <QComboBox>
#include <QDir>
#include <QFile>

#include <memory>

namespace {

QString share_path()
{
    return QDir::cleanPath(app_dir_path() + "/../share/" ZORV_PACKAGE_DIR);
}

} // namespace

class TestWindowBare : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        ZorvUSB::destroy_instance();
        bus.reset();
        QDir(share_path()).removeRecursively();
        QFile::remove(ZorvUsbSetting::settings_file_path());
    }

    void starts_without_catalogue_or_translations()
    {
        QVERIFY(!QDir(share_path()).exists());
        ZorvUSB *w = ZorvUSB::instance();
        w->init();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->chipFilterComboBox->count(), 0);
        QCOMPARE(w->languageComboBox->count(), 0);
        QCOMPARE(w->languageComboBox->currentIndex(), -1);
        QVERIFY(!w->downloadButton->isEnabled());
        w->on_download_button_clicked(); // no kind chosen: nothing starts
        QVERIFY(!w->downloading);
        // No kind to take an offset: the text stays as typed, nothing is
        // logged and no default is shown.
        take_log_lines();
        w->lineEditStartOffset->setText("0x1000");
        w->on_start_offset_changed();
        QCOMPARE(w->lineEditStartOffset->text(), QString("0x1000"));
        QCOMPARE(w->lineEditStartOffset->placeholderText(), QString());
        QCOMPARE(take_log_lines(), QStringList());
        QVERIFY(w->close());
        QCOMPARE(saved_setting("Language/lang").toString(), QString());
    }

    void starts_with_one_kind_a_bare_language_and_garbage_settings()
    {
        QVERIFY(write_file(share_path() + "/platform/Q1/board.conf",
                           "[BoardInfo]\nName=Q1\nPrettyName=Q1 Board\nId=11\nProduct=f7a5/0011\n"
                           "DramStartAddress=0x40000000\nPtbVersion=0\n"));
        QVERIFY(QDir().mkpath(share_path() + "/translations/fr_FR")); // no flag, no translations
        QVERIFY(write_file(ZorvUsbSetting::settings_file_path(),
                           "\x01\x02garbage\n[MsgLevel\nMsgLevel=loud\nLanguage/lang=@@\n"
                           "WindowGeometry/position=not a geometry\nDefaultBoard=\xff\xfe\n"));
        ZorvUSB *w = ZorvUSB::instance();
        w->init();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->chipFilterComboBox->count(), 1);
        QCOMPARE(w->chipFilterComboBox->currentText(), QString("Q1 Board"));
        QCOMPARE(w->languageComboBox->count(), 1);
        QVERIFY(w->languageComboBox->itemIcon(0).pixmap(16, 16).isNull());
        QCOMPARE(w->windowTitle(), QString("Zorvane EVK Firmware Downloader"));
        QVERIFY(w->msgLevelCombobox->currentIndex() >= 0 && w->msgLevelCombobox->currentIndex() <= 4);
        QCOMPARE(w->boardConfigComboBox->count(), 0);
    }

    // A kind whose board.conf gives no DRAM start is left out, and the
    // start-up logs why in the language the window starts in.
    void kind_without_dram_start_is_reported_in_the_saved_language()
    {
        QVERIFY(write_file(share_path() + "/platform/Q1/board.conf",
                           "[BoardInfo]\nName=Q1\nPrettyName=Q1 Board\nId=11\nDramStartAddress=0x40000000\n"));
        QVERIFY(write_file(share_path() + "/platform/Q2/board.conf", "[BoardInfo]\nName=Q2\nPrettyName=Q2 Board\n"));
        // The translations staged for the program, beside this test's own program folder.
        QFile staged(app_dir_path() + "/../../../share/" ZORV_PACKAGE_DIR "/translations/zh_CN/zorvusb.qm");
        QVERIFY(QDir().mkpath(share_path() + "/translations/zh_CN"));
        QVERIFY2(staged.copy(share_path() + "/translations/zh_CN/zorvusb.qm"), qPrintable(staged.fileName()));
        QVERIFY(write_file(ZorvUsbSetting::settings_file_path(), "[Language]\nlang=zh_CN\n"));

        ZorvUSB *w = ZorvUSB::instance();
        take_log_lines();
        w->init();
        QCOMPARE(w->chipFilterComboBox->count(), 1);
        const QString error = QCoreApplication::translate("ZorvUsbSetting",
                                  "%1 gives no DramStartAddress: board kind %2 is left out!")
                                  .arg(share_path() + "/platform/Q2/board.conf", "Q2");
        QVERIFY(!error.contains("left out"));
        const QStringList lines = take_log_lines();
        QVERIFY2(lines.filter(error).size() == 1, qPrintable(lines.join('\n')));
    }

    // A kind without an Id is left out of the catalogue: a boot-ROM board of
    // its product is then a board of unknown kind, shown under any kind and
    // left out of a download, never written with another kind's settings.
    void a_kind_without_id_leaves_its_boards_unknown()
    {
        QVERIFY(write_file(share_path() + "/platform/Q1/board.conf",
                           "[BoardInfo]\nName=Q1\nPrettyName=Q1 Board\nId=11\nProduct=f7a5/0011\n"
                           "DramStartAddress=0x40000000\n"));
        QVERIFY(write_file(share_path() + "/platform/Q3/board.conf",
                           "[BoardInfo]\nName=Q3\nPrettyName=Q3 Board\nProduct=f7a5/0013\n"
                           "DramStartAddress=0x60000000\n"));
        const QString firmware = share_path() + "/app.bin";
        QVERIFY(write_file(firmware, raw_image(0x1000, '\x11')));
        boardsim::BusOptions options;
        options.catalogue = (share_path() + "/platform").toStdString();
        bus.reset(new boardsim::Bus(options));

        ZorvUSB *w = ZorvUSB::instance();
        take_log_lines();
        w->init();
        // Read before the window's own drain takes the lines into its view.
        QVERIFY(take_log_lines().filter(share_path() + "/platform/Q3/board.conf gives no Id: board kind Q3 is left "
                                        "out!").size() == 1);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->chipFilterComboBox->count(), 1);

        boardsim::Board &board = bus->add_board("kind=Q3,mode=rom");
        const QString node = QString::fromStdString(board.status().node);
        QVERIFY(QTest::qWaitFor([&] { return w->model->row_of(node) >= 0; }, 10000));
        const ZorvUsbDeviceData *data = w->model->find_usb_data(node);
        QVERIFY(data);
        QVERIFY(!data->device.kind_known);
        QCOMPARE(data->device.board_id, 0);
        QCOMPARE(w->model->index(w->model->row_of(node), COLUMN_CHIP).data().toString(), QString("Unknown"));
        QVERIFY(!w->camTreeView->isRowHidden(w->model->row_of(node), QModelIndex()));

        w->fileComboBox->addItem(firmware);
        w->fileComboBox->setCurrentIndex(w->fileComboBox->findText(firmware));
        take_log_lines();
        w->on_download_button_clicked();
        QVERIFY(!w->downloading);
        QVERIFY(take_log_lines().filter(node + " is left out of the download: its board kind is unknown").size() == 1);
        QCOMPARE(board.status().dram_inits, 0u);
        QCOMPARE(board.report().jumps, 0u);
    }

private:
    std::unique_ptr<boardsim::Bus> bus; // ends after the window's USB work
};

QTEST_MAIN(TestWindowBare)
#include "test_window_bare.moc"

// The firmware and board-configuration choosers and the download inputs
// beside them: file choosers, lists saved per board kind, inherited boot
// loader and media, delete buttons, tooltips, the start offset and Verify.

#include "window_fixture.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

// Drives the one ZorvUSB window through its widgets and slots, then compares the widgets, the
// saved settings and the board data. Qt Test runs initTestCase once and init before each test
// function and each of its data rows. The window is shared by all tests, so whatever init doesn't
// reset carries over from one test to the next.
class TestChoosers : public QObject
{
    Q_OBJECT

    ZorvUSB *w = nullptr;
    // Holds the files that the tests choose; the folder is removed with the test object.
    QTemporaryDir files;
    // How long a file chooser may take to come up: seconds on a machine
    // busy with other tests.
    static constexpr int kChooserWaitMs = 20000;

    // Creates an empty file, or empties an existing one, and returns its path. Opening doesn't
    // create folders, so a name such as "fw/app.elf" needs its folder made first.
    QString file(const QString &name)
    {
        QFile out(files.filePath(name));
        (void)out.open(QIODevice::WriteOnly);
        return files.filePath(name);
    }
    // Switches the board kind by its visible name. An unknown name gives index -1, which leaves no
    // kind selected.
    void choose(const QString &kind) { w->chipFilterComboBox->setCurrentIndex(w->chipFilterComboBox->findText(kind)); }
    QStringList saved(const QString &group, const QString &key)
    {
        // Reads the list through a settings object of its own, so the tests compare what was saved
        // and not what the window shows. Any group other than "Firmware" means the board
        // configurations.
        ZorvUsbSetting setting;
        return group == "Firmware" ? setting.get_firmware_list(key) : setting.get_board_config_list(key);
    }
    // What a file chooser showed when it opened.
    struct Chooser
    {
        QString title;
        QString folder;
        QStringList filters;
    };
    // Picks `path` in the next file chooser that opens, or cancels it when
    // `path` is empty.
    void pick_in_chooser(const QString &path, QString *title, Chooser *shown = nullptr)
    {
        // Static because its address is handed on and the dialog is answered only after this
        // function has returned. For the same reason `title` and `shown` must outlive the click
        // that opens the chooser.
        static bool seen;
        // A chooser slow to come up on a loaded machine is still answered;
        // one that never is gets rejected, so the test fails, not hangs.
        on_next_dialog<QFileDialog>([path, title, shown](QFileDialog *dialog) {
            *title = dialog->windowTitle();
            if (shown)
                *shown = {dialog->windowTitle(), dialog->directory().absolutePath(), dialog->nameFilters()};
            if (path.isEmpty()) {
                // Queued, so the dialog closes from its event loop after this callback has
                // returned, not in the middle of it.
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
                return;
            }
            // Typed into the name field, which selectFile leaves alone once
            // it has the focus.
            if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit"))
                name->setText(path);
            else
                dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }, &seen, kChooserWaitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(files.isValid());
        w = ZorvUSB::instance();
        w->init();
        // The tests send mouse clicks to the window's widgets, so it has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    void cleanupTestCase() { ZorvUSB::destroy_instance(); }
    // Returns to K7r and empties its two lists, so each test and row starts without added entries.
    // Lists of other kinds are left alone, and presets survive the delete button.
    void init()
    {
        choose("K7r");
        w->on_file_delete_button_clicked();
        w->on_config_delete_button_clicked();
    }

    void firmware_from_the_chooser_once_per_path()
    {
        const QString firmware = file("app.bin");
        QString title;
        // Must be set up before the click: the chooser is answered while the click is being
        // handled, and the title is compared right after it.
        pick_in_chooser(firmware, &title);
        QTest::mouseClick(w->fileSelectButton, Qt::LeftButton);
        QCOMPARE(title, QString("Choose Firmware for board K7r"));
        QCOMPARE(w->fileComboBox->currentText(), firmware);
        w->on_firmware_added(file("other.elf"));
        w->on_firmware_added(firmware); // listed already: only made current
        QCOMPARE(w->fileComboBox->count(), 2);
        QCOMPARE(w->fileComboBox->currentText(), firmware);
        // Adding a listed path again neither duplicates nor moves it: the first file stays ahead
        // of other.elf although it was made current last.
        QCOMPARE(saved("Firmware", "K7r"), QStringList({firmware, files.filePath("other.elf")}));
        QVERIFY(w->fileComboBox->toolTip().contains(firmware));
    }

    void configuration_from_the_chooser_inherits_boot_loader_and_media()
    {
        // The eMMC preset is current: a new entry takes its boot loader and media.
        w->boardConfigComboBox->setCurrentIndex(w->boardConfigComboBox->findText("LPDDR4-2G-eMMC"));
        // Taken before the new entry is added, since board_config_parts() describes the current
        // entry. The parts are the configuration file, the boot loader and the media, in that
        // order.
        const QStringList preset = w->board_config_parts();
        QVERIFY(preset[1].endsWith("/K7r/bld_emmc.bin"));
        const QString config = file("c.kvd");
        QString title;
        pick_in_chooser(config, &title);
        QTest::mouseClick(w->configFindButton, Qt::LeftButton);
        QCOMPARE(title, QString("Choose K7r Board Configuration File"));
        QCOMPARE(w->board_config_parts(), QStringList({config, preset[1], "emmc"}));
        // An entry is saved as its three parts joined by "|". The list holds only the added entry;
        // the preset it inherited from is not saved.
        QCOMPARE(saved("BoardConfig", "K7r"), QStringList({config + "|" + preset[1] + "|emmc"}));

        const QString tip = w->boardConfigComboBox->toolTip();
        // Each part has its own label and colour in the tooltip. The media is shown in capitals,
        // EMMC, though the entry itself holds "emmc".
        QVERIFY(tip.contains("<b>  KVD: </b></span><span style=\"color:#2CC550\">" + config));
        QVERIFY(tip.contains("<b>  BLD: </b></span><span style=\"color:#45C1FF\">" + preset[1]));
        QVERIFY(tip.contains("<b>MEDIA: </b></span><span style=\"color:#DD20E0\">EMMC"));
    }

    // Two choosers, each with and without a current entry. Without one the home folder is
    // expected, otherwise the folder of the entry's file.
    void choosers_open_where_the_current_entry_is_data()
    {
        QTest::addColumn<bool>("firmwareChooser");
        QTest::addColumn<bool>("entry"); // an entry is current
        QTest::newRow("firmware, none chosen") << true << false;
        QTest::newRow("firmware, one chosen") << true << true;
        QTest::newRow("configuration, none current") << false << false;
        QTest::newRow("configuration, a preset current") << false << true;
    }
    void choosers_open_where_the_current_entry_is()
    {
        QFETCH(bool, firmwareChooser);
        QFETCH(bool, entry);
        QString folder = QDir::homePath();
        if (firmwareChooser && entry) {
            // The subfolder sets the expected folder apart from the one where the other test files
            // lie, and it must exist before file() can create anything in it.
            QVERIFY(QDir().mkpath(files.filePath("fw")));
            w->on_firmware_added(file("fw/app.elf"));
            folder = files.filePath("fw");
        } else if (!firmwareChooser && entry) {
            w->boardConfigComboBox->setCurrentIndex(w->boardConfigComboBox->findText("LPDDR4-2G-eMMC"));
            folder = QFileInfo(w->board_config_parts()[0]).absolutePath();
            // Guards the row itself: were the preset in the home folder, the check below couldn't
            // tell it from the case without an entry.
            QVERIFY(folder != QDir::homePath());
        } else if (!firmwareChooser) {
            // Presets remain after init, so one may be current; the selection has to be cleared
            // explicitly.
            w->boardConfigComboBox->setCurrentIndex(-1);
        }
        QString title;
        Chooser shown;
        pick_in_chooser(QString(), &title, &shown); // cancelled: nothing changes
        const int count = (firmwareChooser ? w->fileComboBox : w->boardConfigComboBox)->count();
        QTest::mouseClick(firmwareChooser ? w->fileSelectButton : w->configFindButton, Qt::LeftButton);
        // Canonical paths, because the same folder may be spelled differently, for instance when
        // the temporary folder is reached through a symbolic link.
        QCOMPARE(QFileInfo(shown.folder).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
        QCOMPARE(shown.filters, firmwareChooser ? QStringList({"*.bin(*.bin)", "*.elf(*.elf)", "*.out(*.out)",
                                                               "*.bin, *.elf, *.out(*.bin *.elf *.out)"})
                                                : QStringList({"*.kvd(*.kvd)", "*.*(*)"}));
        QCOMPARE((firmwareChooser ? w->fileComboBox : w->boardConfigComboBox)->count(), count);
    }

    void lists_are_kept_per_kind_and_cleared_whole()
    {
        const QString k7r_firmware = file("k7r.bin");
        const QString h5x_firmware = file("h5x.bin");
        w->on_firmware_added(file("k7r-old.bin"));
        w->on_firmware_added(k7r_firmware);
        w->on_board_config_added(file("k7r.kvd"));
        // One configuration was just added, so the count less one is the number of presets that
        // must be left after deleting.
        const int presets = w->boardConfigComboBox->count() - 1;
        // The file added last is current at this point. Choosing the first entry shows below that
        // the selection itself is remembered per kind, not merely the newest entry.
        w->fileComboBox->setCurrentIndex(0);

        choose("H5x Body Camera");
        // Nothing from K7r may show here. It also means that the H5x list has to be empty when
        // this test starts.
        QCOMPARE(w->fileComboBox->count(), 0);
        w->on_firmware_added(h5x_firmware);
        choose("K7r");
        QCOMPARE(w->fileComboBox->count(), 2);
        QCOMPARE(w->fileComboBox->currentIndex(), 0);
        QCOMPARE(w->boardConfigComboBox->currentText(), files.filePath("k7r.kvd"));

        // The delete buttons clear the whole list of the current kind, not just the selected
        // entry: both K7r firmware files go, while the H5x list saved earlier stays.
        QTest::mouseClick(w->fileDeleteButton, Qt::LeftButton);
        QTest::mouseClick(w->configDelButton, Qt::LeftButton);
        QCOMPARE(w->fileComboBox->count(), 0);
        QCOMPARE(w->boardConfigComboBox->count(), presets);
        QVERIFY(saved("Firmware", "K7r").isEmpty());
        QVERIFY(saved("BoardConfig", "K7r").isEmpty());
        QCOMPARE(saved("Firmware", "H5x Body Camera"), QStringList({h5x_firmware}));
        QVERIFY(!w->downloadButton->isEnabled());
    }

    void start_offset_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("offset");
        // The expected end of the last log line; empty where no message is checked.
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("shown");       // text, or placeholder when empty
        // K7r's DRAM starts at 0x80000000: the load address stays in 32 bits
        // up to the offset 0x7FFFFFFC.
        QTest::newRow("the largest") << "0x7FFFFFFC" << 0x7FFFFFFCu << "" << "0x7FFFFFFC";
        QTest::newRow("accepted") << "0x200000" << 0x200000u << "" << "0x200000";
        // The rejected rows from here on expect 0x200000, the offset that the "accepted" row has
        // set. Nothing resets it between rows, so they must stay behind that row. The field then
        // shows the kept offset with eight digits, 0x00200000.
        QTest::newRow("below") << "0x1000" << 0x200000u
                               << "Invalid firmware start offset: 0x00001000! This value should be greater than or "
                                  "equal to 0x00100000!" << "0x00200000";
        // Above the minimum of 0x00100000, so only the alignment is wrong: 0x100002 leaves 2 when
        // divided by 4.
        QTest::newRow("unaligned") << "0x100002" << 0x200000u
                                   << "Invalid firmware start offset: 0x00100002! This value should be aligned with 4!"
                                   << "0x00200000";
        QTest::newRow("past 4 GiB") << "0x80001000" << 0x200000u
                                    << "Invalid firmware start offset: 0x80001000! With the DRAM start 0x80000000, this "
                                       "value should be less than or equal to 0x7ffffffc!" << "0x00200000";
        // The first offset that no longer fits: 0x80000000 + 0x80000000 = 0x100000000 needs 33
        // bits, whereas the largest one gives 0x80000000 + 0x7FFFFFFC = 0xFFFFFFFC.
        QTest::newRow("at 4 GiB") << "0x80000000" << 0x200000u
                                  << "Invalid firmware start offset: 0x80000000! With the DRAM start 0x80000000, this "
                                     "value should be less than or equal to 0x7ffffffc!" << "0x00200000";
        // Wider than 32 bits: named as typed, and past the largest offset.
        QTest::newRow("wider than 32 bits") << "0x180000000" << 0x200000u
                                            << "Invalid firmware start offset: 0x180000000! With the DRAM start "
                                               "0x80000000, this value should be less than or equal to 0x7ffffffc!"
                                            << "0x00200000";
        // An empty field is not an error: the offset becomes the default 0x100000, which appears
        // as the placeholder while the text stays empty.
        QTest::newRow("empty") << "" << 0x100000u << "" << "";
    }
    void start_offset()
    {
        QFETCH(QString, text);
        QFETCH(uint, offset);
        QFETCH(QString, logged);
        QFETCH(QString, shown);
        // Discards what earlier rows logged, so the lines taken below come from this change alone.
        take_log_lines();
        w->lineEditStartOffset->setText(text);
        w->on_start_offset_changed();
        QCOMPARE(ZorvUsbDataModel::chosen_board()->StartOffset, uint32_t(offset));
        const QStringList lines = take_log_lines();
        // With a message expected, the last line must end with it, and the test for an empty list
        // keeps last() from being called without lines. With none expected, both sides are false
        // whatever was logged.
        QCOMPARE(!logged.isEmpty() && !lines.isEmpty() && lines.last().endsWith(logged), !logged.isEmpty());
        QCOMPARE(w->lineEditStartOffset->text(), shown);
        if (shown.isEmpty())
            QCOMPARE(w->lineEditStartOffset->placeholderText(), QString("0x00100000"));
    }

    // Each click toggles the box, so the test relies on Verify being off at the start and leaves
    // it off again.
    void verify_fills_the_last_word()
    {
        w->checkBoxVerify->click();
        QVERIFY(!w->lineEditCmd7->isEnabled());
        uint32_t words[8];
        w->read_commands(words);
        // While Verify is on, the last of the eight words is fixed to this value and its field
        // can't be edited.
        QCOMPARE(words[7], 0x7E57u);
        w->checkBoxVerify->click();
        QVERIFY(w->lineEditCmd7->isEnabled());
        // Switching Verify off has to remove the value from the field too, or it would still be
        // sent as an ordinary command word.
        QCOMPARE(w->lineEditCmd7->text(), QString());
        w->lineEditCmd2->setText("0xDEAD");
        w->read_commands(words);
        QCOMPARE(words[2], 0xDEADu);
        // An empty field reads as 0.
        QCOMPARE(words[7], 0u);
        // The window is shared with other tests, so the typed word is removed again.
        w->lineEditCmd2->clear();
    }
};

QTEST_MAIN(TestChoosers)
#include "test_choosers.moc"

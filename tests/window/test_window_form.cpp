// The main window without boards: the form's contract, texts, tab order and
// input rules, languages, closing with and without a download, the message
// box and the About box.

#include "window_fixture.h"

#include "message.h"
#include "version_dialog.h"
#include "zorv_usb_setting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTextEdit>
#include <QTreeView>

// Drives the one ZorvUSB window through Qt Test. The window is built once before the tests, and
// the test slots share it, so text, sizes and selections set by one test are still there for the
// next unless it puts them back. Only the language is reset before each test. Qt Test runs the
// slots in the order they are declared, and a slot ending in _data fills the rows for the slot it
// is named after. The last test closes, destroys and rebuilds the window, so a test that relies on
// the shared window must stand before it.
class TestWindowForm : public QObject
{
    Q_OBJECT

    ZorvUSB *window() { return ZorvUSB::instance(); }
    // Used for the first window and again for the rebuilt one. A failed QVERIFY records the
    // failure but returns only from this helper, so the caller goes on with its next line.
    void start()
    {
        ZorvUSB::instance()->init();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }
    int language_index(const QString &name)
    {
        // The items carry a QLocale as data, so the search is by locale and not by shown text.
        // findData gives -1 for a locale that is not listed, and setCurrentIndex(-1) would then
        // clear the selection.
        return window()->languageComboBox->findData(QLocale(name));
    }
    // Every key of the settings file with its value.
    static QMap<QString, QVariant> settings_file()
    {
        QSettings settings(ZorvUsbSetting::settings_file_path(), QSettings::IniFormat);
        // A QMap compares by content, so two snapshots differ as soon as a key is added, removed
        // or given another value. The refused close below relies on this.
        QMap<QString, QVariant> all;
        for (const QString &key : settings.allKeys())
            all.insert(key, settings.value(key));
        return all;
    }

private slots:
    void initTestCase() { start(); }
    void cleanupTestCase() { ZorvUSB::destroy_instance(); }
    // Every test starts in English, whichever language the one before chose.
    void init()
    {
        // The title is polled with QTRY_COMPARE, which runs the event loop while it waits, so a
        // test body starts only after the English texts have arrived.
        window()->select_language("en_US");
        QTRY_COMPARE(window()->windowTitle(), QString("Zorvane EVK Firmware Downloader"));
        QCOMPARE(window()->languageComboBox->currentData().toLocale().name(), QString("en_US"));
    }

    void contract_names_are_unique_and_typed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("window") << "MainWindow" << "ZorvUSB";
        QTest::newRow("ptb") << "checkBoxPtb" << "QCheckBox";
        QTest::newRow("tree") << "camTreeView" << "CustomTreeView";
        QTest::newRow("chip") << "chipFilterComboBox" << "QComboBox";
        QTest::newRow("config") << "boardConfigComboBox" << "CustomComboBox";
        QTest::newRow("file") << "fileComboBox" << "CustomComboBox";
        QTest::newRow("info") << "boardInfoFrame" << "QFrame";
        QTest::newRow("download") << "downloadButton" << "QPushButton";
        const char *edits[] = {"devNodeLineEdit", "snLineEdit", "eth0MacLineEdit", "eth1MacLineEdit",
                               "wifi0MacLineEdit", "wifi1MacLineEdit", "usb0MacLineEdit", "usb1MacLineEdit"};
        for (const char *edit : edits)
            QTest::newRow(edit) << edit << "QLineEdit";
        // The loop makes the rows cmd0 to cmd7; with i = 3, row cmd3 looks for lineEditCmd3.
        for (int i = 0; i < 8; ++i)
            QTest::newRow(qPrintable(QString("cmd%1").arg(i))) << QString("lineEditCmd%1").arg(i) << "QLineEdit";
    }
    void contract_names_are_unique_and_typed()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        const QList<QWidget *> found = widgets_named(name);
        // None or two widgets of this name both fail here. QCOMPARE returns from the test on
        // failure, so found[0] exists on the next line.
        QCOMPARE(found.size(), 1);
        // inherits() follows the whole base class chain, so a subclass of the named type passes
        // too. On failure the message shows the class that was really found.
        QVERIFY2(found[0]->inherits(type.toLatin1().constData()), found[0]->metaObject()->className());
    }

    void texts_are_the_programs_own()
    {
        ZorvUSB *w = window();
        // The texts are compared letter for letter, so any change of wording or spelling in the
        // form has to be made here as well.
        QCOMPARE(w->windowTitle(), QString("Zorvane EVK Firmware Downloader"));
        QVERIFY(w->boardInfoLabel->text().contains("Board Infomation"));
        QCOMPARE(w->devNodeLineEdit->placeholderText(), QString("Deivce Node: Unknown"));
        QCOMPARE(w->wifi1MacLineEdit->placeholderText(), QString("WiFi1: Unknown"));
        QCOMPARE(w->lineEditCmd5->placeholderText(), QString("CMD5"));
        QCOMPARE(w->fileSelectButton->text(), QString("Find"));
        // The two labels differ by one space after the opening quote of the style, and each is
        // matched with its own form.
        QVERIFY(w->label->text().contains("style=\"font-weight:600;\""));
        QVERIFY(w->label_2->text().contains("style=\" font-weight:600;\""));
        // The order matters as much as the words, because other tests use a LOG_LEVEL value
        // directly as the index in this box.
        QStringList levels;
        for (int i = 0; i < w->msgLevelCombobox->count(); ++i)
            levels << w->msgLevelCombobox->itemText(i);
        QCOMPARE(levels, QStringList({"Error", "Warn", "Notice", "Info", "Debug"}));
        // buddy() returns a QWidget pointer and QCOMPARE wants the same type on both sides, hence
        // the cast.
        QCOMPARE(w->label->buddy(), static_cast<QWidget *>(w->languageComboBox));
        QCOMPARE(w->firmwareLabel->buddy(), static_cast<QWidget *>(w->fileComboBox));
        QVERIFY(w->checkBoxVerify->font().bold());
        QVERIFY(w->devNodeLineEdit->font().italic());
        QVERIFY(w->devNodeLineEdit->isReadOnly());
    }

    void tab_order_follows_the_form()
    {
        const QStringList expected = {
            "chipFilterComboBox", "boardConfigComboBox", "configFindButton", "configDelButton", "fileComboBox",
            "fileSelectButton", "fileDeleteButton", "lineEditStartOffset", "checkBoxVerify", "checkBoxPtb",
            "snLineEdit", "eth0MacLineEdit", "eth1MacLineEdit", "wifi0MacLineEdit", "wifi1MacLineEdit",
            "usb0MacLineEdit", "usb1MacLineEdit", "lineEditCmd0", "lineEditCmd1", "lineEditCmd2", "lineEditCmd3",
            "lineEditCmd4", "lineEditCmd5", "lineEditCmd6", "lineEditCmd7", "downloadButton", "msgLevelCombobox",
            "clearLogButton", "languageComboBox", "aboutButton", "camTreeView", "logTextEdit", "devNodeLineEdit"};
        QStringList visited;
        QWidget *w = window()->chipFilterComboBox;
        // The focus chain is a ring that also holds widgets missing from the list, so those are
        // skipped and a name counts only on its first visit. The limit of 500 steps ends the walk
        // when an expected widget is never met; visited is then shorter than expected and the
        // comparison fails.
        for (int steps = 0; steps < 500 && visited.size() < expected.size(); ++steps, w = w->nextInFocusChain())
            if (expected.contains(w->objectName()) && !visited.contains(w->objectName()))
                visited << w->objectName();
        QCOMPARE(visited, expected);
    }

    void edits_admit_what_the_board_takes_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("cmd hex") << "lineEditCmd3" << "0x7E57" << true;
        // Nine hex digits need 36 bits, one digit more than a 32-bit value holds.
        QTest::newRow("cmd nine digits") << "lineEditCmd3" << "123456789" << false;
        QTest::newRow("cmd not hex") << "lineEditCmd3" << "12g" << false;
        QTest::newRow("offset") << "lineEditStartOffset" << "0X200000" << true;
        QTest::newRow("serial") << "snLineEdit" << "SN-01.a:b_c" << true;
        QTest::newRow("serial space") << "snLineEdit" << "SN 01" << false;
        QTest::newRow("mac colons") << "eth0MacLineEdit" << "00:1a:2B:3c:4D:5e" << true;
        QTest::newRow("mac dashes") << "usb1MacLineEdit" << "aa-bb-cc-dd-ee-ff" << true;
        // An empty address is acceptable while a partly typed one, such as the three pairs in the
        // next row, is not.
        QTest::newRow("mac empty") << "wifi0MacLineEdit" << "" << true;
        QTest::newRow("mac short") << "wifi0MacLineEdit" << "aa:bb:cc" << false;
    }
    void edits_admit_what_the_board_takes()
    {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        QFETCH(bool, acceptable);
        auto *line = widget_named<QLineEdit>(edit.toLatin1().constData());
        QVERIFY(line && line->validator());
        // validate() takes the text and the cursor position by reference and may change them, so
        // it gets local copies. The line edit itself is never filled, and the shared window keeps
        // its text.
        QString input = text;
        int pos = 0;
        // Intermediate and Invalid both count as not acceptable. A short address fails the row's
        // test only if the validator calls it Acceptable.
        QCOMPARE(line->validator()->validate(input, pos) == QValidator::Acceptable, acceptable);
    }

    void languages_are_listed_by_country_with_native_names()
    {
        QComboBox *languages = window()->languageComboBox;
        QCOMPARE(languages->count(), 3);
        // The order follows the country codes CN, TW, US; sorted by language code, en_US would
        // come first.
        QCOMPARE(languages->itemData(0).toLocale().name(), QString("zh_CN"));
        QCOMPARE(languages->itemData(1).toLocale().name(), QString("zh_TW"));
        QCOMPARE(languages->itemData(2).toLocale().name(), QString("en_US"));
        QCOMPARE(languages->itemText(0), QString::fromUtf8("简体中文"));
        QCOMPARE(languages->itemText(1), QString::fromUtf8("繁體中文"));
        QVERIFY(!languages->itemIcon(0).isNull());
    }

    void a_narrow_window_shows_whole_language_names()
    {
        ZorvUSB *w = window();
        const QSize before = w->size();
        // The width goes down to the smallest the layout asks for while the height stays. The
        // events are processed next so that the layout has settled before the combo box is
        // measured.
        w->resize(w->minimumSizeHint().width(), before.height());
        QCoreApplication::processEvents();
        QComboBox *languages = w->languageComboBox;
        const QFontMetrics metrics(languages->font());
        // Text width plus icon width is a lower bound that leaves out the frame and the arrow. A
        // name of 60 pixels with a 16 pixel icon needs a box of at least 76.
        for (int i = 0; i < languages->count(); ++i)
            QVERIFY2(languages->width() >= metrics.horizontalAdvance(languages->itemText(i)) + languages->iconSize().width(),
                     qPrintable(languages->itemText(i)));
        w->resize(before);
    }

    void language_change_retexts_and_keeps_what_a_download_uses()
    {
        ZorvUSB *w = window();
        w->select_language("en_US");
        QTRY_COMPARE(w->windowTitle(), QString("Zorvane EVK Firmware Downloader"));
        // Debug is the last entry, so a level box that fell back to its first entry while its
        // texts were replaced would be noticed below.
        w->msgLevelCombobox->setCurrentIndex(LOG_LEVEL_DEBUG);
        w->lineEditCmd0->setText("1234");
        w->lineEditStartOffset->setText("0x200000");
        w->snLineEdit->setText("KEEP");

        // This change goes through the combo box, as a user would make it, while the later ones
        // call select_language directly. Both ways must leave the box and the texts in step.
        w->languageComboBox->setCurrentIndex(language_index("zh_CN"));
        QTRY_VERIFY(w->windowTitle() != QString("Zorvane EVK Firmware Downloader"));
        QVERIFY(!w->boardInfoLabel->text().contains("Board Infomation"));
        QCOMPARE(w->msgLevelCombobox->currentIndex(), int(LOG_LEVEL_DEBUG));
        // The log view holds its own level, which has to stay equal to the choice in the box
        // across the change.
        QCOMPARE(w->logTextEdit->view_level, int(LOG_LEVEL_DEBUG));
        QCOMPARE(w->lineEditCmd0->text(), QString("1234"));
        QCOMPARE(w->lineEditStartOffset->text(), QString("0x200000"));
        QCOMPARE(w->snLineEdit->text(), QString("KEEP"));
        QCOMPARE(w->model->headerData(0, Qt::Horizontal).toString() == "Chip Type", false);

        // The same language again reloads nothing and changes nothing.
        const QString title = w->windowTitle();
        w->select_language("zh_CN");
        QCOMPARE(w->languageComboBox->currentIndex(), language_index("zh_CN"));
        QCOMPARE(w->windowTitle(), title);

        w->select_language("xx_YY"); // not installed: English
        QTRY_COMPARE(w->windowTitle(), QString("Zorvane EVK Firmware Downloader"));
        QCOMPARE(w->languageComboBox->currentIndex(), language_index("en_US"));
        // The window is shared, so the fields are emptied again for the tests that follow.
        w->lineEditCmd0->clear();
        w->lineEditStartOffset->clear();
        w->snLineEdit->clear();
    }

    void message_box_levels_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("labels");
        // press must name a button that the row's box really has, because button() returns null
        // for one it lacks. Rows with no labels expect no box at all and an answer of 0.
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("result");
        // Ok is passed in, yet the box is expected to show only Close, so at this level the given
        // buttons do not decide what appears. The question row does show the buttons it passes.
        QTest::newRow("information") << 2 << int(QMessageBox::Ok) << "Information" << QStringList{"&Close"}
                                     << int(QMessageBox::Close) << int(QMessageBox::Close);
        QTest::newRow("question") << 1 << int(QMessageBox::Ok | QMessageBox::Cancel) << "Question"
                                  << QStringList{"&OK", "&Cancel"} << int(QMessageBox::Cancel)
                                  << int(QMessageBox::Cancel);
        QTest::newRow("critical") << 4 << 0 << "Critical" << QStringList{"&Close"} << int(QMessageBox::Close)
                                  << int(QMessageBox::Close);
        QTest::newRow("plain") << 0 << 0 << "" << QStringList{} << 0 << 0;
        QTest::newRow("out of range") << 7 << 0 << "" << QStringList{} << 0 << 0;
    }
    void message_box_levels()
    {
        QFETCH(int, level);
        QFETCH(int, buttons);
        QFETCH(QString, title);
        QFETCH(QStringList, labels);
        QFETCH(int, press);
        QFETCH(int, result);
        bool seen = false;
        QString shown_title;
        QStringList shown_labels;
        // The handler has to be set up first, since show_message returns only once the box has
        // been answered. Rows that expect no box wait 300 ms rather than 3000, which the wait at
        // the end of the test outlasts.
        on_next_modal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            shown_title = box->windowTitle();
            for (QAbstractButton *button : box->buttons())
                shown_labels << button->text();
            box->button(QMessageBox::StandardButton(press))->click();
        }, &seen, labels.isEmpty() ? 300 : 3000);
        const int answer = Message::show_message(level, "text", 0, nullptr, QMessageBox::StandardButtons(buttons));
        QCOMPARE(answer, result);
        QCOMPARE(seen, !labels.isEmpty());
        if (seen) {
            QCOMPARE(shown_title, title);
            // The order of a box's buttons is not part of the check, so both lists are sorted
            // before they are compared.
            shown_labels.sort();
            labels.sort();
            QCOMPARE(shown_labels, labels);
        }
        QTest::qWait(350); // the poll of a box that never came ends
    }

    void about_box_tells_this_build_and_closes_on_escape()
    {
        ZorvUSB *w = window();
        QTest::mouseClick(w->aboutButton, Qt::LeftButton);
        QVERIFY(w->version_dialog);
        QVERIFY(QTest::qWaitForWindowExposed(w->version_dialog));
        const QString text = VersionDialog::about_text();
        // The pointer size is given in bytes, so 8 looks for " 64 bit" and 4 for " 32 bit".
        QVERIFY2(text.contains(QString(" %1 bit").arg(QT_POINTER_SIZE * 8)), qPrintable(text));
        QVERIFY(text.contains("3.4.8"));
        QVERIFY(text.contains(qVersion()));
#ifndef Q_OS_WIN
        QVERIFY(!text.contains("Windows"));
#endif
        VersionDialog *first = w->version_dialog;
        QTest::mouseClick(w->aboutButton, Qt::LeftButton); // shows the same box again
        QCOMPARE(w->version_dialog, first);
        QTest::keyClick(w->version_dialog, Qt::Key_Escape);
        // Polled, because the window's pointer may be cleared only after the event loop has run.
        QTRY_VERIFY(!w->version_dialog);
    }

    void closing_while_downloading_is_refused_for_two_seconds()
    {
        ZorvUSB *w = window();
        w->chipFilterComboBox->setCurrentIndex(w->chipFilterComboBox->findText("M3s Mini Camera"));
        w->msgLevelCombobox->setCurrentIndex(LOG_LEVEL_ERROR);
        const QMap<QString, QVariant> before = settings_file();
        // The saved board must differ from the one just chosen, otherwise a wrongly saved choice
        // would leave the file the same and go unnoticed.
        QVERIFY(before.value("DefaultBoard").toString() != "M3s Mini Camera");
        // Setting the flag is enough to stand for a running download. The guard clears it even
        // when a check returns early, so that the later test can still close the window.
        w->downloading = true;
        auto stop = qScopeGuard([w] { w->downloading = false; });
        bool seen = false;
        QString title;
        int buttons = -1;
        bool frameless = false;
        // The handler only records what it sees and presses nothing, so the box has to go away by
        // itself.
        on_next_modal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            title = box->windowTitle();
            buttons = box->buttons().size();
            frameless = box->windowFlags() & Qt::FramelessWindowHint;
        }, &seen);
        QElapsedTimer clock;
        clock.start();
        // close() returns false when the window refuses, and it returns only after the warning has
        // gone, so the clock measures how long the box stayed up.
        QVERIFY(!w->close());
        const qint64 shown_ms = clock.elapsed();
        w->downloading = false;
        QVERIFY(seen);
        QCOMPARE(title, QString("Warning"));
        QCOMPARE(buttons, 0);
        QVERIFY(frameless);
        // The range allows for a timer that fires slightly early and for a slow machine: 2010 ms
        // passes, 1500 ms fails.
        QVERIFY2(shown_ms >= 1900 && shown_ms < 4000, qPrintable(QString::number(shown_ms)));
        QVERIFY(w->isVisible());
        // Nothing of the refused close was saved.
        QCOMPARE(settings_file(), before);
        w->msgLevelCombobox->setCurrentIndex(LOG_LEVEL_INFO);
    }

    // Last: closes and rebuilds the window.
    void closing_saves_choices_and_the_next_start_restores_them()
    {
        ZorvUSB *w = window();
        w->chipFilterComboBox->setCurrentIndex(w->chipFilterComboBox->findText("H5x Body Camera"));
        w->msgLevelCombobox->setCurrentIndex(LOG_LEVEL_NOTICE);
        w->languageComboBox->setCurrentIndex(language_index("zh_TW"));
        // Larger than the window's smallest size.
        const QSize size = w->minimumSizeHint() + QSize(100, 70);
        w->resize(size);
        const QString temp = QDir::tempPath() + "/ZorvUSB-3.4.8";
        // The subfolder makes the directory non-empty, so closing must remove it with its
        // contents; a plain rmdir would fail.
        QVERIFY(QDir().mkpath(temp + "/converted"));

        QVERIFY(w->close());
        QCOMPARE(saved_setting("DefaultBoard").toString(), QString("H5x Body Camera"));
        QCOMPARE(saved_setting("MsgLevel").toInt(), int(LOG_LEVEL_NOTICE));
        QCOMPARE(saved_setting("Language/lang").toString(), QString("zh_TW"));
        QVERIFY(!saved_setting("WindowGeometry/position").toByteArray().isEmpty());
        QVERIFY(!QDir(temp).exists());

        // Destroying the window leaves w dangling, so it is fetched again after start(). The new
        // window can know the choices only from what the close saved.
        ZorvUSB::destroy_instance();
        start();
        w = window();
        QCOMPARE(w->chipFilterComboBox->currentText(), QString("H5x Body Camera"));
        QCOMPARE(w->msgLevelCombobox->currentIndex(), int(LOG_LEVEL_NOTICE));
        QCOMPARE(w->languageComboBox->currentData().toLocale().name(), QString("zh_TW"));
        QTRY_VERIFY(w->windowTitle() != QString("Zorvane EVK Firmware Downloader"));
        QCOMPARE(w->size(), size);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestWindowForm)
#include "test_window_form.moc"

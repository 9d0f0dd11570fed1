/*
 * Drives the wizard through its edits, check boxes and file choosers, and checks what it returns,
 * writes into the device record and saves in the settings. Before each data row init() removes the
 * settings file and makes a fresh USB-mode record and a fresh wizard. Most cases call
 * set_usb_device(), change some widgets and then read get_command(), which returns the chosen jobs
 * as bits. That call also takes over a boot loader named in the field, changing record, settings
 * and field, so the order of reading and checking matters.
 */
#include "zorv_usb_device_struct.h"
#include "zorv_usb_setting.h"
#include "zorv_zorboot_wizard.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>

namespace {

const char kBoard[] = "K7r";
const char kNode[] = "BusID#001.DevID#007";

// Answers the next file dialog that opens while it lives: runs before (when
// given), then chooses path, or cancels when path is empty, and notes what
// the dialog showed. Dialogs
// still open after 5 s are cancelled, so a test fails instead of hanging.
class FileDialogAnswer
{
public:
    // Make this object before the click that opens the dialog: the click does not return until the
    // dialog closes, and the timer started here fires inside the dialog's own event loop. It
    // answers one dialog, so a second one needs a new object.
    explicit FileDialogAnswer(const QString &path, std::function<void()> before = nullptr)
        : path(path)
        , before(std::move(before))
    {
        clock.start();
        // The slot keeps the address of this object. The connection ends with timer, which is a
        // member, so no poll can come after destruction.
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(20);
    }

    // Stays false when no file dialog came up. Cases check it first, as the three fields below are
    // filled only together with it.
    bool shown = false;
    QString caption;
    QString folder;
    QStringList filters;

private:
    void poll()
    {
        // Null while no modal window is open; the casts then give null as well, and the poll does
        // nothing until the time is up.
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (dialog && !shown) {
            // Set before the dialog is answered, because the calls below may run events and so
            // bring another poll. That poll must not answer a second time.
            shown = true;
            caption = dialog->windowTitle();
            folder = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            // Runs with the dialog still open and its caption already noted, so a case can change
            // the wizard behind the dialog's back.
            if (before)
                before();
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                // As typed into the name field, which selectFile leaves
                // alone while the field has the focus.
                auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
                if (name)
                    name->setText(path);
                else
                    dialog->selectFile(path);
                // QFileDialog declares accept() protected, while QDialog has it public. The call
                // is virtual, so the cast changes only the access and not which function runs.
                static_cast<QDialog *>(dialog)->accept(); // the file dialog's own accept
            }
        } else if (clock.elapsed() > 5000) {
            if (auto *open = qobject_cast<QDialog *>(modal))
                open->reject();
            else
                timer.stop();
        }
    }

    QString path;
    std::function<void()> before;
    QTimer timer;
    QElapsedTimer clock;
};

void make_file(const QString &path)
{
    // Opening a file for writing does not create its folders, so they come first. Three bytes are
    // enough, as the cases need a file that can be read and not a working boot loader.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("bld");
}

// A translator that answers one text of one context and notes every
// context it was asked about.
class ProbeTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        contexts.insert(QString::fromLatin1(context));
        if (qstrcmp(context, "ZorbootWizard") == 0 && qstrcmp(sourceText, "Zorboot Wizard") == 0)
            return QStringLiteral("Befehlsassistent");
        // A null string tells Qt that there is no translation here, and the source text is used.
        return QString();
    }
    // A translator without loaded data counts as empty by default, and Qt does not announce an
    // empty one to the application.
    bool isEmpty() const override { return false; }

    // Mutable because translate() is const in the base class, yet has to note its calls.
    mutable QSet<QString> contexts;
};

} // namespace

class TestZorbootWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // run_test.sh gives every test a private home folder.
        QVERIFY(QDir::homePath().startsWith("/tmp/"));
        // FileDialogAnswer looks for a QFileDialog and its fileNameEdit child. The platform's own
        // dialog has no such widgets, so nothing could be typed into it.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }
    void init()
    {
        // Goes before the wizard is made, as a stored save location is expected to show in a newly
        // made one.
        QFile::remove(ZorvUsbSetting::settings_file_path());
        record.reset(new ZorvUsbDeviceData);
        record->device.set_node(kNode);
        record->device.init_type = INIT_TYPE_USB;
        record->device.init_mode = INIT_MODE_NORMAL;
        // A typed boot loader is refused for a board of unknown kind, so most cases need this set.
        record->device.kind_known = true;
        // The path that a case finds unchanged when no boot loader was taken over.
        record->set_bld_path("/platform/K7r/bld.bin");
        wizard.reset(new ZorvZorbootWizard);
    }
    void cleanup()
    {
        // The wizard goes first because it may still hold the pointer to the record given to
        // set_usb_device().
        wizard.reset();
        record.reset();
    }

    void getters_convert_the_edits_data();
    void getters_convert_the_edits();
    void enabling_follows_the_init_type_data();
    void enabling_follows_the_init_type();
    void memory_check_boxes_exclude_each_other();
    void command_bits_data();
    void command_bits();
    void memory_test_left_ticked_goes_off_on_a_boot_loader_row();
    void chosen_boot_loader_goes_to_record_and_settings();
    void typed_boot_loader_is_taken_as_a_chosen_one_data();
    void typed_boot_loader_is_taken_as_a_chosen_one();
    void typed_boot_loader_stays_with_its_kind();
    void cancelled_boot_loader_choice_changes_nothing();
    void boot_loader_chosen_for_a_row_that_went();
    void save_location_from_settings_edit_and_chooser();
    void retranslation_restores_rounds_and_interval();

private:
    QScopedPointer<ZorvUsbDeviceData> record;
    QScopedPointer<ZorvZorbootWizard> wizard;
};

void TestZorbootWizard::getters_convert_the_edits_data()
{
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed"); // through the keyboard and the edit's validator
    QTest::addColumn<uint>("value");
    QTest::addColumn<QString>("shown"); // the edit's text afterwards

    // The address is read as hexadecimal with or without a prefix, so 1000 means 0x1000 and not
    // one thousand.
    QTest::newRow("address without prefix") << "address" << "1000" << true << 0x1000u << "1000";
    QTest::newRow("address with 0x") << "address" << "0x20000000" << true << 0x20000000u << "0x20000000";
    QTest::newRow("address with 0X, mixed case") << "address" << "0XdeadBEEF" << true << 0xDEADBEEFu << "0XdeadBEEF";
    // The validator drops only the key it refuses: after 0x1 the g is ignored and the 2 accepted,
    // leaving 0x12.
    QTest::newRow("address, a typed g is refused") << "address" << "0x1g2" << true << 0x12u << "0x12";
    QTest::newRow("address, bare prefix") << "address" << "0x" << true << 0u << "0x";
    // A bare prefix reads as address 0, whereas the empty edit in the next row reads as
    // 0xFFFFFFFF. A caller can thus tell "no address" from address 0.
    QTest::newRow("address empty") << "address" << "" << true << 0xFFFFFFFFu << "";
    // The value returned is rounded up but the edit keeps what was typed: 5 gives 8, and 8 stays
    // 8. Unlike the address, the length is decimal.
    QTest::newRow("length rounded up") << "length" << "5" << true << 8u << "5";
    QTest::newRow("length aligned") << "length" << "8" << true << 8u << "8";
    // Seven digits are the limit. The last 9 is refused, which leaves 8999999, and rounding makes
    // 9000000 of it.
    QTest::newRow("length, an eighth digit is refused") << "length" << "89999999" << true << 9000000u << "8999999";
    QTest::newRow("length, a leading 9 is refused") << "length" << "9" << true << 0u << "";
    QTest::newRow("length empty") << "length" << "" << true << 0u << "";
    QTest::newRow("rounds") << "rounds" << "12" << true << 12u << "12";
    // Put in with setText(), which passes by the validator, so that a 0 certainly gets into the
    // edit. It reads as 1, and the edit shows the corrected value. An empty edit, in the next row,
    // is not corrected and reads as 0.
    QTest::newRow("rounds 0 become 1") << "rounds" << "0" << false << 1u << "1";
    QTest::newRow("rounds empty") << "rounds" << "" << true << 0u << "";
    // A small number counts hundreds of milliseconds: 3 becomes 300 and 20 becomes 2000. A large
    // one such as 500 is taken as milliseconds, and 2500 is cut to 2000. In these rows the edit
    // ends up showing the value returned.
    QTest::newRow("interval in hundreds") << "interval" << "3" << true << 300u << "300";
    QTest::newRow("interval 20 hundreds") << "interval" << "20" << true << 2000u << "2000";
    QTest::newRow("interval in milliseconds") << "interval" << "500" << true << 500u << "500";
    QTest::newRow("interval cut to 2000") << "interval" << "2500" << true << 2000u << "2000";
    // An empty interval reads as 100 and the edit stays empty, so the value is not written back
    // here.
    QTest::newRow("interval empty") << "interval" << "" << true << 100u << "";
}

void TestZorbootWizard::getters_convert_the_edits()
{
    QFETCH(QString, getter);
    QFETCH(QString, text);
    QFETCH(bool, typed);
    QFETCH(uint, value);
    QFETCH(QString, shown);

    // Pairs each edit with the getter that reads it, so one body serves all rows. The getters are
    // stored as functions because they must run after the text is in place.
    const QHash<QString, QPair<QLineEdit *, std::function<uint32_t()>>> getters{
        {"address", {wizard->memAddrLineEdit, [this] { return wizard->get_address(); }}},
        {"length", {wizard->memLenLineEdit, [this] { return wizard->get_length(); }}},
        {"rounds", {wizard->memTestRoundEdit, [this] { return wizard->get_mem_test_count(); }}},
        {"interval", {wizard->memTestIntervalEdit, [this] { return wizard->get_mem_test_interval(); }}},
    };
    // The memory test enables all four edits.
    wizard->set_usb_device(record.data(), kBoard);
    wizard->checkBtnMemTest->click();
    QLineEdit *edit = getters[getter].first;
    // A disabled edit would ignore the keys, and the row would then fail on its value without
    // showing why.
    QVERIFY(edit->isEnabled());
    // Rounds and interval can hold default texts, and typed keys would be added to them.
    edit->clear();
    if (typed)
        QTest::keyClicks(edit, text);
    else
        edit->setText(text);

    // Read before the text is compared: the expected text is the one after the getter ran, with
    // corrections such as 3 to 300 included.
    QCOMPARE(uint(getters[getter].second()), value);
    QCOMPARE(edit->text(), shown);
}

void TestZorbootWizard::enabling_follows_the_init_type_data()
{
    QTest::addColumn<uint>("initType");
    QTest::addColumn<bool>("memRead");
    QTest::addColumn<bool>("partitions");
    QTest::addColumn<bool>("bootLoader");
    QTest::addColumn<bool>("memTest");

    // The partition boxes and the boot-loader field exclude each other: the first belong to
    // boot-loader mode, the second to the USB and DRAM-only types.
    QTest::newRow("boot-loader mode") << uint(INIT_TYPE_ZORBOOT) << false << true << false << false;
    QTest::newRow("USB mode") << uint(INIT_TYPE_USB) << false << false << true << true;
    QTest::newRow("DRAM-only job") << uint(INIT_TYPE_DRAM) << false << false << true << true;
    // A ticked memory read turns the boot-loader frame off, but the memory test can still be
    // chosen in its place.
    QTest::newRow("USB mode, memory read checked") << uint(INIT_TYPE_USB) << true << false << false << true;
}

void TestZorbootWizard::enabling_follows_the_init_type()
{
    QFETCH(uint, initType);
    QFETCH(bool, memRead);
    QFETCH(bool, partitions);
    QFETCH(bool, bootLoader);
    QFETCH(bool, memTest);

    // The previous run was for a row of the other mode.
    record->device.init_type = initType == INIT_TYPE_ZORBOOT ? INIT_TYPE_USB : INIT_TYPE_ZORBOOT;
    wizard->set_usb_device(record.data(), kBoard);
    wizard->checkBtnMemRead->setChecked(memRead);
    record->device.init_type = initType;
    wizard->set_usb_device(record.data(), kBoard);

    QCOMPARE(wizard->frameZorbootFunction->isEnabled(), partitions);
    QCOMPARE(wizard->frameBld->isEnabled(), bootLoader);
    QCOMPARE(wizard->checkBtnMemTest->isEnabled(), memTest);
    // No boot loader is stored for the kind after init(), and the settings then answer with the
    // home folder.
    QCOMPARE(wizard->lineEditBld->placeholderText(), QDir::homePath());
}

void TestZorbootWizard::memory_check_boxes_exclude_each_other()
{
    wizard->set_usb_device(record.data(), kBoard);
    // With neither memory box ticked there is no use for an address or length, so these parts
    // start disabled.
    QVERIFY(!wizard->memFrame->isEnabled());
    QVERIFY(!wizard->frameMemTestRound->isEnabled());

    wizard->checkBtnMemTest->click();
    QVERIFY(wizard->memFrame->isEnabled());
    QVERIFY(wizard->frameMemTestRound->isEnabled());
    QVERIFY(!wizard->frameBld->isEnabled());

    // Ticking the read takes the tick from the test. The memory frame stays on, as both jobs use
    // address and length, while the rounds belong to the test and go off.
    wizard->checkBtnMemRead->click();
    QVERIFY(wizard->checkBtnMemRead->isChecked());
    QVERIFY(!wizard->checkBtnMemTest->isChecked());
    QVERIFY(wizard->memFrame->isEnabled());
    QVERIFY(!wizard->frameMemTestRound->isEnabled());
    QVERIFY(!wizard->frameBld->isEnabled());

    // A second click unticks the read. Now no memory job is chosen, so the boot-loader frame comes
    // back, as the board is in USB mode.
    wizard->checkBtnMemRead->click();
    QVERIFY(!wizard->memFrame->isEnabled());
    QVERIFY(wizard->frameBld->isEnabled());

    // In boot-loader mode the boot-loader frame stays off.
    record->device.init_type = INIT_TYPE_ZORBOOT;
    wizard->set_usb_device(record.data(), kBoard);
    // Ticking and unticking goes through the same step that brought the frame back in USB mode
    // above; here it must look at the mode and leave the frame off.
    wizard->checkBtnMemRead->click();
    wizard->checkBtnMemRead->click();
    QVERIFY(!wizard->frameBld->isEnabled());
}

void TestZorbootWizard::command_bits_data()
{
    QTest::addColumn<uint>("initType");
    QTest::addColumn<bool>("memRead");
    QTest::addColumn<bool>("memTest");
    QTest::addColumn<bool>("partitions"); // all seven boxes checked
    QTest::addColumn<QString>("bootLoader");
    // Bit 0x1 is the memory read, 0x100 the boot loader and 0x200 the memory test; the seven
    // partition boxes share 0xFE, that is bits 1 to 7.
    QTest::addColumn<uint>("command");

    QTest::newRow("read memory") << uint(INIT_TYPE_USB) << true << false << false << "" << 0x1u;
    QTest::newRow("test memory") << uint(INIT_TYPE_USB) << false << true << false << "" << 0x200u;
    QTest::newRow("partitions, boot-loader mode") << uint(INIT_TYPE_ZORBOOT) << false << false << true << "" << 0xFEu;
    // Ticked partition boxes count only in boot-loader mode. Here their frame is disabled, and
    // what is left in them gives no bit.
    QTest::newRow("partitions, USB mode") << uint(INIT_TYPE_USB) << false << false << true << "" << 0x0u;
    // The read is allowed in this mode too and joins the partitions: 0x1 | 0xFE = 0xFF.
    QTest::newRow("memory read and partitions") << uint(INIT_TYPE_ZORBOOT) << true << false << true << "" << 0xFFu;
    // Gives 0 and not 0x200, because set_usb_device() unticks the test for a board in this mode.
    QTest::newRow("memory test, boot-loader mode") << uint(INIT_TYPE_ZORBOOT) << false << true << false << "" << 0x0u;
    const QString bld = QDir::homePath() + "/bld/alt.bin"; // made by the test
    QTest::newRow("boot loader") << uint(INIT_TYPE_USB) << false << false << false << bld << 0x100u;
    QTest::newRow("boot loader, boot-loader mode") << uint(INIT_TYPE_ZORBOOT) << false << false << false << bld << 0x0u;
    // The memory read wins over a path in the disabled boot-loader field: only 0x1 is returned,
    // and the path is neither taken nor cleared.
    QTest::newRow("boot loader and memory read") << uint(INIT_TYPE_USB) << true << false << false << bld << 0x1u;
}

void TestZorbootWizard::command_bits()
{
    QFETCH(uint, initType);
    QFETCH(bool, memRead);
    QFETCH(bool, memTest);
    QFETCH(bool, partitions);
    QFETCH(QString, bootLoader);
    QFETCH(uint, command);

    // The boxes are set before the device, as if left over from an earlier run, so
    // set_usb_device() has to deal with them. The boot-loader field is filled after it, since that
    // call can empty the field.
    wizard->checkBtnMemRead->setChecked(memRead);
    wizard->checkBtnMemTest->setChecked(memTest);
    for (QCheckBox *box : {wizard->checkBtnBst, wizard->checkBtnBld, wizard->checkBtnPri, wizard->checkBtnRmd,
                           wizard->checkBtnRom, wizard->checkBtnDsp, wizard->checkBtnPtb})
        box->setChecked(partitions);
    if (!bootLoader.isEmpty())
        make_file(bootLoader);
    record->device.init_type = initType;
    wizard->set_usb_device(record.data(), kBoard);
    wizard->lineEditBld->setText(bootLoader);

    QCOMPARE(uint(wizard->get_command()), command);
    // Reporting the boot loader empties its edit; otherwise it stays.
    QCOMPARE(wizard->lineEditBld->text(), (command & 0x100) ? QString() : bootLoader);
}

void TestZorbootWizard::memory_test_left_ticked_goes_off_on_a_boot_loader_row()
{
    wizard->set_usb_device(record.data(), kBoard);
    wizard->checkBtnMemTest->click();
    // Reading the command leaves the box ticked, which gives the leftover that the second half
    // needs.
    QCOMPARE(uint(wizard->get_command()), 0x200u);

    // The next run, for a board in boot-loader mode, unticks the box it
    // disables, and its address, length, rounds and interval go off with it.
    ZorvUsbDeviceData loaderRow;
    loaderRow.device.init_type = INIT_TYPE_ZORBOOT;
    wizard->set_usb_device(&loaderRow, kBoard);
    QVERIFY(!wizard->checkBtnMemTest->isEnabled());
    QVERIFY(!wizard->checkBtnMemTest->isChecked());
    QVERIFY(!wizard->memFrame->isEnabled());
    QVERIFY(!wizard->frameMemTestRound->isEnabled());
    wizard->checkBtnPtb->setChecked(true);
    // Only the bit of the box just ticked may appear. A leftover memory test would add 0x200 and
    // make it 0x280.
    QCOMPARE(uint(wizard->get_command()), 0x80u);
}

void TestZorbootWizard::chosen_boot_loader_goes_to_record_and_settings()
{
    const QString old = QDir::homePath() + "/bld/old.bin";
    const QString chosen = QDir::homePath() + "/bld/new.bin";
    make_file(old);
    make_file(chosen);
    // The stored path decides where the dialog opens: for bld/old.bin under the home folder that
    // is the folder bld, checked below.
    ZorvUsbSetting().set_bld_path(kBoard, old);
    wizard->set_usb_device(record.data(), kBoard);

    FileDialogAnswer seen(chosen);
    wizard->btnFindBld->click();

    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QString("Choose an alternative boot loader for board %1").arg(kNode));
    QCOMPARE(seen.folder, QDir::homePath() + "/bld");
    QCOMPARE(seen.filters, (QStringList{"*.bin(*.bin)", "*.elf(*.elf)", "*.bin, *.elf(*.bin *.elf)"}));
    QCOMPARE(wizard->lineEditBld->text(), chosen);
    // The settings take the choice as soon as the dialog is accepted, unlike the record.
    QCOMPARE(ZorvUsbSetting().get_bld_path(kBoard), chosen);
    // The row is not changed until OK takes the field: a Cancel leaves it
    // as it was.
    QCOMPARE(*record->bld_path, QString("/platform/K7r/bld.bin"));
    QCOMPARE(record->device.init_type, uint32_t(INIT_TYPE_USB));
    QCOMPARE(record->device.init_mode, uint32_t(INIT_MODE_NORMAL));

    // Accepted: the window reads the command, which makes the row a
    // DRAM-only job and asks for its download; the next run starts with the
    // choice as placeholder only.
    QCOMPARE(uint(wizard->get_command()), 0x100u);
    QCOMPARE(*record->bld_path, chosen);
    QCOMPARE(record->device.init_type, uint32_t(INIT_TYPE_DRAM));
    QCOMPARE(record->device.init_mode, uint32_t(INIT_MODE_STOP));
    wizard->set_usb_device(record.data(), kBoard);
    QCOMPARE(wizard->lineEditBld->text(), QString());
    QCOMPARE(wizard->lineEditBld->placeholderText(), chosen);
    // The DRAM-only type counts like USB mode for the frame, so another boot loader can be chosen
    // for the same row.
    QVERIFY(wizard->frameBld->isEnabled());
}

// A path typed into the field is taken as one chosen with Find when it
// names a file that can be read, for a board whose kind is known;
// otherwise nothing is taken or reported.
void TestZorbootWizard::typed_boot_loader_is_taken_as_a_chosen_one_data()
{
    QTest::addColumn<QString>("name"); // made under the home folder
    QTest::addColumn<bool>("kindKnown");
    // True only where the path is to be taken. The last row does get its file, yet has false here
    // because its kind is unknown.
    QTest::addColumn<bool>("exists");
    QTest::newRow("a file that can be read") << "/bld/typed.bin" << true << true;
    QTest::newRow("no such file") << "/bld/missing.bin" << true << false;
    QTest::newRow("a folder") << "/bld/folder.bin/" << true << false;
    // Its DRAM start, where the boot loader goes, is not known.
    QTest::newRow("a board of unknown kind") << "/bld/typed.bin" << false << false;
}

void TestZorbootWizard::typed_boot_loader_is_taken_as_a_chosen_one()
{
    QFETCH(QString, name);
    QFETCH(bool, kindKnown);
    QFETCH(bool, exists);
    const QString typed = QDir::homePath() + name;
    // The name tells what to make: a trailing slash asks for a folder, "missing" for nothing, any
    // other name for a file. The folder's name ends in .bin, so a look at the name alone would not
    // refuse it.
    if (name.endsWith('/'))
        QVERIFY(QDir().mkpath(typed));
    else if (!name.contains("missing"))
        make_file(typed);
    record->device.kind_known = kindKnown;
    wizard->set_usb_device(record.data(), kBoard);
    wizard->lineEditBld->setText(typed);

    // This call does the taking, so it comes before the checks of field, record and settings,
    // which all look at its effects.
    QCOMPARE(uint(wizard->get_command()), exists ? 0x100u : 0x0u);
    QCOMPARE(wizard->lineEditBld->text(), exists ? QString() : typed);
    QCOMPARE(*record->bld_path, exists ? typed : QString("/platform/K7r/bld.bin"));
    QCOMPARE(record->device.init_type, uint32_t(exists ? INIT_TYPE_DRAM : INIT_TYPE_USB));
    QCOMPARE(record->device.init_mode, uint32_t(exists ? INIT_MODE_STOP : INIT_MODE_NORMAL));
    // A refused path must not be stored either; with nothing stored the settings answer with the
    // home folder.
    QCOMPARE(ZorvUsbSetting().get_bld_path(kBoard), exists ? typed : QDir::homePath());
}

// A path typed for a row of one kind is not carried to a row of another:
// the field starts empty there, and OK takes nothing for that kind. On a row
// of the same kind a refused path stays for its correction.
void TestZorbootWizard::typed_boot_loader_stays_with_its_kind()
{
    const QString typed = QDir::homePath() + "/bld/k7r.bin";
    wizard->set_usb_device(record.data(), kBoard);
    wizard->lineEditBld->setText(typed);
    QCOMPARE(uint(wizard->get_command()), 0x0u); // not there yet: kept for a correction
    QCOMPARE(wizard->lineEditBld->text(), typed);

    ZorvUsbDeviceData same_kind;
    same_kind.device.set_node("BusID#001.DevID#008");
    same_kind.device.init_type = INIT_TYPE_USB;
    same_kind.device.kind_known = true;
    wizard->set_usb_device(&same_kind, kBoard);
    QCOMPARE(wizard->lineEditBld->text(), typed);

    // The file exists from here on, so when nothing is taken for the other kind, a missing file
    // cannot be the reason.
    make_file(typed);
    ZorvUsbDeviceData other;
    other.device.set_node("BusID#001.DevID#009");
    other.device.init_type = INIT_TYPE_USB;
    other.device.kind_known = true;
    // A stored choice of its own lets the case see that the placeholder follows the kind of the
    // row.
    ZorvUsbSetting().set_bld_path("M3s", "/stored/m3s-bld.bin");
    wizard->set_usb_device(&other, "M3s");
    QCOMPARE(wizard->lineEditBld->text(), QString());
    QCOMPARE(wizard->lineEditBld->placeholderText(), QString("/stored/m3s-bld.bin"));
    // The placeholder is only a hint. With an empty field no boot loader is reported, even though
    // one is stored for the kind.
    QCOMPARE(uint(wizard->get_command()), 0x0u);
    QCOMPARE(other.device.init_type, uint32_t(INIT_TYPE_USB));
    QCOMPARE(ZorvUsbSetting().get_bld_path("M3s"), QString("/stored/m3s-bld.bin"));

    // Back on a row of its own kind, a correction typed again is taken.
    wizard->set_usb_device(record.data(), kBoard);
    // The text was dropped when the kind changed and is not brought back with the old row.
    QCOMPARE(wizard->lineEditBld->text(), QString());
    wizard->lineEditBld->setText(typed);
    QCOMPARE(uint(wizard->get_command()), 0x100u);
    QCOMPARE(*record->bld_path, typed);
}

void TestZorbootWizard::cancelled_boot_loader_choice_changes_nothing()
{
    wizard->set_usb_device(record.data(), kBoard);
    // Text in the field beforehand shows what a cancel does to it: the field is emptied, while
    // record and settings stay as they were.
    wizard->lineEditBld->setText("/b/typed.bin");

    // The braces are needed: with parentheses around QString() this would declare a function
    // instead of an object.
    FileDialogAnswer seen{QString()};
    wizard->btnFindBld->click();

    QVERIFY(seen.shown);
    QCOMPARE(seen.folder, QDir::homePath()); // no stored choice yet
    QCOMPARE(wizard->lineEditBld->text(), QString());
    QCOMPARE(*record->bld_path, QString("/platform/K7r/bld.bin"));
    QCOMPARE(record->device.init_type, uint32_t(INIT_TYPE_USB));
    QCOMPARE(record->device.init_mode, uint32_t(INIT_MODE_NORMAL));
    QCOMPARE(ZorvUsbSetting().get_bld_path(kBoard), QDir::homePath());
}

void TestZorbootWizard::boot_loader_chosen_for_a_row_that_went()
{
    const QString chosen = QDir::homePath() + "/bld/new.bin";
    make_file(chosen);
    wizard->set_usb_device(record.data(), kBoard);

    // The row goes while the file dialog is open; the window detaches the
    // wizard from its record.
    FileDialogAnswer seen(chosen, [this] { wizard->set_usb_device(nullptr, kBoard); });
    wizard->btnFindBld->click();

    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QString("Choose an alternative boot loader for board %1").arg(kNode));
    // Field and settings still take the choice, as they depend on the kind and not on the row. The
    // old record must stay untouched.
    QCOMPARE(wizard->lineEditBld->text(), chosen);
    QCOMPARE(ZorvUsbSetting().get_bld_path(kBoard), chosen);
    QCOMPARE(*record->bld_path, QString("/platform/K7r/bld.bin"));
    QCOMPARE(record->device.init_type, uint32_t(INIT_TYPE_USB));
    QCOMPARE(record->device.init_mode, uint32_t(INIT_MODE_NORMAL));

    // Detached, the check boxes still follow the mode of the row it had.
    record.reset();
    // The record is already freed, so the wizard has to work from the mode it remembers. Ticking
    // and unticking ends with the boot-loader frame on, as for a USB row.
    wizard->checkBtnMemRead->click();
    wizard->checkBtnMemRead->click();
    QVERIFY(wizard->frameBld->isEnabled());
    FileDialogAnswer again(chosen);
    wizard->btnFindBld->click();
    QVERIFY(again.shown);
    // Without a record there is no node to name, so the caption ends in the space before it.
    QCOMPARE(again.caption, QString("Choose an alternative boot loader for board "));
}

void TestZorbootWizard::save_location_from_settings_edit_and_chooser()
{
    const QString stored = QDir::homePath() + "/dumps";
    QDir().mkpath(stored);
    ZorvUsbSetting().set_save_path(stored);
    // Made anew because the wizard from init() is older than the stored path.
    wizard.reset(new ZorvZorbootWizard);
    QCOMPARE(wizard->get_location(), stored);

    // A typed folder that exists is stored by its absolute path.
    QDir().mkpath(QDir::homePath() + "/saves");
    // The relative name "saves" is resolved against the current folder, so that has to be the home
    // folder. The setting is process-wide and stays in force for later cases.
    QDir::setCurrent(QDir::homePath());
    wizard->saveLocationLineEdit->setText("saves");
    // setText() alone does not end an edit; Return does, as it would for a user, and the folder is
    // stored then.
    QTest::keyClick(wizard->saveLocationLineEdit, Qt::Key_Return);
    QCOMPARE(ZorvUsbSetting().get_save_path(), QDir::homePath() + "/saves");

    // One that does not exist is returned but not stored.
    wizard->saveLocationLineEdit->setText(QDir::homePath() + "/later");
    QTest::keyClick(wizard->saveLocationLineEdit, Qt::Key_Return);
    QCOMPARE(wizard->get_location(), QDir::homePath() + "/later");
    QCOMPARE(ZorvUsbSetting().get_save_path(), QDir::homePath() + "/saves");

    // The chooser starts at the edit's folder and stores the folder chosen.
    wizard->saveLocationLineEdit->setText(stored);
    FileDialogAnswer seen(QDir::homePath() + "/saves");
    wizard->btnFindLocation->click();
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QString("Choose file store location"));
    // At this point the settings hold /saves and the edit holds /dumps, so the folder shown tells
    // which of the two the chooser starts from.
    QCOMPARE(seen.folder, stored);
    QCOMPARE(wizard->get_location(), QDir::homePath() + "/saves");
    QCOMPARE(ZorvUsbSetting().get_save_path(), QDir::homePath() + "/saves");
}

void TestZorbootWizard::retranslation_restores_rounds_and_interval()
{
    // Values that differ from the defaults make the reset visible: 7 goes back to 1 and 900 to
    // 500, while the address is not touched and keeps 1000.
    wizard->memTestRoundEdit->setText("7");
    wizard->memTestIntervalEdit->setText("900");
    wizard->memAddrLineEdit->setText("1000");

    ProbeTranslator translator;
    // Installed only around the call, so the texts expected by other cases stay in the source
    // language.
    QCoreApplication::installTranslator(&translator);
    wizard->retranslateUi(wizard.data());
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(wizard->windowTitle(), QString("Befehlsassistent"));
    // Translations are looked up by context, and this one is not the class name ZorvZorbootWizard.
    // With another context the texts filed under this one would no longer be found.
    QVERIFY(translator.contexts.contains("ZorbootWizard"));
    // The translator has no answer for this label, so the source text has to appear, with its
    // trailing space.
    QCOMPARE(wizard->label_5->text(), QString("Boot Loader: "));
    QCOMPARE(wizard->memTestRoundEdit->text(), QString("1"));
    QCOMPARE(wizard->memTestIntervalEdit->text(), QString("500"));
    QCOMPARE(wizard->memAddrLineEdit->text(), QString("1000"));
}

QTEST_MAIN(TestZorbootWizard)
#include "test_zorboot_wizard.moc"

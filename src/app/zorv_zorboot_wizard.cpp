/*
 * The dialog in which the user chooses what to read from a board, where to save it, or which boot
 * loader to start instead. set_usb_device() ties it to one row and enables the parts that fit the
 * board's mode; the getters then turn the fields into numbers and a command mask. The check boxes
 * keep memory read, memory test and boot loader choice apart. get_command() is more than a query:
 * it can change the row's record and clear the boot loader field. The save folder and the boot
 * loader path of each chip are kept in the settings.
 */
#include "zorv_zorboot_wizard.h"

#include <QLabel>

#include "zorv_usb_device_struct.h"
#include "zorv_usb_log.h"
#include "zorv_usb_setting.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QRegExp>
#include <QRegExpValidator>

namespace {

// What the four numeric edits accept: a hexadecimal address of up to eight
// digits, a decimal length of up to seven digits (at most 8,999,999 bytes),
// one to three digits of rounds, and an interval in hundreds of milliseconds
// (100 to 900 or 1000 to 2900).
const char kAddressPattern[] = "(0[Xx])?[0-9a-fA-F]{1,8}";
const char kLengthPattern[] = "^[1-8][0-9]{0,6}";
const char kRoundsPattern[] = "^[1-9][0-9]{0,2}";
const char kIntervalPattern[] = "(^[1-9][0]{2})?(^[1-2][0-9][0]{2})?";

// get_address's answer for an empty address edit; the window then drops the
// memory read.
constexpr uint32_t kNoAddress = 0xFFFFFFFF;
// Memory-test interval in milliseconds: the value of an empty edit and the
// smallest value taken as milliseconds; smaller values count in hundreds.
constexpr uint32_t kMinInterval = 100;
// The pattern above lets up to 2900 be typed; get_mem_test_interval() cuts the value to this.
constexpr uint32_t kMaxInterval = 2000;

QFont fixed_pitch_font()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Shows value in edit when the edit shows something else.
void show_used_value(QLineEdit *edit, uint32_t value)
{
    // Compared as text, so "007" would be rewritten as "7", while an edit that already shows the
    // value is left untouched and sends no change signal.
    const QString text = QStringLiteral("%1").arg(value);
    if (edit->text() != text)
        edit->setText(text);
}

} // namespace

ZorvZorbootWizard::ZorvZorbootWizard(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , usb_dev(nullptr)
{
    const QRegExp address(QString::fromLatin1(kAddressPattern), Qt::CaseSensitive, QRegExp::RegExp);
    const QRegExp length(QString::fromLatin1(kLengthPattern), Qt::CaseSensitive, QRegExp::RegExp);
    const QRegExp rounds(QString::fromLatin1(kRoundsPattern), Qt::CaseSensitive, QRegExp::RegExp);
    const QRegExp interval(QString::fromLatin1(kIntervalPattern), Qt::CaseSensitive, QRegExp::RegExp);
    const QFont font = fixed_pitch_font();

    setupUi(this);
    // Notes the minimum widths set in the form before anything changes them. showEvent() uses them
    // as lower bounds; labels without a minimum are left to the layout.
    for (QLabel *label : findChildren<QLabel *>())
        if (label->minimumWidth() > 0)
            sized_labels.append({label, label->minimumWidth()});

    memFrame->setEnabled(checkBtnMemRead->isChecked() || checkBtnMemTest->isChecked());
    saveLocationLineEdit->setText(ZorvUsbSetting().get_save_path());

    memAddrLineEdit->setFont(font);
    memLenLineEdit->setFont(font);
    memTestRoundEdit->setFont(font);
    memTestIntervalEdit->setFont(font);
    // A validator limits what can be typed, but unfinished text may still stand in the edit, so
    // the getters have to cope with it.
    memAddrLineEdit->setValidator(new QRegExpValidator(address, this));
    memLenLineEdit->setValidator(new QRegExpValidator(length, this));
    memTestRoundEdit->setValidator(new QRegExpValidator(rounds, this));
    memTestIntervalEdit->setValidator(new QRegExpValidator(interval, this));

    connect(btnFindLocation, &QPushButton::clicked, this, &ZorvZorbootWizard::find_location_button_clicked);
    connect(btnFindBld, &QPushButton::clicked, this, &ZorvZorbootWizard::find_bld_button_clicked);
    connect(saveLocationLineEdit, &QLineEdit::editingFinished, this,
            &ZorvZorbootWizard::save_location_edit_finished);
    // clicked, unlike toggled, is not sent by setChecked(). The two handlers can therefore untick
    // each other's box without calling each other.
    connect(checkBtnMemRead, &QCheckBox::clicked, this, &ZorvZorbootWizard::check_mem_read_checked);
    connect(checkBtnMemTest, &QCheckBox::clicked, this, &ZorvZorbootWizard::check_mem_test_checked);
}

void ZorvZorbootWizard::showEvent(QShowEvent *event)
{
    // Widens labels whose current text needs more room. With a form width of 80, a hint of 110
    // gives 110, and a later hint of 60 goes back to 80, since the recorded width is the base each
    // time. Done before the base class handles the event.
    for (const QPair<QLabel *, int> &sized : qAsConst(sized_labels))
        sized.first->setMinimumWidth(qMax(sized.second, sized.first->sizeHint().width()));
    QDialog::showEvent(event);
}

ZorvZorbootWizard::~ZorvZorbootWizard() = default;

// Prepares the dialog for one row. The record is neither copied nor owned, so it must outlive its
// use here; use_bld() writes to it. With a null record only the chip name and the boot loader
// field are updated, and the enabled parts stay as they were.
void ZorvZorbootWizard::set_usb_device(ZorvUsbDeviceData *usbDev, const QString &chipName)
{
    usb_dev = usbDev;
    // A boot loader typed for one kind is no choice for another: the field
    // starts empty there, its placeholder showing that kind's own choice.
    if (chipName != chip_name)
        lineEditBld->clear();
    chip_name = chipName;
    lineEditBld->setPlaceholderText(ZorvUsbSetting().get_bld_path(chip_name));
    if (!usb_dev)
        return;

    zorboot_mode = usb_dev->device.init_type == INIT_TYPE_ZORBOOT;
    frameZorbootFunction->setEnabled(zorboot_mode);
    // A memory test is for boot-ROM rows: a tick left from one goes, and its
    // fields with it.
    checkBtnMemTest->setEnabled(!zorboot_mode);
    // Must come before the line that reads both boxes, or a tick left from another row would still
    // count as a memory job. setChecked() does not run the click handler, so the frames are set
    // explicitly below.
    if (zorboot_mode)
        checkBtnMemTest->setChecked(false);
    const bool memory = checkBtnMemRead->isChecked() || checkBtnMemTest->isChecked();
    memFrame->setEnabled(memory);
    frameMemTestRound->setEnabled(checkBtnMemTest->isChecked());
    // Another boot loader can be chosen only for a row that is not in boot-loader mode, and only
    // while no memory job is ticked.
    frameBld->setEnabled(!zorboot_mode && !memory);
}

// Builds the command mask from the ticks. Call it once per confirmation: when it accepts a boot
// loader, it hands the path to the record and empties the field, so a second call would no longer
// report kAltBld. A mask of 0 means that nothing was chosen or that the boot loader was refused.
uint32_t ZorvZorbootWizard::get_command()
{
    using namespace ZorvZorbootCommand;
    uint32_t command = 0;
    if (checkBtnMemRead->isChecked())
        command |= kMemRead;
    if (checkBtnMemTest->isEnabled() && checkBtnMemTest->isChecked())
        command |= kMemTest;

    // Ticks in a disabled frame stay visible but do not count, so those left from a boot-loader
    // row have no effect on a USB row.
    if (frameZorbootFunction->isEnabled()) {
        const struct {
            const QCheckBox *box;
            uint32_t bit;
        } partitions[] = {
            {checkBtnBst, kBst}, {checkBtnBld, kBld}, {checkBtnPri, kPri}, {checkBtnRmd, kRmd},
            {checkBtnRom, kRom}, {checkBtnDsp, kDsp}, {checkBtnPtb, kPtb},
        };
        for (const auto &partition : partitions) {
            if (partition.box->isChecked())
                command |= partition.bit;
        }
    }

    if (frameBld->isEnabled() && !lineEditBld->text().isEmpty()) {
        // A path typed is as much the user's choice as one chosen with Find.
        const QFileInfo bld(lineEditBld->text());
        // Tested before the file, so an unknown board kind is refused even with a readable file.
        // The field keeps its text in both refusals, and the user can correct it.
        if (usb_dev && !usb_dev->device.kind_known) {
            // Its DRAM start, where the boot loader would go, is not known.
            log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                        tr("The boot loader is not started: the board kind of %1 is unknown, so is its DRAM start!")
                            .arg(node_name()));
        } else if (bld.isFile() && bld.isReadable()) {
            // The absolute path is passed on, so that it stays valid if the current folder changes
            // later.
            use_bld(bld.absoluteFilePath());
            command |= kAltBld;
            lineEditBld->clear();
        } else {
            log_message(LOG_LEVEL_WARN, __LINE__, __FILE__,
                        tr("The boot loader %1 is not a file that can be read: nothing is started!")
                            .arg(lineEditBld->text()));
        }
    }
    return command;
}

// Base 16 takes the digits with or without "0x". An unfinished "0x" does not convert and reads as
// 0.
uint32_t ZorvZorbootWizard::get_address()
{
    const QString text = memAddrLineEdit->text();
    if (text.isEmpty())
        return kNoAddress;
    return text.toUInt(nullptr, 16);
}

uint32_t ZorvZorbootWizard::get_length()
{
    const QString text = memLenLineEdit->text();
    if (text.isEmpty())
        return 0;
    // Rounds up to whole 32-bit words: 10 becomes 12, 12 stays 12, and 8999999 becomes 9000000.
    // Unlike the rounds and the interval, the rounded value is not shown in the edit.
    return (text.toUInt() + 3) & ~uint32_t(3);
}

// An empty edit gives 0 rounds. Any other text gives at least 1, and the edit is updated to show
// the number in use.
uint32_t ZorvZorbootWizard::get_mem_test_count()
{
    const QString text = memTestRoundEdit->text();
    if (text.isEmpty())
        return 0;
    const uint32_t count = qMax(text.toUInt(), 1u);
    show_used_value(memTestRoundEdit, count);
    return count;
}

uint32_t ZorvZorbootWizard::get_mem_test_interval()
{
    const QString text = memTestIntervalEdit->text();
    if (text.isEmpty())
        return kMinInterval;
    uint32_t interval = text.toUInt();
    // Short entries count in hundreds: 5 becomes 500, and 25 becomes 2500, which the upper limit
    // then cuts to 2000.
    if (interval < kMinInterval)
        interval *= 100;
    interval = qMin(interval, kMaxInterval);
    // Shows the corrected interval, so the user sees the one the test runs with.
    show_used_value(memTestIntervalEdit, interval);
    return interval;
}

QString ZorvZorbootWizard::get_location()
{
    return saveLocationLineEdit->text();
}

void ZorvZorbootWizard::find_location_button_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Choose file store location"), saveLocationLineEdit->text(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // An empty result means that the dialog was cancelled; the folder shown and the saved setting
    // stay.
    if (folder.isEmpty())
        return;
    saveLocationLineEdit->setText(folder);
    // Saved here because setText() does not send editingFinished, the signal that
    // save_location_edit_finished() waits for.
    ZorvUsbSetting().set_save_path(folder);
}

void ZorvZorbootWizard::find_bld_button_clicked()
{
    // The file dialog opens at the path saved for this chip or, without one, at the boot loader
    // the row already has.
    QString start = ZorvUsbSetting().get_bld_path(chip_name);
    if (start.isEmpty() && usb_dev && usb_dev->bld_path)
        start = *usb_dev->bld_path;

    const QString file = QFileDialog::getOpenFileName(
        parentWidget(), tr("Choose an alternative boot loader for board %1").arg(node_name()),
        QFileInfo(start).absoluteFilePath(), tr("*.bin(*.bin);;*.elf(*.elf);;*.bin, *.elf(*.bin *.elf)"),
        nullptr, QFileDialog::ReadOnly);
    // Cancelling also withdraws a path chosen or typed before, so that get_command() finds no boot
    // loader to start.
    if (file.isEmpty()) {
        lineEditBld->clear();
        return;
    }

    // The row takes it when OK takes the field, as a typed path.
    lineEditBld->setText(file);
    // Remembered at once for this chip, even if the wizard is cancelled later. The record itself
    // stays unchanged until get_command() calls use_bld().
    ZorvUsbSetting().set_bld_path(chip_name, QFileInfo(file).absoluteFilePath());
}

QString ZorvZorbootWizard::node_name() const
{
    // Gives an empty text when there is no row or the row has no node, so the messages can use it
    // without checks.
    return usb_dev && usb_dev->device.node ? QString::fromUtf8(usb_dev->device.node) : QString();
}

// Commits the chosen boot loader: the row's record gets the path and switches to DRAM init with
// the stop mode, which changes how the row is handled after the dialog closes. Without a row only
// the setting for the chip is stored.
void ZorvZorbootWizard::use_bld(const QString &path)
{
    if (usb_dev) {
        usb_dev->set_bld_path(path);
        usb_dev->device.init_type = INIT_TYPE_DRAM;
        usb_dev->device.init_mode = INIT_MODE_STOP;
    }
    ZorvUsbSetting().set_bld_path(chip_name, path);
}

void ZorvZorbootWizard::save_location_edit_finished()
{
    const QFileInfo folder(saveLocationLineEdit->text());
    // A typed folder that does not exist is not remembered here, but its text stays in the edit
    // and get_location() still returns it.
    if (folder.isDir())
        ZorvUsbSetting().set_save_path(folder.absoluteFilePath());
}

// Keeps the three choices exclusive: ticking the memory read unticks the test, and disables its
// rounds and the boot loader field. Unticking gives that field back, unless the board is in
// boot-loader mode.
void ZorvZorbootWizard::check_mem_read_checked(bool checked)
{
    if (checked) {
        frameBld->setEnabled(false);
        checkBtnMemTest->setChecked(false);
        frameMemTestRound->setEnabled(false);
    } else {
        frameBld->setEnabled(!zorboot_mode);
    }
}

// The counterpart for the memory test. It also switches the frame for rounds and interval, which
// only the test uses, so unticking has to disable that frame again.
void ZorvZorbootWizard::check_mem_test_checked(bool checked)
{
    if (checked) {
        frameBld->setEnabled(false);
        frameMemTestRound->setEnabled(true);
        checkBtnMemRead->setChecked(false);
    } else {
        frameBld->setEnabled(!zorboot_mode);
        frameMemTestRound->setEnabled(false);
    }
}

#ifndef ZORV_ZORBOOT_WIZARD_H
#define ZORV_ZORBOOT_WIZARD_H

#include "ui_zorv_zorboot_wizard.h"

#include <QDialog>
#include <QString>

#include <cstdint>

class ZorvUsbDeviceData;

// Bits of the boot-loader command set that get_command reports; the
// boot-loader command session executes them.
namespace ZorvZorbootCommand {
constexpr uint32_t kMemRead = 0x1;    // read memory (address, length)
constexpr uint32_t kBst = 0x2;        // read partition BST
constexpr uint32_t kBld = 0x4;        // read partition BLD
constexpr uint32_t kPri = 0x8;        // read partition PRI
constexpr uint32_t kRmd = 0x10;       // read partition RMD
constexpr uint32_t kRom = 0x20;       // read partition ROM
constexpr uint32_t kDsp = 0x40;       // read partition DSP
constexpr uint32_t kPtb = 0x80;       // read the partition table
constexpr uint32_t kAltBld = 0x100;   // another boot loader chosen: a DRAM-only download
constexpr uint32_t kMemTest = 0x200;  // test memory (address, length, rounds, interval)
} // namespace ZorvZorbootCommand

// The modal dialog in which the user composes one boot-loader job for the
// board of one device-list row. The chosen boot loader goes straight into
// the row's record and the settings; the rest is read back through the
// getters after the dialog was accepted. The form is public so the window
// can re-text it (retranslateUi) on a language change.
class ZorvZorbootWizard : public QDialog, public Ui::ZorbootWizard
{
    Q_OBJECT

public:
    explicit ZorvZorbootWizard(QWidget *parent = nullptr);
    ~ZorvZorbootWizard() override;

    // Prepares a run for the record of a row and the name of its board kind.
    // The record is read here and written only when get_command takes a
    // boot loader from the field; it is not owned. A boot loader chosen with
    // Find is stored as the kind's choice at once. A null record detaches
    // the wizard from a row that went while the dialog is open: the
    // enabling stays as it is.
    void set_usb_device(ZorvUsbDeviceData *usbDev, const QString &chipName);

    // The command bit set (ZorvZorbootCommand). A boot loader in lineEditBld,
    // typed or chosen with Find, is taken when it names a file that can be
    // read and the board's kind is known: the record becomes a DRAM-only job
    // with it, kAltBld is reported and lineEditBld emptied. Otherwise
    // kAltBld is not reported and the log says why.
    uint32_t get_command();
    // Memory address; 0xFFFFFFFF when the edit is empty.
    uint32_t get_address();
    // Memory length in bytes, rounded up to a multiple of 4; 0 when empty.
    uint32_t get_length();
    // Memory-test rounds, at least 1; 0 when empty.
    uint32_t get_mem_test_count();
    // Memory-test interval in milliseconds, 100 to 2000; 100 when empty.
    uint32_t get_mem_test_interval();
    // The folder for read data, as typed or chosen.
    QString get_location();

protected:
    // Labels of a set width are widened to their text (of any language).
    void showEvent(QShowEvent *event) override;

private slots:
    void find_location_button_clicked();
    void find_bld_button_clicked();
    void save_location_edit_finished();
    void check_mem_read_checked(bool checked);
    void check_mem_test_checked(bool checked);

private:
    // Makes the record a DRAM-only job with the boot loader at `path` and
    // keeps `path` as the kind's last choice.
    void use_bld(const QString &path);
    // The row's node name; empty once the row went.
    QString node_name() const;

    ZorvUsbDeviceData *usb_dev;
    QString chip_name;
    // The record's init type is the boot loader's command mode; taken by
    // set_usb_device so the check-box slots need not read the record.
    bool zorboot_mode = false;
    // The labels with a width of their own in the form, and that width.
    QList<QPair<QLabel *, int>> sized_labels;
};

#endif // ZORV_ZORBOOT_WIZARD_H

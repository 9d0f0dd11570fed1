#ifndef ZORV_USB_SETTING_H
#define ZORV_USB_SETTING_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

// Firmware start offsets from a kind's DRAM start: the smallest, which a
// kind starts with, and their alignment.
constexpr uint32_t MIN_START_OFFSET = 0x100000;
constexpr uint32_t START_OFFSET_ALIGNMENT = 4;

// The largest aligned start offset whose load address leaves room for one
// word below the end of the board's 32-bit address space; below
// MIN_START_OFFSET when the DRAM start leaves no usable offset.
uint32_t largest_start_offset(uint32_t dramStart);

// One board kind of the catalogue, read from its board.conf.
struct ZorvUsbBoardInfo
{
    QString Name;
    QString PrettyName;
    QString Product;            // "vendor/product" in hexadecimal, e.g. "f7a5/0007"
    uint32_t Id = 0;
    uint32_t DramStartAddress = 0;
    uint32_t StartOffset = MIN_START_OFFSET; // firmware load offset from DramStartAddress
    uint32_t PtbVersion = 0;
};

// Whether two "vendor/product" texts name the same ids, each read as
// hexadecimal; a text without both parts names none.
bool same_board_product(const QString &a, const QString &b);

// One ready-made board configuration of a board kind.
struct ZorvUsbBoardPreset
{
    QString name;
    QString config; // board-configuration entry "config|bld|media"
};

// The three parts of a board-configuration entry.
struct ZorvUsbBoardConfigParts
{
    QString config_file;
    QString bld;
    QString media;
};

// Splits an entry at every "|", keeping empty pieces; missing pieces are
// empty and pieces beyond the third are ignored.
ZorvUsbBoardConfigParts split_board_config(const QString &entry);

// Folder of the board catalogue: beside the program folder, not cleaned.
QString board_catalogue_path();

// The user's settings ($HOME/Zorvane/zorvusb.conf) and the board catalogue.
// Every operation opens the file anew, so short-lived objects are enough.
class ZorvUsbSetting : public QObject
{
    Q_OBJECT

public:
    explicit ZorvUsbSetting(QObject *parent = nullptr);
    ~ZorvUsbSetting() override;

    static QString settings_file_path();

public slots:
    QList<ZorvUsbBoardInfo> &get_board_list();
    QList<ZorvUsbBoardPreset> &get_board_preset_config_list(QString board);
    QString get_default_board();
    void set_default_board(QString board);
    int get_message_level();
    void set_message_level(int level);
    int get_current_firmware_index(QString board);
    void set_current_firmware_index(QString board, int index);
    int get_current_board_config_index(QString board);
    void set_current_board_config_index(QString board, int index);
    QStringList get_firmware_list(QString board);
    void set_firmware(QString board, QString firmware);
    void clean_firmware(QString board);
    QStringList get_board_config_list(QString board);
    void set_board_config(QString board, QString config);
    void clean_board_config(QString board);
    void set_geometry(QByteArray geometry);
    QByteArray get_geometry();
    void set_language(QString lang);
    QString get_language();
    void set_bld_path(QString board, QString path);
    QString get_bld_path(QString board);
    void set_save_path(QString path);
    QString get_save_path();

private:
    QList<ZorvUsbBoardInfo> board_list;
    QList<ZorvUsbBoardPreset> preset_list;
};

#endif // ZORV_USB_SETTING_H

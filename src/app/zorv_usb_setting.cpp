#include "zorv_usb_setting.h"

#include "zorv_usb_device_struct.h"
#include "zorv_usb_log.h"
#include "zorv_usb_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <limits>

namespace {

// Settings file under the user's home folder.
const char kSettingsFile[] = "/Zorvane/zorvusb.conf";
// Defaults of the settings that have one.
const char kDefaultBoard[] = "K7r";
const int kDefaultMessageLevel = LOG_LEVEL_INFO;
// Defaults of a preset without its own group.
const char kDefaultBld[] = "bld.bin";
const char kDefaultMedia[] = "nand";

// Items of a settings array, in order: as many as its size key says, but no
// more than the file holds. A size beyond the items (an edited or damaged
// file may say millions) ends at the first item that is missing.
QStringList read_array(QSettings &settings, const QString &path, const QString &key)
{
    QStringList items;
    const int size = settings.beginReadArray(path);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        if (!settings.contains(key))
            break;
        items.append(settings.value(key).toString());
    }
    settings.endArray();
    return items;
}

QStringList read_array(const QString &path, const QString &key)
{
    QSettings settings(ZorvUsbSetting::settings_file_path(), QSettings::IniFormat);
    return read_array(settings, path, key);
}

// The new item goes behind the items that read_array reads, and the size
// key is rewritten to match.
void append_array(const QString &path, const QString &key, const QString &value)
{
    QSettings settings(ZorvUsbSetting::settings_file_path(), QSettings::IniFormat);
    const int size = read_array(settings, path, key).size();
    settings.beginWriteArray(path);
    settings.setArrayIndex(size);
    settings.setValue(key, value);
    settings.endArray();
}

void clean_group(const QString &group, const QString &board)
{
    QSettings settings(ZorvUsbSetting::settings_file_path(), QSettings::IniFormat);
    settings.beginGroup(group);
    settings.beginGroup(board);
    settings.remove(QString());
    settings.endGroup();
    settings.endGroup();
}

QVariant read_value(const QString &key, const QVariant &fallback = QVariant())
{
    QSettings settings(ZorvUsbSetting::settings_file_path(), QSettings::IniFormat);
    return settings.value(key, fallback);
}

void write_value(const QString &key, const QVariant &value)
{
    QSettings settings(ZorvUsbSetting::settings_file_path(), QSettings::IniFormat);
    settings.setValue(key, value);
}

QString path_or_home(const QString &key)
{
    const QString path = read_value(key).toString();
    return path.isEmpty() ? QDir::homePath() : path;
}

// Visible board folders of the catalogue, by name regardless of case.
QStringList board_folders(const QString &catalogue)
{
    return QDir(catalogue).entryList(QDir::Dirs | QDir::NoDotAndDotDot,
                                     QDir::Name | QDir::IgnoreCase);
}

// Unsigned number from text in a base; 0 when it does not parse.
uint32_t read_number(const QVariant &value, int base)
{
    bool parsed = false;
    const uint number = value.toString().trimmed().toUInt(&parsed, base);
    return parsed ? number : 0;
}

// A value as it was written: one with a comma is read as a list.
QString written_text(const QVariant &value)
{
    return (value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(',')) : value.toString())
        .trimmed();
}

} // namespace

ZorvUsbBoardConfigParts split_board_config(const QString &entry)
{
    const QStringList pieces = entry.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    ZorvUsbBoardConfigParts parts;
    parts.config_file = pieces.value(0);
    parts.bld = pieces.value(1);
    parts.media = pieces.value(2);
    return parts;
}

uint32_t largest_start_offset(uint32_t dramStart)
{
    const uint64_t last_word = BOARD_ADDRESS_SPACE_END - START_OFFSET_ALIGNMENT;
    if (dramStart > last_word)
        return 0;
    return uint32_t(last_word - dramStart) & ~(START_OFFSET_ALIGNMENT - 1);
}

bool same_board_product(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('/'));
    const QStringList right = b.split(QLatin1Char('/'));
    if (left.size() < 2 || right.size() < 2)
        return false;
    return left[0].toUInt(nullptr, 16) == right[0].toUInt(nullptr, 16)
           && left[1].toUInt(nullptr, 16) == right[1].toUInt(nullptr, 16);
}

QString board_catalogue_path()
{
    return app_dir_path() + QStringLiteral("/../share/%1/platform/").arg(QStringLiteral(ZORV_PACKAGE_DIR));
}

ZorvUsbSetting::ZorvUsbSetting(QObject *parent)
    : QObject(parent)
{
}

ZorvUsbSetting::~ZorvUsbSetting() = default;

QString ZorvUsbSetting::settings_file_path()
{
    return QDir::homePath() + QLatin1String(kSettingsFile);
}

QList<ZorvUsbBoardInfo> &ZorvUsbSetting::get_board_list()
{
    const QString catalogue = board_catalogue_path();
    // The files of the kinds this call takes, in the order of the list.
    const int first = board_list.size();
    QStringList taken_files;
    for (const QString &folder : board_folders(catalogue)) {
        const QString file = catalogue + folder + QStringLiteral("/board.conf");
        if (!QFileInfo::exists(file))
            continue;
        QSettings conf(file, QSettings::IniFormat);
        conf.beginGroup(QStringLiteral("BoardInfo"));
        ZorvUsbBoardInfo info;
        info.Name = conf.value(QStringLiteral("Name")).toString();
        info.PrettyName = conf.value(QStringLiteral("PrettyName")).toString();
        info.Product = conf.value(QStringLiteral("Product")).toString();
        const QString id_text = written_text(conf.value(QStringLiteral("Id")));
        info.Id = read_number(id_text, 10);
        const QVariant dram = conf.value(QStringLiteral("DramStartAddress"));
        info.PtbVersion = read_number(conf.value(QStringLiteral("PtbVersion")), 10);
        info.StartOffset = MIN_START_OFFSET;
        conf.endGroup();
        if (info.Name.isEmpty())
            continue;
        // Every load address is taken from the DRAM start: a kind without a
        // readable one, or with one that leaves its firmware no room below
        // 4 GiB, would have its boards written at addresses nobody meant.
        const QString text = written_text(dram);
        const ZorvHexWord read = read_hex_word(text, &info.DramStartAddress);
        const QString shown = QDir::toNativeSeparators(QDir::cleanPath(file));
        QString fault;
        if (text.isEmpty())
            fault = tr("%1 gives no DramStartAddress: board kind %2 is left out!").arg(shown, info.Name);
        else if (read == HEX_WORD_NOT_HEX)
            fault = tr("%1 gives DramStartAddress \"%2\", which is not a hexadecimal address: "
                       "board kind %3 is left out!").arg(shown, text, info.Name);
        else if (read == HEX_WORD_TOO_WIDE)
            fault = tr("%1 gives DramStartAddress \"%2\", which is wider than 32 bits: "
                       "board kind %3 is left out!").arg(shown, text, info.Name);
        else if (largest_start_offset(info.DramStartAddress) < MIN_START_OFFSET)
            fault = tr("%1 gives DramStartAddress \"%2\", which leaves no room below 4 GiB for firmware at the "
                       "smallest start offset 0x%3: board kind %4 is left out!")
                        .arg(shown, text, QStringLiteral("%1").arg(MIN_START_OFFSET, 8, 16, QLatin1Char('0')),
                             info.Name);
        // A board in its boot loader reports its kind's Id, and board id 0
        // stands for a board of unknown kind: a kind without an Id could
        // never be told in the boot loader. Ids are kept to what a board id
        // (a signed 32-bit number) holds.
        else if (id_text.isEmpty())
            fault = tr("%1 gives no Id: board kind %2 is left out!").arg(shown, info.Name);
        else if (info.Id == 0 || info.Id > uint32_t(std::numeric_limits<int32_t>::max()))
            fault = tr("%1 gives Id \"%2\", which is not a decimal number from 1 to %3: board kind %4 is left out!")
                        .arg(shown, id_text)
                        .arg(std::numeric_limits<int32_t>::max())
                        .arg(info.Name);
        // A board is known by its Id in the boot loader and by its Product in
        // the boot ROM: a kind that shares either with one taken before
        // could not be told from it.
        for (int i = 0; fault.isEmpty() && i < taken_files.size(); ++i) {
            const ZorvUsbBoardInfo &taken = board_list[first + i];
            const QString &other = taken_files[i];
            if (info.Id == taken.Id)
                fault = tr("%1 gives Id %2, as %3 does for board kind %4: board kind %5 is left out!")
                            .arg(shown).arg(info.Id).arg(other, taken.Name, info.Name);
            else if (same_board_product(info.Product, taken.Product))
                fault = tr("%1 gives Product \"%2\", as %3 does for board kind %4: board kind %5 is left out!")
                            .arg(shown, info.Product, other, taken.Name, info.Name);
        }
        if (!fault.isEmpty()) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, fault);
            continue;
        }
        board_list.append(info);
        taken_files.append(shown);
    }
    return board_list;
}

QList<ZorvUsbBoardPreset> &ZorvUsbSetting::get_board_preset_config_list(QString board)
{
    const QString catalogue = board_catalogue_path();
    for (const QString &folder : board_folders(catalogue)) {
        const QString base = catalogue + folder + QLatin1Char('/');
        const QString file = base + QStringLiteral("board.conf");
        if (!QFileInfo::exists(file))
            continue;
        QSettings conf(file, QSettings::IniFormat);
        const QString name = conf.value(QStringLiteral("BoardInfo/Name")).toString();
        const QString pretty = conf.value(QStringLiteral("BoardInfo/PrettyName")).toString();
        if (name != board && pretty != board)
            continue;

        QList<ZorvUsbBoardPreset> presets;
        conf.beginGroup(QStringLiteral("BoardConfig"));
        for (const QString &key : conf.allKeys())
            presets.append({key, base + conf.value(key).toString() + QLatin1Char('|')});
        conf.endGroup();

        for (ZorvUsbBoardPreset &preset : presets) {
            conf.beginGroup(preset.name);
            preset.config += base + conf.value(QStringLiteral("bld"), QLatin1String(kDefaultBld)).toString();
            preset.config += QLatin1Char('|') + conf.value(QStringLiteral("media"), QLatin1String(kDefaultMedia)).toString();
            conf.endGroup();
        }
        preset_list.append(presets);
    }
    return preset_list;
}

QString ZorvUsbSetting::get_default_board()
{
    return read_value(QStringLiteral("DefaultBoard"), QLatin1String(kDefaultBoard)).toString();
}

void ZorvUsbSetting::set_default_board(QString board)
{
    if (!board.isEmpty())
        write_value(QStringLiteral("DefaultBoard"), board);
}

int ZorvUsbSetting::get_message_level()
{
    bool ok = false;
    const int level = read_value(QStringLiteral("MsgLevel"), kDefaultMessageLevel).toInt(&ok);
    // Only the levels that the level box offers; any other reads as the default.
    if (!ok || level < LOG_LEVEL_ERROR || level > LOG_LEVEL_DEBUG)
        return kDefaultMessageLevel;
    return level;
}

void ZorvUsbSetting::set_message_level(int level)
{
    if (level < 0) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, QStringLiteral("Wrong message level %1!").arg(level));
        return;
    }
    write_value(QStringLiteral("MsgLevel"), level);
}

int ZorvUsbSetting::get_current_firmware_index(QString board)
{
    if (board.isEmpty())
        return 0;
    return read_value(QStringLiteral("Firmware/%1/CurrentIndex").arg(board), 0).toInt();
}

void ZorvUsbSetting::set_current_firmware_index(QString board, int index)
{
    if (!board.isEmpty() && index >= 0)
        write_value(QStringLiteral("Firmware/%1/CurrentIndex").arg(board), index);
}

int ZorvUsbSetting::get_current_board_config_index(QString board)
{
    if (board.isEmpty())
        return 0;
    return read_value(QStringLiteral("BoardConfig/%1/CurrentIndex").arg(board), 0).toInt();
}

void ZorvUsbSetting::set_current_board_config_index(QString board, int index)
{
    if (!board.isEmpty() && index >= 0)
        write_value(QStringLiteral("BoardConfig/%1/CurrentIndex").arg(board), index);
}

QStringList ZorvUsbSetting::get_firmware_list(QString board)
{
    if (board.isEmpty())
        return QStringList();
    return read_array(QStringLiteral("Firmware/%1").arg(board), QStringLiteral("Firmware"));
}

void ZorvUsbSetting::set_firmware(QString board, QString firmware)
{
    if (!board.isEmpty() && !firmware.isEmpty())
        append_array(QStringLiteral("Firmware/%1").arg(board), QStringLiteral("Firmware"), firmware);
}

void ZorvUsbSetting::clean_firmware(QString board)
{
    if (!board.isEmpty())
        clean_group(QStringLiteral("Firmware"), board);
}

QStringList ZorvUsbSetting::get_board_config_list(QString board)
{
    if (board.isEmpty())
        return QStringList();
    return read_array(QStringLiteral("BoardConfig/%1").arg(board), QStringLiteral("BoardConfig"));
}

void ZorvUsbSetting::set_board_config(QString board, QString config)
{
    if (!board.isEmpty() && !config.isEmpty())
        append_array(QStringLiteral("BoardConfig/%1").arg(board), QStringLiteral("BoardConfig"), config);
}

void ZorvUsbSetting::clean_board_config(QString board)
{
    if (!board.isEmpty())
        clean_group(QStringLiteral("BoardConfig"), board);
}

void ZorvUsbSetting::set_geometry(QByteArray geometry)
{
    write_value(QStringLiteral("WindowGeometry/position"), geometry);
}

QByteArray ZorvUsbSetting::get_geometry()
{
    return read_value(QStringLiteral("WindowGeometry/position")).toByteArray();
}

void ZorvUsbSetting::set_language(QString lang)
{
    write_value(QStringLiteral("Language/lang"), lang);
}

QString ZorvUsbSetting::get_language()
{
    return read_value(QStringLiteral("Language/lang"), QString()).toString();
}

void ZorvUsbSetting::set_bld_path(QString board, QString path)
{
    write_value(QStringLiteral("BootLoaderPath/%1/path").arg(board), path);
}

QString ZorvUsbSetting::get_bld_path(QString board)
{
    return path_or_home(QStringLiteral("BootLoaderPath/%1/path").arg(board));
}

void ZorvUsbSetting::set_save_path(QString path)
{
    write_value(QStringLiteral("WizardSavePath/path"), path);
}

QString ZorvUsbSetting::get_save_path()
{
    return path_or_home(QStringLiteral("WizardSavePath/path"));
}

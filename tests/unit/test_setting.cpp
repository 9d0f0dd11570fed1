/*
 * Checks how ZorvUsbSetting stores and reads the program's settings file, and whether the shipped
 * board catalogue and udev rule agree with each other. Each test and data row starts without a
 * settings file, so it meets either defaults or what it wrote itself. Values are often read back
 * through a second ZorvUsbSetting or a plain QSettings, which shows that they reached the file and
 * not just the object. The ZorvUSB window is there so that warnings can be captured.
 */
#include "zorv_usb.h"
#include "zorv_usb_setting.h"
#include "zorv_usb_utils.h"

#include "../common/log_capture.h"

#include <QtTest>

#include <unistd.h>

namespace {

// Writes the settings file as a user or a damaged disk left it. QSettings
// reads a file again only when its size or time has changed: each write
// gets a time of its own, so two rows' files of one size are not mistaken.
bool write_settings(const QByteArray &content)
{
    // Counts the writes of the whole run, so each file is dated one second after the one before:
    // the first about 999 seconds ago, the next 998.
    static int writes = 0;
    QDir().mkpath(QDir::homePath() + "/Zorvane");
    QFile file(ZorvUsbSetting::settings_file_path());
    // The order matters: the data is flushed before the time is set, as a later write would
    // replace that time. Any step that fails makes the result false, which the callers check.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush()
        && file.setFileTime(QDateTime::currentDateTime().addSecs(-1000 + ++writes),
                            QFileDevice::FileModificationTime);
}

} // namespace

class TestSetting : public QObject
{
    Q_OBJECT

private slots:
    // If this check fails, QtTest runs none of the tests, so init() does not delete the settings
    // file of a real home folder.
    void initTestCase()
    {
        // run_test.sh gives every test a private home folder.
        QVERIFY(QDir::homePath().startsWith("/tmp/"));
        ZorvUSB::instance();
    }
    void cleanupTestCase() { ZorvUSB::destroy_instance(); }
    void init()
    {
        QFile::remove(ZorvUsbSetting::settings_file_path());
        take_log_lines();
    }

    void file_lives_in_home()
    {
        QCOMPARE(ZorvUsbSetting::settings_file_path(), QDir::homePath() + "/Zorvane/zorvusb.conf");
        // The temporary object is gone at the end of the statement, and by then the file has to be
        // on disk.
        ZorvUsbSetting().set_default_board("H5x");
        QVERIFY(QFileInfo::exists(QDir::homePath() + "/Zorvane/zorvusb.conf"));
    }

    // With nothing stored, lists, geometry and language come back empty, both indexes are 0 and
    // the two paths point to the home folder. The other tests rely on "K7r" and level 3 as the
    // signs of a default.
    void fresh_home_gives_defaults()
    {
        ZorvUsbSetting s;
        QCOMPARE(s.get_default_board(), QString("K7r"));
        QCOMPARE(s.get_message_level(), 3);
        QCOMPARE(s.get_current_firmware_index("K7r"), 0);
        QCOMPARE(s.get_current_board_config_index("K7r"), 0);
        QVERIFY(s.get_firmware_list("K7r").isEmpty());
        QVERIFY(s.get_board_config_list("K7r").isEmpty());
        QVERIFY(s.get_geometry().isEmpty());
        QCOMPARE(s.get_language(), QString(""));
        QCOMPARE(s.get_bld_path("K7r"), QDir::homePath());
        QCOMPARE(s.get_save_path(), QDir::homePath());
    }

    void unreadable_or_garbage_file_gives_defaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readable");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("garbage") << QByteArray("\x01\x02[[[=\n==\nMsgLevel=abc\n") << true;
        // The content is valid and names another board, so getting "K7r" shows that the file was
        // not read.
        QTest::newRow("unreadable") << QByteArray("[General]\nDefaultBoard=H5x\n") << false;
    }
    void unreadable_or_garbage_file_gives_defaults()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        QDir().mkpath(QDir::homePath() + "/Zorvane");
        QFile file(ZorvUsbSetting::settings_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        if (!readable) {
            // Permission bits do not stop root, so the row would prove nothing there. The skip
            // covers this row only.
            if (geteuid() == 0)
                QSKIP("root reads any file");
            // Only writing stays allowed. init() can still remove the file, since deleting depends
            // on the folder's permissions.
            file.setPermissions(QFileDevice::WriteOwner);
        }
        ZorvUsbSetting s;
        QCOMPARE(s.get_default_board(), QString("K7r"));
        QCOMPARE(s.get_message_level(), 3);
        QVERIFY(s.get_firmware_list("K7r").isEmpty());
        QCOMPARE(s.get_save_path(), QDir::homePath());
    }

    void message_level_refuses_negative()
    {
        ZorvUsbSetting s;
        s.set_message_level(2);
        // A refused level leaves the earlier 2 in place and logs a single warning; the accepted
        // level before it logs nothing.
        s.set_message_level(-1);
        QCOMPARE(s.get_message_level(), 2);
        const QStringList lines = take_log_lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].endsWith("]: Wrong message level -1!"));
        s.set_message_level(4);
        QCOMPARE(s.get_message_level(), 4);
        // Stored as given, but no level box offers it: it reads as the default.
        s.set_message_level(9);
        // Reads the file past the class, because the getter hides the stored 9 behind the default.
        QCOMPARE(QSettings(ZorvUsbSetting::settings_file_path(), QSettings::IniFormat).value("MsgLevel").toInt(), 9);
        QCOMPARE(s.get_message_level(), 3);
    }

    // A level that the level box does not offer, written into the file by
    // hand, shows the default level (a blank box would hide every line).
    void message_level_out_of_range_reads_as_default_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("one above the last") << QByteArray("5");
        QTest::newRow("far above") << QByteArray("99");
        // The setter refuses a negative level, so this value can only come from the file itself.
        QTest::newRow("negative") << QByteArray("-1");
    }
    void message_level_out_of_range_reads_as_default()
    {
        QFETCH(QByteArray, stored);
        QVERIFY(write_settings("[General]\nMsgLevel=" + stored + "\n"));
        QCOMPARE(ZorvUsbSetting().get_message_level(), 3);
    }

    // An array whose size key says more than the file holds is read up to
    // its first missing item, and an append goes right behind what was
    // read; a size of millions must not make millions of entries.
    void array_size_beyond_its_items_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QStringList>("read");
        // In the file a backslash separates groups, so K7r\1\Firmware is the key K7r/1/Firmware.
        // Items are numbered from 1.
        QTest::newRow("firmware, a million") << "Firmware"
            << QByteArray("K7r\\size=1000000\nK7r\\1\\Firmware=/fw/a.bin\nK7r\\2\\Firmware=/fw/b.bin\n")
            << QStringList{"/fw/a.bin", "/fw/b.bin"};
        QTest::newRow("board configurations, a million") << "BoardConfig"
            << QByteArray("K7r\\size=1000000\nK7r\\1\\BoardConfig=/c/a.kvd|bld.bin|nand\n")
            << QStringList{"/c/a.kvd|bld.bin|nand"};
        // Item 2 is missing, so reading stops after item 1, and the path under item 3 is not
        // returned although the size covers it.
        QTest::newRow("firmware, second item missing") << "Firmware"
            << QByteArray("K7r\\size=3\nK7r\\1\\Firmware=/fw/a.bin\nK7r\\3\\Firmware=/fw/c.bin\n")
            << QStringList{"/fw/a.bin"};
    }
    void array_size_beyond_its_items()
    {
        QFETCH(QString, group);
        QFETCH(QByteArray, items);
        QFETCH(QStringList, read);
        QVERIFY(write_settings("[" + group.toLatin1() + "]\nK7r\\CurrentIndex=0\n" + items));
        const bool firmware = group == "Firmware";
        // Each call builds a new object, so the list comes from the file and not from something
        // kept in memory.
        auto list = [firmware] {
            ZorvUsbSetting s;
            return firmware ? s.get_firmware_list("K7r") : s.get_board_config_list("K7r");
        };
        QCOMPARE(list(), read);

        if (firmware)
            ZorvUsbSetting().set_firmware("K7r", "/fw/new.bin");
        else
            ZorvUsbSetting().set_board_config("K7r", "/c/new.ini||");
        QCOMPARE(list(), read + QStringList{firmware ? "/fw/new.bin" : "/c/new.ini||"});
        // The append has to correct the size as well: with two items read, the million becomes 3.
        // A size left too large would let old items behind the gap come back into the list.
        QCOMPARE(QSettings(ZorvUsbSetting::settings_file_path(), QSettings::IniFormat)
                     .value(group + "/K7r/size").toInt(), read.size() + 1);
    }

    // Adding a path twice keeps both entries. An empty path or an empty board name is ignored, and
    // each board has a list of its own.
    void firmware_array_appends_and_cleans()
    {
        ZorvUsbSetting s;
        s.set_firmware("K7r", "/fw/a.bin");
        s.set_firmware("K7r", "/fw/a.bin");
        s.set_firmware("K7r", "/fw/b.elf");
        s.set_firmware("H5x", "/fw/h.bin");
        s.set_firmware("K7r", "");
        s.set_firmware("", "/fw/none.bin");
        QCOMPARE(s.get_firmware_list("K7r"), (QStringList{"/fw/a.bin", "/fw/a.bin", "/fw/b.elf"}));
        s.set_current_firmware_index("K7r", 2);
        QCOMPARE(s.get_current_firmware_index("K7r"), 2);

        // Cleaning also sets the current index back to 0, as it would otherwise point into an
        // empty list; the list of "H5x" stays.
        s.clean_firmware("K7r");
        QVERIFY(s.get_firmware_list("K7r").isEmpty());
        QCOMPARE(s.get_current_firmware_index("K7r"), 0);
        QCOMPARE(s.get_firmware_list("H5x"), QStringList{"/fw/h.bin"});
        QVERIFY(s.get_firmware_list("").isEmpty());
    }

    void board_config_array_and_index()
    {
        ZorvUsbSetting s;
        s.set_board_config("K7r", "/c/a.kvd|bld.bin|nand");
        // The list has one entry, yet index 1 is accepted: the setter does not compare the index
        // with the list. Callers must be ready for an index past the end.
        s.set_current_board_config_index("K7r", 1);
        // A negative index and an empty board name are both ignored, so the 1 stays and the empty
        // name reads as 0.
        s.set_current_board_config_index("K7r", -1);
        s.set_current_board_config_index("", 4);
        QCOMPARE(s.get_current_board_config_index("K7r"), 1);
        QCOMPARE(s.get_current_board_config_index(""), 0);
        QCOMPARE(s.get_board_config_list("K7r"), QStringList{"/c/a.kvd|bld.bin|nand"});
        // The current index lies beside the array and survives an append.
        s.set_board_config("K7r", "/c/b.ini||");
        QCOMPARE(s.get_board_config_list("K7r").size(), 2);
        QCOMPARE(s.get_current_board_config_index("K7r"), 1);
        s.clean_board_config("K7r");
        QVERIFY(s.get_board_config_list("K7r").isEmpty());
        QCOMPARE(s.get_current_board_config_index("K7r"), 0);
    }

    // Empty values are not treated alike. An empty default board reads as "K7r" and an empty save
    // path as the home folder, while an empty language replaces the stored one. The bld path even
    // takes an empty board name as a key, which the firmware list refuses.
    void plain_values_round_trip()
    {
        ZorvUsbSetting s;
        s.set_default_board("");
        QCOMPARE(s.get_default_board(), QString("K7r"));
        s.set_default_board("Board with blanks/and/slashes");
        QCOMPARE(ZorvUsbSetting().get_default_board(), QString("Board with blanks/and/slashes"));
        // The length is given because the bytes begin with a NUL, at which a plain literal would
        // end. The value must come back byte for byte.
        s.set_geometry(QByteArray("\x00\x01\xff", 3));
        QCOMPARE(ZorvUsbSetting().get_geometry(), QByteArray("\x00\x01\xff", 3));
        s.set_language("de_DE");
        s.set_language("");
        QCOMPARE(s.get_language(), QString(""));
        s.set_bld_path("K7r", "/b/bld.bin");
        s.set_bld_path("", "/b/empty.bin");
        QCOMPARE(s.get_bld_path("K7r"), QString("/b/bld.bin"));
        QCOMPARE(s.get_bld_path(""), QString("/b/empty.bin"));
        QCOMPARE(s.get_bld_path("H5x"), QDir::homePath());
        s.set_save_path("/save");
        QCOMPARE(s.get_save_path(), QString("/save"));
        s.set_save_path("");
        QCOMPARE(s.get_save_path(), QDir::homePath());
    }

    // There are always three parts: missing ones are empty, and whatever follows the third is
    // dropped, so "a|b|c|d|e" gives a, b and c.
    void split_board_config_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("three") << "/c/a.kvd|/b/bld.bin|emmc" << QStringList{"/c/a.kvd", "/b/bld.bin", "emmc"};
        QTest::newRow("no bar") << "/c/a.kvd" << QStringList{"/c/a.kvd", "", ""};
        QTest::newRow("empty pieces") << "|x|" << QStringList{"", "x", ""};
        QTest::newRow("five") << "a|b|c|d|e" << QStringList{"a", "b", "c"};
    }
    void split_board_config()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, parts);
        // The slot has the same name as the free function and hides it, so the leading colons are
        // needed to reach the function.
        const ZorvUsbBoardConfigParts got = ::split_board_config(entry);
        QCOMPARE((QStringList{got.config_file, got.bld, got.media}), parts);
    }

    void shipped_catalogue()
    {
        ZorvUsbSetting s;
        const QList<ZorvUsbBoardInfo> &boards = s.get_board_list();
        QStringList names;
        QSet<uint32_t> ids;
        QSet<uint32_t> versions;
        for (const ZorvUsbBoardInfo &b : boards) {
            names.append(b.Name);
            ids.insert(b.Id);
            versions.insert(b.PtbVersion);
            QVERIFY(b.Product.startsWith("f7a5/"));
            QVERIFY(b.DramStartAddress != 0);
            QCOMPARE(b.StartOffset, 0x100000u);
            const QString folder = board_catalogue_path() + b.Name;
            // size() is 0 for a missing file too, so one check covers both a missing and an empty
            // one.
            QVERIFY(QFileInfo(folder + "/zorhal.bin").size() > 0);
            QVERIFY(QFileInfo(folder + "/bld.bin").size() > 0);
        }
        QVERIFY(names.contains("K7r"));
        QVERIFY(names.size() >= 3);
        // Equal ids fall together in the set, so equal counts mean that each board has an id of
        // its own.
        QCOMPARE(ids.size(), names.size());
        // Both ptb versions must be present, because the serial and MAC fields lie at different
        // offsets in them.
        QVERIFY(versions.contains(0) && versions.contains(1));

        // A new object shows that the presets can be read without asking for the board list first.
        ZorvUsbSetting presetReader;
        const QList<ZorvUsbBoardPreset> &presets = presetReader.get_board_preset_config_list("K7r");
        QVERIFY(presets.size() >= 2);
        QSet<QString> blds, medias;
        for (const ZorvUsbBoardPreset &p : presets) {
            const ZorvUsbBoardConfigParts parts = ::split_board_config(p.config);
            QVERIFY2(QFileInfo::exists(parts.bld), qPrintable(parts.bld));
            blds.insert(QFileInfo(parts.bld).fileName());
            medias.insert(parts.media);
        }
        // The presets have to offer a real choice: at least two bld files and two kinds of media.
        QVERIFY(blds.size() >= 2 && medias.size() >= 2);
    }

    // The udev rule of the run tree grants the seat's user exactly the
    // vendor and product ids of the board kinds that the program reads from
    // the catalogue, as identification parses them.
    void shipped_udev_rule()
    {
        QFile file(app_dir_path() + "/../lib/udev/rules.d/" ZORV_UDEV_RULE_FILE);
        QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file.fileName()));
        // Anchored at both ends, so an extra condition or a different action on a line does not
        // pass. The raw string needs its own delimiter because the pattern contains a closing
        // bracket followed by a quote.
        const QRegularExpression rule(
            R"re(^SUBSYSTEM=="usb", ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess"$)re");
        QSet<QPair<uint, uint>> granted;
        for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QRegularExpressionMatch m = rule.match(line);
            // Any line that is neither empty nor a comment must be a rule of this form; an
            // unexpected one fails the test and is not skipped.
            QVERIFY2(m.hasMatch(), qPrintable(line));
            granted.insert({m.captured(1).toUInt(nullptr, 16), m.captured(2).toUInt(nullptr, 16)});
        }
        // Both sides are sets of numbers, so order and letter case play no part. Comparing them
        // whole finds a board without a rule as well as a rule without a board.
        QSet<QPair<uint, uint>> kinds;
        ZorvUsbSetting s;
        for (const ZorvUsbBoardInfo &b : s.get_board_list()) {
            const QStringList ids = b.Product.split('/');
            QCOMPARE(ids.size(), 2);
            kinds.insert({ids[0].toUInt(nullptr, 16), ids[1].toUInt(nullptr, 16)});
        }
        // Keeps the comparison from passing on two empty sets.
        QVERIFY(kinds.size() >= 3);
        QCOMPARE(granted, kinds);
    }
};

QTEST_MAIN(TestSetting)
#include "test_setting.moc"

#include "zorv_usb.h"
#include "zorv_usb_setting.h"
#include "zorv_usb_utils.h"

#include "../common/log_capture.h"

#include <QtTest>

// Builds a catalogue of its own beside the test's folder, as an installation
// would have it, and reads it back.
class TestCatalogue : public QObject
{
    Q_OBJECT

private:
    QString catalogue() const { return board_catalogue_path(); }

    void write_board(const QString &folder, const QByteArray &conf)
    {
        QDir().mkpath(catalogue() + folder);
        QFile file(catalogue() + folder + "/board.conf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(conf);
    }

    // The catalogue's kinds are `all` but kind B, left out with `error` as
    // the one line logged; all of them and no line when `error` is empty.
    void expect_kinds(QStringList all, const QString &error)
    {
        ZorvUsbSetting s;
        QStringList names;
        for (const ZorvUsbBoardInfo &kind : s.get_board_list())
            names.append(kind.Name);
        const QList<QPair<int, QString>> entries = take_log_entries();
        if (!error.isEmpty())
            all.removeAll("B");
        QCOMPARE(names, all);
        QCOMPARE(entries.size(), error.isEmpty() ? 0 : 1);
        if (error.isEmpty())
            return;
        QCOMPARE(entries[0].first, int(LOG_LEVEL_ERROR));
        QVERIFY2(entries[0].second.endsWith("]: " + error), qPrintable(entries[0].second));
    }

private slots:
    void initTestCase()
    {
        ZorvUSB::instance(); // the catalogue's faults go to its log
    }
    void init()
    {
        QDir(app_dir_path() + "/../share").removeRecursively();
        take_log_lines();
    }
    void cleanupTestCase()
    {
        QDir(app_dir_path() + "/../share").removeRecursively();
        ZorvUSB::destroy_instance();
    }

    void missing_catalogue_gives_empty_lists()
    {
        ZorvUsbSetting s;
        QVERIFY(s.get_board_list().isEmpty());
        QVERIFY(s.get_board_preset_config_list("K7r").isEmpty());
    }

    void path_is_beside_program_folder()
    {
        QCOMPARE(catalogue(), app_dir_path() + "/../share/zorvusb-3.4.8/platform/");
    }

    void boards_in_folder_order_with_defaults()
    {
        write_board("b", "[BoardInfo]\nName=b\nId=2\nDramStartAddress=80000000\nPtbVersion=1\n");
        write_board("A", "[BoardInfo]\nName=A\nPrettyName=Board A\nId=1\nProduct=f7a5/0001\n"
                         "DramStartAddress=0x80000000\n");
        write_board("C-garbage", "[BoardInfo]\nName=C\nId=3\nDramStartAddress=0x0\nPtbVersion=-3\n");
        write_board("D-noname", "[BoardInfo]\nPrettyName=Nameless\nId=9\n");
        write_board(".hidden", "[BoardInfo]\nName=hidden\n");
        QDir().mkpath(catalogue() + "E-noconf");
        write_board("F-empty", "");

        ZorvUsbSetting s;
        const QList<ZorvUsbBoardInfo> &boards = s.get_board_list();
        QStringList names;
        for (const ZorvUsbBoardInfo &b : boards)
            names.append(b.Name);
        QCOMPARE(names, (QStringList{"A", "b", "C"}));

        QCOMPARE(boards[0].PrettyName, QString("Board A"));
        QCOMPARE(boards[0].Product, QString("f7a5/0001"));
        QCOMPARE(boards[0].Id, 1u);
        QCOMPARE(boards[0].DramStartAddress, 0x80000000u);
        QCOMPARE(boards[0].PtbVersion, 0u);
        QCOMPARE(boards[1].DramStartAddress, 0x80000000u);
        QCOMPARE(boards[1].PtbVersion, 1u);
        QCOMPARE(boards[2].Id, 3u);
        QCOMPARE(boards[2].DramStartAddress, 0u);
        QCOMPARE(boards[2].PtbVersion, 0u);
        for (const ZorvUsbBoardInfo &b : boards)
            QCOMPARE(b.StartOffset, 0x100000u);
        QCOMPARE(take_log_lines(), QStringList());
    }

    // A kind whose DRAM start is missing or unreadable would have its
    // firmware written from address 0 on, and one whose DRAM start leaves no
    // start offset below 4 GiB would have it wrap to address 0; a kind
    // without an Id could not be told in the boot loader, where board id 0
    // is a board of unknown kind. Each is left out, with an error that names
    // its file. The kinds around it stay.
    void kind_without_a_usable_dram_start_or_id_is_left_out_data()
    {
        QTest::addColumn<QByteArray>("keys"); // kind B's, beside its name
        QTest::addColumn<QString>("error");   // empty: kind B is kept
        const QString file = QDir::cleanPath(catalogue() + "B/board.conf");
        const QByteArray id = "Id=2\n";
        const QString missing = file + " gives no DramStartAddress: board kind B is left out!";
        QTest::newRow("missing") << id << missing;
        QTest::newRow("empty") << id + "DramStartAddress=\n" << missing;
        // A value given, and why it is refused (empty: kind B is kept).
        const auto row = [&](const char *tag, const QString &key, const QString &value, const QString &why) {
            const QByteArray line = (key + "=" + value + "\n").toLatin1();
            QTest::newRow(tag) << (key == "Id" ? "DramStartAddress=0x40000000\n" + line : id + line)
                               << (why.isEmpty() ? QString()
                                                 : file + " gives " + key + " \"" + value + "\", which " + why
                                                       + ": board kind B is left out!");
        };
        const QString not_hex = "is not a hexadecimal address";
        row("digits grouped", "DramStartAddress", "0x8000_0000", not_hex);
        row("digits grouped with a comma", "DramStartAddress", "0x8000,0000", not_hex);
        row("wider than 32 bits", "DramStartAddress", "0x100000000", "is wider than 32 bits");
        // The smallest start offset, 0x100000, must leave the load address
        // room for a word below 4 GiB.
        const QString no_room = "leaves no room below 4 GiB for firmware at the smallest start offset 0x00100000";
        row("the largest with room", "DramStartAddress", "0xFFEFFFFC", QString());
        row("the first without room", "DramStartAddress", "0xFFEFFFFD", no_room);
        row("the last word", "DramStartAddress", "0xFFFFFFFC", no_room);
        row("the largest word", "DramStartAddress", "FFFFFFFF", no_room);

        const QString no_id = file + " gives no Id: board kind B is left out!";
        QTest::newRow("no Id") << QByteArray("DramStartAddress=0x40000000\n") << no_id;
        QTest::newRow("an empty Id") << QByteArray("DramStartAddress=0x40000000\nId=\n") << no_id;
        // A board id is a signed 32-bit number, 0 standing for none.
        const QString not_an_id = "is not a decimal number from 1 to 2147483647";
        row("Id 0", "Id", "0", not_an_id);
        row("Id 1", "Id", "1", QString());
        row("an Id that is not a number", "Id", "lots", not_an_id);
        row("a hexadecimal Id", "Id", "0x7", not_an_id);
        row("a negative Id", "Id", "-3", not_an_id);
        row("the largest Id", "Id", "2147483647", QString());
        row("an Id that would read as a negative board id", "Id", "2147483648", not_an_id);
        row("an Id wider than 32 bits", "Id", "4294967303", not_an_id);
    }
    void kind_without_a_usable_dram_start_or_id_is_left_out()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, error);
        // QSettings takes a file of the same size and time for the one it
        // has read: each row's file is longer than the one before.
        static int row = 0;
        const QByteArray padding = "; " + QByteArray(64 * ++row, '-') + "\n";
        write_board("A", "[BoardInfo]\nName=A\nId=9\nDramStartAddress=0x80000000\n");
        write_board("B", padding + "[BoardInfo]\nName=B\n" + keys + "PtbVersion=1\n");
        write_board("C", "[BoardInfo]\nName=C\nId=3\nDramStartAddress=0xA0000000\n");

        expect_kinds({"A", "B", "C"}, error);
    }

    // A board is known by its Id in the boot loader and by its Product in
    // the boot ROM: of two kinds that share one, the later in folder order
    // is left out, with an error naming both files. A missing Product is
    // none, and two kinds without one do not clash.
    void kind_sharing_an_id_or_product_is_left_out_data()
    {
        QTest::addColumn<QByteArray>("keys"); // kind B's, beside A's Id=7 and Product=f7a5/0007
        QTest::addColumn<QString>("error");   // empty: kind B is kept
        const QString a = QDir::cleanPath(catalogue() + "A/board.conf");
        const QString b = QDir::cleanPath(catalogue() + "B/board.conf");
        QTest::newRow("the same Id") << QByteArray("Id=7\nProduct=f7a5/0008\n")
                                     << b + " gives Id 7, as " + a + " does for board kind A: board kind B is left out!";
        QTest::newRow("the same Product, written otherwise")
            << QByteArray("Id=8\nProduct=F7A5/7\n")
            << b + " gives Product \"F7A5/7\", as " + a + " does for board kind A: board kind B is left out!";
        QTest::newRow("neither") << QByteArray("Id=8\nProduct=f7a5/0008\n") << QString();
        // A kind without an Id is left out for that, with its one line.
        QTest::newRow("no Id, the same Product") << QByteArray("Product=f7a5/0007\n")
                                                 << b + " gives no Id: board kind B is left out!";
        QTest::newRow("no Product, another Id") << QByteArray("Id=8\n") << QString();
    }
    void kind_sharing_an_id_or_product_is_left_out()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, error);
        static int row = 0; // each row's file differs in size: see above
        const QByteArray padding = "; " + QByteArray(64 * ++row, '-') + "\n";
        write_board("A", "[BoardInfo]\nName=A\nId=7\nProduct=f7a5/0007\nDramStartAddress=0x80000000\n");
        write_board("B", padding + "[BoardInfo]\nName=B\n" + keys + "DramStartAddress=0x40000000\n");
        // Two kinds without a Product beside them: no clash.
        write_board("C", "[BoardInfo]\nName=C\nId=3\nDramStartAddress=0xA0000000\n");
        write_board("D", "[BoardInfo]\nName=D\nId=4\nDramStartAddress=0xC0000000\n");

        expect_kinds({"A", "B", "C", "D"}, error);
    }

    void presets_make_entries()
    {
        write_board("K7r", "[BoardInfo]\nName=K7r\nPrettyName=K7r Board\nId=7\nDramStartAddress=0x80000000\n"
                           "[BoardConfig]\ncfg1=ddr.kvd\ncfg2=lp.ini\n"
                           "[cfg2]\nbld=bld2.bin\nmedia=emmc\n");
        write_board("Z-nameless", "[BoardInfo]\nPrettyName=Pretty Only\n[BoardConfig]\nonly=o.kvd\n");

        const QString base = catalogue() + "K7r/";
        QVERIFY(base.contains("/../"));
        ZorvUsbSetting s;
        const QList<ZorvUsbBoardPreset> &presets = s.get_board_preset_config_list("K7r");
        QCOMPARE(presets.size(), 2);
        QCOMPARE(presets[0].name, QString("cfg1"));
        QCOMPARE(presets[0].config, base + "ddr.kvd|" + base + "bld.bin|nand");
        QCOMPARE(presets[1].name, QString("cfg2"));
        QCOMPARE(presets[1].config, base + "lp.ini|" + base + "bld2.bin|emmc");

        QCOMPARE(ZorvUsbSetting().get_board_preset_config_list("K7r Board").size(), 2);
        QCOMPARE(ZorvUsbSetting().get_board_preset_config_list("k7r").size(), 0);
        QCOMPARE(ZorvUsbSetting().get_board_preset_config_list("nothing").size(), 0);
        // A kind without a name is not a board, but its presets are found by pretty name.
        QCOMPARE(ZorvUsbSetting().get_board_list().size(), 1);
        QCOMPARE(ZorvUsbSetting().get_board_preset_config_list("Pretty Only").size(), 1);
    }

    void presets_of_two_folders_with_one_name()
    {
        write_board("K1", "[BoardInfo]\nName=K\n[BoardConfig]\np=one.kvd\n");
        write_board("K2", "[BoardInfo]\nName=K\n[BoardConfig]\nq=two.kvd\n[q]\nbld=b.bin\n");
        ZorvUsbSetting s;
        const QList<ZorvUsbBoardPreset> &presets = s.get_board_preset_config_list("K");
        QCOMPARE(presets.size(), 2);
        QCOMPARE(presets[0].config, catalogue() + "K1/one.kvd|" + catalogue() + "K1/bld.bin|nand");
        QCOMPARE(presets[1].config, catalogue() + "K2/two.kvd|" + catalogue() + "K2/b.bin|nand");
    }
};

QTEST_MAIN(TestCatalogue)
#include "test_catalogue.moc"

/*
 * Drives the combo boxes of the main form and their delegate with the key events and paint calls a
 * user would cause, then compares entries, saved settings and drawn pixels. The key cases build a
 * Form, open a list, send one event to its view and read back both the box and ZorvUsbSetting. The
 * paint cases send an entry through the box's delegate into an image and search it for exact
 * colours. The cases share one settings file, which init() removes before each data row, so no
 * case depends on an earlier one.
 */
#include "custom_combo_box.h"
#include "zorv_usb_setting.h"

#include <QtTest>
#include <QtWidgets>

namespace {

const char kBoard[] = "K7r"; // a board kind of the staged catalogue, with presets
// Colours the delegate draws in: light blue (board configuration), magenta
// (firmware base name).
const QRgb kLightBlue = 0xFF45C1FF;
const QRgb kMagenta = 0xFFDD20E0;

// The three widgets of the main form that the combo boxes work with.
struct Form
{
    // Declared before the boxes because their initializers take its address, and members are
    // initialized in order of declaration. As their Qt parent it also deletes them, so Form needs
    // no destructor.
    QWidget parent;
    QComboBox *chip = new QComboBox(&parent);
    CustomComboBox *config = new CustomComboBox(&parent);
    CustomComboBox *file = new CustomComboBox(&parent);

    Form()
    {
        // The object names matter: rich_text() is given such a name as owner and picks the markup
        // by it. A form with other names would not stand for the main window.
        chip->setObjectName("chipFilterComboBox");
        config->setObjectName("boardConfigComboBox");
        file->setObjectName("fileComboBox");
        // Only an editable combo box has a line edit. Without this, lineEdit() returns null and
        // the text field case has nothing to type into.
        file->setEditable(true);
        // The first entry added to an empty combo box becomes the current one, so kBoard is the
        // selected kind, and its saved list is the one the key cases expect to change.
        chip->addItem(kBoard);
        auto *layout = new QVBoxLayout(&parent);
        layout->addWidget(chip);
        layout->addWidget(config);
        layout->addWidget(file);
    }

    // Presets first, then the user's entries (text, whole entry), as the
    // window fills the board-configuration box.
    void fill_configs(const QList<QPair<QString, QString>> &userEntries)
    {
        // Text and item data differ on purpose: the box shows a preset's name or a user's path,
        // while the data carries the whole configuration. For a user entry the data is what the
        // saved list is expected to hold.
        ZorvUsbSetting setting;
        for (const ZorvUsbBoardPreset &preset : setting.get_board_preset_config_list(kBoard))
            config->addItem(preset.name, preset.config);
        for (const auto &entry : userEntries)
            config->addItem(entry.first, entry.second);
    }
};

QStringList texts(const QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list.append(box->itemText(i));
    return list;
}

// Opens the box's list, highlights row (none for -1) and sends one key
// event to the list view, as the user does with the list open.
bool key_in_open_list(QComboBox *box, int row, QEvent::Type type, Qt::Key key)
{
    // Returns false without sending the event when the list did not open, so callers must check
    // the result; otherwise a case that expects no change would pass for the wrong reason.
    box->showPopup();
    QAbstractItemView *view = box->view();
    if (!view->isVisible())
        return false;
    // Done after the list is open, because opening it can highlight the box's current entry. The
    // invalid index for -1 takes that highlight away again.
    view->setCurrentIndex(row < 0 ? QModelIndex() : view->model()->index(row, 0));
    // Press and release are sent singly, not as one click, so that a case can tell which of the
    // two removes an entry.
    if (type == QEvent::KeyRelease)
        QTest::keyRelease(view, key);
    else
        QTest::keyPress(view, key);
    box->hidePopup();
    return true;
}

// Paints the entry at row of box through its delegate into a white image,
// of `ratio` device pixels to a pixel each way (a screen's density).
QImage paint_entry(QComboBox *box, int row, bool selected, const QColor &highlight, qreal ratio = 1)
{
    const QSize size(600, 80);
    // The image is sized in device pixels while the painter works in ordinary ones: with ratio 2
    // it has 1200 x 160 pixels and the entry still measures 600 x 80. The ratio must be set before
    // the painter is opened on the image.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    // Letters this large have strokes wide enough to hold pixels of the pure text colour. In small
    // text, smoothing could blend each pixel with the background, and pixels_of() would find none.
    option.font.setPixelSize(48);
    option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
    option.palette.setColor(QPalette::Highlight, highlight);
    QPainter painter(&image);
    box->itemDelegate()->paint(&painter, option, box->model()->index(row, 0));
    // Painting is finished before the image is handed out, so the caller gets one that no painter
    // is still using.
    painter.end();
    return image;
}

// Bounding box of the pixels of exactly this colour.
QRect pixels_of(const QImage &image, QRgb colour)
{
    // Starts as an empty rectangle, which a union ignores, so the first hit alone sets the box.
    // With no hit it stays empty, and callers test that with isEmpty().
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The whole 32-bit value is compared, alpha included. For opaque pixels the
            // premultiplied format holds the same value as a plain QRgb, so the colour constants
            // with alpha 0xFF match directly; blended edge pixels do not count.
            if (line[x] == colour)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

} // namespace

class TestCustomComboBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // run_test.sh gives every test a private home folder.
        QVERIFY(QDir::homePath().startsWith("/tmp/"));
        // The data function below reads presets[0] and presets[1]. A failure here ends the run
        // before those indexes are used.
        QVERIFY2(ZorvUsbSetting().get_board_preset_config_list(kBoard).size() >= 2,
                 "the staged catalogue lists presets of K7r");
    }
    // Qt Test calls this before each data row too, so lists saved by one row are gone when the
    // next one starts.
    void init() { QFile::remove(ZorvUsbSetting::settings_file_path()); }

    void config_key_release_removes_user_entries_only_data();
    void config_key_release_removes_user_entries_only();
    void firmware_key_release_rewrites_the_saved_list_data();
    void firmware_key_release_rewrites_the_saved_list();
    void other_keys_and_the_text_field_remove_nothing();
    void rich_text_data();
    void rich_text();
    void paints_in_the_entry_colours_data();
    void paints_in_the_entry_colours();
    void paints_at_the_density_of_the_screen();
};

void TestCustomComboBox::config_key_release_removes_user_entries_only_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QStringList>("saved");

    // The row numbers below count on the presets filling rows 0 and 1, with the user's entries a
    // and b at rows 2 and 3.
    const QList<ZorvUsbBoardPreset> presets = ZorvUsbSetting().get_board_preset_config_list(kBoard);
    const QString p0 = presets[0].name, p1 = presets[1].name;
    const QString a = "/cfg/a.kvd", b = "/cfg/b.ini";
    const QString aEntry = a + "|/cfg/bld_a.bin|emmc", bEntry = b + "|bld.bin|nand";
    // Written before each case: a rewrite of the saved list replaces it.
    const QStringList before{"/old/stale.kvd|bld.bin|nand"};

    // Removing row 2 takes a out of the box. The saved list is then rewritten from the item data
    // of the user entries that remain, so it holds bEntry alone: no presets, and no stale entry.
    QTest::newRow("Delete on a user entry") << 2 << int(Qt::Key_Delete)
                                           << QStringList{p0, p1, b} << QStringList{bEntry};
    QTest::newRow("Backspace on the last entry") << 3 << int(Qt::Key_Backspace)
                                                << QStringList{p0, p1, a} << QStringList{aEntry};
    // A preset stays in the box and causes no rewrite, which the stale entry shows by still being
    // in the saved list.
    QTest::newRow("Delete on a preset") << 0 << int(Qt::Key_Delete)
                                       << QStringList{p0, p1, a, b} << before;
    QTest::newRow("Backspace on a preset") << 1 << int(Qt::Key_Backspace)
                                          << QStringList{p0, p1, a, b} << before;
    // With no row highlighted nothing leaves the box, yet the saved list is still written anew
    // from it: the stale entry goes and both user entries come in.
    QTest::newRow("nothing highlighted") << -1 << int(Qt::Key_Delete)
                                        << QStringList{p0, p1, a, b} << QStringList{aEntry, bEntry};
}

void TestCustomComboBox::config_key_release_removes_user_entries_only()
{
    QFETCH(int, row);
    QFETCH(int, key);
    QFETCH(QStringList, remaining);
    QFETCH(QStringList, saved);

    ZorvUsbSetting setting;
    // The two saved entries are markers. The first, absent from the box, disappears only if the
    // list of this kind is rewritten; the second must survive, since it belongs to another kind.
    setting.set_board_config(kBoard, "/old/stale.kvd|bld.bin|nand");
    setting.set_board_config("H5x", "/h5x/own.kvd|bld.bin|spinor");
    Form form;
    form.fill_configs({{"/cfg/a.kvd", "/cfg/a.kvd|/cfg/bld_a.bin|emmc"},
                       {"/cfg/b.ini", "/cfg/b.ini|bld.bin|nand"}});
    form.parent.show();

    QVERIFY(key_in_open_list(form.config, row, QEvent::KeyRelease, Qt::Key(key)));
    QCOMPARE(texts(form.config), remaining);
    QCOMPARE(setting.get_board_config_list(kBoard), saved);
    QCOMPARE(setting.get_board_config_list("H5x"), QStringList{"/h5x/own.kvd|bld.bin|spinor"});
}

void TestCustomComboBox::firmware_key_release_rewrites_the_saved_list_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("remaining");

    // The current entry is c.out at row 2. When row 0 goes it moves to row 1, and a saved index
    // left at 2 would point past the two entries that remain.
    QTest::newRow("Backspace before the current entry") << 0 << int(Qt::Key_Backspace)
                                                       << QStringList{"/fw/b.elf", "/fw/c.out"};
    // Here the current entry itself goes, and the combo box picks another. The case does not fix
    // which one, only that the saved index agrees with it.
    QTest::newRow("Delete on the current entry") << 2 << int(Qt::Key_Delete)
                                                << QStringList{"/fw/a.bin", "/fw/b.elf"};
    // As with configurations, the list is saved again even though no entry was removed, so the
    // stale firmware disappears.
    QTest::newRow("nothing highlighted") << -1 << int(Qt::Key_Delete)
                                        << QStringList{"/fw/a.bin", "/fw/b.elf", "/fw/c.out"};
}

void TestCustomComboBox::firmware_key_release_rewrites_the_saved_list()
{
    QFETCH(int, row);
    QFETCH(int, key);
    QFETCH(QStringList, remaining);

    ZorvUsbSetting setting;
    setting.set_firmware(kBoard, "/old/stale.bin");
    setting.set_firmware("H5x", "/h5x/app.bin");
    Form form;
    form.file->addItems({"/fw/a.bin", "/fw/b.elf", "/fw/c.out"});
    form.file->setCurrentIndex(2);
    // Shown and saved index both start at 2, so a difference after the key event can only come
    // from handling the removal.
    setting.set_current_firmware_index(kBoard, 2);
    form.parent.show();

    QVERIFY(key_in_open_list(form.file, row, QEvent::KeyRelease, Qt::Key(key)));
    QCOMPARE(texts(form.file), remaining);
    QCOMPARE(setting.get_firmware_list(kBoard), remaining);
    // Rewriting the list must not lose the saved choice of the entry.
    QCOMPARE(setting.get_current_firmware_index(kBoard), form.file->currentIndex());
    QCOMPARE(setting.get_firmware_list("H5x"), QStringList{"/h5x/app.bin"});
}

void TestCustomComboBox::other_keys_and_the_text_field_remove_nothing()
{
    ZorvUsbSetting setting;
    setting.set_firmware(kBoard, "/old/stale.bin");
    Form form;
    form.file->addItems({"/fw/a.bin", "/fw/b.elf"});
    form.fill_configs({{"/cfg/a.kvd", "/cfg/a.kvd|bld.bin|nand"}});
    const QStringList configs = texts(form.config);
    form.parent.show();

    // A key press alone, or the release of another key, in the open list.
    QVERIFY(key_in_open_list(form.file, 1, QEvent::KeyPress, Qt::Key_Delete));
    QVERIFY(key_in_open_list(form.file, 1, QEvent::KeyRelease, Qt::Key_A));
    // The last row is the user's entry, the one a release of this key would remove. Highlighting a
    // preset would prove nothing, as presets stay in any case.
    QVERIFY(key_in_open_list(form.config, configs.size() - 1, QEvent::KeyPress, Qt::Key_Backspace));
    QCOMPARE(texts(form.file), (QStringList{"/fw/a.bin", "/fw/b.elf"}));
    QCOMPARE(texts(form.config), configs);

    // Backspace typed into the editable box's own text field edits the text.
    form.file->setCurrentIndex(1);
    // The cursor must stand behind the last character for Backspace to turn /fw/b.elf into
    // /fw/b.el. The click sends a release as well, but to the text field and not to the list view,
    // so both entries and the saved list stay.
    QTest::keyClick(form.file->lineEdit(), Qt::Key_End);
    QTest::keyClick(form.file->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(form.file->lineEdit()->text(), QString("/fw/b.el"));
    QCOMPARE(form.file->count(), 2);
    QCOMPARE(setting.get_firmware_list(kBoard), QStringList{"/old/stale.bin"});
}

void TestCustomComboBox::rich_text_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("shown"); // the text a reader sees

    // Two dots give three parts, coloured in order green, light blue and magenta. The dots stay
    // outside the spans and keep the default text colour.
    QTest::newRow("configuration in three parts") << "boardConfigComboBox" << "imx123.1080p30.kvd"
        << "<span style=\"color:#2CC550; font-style: normal\"><b>imx123</b></span>."
           "<span style=\"color:#45C1FF; font-style: normal\"><b>1080p30</b></span>."
           "<span style=\"color:#DD20E0; font-style: normal\"><b>kvd</b></span>"
        << "imx123.1080p30.kvd";
    // The empty middle part still gets its span. If it were skipped, kvd would become the second
    // part and take the wrong colour.
    QTest::newRow("configuration with an empty part") << "boardConfigComboBox" << "a..kvd"
        << "<span style=\"color:#2CC550; font-style: normal\"><b>a</b></span>."
           "<span style=\"color:#45C1FF; font-style: normal\"><b></b></span>."
           "<span style=\"color:#DD20E0; font-style: normal\"><b>kvd</b></span>"
        << "a..kvd";
    // With fewer than three parts the text is not split: it goes whole into one light-blue span,
    // and a dot follows it. The reader therefore sees "default." with the dot, and likewise
    // "ddr3.kvd." in the next row.
    QTest::newRow("configuration in one part") << "boardConfigComboBox" << "default"
        << "<b><span style=\"color:#45C1FF\">default</span>.</b>" << "default.";
    QTest::newRow("configuration in two parts") << "boardConfigComboBox" << "ddr3.kvd"
        << "<b><span style=\"color:#45C1FF\">ddr3.kvd</span>.</b>" << "ddr3.kvd.";
    // Covers two dangers at once. Markup characters must be escaped before the text enters the
    // HTML, and %2 must come through as it is, although chained QString::arg() calls would take it
    // for a placeholder and replace it.
    QTest::newRow("configuration with markup characters") << "boardConfigComboBox" << "<i>a&b.%2.k\"vd"
        << "<span style=\"color:#2CC550; font-style: normal\"><b>&lt;i&gt;a&amp;b</b></span>."
           "<span style=\"color:#45C1FF; font-style: normal\"><b>%2</b></span>."
           "<span style=\"color:#DD20E0; font-style: normal\"><b>k&quot;vd</b></span>"
        << "<i>a&b.%2.k\"vd";
    // The folder between out/ and /images/ is coloured green, as is the suffix; the base name is
    // magenta.
    QTest::newRow("build output folder") << "fileComboBox" << "C:/sdk/out/evb1/images/app.bin"
        << "C:/sdk/out/<span style=\"color:#006E29\">evb1</span>/images/"
           "<span style=\"color:#DD20E0\">app</span>.<span style=\"color:#006E29\">bin</span>"
        << "C:/sdk/out/evb1/images/app.bin";
    QTest::newRow("plain folder") << "fileComboBox" << "D:/fw/app.elf"
        << "D:/fw/<span style=\"color:#DD20E0\">app</span>.<span style=\"color:#006E29\">elf</span>"
        << "D:/fw/app.elf";
    // Only the last suffix is split off, so the base name is fw.tar. A name without a folder has
    // the folder ".", hence the leading "./".
    QTest::newRow("two suffixes") << "fileComboBox" << "fw.tar.gz"
        << "./<span style=\"color:#DD20E0\">fw.tar</span>.<span style=\"color:#006E29\">gz</span>"
        << "./fw.tar.gz";
    QTest::newRow("placeholders in folder and name") << "fileComboBox" << "/t/v%2x/out/%1/images/a%3.bin"
        << "/t/v%2x/out/<span style=\"color:#006E29\">%1</span>/images/"
           "<span style=\"color:#DD20E0\">a%3</span>.<span style=\"color:#006E29\">bin</span>"
        << "/t/v%2x/out/%1/images/a%3.bin";
    QTest::newRow("markup characters in a path") << "fileComboBox" << "/r&d/out/<b>/images/<new>.bin"
        << "/r&amp;d/out/<span style=\"color:#006E29\">&lt;b&gt;</span>/images/"
           "<span style=\"color:#DD20E0\">&lt;new&gt;</span>.<span style=\"color:#006E29\">bin</span>"
        << "/r&d/out/<b>/images/<new>.bin";
    // A box with any other name gets its text escaped but not coloured.
    QTest::newRow("another box") << "chipFilterComboBox" << "a<b>.c" << "a&lt;b&gt;.c" << "a<b>.c";
}

void TestCustomComboBox::rich_text()
{
    QFETCH(QString, owner);
    QFETCH(QString, text);
    QFETCH(QString, html);
    QFETCH(QString, shown);

    const QString built = CustomComboBoxDelegate::rich_text(owner, text);
    QCOMPARE(built, html);
    // Parsing the markup back checks the escaping from the reader's side: &lt;i&gt; has to come
    // out as <i>, not as italics.
    QTextDocument document;
    document.setHtml(built);
    QCOMPARE(document.toPlainText(), shown);
}

void TestCustomComboBox::paints_in_the_entry_colours_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    // 0 means that the entry gets no alignment of its own, so the delegate's default applies;
    // other values are Qt::Alignment flags.
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<uint>("colour");

    QTest::newRow("configuration") << "config" << "default" << 0 << false << uint(kLightBlue);
    // Selected text is usually drawn in the palette's highlighted-text colour; an entry has to
    // keep its own.
    QTest::newRow("selected configuration") << "config" << "default" << 0 << true << uint(kLightBlue);
    QTest::newRow("right-aligned configuration") << "config" << "default"
        << int(Qt::AlignRight | Qt::AlignVCenter) << false << uint(kLightBlue);
    QTest::newRow("firmware") << "file" << "/fw/app.bin" << 0 << false << uint(kMagenta);
}

void TestCustomComboBox::paints_in_the_entry_colours()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(bool, selected);
    QFETCH(uint, colour);

    Form form;
    CustomComboBox *combo = box == "config" ? form.config : form.file;
    combo->addItem(text);
    if (alignment)
        combo->setItemData(0, alignment, Qt::TextAlignmentRole);
    const QColor highlight("#123456");

    const QImage image = paint_entry(combo, 0, selected, highlight);
    const QRect drawn = pixels_of(image, colour);
    QVERIFY2(!drawn.isEmpty(), "the entry is drawn in its colour, also when selected");
    // The corner away from the text shows the background.
    const QPoint corner = alignment ? QPoint(0, 0) : QPoint(image.width() - 1, image.height() - 1);
    // Besides the background, this shows that the selection fills the rectangle to its corner and
    // not just behind the text.
    QCOMPARE(QColor(image.pixel(corner)), selected ? highlight : QColor(Qt::white));
    if (alignment) {
        // The image is 600 pixels wide, so right-aligned text has to begin beyond x = 300 and,
        // below, left-aligned text before x = 150.
        QVERIFY2(drawn.left() > image.width() / 2, "right-aligned text starts in the right half");
        QVERIFY2(drawn.top() > 0 && drawn.bottom() < image.height() - 1, "centred vertically");
    } else {
        QVERIFY2(drawn.left() < image.width() / 4, "text starts at the left");
    }
}

// On a screen of twice the density an entry is drawn with its device's
// pixels, not as a picture of its ordinary size with every pixel doubled.
void TestCustomComboBox::paints_at_the_density_of_the_screen()
{
    Form form;
    form.file->addItem("/fw/app.bin");
    const QImage image = paint_entry(form.file, 0, false, QColor("#123456"), 2);
    // Rules out an empty picture first. A blank image also consists of uniform blocks and would
    // end in the misleading message about doubled pixels.
    QVERIFY(!pixels_of(image, kMagenta).isEmpty());
    // Looks at the 2 x 2 blocks starting at even coordinates, which is where doubling would put
    // its copies. One block with two colours proves drawing at device resolution, so the case
    // returns there as passed.
    for (int y = 0; y + 1 < image.height(); y += 2) {
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            if (image.pixel(x + 1, y) != pixel || image.pixel(x, y + 1) != pixel || image.pixel(x + 1, y + 1) != pixel)
                return;
        }
    }
    QFAIL("every pixel of the entry is doubled");
}

QTEST_MAIN(TestCustomComboBox)
#include "test_custom_combo_box.moc"

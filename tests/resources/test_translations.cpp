// The interface languages: the translation sources kept in
// share/translations, the compiled translations and flags of the run tree,
// and whether every text of the program has a Chinese translation.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>

namespace {

// One message of a .ts file, together with the name of the context that encloses it.
struct Entry
{
    QString context;
    QString source;
    QString translation;
    QString type; // "", "unfinished", "vanished" or "obsolete"
};

// Walks the XML as a flat stream of start tags and returns the messages in file order. The error
// string is written only on failure, so callers pass an empty one and check it afterwards. After a
// parse error the entries read so far are still returned.
QList<Entry> read_ts(const QString &path, QString *error)
{
    QList<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return entries;
    }
    QXmlStreamReader xml(&file);
    QString context;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            // The name precedes the messages of its context, so it is kept for each of them until
            // the next name replaces it.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Starting from a blank entry keeps the source or type of the previous message from
            // leaking into this one.
            entry = Entry{context, QString(), QString(), QString()};
        } else if (xml.name() == QLatin1String("source")) {
            entry.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attributes belong to the current start tag, so they must be read before
            // readElementText() moves the reader on to the end tag.
            entry.type = xml.attributes().value(QLatin1String("type")).toString();
            entry.translation = xml.readElementText();
            // The translation comes after the source within a message, so the entry is complete
            // here. A message with no translation element yields no entry.
            entries.append(entry);
        }
    }
    if (xml.hasError())
        *error = path + QStringLiteral(": ") + xml.errorString();
    return entries;
}

QString source_ts(const QString &locale)
{
    return QStringLiteral(ZORV_TRANSLATIONS_SOURCE_DIR "/%1/zorvusb.ts").arg(locale);
}

// The language folders of the run tree, as the window finds them.
QString staged_folder(const QString &locale)
{
    // The path is taken from the test's own executable, not the working directory: run from
    // /build/bin, it leads into /build/share.
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/../share/" ZORV_PACKAGE_DIR "/translations/") + locale);
}

// Returns each whole match in order of appearance, repeats included: "%1 of %2, %1" with the
// placeholder pattern gives %1, %2, %1.
QStringList matches(const QString &pattern, const QString &text)
{
    QStringList found;
    auto it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext())
        found.append(it.next().captured());
    return found;
}

QString describe(const Entry &e)
{
    return e.context + QStringLiteral(" \"") + e.source + QStringLiteral("\" -> \"") + e.translation
           + QStringLiteral("\"");
}

} // namespace

// Qt Test calls each _data slot first, then runs the slot of the same name once for every row it
// added.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void translations_data();
    void translations();
    void program_texts_data();
    void program_texts();
    void language_folders_data();
    void language_folders();
};

// The languages that must translate every text; English is the source.
static void chinese_rows()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("Simplified Chinese") << "zh_CN";
    QTest::newRow("Traditional Chinese") << "zh_TW";
}

void TestTranslations::translations_data() { chinese_rows(); }

// Every entry is finished and keeps the source's placeholders, markup and
// keyboard accelerator; the compiled file of the run tree gives it back.
void TestTranslations::translations()
{
    QFETCH(QString, locale);
    QString error;
    const QList<Entry> entries = read_ts(source_ts(locale), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!entries.isEmpty());

    QTranslator compiled;
    QVERIFY(compiled.load(QStringLiteral("zorvusb"), staged_folder(locale)));

    // Faults are gathered over the whole file, so that one run names every bad entry instead of
    // stopping at the first.
    QStringList faults;
    for (const Entry &e : entries) {
        // These entries belong to texts that have left the program's sources; they may stay in the
        // .ts file and are not held to the checks.
        if (e.type == QLatin1String("vanished") || e.type == QLatin1String("obsolete"))
            continue;
        QStringList why;
        if (e.type == QLatin1String("unfinished") || e.translation.isEmpty()) {
            why << QStringLiteral("unfinished");
        } else {
            // Word order may change in translation, so both lists are sorted: "%1 of %2" matches a
            // translation that puts %2 first. A dropped or doubled placeholder still differs.
            QStringList places = matches(QStringLiteral("%\\d+"), e.source);
            QStringList translated_places = matches(QStringLiteral("%\\d+"), e.translation);
            places.sort();
            translated_places.sort();
            if (places != translated_places)
                why << QStringLiteral("placeholders differ");
            // Not sorted, unlike the placeholders: the tags must be identical and in the same
            // order.
            if (matches(QStringLiteral("<[^>]*>"), e.source) != matches(QStringLiteral("<[^>]*>"), e.translation))
                why << QStringLiteral("markup differs");
            // An ampersand before anything but a space or another ampersand. Only the number is
            // compared, because the key may sit elsewhere: "&File" and a translation ending in
            // "(&F)" have one each, while "A && B" has none.
            const QString accelerator = QStringLiteral("&[^&\\s]");
            if (matches(accelerator, e.source).size() != matches(accelerator, e.translation).size())
                why << QStringLiteral("accelerator differs");
            // A text the compiled file lacks comes back null, which differs from the translation,
            // known here to be non-empty. A compiled file older than its source fails here too.
            if (compiled.translate(e.context.toUtf8(), e.source.toUtf8()) != e.translation)
                why << QStringLiteral("not in the compiled translation");
        }
        if (!why.isEmpty())
            faults << describe(e) + QStringLiteral(": ") + why.join(QStringLiteral(", "));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestTranslations::program_texts_data() { chinese_rows(); }

// Every text that the program passes through the translator, as lupdate
// finds it in src/app, has a finished translation.
void TestTranslations::program_texts()
{
    QFETCH(QString, locale);
    QVERIFY2(QFileInfo::exists(QStringLiteral(ZORV_LUPDATE)), "lupdate is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString found_ts = dir.filePath(QStringLiteral("found.ts"));
    QProcess lupdate;
    // With both channels merged, readAll() below can show lupdate's error output in the failure
    // message.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // The .ts file is new, so it holds just the texts found now, none carried over from earlier
    // runs. All are still unfinished, which is why their type is not checked below.
    lupdate.start(QStringLiteral(ZORV_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                   QStringLiteral(ZORV_APP_SOURCE_DIR), QStringLiteral("-ts"), found_ts});
    QVERIFY2(lupdate.waitForFinished(120000), "lupdate did not end");
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             lupdate.readAll().constData());

    QString error;
    const QList<Entry> found = read_ts(found_ts, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!found.isEmpty());
    // The key is context plus source, as in the translator's lookup: the same words used in two
    // classes need two translations.
    QSet<QPair<QString, QString>> translated;
    for (const Entry &e : read_ts(source_ts(locale), &error))
        if (e.type.isEmpty() && !e.translation.isEmpty())
            translated.insert({e.context, e.source});
    // Checked before the comparison, so that an unreadable file is not reported as a long list of
    // missing translations.
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QStringList missing;
    for (const Entry &e : found)
        if (!translated.contains({e.context, e.source}))
            missing << e.context + QStringLiteral(" \"") + e.source + QStringLiteral("\"");
    // Both arguments go into one arg() call, which replaces them in a single pass; chained calls
    // could fill in a %2 that belongs to a listed text.
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("no translation in %1 (see share/translations/README):\n%2")
                            .arg(source_ts(locale), missing.join(QLatin1Char('\n')))));

    // Texts that reach the translator through a helper or outside a class
    // of their own: lupdate finds them only by their marks.
    const QList<QPair<const char *, const char *>> marked = {
        {"ZorvUsbDevManager", "Failed sending command \"Ready To Send\"!"},
        {"ZorvUsbDeviceNotifier", "libusb reports no hotplug events: boards that arrive or leave are found by "
                                  "scanning the bus every %1 ms"},
        {"ZorvUsbDevice", "libusb_bulk_transfer moved no data through endpoint %1, %2 of %3 bytes transfered "
                          "after %4 attempts!"},
        {"ZorvElf", "Failed loading file %1"},
        {"ZorvElfReader", "Failed to create folder %1!"},
        {"ZorvElfReader", "%1: Segment[%2] loads at 0x%3 to 0x%4, overlapping Segment[%5] at 0x%6 to 0x%7!"},
        {"ZorvElfReader", "%1: the image from 0x%2 to 0x%3 is more than a board can take (0x%4 bytes at most)!"},
    };
    // A text that lost its mark would be absent from the found list, and so the comparison above
    // could not miss it. Context and source must match exactly.
    for (const auto &text : marked)
        QVERIFY2(std::any_of(found.cbegin(), found.cend(),
                             [&](const Entry &e) { return e.context == text.first && e.source == text.second; }),
                 text.second);
}

void TestTranslations::language_folders_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("zh_CN") << "zh_CN";
    QTest::newRow("zh_TW") << "zh_TW";
    // English needs no complete translation, but its folder must still hold a flag and a loadable
    // compiled file.
    QTest::newRow("en_US") << "en_US";
}

// Each language of the run tree has its flag and its compiled translation.
void TestTranslations::language_folders()
{
    QFETCH(QString, locale);
    const QString folder = staged_folder(locale);
    const QImage flag(folder + QStringLiteral("/flag.png"));
    QVERIFY2(!flag.isNull(), qPrintable(folder));
    QCOMPARE(flag.size(), QSize(24, 16)); // share/CMakeLists.txt renders them so
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral("zorvusb"), folder));
}

// No GUI application is needed for QImage and QTranslator, so the test runs without a display; the
// core application it creates supplies applicationDirPath().
QTEST_GUILESS_MAIN(TestTranslations)
#include "test_translations.moc"

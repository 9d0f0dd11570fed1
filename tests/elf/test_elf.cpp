// The ELF converter: images built from ARM ELF32 files, files that are not
// ELF, and every kind of malformed file, which must fail with a log line and
// leave nothing behind.

#include "elf_builder.h"
#include "log_capture.h"
#include "zorv_elf.h"
#include "zorv_usb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

// Lets a TestElf be stored in a QVariant, which addColumn() and QFETCH need. It has to stand at
// namespace scope, ahead of their first use with this type.
Q_DECLARE_METATYPE(TestElf)

class TestZorvElf : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void raw_file_is_used_as_it_is();
    void converts_loadable_segments_data();
    void converts_loadable_segments();
    void large_zero_area_is_written_whole();
    void matches_toolchain_image_data();
    void matches_toolchain_image();
    void refused_files_data();
    void refused_files();
    void conversions_in_one_second_get_own_folders();

private:
    QString write_file(const QString &name, const QByteArray &bytes);
    static QString converted_root();
    static QStringList files_under(const QString &folder);
    static QString run_tool(const QString &program, const QStringList &arguments);
    // Holds the input files in a folder apart from converted_root(), so files_under() does not
    // count them, and removes them when the test object goes.
    QTemporaryDir inputs;
};

void TestZorvElf::initTestCase()
{
    // Made once for all the tests and destroyed in cleanupTestCase(), while cleanup() clears the
    // files and log lines between them.
    ZorvUSB::instance();
    QVERIFY(inputs.isValid());
}

void TestZorvElf::cleanupTestCase()
{
    ZorvUSB::destroy_instance();
}

// Runs after each test and each data row. Without it, images left by one row would break the
// checks that nothing was written, and old log lines would upset the counts of the next.
void TestZorvElf::cleanup()
{
    QDir(converted_root()).removeRecursively();
    take_log_lines();
}

// Returns the full path, or a null string if the file can't be written. The file is truncated
// because rows reuse the same name, and a shorter file must not keep the tail of a longer one. The
// QFile closes on return, so the bytes are flushed before a converter opens the path.
QString TestZorvElf::write_file(const QString &name, const QByteArray &bytes)
{
    const QString path = inputs.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Must agree with the folder the converter writes to. If it differed, the checks for no files
// would pass without looking in the right place; the startsWith() check in
// converts_loadable_segments() would show it.
QString TestZorvElf::converted_root()
{
    return QDir::tempPath() + "/ZorvUSB-" ZORV_VERSION_TEXT;
}

// Lists folders as well as files at every depth, so an empty folder left by a failed conversion
// counts too. A root that does not exist gives an empty list.
QStringList TestZorvElf::files_under(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// A file without the ELF magic is not converted: the result is the input path itself, the address
// keeps the value the caller put there, and no output folder appears.
void TestZorvElf::raw_file_is_used_as_it_is()
{
    const QString path = write_file("raw.bin", QByteArray(200, 'x'));
    ZorvElf elf;
    uint32_t memfwprog = 0x12345678;
    const QString *image = elf.convert(path, &memfwprog);
    QVERIFY(image);
    QCOMPARE(*image, path);
    QCOMPARE(memfwprog, 0x12345678u);
    QVERIFY(files_under(converted_root()).isEmpty());
}

void TestZorvElf::converts_loadable_segments_data()
{
    QTest::addColumn<TestElf>("elf");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<uint32_t>("memfwprog");
    // The log text expected for the padding, or empty when the image length is already a multiple
    // of four.
    QTest::addColumn<QString>("padding");

    // 0x2002 is 8194 bytes, two more than a multiple of four, so two zero bytes complete the last
    // word.
    QTest::newRow("one segment, padded")
        << simple_elf(0x00100000, 0x2002)
        << (TestElf::slice(0x1000, 0x2002) + QByteArray(2, '\0')) << 0x00100000u
        << "Padding 2 bytes!";

    // The first segment has 0x800 bytes in the file but takes 0x900 in memory, which ends at
    // 0x100900 where the second begins. The image is 0x800 bytes, 0x100 zeros and 0x400 bytes,
    // 0xD00 in all, and needs no padding.
    TestElf two;
    two.size = 0x3000;
    two.segments = {{1, 0x1000, 0x100000, 0x800, 0x900}, {1, 0x2000, 0x100900, 0x400, 0x400}};
    two.sections = {{".text", 1, 0x6, 0x100000, 0x1000, 0x800},
                    {".bss", 8, 0x3, 0x100800, 0x1800, 0x100},
                    {".data", 1, 0x3, 0x100900, 0x2000, 0x400}};
    QTest::newRow("zero area between segments")
        << two << (TestElf::slice(0x1000, 0x800) + QByteArray(0x100, '\0') + TestElf::slice(0x2000, 0x400))
        << 0x100000u << "";

    // The added segment has no file bytes. Neither its 0x1000 zeros nor the gap from 0x100D00 up
    // to 0x300000 may appear, so the expected image is the same as in the row above.
    TestElf zero_tail = two;
    zero_tail.segments.append({1, 0x3000, 0x300000, 0, 0x1000});
    zero_tail.sections.append({".bss2", 8, 0x3, 0x300000, 0x3000, 0x1000});
    QTest::newRow("last segment only a zero area")
        << zero_tail
        << (TestElf::slice(0x1000, 0x800) + QByteArray(0x100, '\0') + TestElf::slice(0x2000, 0x400))
        << 0x100000u << "";

    // Only the 0x101 file bytes count, not the 0x2000 in memory: 257 bytes are padded by 3 to 260.
    TestElf last_bss;
    last_bss.size = 0x1000 + 0x101;
    last_bss.segments = {{1, 0x1000, 0x100000, 0x101, 0x2000}};
    last_bss.sections = {{".text", 1, 0x6, 0x100000, 0x1000, 0x101}};
    QTest::newRow("zero tail of the last segment is not written")
        << last_bss << (TestElf::slice(0x1000, 0x101) + QByteArray(3, '\0')) << 0x100000u
        << "Padding 3 bytes!";

    // The first segment claims 0xF0000000 bytes of memory, but the second starts at 0x100100,
    // right behind its file bytes. No zeros fit between them, so the image is just 0x200 bytes.
    // Both segments read the same file offset, hence the repeated slice.
    TestElf huge = simple_elf(0x100000, 0x100);
    huge.segments = {{1, 0x1000, 0x100000, 0x100, 0xF0000000}, {1, 0x1000, 0x100100, 0x100, 0x100}};
    QTest::newRow("huge zero area of a segment before the last is not written")
        << huge << (TestElf::slice(0x1000, 0x100) + TestElf::slice(0x1000, 0x100)) << 0x100000u << "";

    // The section starts 0x100 into its segment, and so do the image and the address. The image
    // runs on to the end of the segment, 0x1000 - 0x100 = 0xF00 bytes, and not just over the
    // section's 0x400.
    TestElf later;
    later.size = 0x2000;
    later.segments = {{1, 0x1000, 0x100000, 0x1000, 0x1000}};
    later.sections = {{".text", 1, 0x6, 0x100100, 0x1100, 0x400}};
    QTest::newRow("section later in its segment")
        << later << TestElf::slice(0x1100, 0xF00) << 0x100100u << "";

    // The first entry is not loadable, and the loadable one at 0x100000 holds no section. The
    // image and its address therefore begin with the segment at 0x200000.
    TestElf skipped;
    skipped.size = 0x3000;
    skipped.segments = {{6, 0x34, 0, 0x20, 0x20},
                        {1, 0x1000, 0x100000, 0x100, 0x100},
                        {1, 0x2000, 0x200000, 0x200, 0x200}};
    skipped.sections = {{".data", 1, 0x3, 0x200000, 0x2000, 0x200}};
    QTest::newRow("segments before the first section are skipped")
        << skipped << TestElf::slice(0x2000, 0x200) << 0x200000u << "";
}

void TestZorvElf::converts_loadable_segments()
{
    QFETCH(TestElf, elf);
    QFETCH(QByteArray, expected);
    QFETCH(uint32_t, memfwprog);
    QFETCH(QString, padding);

    // The name has two dots on purpose: the image is expected as "firmware.bin", cut at the first
    // dot and not at the last.
    const QString path = write_file("firmware.v2.elf", elf.build());
    ZorvElf converter;
    // Differs from the address of every row, so a converter that never stores one is noticed.
    uint32_t address = 0xFFFFFFFF;
    const QString *image = converter.convert(path, &address);
    QVERIFY(image);
    QCOMPARE(QFileInfo(*image).fileName(), QString("firmware.bin"));
    QVERIFY(image->startsWith(converted_root() + "/"));
    QCOMPARE(address, memfwprog);

    QFile out(*image);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), expected);

    const QStringList lines = take_log_lines();
    // The address is logged with eight hex digits, so 0x100000 is looked for as 0x00100000, and
    // exactly one such line may appear.
    QVERIFY(lines.filter(QString("memfwprog start address read from file is 0x%1")
                             .arg(memfwprog, 8, 16, QChar('0'))).size() == 1);
    // Also counts lines with an unexpected amount: a row that needs no padding must not log any at
    // all.
    QCOMPARE(lines.filter("Padding").size(), padding.isEmpty() ? 0 : 1);
    if (!padding.isEmpty())
        QVERIFY(lines.filter(padding).size() == 1);
    // The section index is padded to two places, hence the blank in "[ 1]". Index 0 is the null
    // section that the builder writes, so the first named one is 1.
    QVERIFY(lines.filter(QRegularExpression("Section\\[ 1\\] Name:\"\\s+\\.\\w+\", Addr: 0x")).size() >= 1);
}

void TestZorvElf::large_zero_area_is_written_whole()
{
    // 5 MiB of zeros behind 16 bytes: written piece by piece.
    TestElf elf;
    elf.size = 0x2000;
    // The first segment ends in memory at 0x100000 + 0x500010 = 0x600010, exactly where the second
    // starts, so the whole zero area belongs in the image.
    elf.segments = {{1, 0x1000, 0x100000, 0x10, 0x500010}, {1, 0x1800, 0x600010, 0x10, 0x10}};
    elf.sections = {{".text", 1, 0x6, 0x100000, 0x1000, 0x10}, {".tail", 1, 0x2, 0x600010, 0x1800, 0x10}};
    const QString path = write_file("big.elf", elf.build());
    ZorvElf converter;
    uint32_t address = 0;
    const QString *image = converter.convert(path, &address);
    QVERIFY(image);
    QFile out(*image);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // The size is checked first, so a missing or doubled piece shows up as a plain number before
    // the contents are compared.
    QCOMPARE(out.size(), qint64(0x500010 + 0x10));
    const QByteArray bytes = out.readAll();
    QCOMPARE(bytes.left(0x10), TestElf::slice(0x1000, 0x10));
    QCOMPARE(bytes.mid(0x10, 0x500000), QByteArray(0x500000, '\0'));
    QCOMPARE(bytes.right(0x10), TestElf::slice(0x1800, 0x10));
}

// Returns an empty string on success, otherwise a message with the tool's error output for
// QVERIFY2. A tool that can't be started, runs for more than 30 seconds, crashes or exits with
// another code than 0 counts as failed. The exit status is tested before the code, which means
// something only after a normal exit.
QString TestZorvElf::run_tool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QString("%1 %2 failed: %3").arg(program, arguments.join(' '),
                                               QString::fromLocal8Bit(tool.readAllStandardError()));
    return QString();
}

// Firmware assembled and linked here, each layout by its own linker script:
// the converter places every byte where the toolchain's own binary output
// does, and refuses what no board can take.
void TestZorvElf::matches_toolchain_image_data()
{
    QTest::addColumn<QString>("sections");  // assembly added to the common program
    QTest::addColumn<QString>("script");    // empty: the linker's own script, -Ttext only
    QTest::addColumn<uint32_t>("memfwprog");
    QTest::addColumn<QString>("refusal");   // the message, empty when an image is made

    // Shared by several scripts: the code and the read-only bytes at 0x80100000, where the image
    // is then expected to start.
    const QString code = "  .text 0x80100000 : { *(.text) *(.rodata) }\n";
    const QString bss = "  .bss : { *(.bss) }\n";
    QTest::newRow("one segment")
        << "" << "SECTIONS {\n" + code + "  .data : { *(.data) }\n" + bss + "}\n" << 0x80100000u << "";
    QTest::newRow("default script, .data a page further")
        << "" << "" << 0x80100000u << "";
    // .data lies far above .text, so the image needs zeros for the whole gap between them, as
    // objcopy writes them.
    QTest::newRow(".data in its own segment")
        << "" << "SECTIONS {\n" + code + "  .data 0x80200000 : { *(.data) }\n" + bss + "}\n"
        << 0x80100000u << "";
    // .data runs in RAM at 0x80300000 but is loaded from ROM behind .text. The image follows the
    // load addresses, so it has no gap that reaches up to RAM.
    QTest::newRow("AT> with an aligned load address")
        << ""
        << "MEMORY { ROM : ORIGIN = 0x80100000, LENGTH = 1M\n"
           "         RAM : ORIGIN = 0x80300000, LENGTH = 1M }\n"
           "SECTIONS {\n"
           "  .text : { *(.text) *(.rodata) } > ROM\n"
           "  .data : ALIGN(0x100) { *(.data) } > RAM AT> ROM\n"
           "  .bss : { *(.bss) } > RAM\n"
           "}\n"
        << 0x80100000u << "";
    // The expected address is the load address 0x80100000, not the run address 0xC0000000 that the
    // section table shows for .text.
    QTest::newRow("run address above the load address")
        << ""
        << "SECTIONS {\n"
           "  .text 0xC0000000 : AT(0x80100000) { *(.text) *(.rodata) }\n"
           "  .data : AT(LOADADDR(.text) + SIZEOF(.text)) { *(.data) }\n" + bss + "}\n"
        << 0x80100000u << "";
    // Both overlays run at 0x80200000. The first holds 8 bytes and loads at 0x80100100, so the
    // second follows at 0x80100108. Placed by run address, they would fall on the same bytes.
    QTest::newRow("overlays: one run address, two load addresses")
        << "  .section .ov1, \"ax\"\n  .word 0xa1a1a1a1, 0xa2a2a2a2\n"
           "  .section .ov2, \"ax\"\n  .word 0xb1b1b1b1, 0xb2b2b2b2, 0xb3b3b3b3, 0xb4b4b4b4\n"
        << "SECTIONS {\n" + code +
           "  OVERLAY 0x80200000 : AT(0x80100100) { .ov1 { *(.ov1) } .ov2 { *(.ov2) } }\n"
           "  .data 0x80300000 : AT(0x80100200) { *(.data) }\n" + bss + "}\n"
        << 0x80100000u << "";
    // NOLOAD sections take up addresses but bring no bytes: .stack leaves a gap of 0x100 between
    // .text and .data, while .heap comes last and adds nothing to the image.
    QTest::newRow("NOLOAD in the middle and at the end")
        << ""
        << "SECTIONS {\n" + code + "  .stack (NOLOAD) : { . += 0x100; }\n  .data : { *(.data) }\n" + bss +
           "  .heap (NOLOAD) : { . += 0x1000; }\n}\n"
        << 0x80100000u << "";
    // The program headers are given by hand so that .data and .bss share the last segment, whose
    // memory size is then larger than its file size.
    QTest::newRow("last segment with .bss")
        << ""
        << "PHDRS { text PT_LOAD; data PT_LOAD; }\n"
           "SECTIONS {\n"
           "  .text 0x80100000 : { *(.text) *(.rodata) } :text\n"
           "  .data : { *(.data) } :data\n"
           "  .bss : { *(.bss) } :data\n"
           "}\n"
        << 0x80100000u << "";
    // The linker sorts a segment's sections by address; the section table
    // keeps the script's order.
    QTest::newRow(".vectors below .text, listed after it")
        << "  .section .vectors, \"ax\"\n  .word 0xe59ff018, 0xe59ff018\n"
        << "SECTIONS {\n"
           "  .text 0x80100800 : { *(.text) *(.rodata) }\n"
           "  .vectors 0x80100000 : { *(.vectors) }\n"
           "  .data : { *(.data) }\n" + bss + "}\n"
        << 0x80100000u << "";
    // A zero area lowest in its segment has no file bytes: the image starts
    // at the first section that has some.
    QTest::newRow(".bss lowest in its segment, before .data")
        << ""
        << "SECTIONS {\n"
           "  .bss 0x80100000 : { *(.bss) }\n"
           "  .data : { *(.data) }\n"
           "  .text : { *(.text) *(.rodata) }\n"
           "}\n"
        << 0x80100040u << "";
    // The highest segment comes first in the table: its zero area is the
    // image's end, and no zeros stand there.
    const QString descending = "PHDRS { high PT_LOAD; low PT_LOAD; }\n"
                               "SECTIONS {\n"
                               "  .data 0x80300000 : { *(.data) } :high\n"
                               "  .bss : { *(.bss) %1} :high\n"
                               "  .text 0x80100000 : { *(.text) *(.rodata) } :low\n"
                               "}\n";
    QTest::newRow("descending segments, .bss in the highest")
        << "" << descending.arg("") << 0x80100000u << "";
    // 0x30000000 bytes are more than the 0x20000000 a board can take, as the last row's message
    // states. The file is accepted all the same, because the zeros at the end are not part of the
    // image.
    QTest::newRow("descending segments, 768 MiB of .bss in the highest")
        << "" << descending.arg(". += 0x30000000; ") << 0x80100000u << "";

    // The code is 16 bytes with its literal and the read-only text 17, so .text covers 0x80100000
    // to 0x80100020. The 12 bytes of .data at 0x80100010 end at 0x8010001b, inside that range. The
    // ends in the message are inclusive.
    QTest::newRow("overlapping load addresses")
        << "" << "SECTIONS {\n" + code + "  .data 0x80300000 : AT(0x80100010) { *(.data) }\n" + bss + "}\n"
        << 0u
        << "fw.elf: Segment[1] loads at 0x80100010 to 0x8010001b, "
           "overlapping Segment[0] at 0x80100000 to 0x80100020!";
    // .data follows the 33 bytes of .text at 0x80100021, and its 12 bytes end at 0x8010002c.
    // Together with the vectors at 0 the image would have to span more than 2 GiB.
    QTest::newRow("vectors at 0 beside code in DRAM")
        << "  .section .vectors, \"ax\"\n  .word 0xe59ff018, 0xe59ff018\n"
        << "SECTIONS {\n  .vectors 0 : { *(.vectors) }\n" + code + "  .data : { *(.data) }\n" + bss + "}\n"
        << 0u
        << "fw.elf: the image from 0x00000000 to 0x8010002c is more than a board can take "
           "(0x20000000 bytes at most)!";
}

void TestZorvElf::matches_toolchain_image()
{
    QFETCH(QString, sections);
    QFETCH(QString, script);
    QFETCH(uint32_t, memfwprog);
    QFETCH(QString, refusal);

    const QString as = QStringLiteral(ZORV_ARM_AS);
    const QString ld = QStringLiteral(ZORV_ARM_LD);
    const QString objcopy = QStringLiteral(ZORV_ARM_OBJCOPY);
    // A missing tool fails the test and names the tool; the rows are not skipped.
    for (const QString &tool : {as, ld, objcopy})
        QVERIFY2(QFileInfo(tool).isExecutable(),
                 qPrintable(tool + " is not installed (scripts/install_deps.sh --test installs it)"));

    // Start-up code that reads its initialised data, read-only bytes of an
    // odd length, initialised data and a zero area.
    const QByteArray program = "  .syntax unified\n"
                               "  .text\n"
                               "  .global _start\n"
                               "_start:\n"
                               "  ldr r0, =data_word\n"
                               "  ldr r1, [r0]\n"
                               "  b _start\n"
                               "  .section .rodata\n"
                               "  .ascii \"read-only bytes!!\"\n"
                               "  .data\n"
                               "data_word:\n"
                               "  .word 0x11223344, 0x55667788, 0x99aabbcc\n"
                               "  .bss\n"
                               "  .space 0x40\n";
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString source = work.filePath("fw.s");
    const QString object = work.filePath("fw.o");
    const QString elf_path = work.filePath("fw.elf");
    const QString reference = work.filePath("fw.ref");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(program + sections.toLatin1());
    // Closed before the assembler runs, since bytes still in the buffer would be missing from the
    // source it reads.
    file.close();
    QStringList link{"-o", elf_path, object};
    if (script.isEmpty()) {
        link << "-Ttext=0x80100000";
    } else {
        // The linker would refuse the overlapping layout itself.
        QFile ld_script(work.filePath("fw.ld"));
        QVERIFY(ld_script.open(QIODevice::WriteOnly));
        ld_script.write(script.toLatin1());
        ld_script.close();
        link << "--no-check-sections" << "-T" << ld_script.fileName();
    }
    QString failure = run_tool(as, {"-o", object, source});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = run_tool(ld, link);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    ZorvElf converter;
    // An arbitrary start value: a refused file has to leave it unchanged, and an accepted one has
    // to replace it.
    uint32_t address = 0xA5A5A5A5;
    const QString *image = converter.convert(elf_path, &address);
    // Taken before the two outcomes part, because both use the lines: to find the refusal, or to
    // explain why there is no image.
    const QStringList lines = take_log_lines();
    if (!refusal.isEmpty()) {
        QVERIFY(!image);
        QCOMPARE(address, 0xA5A5A5A5u);
        QVERIFY2(!lines.filter(refusal).isEmpty(), qPrintable(lines.join('\n')));
        QVERIFY(files_under(converted_root()).isEmpty());
        return;
    }

    QVERIFY2(image, qPrintable(lines.join('\n')));
    QCOMPARE(address, memfwprog);
    // objcopy lays the loadable contents out by load address and fills the gaps with zeros, which
    // makes its output an independent reference for the converter's image.
    failure = run_tool(objcopy, {"-O", "binary", elf_path, reference});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QFile expected(reference);
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QByteArray bytes = expected.readAll();
    // Adds the padding that the converter puts in and objcopy does not. 45 bytes get (4 - 1) % 4 =
    // 3 more; for 48 bytes the outer remainder turns 4 into 0.
    bytes.append(QByteArray((4 - bytes.size() % 4) % 4, '\0'));
    QFile out(*image);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // Compared as hex so that a failure prints readable text.
    QCOMPARE(out.readAll().toHex(), bytes.toHex());
}

void TestZorvElf::refused_files_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // The rows start from this valid file and spoil one part of it, so the expected message can be
    // traced to that part.
    const TestElf good = simple_elf(0x100000, 0x100);
    const QByteArray good_bytes = good.build();

    QTest::newRow("empty file") << QByteArray() << "Failed loading file bad.elf";
    // Ten bytes are enough for the ELF magic but not for the 16-byte ident. The file therefore
    // counts as a broken ELF and is not passed through as a raw one.
    QTest::newRow("shorter than the ident") << good_bytes.left(10) << "Failed loading file bad.elf";
    // 40 of the 52 bytes of the file header.
    QTest::newRow("header cut short") << good_bytes.left(40) << "Failed loading file bad.elf";

    TestElf other = good;
    other.machine = 62;
    QTest::newRow("other machine") << other.build() << "bad.elf is not ARM ELF!";
    TestElf big_endian = good;
    big_endian.byte_order = 2;
    big_endian.machine = 0x2800; // 40 as a big-endian file stores it
    QTest::newRow("big-endian") << big_endian.build() << "bad.elf is not ARM ELF!";
    TestElf elf64 = good;
    elf64.elf_class = 2;
    QTest::newRow("ELF64 for ARM") << elf64.build() << "Currently ARM ELF64 is not supported!";
    // With the 64-bit class kept, another machine changes the message: the machine is judged
    // before the class, and the ELF64 text is kept for ARM files.
    elf64.machine = 183;
    QTest::newRow("ELF64 for another machine") << elf64.build() << "bad.elf is not ARM ELF!";
    TestElf class3 = good;
    class3.elf_class = 3;
    QTest::newRow("unknown class") << class3.build() << "Only ARM ELF32 is supported!";

    // Reset from `good` before most rows. build() returns finished bytes, so later changes to `t`
    // do not reach rows already added.
    TestElf t = good;
    t.phoff = 0x7FFFFF00;
    QTest::newRow("program headers outside the file") << t.build() << "Failed to read ELF program header!";
    t = good;
    // 0xFFFF entries of 0xFFFF bytes make a table of 0xFFFE0001 bytes, almost 4 GiB. It has to end
    // as a failed read of a file that has only 0x1100 bytes.
    t.phnum = 0xFFFF;
    t.phentsize = 0xFFFF;
    QTest::newRow("huge program header table") << t.build() << "Failed to read ELF program header!";
    t = good;
    // Three section headers take 120 bytes, so in 32 bits the end of the table would wrap round to
    // 0x68, which lies inside the file. A bounds check on the wrapped sum would let it pass.
    t.shoff = 0xFFFFFFF0;
    QTest::newRow("section headers outside the file") << t.build() << "Failed to read ELF section header!";
    t = good;
    // A 32-bit program header has 32 bytes and a section header 40. Smaller entries would make the
    // converter read fields beyond the entry.
    t.phentsize = 8;
    QTest::newRow("program header entries too small") << t.build() << "Invalid ELF program header size 8!";
    t = good;
    t.shentsize = 20;
    QTest::newRow("section header entries too small") << t.build() << "Invalid ELF section header size 20!";
    t = good;
    // The file has three sections, the null one, .text and the name table, so the valid indexes
    // are 0 to 2.
    t.shstrndx = 9;
    QTest::newRow("name table index beyond the sections") << t.build()
        << "Invalid ELF section name table index 9!";
    t = good;
    t.sections[0].offset = 0x1000;
    // Becomes section 2, and shstrndx points at it in place of the builder's own name table. Its
    // header is well formed; only the place of its bytes lies beyond the file.
    t.sections.append({".strtab", 3, 0, 0, 0x7FFF0000, 0x10000});
    t.shstrndx = 2;
    QTest::newRow("name table outside the file") << t.build() << "Failed to read string table!";

    // A name offset beyond the name table: patch section 1's sh_name.
    QByteArray bad_name = good_bytes;
    // The file header takes 52 bytes, the one program header 32 and the null section 40, so
    // section 1 starts at 124 with sh_name. The four bytes read 0x7000 in little-endian order,
    // while the name table has only 17.
    bad_name.replace(52 + 32 + 40, 4, QByteArray("\x00\x70\x00\x00", 4));
    QTest::newRow("name outside the name table") << bad_name << "Invalid name of ELF section 1!";

    t = good;
    t.size = 0x1080; // the segment claims 0x100 bytes at 0x1000
    QTest::newRow("segment beyond the end of the file") << t.build() << "Failed reading binary!";
    t = good;
    t.segments.clear();
    // Each segment fills the 64 MiB up to the next one. None is too large alone, but nine of them
    // make 576 MiB, which takes the last segment past the limit of 0x20000000 bytes.
    for (uint32_t i = 0; i < 9; ++i)
        t.segments.append({1, 0x1000, 0x100000 + i * 0x4000000, 0x100, 0x4000000});
    t.segments.append({1, 0x1000, 0x24100000, 0x100, 0x100});
    QTest::newRow("many large zero areas") << t.build()
        << "bad.elf: the image from 0x00100000 to 0x241000ff is more than a board can take";
    t = good;
    // Neither the address nor the file offset falls into the only segment, which covers 0x100000
    // to 0x1000ff in memory and 0x1000 to 0x10ff in the file.
    t.sections[0].addr = 0x900000;
    t.sections[0].offset = 0x3000;
    QTest::newRow("no section in a segment") << t.build()
        << "bad.elf: Section[1] \".text\" at 0x00900000 has its bytes at file offset 0x00003000 to "
           "0x000030ff, outside every loadable segment!";
    // A section whose address lies in a segment but whose bytes lie before
    // it in the file: taken against that segment, its offset wrapped and
    // the segment was left out of an image that was sent all the same.
    TestElf outside;
    outside.size = 0x3000;
    outside.segments = {{1, 0x1000, 0x80100000, 0x1000, 0x1000}, {1, 0x2000, 0x80200000, 0x120, 0x120}};
    outside.sections = {{".text", 1, 0x6, 0x80100000, 0x1000, 0x800},
                        {".vectors", 1, 0x6, 0x80100800, 0x40, 0x20},
                        {".data", 1, 0x3, 0x80200000, 0x2000, 0x120}};
    QTest::newRow("section bytes before their segment") << outside.build()
        << "bad.elf: Section[2] \".vectors\" at 0x80100800 has its bytes at file offset 0x00000040 to "
           "0x0000005f, outside every loadable segment!";
    // A section with bytes that no segment holds by address or offset: the
    // image was made without them.
    t = good;
    t.size = 0x1200;
    t.sections.append({".extra", 1, 0x2, 0x900000, 0x1100, 0x100});
    QTest::newRow("section outside every segment beside one inside") << t.build()
        << "bad.elf: Section[2] \".extra\" at 0x00900000 has its bytes at file offset 0x00001100 to "
           "0x000011ff, outside every loadable segment!";
    t = good;
    // The address still lies in the segment's memory, but the segment now has no file bytes, so
    // those that the section claims belong to none.
    t.segments[0].filesz = 0;
    QTest::newRow("section bytes beyond its segment's file size") << t.build()
        << "bad.elf: Section[1] \".text\" at 0x00100000 has its bytes at file offset 0x00001000 to "
           "0x000010ff, outside every loadable segment!";
    // Keeps the empty segment from the row above. A zero area claims no file bytes, so the section
    // itself is accepted and the conversion fails later, for want of anything to write.
    t.sections[0].type = 8; // a zero area only
    QTest::newRow("no bytes to write") << t.build() << "No loadable data in bad!";
}

void TestZorvElf::refused_files()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    const QString path = write_file("bad.elf", bytes);
    ZorvElf converter;
    uint32_t address = 0xA5A5A5A5;
    // Failure is a null result. The address must keep its start value as well, so a caller can't
    // pick up one from a file that was refused.
    QVERIFY(!converter.convert(path, &address));
    QCOMPARE(address, 0xA5A5A5A5u);
    QVERIFY(files_under(converted_root()).filter(QRegularExpression("\\.bin$")).isEmpty());
    // Stricter than the line above, which looks for images alone: no folder may be left either.
    QVERIFY(files_under(converted_root()).isEmpty());
    const QStringList lines = take_log_lines();
    // The message is matched as a part of a log line, and on a mismatch the whole log is printed.
    if (!message.isEmpty())
        QVERIFY2(!lines.filter(message).isEmpty(), qPrintable(lines.join('\n')));
}

void TestZorvElf::conversions_in_one_second_get_own_folders()
{
    // Converters in parallel threads and one after another in the same
    // second: each image lies alone in a folder of its own, and removing one
    // leaves the others whole.
    const TestElf elf = simple_elf(0x100000, 0x4000);
    const QString path = write_file("same.elf", elf.build());
    const int count = 6;
    QString images[count];
    std::thread threads[count];
    // One converter for each thread. A thread uses only its own converter and its own place in
    // `images`, so the test itself needs no lock.
    ZorvElf converters[count];
    for (int i = 0; i < count; ++i)
        threads[i] = std::thread([&, i] {
            uint32_t address = 0;
            const QString *image = converters[i].convert(path, &address);
            // A failure is stored as an empty string and checked after the join, because a QVERIFY
            // in the thread would return from the lambda and not from the test.
            images[i] = image ? *image : QString();
        });
    // All threads must have ended before the paths are read, and a std::thread destroyed while
    // still joinable would terminate the program.
    for (std::thread &t : threads)
        t.join();

    QSet<QString> folders;
    for (const QString &image : images) {
        QVERIFY(!image.isEmpty());
        folders.insert(QFileInfo(image).absolutePath());
    }
    // A set drops duplicates, so six entries prove that no two images share a folder.
    QCOMPARE(folders.size(), count);
    QVERIFY(QDir(QFileInfo(images[0]).absolutePath()).removeRecursively());
    // Starts at 1 because the folder of image 0 has just been removed. The others must still hold
    // the full 0x4000 bytes of the segment.
    for (int i = 1; i < count; ++i) {
        QFile out(images[i]);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), TestElf::slice(0x1000, 0x4000));
    }
}

QTEST_MAIN(TestZorvElf)
#include "test_elf.moc"

// The boardsim program: runs a libusb program against emulated boards,
// writes their report and transcript, and passes on the program's exit status.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// exit_code keeps -1 when the process never started or ran past the time limit, and becomes -2
// when it crashed; other values are its real exit status.
struct Run {
  int exit_code = -1;
  QByteArray out, err;
};

// Blocks for up to 30 seconds. On a timeout the process is killed and waited for again, so the
// QProcess is not destroyed while its child still runs; out and err then stay empty.
Run run(const QStringList& args) {
  QProcess p;
  p.start(BOARDSIM_PROGRAM, args);
  Run r;
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

// A file that can't be opened and text that isn't JSON both give a null document, so a missing
// transcript shows up in the tests as a count of zero.
QJsonDocument read_json(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll());
}

}  // namespace

class TestBoardsimProgram : public QObject {
  Q_OBJECT

 private slots:
  void programs_a_board_and_reports() {
    QTemporaryDir dir;
    const QString report = dir.filePath("report.json"), transcript = dir.filePath("transcript.json");
    const Run r = run({"--board", "kind=K7r,mode=loader,serial=ORIG", "--report", report, "--transcript", transcript,
                       "--", PROBE_PROGRAM, "program"});
    QVERIFY2(r.exit_code == 0, r.err.constData());
    QVERIFY(r.out.contains("board id 7"));
    QVERIFY(r.err.contains("boardsim: board 1 (K7r): loader, 2 address(es), 1 image(s) programmed"));

    const QJsonObject board = read_json(report).object()["boards"].toArray()[0].toObject();
    const QJsonObject prog = board["programs"].toArray()[0].toObject();
    QCOMPARE(prog["parameters"].toObject()["serial"].toString(), QString("PROBE-1"));
    QCOMPARE(prog["parameters"].toObject()["version"].toString(), QString("3.4.8"));
    QCOMPARE(prog["init_mode"].toString(), QString("TeSt"));
    QVERIFY(prog["returned"].toBool());
    // The reported size includes the padding: 4096 is 64 * 64, and write_sequence in usb_client.h
    // likewise adds 32 zero bytes to a multiple of 64.
    QCOMPARE(prog["size"].toInt(), 4096 + 32);
    QCOMPARE(board["presences"].toArray().size(), 2);
    // The board started with serial ORIG, so this value can only come from the programming.
    QCOMPARE(board["serial"].toString(), QString("PROBE-1"));
    QVERIFY(board["protocol_errors"].toArray().isEmpty());

    const QJsonArray entries = read_json(transcript).array();
    int bulk_out = 0;
    for (const QJsonValue& e : entries)
      if (e.toObject()["kind"].toString() == "bulk-out") ++bulk_out;
    // A write sequence sends command 0, command 1 and the data; a read sends just its two
    // commands, since its data comes in. That makes 15.
    QCOMPARE(bulk_out, 1 + 4 * 3 + 2);  // board id; four write sequences of three; the result read
  }

  void lists_several_boards() {
    const Run r = run({"--board", "kind=K7r,mode=rom", "--board", "kind=H5x,mode=loader", "--", PROBE_PROGRAM, "list"});
    QCOMPARE(r.exit_code, 0);
    // Without trimmed() the final newline would add an empty last element and the count would be
    // off by one.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    // contains() is case-sensitive, so both spellings must appear. The lines are joined because
    // their order is not part of the check.
    QVERIFY(lines.join(' ').contains("Zorv") && lines.join(' ').contains("ZORV"));
  }

  // The timing keys on the command line: a board that arrives while the
  // program runs, leaves, and comes back at another address; the program
  // sees each change.
  void timing_keys() {
    QTemporaryDir dir;
    const QString report = dir.filePath("report.json");
    // The three delays follow one another: 300 + 300 + 300 = 900 ms, which leaves 600 ms of the
    // 1500 ms watch for the last arrival to be seen.
    const Run r = run({"--board", "kind=K7r,mode=loader", "--board",
                       "kind=H5x,mode=loader,plug-ms=300,unplug-ms=300,replug-ms=300", "--report", report, "--",
                       PROBE_PROGRAM, "watch", "1500"});
    QVERIFY2(r.exit_code == 0, r.err.constData());
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // QCOMPARE returns from the test on a mismatch, which guards the indexing of lines below.
    QCOMPARE(lines.size(), 4);  // the first board, then the second: arrives, leaves, back
    QVERIFY(lines[0].startsWith('+') && lines[1].startsWith('+') && lines[2].startsWith('-') &&
            lines[3].startsWith('+'));
    // After its sign, a departure line repeats the text of the arrival; the return must differ, as
    // the address is new.
    QCOMPARE(lines[2].mid(1), lines[1].mid(1));
    QVERIFY(lines[3].mid(1) != lines[1].mid(1));

    const QJsonArray presences =
        read_json(report).object()["boards"].toArray()[1].toObject()["presences"].toArray();
    QCOMPARE(presences.size(), 2);
    const QJsonObject first = presences[0].toObject(), second = presences[1].toObject();
    // Only lower bounds are checked, since a busy machine can stretch a delay but not shorten it.
    QVERIFY(first["arrived_ms"].toDouble() >= 300);
    QVERIFY(first["left_ms"].toDouble() - first["arrived_ms"].toDouble() >= 300);
    QVERIFY(second["arrived_ms"].toDouble() - first["left_ms"].toDouble() >= 300);
  }

  void exit_status_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::newRow("the program's status") << QStringList{"--board", "kind=M3s", "--", PROBE_PROGRAM, "exit", "7"} << 7;
    QTest::newRow("no boards at all") << QStringList{"--", PROBE_PROGRAM, "exit", "0"} << 0;
    QTest::newRow("program not found") << QStringList{"--", "/nonexistent/program"} << 127;
    // The program would exit with 0 here, so a 2 shows that boardsim refused the spec itself.
    QTest::newRow("bad spec") << QStringList{"--board", "kind=K7r,mode=flash", "--", PROBE_PROGRAM, "exit", "0"} << 2;
    QTest::newRow("unknown kind") << QStringList{"--board", "kind=Q9z", "--", PROBE_PROGRAM, "exit", "0"} << 2;
    QTest::newRow("no program") << QStringList{"--board", "kind=K7r"} << 2;
  }
  void exit_status() {
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QCOMPARE(run(args).exit_code, exit_code);
  }
};

QTEST_GUILESS_MAIN(TestBoardsimProgram)
#include "test_boardsim_program.moc"

// The boot-loader bulk protocol and the boot-ROM requests against emulated
// boards: the bytes on the wire, the transfer rule and the reads' failures.

#include "device_test_support.h"
#include "zorv_usb.h"
#include "zorv_usb_device.h"
#include "zorv_usb_utils.h"

#include <QtTest>

#include <libusb.h>

#include <memory>

using namespace device_test;
using boardsim::EntryKind;
using boardsim::Fault;
using boardsim::FaultKind;

// QFETCH and addColumn carry values through QVariant, so the two emulator enums need a metatype
// before the data tables can use them as columns.
Q_DECLARE_METATYPE(boardsim::FaultKind)
Q_DECLARE_METATYPE(boardsim::Endpoint)

namespace {

// Emulated time-outs are kept short; the rule counts them all the same.
constexpr unsigned int kTestBulkTimeoutMs = 30;

constexpr uint32_t kK7rDram = 0x80000000;        // DramStartAddress of K7r
constexpr uint32_t kBoardInfoAddress = kK7rDram + 0xE0000;
constexpr uint32_t kFwInfoAddress = kK7rDram + 0xF0000;
constexpr int kK7rSerialOffset = 900;           // PTB version 1

} // namespace

// Each test builds its own emulated board with start(), runs one call or a short sequence of calls
// of the USB code, then compares three things: the return value, the log lines taken from the
// queue, and the transcript of transfers the board saw. Slots ending in _data supply the rows for
// the slot of the same name, and cleanup() runs after each row, so no row sees the board or log of
// the one before.
class TestDeviceProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void board_id_query_on_the_wire();
    void memory_read_on_the_wire();
    void ptb_read_on_the_wire();
    void program_result_read();
    void program_result_without_fw_info();

    void read_failures_data();
    void read_failures();

    void transfer_rule_data();
    void transfer_rule();
    void transfer_rule_counts_bytes_of_timed_out_attempts();
    void transfer_rule_refuses_bad_arguments();

    void boot_rom_requests_on_the_wire();
    void boot_rom_short_answer();
    void boot_rom_jump_frame_data();
    void boot_rom_jump_frame();

private:
    // Call once per test, before touching context or record. cleanup() releases what it sets up,
    // and the returned board belongs to bus and dies with it.
    boardsim::Board &start(const std::string &spec);

    // The emulated bus has to outlive the libusb context opened on it, so cleanup() resets it
    // last.
    std::unique_ptr<boardsim::Bus> bus;
    libusb_context *context = nullptr;
    // Owned here through a plain pointer: start() allocates it and cleanup() deletes it.
    ZorvUsbDeviceData *record = nullptr;
};

// Runs once before the tests. When a check fails here, QtTest runs none of the tests, so nothing
// goes on to look for real devices without the preload.
void TestDeviceProtocol::initTestCase()
{
    QVERIFY2(boardsim::Bus::preload_active(), "run under umockdev-wrapper");
    ZorvUSB::instance(); // log lines are queued only while the window exists
    // With 30 ms per attempt, a row that runs into ten time-outs costs about 0.3 s.
    set_bulk_transfer_timeout(kTestBulkTimeoutMs);
}

// The board is plugged in before libusb_init, so the new context starts with the device already
// present. Since this returns a reference, the QVERIFY macros, which return nothing, cannot be
// used here; a failed init ends the program through qFatal instead.
boardsim::Board &TestDeviceProtocol::start(const std::string &spec)
{
    bus = std::make_unique<boardsim::Bus>();
    boardsim::Board &board = bus->add_board(spec);
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        qFatal("libusb_init failed");
    record = new ZorvUsbDeviceData;
    fill_device(record->device, context, board);
    // Drop the log lines and transfers left by the setup, so that the exact counts in the tests
    // cover only the call under test.
    take_log_lines();
    board.clear_transcript();
    return board;
}

// QtTest calls this after a failed test too, so an early return from a QVERIFY leaks neither the
// record nor the context. The order is the reverse of start(): record, context, bus.
void TestDeviceProtocol::cleanup()
{
    delete record;
    record = nullptr;
    // libusb_exit(nullptr) would act on libusb's default context, which is not ours, hence the
    // check and the reset to null below.
    if (context)
        libusb_exit(context);
    context = nullptr;
    bus.reset();
    // Lines logged late or left unread by this test must not show up in the next one.
    take_log_lines();
}

// The shortest exchange: one command of eight 32-bit words out on endpoint 0x01, one 16-byte
// answer in on endpoint 0x81. In the command, word 0 is the signature, word 1 the command number
// and word 2 its argument.
void TestDeviceProtocol::board_id_query_on_the_wire()
{
    boardsim::Board &board = start("kind=K7r,mode=loader");
    uint32_t id = 0;
    QVERIFY(read_board_id(&record->device, &id));
    QCOMPARE(id, 7u);

    const auto moved = transfers(board.transcript());
    QCOMPARE(int(moved.size()), 2);
    QCOMPARE(moved[0].kind, EntryKind::BulkOut);
    QCOMPARE(moved[0].endpoint, uint8_t(0x01));
    QCOMPARE(bytes_of(moved[0]), words({0x55434D44, 4, 1, 0, 0, 0, 0, 0}));
    QCOMPARE(moved[1].kind, EntryKind::BulkIn);
    QCOMPARE(moved[1].endpoint, uint8_t(0x81));
    QCOMPARE(moved[1].requested, 16);
    QCOMPARE(bytes_of(moved[1]).left(4), QByteArray("PSRU"));
    // Every transfer is an exchange of its own: nothing stays locked.
    QVERIFY(board.wait_handles_closed(boardsim::Millis(1000)));
    QCOMPARE(int(usb_spin_lock.flag.load()), 0);
    QCOMPARE(int(record->device.busy), 0);
}

// A read takes five transfers: command 2 ("Ready To Send") and its 16-byte answer, command 3
// ("Send Data"), the data itself, and a closing 16-byte status. The tests below that inject faults
// pick their stage by this order.
void TestDeviceProtocol::memory_read_on_the_wire()
{
    boardsim::Board &board = start("kind=K7r,mode=loader");
    const uint32_t address = kK7rDram + 0x100;
    std::vector<uint8_t> pattern(64);
    // Multiplying by 7 gives 64 different byte values (1, 8, 15 and so on, wrapping past 255 to
    // end at 186), so a shifted or repeated piece cannot compare equal.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + 1);
    board.write_memory(address, pattern);

    uint8_t buffer[64] = {};
    QVERIFY(read_device_memory(&record->device, address, buffer, 64));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 64),
             QByteArray(reinterpret_cast<const char *>(pattern.data()), 64));

    const auto moved = transfers(board.transcript());
    QCOMPARE(int(moved.size()), 5);
    QCOMPARE(bytes_of(moved[0]), words({0x55434D44, 2, 8, 1, address, 64, 0, 0}));
    QCOMPARE(moved[1].kind, EntryKind::BulkIn);
    // "Send Data" keeps the address, length and partition of "Ready To Send".
    QCOMPARE(bytes_of(moved[2]), words({0x55434D44, 3, 8, 1, address, 64, 0, 0}));
    QCOMPARE(moved[3].kind, EntryKind::BulkIn);
    QCOMPARE(moved[3].actual, 64);
    QCOMPARE(moved[4].kind, EntryKind::BulkIn);
    QCOMPARE(moved[4].requested, 16);
}

// The same five transfers as a memory read, but for partition 16 with address and length 0: the
// request names no size, and the board answers with the whole 4096-byte table.
void TestDeviceProtocol::ptb_read_on_the_wire()
{
    boardsim::Board &board = start("kind=K7r,mode=loader,serial=SN-PTB-1");
    QVERIFY(read_device_ptb(record));
    QCOMPARE(ptb_read_serial(record->ptb, kK7rSerialOffset), QStringLiteral("SN-PTB-1"));
    // Comparing against the board's own copy also pins its size, since byte arrays of different
    // length are never equal.
    const std::vector<uint8_t> table = board.partition(16);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(record->ptb), 4096),
             QByteArray(reinterpret_cast<const char *>(table.data()), int(table.size())));

    const auto moved = transfers(board.transcript());
    QCOMPARE(int(moved.size()), 5);
    QCOMPARE(bytes_of(moved[0]), words({0x55434D44, 2, 8, 16, 0, 0, 0, 0}));
    QCOMPARE(bytes_of(moved[2]), words({0x55434D44, 3, 8, 16, 0, 0, 0, 0}));
    QCOMPARE(moved[3].actual, 4096);
}

// The read goes in two steps: the firmware-info record at a fixed address gives, in its third
// word, the address of the result block, and the 17 words are then read from there. Here that
// pointer is 0x80000000 + 0x200000 = 0x80200000, the address expected in the log line.
void TestDeviceProtocol::program_result_read()
{
    boardsim::Board &board = start("kind=K7r,mode=loader");
    const uint32_t result_address = kK7rDram + 0x200000;
    board.write_memory(kFwInfoAddress, word_vector({0x76526F5A, kK7rDram + 0x300000, result_address}));
    std::vector<uint32_t> block(17, 0);
    block[0] = 0xB0329AC3;
    block[7] = (6u << 24) | 1; // pri: "Program Image Failed"
    std::vector<uint8_t> bytes(block.size() * 4);
    // The emulated memory takes bytes, so the 17 words are copied as 68 bytes in host order.
    memcpy(bytes.data(), block.data(), bytes.size());
    board.write_memory(result_address, bytes);

    uint32_t read[17] = {};
    QVERIFY(read_program_result(&record->device, read));
    QCOMPARE(read[0], 0xB0329AC3u);
    QCOMPARE(read[7], (6u << 24) | 1);
    // The log prints the magic in decimal and the address in hex without a prefix: 0x76526F5A is
    // 1985113946.
    const QStringList lines = messages(take_log_lines());
    QVERIFY2(lines.contains(QStringLiteral("Magic: 1985113946, Firmware Program Result Address: 80200000")),
             qPrintable(lines.join('\n')));
    // The index of a word in the block selects the partition name, and its top byte the outcome:
    // word 7 is 0x06000001, so the partition is "pri" and the code is 6. A code without a text,
    // such as 12, gives "Unknown".
    QCOMPARE(program_result_partition(7), QStringLiteral("pri"));
    QCOMPARE(program_result_text(6), QStringLiteral("Program Image Failed"));
    QCOMPARE(program_result_text(12), QStringLiteral("Unknown"));
}

// No record is written to the board's memory here, so the magic does not match. The read has to
// stop there instead of following whatever stands in the pointer word.
void TestDeviceProtocol::program_result_without_fw_info()
{
    boardsim::Board &board = start("kind=K7r,mode=loader");
    uint32_t read[17] = {};
    QVERIFY(!read_program_result(&record->device, read));
    QVERIFY(!any_line_contains(take_log_lines(), QStringLiteral("Magic:")));
    // Only the firmware-info record was asked for.
    int ready_to_send = 0;
    for (const auto &entry : transfers(board.transcript())) {
        // Bytes 4 to 7 of a command block are its second word, the command number; 2 is "Ready To
        // Send", sent once per read.
        if (entry.kind == EntryKind::BulkOut && bytes_of(entry).mid(4, 4) == words({2}))
            ++ready_to_send;
    }
    QCOMPARE(ready_to_send, 1);
}

// Each row breaks one stage of a read. command ties the fault to the answer of that command, with
// -1 for no such tie, and skip lets that many matching transfers pass first. sendsData says
// whether "Send Data" must have gone out: a bad signature or length is refused before it, while a
// wrong crc can only show once the data has come. An empty message means the log is not checked.
void TestDeviceProtocol::read_failures_data()
{
    QTest::addColumn<bool>("ptb");
    QTest::addColumn<boardsim::FaultKind>("kind");
    QTest::addColumn<boardsim::Endpoint>("endpoint");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("sendsData");
    QTest::addColumn<int>("bytes");    // moved by the faulty transfer
    QTest::addColumn<QString>("more"); // further faults, in --board syntax

    const QString ready = QStringLiteral("Failed sending command \"Ready To Send\"!");
    using E = boardsim::Endpoint;
    QTest::newRow("memory: no signature")
        << false << FaultKind::BadSignature << E::Any << 2 << 0 << ready << false << 0 << QString();
    QTest::newRow("ptb: no signature")
        << true << FaultKind::BadSignature << E::Any << 2 << 0 << ready << false << 0 << QString();
    QTest::newRow("memory: wrong length") << false << FaultKind::BadLength << E::Any << 2 << 0
                                          << QStringLiteral("Invalid length!") << false << 0 << QString();
    // 4100 is four more than the 4096 bytes of the table. The length is refused from the answer
    // alone, before data could run past the buffer.
    QTest::newRow("ptb: wrong length") << true << FaultKind::BadLength << E::Any << 2 << 0
                                       << QStringLiteral("Invalid length: 4100!") << false << 0 << QString();
    QTest::newRow("memory: wrong crc")
        << false << FaultKind::BadCrc << E::Any << 2 << 0 << QString() << true << 0 << QString();
    QTest::newRow("ptb: wrong crc")
        << true << FaultKind::BadCrc << E::Any << 2 << 0 << QString() << true << 0 << QString();
    QTest::newRow("memory: final status")
        << false << FaultKind::BadStatus << E::Any << 3 << 0 << QString() << true << 0 << QString();
    QTest::newRow("ptb: final status")
        << true << FaultKind::BadStatus << E::Any << 3 << 0 << QString() << true << 0 << QString();
    // The data phase (the second IN transfer) stalls.
    QTest::newRow("memory: data phase fails")
        << false << FaultKind::Pipe << E::BulkIn << -1 << 1 << QString() << true << 0 << QString();
    QTest::newRow("ptb: data phase fails")
        << true << FaultKind::Pipe << E::BulkIn << -1 << 1 << QString() << true << 0 << QString();
    // The text is matched as it stands and does not follow the shortened time-out of these tests:
    // the ten attempts take about 0.3 s here.
    QTest::newRow("ptb: data phase times out") << true << FaultKind::Timeout << E::BulkIn << -1 << 1
                                               << QStringLiteral("tried 10 times in total 50 seconds!") << true << 0 << QString();
    // The data phase stalls after all its bytes, and the board announced
    // the crc32 of no data: the failed transfer alone must fail the read.
    QTest::newRow("memory: data phase fails after its bytes, crc 0 announced")
        << false << FaultKind::Pipe << E::BulkIn << -1 << 1 << QString() << true << 256 << "zero-crc:cmd=2";
    // If a failed transfer were taken for one that moved nothing, the crc32 over zero bytes, which
    // is 0, would agree with the announced one and the read would pass.
    QTest::newRow("ptb: data phase fails after its bytes, crc 0 announced")
        << true << FaultKind::Pipe << E::BulkIn << -1 << 1 << QString() << true << 4096 << "zero-crc:cmd=2";
    // The same with the right crc32 announced: the bytes in the buffer are
    // intact, and still the read fails.
    QTest::newRow("memory: data phase fails after its bytes")
        << false << FaultKind::Pipe << E::BulkIn << -1 << 1 << QString() << true << 256 << QString();
}

void TestDeviceProtocol::read_failures()
{
    QFETCH(bool, ptb);
    QFETCH(boardsim::FaultKind, kind);
    QFETCH(boardsim::Endpoint, endpoint);
    QFETCH(int, command);
    QFETCH(int, skip);
    QFETCH(QString, message);
    QFETCH(bool, sendsData);
    QFETCH(int, bytes);
    QFETCH(QString, more);

    boardsim::Board &board = start("kind=K7r,mode=loader");
    board.write_memory(kK7rDram, std::vector<uint8_t>(256, 0xA5));
    Fault fault;
    fault.kind = kind;
    fault.endpoint = endpoint;
    fault.command = command;
    fault.skip = unsigned(skip);
    // A count of 0 means the fault never runs out. A time-out must last through all ten attempts
    // to fail the read, while the other kinds need to strike only once.
    fault.count = kind == FaultKind::Timeout ? 0 : 1;
    fault.bytes = uint32_t(bytes);
    board.add_fault(fault);
    if (!more.isEmpty()) {
        // Only the faults of the parsed spec are used; the kind in front just makes it a complete
        // board description.
        for (const Fault &other : boardsim::parse_spec("kind=K7r,fault=" + more.toStdString()).faults)
            board.add_fault(other);
    }

    // A table the user edited: a failed read must leave it whole.
    memset(record->ptb, 0x5C, 4096);
    uint8_t buffer[256];
    memset(buffer, 0, sizeof(buffer));
    const bool ok = ptb ? read_device_ptb(record) : read_device_memory(&record->device, kK7rDram, buffer, 256);
    QVERIFY(!ok);
    // Only the table is held to this; what a failed memory read leaves in buffer is not checked.
    if (ptb)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(record->ptb), 4096), QByteArray(4096, '\x5C'));

    const QStringList lines = take_log_lines();
    if (!message.isEmpty())
        QVERIFY2(any_line_contains(lines, message), qPrintable(lines.join('\n')));
    // Command number 3 on the wire shows that the read got past the answer to "Ready To Send".
    bool send_data = false;
    for (const auto &entry : transfers(board.transcript())) {
        if (entry.kind == EntryKind::BulkOut && bytes_of(entry).mid(4, 4) == words({3}))
            send_data = true;
    }
    QCOMPARE(send_data, sendsData);
    QCOMPARE(int(usb_spin_lock.flag.load()), 0);
}

// attempts counts the OUT transfers the board saw. Time-outs and empty transfers are tried again,
// ten attempts at most, so nine time-outs still succeed on the tenth; a stall ends the call at
// once. An empty message here means that nothing may be logged.
void TestDeviceProtocol::transfer_rule_data()
{
    QTest::addColumn<boardsim::FaultKind>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("attempts");

    QTest::newRow("9 time-outs, then through") << FaultKind::Timeout << 9 << true << 0 << QString() << 10;
    QTest::newRow("10 time-outs") << FaultKind::Timeout << 10 << false << int(LIBUSB_ERROR_TIMEOUT)
                                  << QStringLiteral("libusb_bulk_transfer failed, tried 10 times in total 50 seconds!")
                                  << 10;
    QTest::newRow("3 empty transfers, then through") << FaultKind::ZeroLength << 3 << true << 0 << QString() << 4;
    // An answer without data for ever must not hold the caller for ever.
    QTest::newRow("empty transfers for ever") << FaultKind::ZeroLength << 0 << false << int(LIBUSB_ERROR_IO)
                                              << QStringLiteral("libusb_bulk_transfer moved no data through endpoint 1")
                                              << 10;
    QTest::newRow("stall") << FaultKind::Pipe << 1 << false << int(LIBUSB_ERROR_PIPE)
                           << QStringLiteral("libusb_bulk_transfer: LIBUSB_ERROR_PIPE, 0 bytes transfered through endpoint 1!")
                           << 1;
    // The bytes that went before the stall are counted, and not sent again.
    QTest::newRow("stall after 100 of 200 bytes")
        << FaultKind::Pipe << -100 << false << int(LIBUSB_ERROR_PIPE)
        << QStringLiteral("libusb_bulk_transfer: LIBUSB_ERROR_PIPE, 100 bytes transfered through endpoint 1!")
        << 1;
}

// Calls bulk_transfer() directly on a handle the test opened and claimed itself, so only the retry
// rule is at work and no protocol step follows.
void TestDeviceProtocol::transfer_rule()
{
    QFETCH(boardsim::FaultKind, kind);
    QFETCH(int, count);
    QFETCH(bool, ok);
    QFETCH(int, errorCode);
    QFETCH(QString, message);
    QFETCH(int, attempts);

    boardsim::Board &board = start("kind=K7r,mode=loader");
    // A negative count: one fault after that many bytes of a 200-byte transfer.
    Fault fault;
    fault.kind = kind;
    fault.endpoint = boardsim::Endpoint::BulkOut;
    // A row with -100 becomes one fault after 100 bytes; 9 stays nine faults with no bytes moved,
    // and 0 stays without limit.
    fault.count = count < 0 ? 1 : unsigned(count);
    fault.bytes = count < 0 ? uint32_t(-count) : 0;
    board.add_fault(fault);

    libusb_device_handle *handle = nullptr;
    QCOMPARE(libusb_open(record->device.usb_device, &handle), 0);
    QCOMPARE(libusb_claim_interface(handle, 0), 0);
    QByteArray data(200, '\x33');
    ZorvUsbCommandBlock command;
    command.word[1] = USB_CMD_GET_BOARD_ID;
    command.word[2] = USB_CMD_ARG_BOARD_ID;
    // A command block is only 32 bytes long, too short to stall after 100, so the rows with a
    // negative count send the 200-byte buffer instead.
    uint8_t *bytes = count < 0 ? reinterpret_cast<uint8_t *>(data.data()) : command.bytes();
    const int length = count < 0 ? data.size() : USB_COMMAND_SIZE;
    // A start value that no row expects, so the call must write the error code itself, including
    // the 0 on success.
    int error = 12345;
    QCOMPARE(bulk_transfer(handle, 0x01, bytes, length, &error), ok);
    QCOMPARE(error, errorCode);
    libusb_release_interface(handle, 0);
    libusb_close(handle);

    const QStringList lines = take_log_lines();
    if (message.isEmpty())
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    else
        QVERIFY2(any_line_contains(lines, message), qPrintable(lines.join('\n')));

    int outs = 0;
    for (const auto &entry : transfers(board.transcript()))
        outs += entry.kind == EntryKind::BulkOut ? 1 : 0;
    QCOMPARE(outs, attempts);
}

// Covers what the rows of transfer_rule() leave out: a time-out that moved part of the data.
void TestDeviceProtocol::transfer_rule_counts_bytes_of_timed_out_attempts()
{
    // The data phase of a memory read times out after 100 of its 256 bytes:
    // the next attempt asks for the remaining 156, so the bytes land in place
    // and the crc agrees.
    boardsim::Board &board = start("kind=K7r,mode=loader");
    std::vector<uint8_t> pattern(256);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(255 - i);
    board.write_memory(kK7rDram, pattern);
    Fault fault;
    fault.kind = FaultKind::Timeout;
    fault.endpoint = boardsim::Endpoint::BulkIn;
    // Lets the first IN transfer, the answer to "Ready To Send", pass, so the fault hits the data
    // phase.
    fault.skip = 1;
    fault.bytes = 100;
    board.add_fault(fault);

    uint8_t buffer[256] = {};
    QVERIFY(read_device_memory(&record->device, kK7rDram, buffer, 256));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 256),
             QByteArray(reinterpret_cast<const char *>(pattern.data()), 256));

    std::vector<int> data_requests;
    for (const auto &entry : transfers(board.transcript())) {
        // Answers are requested with 16 bytes, so what remains are the data requests: 256, then
        // 256 - 100 = 156.
        if (entry.kind == EntryKind::BulkIn && entry.requested != 16)
            data_requests.push_back(entry.requested);
    }
    QCOMPARE(data_requests, (std::vector<int>{256, 156}));
}

// A null handle, a null buffer and a length of 0 each give false. The error pointer is left out
// here, so callers that do not need the code may omit it.
void TestDeviceProtocol::transfer_rule_refuses_bad_arguments()
{
    boardsim::Board &board = start("kind=K7r,mode=loader");
    libusb_device_handle *handle = nullptr;
    QCOMPARE(libusb_open(record->device.usb_device, &handle), 0);
    uint8_t byte = 0;
    QVERIFY(!bulk_transfer(nullptr, 0x01, &byte, 1));
    QVERIFY(!bulk_transfer(handle, 0x01, nullptr, 1));
    QVERIFY(!bulk_transfer(handle, 0x01, &byte, 0));
    libusb_close(handle);
    // The refusal must come before anything reaches the wire, not from a transfer that failed.
    QVERIFY(transfers(board.transcript()).empty());
    QVERIFY(!bulk_send(nullptr, &byte, 1));
    QVERIFY(!read_device_memory(nullptr, 0, &byte, 1));
    QVERIFY(!read_device_ptb(nullptr));
    QVERIFY(!read_program_result(nullptr, nullptr));
}

// The boot ROM is driven by vendor control requests instead of bulk commands. A write sends 12
// bytes, three little-endian words: 0x30000000, the address and the value.
void TestDeviceProtocol::boot_rom_requests_on_the_wire()
{
    boardsim::Board &board = start("kind=K7r,mode=rom");
    libusb_device_handle *handle = usb_boot_open(&record->device);
    QVERIFY(handle);
    {
        // The frame holds the global lock: a failed check must not leave it
        // held for the tests after this one.
        auto close = qScopeGuard([&] { usb_boot_close(&record->device, handle); });
        QCOMPARE(int(record->device.busy), 1);
        QVERIFY(usb_boot_write_word(handle, 0x0000003C, 1));
        uint32_t value = 0;
        QVERIFY(usb_boot_read_word(handle, 0x0000003C, &value));
        QCOMPARE(value, 1u);
        QVERIFY(usb_boot_read_word(handle, 0x000A0004, &value));
        // Null handles are refused without a request, which is why five calls leave only three
        // transfers in the transcript.
        QVERIFY(!usb_boot_read_word(nullptr, 0x000A0004, &value));
        QVERIFY(!usb_boot_write_word(nullptr, 0, 0));
    }
    QCOMPARE(int(record->device.busy), 0);
    QCOMPARE(int(usb_spin_lock.flag.load()), 0);

    const auto moved = transfers(board.transcript());
    QCOMPARE(int(moved.size()), 3);
    // The eight setup bytes are request type, request, wValue, wIndex and wLength, the last three
    // little-endian: 0x40 is a vendor request to the device, and 0c00 is a length of 12.
    QCOMPARE(setup_of(moved[0]), QByteArray::fromHex("4000000000000c00"));
    QCOMPARE(bytes_of(moved[0]), QByteArray::fromHex("000000303c00000001000000"));
    // A read carries the address in wValue (high half) and wIndex (low half).
    QCOMPARE(setup_of(moved[1]), QByteArray::fromHex("c00000003c000400"));
    // Address 0x000A0004 splits into wValue 0x000A and wIndex 0x0004, each low byte first; the
    // final 0400 asks for four bytes.
    QCOMPARE(setup_of(moved[2]), QByteArray::fromHex("c0000a0004000400"));
    QVERIFY(take_log_lines().isEmpty());
}

// Two bytes instead of the four of a word must fail the read, although the control transfer itself
// reported no error.
void TestDeviceProtocol::boot_rom_short_answer()
{
    boardsim::Board &board = start("kind=K7r,mode=rom");
    Fault fault;
    fault.kind = FaultKind::ShortControl;
    fault.bytes = 2;
    board.add_fault(fault);
    libusb_device_handle *handle = usb_boot_open(&record->device);
    QVERIFY(handle);
    {
        auto close = qScopeGuard([&] { usb_boot_close(&record->device, handle); });
        uint32_t value = 0;
        QVERIFY(!usb_boot_read_word(handle, 0x0000003C, &value));
    }
    const QStringList lines = messages(take_log_lines());
    // The log passes the result of the transfer, here the byte count 2, to libusb_error_name().
    // The expected line is built with the same call, so it does not depend on the text libusb
    // gives for that number.
    QCOMPARE(lines, QStringList(QStringLiteral("usb_ctrl_transfer_data error: %1")
                                    .arg(QString::fromLatin1(libusb_error_name(2)))));
}

// Timeout in the kind column stands for no fault at all; boot_rom_jump_frame() adds a fault only
// for other kinds. %1 in an expected line is replaced there by the device node, which is known
// only once the board exists.
void TestDeviceProtocol::boot_rom_jump_frame_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<boardsim::FaultKind>("kind");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("expected");

    const QString rom = QStringLiteral("kind=K7r,mode=rom");
    const QString jump = QStringLiteral("Jumpping to address 000a0000");
    QTest::newRow("jump") << rom << FaultKind::Timeout << true << QStringList{jump};
    // The board leaves as it answers, before the interface is released: the
    // jump asked for that.
    QTest::newRow("board gone before the release")
        << rom + QStringLiteral(",leave-ms=0") << FaultKind::Timeout << true << QStringList{jump};
    // Without the interface nothing may be sent, and the jump line must not be logged either.
    QTest::newRow("claim refused") << rom << FaultKind::RefuseClaim << false << QStringList();
    // The board stays until the release has come, however late on a busy
    // machine: its refusal is an error.
    QTest::newRow("release refused")
        << rom + QStringLiteral(",leave-ms=60000") << FaultKind::RefuseRelease << true
        << QStringList{jump, QStringLiteral("Failed to release %1 interface 0")};
    // The board leaves before it answers: the jump did not go through, so
    // the release that finds no device is an error like any other.
    QTest::newRow("board gone before answering the jump")
        << rom << FaultKind::Unplug << false
        << QStringList{jump, QStringLiteral("usb_ctrl_transfer_data error: LIBUSB_ERROR_NO_DEVICE"),
                       QStringLiteral("Failed to release %1 interface 0")};
}

// Runs the whole sequence of open, claim, jump request, release and close through the single call
// usb_boot_jump(), and checks that the lock, the busy mark and the handles are free again
// whichever step failed.
void TestDeviceProtocol::boot_rom_jump_frame()
{
    QFETCH(QString, spec);
    QFETCH(boardsim::FaultKind, kind);
    QFETCH(bool, ok);
    QFETCH(QStringList, expected);

    boardsim::Board &board = start(spec.toStdString());
    if (kind != FaultKind::Timeout) {
        Fault fault;
        fault.kind = kind;
        board.add_fault(fault);
    }
    const QString node = QString::fromLatin1(record->device.node);
    QCOMPARE(usb_boot_jump(&record->device, 0x000A0000), ok);
    // Every path releases the lock and closes what it opened.
    QCOMPARE(int(usb_spin_lock.flag.load()), 0);
    QCOMPARE(int(record->device.busy), 0);
    QVERIFY(board.wait_handles_closed(boardsim::Millis(1000)));

    for (QString &line : expected)
        line.replace(QLatin1String("%1"), node);
    // The whole list is compared, so an extra line or a different order fails as well.
    QCOMPARE(messages(take_log_lines()), expected);

    const auto moved = transfers(board.transcript());
    if (kind != FaultKind::RefuseClaim) {
        QCOMPARE(int(moved.size()), 1);
        // The jump uses the same 12-byte request as a word write and differs in its payload: first
        // word 0x00010000, then the address 0x000A0000, then 0.
        QCOMPARE(setup_of(moved[0]), QByteArray::fromHex("4000000000000c00"));
        // A board that left before answering took none of its bytes.
        if (ok)
            QCOMPARE(bytes_of(moved[0]), QByteArray::fromHex("0000010000000a0000000000"));
    } else {
        QVERIFY(moved.empty());
    }
}

// The class with Q_OBJECT lives in this .cpp, so its moc code has to be included here, after the
// class definition, or the program does not link.
QTEST_MAIN(TestDeviceProtocol)
#include "test_device_protocol.moc"

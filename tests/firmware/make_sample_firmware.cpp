// Writes the sample firmware for the emulated K7r boards: a raw image and
// an ARM ELF32 file with the same contents, each carrying the two address
// words the programming session reads (offsets 64 and 80 of the image).
//   make_sample_firmware OUTPUT_DIR

#include "../elf/elf_builder.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdio>

namespace {

const uint32_t kDramStart = 0x80000000;           // K7r's board.conf
const uint32_t kLoadAddress = kDramStart + 0x100000; // the default start offset
const uint32_t kMemfwcmd = kDramStart + 0x80000;    // parameter block
const uint32_t kMemfwresult = kDramStart + 0x90000; // programming result
// 12 MiB: the programming session counts one second per 4,000,000 bytes
// of the file, so a download shows a three-second countdown.
const int kImageSize = 12 * 0x100000;
const char kBanner[] = "Zorvane sample firmware for emulated K7r boards";

void put_word(QByteArray &bytes, int offset, uint32_t value)
{
    uchar word[4];
    qToLittleEndian<quint32>(value, word);
    bytes.replace(offset, 4, reinterpret_cast<const char *>(word), 4);
}

QByteArray image()
{
    QByteArray bytes(kImageSize, '\0');
    for (int i = 0; i < kImageSize; ++i)
        bytes[i] = char((i * 31) ^ (i >> 9));
    put_word(bytes, 64, kMemfwresult);
    put_word(bytes, 80, kMemfwcmd);
    bytes.replace(256, int(sizeof kBanner), kBanner, int(sizeof kBanner));
    return bytes;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_firmware OUTPUT_DIR\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const QByteArray raw = image();

    // The ELF file: one segment at file offset 0x1000 holding the same bytes.
    TestElf elf = simple_elf(kLoadAddress, uint32_t(raw.size()));
    QByteArray elf_file = elf.build();
    elf_file.replace(0x1000, raw.size(), raw);

    const bool ok = write(folder + QStringLiteral("/sample-k7r.bin"), raw)
                    && write(folder + QStringLiteral("/sample-k7r.elf"), elf_file);
    return ok ? 0 : 1;
}

// libFuzzer target for the ELF converter. Every input is written to a file
// and converted; the converter must neither crash nor leave anything behind
// in the converted-image folder except the image it answers, and that image
// must stay within the bound.

#include "zorv_elf.h"
#include "zorv_usb_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The fuzzer has no main window: log lines go nowhere.
void log_message(int, int, const char *, const QString &)
{
}

namespace {

QString input_path()
{
    static const QString path = QDir::tempPath() + QString("/elf_fuzz_%1.elf").arg(getpid());
    return path;
}

QString converted_root()
{
    return QDir::tempPath() + "/ZorvUSB-" ZORV_VERSION_TEXT;
}

bool converted_root_is_empty()
{
    QDir root(converted_root());
    return !root.exists() || root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        QFile file(input_path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    ZorvElf elf;
    uint32_t address = 0xDEADBEEF;
    const QString *image = elf.convert(input_path(), &address);
    if (image && *image != input_path()) {
        QFileInfo info(*image);
        if (!info.exists() || info.size() > ZorvElfReader::MAX_IMAGE_SIZE + 3) {
            fprintf(stderr, "bad image %s of %lld bytes\n", qPrintable(*image), info.size());
            abort();
        }
        QFile::remove(*image);
        QDir().rmdir(info.absolutePath());
    } else if (!image && address != 0xDEADBEEF) {
        fprintf(stderr, "load address changed by a failed conversion\n");
        abort();
    }
    if (!converted_root_is_empty()) {
        fprintf(stderr, "a conversion left files behind\n");
        abort();
    }
    return 0;
}

#include "zorv_elf.h"
#include "zorv_usb_log.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// ELF constants from the published ELF standard.
const uint32_t PT_LOAD = 1;
const uint32_t SHT_NOBITS = 8;
const uint32_t SHF_ALLOC = 0x2;
const uint16_t EM_ARM = 40;
const int ELF32_HEADER_SIZE = 52;
const int ELF64_HEADER_SIZE = 64;
const int ELF32_PHDR_SIZE = 32;
const int ELF32_SHDR_SIZE = 40;

// Files are copied and zero areas written in pieces of this size, so a
// segment never needs a buffer of its own size.
const qint64 PIECE_SIZE = 0x100000;

// How many folders one second of conversions may claim before giving up.
const int MAX_FOLDER_TRIES = 10000;

// ELF32 load addresses, like the boards' own, are 32 bits wide.
const quint64 ADDRESS_SPACE_END = Q_UINT64_C(0x100000000);

inline uint16_t le16(const char *p)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(p));
}

inline uint32_t le32(const char *p)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(p));
}

inline uint64_t le64(const char *p)
{
    return qFromLittleEndian<quint64>(reinterpret_cast<const uchar *>(p));
}

QString hex8(quint64 value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

// Reads count bytes at offset, refusing ranges beyond the end of the file
// before anything is allocated.
bool read_table(QFile *file, qint64 offset, qint64 count, QByteArray *table, bool *seek_failed)
{
    *seek_failed = false;
    if (offset + count > file->size())
        return false;
    if (!file->seek(offset)) {
        *seek_failed = true;
        return false;
    }
    *table = file->read(count);
    return table->size() == count;
}

} // namespace

struct ZorvElfReader::ProgramHeader
{
    uint32_t p_type;
    uint32_t p_offset;
    uint32_t p_vaddr;
    uint32_t p_paddr;
    uint32_t p_filesz;
    uint32_t p_memsz;
};

struct ZorvElfReader::SectionHeader
{
    uint32_t sh_name;
    uint32_t sh_type;
    uint32_t sh_flags;
    uint32_t sh_addr;
    uint32_t sh_offset;
    uint32_t sh_size;
};

// Bytes of one loadable segment as the image places them: length bytes of
// the file from offset on, at their load address.
struct ZorvElfReader::ImagePiece
{
    int segment;
    qint64 offset;
    qint64 length;
    quint64 address;
};

ZorvElfReader::ZorvElfReader()
    : input(nullptr), section_names(nullptr), section_names_size(0), folder_claimed(false)
{
    memset(&header32, 0, sizeof(header32));
    memset(&header64, 0, sizeof(header64));
}

ZorvElfReader::~ZorvElfReader()
{
    if (input) {
        input->close();
        delete input;
    }
    delete[] section_names;
}

int ZorvElfReader::open_elf(const QString &path, int *elf_class)
{
    output_path.clear();
    output_folder.clear();
    output_name.clear();
    folder_claimed = false;
    if (input) {
        input->close();
        delete input;
        input = nullptr;
    }

    input = new QFile(path);
    if (!input->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        delete input;
        input = nullptr;
        return ELF_OPEN_FAILED;
    }

    const QDateTime now = QDateTime::currentDateTime();
    const QString folder = QDir::tempPath()
        + QString("/%1-%2/%3%4").arg("ZorvUSB", ZORV_VERSION_TEXT,
                                     now.toString("yyyyMMdd"), now.toString("hhmmss"));
    const QString file_name = QFileInfo(path).fileName();

    int result = ELF_OPEN_FAILED;
    const QByteArray ident = input->read(16);
    if (ident.size() == 16 && input->seek(0)) {
        if (!ident.startsWith("\x7f" "ELF")) {
            result = ELF_OPEN_NOT_ELF;
        } else if (ident[4] == 1) {
            if (elf_class)
                *elf_class = 1;
            const QByteArray h = input->read(ELF32_HEADER_SIZE);
            if (h.size() == ELF32_HEADER_SIZE) {
                const char *p = h.constData();
                memcpy(header32.e_ident, p, 16);
                header32.e_type = le16(p + 16);
                header32.e_machine = le16(p + 18);
                header32.e_version = le32(p + 20);
                header32.e_entry = le32(p + 24);
                header32.e_phoff = le32(p + 28);
                header32.e_shoff = le32(p + 32);
                header32.e_flags = le32(p + 36);
                header32.e_ehsize = le16(p + 40);
                header32.e_phentsize = le16(p + 42);
                header32.e_phnum = le16(p + 44);
                header32.e_shentsize = le16(p + 46);
                header32.e_shnum = le16(p + 48);
                header32.e_shstrndx = le16(p + 50);
                if (header32.e_machine != EM_ARM)
                    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                                QCoreApplication::translate("ZorvElfReader", "%1 is not ARM ELF!").arg(file_name));
                else
                    result = ELF_OPEN_OK;
            }
        } else if (ident[4] == 2) {
            if (elf_class)
                *elf_class = 2;
            const QByteArray h = input->read(ELF64_HEADER_SIZE);
            if (h.size() == ELF64_HEADER_SIZE) {
                const char *p = h.constData();
                memcpy(header64.e_ident, p, 16);
                header64.e_type = le16(p + 16);
                header64.e_machine = le16(p + 18);
                header64.e_version = le32(p + 20);
                header64.e_entry = le64(p + 24);
                header64.e_phoff = le64(p + 32);
                header64.e_shoff = le64(p + 40);
                header64.e_flags = le32(p + 48);
                header64.e_ehsize = le16(p + 52);
                header64.e_phentsize = le16(p + 54);
                header64.e_phnum = le16(p + 56);
                header64.e_shentsize = le16(p + 58);
                header64.e_shnum = le16(p + 60);
                header64.e_shstrndx = le16(p + 62);
                if (header64.e_machine != EM_ARM)
                    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                                QCoreApplication::translate("ZorvElfReader", "%1 is not ARM ELF!").arg(file_name));
                else
                    result = ELF_OPEN_OK;
            }
        } else {
            if (elf_class)
                *elf_class = static_cast<uint8_t>(ident[4]);
            result = ELF_OPEN_OK;
        }
    }

    if (result != ELF_OPEN_OK) {
        input->close();
        delete input;
        input = nullptr;
        return result;
    }

    output_folder = folder;
    output_name = QFileInfo(path).baseName() + ".bin";
    output_path = QString("%1/%2").arg(output_folder, output_name);
    return ELF_OPEN_OK;
}

// Claims a folder that no other conversion uses: the folder named after the
// time of the conversion, or the first free one with a number behind it.
// mkdir fails on an existing folder, so two threads never get the same one.
bool ZorvElfReader::claim_output_folder()
{
    QDir dir;
    if (!dir.mkpath(QFileInfo(output_folder).absolutePath()))
        return false;
    for (int i = 0; i < MAX_FOLDER_TRIES; ++i) {
        const QString candidate = i == 0 ? output_folder
                                         : QString("%1-%2").arg(output_folder).arg(i);
        if (dir.mkdir(candidate)) {
            output_folder = candidate;
            output_path = QString("%1/%2").arg(output_folder, output_name);
            folder_claimed = true;
            return true;
        }
    }
    return false;
}

// Removes what this conversion wrote: its image and its folder when empty.
void ZorvElfReader::discard_output(QFile *out)
{
    if (out->isOpen())
        out->close();
    if (!folder_claimed)
        return;
    QFile::remove(output_path);
    QDir().rmdir(output_folder);
    folder_claimed = false;
}

bool ZorvElfReader::write_segment(QFile *out, const char *data, qint64 size, uint32_t total, bool last)
{
    if (!folder_claimed && !claim_output_folder()) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QCoreApplication::translate("ZorvElfReader", "Failed to create folder %1!").arg(output_folder));
        return false;
    }

    if (!out->isOpen()) {
        out->setFileName(output_path);
        if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        QCoreApplication::translate("ZorvElfReader", "Failed to open %1 for writing!")
                            .arg(output_path));
            return false;
        }
    }

    qint64 written = 0;
    while (written < size) {
        const qint64 n = out->write(data + written, size - written);
        if (n <= 0)
            break;
        written += n;
    }

    bool ok = written == size;
    if (ok && last) {
        const uint32_t pad = ((total + 3) & ~3u) - total;
        if (pad != 0) {
            const char zeros[4] = {0, 0, 0, 0};
            ok = out->write(zeros, pad) == pad;
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        QCoreApplication::translate("ZorvElfReader", "Padding %1 bytes!").arg(pad));
        }
    }

    if (!ok)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QCoreApplication::translate("ZorvElfReader", "Failed writing %1").arg(output_path));
    if (last || !ok) {
        out->close();
        if (!ok)
            QFile::remove(output_path);
    }
    return ok;
}

bool ZorvElfReader::write_zeros(QFile *out, qint64 size, uint32_t total)
{
    static const QByteArray zeros(PIECE_SIZE, '\0');
    qint64 left = size;
    while (left > 0) {
        const qint64 n = std::min(left, PIECE_SIZE);
        left -= n;
        total += static_cast<uint32_t>(n);
        if (!write_segment(out, zeros.constData(), n, total, false))
            return false;
    }
    return true;
}

// The layout pass: which bytes of the file go where in the image. Each
// loadable segment gives its file bytes from its lowest section on, at their
// load address, in address order; found tells whether any segment holds a
// section. False, with the reason logged, when no board can take the image.
bool ZorvElfReader::lay_out(const QList<ProgramHeader> &programs,
                            const QList<SectionHeader> &sections,
                            QList<ImagePiece> *pieces, bool *found)
{
    QList<int> loads;
    for (int i = 0; i < programs.size(); ++i) {
        const ProgramHeader &ph = programs.at(i);
        log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                    QString("Program Header[%1]: virt addr: 0x%2, phys addr: 0x%3, type: 0x%4")
                        .arg(QString::number(i), hex8(ph.p_vaddr), hex8(ph.p_paddr),
                             hex8(ph.p_type)));
        if (ph.p_type == PT_LOAD)
            loads.append(i);
    }

    // A section belongs to the segments that hold its bytes in the file,
    // whatever their addresses: overlays share one run address. Only a
    // section that no loadable segment holds in the file, such as a zero
    // area, goes by its address.
    auto holds_in_file = [](const ProgramHeader &ph, const SectionHeader &sh) {
        return ph.p_offset <= sh.sh_offset
            && quint64(sh.sh_offset) + sh.sh_size <= quint64(ph.p_offset) + ph.p_filesz;
    };
    QList<bool> by_address;
    for (const SectionHeader &sh : sections)
        by_address.append((sh.sh_flags & SHF_ALLOC)
                          && (sh.sh_type == SHT_NOBITS
                              || std::none_of(loads.cbegin(), loads.cend(), [&](int i) {
                                     return holds_in_file(programs.at(i), sh);
                                 })));

    // A section with file bytes that no loadable segment holds in the file
    // has no place in the image: its bytes would be lost, or its offset
    // taken against a segment it is not in.
    const QString file_name = QFileInfo(input->fileName()).fileName();
    for (int k = 0; k < sections.size(); ++k) {
        const SectionHeader &sh = sections.at(k);
        if (!by_address.at(k) || sh.sh_type == SHT_NOBITS || sh.sh_size == 0)
            continue;
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QCoreApplication::translate("ZorvElfReader",
                        "%1: Section[%2] \"%3\" at 0x%4 has its bytes at file offset 0x%5 to 0x%6, "
                        "outside every loadable segment!")
                        .arg(file_name, QString::number(k), QString::fromLatin1(section_names + sh.sh_name),
                             hex8(sh.sh_addr), hex8(sh.sh_offset),
                             hex8(quint64(sh.sh_offset) + sh.sh_size - 1)));
        return false;
    }

    // Each segment's file bytes from the lowest offset of its sections that
    // have file bytes on (the whole segment when it holds none): the linker
    // sorts a segment's sections by address, while the section table keeps
    // the order of the linker script. A zero area below the first of them
    // is not sent, though the linker fills its place in the file with
    // zeros. The segment's zero area beyond the file bytes is not written,
    // whatever its place in the table: the image is zero-filled between
    // pieces anyway, and one that ends in zeros only sends them for nothing.
    *found = false;
    for (int j = 0; j < loads.size(); ++j) {
        const ProgramHeader &ph = programs.at(loads.at(j));
        bool holds_section = false;
        bool holds_file_bytes = false;
        uint32_t lowest = 0;
        for (int k = 0; k < sections.size(); ++k) {
            const SectionHeader &sh = sections.at(k);
            if (sh.sh_size == 0)
                continue;
            bool inside;
            if (by_address.at(k))
                inside = ph.p_vaddr <= sh.sh_addr
                      && quint64(sh.sh_addr) + sh.sh_size <= quint64(ph.p_vaddr) + ph.p_memsz;
            else
                inside = holds_in_file(ph, sh);
            if (!inside)
                continue;

            if (sh.sh_type != SHT_NOBITS) {
                if (!holds_file_bytes || sh.sh_offset < lowest)
                    lowest = sh.sh_offset;
                holds_file_bytes = true;
            }
            holds_section = true;
            const QString name = QString::fromLatin1(section_names + sh.sh_name);
            log_message(LOG_LEVEL_INFO, __LINE__, __FILE__,
                        QString("Section[%1] Name:\"%2\", Addr: 0x%3, Offset: 0x%4, Size: 0x%5, "
                                "Type: %6 in Segment[%7]")
                            .arg(QString("%1").arg(k, 2), QString("%1").arg(name, 16),
                                 hex8(sh.sh_addr), hex8(sh.sh_offset), hex8(sh.sh_size),
                                 QString::number(sh.sh_type), QString::number(j)));
        }

        qint64 start = ph.p_offset;
        qint64 file_size = std::min(ph.p_filesz, ph.p_memsz);
        if (holds_file_bytes) {
            const uint32_t d = lowest - ph.p_offset;
            file_size -= d;
            start = lowest;
        }
        *found = *found || holds_section;
        if (*found && file_size > 0)
            pieces->append({j, start, file_size, quint64(ph.p_paddr) + uint32_t(start - ph.p_offset)});
    }

    // The image runs from the lowest load address to the end of the highest
    // piece; no two segments may load bytes at the same address.
    std::stable_sort(pieces->begin(), pieces->end(),
                     [](const ImagePiece &a, const ImagePiece &b) { return a.address < b.address; });
    if (pieces->isEmpty())
        return true;
    for (int i = 1; i < pieces->size(); ++i) {
        const ImagePiece &piece = pieces->at(i);
        const ImagePiece &below = pieces->at(i - 1);
        if (piece.address < below.address + below.length) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        QCoreApplication::translate("ZorvElfReader",
                            "%1: Segment[%2] loads at 0x%3 to 0x%4, overlapping Segment[%5] at 0x%6 to 0x%7!")
                            .arg(file_name, QString::number(piece.segment), hex8(piece.address),
                                 hex8(piece.address + piece.length - 1), QString::number(below.segment),
                                 hex8(below.address), hex8(below.address + below.length - 1)));
            return false;
        }
    }
    // Sorted and apart, the pieces end in address order too.
    const quint64 image_start = pieces->first().address;
    const quint64 image_end = pieces->last().address + pieces->last().length;
    if (image_end - image_start > quint64(MAX_IMAGE_SIZE) || image_end > ADDRESS_SPACE_END) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QCoreApplication::translate("ZorvElfReader",
                        "%1: the image from 0x%2 to 0x%3 is more than a board can take (0x%4 bytes at most)!")
                        .arg(file_name, hex8(image_start), hex8(image_end - 1), hex8(MAX_IMAGE_SIZE)));
        return false;
    }
    log_message(LOG_LEVEL_NOTICE, __LINE__, __FILE__,
                QString("memfwprog start address read from file is 0x%1").arg(hex8(image_start)));
    return true;
}

// The writing pass: the pieces of the layout pass in address order, zeros
// wherever none loads a byte, the whole padded by the last write.
bool ZorvElfReader::write_image(QFile *out, const QList<ImagePiece> &pieces)
{
    uint32_t total = 0;
    quint64 at = pieces.isEmpty() ? 0 : pieces.first().address;
    for (int i = 0; i < pieces.size(); ++i) {
        const ImagePiece &piece = pieces.at(i);
        const bool last = i == pieces.size() - 1;
        if (piece.address > at) {
            if (!write_zeros(out, qint64(piece.address - at), total))
                return false;
            total += static_cast<uint32_t>(piece.address - at);
        }
        if (!input->seek(piece.offset)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, QString("Failed to seek!"));
            return false;
        }
        qint64 left = piece.length;
        while (left > 0) {
            const QByteArray bytes = input->read(std::min(left, PIECE_SIZE));
            if (bytes.isEmpty()) {
                log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__, QString("Failed reading binary!"));
                return false;
            }
            left -= bytes.size();
            total += static_cast<uint32_t>(bytes.size());
            if (!write_segment(out, bytes.constData(), bytes.size(), total, last && left == 0))
                return false;
        }
        at = piece.address + piece.length;
    }
    return true;
}

const QString *ZorvElfReader::to_binary(uint32_t *memfwprog)
{
    if (!input)
        return nullptr;

    QFile out;
    bool ok = true;
    bool found = false;
    QList<ProgramHeader> programs;
    QList<SectionHeader> sections;
    QList<ImagePiece> pieces;
    bool seek_failed = false;

    // The tables.
    if (header32.e_phnum > 0 && header32.e_phentsize < ELF32_PHDR_SIZE) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QString("Invalid ELF program header size %1!").arg(header32.e_phentsize));
        ok = false;
    }
    if (ok && header32.e_shnum > 0 && header32.e_shentsize < ELF32_SHDR_SIZE) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QString("Invalid ELF section header size %1!").arg(header32.e_shentsize));
        ok = false;
    }
    if (ok && header32.e_shnum > 0 && header32.e_shstrndx >= header32.e_shnum) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QString("Invalid ELF section name table index %1!").arg(header32.e_shstrndx));
        ok = false;
    }

    if (ok) {
        QByteArray table;
        const qint64 entry = header32.e_phentsize;
        if (!read_table(input, header32.e_phoff, entry * header32.e_phnum, &table, &seek_failed)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        seek_failed ? QString("Failed to seek!")
                                    : QString("Failed to read ELF program header!"));
            ok = false;
        } else {
            for (int i = 0; i < header32.e_phnum; ++i) {
                const char *p = table.constData() + i * entry;
                programs.append({le32(p), le32(p + 4), le32(p + 8), le32(p + 12),
                                 le32(p + 16), le32(p + 20)});
            }
        }
    }

    if (ok) {
        QByteArray table;
        const qint64 entry = header32.e_shentsize;
        if (!read_table(input, header32.e_shoff, entry * header32.e_shnum, &table, &seek_failed)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        seek_failed ? QString("Failed to seek!")
                                    : QString("Failed to read ELF section header!"));
            ok = false;
        } else {
            for (int i = 0; i < header32.e_shnum; ++i) {
                const char *p = table.constData() + i * entry;
                sections.append({le32(p), le32(p + 4), le32(p + 8), le32(p + 12),
                                 le32(p + 16), le32(p + 20)});
            }
        }
    }

    delete[] section_names;
    section_names = nullptr;
    section_names_size = 0;
    if (ok && !sections.isEmpty()) {
        const SectionHeader &names = sections.at(header32.e_shstrndx);
        QByteArray table;
        if (!read_table(input, names.sh_offset, names.sh_size, &table, &seek_failed)) {
            log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                        seek_failed ? QString("Failed to seek!")
                                    : QString("Failed to read string table!"));
            ok = false;
        } else {
            // One byte more, always 0, so every name ends inside the table.
            section_names_size = names.sh_size;
            section_names = new char[section_names_size + 1];
            memcpy(section_names, table.constData(), section_names_size);
            section_names[section_names_size] = 0;
            for (int k = 0; k < sections.size(); ++k) {
                if (sections.at(k).sh_name >= section_names_size && sections.at(k).sh_name != 0) {
                    log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                                QString("Invalid name of ELF section %1!").arg(k));
                    ok = false;
                    break;
                }
            }
        }
    }

    ok = ok && lay_out(programs, sections, &pieces, &found);
    ok = ok && write_image(&out, pieces);

    input->close();
    delete input;
    input = nullptr;

    if (ok && found && pieces.isEmpty()) {
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QString("No loadable data in %1!").arg(QFileInfo(output_name).completeBaseName()));
        ok = false;
    }
    if (!ok || !found) {
        discard_output(&out);
        return nullptr;
    }
    if (out.isOpen())
        out.close();
    if (memfwprog)
        *memfwprog = uint32_t(pieces.first().address);
    return &output_path;
}

ZorvElf::ZorvElf() : reader(nullptr)
{
}

ZorvElf::~ZorvElf()
{
    delete reader;
}

const QString *ZorvElf::convert(const QString &path, uint32_t *memfwprog)
{
    if (!reader)
        reader = new ZorvElfReader;

    int elf_class = 0;
    switch (reader->open_elf(path, &elf_class)) {
    case ZorvElfReader::ELF_OPEN_FAILED:
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QCoreApplication::translate("ZorvElf", "Failed loading file %1")
                        .arg(QFileInfo(path).fileName()));
        return nullptr;
    case ZorvElfReader::ELF_OPEN_NOT_ELF:
        return &path;
    default:
        break;
    }

    if (elf_class == 1)
        return reader->to_binary(memfwprog);
    if (elf_class == 2)
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QCoreApplication::translate("ZorvElf", "Currently ARM ELF64 is not supported!"));
    else
        log_message(LOG_LEVEL_ERROR, __LINE__, __FILE__,
                    QCoreApplication::translate("ZorvElf", "Only ARM ELF32 is supported!"));
    return nullptr;
}

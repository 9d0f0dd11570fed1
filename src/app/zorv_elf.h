#ifndef ZORV_ELF_H
#define ZORV_ELF_H

#include <QList>
#include <QString>
#include <cstdint>

class QFile;

// ELF32 file header as it stands in the file (little-endian words).
struct ZorvElf32Header
{
    uint8_t  e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint32_t e_entry;
    uint32_t e_phoff;
    uint32_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

// ELF64 file header; only e_machine is consulted.
struct ZorvElf64Header
{
    uint8_t  e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint64_t e_entry;
    uint64_t e_phoff;
    uint64_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

// Turns the loadable segments of an ARM ELF32 file into a raw image.
class ZorvElfReader
{
public:
    enum OpenResult {
        ELF_OPEN_OK = 0,
        ELF_OPEN_FAILED = 1,
        ELF_OPEN_NOT_ELF = 2,
    };

    // A converted image never spans more than this, from its lowest load
    // address to its highest: the boards take their firmware into DRAM, from
    // 1 MiB above its start on. The board catalogue knows where each kind's
    // DRAM starts but not how large it is; the boards shipped carry 256 MiB
    // to 2 GiB, and no firmware comes near 512 MiB. A wider span is a segment
    // outside the DRAM the image goes to (a vector table at 0 beside code at
    // 0x80100000 spans 2 GiB, a run address in place of a load address one
    // GiB or more), which the board cannot take. The bound also keeps a
    // forged address from filling the disk with zeros. (The fuzzer builds
    // with a smaller bound so that every input runs in milliseconds.)
#ifndef ZORV_ELF_MAX_IMAGE_SIZE
#define ZORV_ELF_MAX_IMAGE_SIZE 0x20000000
#endif
    static constexpr qint64 MAX_IMAGE_SIZE = ZORV_ELF_MAX_IMAGE_SIZE;

    ZorvElfReader();
    virtual ~ZorvElfReader();

    int open_elf(const QString &path, int *elf_class);
    const QString *to_binary(uint32_t *memfwprog);
    bool write_segment(QFile *out, const char *data, qint64 size, uint32_t total, bool last);

private:
    struct ProgramHeader;
    struct SectionHeader;
    struct ImagePiece;

    bool lay_out(const QList<ProgramHeader> &programs, const QList<SectionHeader> &sections,
                 QList<ImagePiece> *pieces, bool *found);
    bool write_image(QFile *out, const QList<ImagePiece> &pieces);
    bool claim_output_folder();
    void discard_output(QFile *out);
    bool write_zeros(QFile *out, qint64 size, uint32_t total);

    QFile *input;
    char *section_names;
    uint32_t section_names_size;
    QString output_path;
    ZorvElf32Header header32;
    ZorvElf64Header header64;

    QString output_folder;   // folder name built at open_elf
    QString output_name;     // image file name inside it
    bool folder_claimed;
};

class ZorvElf
{
public:
    ZorvElf();
    virtual ~ZorvElf();

    // Answers the image to send: the converted image, the path itself for a
    // file that is not ELF, or null when the firmware cannot be used.
    const QString *convert(const QString &path, uint32_t *memfwprog);

private:
    ZorvElfReader *reader;
};

#endif // ZORV_ELF_H

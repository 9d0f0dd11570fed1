#ifndef ZORV_TEST_ELF_BUILDER_H
#define ZORV_TEST_ELF_BUILDER_H

// Builds small ELF32 files for the converter tests: the file header at 0,
// the program headers behind it, then the section headers and the section
// name table. Every other byte of the file up to `size` carries a pattern
// that depends on its offset, so an image can be checked against the file.

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cstdint>

struct TestSegment
{
    uint32_t type;   // 1 = PT_LOAD
    uint32_t offset;
    uint32_t vaddr;
    uint32_t filesz;
    uint32_t memsz;
};

struct TestSection
{
    QByteArray name;
    uint32_t type;   // 1 = PROGBITS, 8 = NOBITS
    uint32_t flags;  // 0x2 = SHF_ALLOC
    uint32_t addr;
    uint32_t offset;
    uint32_t size;
};

inline uint8_t elf_pattern(qint64 offset)
{
    return uint8_t((offset * 7 + 3) ^ (offset >> 8));
}

struct TestElf
{
    QList<TestSegment> segments;
    QList<TestSection> sections;
    uint32_t size = 0x4000;   // bytes of the file
    uint8_t elf_class = 1;
    uint8_t byte_order = 1;   // 1 little-endian, 2 big-endian
    uint16_t machine = 40;    // EM_ARM

    // Overrides for malformed files; -1 keeps the computed value.
    int64_t phoff = -1, shoff = -1, phentsize = -1, shentsize = -1;
    int64_t phnum = -1, shnum = -1, shstrndx = -1;

    QByteArray build() const
    {
        QByteArray names(1, '\0');
        QList<uint32_t> name_offsets;
        for (const TestSection &s : sections) {
            name_offsets.append(uint32_t(names.size()));
            names += s.name + '\0';
        }
        names += QByteArray(".shstrtab") + '\0';

        const uint32_t ph_at = 52;
        const uint32_t sh_at = ph_at + 32 * uint32_t(segments.size());
        const uint32_t count = uint32_t(sections.size()) + 2; // null section + names
        const uint32_t names_at = sh_at + 40 * count;

        QByteArray file(int(size), '\0');
        for (int i = 0; i < file.size(); ++i)
            file[i] = char(elf_pattern(i));

        auto put16 = [&file](uint32_t at, uint16_t v) {
            if (at + 2 <= uint32_t(file.size()))
                qToLittleEndian<quint16>(v, reinterpret_cast<uchar *>(file.data() + at));
        };
        auto put32 = [&file](uint32_t at, uint32_t v) {
            if (at + 4 <= uint32_t(file.size()))
                qToLittleEndian<quint32>(v, reinterpret_cast<uchar *>(file.data() + at));
        };

        memset(file.data(), 0, qMin<int>(file.size(), int(names_at + names.size())));
        const char ident[] = {0x7f, 'E', 'L', 'F', char(elf_class), char(byte_order), 1};
        memcpy(file.data(), ident, qMin<int>(file.size(), sizeof ident));
        put16(16, 2);
        put16(18, machine);
        put32(20, 1);
        put32(28, phoff >= 0 ? uint32_t(phoff) : ph_at);
        put32(32, shoff >= 0 ? uint32_t(shoff) : sh_at);
        put16(40, 52);
        put16(42, phentsize >= 0 ? uint16_t(phentsize) : 32);
        put16(44, phnum >= 0 ? uint16_t(phnum) : uint16_t(segments.size()));
        put16(46, shentsize >= 0 ? uint16_t(shentsize) : 40);
        put16(48, shnum >= 0 ? uint16_t(shnum) : uint16_t(count));
        put16(50, shstrndx >= 0 ? uint16_t(shstrndx) : uint16_t(count - 1));

        for (int i = 0; i < segments.size(); ++i) {
            const TestSegment &s = segments.at(i);
            const uint32_t at = ph_at + 32 * uint32_t(i);
            put32(at, s.type);
            put32(at + 4, s.offset);
            put32(at + 8, s.vaddr);
            put32(at + 12, s.vaddr);
            put32(at + 16, s.filesz);
            put32(at + 20, s.memsz);
        }
        for (int i = 0; i < sections.size(); ++i) {
            const TestSection &s = sections.at(i);
            const uint32_t at = sh_at + 40 * uint32_t(i + 1);
            put32(at, name_offsets.at(i));
            put32(at + 4, s.type);
            put32(at + 8, s.flags);
            put32(at + 12, s.addr);
            put32(at + 16, s.offset);
            put32(at + 20, s.size);
        }
        const uint32_t at = sh_at + 40 * (count - 1);
        put32(at, uint32_t(names.size()) - 10);
        put32(at + 4, 3);
        put32(at + 16, names_at);
        put32(at + 20, uint32_t(names.size()));
        if (names_at + uint32_t(names.size()) <= uint32_t(file.size()))
            memcpy(file.data() + names_at, names.constData(), size_t(names.size()));
        return file;
    }

    // The file's bytes [offset, offset + length).
    static QByteArray slice(qint64 offset, qint64 length)
    {
        QByteArray bytes(int(length), '\0');
        for (qint64 i = 0; i < length; ++i)
            bytes[int(i)] = char(elf_pattern(offset + i));
        return bytes;
    }
};

// One segment at file offset 0x1000 holding .text: the usual firmware shape.
inline TestElf simple_elf(uint32_t address, uint32_t length)
{
    TestElf elf;
    elf.size = 0x1000 + length;
    elf.segments = {{1, 0x1000, address, length, length}};
    elf.sections = {{".text", 1, 0x6, address, 0x1000, length}};
    return elf;
}

#endif // ZORV_TEST_ELF_BUILDER_H

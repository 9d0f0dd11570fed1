#ifndef ZORV_TEST_ELF_BUILDER_H
#define ZORV_TEST_ELF_BUILDER_H

// Builds small ELF32 files for the converter tests: the file header at 0,
// the program headers behind it, then the section headers and the section
// name table. Every other byte of the file up to `size` carries a pattern
// that depends on its offset, so an image can be checked against the file.

#include <QByteArray>
#include <QDataStream>
#include <QList>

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

        // The file header, the program and section headers and the name
        // table, back to back from offset 0.
        QByteArray tables;
        QDataStream out(&tables, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        const char ident[16] = {0x7f, 'E', 'L', 'F', char(elf_class), char(byte_order), 1};
        out.writeRawData(ident, sizeof ident);
        out << quint16(2) << machine << quint32(1) << quint32(0) // e_type, e_machine, e_version, e_entry
            << (phoff >= 0 ? uint32_t(phoff) : ph_at) << (shoff >= 0 ? uint32_t(shoff) : sh_at)
            << quint32(0) << quint16(52)                        // e_flags, e_ehsize
            << (phentsize >= 0 ? uint16_t(phentsize) : quint16(32))
            << (phnum >= 0 ? uint16_t(phnum) : uint16_t(segments.size()))
            << (shentsize >= 0 ? uint16_t(shentsize) : quint16(40))
            << (shnum >= 0 ? uint16_t(shnum) : uint16_t(count))
            << (shstrndx >= 0 ? uint16_t(shstrndx) : uint16_t(count - 1));
        for (const TestSegment &s : segments) // p_paddr = p_vaddr; p_flags, p_align 0
            out << s.type << s.offset << s.vaddr << s.vaddr << s.filesz << s.memsz << quint32(0) << quint32(0);
        // sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size; sh_link,
        // sh_info, sh_addralign, sh_entsize 0.
        auto section = [&out](uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t offset,
                              uint32_t length) {
            out << name << type << flags << addr << offset << length << quint32(0) << quint32(0) << quint32(0)
                << quint32(0);
        };
        section(0, 0, 0, 0, 0, 0);
        for (int i = 0; i < sections.size(); ++i) {
            const TestSection &s = sections.at(i);
            section(name_offsets.at(i), s.type, s.flags, s.addr, s.offset, s.size);
        }
        section(uint32_t(names.size()) - 10, 3, 0, 0, names_at, uint32_t(names.size()));
        out.writeRawData(names.constData(), names.size());

        QByteArray file(int(size), '\0');
        for (int i = 0; i < file.size(); ++i)
            file[i] = char(elf_pattern(i));
        // The tables over the pattern, as far as the file reaches.
        const int laid = qMin(tables.size(), file.size());
        file.replace(0, laid, tables.constData(), laid);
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

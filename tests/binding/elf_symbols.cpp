/*
 * Collects the names a 64-bit ELF shared object exports by reading the whole file into memory and
 * walking its section headers. For each dynamic symbol table it finds, it reads the section that
 * table links to as its string table, then keeps each entry that is defined and bound global or
 * weak. Every fixed-size read goes through read_at, so a header or entry that would run past the
 * file's end throws instead of reading beyond it.
 */
#include "elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

// Copies with memcpy, so the offset needs no alignment for T.
template <class T>
T read_at(const std::vector<char> &file, std::size_t offset)
{
    if (offset + sizeof(T) > file.size())
        throw std::runtime_error("ELF file truncated");
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

} // namespace

std::set<std::string> exported_symbols(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const auto header = read_at<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is not a 64-bit ELF file");

    std::set<std::string> names;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const auto section = read_at<Elf64_Shdr>(file, header.e_shoff + i * sizeof(Elf64_Shdr));
        if (section.sh_type != SHT_DYNSYM)
            continue;
        const auto strings = read_at<Elf64_Shdr>(file, header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
        // Entry 0 of a symbol table is the reserved null symbol, so the walk starts at the second
        // entry; with 24-byte entries and sh_size 240, it reads entries 1 to 9.
        for (std::size_t off = sizeof(Elf64_Sym); off < section.sh_size; off += sizeof(Elf64_Sym)) {
            const auto sym = read_at<Elf64_Sym>(file, section.sh_offset + off);
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            // Undefined entries are imports and local ones are not visible to other modules, so
            // neither counts as an export.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            const std::size_t name = strings.sh_offset + sym.st_name;
            if (name >= file.size())
                throw std::runtime_error("ELF string table truncated");
            // strnlen stops at the file's end if a name lacks its terminating zero.
            names.insert(std::string(file.data() + name, strnlen(file.data() + name, file.size() - name)));
        }
    }
    return names;
}

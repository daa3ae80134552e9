// quon.so exports the four operations and the two counter functions, and nothing
// else, so that it cannot capture another library's symbols or be captured.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Names of the symbols a shared library defines in its dynamic symbol table.
std::set<std::string> defined_dynamic_symbols(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    auto section = [&](unsigned i) {
        Elf64_Shdr s;
        std::memcpy(&s, file.data() + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM)
            continue;
        const Elf64_Shdr strtab = section(symtab.sh_link);
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= symtab.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + symtab.sh_offset + off, sizeof sym);
            if (sym.st_shndx != SHN_UNDEF && ELF64_ST_BIND(sym.st_info) != STB_LOCAL && sym.st_name)
                names.insert(file.data() + strtab.sh_offset + sym.st_name);
        }
    }
    return names;
}

} // namespace

TEST(StandinExports, OnlyTheOperationsTheCountersAndTheEngineReport)
{
    const std::set<std::string> expected = {"quon_start",         "quon_send",           "quon_stop",
                                            "quon_test",          "quon_set_counting",   "quon_read_counters",
                                            "quon_describe_engine", "quon_read_engine_time"};
    EXPECT_EQ(defined_dynamic_symbols(QUON_STANDIN_PATH), expected);
}

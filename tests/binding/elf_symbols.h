// Names a shared object exports: the defined global and weak entries of its dynamic
// symbol table, read from the file itself (no tool needed at test time).
#pragma once

#include <set>
#include <string>

std::set<std::string> exported_symbols(const std::string &path);

// Every module exports exactly its binding state, load_shared_code, init, its entry
// functions, its program images and its other data; nothing of the common code.
#include "built_modules.h"
#include "elf_symbols.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// The binding state, load_shared_code and init: exported by every module.
const std::set<std::string> every_module_exports = {"inited",    "quon_start",       "quon_send", "quon_stop",
                                                    "quon_test", "load_shared_code", "init"};

// Each module's own exports, keyed by the names in built_modules; the common names above are added
// to these when the expected set is built.
const std::map<std::string, std::set<std::string>> own_exports = {
    {"biplex",
     {"apply", "simple_apply", "applyn", "applyn_rows", "applyn_cols", "biplex3x3", "biplex5x5", "biplex7x7",
      "biplex9x9", "biplex11x11", "biplex13x13", "wrows", "wcols"}},
    {"fullkern", {"apply", "fullkern3x3", "fullkern5x5"}},
    {"edgelift", {"apply", "edgelift"}},
    {"hscale", {"apply", "hscale"}},
    {"vscale", {"apply", "vscale", "zeph_buff"}},
    {"skew", {"apply", "skew"}},
    {"inkmap", {"inkmap"}},
};

class ModuleExports : public testing::TestWithParam<std::string> {};

} // namespace

TEST_P(ModuleExports, AreExactlyTheContractNames)
{
    const std::string &module = GetParam();
    const char *path = nullptr;
    // built_modules ends with an entry whose name is null; a module named more than once would
    // take the last path.
    for (const BuiltModule *m = built_modules; m->name != nullptr; ++m)
        if (module == m->name)
            path = m->path;
    // A listed module that this build does not produce fails here instead of passing a null path
    // to the reader.
    ASSERT_NE(path, nullptr) << module << " is not part of this build";

    // The comparison is of whole sets, so an extra export, such as a leaked name of the common
    // code, fails as surely as a missing one.
    std::set<std::string> expected = every_module_exports;
    expected.insert(own_exports.at(module).begin(), own_exports.at(module).end());
    EXPECT_EQ(exported_symbols(path), expected);
}

// This list is kept by hand and is separate from own_exports; a module needs an entry in both to
// be checked.
INSTANTIATE_TEST_SUITE_P(AllModules, ModuleExports,
                         testing::Values("biplex", "fullkern", "edgelift", "hscale", "vscale", "skew", "inkmap"),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

// A module added to the build without an entry in own_exports fails here, since the parameterised
// test would never look at it.
TEST(ModuleExports, EveryBuiltModuleIsInTheContract)
{
    for (const BuiltModule *m = built_modules; m->name != nullptr; ++m)
        EXPECT_TRUE(own_exports.count(m->name)) << m->name;
}

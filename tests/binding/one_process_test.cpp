// Every module of the build and the stand-in access library in one process: each
// module binds the library by itself and keeps its binding state to itself, also
// when all are loaded with RTLD_GLOBAL.
#include "built_modules.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#ifdef STANDIN_LIBRARY_PATH

TEST(OneProcess, EveryModuleBindsTheStandInWithStateOfItsOwn)
{
    std::vector<void *> handles;
    for (const BuiltModule *m = built_modules; m->name != nullptr; ++m) {
        void *h = dlopen(m->path, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(h, nullptr) << m->name << ": " << dlerror();
        handles.push_back(h);
    }
    ASSERT_FALSE(handles.empty());

    std::set<int *> inited_words;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const char *name = built_modules[i].name;
        auto *inited = static_cast<int *>(dlsym(handles[i], "inited"));
        auto *load_shared_code = reinterpret_cast<int (*)(void)>(dlsym(handles[i], "load_shared_code"));
        ASSERT_NE(inited, nullptr) << name;
        ASSERT_NE(load_shared_code, nullptr) << name;
        EXPECT_EQ(*inited, 0) << name << " was bound by another module's load_shared_code";
        EXPECT_NE(load_shared_code(), 0) << name;
        EXPECT_EQ(*inited, 1) << name;
        inited_words.insert(inited);
    }
    EXPECT_EQ(inited_words.size(), handles.size());

    void *standin = dlopen(STANDIN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(standin, nullptr) << "no module opened the stand-in";
    for (std::size_t i = 0; i < handles.size(); ++i)
        for (const char *op : {"quon_start", "quon_send", "quon_stop", "quon_test"})
            EXPECT_EQ(*static_cast<void **>(dlsym(handles[i], op)), dlsym(standin, op))
                << built_modules[i].name << " " << op;
    dlclose(standin);
    for (void *h : handles)
        dlclose(h);
}

#endif

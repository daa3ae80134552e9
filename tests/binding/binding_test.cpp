// Binding of the access library through real loading: each module under test is the
// same module built against a different fake library (fake_quon.c), or against a
// path where the library appears only during the test.
#include "binding_subject.h"
#include "recording_double.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

using test_support::LoadedModule;
using test_support::RecordingDouble;

// ---------------------------------------------------------------------------
// Every dlopen of the process passes through here (the executable exports it, so
// it comes first in the modules' lookup), which lets the tests count the opens.

namespace {
struct Open {
    std::string path;
    int mode;
};
std::mutex opens_mutex;
std::vector<Open> opens;

std::vector<Open> opens_of(const char *path)
{
    std::lock_guard<std::mutex> lock(opens_mutex);
    std::vector<Open> out;
    for (const Open &o : opens)
        if (o.path == path)
            out.push_back(o);
    return out;
}
} // namespace

extern "C" void *dlopen(const char *file, int mode)
{
    using dlopen_fn = void *(const char *, int);
    static dlopen_fn *const real = reinterpret_cast<dlopen_fn *>(dlsym(RTLD_NEXT, "dlopen"));
    if (file != nullptr) {
        std::lock_guard<std::mutex> lock(opens_mutex);
        opens.push_back({file, mode});
    }
    return real(file, mode);
}

// ---------------------------------------------------------------------------

namespace {

struct Binding {
    explicit Binding(const LoadedModule &m)
        : inited(m.sym<int>("inited")), start(m.sym<quon_start_fn *>("quon_start")),
          send(m.sym<quon_send_fn *>("quon_send")), stop(m.sym<quon_stop_fn *>("quon_stop")),
          test(m.sym<quon_test_fn *>("quon_test")), load_shared_code(m.sym<int(void)>("load_shared_code"))
    {
    }
    int *inited;
    quon_start_fn **start;
    quon_send_fn **send;
    quon_stop_fn **stop;
    quon_test_fn **test;
    int (*load_shared_code)(void);
};

// The fake library's counters, reached by opening it by the path the module binds.
struct FakeLibrary {
    explicit FakeLibrary(const char *path)
        : lib(path), test_result(lib.sym<int>("fake_quon_test_result")),
          test_calls(lib.sym<int>("fake_quon_test_calls"))
    {
        *test_result = 1;
    }
    ~FakeLibrary() { *test_result = 1; }
    LoadedModule lib;
    int *test_result;
    int *test_calls;
};

} // namespace

TEST(Binding, AFailedOpenIsNotRecordedAndALaterInitBinds)
{
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(LATE_LIBRARY_PATH).parent_path());
    fs::remove(LATE_LIBRARY_PATH);

    LoadedModule module(BOUND_LATE_SO);
    Binding b(module);
    ASSERT_EQ(*b.inited, 0);

    EXPECT_EQ(call_init(module), nullptr);
    EXPECT_EQ(*b.inited, 0);
    EXPECT_EQ(*b.start, nullptr);
    EXPECT_EQ(opens_of(LATE_LIBRARY_PATH).size(), 1u);

    fs::create_symlink(FAKE_COMPLETE_SO, LATE_LIBRARY_PATH);
    EXPECT_NE(call_init(module), nullptr);
    EXPECT_EQ(*b.inited, 1);
    EXPECT_NE(*b.start, nullptr);
    EXPECT_EQ(opens_of(LATE_LIBRARY_PATH).size(), 2u);
    fs::remove(LATE_LIBRARY_PATH);
}

TEST(Binding, OpensOnceWithModeTwoThenOnlyAsksQuonTest)
{
    FakeLibrary fake(FAKE_COMPLETE_SO);
    LoadedModule module(BOUND_COMPLETE_SO);
    Binding b(module);
    ASSERT_EQ(*b.inited, 0);
    const std::size_t opens_before = opens_of(FAKE_COMPLETE_SO).size();
    const int calls_before = *fake.test_calls;

    EXPECT_NE(call_init(module), nullptr);
    const auto after_first = opens_of(FAKE_COMPLETE_SO);
    ASSERT_EQ(after_first.size(), opens_before + 1);
    EXPECT_EQ(after_first.back().mode, 2);
    EXPECT_EQ(*fake.test_calls, calls_before + 1);
    // The pointers are what the lookups gave.
    EXPECT_EQ(reinterpret_cast<void *>(*b.start), fake.lib.sym<void>("quon_start"));
    EXPECT_EQ(reinterpret_cast<void *>(*b.send), fake.lib.sym<void>("quon_send"));
    EXPECT_EQ(reinterpret_cast<void *>(*b.stop), fake.lib.sym<void>("quon_stop"));
    EXPECT_EQ(reinterpret_cast<void *>(*b.test), fake.lib.sym<void>("quon_test"));

    EXPECT_NE(call_init(module), nullptr);
    EXPECT_EQ(opens_of(FAKE_COMPLETE_SO).size(), opens_before + 1);
    EXPECT_EQ(*fake.test_calls, calls_before + 2);
}

TEST(Binding, QuonTestAnsweringZeroRefusesInitButKeepsTheBinding)
{
    FakeLibrary fake(FAKE_COMPLETE_SO);
    LoadedModule module(BOUND_COMPLETE_SO);
    Binding b(module);
    ASSERT_EQ(*b.inited, 0);
    const std::size_t opens_before = opens_of(FAKE_COMPLETE_SO).size();

    *fake.test_result = 0;
    EXPECT_EQ(call_init(module), nullptr);
    EXPECT_EQ(*b.inited, 1);
    EXPECT_EQ(b.load_shared_code(), 0);

    *fake.test_result = 1; // usable again: the next init binds nothing new
    EXPECT_NE(call_init(module), nullptr);
    EXPECT_EQ(opens_of(FAKE_COMPLETE_SO).size(), opens_before + 1);
}

TEST(Binding, ALibraryWithoutQuonTestBindsAndCountsAsUsable)
{
    LoadedModule module(BOUND_WITHOUT_TEST_SO);
    Binding b(module);
    ASSERT_EQ(*b.inited, 0);
    EXPECT_NE(call_init(module), nullptr);
    EXPECT_EQ(*b.inited, 1);
    EXPECT_EQ(*b.test, nullptr);
    EXPECT_NE(*b.start, nullptr);
    EXPECT_EQ(b.load_shared_code(), 1);
}

// A library that opens but lacks one of the exchange operations could only crash an
// entry function later: it does not count as bound, and every init tries again.
struct IncompleteLibrary {
    const char *missing;
    const char *module;
    const char *library;
};

void PrintTo(const IncompleteLibrary &c, std::ostream *os)
{
    *os << "without " << c.missing;
}

class IncompleteLibraryTest : public testing::TestWithParam<IncompleteLibrary> {};

TEST_P(IncompleteLibraryTest, IsNotBound)
{
    const IncompleteLibrary &c = GetParam();
    LoadedModule module(c.module);
    Binding b(module);
    ASSERT_EQ(*b.inited, 0);
    const std::size_t opens_before = opens_of(c.library).size();

    EXPECT_EQ(call_init(module), nullptr);
    EXPECT_EQ(*b.inited, 0);
    EXPECT_EQ(b.load_shared_code(), 0);
    EXPECT_EQ(*b.inited, 0);
    EXPECT_EQ(opens_of(c.library).size(), opens_before + 2);
}

INSTANTIATE_TEST_SUITE_P(Binding, IncompleteLibraryTest,
                         testing::Values(IncompleteLibrary{"quon_start", BOUND_WITHOUT_START_SO, FAKE_WITHOUT_START_SO},
                                         IncompleteLibrary{"quon_send", BOUND_WITHOUT_SEND_SO, FAKE_WITHOUT_SEND_SO},
                                         IncompleteLibrary{"quon_stop", BOUND_WITHOUT_STOP_SO, FAKE_WITHOUT_STOP_SO}),
                         [](const testing::TestParamInfo<IncompleteLibrary> &info) {
                             return std::string("without_") + info.param.missing;
                         });

TEST(Binding, RefusedParametersStillBindTheLibrary)
{
    LoadedModule module(BOUND_COMPLETE_SO);
    Binding b(module);
    ASSERT_EQ(*b.inited, 0);
    EXPECT_EQ(call_init(module, false), nullptr);
    EXPECT_EQ(*b.inited, 1);
}

// Loaded with RTLD_GLOBAL, a module that bound to another module's definitions of
// the binding state would show it here.
TEST(Binding, ModulesInOneProcessKeepTheirOwnBindingState)
{
    LoadedModule complete(BOUND_COMPLETE_SO, RTLD_GLOBAL);
    LoadedModule without_test(BOUND_WITHOUT_TEST_SO, RTLD_GLOBAL);
    LoadedModule subject(BINDING_SUBJECT_SO, RTLD_GLOBAL);
    Binding a(complete), b(without_test), s(subject);
    ASSERT_EQ(*a.inited, 0);
    ASSERT_EQ(*b.inited, 0);

    EXPECT_NE(call_init(complete), nullptr);
    EXPECT_EQ(*a.inited, 1);
    EXPECT_EQ(*b.inited, 0);
    EXPECT_EQ(*b.start, nullptr);

    EXPECT_NE(call_init(without_test), nullptr);
    EXPECT_NE(*b.start, *a.start);
    EXPECT_NE(*a.test, nullptr);
    EXPECT_EQ(*b.test, nullptr);

    // A double injected into a third module answers that module only.
    RecordingDouble quon;
    quon.inject(subject);
    quon.set_test_result(0);
    EXPECT_EQ(call_init(subject), nullptr);
    EXPECT_EQ(quon.test_count(), 1);
    quon.set_test_result(1);
    EXPECT_NE(call_init(subject), nullptr);
    EXPECT_NE(call_init(complete), nullptr);
    EXPECT_EQ(quon.test_count(), 2);
    EXPECT_EQ(*s.start, &RecordingDouble::start_fn);
    EXPECT_NE(*a.start, &RecordingDouble::start_fn);
}

// Coprocessors without modules: tasks on forked workers leave their results in
// shared planes, report progress, and a task that fails or a worker that dies
// fails the stage with its cause.
#include "coprocessors.h"
#include "error.h"
#include "plane.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace imageops;

namespace {

// Task t writes t + 1 into byte t of the plane's first row.
Coprocessors::Bind marking(Plane &plane, pid_t *worker_seen = nullptr)
{
    // The bind receives the worker's ModuleSet and returns the task body; both capture plane by
    // reference, so the parent sees results only through the plane's memory.
    return [&plane, worker_seen](ModuleSet &) {
        return [&plane, worker_seen](int t) {
            plane.row(0)[t] = static_cast<uint8_t>(t + 1);
            // worker_seen holds the parent's pid; row 1 is marked for a task that ran under any
            // other pid.
            if (worker_seen != nullptr && getpid() != *worker_seen)
                plane.row(1)[t] = 1; // ran in another process
            // Each task reports 2 units: 50 tasks total 100 and 10 tasks total 20.
            return 2.0;
        };
    };
}

} // namespace

TEST(Coprocessors, WorkersLeaveEveryTasksResultInSharedPlanesAndReportProgress)
{
    // Worker counts that do and do not divide the 50 tasks evenly.
    for (int workers : {2, 3, 7}) {
        Plane plane(64, 2, 8, 0);
        pid_t self = getpid();
        double last = 0;
        bool monotonic = true;
        Coprocessors coprocessors(workers, {});
        coprocessors.run(50, marking(plane, &self), [&](double done) {
            // Progress must never go backwards, whichever worker finishes first.
            monotonic = monotonic && done >= last;
            last = done;
        });
        for (int t = 0; t < 50; ++t) {
            EXPECT_EQ(plane.row(0)[t], t + 1) << workers << " workers, task " << t;
            EXPECT_EQ(plane.row(1)[t], 1) << "task " << t << " ran in the tool's own process";
        }
        EXPECT_TRUE(monotonic);
        EXPECT_EQ(last, 100.0) << "two units a task";
    }
}

TEST(Coprocessors, InProcessRunsEveryTaskInOrder)
{
    ModuleSet modules;
    // Built from a ModuleSet rather than a worker count, it runs tasks in this process.
    Coprocessors here(modules);
    Plane plane(16, 2, 8, 0);
    std::vector<double> reports;
    here.run(10, marking(plane), [&](double done) { reports.push_back(done); });
    for (int t = 0; t < 10; ++t)
        EXPECT_EQ(plane.row(0)[t], t + 1);
    // One report per task, each the running total.
    EXPECT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports.back(), 20.0);
}

TEST(Coprocessors, AFailingTaskOrADyingWorkerFailsTheStageWithItsCause)
{
    struct Case {
        const char *what;
        std::function<void()> fault;
        const char *message;
    } cases[] = {
        {"a task throws", [] { throw Error("fullkern: parameters refused: kernel"); },
         "fullkern: parameters refused: kernel"},
        {"a worker is killed", [] { raise(SIGKILL); }, "a coprocessor worker died (Killed)"},
        {"a worker aborts", [] { std::abort(); }, "a coprocessor worker died (Aborted)"},
    };
    for (const auto &c : cases) {
        Coprocessors coprocessors(2, {});
        try {
            // Task 5 faults on whichever worker draws it; the stage then throws an Error with the
            // task's own message, or one naming the signal that ended the worker.
            coprocessors.run(20, [&](ModuleSet &) {
                return [&](int t) {
                    if (t == 5)
                        c.fault();
                    return 1.0;
                };
            });
            ADD_FAILURE() << c.what << ": the stage succeeded";
        } catch (const Error &e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

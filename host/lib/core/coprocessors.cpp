#include "coprocessors.h"

#include "error.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace imageops {

namespace {

// What the workers of one stage share with the process that started them.
struct StageControl {
    std::atomic<int> next_task;
    std::atomic<long long> milli_units_done; // progress, in thousandths of a unit
    std::atomic<int> failed;                 // set by the first worker that fails
    char message[512];
};
static_assert(std::atomic<long long>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the counters are shared between processes");

class SharedControl {
public:
    SharedControl()
    {
        void *p = mmap(nullptr, sizeof(StageControl), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw Error(std::string("cannot share memory with the workers: ") + std::strerror(errno));
        control_ = new (p) StageControl{};
    }
    ~SharedControl() { munmap(control_, sizeof(StageControl)); }
    SharedControl(const SharedControl &) = delete;
    SharedControl &operator=(const SharedControl &) = delete;
    StageControl *operator->() { return control_; }

private:
    StageControl *control_;
};

// The body of a worker process: never returns.
[[noreturn]] void work(StageControl &control, int count, const std::string &module_directory,
                       const Coprocessors::Bind &bind, pid_t parent)
{
    // A worker never outlives the process that waits for its results.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    int status = 0;
    try {
        ModuleSet modules(module_directory);
        Coprocessors::Task task;
        for (int t; (t = control.next_task.fetch_add(1)) < count && !control.failed.load();) {
            if (!task)
                task = bind(modules);
            double units = task(t);
            control.milli_units_done.fetch_add(static_cast<long long>(units * 1000));
        }
    } catch (const std::exception &e) {
        if (control.failed.exchange(1) == 0)
            std::snprintf(control.message, sizeof control.message, "%s", e.what());
        status = 1;
    }
    // _exit: the parent's buffered output and exit handlers are not the worker's.
    _exit(status);
}

std::string death_of(int status)
{
    if (WIFSIGNALED(status))
        return "a coprocessor worker died (" + std::string(strsignal(WTERMSIG(status))) + ")";
    return "a coprocessor worker failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

} // namespace

int available_processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

Coprocessors::Coprocessors(ModuleSet &modules) : modules_(&modules) {}

Coprocessors::Coprocessors(int workers, std::string module_directory)
    : workers_(std::max(2, workers)), module_directory_(std::move(module_directory))
{
}

void Coprocessors::run(int count, const Bind &bind, const Report &report)
{
    if (count <= 0)
        return;
    if (modules_ != nullptr) {
        Task task = bind(*modules_);
        double done = 0;
        for (int t = 0; t < count; ++t) {
            done += task(t);
            if (report)
                report(done);
        }
        return;
    }

    SharedControl control;
    // Every worker holds the write end of this pipe until it ends: the read end
    // then sees end-of-file, which wakes the wait without polling for it.
    int ended[2];
    if (pipe(ended) != 0)
        throw Error(std::string("cannot start the coprocessor workers: ") + std::strerror(errno));
    std::fflush(nullptr); // nothing buffered is written twice by a worker
    pid_t parent = getpid();
    std::vector<pid_t> pids;
    int n = std::min(workers_, count);
    std::string failure;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(ended[0]);
            work(*control.operator->(), count, module_directory_, bind, parent);
        }
        if (pid < 0) {
            failure = std::string("cannot start a coprocessor worker: ") + std::strerror(errno);
            control->failed.store(1);
            break;
        }
        pids.push_back(pid);
    }
    close(ended[1]);

    auto report_progress = [&] {
        if (report)
            report(control->milli_units_done.load() / 1000.0);
    };
    for (;;) {
        pollfd p{ended[0], POLLIN, 0};
        int r = poll(&p, 1, 50);
        report_progress();
        if (r > 0) {
            char byte;
            if (read(ended[0], &byte, 1) == 0)
                break; // every worker has ended
        }
        // A worker that died stops the others at once: the stage has failed.
        for (pid_t &pid : pids) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                pid = -pid;
                if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && failure.empty()) {
                    failure = control->failed.load() && control->message[0] ? control->message : death_of(status);
                    control->failed.store(1);
                    for (pid_t other : pids)
                        if (other > 0)
                            kill(other, SIGKILL);
                }
            }
        }
    }
    close(ended[0]);
    for (pid_t pid : pids) {
        if (pid <= 0)
            continue;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && failure.empty())
            failure = control->failed.load() && control->message[0] ? control->message : death_of(status);
    }
    if (failure.empty() && control->failed.load())
        failure = control->message;
    if (!failure.empty())
        throw Error(failure);
    report_progress();
}

} // namespace imageops

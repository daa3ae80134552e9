// Where the modules' work runs: in this process, or on several emulated
// coprocessors, one per worker process, each with its own modules and access
// library.
//
// An operation hands over a stage of independent tasks (a band of a plane, or a
// whole plane). Workers are forked for the stage before any module is loaded in
// this process (a fork would copy whatever state the access library had),
// each loads its own modules, takes tasks from a shared counter and writes its
// results into planes the caller allocated beforehand: planes are shared memory,
// so what a worker writes there is what the caller reads once the stage is done.
// A task computes the same bytes wherever it runs, so the result is the same for
// any number of workers.
#pragma once

#include "modules.h"
#include "plane.h"

#include <functional>
#include <string>

namespace imageops {

class Coprocessors {
public:
    // The work of one task: runs it and returns the progress units it finished.
    using Task = std::function<double(int task)>;
    // Called once per worker (or once in this process) with its modules: sets
    // the modules up for the stage and returns the task body.
    using Bind = std::function<Task(ModuleSet &modules)>;
    // Told the units done so far after each task (in this process) or as the
    // workers report them.
    using Report = std::function<void(double units_done)>;

    // Runs everything in this process on modules.
    explicit Coprocessors(ModuleSet &modules);
    // Forks up to `workers` processes per stage, each loading its modules from
    // module_directory (empty: the usual places). workers >= 2.
    Coprocessors(int workers, std::string module_directory);

    int workers() const { return workers_; }
    bool in_process() const { return modules_ != nullptr; }
    // Where a stage's result planes go: memory of this process alone when the work
    // runs here, else memory the workers forked later write into.
    Plane::Memory result_memory() const
    {
        return in_process() ? Plane::Memory::private_to_process : Plane::Memory::shared;
    }
    // This process's modules when in_process(), else null.
    ModuleSet *modules() const { return modules_; }

    // Runs tasks 0 .. count - 1, each once. Throws Error when a task throws (its
    // message) or a worker dies; every worker has ended before it returns or throws.
    void run(int count, const Bind &bind, const Report &report = {});

private:
    ModuleSet *modules_ = nullptr;
    int workers_ = 1;
    std::string module_directory_;
};

// The number of processors this process may use (at least 1).
int available_processors();

} // namespace imageops

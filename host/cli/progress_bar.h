// A progress bar on standard error, shown only on a terminal and only once a job
// has run for a moment.
#pragma once

#include <chrono>
#include <string>

namespace imageops::cli {

class ProgressBar {
public:
    ProgressBar(std::string label, bool enabled);
    ~ProgressBar();
    void update(double fraction);
    // Takes the bar off the terminal, so that a message can be printed; it comes
    // back with the next update.
    void clear();

private:
    std::string label_;
    bool enabled_;
    bool shown_ = false;
    int last_ = -1;
    std::chrono::steady_clock::time_point start_;
};

} // namespace imageops::cli

/*
 * Draws a one-line progress bar on standard error and rewrites it in place with a carriage return.
 * Nothing is drawn unless the bar is enabled and standard error is a terminal, nor before 400 ms
 * have passed since construction. The destructor erases the line.
 */
#include "progress_bar.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace imageops::cli {

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled && isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now())
{
}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::clear()
{
    // Returns to the start of the line and erases it. last_ is reset so the next update redraws
    // even at the same percent.
    if (shown_)
        std::fputs("\r\033[K", stderr);
    shown_ = false;
    last_ = -1;
}

void ProgressBar::update(double fraction)
{
    if (!enabled_)
        return;
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(400))
        return;
    int percent = static_cast<int>(fraction * 100);
    if (percent == last_)
        return;
    last_ = percent;
    shown_ = true;
    constexpr int width = 30;
    // Example: fraction 0.374 gives 37 percent and 37 * 30 / 100 = 11 filled cells. These print as
    // 11 '#' taken from the 30-character string, then 19 padding spaces.
    int filled = percent * width / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled, "##############################",
                 width - filled, "", percent);
    std::fflush(stderr);
}

} // namespace imageops::cli

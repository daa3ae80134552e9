// What the stand-in does when a program image goes wrong: the host would otherwise
// poll its block forever, so the process ends with a message that names the image.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

// Writes "quon: program image <image>: <cause> at 0x<pc>" to standard error and
// aborts.
[[noreturn]] void image_fault(const std::string &image, const std::string &cause, uint32_t pc);

// The cause of a CPU exception by its number, as the engine reports it.
std::string exception_cause(uint32_t exception);

} // namespace standin

/*
 * Reports a fault in a program image and ends the process. image_fault prints the image's name,
 * the cause and the program counter to standard error, flushes it so the message is written before
 * the abort, then aborts. exception_cause turns the engine's exception number into that cause
 * text.
 */
#include "fault.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

void image_fault(const std::string &image, const std::string &cause, uint32_t pc)
{
    std::fprintf(stderr, "quon: program image %s: %s at 0x%x\n", image.c_str(), cause.c_str(), pc);
    std::fflush(stderr);
    std::abort();
}

std::string exception_cause(uint32_t exception)
{
    // The engine numbers the core's exceptions in this order.
    switch (exception) {
    case 12: return "address error on load (unaligned or kernel address)";
    case 13: return "address error on store (unaligned or kernel address)";
    case 15: return "bus error on instruction fetch";
    case 17: return "syscall instruction";
    case 18: return "break instruction";
    case 19: return "coprocessor unusable";
    case 20: return "reserved instruction";
    case 21: return "integer overflow";
    case 22: return "trap";
    case 23: return "floating-point exception";
    case 28: return "bus error on data access";
    // Numbers without a listed cause are still reported, by their value.
    default: return "CPU exception " + std::to_string(exception);
    }
}

} // namespace standin

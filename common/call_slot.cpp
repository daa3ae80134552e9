/*
 * Defines this module's single call-slot flag, which call_slot sets and clears.
 */
#include "call_slot.h"

namespace module_calls {

// Starts clear, so the first call finds the slot free.
std::atomic_flag in_call = ATOMIC_FLAG_INIT;

} // namespace module_calls

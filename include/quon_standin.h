/* What the stand-in access library (standin/quon.so) offers beyond the four
 * operations of quon.h: the state value of a block the coprocessor owns, and
 * counters of what the emulated coprocessor executes, for the benchmarks.
 *
 * Counting is off by default: its hooks slow the engine several times over. */
#ifndef QUON_STANDIN_H
#define QUON_STANDIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* quon_send stores this in the state word of a block it has taken; the block
 * comes back with its tag. It is neither 0 nor any tag the modules use. */
#define QUON_STANDIN_BUSY 0x7fffffff

/* Counts the exchanges started from now on (nonzero) or stops counting (0). An
 * exchange started while counting was off is not counted. */
void quon_set_counting(int on);

/* The instructions and the stores the coprocessor executed in the last counted
 * exchange that has completed, from quon_start to the end of quon_stop: the
 * image's set-up, every block and its way to the idle loop. Stores count every
 * store instruction (sb, sh, sw, sdc1, ...), each once. Both are 0 before the
 * first counted exchange completes. Either pointer may be null. */
void quon_read_counters(uint64_t *instructions, uint64_t *stores);

/* The time, in nanoseconds, the caller's thread spent running the coprocessor in
 * the last exchange that has completed, counted or not: the emulated work of the
 * image and the driving of the block protocol. It is read from the monotonic clock
 * (the thread's processor-time clock costs a system call per block), so it is
 * processor time on a machine with a core free for the thread. 0 before the first
 * exchange completes. */
uint64_t quon_read_engine_time(void);

/* Describes the emulator engine behind the stand-in in one line: its version and
 * whether a guest store stays on the engine's inline path (it costs about what a
 * load does) or leaves it for the slow one, as timed on a short probe loop the
 * first time this is called. Writes at most `size` bytes including the final zero
 * when `text` is not null, and returns the line's length. */
int quon_describe_engine(char *text, int size);

typedef void quon_set_counting_fn(int on);
typedef void quon_read_counters_fn(uint64_t *instructions, uint64_t *stores);
typedef int quon_describe_engine_fn(char *text, int size);
typedef uint64_t quon_read_engine_time_fn(void);

#ifdef __cplusplus
}
#endif

#endif

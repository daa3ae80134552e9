/* A stand-in for the access library that only counts: built several times, with
 * and without some of the operations, so that the binding can be tried against
 * each kind of library. The tests reach its counters and its quon_test answer
 * through the exported variables. */
#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int fake_quon_test_result = 1;
EXPORT int fake_quon_test_calls = 0;

#ifndef FAKE_WITHOUT_START
EXPORT void *quon_start(const void *image, const void *args, int args_len)
{
    (void)image;
    (void)args;
    (void)args_len;
    return NULL;
}
#endif

#ifndef FAKE_WITHOUT_SEND
EXPORT void *quon_send(void *block)
{
    return block;
}
#endif

#ifndef FAKE_WITHOUT_STOP
EXPORT void quon_stop(void)
{
}
#endif

#ifndef FAKE_WITHOUT_TEST
EXPORT int quon_test(void)
{
    ++fake_quon_test_calls;
    return fake_quon_test_result;
}
#endif

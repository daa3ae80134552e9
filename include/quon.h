/* The coprocessor access library as the modules, the stand-in and the tests see it.
 *
 * A module does not link against the library: it binds the four operations at run
 * time and keeps them in exported pointers of the same names (common/binding.h).
 * Such a translation unit defines QUON_BOUND_BY_POINTERS before including this
 * header, so that only the types are declared here.
 */
#ifndef QUON_H
#define QUON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One transfer block. The library owns it and its buffer; the host writes a block
 * only between receiving it free and passing it to quon_send. All words are in host
 * byte order. */
typedef struct xfer_block {
    volatile int32_t state; /* 0: free for the host; otherwise the tag it was sent with */
    uint32_t buffer;        /* address of the 2048-byte buffer, 8-byte aligned, below 4 GiB */
    int32_t reserved;       /* never touched by the modules */
    int32_t rows;           /* rows in the block */
    int32_t width;          /* bytes or columns per row */
    int32_t first;          /* written by hscale, vscale and skew */
    int32_t pitch;          /* written by hscale: byte distance between buffer rows */
} xfer_block;

/* Values of xfer_block.state. A block sent with a tag comes back with the same tag;
 * any other non-zero value means the coprocessor side still owns it. */
enum {
    QUON_STATE_FREE = 0,
    QUON_TAG_ROWS = 1,        /* biplex, fullkern, edgelift, inkmap: rows to process */
    QUON_TAG_RECORD = 1,      /* hscale, vscale: a batch record */
    QUON_TAG_DATA = 2,        /* hscale, vscale: source rows to process */
    QUON_TAG_ROW_GOES_ON = 2, /* skew: the row continues in a later block */
    QUON_TAG_ROW_ENDS = 3     /* skew: this block ends its row */
};

enum {
    QUON_BUFFER_BYTES = 2048,
    QUON_MAX_ARGS_BYTES = 520,
    QUON_IMAGE_LOAD_ADDRESS = 0x2000,
    QUON_IMAGE_HEADER_WORDS = 4,
    QUON_IMAGE_TRAILER_WORDS = 4
};

/* The program image trailer: an idle loop (branch to itself, delay slot), then two
 * words and a break. Every image's last four code words. */
#define QUON_TRAILER_IDLE 0x1000ffffu
#define QUON_TRAILER_BREAK 0x0000000du

typedef xfer_block *quon_start_fn(const void *image, const void *args, int args_len);
typedef xfer_block *quon_send_fn(xfer_block *block);
typedef void quon_stop_fn(void);
typedef int quon_test_fn(void);

#ifndef QUON_BOUND_BY_POINTERS
xfer_block *quon_start(const void *image, const void *args, int args_len);
xfer_block *quon_send(xfer_block *block);
void quon_stop(void);
int quon_test(void);
#endif

#ifdef __cplusplus
}
#endif

#endif

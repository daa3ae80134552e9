// An area walked in batches of rows and, within each batch, strips of columns: the
// counters of the send side (v, w) and of the read-back side (u, k), and the block
// words rows and width that carry each strip's size to the image and back.
//
// The module's strips are a type with two named members:
//   void place_strip(uint8_t *buffer, int v, int w, int rows, int len);
//       output rows v .. v + rows - 1, columns w .. w + len - 1 into a free buffer
//   void take_strip(const uint8_t *buffer, int u, int k, int rows, int len);
//       a returned buffer's results for the same rows and columns to the destination
// A strip_batches is the batches of block_loop::run.
#pragma once

#include "block_state.h"

#include <cstdint>

template <typename Strips>
class strip_batches {
public:
    // batch_rows: output rows per batch; strip: columns of a full strip; lead: columns
    // of each batch's first strip when it is shorter (0: none).
    strip_batches(Strips &strips, int width, int height, int batch_rows, int strip, int lead)
        : strips_(strips), width_(width), height_(height), batch_rows_(batch_rows), strip_(strip), lead_(lead)
    {
    }

    bool all_back() const { return u_ >= height_; }
    bool more_to_send() const { return v_ < height_; }

    void place(xfer_block *block)
    {
        const int rows = height_ - v_ < batch_rows_ ? height_ - v_ : batch_rows_;
        const int len = lead_ != 0 && w_ == 0 ? lead_ : (width_ - w_ < strip_ ? width_ - w_ : strip_);
        block->rows = rows;
        block->width = len;
        strips_.place_strip(quon::buffer_of(block), v_, w_, rows, len);
        w_ += len;
        if (w_ == width_) {
            w_ = 0;
            v_ += rows;
        }
    }

    void take_back(const xfer_block *block)
    {
        const int rows = block->rows;
        const int len = block->width;
        strips_.take_strip(quon::buffer_of(block), u_, k_, rows, len);
        k_ += len;
        if (k_ == width_) {
            k_ = 0;
            u_ += rows;
        }
    }

private:
    Strips &strips_;
    const int width_, height_, batch_rows_, strip_, lead_;
    int v_ = 0; // first output row of the next batch to send
    int w_ = 0; // first column of the next strip to send
    int u_ = 0; // first output row of the batch being received
    int k_ = 0; // columns of that batch received so far
};

// Memory for tests that sits against inaccessible pages, so that a read or write
// just outside what a function may touch faults instead of passing unnoticed.
//
// A plane is one contiguous run of bytes from its first readable byte (top margin
// row, left margin column) to its last (bottom margin row, right margin column). Only
// the two ends of that run can touch a guard page: the bytes between one row's right
// margin and the next row's left margin lie inside the run and stay accessible. They
// (and any other byte outside the area) are filled with a pattern, so that
// untouched_outside_area() tells whether a function wrote where it must not.
//
// Exact placement: the chosen end (by default the last readable byte) lies right
// against its guard page. A plane can be asked for a residue of its first pixel's
// address mod 8 instead; the chosen end then lies within 7 bytes of its guard page,
// and those slack bytes are pattern-filled and checked like the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace test_support {

// A readable run of bytes inside an mmap'd region, with a PROT_NONE page before
// and after it. Moves but does not copy.
class GuardedMapping {
public:
    // `bytes` accessible bytes; `lead` is the distance from the page boundary after
    // the leading guard to the first byte (so the run starts right after the guard
    // when lead is 0). With low_4gib the pages are mapped below 4 GiB.
    GuardedMapping(std::size_t bytes, std::size_t lead, bool low_4gib = false);
    ~GuardedMapping();
    GuardedMapping(GuardedMapping &&other) noexcept;
    GuardedMapping &operator=(GuardedMapping &&other) noexcept;
    GuardedMapping(const GuardedMapping &) = delete;
    GuardedMapping &operator=(const GuardedMapping &) = delete;

    uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }
    // The whole accessible span between the two guard pages (data() lies inside it).
    uint8_t *span_begin() const { return span_; }
    std::size_t span_size() const { return span_size_; }

private:
    void release();
    uint8_t *base_ = nullptr;
    std::size_t mapped_ = 0;
    uint8_t *span_ = nullptr;
    std::size_t span_size_ = 0;
    uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

enum class Exact { start, end };

inline void PrintTo(Exact exact, std::ostream *os)
{
    *os << (exact == Exact::start ? "guard before" : "guard after");
}

// Pattern byte for the accessible bytes a test has not filled, a function of the
// address so that a shifted copy of it is told from the original.
uint8_t guard_pattern(const void *address);

// N bytes whose end (or start) lies exactly against a guard page. The bytes are
// set to guard_pattern; the span between the guards outside the N bytes as well.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t bytes, Exact exact = Exact::end);
    uint8_t *data() const { return map_.data(); }
    std::size_t size() const { return map_.size(); }
    uint8_t &operator[](std::size_t i) const { return map_.data()[i]; }
    // True when no accessible byte outside the N bytes differs from the pattern.
    bool untouched_outside() const;

private:
    GuardedMapping map_;
};

struct Margins {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// An image area of width x height pixels with the given row stride, readable (and
// writable) over the area and its margins.
class GuardedPlane {
public:
    // residue < 0: the `exact` end lies right against its guard page, and the first
    // pixel falls where it falls. residue 0..7: the first pixel's address is that
    // mod 8 and the `exact` end lies within 7 bytes of its guard page.
    GuardedPlane(int width, int height, int stride, Margins margins = {}, int residue = -1,
                 Exact exact = Exact::end);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    const Margins &margins() const { return margins_; }

    // The area's first pixel (row 0, column 0).
    uint8_t *origin() const { return origin_; }
    // Any pixel of the area or its margins: row -top .. height+bottom-1,
    // column -left .. width+right-1.
    uint8_t *at(int row, int col) const { return origin_ + static_cast<std::ptrdiff_t>(row) * stride_ + col; }
    uint8_t &operator()(int row, int col) const { return *at(row, col); }

    // First and one-past-last readable byte of the run.
    uint8_t *readable_begin() const { return map_.data(); }
    uint8_t *readable_end() const { return map_.data() + map_.size(); }

    // Writes value(row, col) over the area and its margins and remembers the result
    // as the plane's reference for untouched_outside_area().
    void fill(const std::function<uint8_t(int row, int col)> &value);
    // Deterministic pseudo-random content over the area and its margins.
    void fill_random(uint32_t seed);
    // Takes the current content as the reference (after writing it by hand).
    void remember();

    // The area's pixels, row by row (width x height bytes).
    std::vector<uint8_t> area() const;
    // True when every accessible byte outside the area (margins, bytes between rows,
    // slack) still holds what it held at the last fill()/remember().
    bool untouched_outside_area() const;
    // True when no accessible byte at all changed since the last fill()/remember().
    bool untouched() const;

private:
    bool in_area(const uint8_t *p) const;
    int width_, height_, stride_;
    Margins margins_;
    GuardedMapping map_;
    uint8_t *origin_ = nullptr;
    std::vector<uint8_t> reference_; // the whole span between the guards
};

} // namespace test_support

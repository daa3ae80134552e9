/*
 * Builds test memory whose accessible bytes lie between PROT_NONE pages. GuardedMapping maps the
 * span plus one guard page on each side, protects both guards and fills the span with
 * guard_pattern. GuardedBuffer and GuardedPlane each own one mapping and only choose the lead that
 * places their bytes inside the span; for Exact::end a buffer's lead is round_up(bytes) - bytes,
 * so 100 bytes with 4096-byte pages start at lead 3996 and end against the trailing guard.
 * GuardedPlane copies the whole span into reference_ at construction, fill() and remember(), and
 * later compares the live span with that copy.
 */
#include "guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace test_support {

namespace {

std::size_t page_size()
{
    // Read from the system once and reused by every later call.
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_up_to_pages(std::size_t bytes)
{
    const std::size_t page = page_size();
    const std::size_t pages = (bytes + page - 1) / page;
    // A zero-byte request still gets one page, so the span is never empty; with 4096-byte pages,
    // 5000 bytes round up to 8192.
    return (pages == 0 ? 1 : pages) * page;
}

int mod8(std::ptrdiff_t v)
{
    // C++ % keeps the dividend's sign, so adding 8 brings a negative remainder into 0..7: mod8(-3)
    // is (-3 + 8) % 8 = 5.
    return static_cast<int>(((v % 8) + 8) % 8);
}

} // namespace

uint8_t guard_pattern(const void *address)
{
    // Only the low 32 bits of the address are used; the shift, xor and multiply mix them, and the
    // top 8 bits of the product become the pattern byte.
    auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    a ^= a >> 7;
    a *= 0x9e3779b1u;
    return static_cast<uint8_t>(a >> 24);
}

GuardedMapping::GuardedMapping(std::size_t bytes, std::size_t lead, bool low_4gib)
{
    const std::size_t page = page_size();
    span_size_ = round_up_to_pages(lead + bytes);
    // Span plus a leading and a trailing guard page; base_ is the leading guard.
    mapped_ = span_size_ + 2 * page;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (low_4gib)
        flags |= MAP_32BIT;
    void *p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error("guarded memory: mmap of " + std::to_string(mapped_) + " bytes failed");
    base_ = static_cast<uint8_t *>(p);
    span_ = base_ + page;
    // A throwing constructor gets no destructor call, so the pages are unmapped here before the
    // throw.
    if (mprotect(base_, page, PROT_NONE) != 0 || mprotect(span_ + span_size_, page, PROT_NONE) != 0) {
        release();
        throw std::runtime_error("guarded memory: mprotect of a guard page failed");
    }
    data_ = span_ + lead;
    size_ = bytes;
    // Every span byte starts as its pattern, data_ included; callers that need other content
    // overwrite it.
    for (std::size_t i = 0; i < span_size_; ++i)
        span_[i] = guard_pattern(span_ + i);
}

GuardedMapping::~GuardedMapping()
{
    release();
}

void GuardedMapping::release()
{
    if (base_ != nullptr)
        munmap(base_, mapped_);
    base_ = nullptr;
}

GuardedMapping::GuardedMapping(GuardedMapping &&other) noexcept
{
    *this = std::move(other);
}

GuardedMapping &GuardedMapping::operator=(GuardedMapping &&other) noexcept
{
    if (this != &other) {
        release();
        base_ = other.base_;
        mapped_ = other.mapped_;
        span_ = other.span_;
        span_size_ = other.span_size_;
        data_ = other.data_;
        size_ = other.size_;
        // Only base_ is cleared in the source, because release() looks at nothing else; the
        // moved-from object's destructor then unmaps nothing.
        other.base_ = nullptr;
    }
    return *this;
}

// ---------------------------------------------------------------------------

GuardedBuffer::GuardedBuffer(std::size_t bytes, Exact exact)
    : map_(bytes, exact == Exact::start ? 0 : round_up_to_pages(bytes) - bytes)
{
}

bool GuardedBuffer::untouched_outside() const
{
    for (uint8_t *p = map_.span_begin(); p != map_.span_begin() + map_.span_size(); ++p) {
        // The buffer's own bytes are skipped; every other span byte must still hold the pattern
        // the constructor wrote.
        const bool inside = p >= map_.data() && p < map_.data() + map_.size();
        if (!inside && *p != guard_pattern(p))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

namespace {

std::size_t run_length(int width, int height, int stride, const Margins &m)
{
    const long rows = static_cast<long>(m.top) + height + m.bottom;
    const long cols = static_cast<long>(m.left) + width + m.right;
    if (rows <= 0 || cols <= 0)
        return 0;
    // The run covers full strides for every row but the last, plus the last row's columns. With
    // 10x4, stride 32 and margins {1,1,2,2}: 6 rows and 14 columns give 5 * 32 + 14 = 174 bytes.
    return static_cast<std::size_t>((rows - 1) * stride + cols);
}

// Distance from the span's start to the run's first byte.
std::size_t run_lead(std::size_t len, std::ptrdiff_t origin_offset, int residue, Exact exact)
{
    // The span start is page aligned, so origin = span + lead + origin_offset has the residue when
    // lead = mod8(residue - origin_offset). Example: residue 7 and origin_offset 4 * 64 + 4 = 260
    // give lead mod8(-253) = 3, and 263 % 8 = 7.
    if (exact == Exact::start) {
        if (residue < 0)
            return 0;
        return static_cast<std::size_t>(mod8(residue - origin_offset));
    }
    // The run ends slack bytes before the span's end. The origin is then at span + R - slack - len
    // + origin_offset, where R is a page multiple, which gives this slack. For 8x2, stride 8,
    // residue 1: len 16, slack mod8(-17) = 7, lead 4096 - 23 = 4073, and 4073 % 8 = 1.
    std::size_t slack = 0;
    if (residue >= 0)
        slack = static_cast<std::size_t>(mod8(origin_offset - static_cast<std::ptrdiff_t>(len) - residue));
    return round_up_to_pages(len + slack) - len - slack;
}

} // namespace

GuardedPlane::GuardedPlane(int width, int height, int stride, Margins margins, int residue, Exact exact)
    : width_(width), height_(height), stride_(stride), margins_(margins),
      map_(run_length(width, height, stride, margins),
           run_lead(run_length(width, height, stride, margins),
                    static_cast<std::ptrdiff_t>(margins.top) * stride + margins.left, residue, exact))
{
    // Checked only after map_ has been built from these values; if this throws, the fully built
    // map_ is still destroyed and unmapped.
    if (width < 0 || height < 0 || stride < margins.left + width + margins.right || residue > 7)
        throw std::invalid_argument("GuardedPlane: stride must cover the margins and the width");
    // The same origin_offset that run_lead used: top margin rows and left margin columns past the
    // run's first byte.
    origin_ = map_.data() + static_cast<std::ptrdiff_t>(margins.top) * stride + margins.left;
    // The first reference is the span as the constructor left it, all pattern bytes.
    remember();
}

bool GuardedPlane::in_area(const uint8_t *p) const
{
    if (width_ == 0 || height_ == 0 || p < origin_)
        return false;
    const std::ptrdiff_t off = p - origin_;
    // Quotient gives the row and remainder the column. With stride 32 and width 10, origin + 70 is
    // row 2, column 6 (inside), and origin + 20 is row 0, column 20, between rows (outside).
    return off / stride_ < height_ && off % stride_ < width_;
}

void GuardedPlane::fill(const std::function<uint8_t(int row, int col)> &value)
{
    // Only the area and its margins are written; the bytes between rows keep their pattern.
    for (int r = -margins_.top; r < height_ + margins_.bottom; ++r)
        for (int c = -margins_.left; c < width_ + margins_.right; ++c)
            *at(r, c) = value(r, c);
    remember();
}

void GuardedPlane::fill_random(uint32_t seed)
{
    // A xorshift step per call, in fill's row-major order, so one seed always yields the same
    // content; each byte is bits 8..15 of the state.
    uint32_t s = seed * 2654435761u + 1;
    fill([&](int, int) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<uint8_t>(s >> 8);
    });
}

void GuardedPlane::remember()
{
    // Copies the whole span, so lead and slack bytes are compared as well as the run.
    reference_.assign(map_.span_begin(), map_.span_begin() + map_.span_size());
}

std::vector<uint8_t> GuardedPlane::area() const
{
    std::vector<uint8_t> out;
    out.reserve(static_cast<std::size_t>(width_) * height_);
    for (int r = 0; r < height_; ++r)
        out.insert(out.end(), at(r, 0), at(r, 0) + width_);
    return out;
}

bool GuardedPlane::untouched_outside_area() const
{
    for (std::size_t i = 0; i < reference_.size(); ++i) {
        const uint8_t *p = map_.span_begin() + i;
        // A changed byte fails the check only outside the area; area bytes may change freely.
        if (*p != reference_[i] && !in_area(p))
            return false;
    }
    return true;
}

bool GuardedPlane::untouched() const
{
    // Compares every span byte, the area's bytes included.
    return std::memcmp(reference_.data(), map_.span_begin(), reference_.size()) == 0;
}

} // namespace test_support

// What every module's fuzz case shares: drawing values from the fuzzer's bytes, a
// module loaded once per process, one exchange against the recording double with a
// model that writes into every returned buffer, and the checks that hold for every
// call within the caller's limits.
//
// A fuzz case is a plain function `int fuzz_<module>(const uint8_t *, size_t)`. Built
// with FUZZ_LIBFUZZER_ENTRY it is also the libFuzzer entry point; the robustness tests
// link the same cases and replay the committed corpus under ctest.
#pragma once

#include "image_ops_entries.h"
#include "guarded_memory.h"
#include "recording_double.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <algorithm>
#include <chrono>

namespace fuzz {

// Where a broken guarantee goes: the fuzzer build aborts (so libFuzzer keeps the
// input), the replay throws (so the test names the file and goes on).
inline bool throw_on_failure = false;

[[noreturn]] inline void fail(const std::string &what)
{
    if (throw_on_failure)
        throw std::runtime_error(what);
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void require(bool ok, const std::string &what)
{
    if (!ok)
        fail(what);
}

// Values drawn from the input bytes, front to back. When the bytes run out every
// draw gives its lowest value, so a short input is a small, plain case.
class Draw {
public:
    Draw(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    // lo .. hi, both included.
    int range(int lo, int hi)
    {
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        // As few bytes as the span needs, so that a byte of the input keeps its
        // meaning when the fuzzer changes another.
        const int bytes = span <= 256 ? 1 : span <= 65536 ? 2 : 4;
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | byte();
        return static_cast<int>(lo + static_cast<int64_t>(v % span));
    }
    bool chance(int one_in) { return range(0, one_in - 1) == 0; }
    int16_t int16() { return static_cast<int16_t>(range(0, 65535)); }
    int32_t int32() { return static_cast<int32_t>(word()); }
    // A plane placement: -1 (its exact end right against the guard page) or a
    // residue of its first pixel mod 8.
    int residue() { return chance(2) ? -1 : range(0, 7); }
    test_support::Exact exact() { return chance(2) ? test_support::Exact::start : test_support::Exact::end; }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// A plane placed by drawn residue and exact end (drawn in that order).
inline test_support::GuardedPlane plane(Draw &d, int width, int height, int stride, test_support::Margins margins = {})
{
    const int residue = d.residue();
    const test_support::Exact exact = d.exact();
    return test_support::GuardedPlane(width, height, stride, margins, residue, exact);
}

inline int round_up(int v, int m)
{
    return (v + m - 1) / m * m;
}

// A module opened once per process: its statics carry over from case to case, as
// they do in a host application that calls init and its entry again and again.
inline const test_support::LoadedModule &module(const char *path)
{
    static std::map<std::string, std::unique_ptr<test_support::LoadedModule>> loaded;
    auto &slot = loaded[path];
    if (!slot)
        slot = std::make_unique<test_support::LoadedModule>(path);
    return *slot;
}

// Margins and stride that depend on the first pixel's address mod 8.
struct Layout {
    test_support::Margins margins;
    int stride;
};

// A plane whose margins depend on its first pixel's residue mod 8, with the `exact`
// end of its readable run right against the guard page: the residue falls out of
// the placement, so each residue is tried until the placement agrees with the
// layout made for it. When none agrees, the plane is placed by residue (its exact
// end then lies within 7 bytes of the guard page).
inline std::unique_ptr<test_support::GuardedPlane> residue_plane(int width, int height,
                                                                 const std::function<Layout(int residue)> &layout_of,
                                                                 test_support::Exact exact, int fallback_residue)
{
    for (int r = 0; r < 8; ++r) {
        const Layout l = layout_of(r);
        auto plane = std::make_unique<test_support::GuardedPlane>(width, height, l.stride, l.margins, -1, exact);
        if (static_cast<int>(reinterpret_cast<uintptr_t>(plane->origin()) % 8) == r)
            return plane;
    }
    const Layout l = layout_of(fallback_residue);
    return std::make_unique<test_support::GuardedPlane>(width, height, l.stride, l.margins, fallback_residue, exact);
}

// What a program image might leave in a buffer: results over everything past the
// first 8 bytes (the shift word or header the module wrote stays as it was).
inline void plausible_results(const test_support::SentBlock &sent, uint8_t *buffer)
{
    for (int i = 8; i < QUON_BUFFER_BYTES; ++i)
        buffer[i] = static_cast<uint8_t>(uint32_t(sent.tag) * 31 + uint32_t(sent.rows) * 7 + uint32_t(i));
}

// One exchange (or none) of a module against a fresh recording double.
struct Exchange {
    test_support::RecordingDouble quon;
    explicit Exchange(const test_support::LoadedModule &m)
    {
        quon.inject(m);
        quon.set_model(plausible_results);
    }

    // Sometimes keeps every sent block busy for a while on the double's own thread,
    // so that the entry polls blocks the coprocessor side still owns and fills one
    // block while the other is out. Drawn last, just before the call.
    void maybe_hold_blocks(Draw &d)
    {
        if (d.range(0, 3) == 3) // not when the input has run out: plain cases stay plain
            quon.set_busy(std::chrono::microseconds(d.range(1, 200)));
    }

    // Checks that hold after every entry call: the protocol was kept, nothing was
    // written before either buffer, every started exchange was stopped, and every
    // block passes the module's own check of its words.
    void check(const std::function<void(const test_support::SentBlock &)> &block_ok) const
    {
        for (const std::string &e : quon.errors())
            fail("access library misused: " + e);
        require(quon.buffers_fenced(), "a module wrote before a transfer buffer");
        require(quon.stop_count() == static_cast<int>(quon.starts().size()), "an exchange was not stopped");
        for (const test_support::SentBlock &s : quon.sent())
            block_ok(s);
    }
};

// init of a resampling module (hscale, vscale): a tap count, now and then out of
// range, and 64 phases of taps read from a guarded buffer. Counts below 1, and only
// those, must be refused; entry is null after a refusal.
struct ResamplerInit {
    int tap_count;
    void *entry;
};

inline ResamplerInit init_resampler(Draw &d, const test_support::LoadedModule &m)
{
    const int tap_count = d.chance(8) ? d.range(-2, 12) : d.range(1, 8);
    test_support::GuardedBuffer taps(static_cast<size_t>(64 * std::max(tap_count, 1)), d.exact());
    for (size_t i = 0; i < taps.size(); ++i)
        taps[i] = d.byte();
    void *entry = m.sym<scale_init_fn>("init")(tap_count, reinterpret_cast<const int16_t *>(taps.data()));
    require((entry != nullptr) == (tap_count >= 1), "init's answer for tap count " + std::to_string(tap_count));
    return {tap_count, entry};
}

// Positions for the resampling modules, between lo and hi: rising by small steps
// (what a scale map gives, up to spans past a buffer), falling, or anywhere.
inline std::vector<int16_t> draw_positions(Draw &d, int n, int lo, int hi)
{
    std::vector<int16_t> positions(static_cast<size_t>(n));
    const int mode = d.range(0, 3);
    int at = d.range(lo, hi);
    const int most = mode == 1 ? 12 : 3;
    for (int16_t &p : positions) {
        if (mode == 3)
            at = d.range(lo, hi);
        else if (mode == 2)
            at = std::max(lo, at - d.range(0, most));
        else
            at = std::min(hi, at + d.range(0, most));
        p = static_cast<int16_t>(at);
    }
    return positions;
}

inline std::vector<uint8_t> draw_phases(Draw &d, int n)
{
    std::vector<uint8_t> phases(static_cast<size_t>(n));
    for (uint8_t &p : phases)
        p = static_cast<uint8_t>(d.range(0, 31));
    return phases;
}

inline std::string block_text(const test_support::SentBlock &s)
{
    return "block tag " + std::to_string(s.tag) + " rows " + std::to_string(s.rows) + " width " +
           std::to_string(s.width) + " first " + std::to_string(s.first) + " pitch " + std::to_string(s.pitch);
}

} // namespace fuzz

#ifdef FUZZ_LIBFUZZER_ENTRY
#define FUZZ_ENTRY(fn)                                                                                                 \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fn(data, size); }
#else
#define FUZZ_ENTRY(fn)
#endif

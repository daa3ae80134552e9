// The shift word of a call and the full-strip row placements that go with it.
#include "row_copy.h"
#include "shift_word.h"

#include "guarded_area.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr shift_word strip_noshift = {{8, 8, 0, 0}};

std::string bytes_of(shift_word w)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", w.b[0], w.b[1], w.b[2], w.b[3]);
    return text;
}

TEST(ShiftWord, FollowsTheStripStartsOfEvenAndOddRows)
{
    struct Case {
        const char *what;
        uintptr_t src, dst;
        int src_stride, dst_stride, half;
        shift_word expected;
    };
    // Addresses are chosen so that the strip starts P (first input row) and D (first
    // output row) and the strides fall on each row of the table.
    const Case cases[] = {
        {"stride 0 mod 8, P 0 mod 8", 0x10000, 0x20000, 1024, 1024, 1, {{8, 8, 0, 0}}},
        {"stride 4 mod 8, P 4 mod 8", 0x10000, 0x20000, 1028, 1024, 1, {{12, 8, 0, 0}}},
        {"stride 4 mod 8, P 0 mod 8 (two rows above)", 0x10000, 0x20000, 1028, 1024, 2, {{8, 12, 0, 0}}},
        {"stride 0 mod 8, P 4 mod 8", 0x10004, 0x20004, 1024, 1024, 3, {{12, 12, 4, 4}}},
        {"output: stride 4 mod 8, D 0 mod 8", 0x10000, 0x20000, 1024, 1028, 4, {{8, 8, 0, 4}}},
        {"output: stride 4 mod 8, D 4 mod 8", 0x10004, 0x20004, 1024, 1028, 1, {{12, 12, 4, 0}}},
        {"lead of 3 brings src 1 mod 8 to 4 mod 8", 0x10001, 0x20001, 1024, 1024, 1, {{12, 12, 4, 4}}},
        {"lead of 3 brings src 5 mod 8 to 0 mod 8", 0x10005, 0x20005, 1024, 1028, 2, {{8, 8, 0, 4}}},
        {"negative stride: the row above lies further on", 0x10000, 0x20000, -1028, -1028, 1, {{12, 8, 0, 4}}},
        {"src 1 and dst 2 mod 4: output bytes stay as noshift", 0x10001, 0x20002, 1024, 1028, 1, {{12, 12, 0, 0}}},
        {"src 1 and dst 2 mod 4, other dst stride", 0x10001, 0x20006, 1028, 1024, 1, {{8, 12, 0, 0}}},
        {"src 0 and dst 3 mod 4", 0x10004, 0x20003, 1024, 1028, 1, {{12, 12, 0, 0}}},
    };
    for (const Case &c : cases) {
        int lead = lead_columns(c.src, 100, 4);
        shift_word w = make_shift_word(c.src, c.dst, c.src_stride, c.dst_stride, c.half, lead, strip_noshift);
        EXPECT_EQ(bytes_of(w), bytes_of(c.expected)) << c.what;
    }
}

TEST(ShiftWord, StartsFromTheModulesNoshift)
{
    // Another default: a shifted class is 4 bytes past the default, an unshifted one
    // and the output bytes of differing phases keep it.
    constexpr shift_word other = {{8, 8, 8, 8}};
    EXPECT_EQ(bytes_of(make_shift_word(0x10000, 0x20000, 1028, 1028, 1, 0, other)), "0c 08 08 0c");
    EXPECT_EQ(bytes_of(make_shift_word(0x10000, 0x20001, 1028, 1028, 1, 0, other)), "0c 08 08 08");
}

TEST(ShiftWord, LeadColumnsStopAtTheNextBoundaryOrTheWidth)
{
    struct Case {
        uintptr_t src;
        int width, align, lead;
    };
    const Case cases[] = {
        {0x1000, 100, 4, 0}, {0x1001, 100, 4, 3}, {0x1002, 100, 4, 2}, {0x1003, 100, 4, 1},
        {0x1001, 2, 4, 2},   {0x1001, 0, 4, 0},   {0x1003, 100, 8, 5}, {0x1008, 100, 8, 0},
        {0x1004, 100, 8, 4}, {0x1007, 1, 8, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lead_columns(c.src, c.width, c.align), c.lead) << "src " << c.src << " width " << c.width
                                                                 << " align " << c.align;
}

// Source bytes p - 4 ... p + 51 against either guard page; the buffer row at the end
// of its area. Column x must land at row byte shift + x, and nothing else be written.
TEST(StripRow, PlacementPutsColumnZeroAtTheShiftByteOfItsPhase)
{
    struct Case {
        int residue, shift, first_written, last_written;
    };
    const Case cases[] = {{0, 8, 4, 59}, {4, 12, 8, 63}};
    for (const Case &c : cases)
        for (bool against_end : {false, true}) {
            GuardedArea source(64), buffer(64);
            source.fill_pattern(static_cast<unsigned>(c.residue));
            uint8_t *p = against_end ? source.end() - 56 + (c.residue == 4 ? 4 : 0)
                                     : source.begin() + (c.residue == 4 ? 4 : 8);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, static_cast<uintptr_t>(c.residue));
            uint8_t *row = buffer.end() - 64;
            buffer.fill(0);
            source.set_read_only(true);
            source.expose_only(p - 4, 56);
            place_strip_row(p, row);
            source.expose_all();
            source.set_read_only(false);
            for (int byte = -64; byte < 64; ++byte) {
                int x = byte - c.shift;
                uint8_t expected = byte >= c.first_written && byte <= c.last_written ? p[x] : 0;
                ASSERT_EQ(row[byte], expected) << "p at " << c.residue << " mod 8, row byte " << byte;
            }
        }
}

// The buffer row against the lower guard page, read-only; the destination against
// either guard. Result column x is taken from row byte shift + x.
TEST(StripRow, TakingReadsResultsFromTheShiftByteOfItsPhase)
{
    for (int residue : {0, 4})
        for (bool against_end : {false, true}) {
            GuardedArea buffer(64), host(64);
            buffer.fill_pattern(static_cast<unsigned>(residue));
            const uint8_t *row = buffer.begin();
            uint8_t *q = against_end ? host.end() - 48 - residue : host.begin() + residue;
            int shift = residue;
            host.fill(0);
            buffer.set_read_only(true);
            buffer.expose_only(row + shift, 48);
            take_strip_row(row, q);
            buffer.expose_all();
            buffer.set_read_only(false);
            for (uint8_t *b = host.begin(); b < host.end(); ++b) {
                ptrdiff_t x = b - q;
                uint8_t expected = x >= 0 && x < 48 ? row[shift + x] : 0;
                ASSERT_EQ(*b, expected) << "q at " << residue << " mod 8, column " << x;
            }
        }
}

// One word serves every full strip of a call: for every phase of src and dst, both
// stride classes and every kernel half-size, each input row of two consecutive strips
// shows column x at its class's shift byte + x, and results left at the output class's
// shift byte reach the destination, by the fast take when src and dst share their
// phase mod 4 and by copyfromzeph from byte 0 otherwise.
TEST(StripRow, OneShiftWordServesEveryRowOfTheCall)
{
    constexpr int rows = 6, margin_rows = 4, width = 110;
    for (int src_stride : {200, 204})
        for (int dst_stride : {200, 204})
            for (int half = 1; half <= 4; ++half)
                for (int src_phase = 0; src_phase < 8; ++src_phase)
                    for (int dst_phase = 0; dst_phase < 8; ++dst_phase) {
                        std::vector<uint64_t> src_store((rows + 2 * margin_rows) * src_stride / 8 + 2);
                        std::vector<uint64_t> dst_store(rows * dst_stride / 8 + 2);
                        auto *src_plane = reinterpret_cast<uint8_t *>(src_store.data());
                        auto *dst_plane = reinterpret_cast<uint8_t *>(dst_store.data());
                        for (size_t i = 0; i < src_store.size() * 8; ++i)
                            src_plane[i] = static_cast<uint8_t>(i * 31 + i / 251);
                        const uint8_t *src = src_plane + margin_rows * src_stride + 8 + src_phase;
                        uint8_t *dst = dst_plane + 8 + dst_phase;
                        auto s = reinterpret_cast<uintptr_t>(src);
                        auto d = reinterpret_cast<uintptr_t>(dst);
                        int lead = lead_columns(s, width, 4);
                        shift_word w = make_shift_word(s, d, src_stride, dst_stride, half, lead, strip_noshift);
                        SCOPED_TRACE(::testing::Message()
                                     << "strides " << src_stride << "/" << dst_stride << " half " << half
                                     << " src at " << src_phase << " dst at " << dst_phase << " mod 8, word "
                                     << bytes_of(w));
                        for (int strip = 0; strip < 2; ++strip) {
                            int column = lead + 48 * strip;
                            alignas(8) uint8_t block[32][64] = {};
                            for (int i = 0; i < rows; ++i) {
                                const uint8_t *p = src + (i - half) * src_stride + column;
                                place_strip_row(p, block[i]);
                                int at = w.b[i % 2];
                                for (int x = -4; x < 52; ++x)
                                    ASSERT_EQ(block[i][at + x], p[x]) << "input row " << i << " column " << x;
                            }
                            for (int r = 0; r < rows; ++r) {
                                int at = w.b[2 + r % 2];
                                for (int x = 0; x < 48; ++x)
                                    block[r][at + x] = static_cast<uint8_t>(r * 48 + x + strip);
                                uint8_t *q = dst + r * dst_stride + column;
                                if (s % 4 == d % 4)
                                    take_strip_row(block[r], q);
                                else
                                    copyfromzeph(block[r], q, 48);
                                for (int x = 0; x < 48; ++x)
                                    ASSERT_EQ(q[x], static_cast<uint8_t>(r * 48 + x + strip))
                                        << "output row " << r << " column " << x;
                            }
                        }
                    }
}

} // namespace

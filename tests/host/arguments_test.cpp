// The command line's values: colours as users write them, and whole numbers
// beyond their range told apart from what is not a whole number.
#include "arguments.h"
#include "commands.h"

#include <gtest/gtest.h>

using namespace imageops;

// Accepted forms: #rrggbb (opaque), #rrggbbaa, none as fully transparent black, and a bare decimal
// grey level (17 gives 17,17,17 opaque); other lengths, non-hex digits, levels outside 0 to 255,
// colour names and exponent forms all throw Error.
TEST(Arguments, ColoursAsHexWithOrWithoutAlphaNoneOrAGreyLevel)
{
    struct Case {
        const char *text;
        Rgba colour;
    } cases[] = {{"#ff0080", {255, 0, 128, 255}}, {"#FF008040", {255, 0, 128, 64}}, {"none", {0, 0, 0, 0}},
                 {"17", {17, 17, 17, 255}},       {"0", {0, 0, 0, 255}}};
    for (const auto &c : cases) {
        Rgba got = cli::parse_colour(c.text);
        EXPECT_EQ((std::array{got.r, got.g, got.b, got.a}), (std::array{c.colour.r, c.colour.g, c.colour.b, c.colour.a}))
            << c.text;
    }
    for (const char *bad : {"", "#ff00", "#ff00801", "#gg0000", "256", "-1", "red", "1e2"})
        EXPECT_THROW(cli::parse_colour(bad), Error) << bad;
}

TEST(Arguments, WholeNumbersOutOfRangeAreTooLargeOrTooSmall)
{
    // The tokens, then the option names that take a value; --jobs=3 shows the joined name=value
    // form being accepted.
    cli::Arguments args({"--width", "2147483647", "--height", "-5", "--amount", "1.5", "--jobs=3"},
                        {"width", "height", "amount", "jobs"}, {});
    auto message = [&](const char *name) {
        try {
            // integer takes the name, the value returned when the option is absent, and an
            // inclusive range: absent gives 7, and the range appears as "(1 to 100)" in every
            // message.
            args.integer(name, 0, 1, 100);
        } catch (const Error &e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    // 2147483647 still parses as a whole number, so it is reported as too large for the range
    // rather than as not a number.
    EXPECT_EQ(message("width"), "--width 2147483647 is too large (1 to 100)");
    EXPECT_EQ(message("height"), "--height -5 is too small (1 to 100)");
    EXPECT_EQ(message("amount"), "--amount needs a whole number (got '1.5')");
    EXPECT_EQ(args.integer("jobs", 0, 1, 64), 3);
    EXPECT_EQ(args.integer("absent", 7, 1, 64), 7);
}

// The imageops tool as a user meets it: exit codes, one-line messages, and no
// output file from a failed run.
#include "image_file.h"
#include "modules.h"
#include "test_files.h"
#include "tool_run.h"

using namespace imageops;
using test::coprocessor_ready;
using test::run_tool;
using test::ScratchDir;
using test::ToolRun;

// Checks that the top-level help names every command and has an Examples section, that an empty
// command line exits 2, that each command's help starts with its usage line and states its option
// ranges, and that --version starts with the tool name.
TEST(ImageopsTool, HelpListsEveryCommandWithExamples)
{
    ToolRun run = run_tool("--help");
    EXPECT_EQ(run.status, 0);
    // Each word only has to appear somewhere in the help text, and the streamed word names the one
    // that was missing.
    for (const char *word : {"blur", "convolve", "sharpen", "resize", "shear", "rotate", "cmyk", "info", "Examples"})
        EXPECT_NE(run.output.find(word), std::string::npos) << word;
    // An empty argument string counts as a malformed command line, so the exit status is 2 rather
    // than 1.
    EXPECT_EQ(run_tool("").status, 2);

    // Each command's help: its usage line first, the ranges of its options.
    struct Case {
        // The range is a fragment searched for anywhere in that command's help, not a whole line.
        const char *command, *range;
    } cases[] = {{"blur", "0 < S <= 16.6667"},       {"convolve", "-32768 to 32767"}, {"sharpen", "-800 to 799"},
                 {"resize", "1 to 32000"},            {"shear", "between -89 and 89"}, {"rotate", "anticlockwise"},
                 {"cmyk", "perceptual (default)"},   {"info", "Exit status 0"}};
    for (const auto &c : cases) {
        ToolRun help = run_tool(std::string(c.command) + " --help");
        EXPECT_EQ(help.status, 0) << c.command;
        // rfind with a start position of 0 only looks for a match at position 0, so this tests
        // that the output begins with the usage line.
        EXPECT_EQ(help.output.rfind("Usage: imageops " + std::string(c.command), 0), 0u) << help.output;
        EXPECT_NE(help.output.find(c.range), std::string::npos) << help.output;
    }
    ToolRun version = run_tool("--version");
    EXPECT_EQ(version.status, 0);
    // Only the prefix is checked, so any version text after it passes.
    EXPECT_EQ(version.output.rfind("imageops ", 0), 0u) << version.output;
}

// Every case runs in one scratch directory, and the final count proves that no failed run left an
// output or temporary file there.
TEST(ImageopsTool, FailuresGiveOneLineAndNoOutputFile)
{
    ScratchDir dir;
    // The inputs are the first 5000 bytes of the sample PNG, a text file, and a 1x1 PGM whose
    // single sample byte is meant to exceed the declared maximum of 100.
    std::string png = test::read_bytes(test::sample("chelsea.png"));
    test::write_bytes(dir.file("cut.png"), png.substr(0, 5000));
    test::write_bytes(dir.file("text.png"), "hello\n");
    test::write_bytes(dir.file("over.pgm"), "P5\n1 1\n100\n\xc8");
    std::string cat = test::sample("chelsea.png");
    // Most cases name out.png as the output, so its absence at the end covers all of them; out.bmp
    // and out.tif are also names that must never appear.
    std::string out = dir.file("out.png");
    // Exit status 2: the command line itself is malformed; 1: anything else.
    struct Case {
        std::string arguments;
        std::string message;
        // Status defaults to 1 so that only the command-line errors need to spell out 2.
        int status = 1;
    } cases[] = {
        {"blur " + dir.file("missing.png") + " " + out + " --sigma 2", "missing.png: cannot open"},
        {"blur " + dir.file("cut.png") + " " + out + " --sigma 2", "truncated or corrupt PNG file"},
        {"blur " + dir.file("text.png") + " " + out + " --sigma 2", "unsupported file format"},
        {"blur " + dir.file("over.pgm") + " " + out + " --sigma 2", "a sample exceeds the maximum value"},
        {"blur " + cat + " " + out, "blur takes one of --sigma S or --kernel LIST"},
        {"blur " + cat + " " + out + " --sigma 40", "--sigma 40 is out of range (0 to 16.6667)"},
        {"blur " + cat + " " + out + " --kernel 1,2", "odd number of taps"},
        {"blur " + cat + " " + out + " --sigma two", "--sigma needs a number"},
        {"blur " + cat + " " + dir.file("out.bmp") + " --sigma 1", "cannot tell the output format"},
        {"blur " + cat + " " + out + " --sigma 1 --radius 3", "unknown option --radius", 2},
        {"blur " + cat + " " + out + " --sigma 1 --sigma 2", "option --sigma is given twice", 2},
        {"blur " + cat + " " + out + " --sigma 1 -q --quiet", "option --quiet is given twice", 2},
        {"blur " + cat + " --sigma 1", "blur takes an input and an output file", 2},
        {"blur " + cat + " " + out + " --sigma", "option --sigma needs a value", 2},
        {"rotate " + cat + " " + out + " --angle 9 --border mirror", "rotate takes no --border", 2},
        {"shear " + cat + " " + out + " --angle 9 --border-value 3", "shear takes no --border-value", 2},
        {"cmyk " + cat + " " + out + " --border constant", "cmyk takes no --border", 2},
        {"blur " + cat + " " + out + " --sigma 1 --format png", "--format goes with --out-dir", 2},
        {"resize " + cat + " " + out + " --scale 0", "--scale must be greater than 0"},
        {"resize " + cat + " " + out + " --scale 51", "--scale 51 is out of range (0 to 50)"},
        {"resize " + cat + " " + out + " --width 2147483647", "--width 2147483647 is too large (1 to 32000)"},
        {"resize " + cat + " " + out + " --width 100 --filter gauss", "unknown filter 'gauss'"},
        {"convolve " + cat + " " + out + " --kernel 1,2,3,4", "3x3 or 5x5"},
        {"convolve " + cat + " " + out + " --preset blurry", "unknown kernel preset"},
        {"convolve " + cat + " " + out + " --preset edge --offset 32768", "--offset 32768 is too large"},
        {"convolve " + cat + " " + out + " --preset edge --offset -32769", "--offset -32769 is too small"},
        {"sharpen " + cat + " " + out + " --amount 800", "--amount 800 is too large (-800 to 799)"},
        {"shear " + cat + " " + out + " --angle 90", "out of range (-89 to 89)"},
        {"shear " + cat + " " + out + " --angle 10 --background '#12345'", "is not a colour"},
        {"rotate " + cat + " " + out, "rotate needs --angle"},
        {"cmyk " + cat + " " + dir.file("out.tif"), "cmyk needs --profile"},
        {"cmyk " + cat + " " + dir.file("out.tif") + " --profile " + dir.file("text.png"), "not an ICC profile"},
        {"frobnicate " + cat + " " + out, "unknown command 'frobnicate'", 2},
        {"blur " + cat + " " + out + " --sigma 1 --jobs 1 --modules " + dir.path(), "module biplex not found"},
        {"blur " + cat + " " + out + " --sigma 1 --jobs 2 --modules " + dir.path(), "module biplex not found"},
    };
    // For each case the output must begin with "imageops: ", contain the expected fragment, and
    // hold exactly one newline, so the whole message is one terminated line. The last two cases
    // point --modules at the scratch directory, which holds no modules, and both one job and two
    // jobs must report the same failure.
    for (const auto &c : cases) {
        ToolRun run = run_tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_EQ(run.output.rfind("imageops: ", 0), 0u) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    // The three entries are cut.png, text.png and over.pgm; dir.path() used as a modules directory
    // adds nothing to it.
    EXPECT_EQ(dir.entries(), 3u) << "only the three inputs: no output, no temporary file";
}

TEST(ImageopsTool, RunsAJobOnThePhotograph)
{
    // sharpen needs both biplex and edgelift, so the test is skipped rather than failed where
    // either one or the coprocessor is missing.
    if (!coprocessor_ready({"biplex", "edgelift"}))
        GTEST_SKIP() << "biplex, edgelift or the coprocessor is not available";
    ScratchDir dir;
    ToolRun run = run_tool("sharpen " + test::sample("chelsea.png") + " " + dir.file("sharp.png") +
                       " --sigma 1.5 --amount 120 --quiet");
    EXPECT_EQ(run.status, 0) << run.output;
    // With --quiet, a successful run prints nothing at all.
    EXPECT_EQ(run.output, "");
    Image out = read_image(dir.file("sharp.png"));
    // 451 x 300 is the sample's own size, which sharpen keeps.
    EXPECT_EQ(out.width, 451);
    EXPECT_EQ(out.height, 300);
    // Only sharp.png exists in the directory.
    EXPECT_EQ(dir.entries(), 1u);

    // An amount of 900 is outside the tool's range, so the run fails before writing anything.
    ToolRun refused = run_tool("sharpen " + test::sample("chelsea.png") + " " + dir.file("bad.png") + " --amount 900");
    EXPECT_EQ(refused.status, 1);
    // The whole output is compared, including the prefix and the single trailing newline.
    EXPECT_EQ(refused.output, "imageops: --amount 900 is too large (-800 to 799)\n");
    // Still one entry: bad.png was never created.
    EXPECT_EQ(dir.entries(), 1u);
}

// Runs every command once, with each output extension, and reads the result back to check its size
// and colour model.
TEST(ImageopsTool, EveryCommandWritesAFileOfTheExpectedSize)
{
    if (!coprocessor_ready({"biplex", "fullkern", "edgelift", "hscale", "vscale", "skew", "inkmap"}))
        GTEST_SKIP() << "a module or the coprocessor is not available";
    ScratchDir dir;
    std::string cat = test::sample("chelsea.png"); // 451 x 300
    // The expected sizes follow from 451x300. A width of 200 gives 300*200/451 ≈ 133; a height of
    // 600 doubles the width to 902; a scale of 0.05 gives 22.55 x 15, which becomes 23 x 15. Shear
    // 10 widens the image by 300*tan(10°) ≈ 52.9, giving 504. Rotate 90 swaps the sides.
    struct Case {
        std::string arguments, output;
        int width, height;
        Colour colour;
    } cases[] = {
        {"blur --kernel 1,4,6,4,1 --border mirror", "a.png", 451, 300, Colour::rgb},
        {"blur --sigma 4 --border constant --border-value 9", "b.ppm", 451, 300, Colour::rgb},
        {"convolve --kernel '0,-1,0;-1,5,-1;0,-1,0'", "c.jpg", 451, 300, Colour::rgb},
        {"convolve --preset emboss --offset 128", "d.tif", 451, 300, Colour::rgb},
        {"sharpen --sigma 1.5 --amount 120 --threshold 2", "e.png", 451, 300, Colour::rgb},
        {"resize --width 200 --filter mitchell", "f.png", 200, 133, Colour::rgb},
        {"resize --height 600", "g.png", 902, 600, Colour::rgb},
        {"resize --scale 0.05", "h.png", 23, 15, Colour::rgb},
        {"shear --angle 10 --background 0", "i.png", 504, 300, Colour::rgb},
        {"rotate --angle 90", "j.png", 300, 451, Colour::rgb},
        {"cmyk --profile " + test::printer_profile() + " --intent relative", "k.tif", 451, 300, Colour::cmyk},
    };
    for (const auto &c : cases) {
        // The case string starts with the command word. The options keep their leading space, so
        // "resize --height 600" splits into "resize" and " --height 600", which follows the output
        // path directly.
        std::string command = c.arguments.substr(0, c.arguments.find(' '));
        std::string options = c.arguments.substr(c.arguments.find(' '));
        ToolRun run = run_tool(command + " " + cat + " " + dir.file(c.output) + options + " --quiet");
        // ASSERT stops the test at the first failed run, since read_image would otherwise open a
        // file that is not there.
        ASSERT_EQ(run.status, 0) << c.arguments << "\n" << run.output;
        Image out = read_image(dir.file(c.output));
        EXPECT_EQ(out.width, c.width) << c.arguments;
        EXPECT_EQ(out.height, c.height) << c.arguments;
        EXPECT_EQ(out.colour, c.colour) << c.arguments;
    }
}

TEST(ImageopsTool, InfoNamesTheModulesAndTheirImages)
{
    ScratchDir empty;
    // With an empty modules directory, info still runs but exits 1 and reports that the
    // coprocessor is not usable.
    ToolRun nothing = run_tool("info --modules " + empty.path());
    EXPECT_EQ(nothing.status, 1) << nothing.output;
    EXPECT_NE(nothing.output.find("coprocessor: not usable"), std::string::npos) << nothing.output;

    // The default info is checked for the access library line and for every name in
    // module_names(), whether or not the coprocessor works.
    ToolRun run = run_tool("info");
    EXPECT_NE(run.output.find("access library: "), std::string::npos);
    for (const auto &name : module_names())
        EXPECT_NE(run.output.find(name), std::string::npos) << name;
    // Status 0 and the biplex image details are only required where the coprocessor and biplex are
    // ready.
    if (coprocessor_ready({"biplex"})) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("biplex3x3 (371 words)"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("coprocessor: usable"), std::string::npos);
    }
}

// The first group of cases must fail with status 1 before any work, so it runs without the
// coprocessor. The second group compares streamed input and output against named files.
TEST(ImageopsTool, FilesThroughStandardStreamsAndTheFileOptions)
{
    ScratchDir dir;
    std::string cat = test::sample("chelsea.png");
    // Refused before any work, so without the coprocessor too.
    struct Case {
        std::string arguments, message;
    } refused[] = {
        {"blur " + cat + " " + dir.file("no-dir/out.png") + " --sigma 1", "no-dir/out.png: cannot write to the directory"},
        {"blur " + cat + " " + dir.file("out.jpg") + " --sigma 1 --quality 0", "--quality 0 is too small (1 to 100)"},
        {"blur " + cat + " " + dir.file("out.jpg") + " --sigma 1 --subsampling 411", "unknown --subsampling '411'"},
        {"blur " + cat + " " + dir.file("out.tif") + " --sigma 1 --compression jpeg", "unknown --compression 'jpeg'"},
        {"blur " + cat + " " + dir.file("out.png") + " --sigma 1 --limit-pixels 1000", "451x300 pixels is too large"},
        {"blur - " + dir.file("out.png") + " --sigma 1 < /dev/null", "standard input: file is empty"},
    };
    // The cases include a missing directory, quality 0, unknown subsampling and compression names,
    // a 1000-pixel limit below 451*300 = 135300, and an empty standard input from /dev/null.
    for (const auto &c : refused) {
        ToolRun run = run_tool(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    // Nothing is written by any refused run, not even into the missing directory.
    EXPECT_EQ(dir.entries(), 0u);

    if (!coprocessor_ready({"biplex"}))
        GTEST_SKIP() << "biplex or the coprocessor is not available";
    // "-" reads the sample from standard input. "jpg:-" writes JPEG to standard output, because
    // "-" has no extension to tell the format from. The redirection sends that output to
    // piped.jpg.
    ToolRun piped = run_tool("blur - jpg:- --sigma 1 --quality 50 --subsampling 444 --quiet < " + cat + " > " +
                             dir.file("piped.jpg"));
    ASSERT_EQ(piped.status, 0) << piped.output;
    ToolRun named = run_tool("blur " + cat + " " + dir.file("named.jpg") + " --sigma 1 --quality 50 --subsampling 444 --quiet");
    ASSERT_EQ(named.status, 0) << named.output;
    // With the same quality and subsampling, the streamed and named runs must produce
    // byte-identical JPEG files.
    EXPECT_EQ(test::read_bytes(dir.file("piped.jpg")), test::read_bytes(dir.file("named.jpg")));
}

// The XBM reader: worked bitmaps, header parsing, byte parsing and damaged files.
#include "support/grid.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

using pello_test::compare_grid;
using pello_test::ImagePtr;

namespace {

struct ReadResult {
    ImagePtr image;
    long position;       // stream position after the read
    int next;            // the next character in the stream, or EOF
    std::string errors;  // what the reader printed on standard error
};

ReadResult read_xbm(const std::string &text, bool capture = true)
{
    std::string copy = text;
    copy.push_back('\0');  // fmemopen wants a buffer even for an empty stream
    FILE *in = fmemopen(copy.data(), text.size(), "rb");
    if (capture)
        ::testing::internal::CaptureStderr();
    ReadResult r{ImagePtr(pelloImageCreateFromXbm(in)), 0, 0, ""};
    if (capture)
        r.errors = ::testing::internal::GetCapturedStderr();
    r.position = std::ftell(in);
    r.next = std::getc(in);
    std::fclose(in);
    return r;
}

// A complete file: the two defines, the declaration line, then the data text.
std::string xbm(int width, int height, const std::string &data)
{
    return "#define b_width " + std::to_string(width) + "\n#define b_height " + std::to_string(height) +
           "\nstatic char b_bits[] = {\n" + data;
}

}  // namespace

TEST(XbmRead, SixteenByTwo)
{
    ReadResult r = read_xbm(xbm(16, 2, "0x01, 0x80, 0xff, 0x00};\n"));
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(compare_grid(r.image.get(), {"1000000000000001", "1111111100000000"}));
    EXPECT_EQ(r.image->colorsTotal, 2);
    EXPECT_EQ(r.image->red[0] & r.image->green[0] & r.image->blue[0], 255) << "index 0 is white";
    EXPECT_EQ(r.image->red[1] | r.image->green[1] | r.image->blue[1], 0) << "index 1 is black";
    EXPECT_EQ(r.image->transparent, -1);
    EXPECT_EQ(r.errors, "");
}

TEST(XbmRead, WorkedBitmaps)
{
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"8x1 0x81: first and last pixel", xbm(8, 1, "0x81};"), {"10000001"}},
        {"single digit byte", xbm(8, 1, "0x1,};"), {"10000000"}},
        {"single digit before a newline", xbm(8, 1, "0x1\n};"), {"10000000"}},
        {"capital X is no byte start", xbm(8, 1, "0X1F, 0x03};"), {"11000000"}},
        {"text between bytes without a lower-case x is passed over",
         xbm(8, 2, "0x0f, /* comment */\nstatic char more_bits[] = {\n 0xf0};"), {"11110000", "00001111"}},
        {"x inside a word starts a byte", xbm(8, 2, "0xff, /* bx1f */ 0x01};"), {"11111111", "11111000"}},
        {"a byte without digits repeats the previous one", xbm(8, 3, "0x5a, 0x, 0xzz};"),
         {"01011010", "01011010", "01011010"}},
        {"first byte without digits is 0", xbm(8, 1, "x  "), {"00000000"}},
        {"leading space and sign as %x reads them", xbm(8, 3, "x 3 x-1 x+f"),
         {"11000000", "11111111", "11110000"}},
        {"names play no part: line 1 is the width", "#define h_height 3\n#define w_width 2\n\n0x05 0x02",
         {"101", "010"}},
        {"sizes after the second space, atoi style",
         "#define a   +9 px\n#define b 2junk\nignored\n0xff 0x01 0x00 0x01", {"111111111", "000000001"}},
    };
    for (const Case &c : cases) {
        ReadResult r = read_xbm(c.file);
        ASSERT_TRUE(r.image) << c.name;
        EXPECT_TRUE(compare_grid(r.image.get(), c.rows)) << c.name;
    }
}

TEST(XbmRead, TenByTenUsesTwoBytesPerRowAndStopsAfterTheTwentieth)
{
    // Every second byte has bits 2-7 set: they are padding and must not leak
    // into the next row. After the twentieth byte the reader stops.
    std::string data;
    for (int row = 0; row < 10; row++)
        data += "0x01, 0xfe, ";
    data += "0x77";
    const std::string file = xbm(10, 10, data);
    ReadResult r = read_xbm(file);
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(compare_grid(r.image.get(), std::vector<std::string>(10, "1000000001")));
    EXPECT_EQ(r.position, static_cast<long>(file.size() - std::string(", 0x77").size()));
    EXPECT_EQ(r.next, ',');
}

TEST(XbmRead, LongThirdLineIsOnlyPartlyConsumed)
{
    // fgets takes 159 characters of the declaration; its tail "x01" is data.
    std::string third(159, 'a');
    std::string file = "#define b_width 8\n#define b_height 1\n" + third + "x01\n0xff};";
    ReadResult r = read_xbm(file);
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(compare_grid(r.image.get(), {"10000000"}));
    // A line of 159 characters is taken whole (its newline is data text), so
    // here 0xff is the byte.
    file = "#define b_width 8\n#define b_height 1\n" + third.substr(3) + "x01\n0xff};";
    r = read_xbm(file);
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(compare_grid(r.image.get(), {"11111111"}));
}

// The declaration below line 3, as in X11's xlogo11 (a blank third line): the
// x of its name must not be taken for a data byte, so the data begins after
// its brace. With the declaration on line 3, or no brace at all, the text
// after line 3 is data from its start, as it always was.
TEST(XbmRead, DataBeginsAfterTheBraceBelowLine3)
{
    const std::string defines = "#define b_width 8\n#define b_height 2\n";
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> want;  // empty: no image
    };
    const Case cases[] = {
        {"blank third line", defines + "\nstatic char xlogo_bits[] = {\n 0x01, 0x80};\n",
         {"10000000", "00000001"}},
        {"comment as the third line", defines + "/* made by hand */\nstatic unsigned char x_bits[] = {\n0x03,0x81};",
         {"11000000", "10000001"}},
        {"declaration and data further down",
         defines + "\n\n/* x marks nothing */\nstatic char box_bits[] =\n{ 0xff, 0x0f };", {"11111111", "11110000"}},
        {"declaration on line 3: the text after it is data from its start",
         defines + "static char b_bits[] = {\n0x01, 0x02, /* { */ 0x04 };", {"10000000", "01000000"}},
        {"a later brace after a line-3 declaration changes nothing",
         defines + "static char b_bits[] = {\n0x01,\nstatic char c_bits[] = {\n0x02};", {"10000000", "01000000"}},
        {"no brace after a blank third line: data from the start, as before",
         defines + "\n0x05, 0x06\n", {"10100000", "01100000"}},
        {"the brace came, but too few bytes after it", defines + "\nstatic char x_bits[] = { 0x01 };", {}},
    };
    for (const Case &c : cases) {
        ReadResult r = read_xbm(c.file);
        if (c.want.empty()) {
            EXPECT_FALSE(r.image) << c.name;
            continue;
        }
        ASSERT_TRUE(r.image) << c.name;
        EXPECT_TRUE(compare_grid(r.image.get(), c.want)) << c.name;
        EXPECT_EQ(r.errors, "") << c.name;
    }

    // A third line longer than the line read: a brace in its remainder is its
    // own, and the remainder is scanned as data, as before.
    const std::string third = "static char " + std::string(150, 'a') + "x02_bits[] = {";
    ReadResult r = read_xbm(defines + third + "\n0x01, 0x80};");
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(compare_grid(r.image.get(), {"01000000", "10000000"}));
}

TEST(XbmRead, ByteParsingMatchesScanfHex)
{
    // Every pair of characters after the x of the second byte, judged by the C
    // library's own "%x": parsed, the pair is the byte; not, the first byte repeats.
    for (int a = 0; a < 256; a++) {
        for (int b = 0; b < 256; b++) {
            const char pair[3] = {static_cast<char>(a), static_cast<char>(b), '\0'};
            unsigned v = 0;
            int expected = std::sscanf(pair, "%x", &v) == 1 ? static_cast<int>(v & 0xFF) : 0x5A;
            std::string data = "0x5a, x";
            data.push_back(pair[0]);
            data.push_back(pair[1]);
            ReadResult r = read_xbm(xbm(8, 2, data), false);
            ASSERT_TRUE(r.image) << a << "," << b;
            int got = 0;
            for (int x = 0; x < 8; x++)
                got |= pelloImageGetPixel(r.image.get(), x, 1) << x;
            ASSERT_EQ(got, expected) << "pair " << a << "," << b;
        }
    }
}

TEST(XbmRead, HeadersThatGiveNoImage)
{
    struct Case {
        const char *name;
        std::string file;
        bool message;  // the negative-size line on standard error
    };
    const std::string rest = "\nstatic char b_bits[] = {\n0x01, 0x01, 0x01, 0x01};";
    const Case cases[] = {
        {"empty stream", "", false},
        {"only line 1", "#define b_width 8\n", false},
        {"no line 3", "#define b_width 8\n#define b_height 1\n", false},
        {"two spaces after define: width 0", "#define  b_width 8\n#define b_height 1" + rest, false},
        {"one space only", "#define b_width\t8\n#define b_height 1" + rest, false},
        {"no digit after the second space", "#define b_width 0x10\n#define b_height 1" + rest, false},
        {"height 0", "#define b_width 8\n#define b_height 0" + rest, false},
        {"negative width", "#define b_width -8\n#define b_height 1" + rest, true},
        {"negative height", "#define b_width 8\n#define b_height -1" + rest, true},
        {"negative below int", "#define b_width -99999999999\n#define b_height 1" + rest, true},
        {"negative width, height 0: the zero stops first", "#define b_width -8\n#define b_height 0" + rest,
         false},
        {"negative width without line 3", "#define b_width -8\n#define b_height 1\n", false},
        {"beyond int never wraps to a small size", "#define b_width 4294967304\n#define b_height 1" + rest,
         false},
        {"huge bitmap promised by a tiny file", "#define b_width 2147483647\n#define b_height 2147483647" + rest,
         false},
    };
    for (const Case &c : cases) {
        ReadResult r = read_xbm(c.file);
        EXPECT_FALSE(r.image) << c.name;
        EXPECT_EQ(r.errors, c.message ? "Error: bug in pelloImageCreateFromXbm!\n" : "") << c.name;
    }
}

TEST(XbmRead, ZeroWidthStopsAfterTheFirstLine)
{
    const std::string first = "#define  b_width 8\n";
    ReadResult r = read_xbm(first + "#define b_height 1\n\n0x01");
    EXPECT_FALSE(r.image);
    EXPECT_EQ(r.position, static_cast<long>(first.size()));
}

TEST(XbmRead, EveryCutFileIsRefusedSilently)
{
    // The 16x2 example cut anywhere before the second character of its last byte.
    const std::string file = xbm(16, 2, "0x01, 0x80, 0xff, 0x00};\n");
    const std::size_t complete = file.find("0x00") + 4;
    for (std::size_t len = 0; len < complete; len++) {
        ReadResult r = read_xbm(file.substr(0, len));
        EXPECT_FALSE(r.image) << "cut after " << len << " characters";
        EXPECT_EQ(r.errors, "") << "cut after " << len << " characters";
    }
    EXPECT_TRUE(read_xbm(file.substr(0, complete)).image);
}

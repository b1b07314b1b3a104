// The PNG writer's deflate encoder against zlib's inflate: pieces chained
// with their history, at levels from 0 to 9, over inputs that compress every
// way (runs, repeats at every distance up to the window, noise, short and
// empty pieces, matches that reach the end of a piece), with and without the
// rows' length; each piece's bytes within the bound, and the same every time.
#include "deflate_p.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The raw deflate stream of `data` cut into pieces of `piece` bytes, each
// with up to 32 KiB of history, for rows of `row` bytes (0: none).
Bytes deflate_pieces(const Bytes &data, std::size_t piece, int level, std::size_t row = 0)
{
    Bytes out;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(piece, data.size() - at);
        const std::size_t history = std::min<std::size_t>(at, 32768);
        Bytes part(pello_deflate::bound(n));
        const std::size_t written =
            pello_deflate::compress(data.data() + at - history, history, n, at + n == data.size(), level, row,
                                    part.data());
        EXPECT_LE(written, part.size());
        out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(written));
        at += n;
    } while (at < data.size());
    return out;
}

Bytes inflate_raw(const Bytes &stream, std::size_t expected)
{
    Bytes out(expected + 16);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<unsigned char *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

std::vector<std::pair<std::string, Bytes>> inputs()
{
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, Bytes>> all;
    all.push_back({"empty", {}});
    all.push_back({"one byte", {42}});
    all.push_back({"three bytes", {1, 2, 3}});
    Bytes noise(300000);
    for (auto &b : noise)
        b = static_cast<unsigned char>(rng());
    all.push_back({"noise", noise});
    all.push_back({"one run", Bytes(200000, 9)});
    Bytes rows;  // palette rows: bands that shift a byte a row, a grid, rings
    for (int y = 0; y < 700; y++) {
        rows.push_back(0);
        for (int x = 0; x < 513; x++)
            rows.push_back(static_cast<unsigned char>(x % 37 == 0 || y % 29 == 0 ? 15
                                                      : (x - 256) * (x - 256) + (y - 350) * (y - 350) < 40000
                                                          ? 8 + (((x - 256) * (x - 256) + (y - 350) * (y - 350)) >> 12) % 7
                                                          : ((x + 2 * y) / 48) % 8));
    }
    all.push_back({"palette rows", rows});
    Bytes far;  // a random block repeated at distances near the window's end
    Bytes block(32760);
    for (auto &b : block)
        b = static_cast<unsigned char>(rng() % 7);
    for (int k = 0; k < 4; k++)
        far.insert(far.end(), block.begin(), block.end());
    all.push_back({"repeats 32760 apart", far});
    Bytes mixed;
    for (int k = 0; k < 2000; k++) {
        const int kind = static_cast<int>(rng() % 4);
        const std::size_t n = 1 + rng() % 300;
        for (std::size_t i = 0; i < n; i++)
            mixed.push_back(static_cast<unsigned char>(kind == 0   ? rng()
                                                       : kind == 1 ? 5
                                                       : kind == 2 && mixed.size() > 600 ? mixed[mixed.size() - 1 - rng() % 3 * 200]
                                                                                         : i % 5));
    }
    all.push_back({"mixed", mixed});
    return all;
}

}  // namespace

TEST(Deflate, PiecesInflateToTheInputAtEveryLevel)
{
    for (const auto &[name, data] : inputs())
        for (int level : {0, 1, 3, 6, 9})
            for (std::size_t piece : {std::size_t{1} << 30, std::size_t{131072}, std::size_t{40000}, std::size_t{1000}}) {
                SCOPED_TRACE(name + ", level " + std::to_string(level) + ", pieces of " + std::to_string(piece));
                for (std::size_t row : {std::size_t{0}, std::size_t{514}, std::size_t{3}}) {
                    const Bytes stream = deflate_pieces(data, piece, level, row);
                    EXPECT_EQ(inflate_raw(stream, data.size()), data) << "rows of " << row;
                    EXPECT_EQ(deflate_pieces(data, piece, level, row), stream) << "the same bytes every time";
                }
            }
}

// What the levels are for: noise costs little more than storing it, and
// repeats cost far less.
TEST(Deflate, NoiseIsStoredAndRepeatsShrink)
{
    for (const auto &[name, data] : inputs()) {
        const Bytes stream = deflate_pieces(data, std::size_t{1} << 30, 6);
        if (name == "noise") {
            EXPECT_LE(stream.size(), data.size() + data.size() / 1000 + 16);
        }
        if (name == "one run" || name == "repeats 32760 apart") {
            EXPECT_LT(stream.size(), data.size() / 3) << name;
        }
    }
}

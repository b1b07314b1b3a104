// The PNG writer's deflate encoder (deflate_p.h).
//
// Matching: a hash of the next eight bytes leads to the last position that
// had the same hash, and each position to the one before it with that hash
// (within the 32 KiB window); the chain is followed up to the level's depth,
// and the longest match wins, the nearest among equals. Before the chain,
// the row above and a byte to either side are tried (the caller gives the
// rows' length): there a picture's rows repeat, and matches of four to seven
// bytes, which the chains do not hold, are found too. A match is taken at
// once when it is long enough; otherwise the next position is tried too
// (with a shallower search when the first match is already good), and the
// first one's byte goes out as a literal when the next one matches longer
// (lazy matching, as zlib does from level 4). Every position of the input is
// entered into the chains, those inside matches too, except in a stretch of
// noise, where the search skips ahead.
//
// Eight bytes rather than zlib's three: palette rows repeat in long runs of
// few values, whose chains of three-byte hashes are long and full of short
// matches; with eight, a chain of 48 finds the long ones that zlib's level 6
// finds with 128 (the benchmarks' 16-colour picture: 37.0 KB in 2.9 ms,
// against zlib's 41.9 KB in 6.8 ms; noise 2.8 ms against 16 ms).
//
// Blocks: up to kBlockSymbols literals and matches; each is written the
// shortest of three ways, counted exactly beforehand: stored, with the fixed
// codes, or with Huffman codes of its own (code lengths limited to 15 bits,
// 7 for the code-length code; every tree has at least two codes, so that
// each is complete, as zlib makes them).
#include "deflate_p.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <queue>
#include <vector>

namespace {

constexpr int kMinMatch = 4;  // the hash covers four bytes
constexpr int kMaxMatch = 258;
constexpr std::size_t kWindow = 32768;
constexpr int kHashBits = 16;
constexpr std::size_t kHashBytes = 8;  // the chains hold positions whose next eight bytes hash alike
constexpr std::size_t kBlockSymbols = 16384;
constexpr std::size_t kSkipAfter = 64;  // misses in a row before the search skips
constexpr int kLitLenCodes = 286;
constexpr int kDistCodes = 30;

struct level_settings {
    int depth;     // chain links followed at most
    int nice;      // a match this long is taken at once
    int lazy;      // a match shorter than this waits for the next position's (0: never)
    int good;      // when the waiting match is this long, the next position's search is a quarter as deep
};
constexpr level_settings kLevels[10] = {{0, 0, 0, 0},      {4, 16, 0, 0},       {8, 32, 0, 0},
                                        {12, 64, 16, 8},   {16, 128, 32, 8},    {32, 258, 64, 16},
                                        {48, 258, 64, 16}, {96, 258, 128, 32},  {192, 258, 258, 64},
                                        {512, 258, 258, 128}};

constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<int, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length (3 to 258) to its code's index (0 to 28); distance to its code
// (0 to 29): directly up to 256, else by (distance - 1) >> 7.
struct code_tables {
    std::array<std::uint8_t, kMaxMatch + 1> length_code{};
    std::array<std::uint8_t, 256> near_dist{};
    std::array<std::uint8_t, 256> far_dist{};
    code_tables()
    {
        for (int c = 0; c < 29; c++)
            for (int l = kLengthBase[c]; l < (c == 28 ? 259 : kLengthBase[c + 1]); l++)
                if (l <= kMaxMatch)
                    length_code[l] = static_cast<std::uint8_t>(c);
        length_code[258] = 28;
        for (int c = 0; c < 30; c++) {
            const int first = kDistBase[c], end = first + (1 << kDistExtra[c]);
            for (int d = first; d < end; d++) {
                if (d <= 256)
                    near_dist[d - 1] = static_cast<std::uint8_t>(c);
                if (d > 256 || d == 256)
                    far_dist[(d - 1) >> 7] = static_cast<std::uint8_t>(c);
            }
        }
    }
    int dist_code(int d) const { return d <= 256 ? near_dist[d - 1] : far_dist[(d - 1) >> 7]; }
};
const code_tables kTables;

class bit_writer {
public:
    explicit bit_writer(unsigned char *out) : out_(out) {}
    void put(std::uint32_t value, int count)
    {
        acc_ |= static_cast<std::uint64_t>(value) << bits_;
        bits_ += count;
        if (bits_ >= 32) {
            for (int i = 0; i < 4; i++)
                out_[n_++] = static_cast<unsigned char>(acc_ >> (8 * i));
            acc_ >>= 32;
            bits_ -= 32;
        }
    }
    void align()
    {
        while (bits_ > 0) {
            out_[n_++] = static_cast<unsigned char>(acc_);
            acc_ >>= 8;
            bits_ -= 8;
        }
        acc_ = 0;
        bits_ = 0;
    }
    void bytes(const unsigned char *p, std::size_t n)
    {
        if (n)
            std::memcpy(out_ + n_, p, n);
        n_ += n;
    }
    std::size_t size() const { return n_; }

private:
    unsigned char *out_;
    std::size_t n_ = 0;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
};

// Huffman code lengths for `n` symbols of the given frequencies, none above
// `limit`; at least two symbols get a code.
void build_lengths(const std::uint32_t *frequency, int n, int limit, std::uint8_t *length)
{
    std::vector<std::uint32_t> f(frequency, frequency + n);
    int used = static_cast<int>(std::count_if(f.begin(), f.end(), [](std::uint32_t v) { return v > 0; }));
    for (int s = 0; s < n && used < 2; s++)
        if (f[static_cast<std::size_t>(s)] == 0) {
            f[static_cast<std::size_t>(s)] = 1;
            used++;
        }
    for (;;) {
        // Nodes: leaves 0..n-1, inner nodes after; parent links give depths.
        struct item {
            std::uint64_t weight;
            int node;
            bool operator>(const item &o) const { return weight != o.weight ? weight > o.weight : node > o.node; }
        };
        std::priority_queue<item, std::vector<item>, std::greater<item>> queue;
        std::vector<int> parent(static_cast<std::size_t>(2 * n), -1);
        for (int s = 0; s < n; s++)
            if (f[static_cast<std::size_t>(s)])
                queue.push({f[static_cast<std::size_t>(s)], s});
        int next = n;
        while (queue.size() > 1) {
            const item a = queue.top();
            queue.pop();
            const item b = queue.top();
            queue.pop();
            parent[static_cast<std::size_t>(a.node)] = next;
            parent[static_cast<std::size_t>(b.node)] = next;
            queue.push({a.weight + b.weight, next++});
        }
        std::vector<int> depth(static_cast<std::size_t>(next), 0);
        for (int v = next - 2; v >= 0; v--)
            if (parent[static_cast<std::size_t>(v)] >= 0)
                depth[static_cast<std::size_t>(v)] = depth[static_cast<std::size_t>(parent[static_cast<std::size_t>(v)])] + 1;
        int longest = 0;
        for (int s = 0; s < n; s++) {
            length[s] = static_cast<std::uint8_t>(f[static_cast<std::size_t>(s)] ? depth[static_cast<std::size_t>(s)] : 0);
            longest = std::max<int>(longest, length[s]);
        }
        if (longest <= limit)
            return;
        for (std::uint32_t &v : f)
            if (v)
                v = std::max<std::uint32_t>(1, v >> 1);  // flatter, until the code fits
    }
}

// Canonical codes of the lengths, bit-reversed for writing (deflate sends
// Huffman codes from their first bit).
void build_codes(const std::uint8_t *length, int n, std::uint16_t *code)
{
    int count[16] = {};
    for (int s = 0; s < n; s++)
        count[length[s]]++;
    count[0] = 0;
    int next[16] = {};
    int c = 0;
    for (int bits = 1; bits < 16; bits++) {
        c = (c + count[bits - 1]) << 1;
        next[bits] = c;
    }
    for (int s = 0; s < n; s++) {
        const int len = length[s];
        if (!len)
            continue;
        unsigned v = static_cast<unsigned>(next[len]++), r = 0;
        for (int i = 0; i < len; i++, v >>= 1)
            r = (r << 1) | (v & 1);
        code[s] = static_cast<std::uint16_t>(r);
    }
}

// A literal byte (below 256, no distance), or a match's length and, above
// it, its distance, in one word.
struct symbol {
    std::uint32_t word;
    std::uint32_t value() const { return word & 0xFFFF; }
    std::uint32_t dist() const { return word >> 16; }
};

struct tree {
    std::array<std::uint8_t, kLitLenCodes> lit_len{};
    std::array<std::uint16_t, kLitLenCodes> lit_code{};
    std::array<std::uint8_t, kDistCodes> dist_len{};
    std::array<std::uint16_t, kDistCodes> dist_code{};
};

const tree &fixed_tree()
{
    static const tree t = [] {
        // The codes are those of all 288 and 32 symbols, the two unused
        // ones of each included.
        std::array<std::uint8_t, 288> lit_len{};
        std::array<std::uint16_t, 288> lit_code{};
        for (int s = 0; s < 288; s++)
            lit_len[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
        std::array<std::uint8_t, 32> dist_len{};
        std::array<std::uint16_t, 32> dist_code{};
        dist_len.fill(5);
        build_codes(lit_len.data(), 288, lit_code.data());
        build_codes(dist_len.data(), 32, dist_code.data());
        tree f;
        std::copy_n(lit_len.begin(), kLitLenCodes, f.lit_len.begin());
        std::copy_n(lit_code.begin(), kLitLenCodes, f.lit_code.begin());
        std::copy_n(dist_len.begin(), kDistCodes, f.dist_len.begin());
        std::copy_n(dist_code.begin(), kDistCodes, f.dist_code.begin());
        return f;
    }();
    return t;
}

class encoder {
public:
    encoder(const unsigned char *data, std::size_t history, std::size_t size, int level, std::size_t row,
            unsigned char *out)
        : data_(data), begin_(history), end_(history + size), row_(row), settings_(kLevels[std::clamp(level, 0, 9)]),
          bits_(out)
    {
    }

    std::size_t run(bool last)
    {
        if (settings_.depth == 0) {
            store(begin_, end_, last);
        } else {
            head_.assign(std::size_t{1} << kHashBits, -1);
            prev_.assign(kWindow, -1);
            symbols_.reset(new symbol[kBlockSymbols]);
            for (std::size_t p = begin_ > kWindow ? begin_ - kWindow : 0; p < begin_; p++)
                insert(p);
            match_all(last);
        }
        if (!last) {
            // An empty stored block: the piece ends on a byte.
            bits_.put(0, 3);
            bits_.align();
            bits_.put(0xFFFF0000u, 32);
        }
        bits_.align();  // the last bits of the final block
        return bits_.size();
    }

private:
    std::uint32_t hash_at(std::size_t p) const
    {
        std::uint64_t v;
        static_assert(sizeof v == kHashBytes);
        std::memcpy(&v, data_ + p, sizeof v);
        v ^= v >> 29;
        return static_cast<std::uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
    }

    // Enters position p into its chain (when four bytes follow it).
    void insert(std::size_t p)
    {
        if (p + kHashBytes > end_)
            return;
        const std::uint32_t h = hash_at(p);
        prev_[p & (kWindow - 1)] = head_[h];
        head_[h] = static_cast<std::int32_t>(p);
    }

    std::size_t match_length(std::size_t a, std::size_t b, std::size_t most) const
    {
        std::size_t n = 0;
        while (n + 8 <= most) {
            std::uint64_t x, y;
            std::memcpy(&x, data_ + a + n, 8);
            std::memcpy(&y, data_ + b + n, 8);
            if (x != y)
                return n + static_cast<std::size_t>(__builtin_ctzll(x ^ y) >> 3);
            n += 8;
        }
        while (n < most && data_[a + n] == data_[b + n])
            n++;
        return n;
    }

    // The longest match at p (entering p into the chains); 0 when none of
    // kMinMatch bytes.
    std::size_t find(std::size_t p, std::size_t &dist, int depth)
    {
        if (p + kHashBytes > end_)
            return 0;
        const std::uint32_t h = hash_at(p);
        std::int32_t candidate = head_[h];
        prev_[p & (kWindow - 1)] = candidate;
        head_[h] = static_cast<std::int32_t>(p);
        const std::size_t most = std::min<std::size_t>(kMaxMatch, end_ - p);
        std::size_t best = kMinMatch - 1;
        // The row above, and a byte to either side: where a picture's rows
        // repeat, often far down the chain.
        if (row_ > 2) {
            for (const std::size_t d : {row_, row_ - 1, row_ + 1}) {
                if (best == most)
                    break;  // nothing longer to be had
                if (d >= kWindow || d > p)
                    continue;
                const std::size_t c = p - d;
                if (data_[c + best] != data_[p + best])
                    continue;
                const std::size_t len = match_length(c, p, most);
                if (len > best) {
                    best = len;
                    dist = d;
                }
            }
            if (best >= static_cast<std::size_t>(settings_.nice) || best == most)
                return best;
        }
        for (int links = depth; candidate >= 0 && links > 0; links--) {
            const auto c = static_cast<std::size_t>(candidate);
            if (p - c >= kWindow)
                break;
            // The four bytes that end the best match so far, and the first
            // four: both must match for a longer one.
            std::uint32_t a, b, a0, b0;
            std::memcpy(&a, data_ + c + best - 3, 4);
            std::memcpy(&b, data_ + p + best - 3, 4);
            std::memcpy(&a0, data_ + c, 4);
            std::memcpy(&b0, data_ + p, 4);
            if (a == b && a0 == b0) {
                const std::size_t len = match_length(c, p, most);
                if (len > best) {
                    best = len;
                    dist = p - c;
                    if (len >= static_cast<std::size_t>(settings_.nice) || len == most)
                        break;
                }
            }
            candidate = prev_[c & (kWindow - 1)];
        }
        return best >= kMinMatch ? best : 0;
    }

    void literal(std::size_t p) { add(symbol{data_[p]}, p + 1); }

    // The match of `len` bytes at p, its positions after p entered.
    void match(std::size_t p, std::size_t len, std::size_t dist)
    {
        for (std::size_t q = p + 1; q < p + len; q++)
            insert(q);
        add(symbol{static_cast<std::uint32_t>(len | dist << 16)}, p + len);
    }

    // One more symbol, covering the input up to covered_to; a full block
    // goes out (not the stream's last: input is left).
    void add(symbol s, std::size_t covered_to)
    {
        symbols_[count_++] = s;
        covered_ = covered_to;
        if (count_ >= kBlockSymbols && covered_ < end_)
            flush(false);
    }

    void match_all(bool last)
    {
        covered_ = begin_;
        block_start_ = begin_;
        std::size_t pending_len = 0, pending_dist = 0;  // a match at p - 1 awaiting the next position's
        for (std::size_t p = begin_; p < end_;) {
            std::size_t dist = 0;
            const int depth = pending_len >= static_cast<std::size_t>(settings_.good) ? settings_.depth / 4 + 1
                                                                                       : settings_.depth;
            const std::size_t len = find(p, dist, depth);
            if (pending_len) {
                if (len > pending_len) {
                    literal(p - 1);
                    pending_len = len;
                    pending_dist = dist;
                    p++;
                    continue;
                }
                // The match at p - 1 it is; p is in the chains already.
                for (std::size_t q = p + 1; q < p - 1 + pending_len; q++)
                    insert(q);
                add(symbol{static_cast<std::uint32_t>(pending_len | pending_dist << 16)}, p - 1 + pending_len);
                p = p - 1 + pending_len;
                pending_len = 0;
                misses_ = 0;
                continue;
            }
            if (len) {
                if (len < static_cast<std::size_t>(settings_.lazy) && p + 1 < end_) {
                    pending_len = len;
                    pending_dist = dist;
                    p++;
                    continue;
                }
                match(p, len, dist);
                p += len;
                misses_ = 0;
                continue;
            }
            // A long stretch without a match (noise): the search goes on
            // at every second, third... position, the ones between going
            // out as literals, unsought and not entered in the chains, until
            // a match is found.
            literal(p);
            p++;
            if (++misses_ >= kSkipAfter) {
                const std::size_t skip = std::min<std::size_t>((misses_ - kSkipAfter) / 16 + 1, end_ - p);
                for (std::size_t q = 0; q < skip; q++)
                    literal(p + q);
                p += skip;
            }
            continue;
        }
        // A pending match is always settled inside the loop: one is kept only
        // where four more bytes follow, so the loop goes round once more.
        flush(last);
    }

    // Stored blocks of the bytes [from, to), the last one final when `last`.
    void store(std::size_t from, std::size_t to, bool last)
    {
        do {
            const std::size_t n = std::min<std::size_t>(65535, to - from);
            const bool final_piece = last && from + n == to;
            bits_.put(final_piece ? 1 : 0, 3);
            bits_.align();
            bits_.put(static_cast<std::uint32_t>(n) | (static_cast<std::uint32_t>(~n & 0xFFFF) << 16), 32);
            bits_.bytes(data_ + from, n);
            from += n;
        } while (from < to);
    }

    // Writes the symbols gathered as one block (or several stored ones).
    void flush(bool final_block)
    {
        std::array<std::uint32_t, kLitLenCodes> lit_freq{};
        std::array<std::uint32_t, kDistCodes> dist_freq{};
        std::uint64_t extra = 0;  // bits of the lengths' and distances' extra bits
        for (std::size_t i = 0; i < count_; i++) {
            const symbol s = symbols_[i];
            if (!s.dist()) {
                lit_freq[s.value()]++;
                continue;
            }
            const int lc = kTables.length_code[s.value()];
            const int dc = kTables.dist_code(s.dist());
            lit_freq[static_cast<std::size_t>(257 + lc)]++;
            dist_freq[static_cast<std::size_t>(dc)]++;
            extra += static_cast<std::uint64_t>(kLengthExtra[static_cast<std::size_t>(lc)] +
                                                kDistExtra[static_cast<std::size_t>(dc)]);
        }
        lit_freq[256] = 1;

        tree own;
        build_lengths(lit_freq.data(), kLitLenCodes, 15, own.lit_len.data());
        build_lengths(dist_freq.data(), kDistCodes, 15, own.dist_len.data());
        build_codes(own.lit_len.data(), kLitLenCodes, own.lit_code.data());
        build_codes(own.dist_len.data(), kDistCodes, own.dist_code.data());
        header h = plan_header(own);

        auto body_bits = [&](const tree &t) {
            std::uint64_t bits = extra;
            for (int s = 0; s < kLitLenCodes; s++)
                bits += static_cast<std::uint64_t>(lit_freq[static_cast<std::size_t>(s)]) * t.lit_len[static_cast<std::size_t>(s)];
            for (int s = 0; s < kDistCodes; s++)
                bits += static_cast<std::uint64_t>(dist_freq[static_cast<std::size_t>(s)]) * t.dist_len[static_cast<std::size_t>(s)];
            return bits;
        };
        const std::uint64_t dynamic_bits = 3 + h.bits + body_bits(own);
        const std::uint64_t fixed_bits = 3 + body_bits(fixed_tree());
        const std::size_t raw = covered_ - block_start_;
        const std::uint64_t stored_bits = (raw + 5 * ((raw + 65534) / 65535 + (raw == 0))) * 8 + 7;

        if (stored_bits <= dynamic_bits && stored_bits <= fixed_bits) {
            store(block_start_, covered_, final_block);
        } else if (fixed_bits <= dynamic_bits) {
            bits_.put((final_block ? 1 : 0) | (1 << 1), 3);
            write_symbols(fixed_tree());
        } else {
            bits_.put((final_block ? 1 : 0) | (2 << 1), 3);
            write_header(h);
            write_symbols(own);
        }
        count_ = 0;
        block_start_ = covered_;
    }

    struct header {
        int lit_count, dist_count, cl_count;
        std::vector<std::uint8_t> cl_symbols, cl_extra;  // the run-length coded lengths
        std::array<std::uint8_t, 19> cl_len{};
        std::array<std::uint16_t, 19> cl_code{};
        std::uint64_t bits;
    };

    static header plan_header(const tree &t)
    {
        header h{};
        h.lit_count = kLitLenCodes;
        while (h.lit_count > 257 && t.lit_len[static_cast<std::size_t>(h.lit_count - 1)] == 0)
            h.lit_count--;
        h.dist_count = kDistCodes;
        while (h.dist_count > 1 && t.dist_len[static_cast<std::size_t>(h.dist_count - 1)] == 0)
            h.dist_count--;
        std::vector<std::uint8_t> lengths(t.lit_len.begin(), t.lit_len.begin() + h.lit_count);
        lengths.insert(lengths.end(), t.dist_len.begin(), t.dist_len.begin() + h.dist_count);
        for (std::size_t i = 0; i < lengths.size();) {
            const std::uint8_t v = lengths[i];
            std::size_t run = 1;
            while (i + run < lengths.size() && lengths[i + run] == v)
                run++;
            i += run;
            if (v == 0) {
                while (run >= 11) {
                    const std::size_t n = std::min<std::size_t>(run, 138);
                    h.cl_symbols.push_back(18);
                    h.cl_extra.push_back(static_cast<std::uint8_t>(n - 11));
                    run -= n;
                }
                if (run >= 3) {
                    h.cl_symbols.push_back(17);
                    h.cl_extra.push_back(static_cast<std::uint8_t>(run - 3));
                    run = 0;
                }
            } else {
                h.cl_symbols.push_back(v);
                h.cl_extra.push_back(0);
                run--;
                while (run >= 3) {
                    const std::size_t n = std::min<std::size_t>(run, 6);
                    h.cl_symbols.push_back(16);
                    h.cl_extra.push_back(static_cast<std::uint8_t>(n - 3));
                    run -= n;
                }
            }
            for (; run > 0; run--) {
                h.cl_symbols.push_back(v);
                h.cl_extra.push_back(0);
            }
        }
        std::array<std::uint32_t, 19> freq{};
        for (std::uint8_t s : h.cl_symbols)
            freq[s]++;
        build_lengths(freq.data(), 19, 7, h.cl_len.data());
        build_codes(h.cl_len.data(), 19, h.cl_code.data());
        h.cl_count = 19;
        while (h.cl_count > 4 && h.cl_len[static_cast<std::size_t>(kCodeLengthOrder[static_cast<std::size_t>(h.cl_count - 1)])] == 0)
            h.cl_count--;
        h.bits = 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(h.cl_count);
        for (std::uint8_t s : h.cl_symbols)
            h.bits += h.cl_len[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
        return h;
    }

    void write_header(const header &h)
    {
        bits_.put(static_cast<std::uint32_t>(h.lit_count - 257), 5);
        bits_.put(static_cast<std::uint32_t>(h.dist_count - 1), 5);
        bits_.put(static_cast<std::uint32_t>(h.cl_count - 4), 4);
        for (int i = 0; i < h.cl_count; i++)
            bits_.put(h.cl_len[static_cast<std::size_t>(kCodeLengthOrder[static_cast<std::size_t>(i)])], 3);
        for (std::size_t i = 0; i < h.cl_symbols.size(); i++) {
            const std::uint8_t s = h.cl_symbols[i];
            bits_.put(h.cl_code[s], h.cl_len[s]);
            if (s >= 16)
                bits_.put(h.cl_extra[i], s == 16 ? 2 : s == 17 ? 3 : 7);
        }
    }

    void write_symbols(const tree &t)
    {
        for (std::size_t i = 0; i < count_; i++) {
            const symbol s = symbols_[i];
            if (!s.dist()) {
                bits_.put(t.lit_code[s.value()], t.lit_len[s.value()]);
                continue;
            }
            const int lc = kTables.length_code[s.value()];
            const auto sym = static_cast<std::size_t>(257 + lc);
            bits_.put(t.lit_code[sym], t.lit_len[sym]);
            if (kLengthExtra[static_cast<std::size_t>(lc)])
                bits_.put(static_cast<std::uint32_t>(s.value() - kLengthBase[static_cast<std::size_t>(lc)]),
                          kLengthExtra[static_cast<std::size_t>(lc)]);
            const auto dc = static_cast<std::size_t>(kTables.dist_code(s.dist()));
            bits_.put(t.dist_code[dc], t.dist_len[dc]);
            if (kDistExtra[dc])
                bits_.put(static_cast<std::uint32_t>(s.dist() - kDistBase[dc]), kDistExtra[dc]);
        }
        bits_.put(t.lit_code[256], t.lit_len[256]);
    }

    const unsigned char *data_;
    std::size_t begin_, end_;
    std::size_t row_;  // the rows' length, or 0
    level_settings settings_;
    bit_writer bits_;
    std::vector<std::int32_t> head_, prev_;
    std::unique_ptr<symbol[]> symbols_;  // kBlockSymbols of them
    std::size_t count_ = 0;
    std::size_t covered_ = 0, block_start_ = 0;
    std::size_t misses_ = 0;  // positions searched in vain since the last match
};

}  // namespace

std::size_t pello_deflate::bound(std::size_t size) noexcept
{
    // A block is coded only when that is shorter than storing it, which
    // costs at most six bytes for every block and every 65535 bytes of it.
    return size + size / 1024 + 64;
}

std::size_t pello_deflate::compress(const unsigned char *data, std::size_t history, std::size_t size, bool last,
                                    int level, std::size_t row, unsigned char *out)
{
    encoder e(data, history, size, level, row, out);
    return e.run(last);
}

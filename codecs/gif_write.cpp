// GIF writer: one image as a single-image GIF87a file (GIF89a when it has a
// transparent colour), its pixels compressed with variable-width LZW and cut
// into data sub-blocks of 254 bytes.
//
// The codes are those of a compressor whose string table is an
// open-addressed hash table of 5003 entries; the bit packer emits them least
// significant bit first and widens them only after the code that needed the
// wider width has gone out at the old one. codecs/README.md walks through a
// small example. The strings are looked up in a direct table, which gives
// the same codes without probing (see `direct_table`); the hash table itself
// serves when the direct one's memory cannot be had. The direct table is kept
// from one image to the next, so small images pay nothing to set it up.
#include "line_batch_p.h"
#include "pello.h"
#include "gif_p.h"
#include "gif_bands_p.h"
#include "transpose.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace {

using namespace pello_gif_bands;
using pello_transpose::load_word;

constexpr int hash_size = 5003;    // prime, so every probe sequence reaches every slot
constexpr int max_bits = 12;       // widest code
constexpr int code_limit = 4096;   // 1 << max_bits: no code is defined at or above it
constexpr int packet_size = 254;   // data bytes per full sub-block
constexpr int batch_packets = 32;  // full sub-blocks handed to the stream at once

// The number of bits a colour table needs for `colours` slots: 2^bits of
// them, at least 2.
int bits_for_colours(int colours)
{
    int bits = 1;
    while (bits < 8 && (1 << bits) < colours)
        bits++;
    return bits;
}

// The bits a colour table needs so that every pixel's index lies inside it.
// The highest index has the same highest set bit as the OR of all indices,
// which is quicker to take.
int bits_for_pixels(const pelloImage *im)
{
    if (im->sx <= 0 || im->sy <= 0)
        return 1;
    const auto height = static_cast<std::size_t>(im->sy);
    std::uint64_t any = 0;
    for (int x = 0; x < im->sx && any < 0x80; x++) {
        const unsigned char *column = im->pixels[x];
        std::size_t y = 0;
        for (; y + 8 <= height; y += 8) {
            std::uint64_t word;
            std::memcpy(&word, column + y, sizeof word);
            any |= word;
        }
        for (; y < height; y++)
            any |= column[y];
        // Fold the bytes of the word onto its low byte.
        any |= any >> 32;
        any |= any >> 16;
        any |= any >> 8;
        any &= 0xFF;
    }
    const int bits = std::bit_width(static_cast<unsigned>(any));
    return bits < 1 ? 1 : bits;
}

// ---- codes into sub-blocks ------------------------------------------------------

// Where the bytes of the file go: a stream, or a block of memory from malloc
// that grows as it fills (the buffer writer's). The memory starts with room
// for the most a picture can take, which costs nothing until it is written
// (the system hands out pages as they are first touched), so it is seldom
// moved; when that much cannot be had, it starts small and doubles.
class byte_sink {
  public:
    explicit byte_sink(FILE *stream) : stream_(stream) {}
    explicit byte_sink(std::size_t expected)
    {
        data_ = static_cast<unsigned char *>(std::malloc(expected));
        capacity_ = data_ ? expected : 0;
    }
    byte_sink(const byte_sink &) = delete;
    byte_sink &operator=(const byte_sink &) = delete;
    ~byte_sink() { std::free(data_); }

    FILE *stream() const { return stream_; }

    // Room for n more bytes, filled by the caller and then counted with
    // added(); nullptr (and the sink failed) when the memory cannot grow.
    unsigned char *room(std::size_t n)
    {
        if (failed_)
            return nullptr;
        if (capacity_ - size_ < n) {
            const std::size_t want = std::max({size_ + n, 2 * capacity_, std::size_t{4096}});
            auto *grown = static_cast<unsigned char *>(std::realloc(data_, want));
            if (!grown) {
                failed_ = true;
                return nullptr;
            }
            data_ = grown;
            capacity_ = want;
        }
        return data_ + size_;
    }
    void added(std::size_t n) { size_ += n; }

    void write(const void *bytes, std::size_t n)
    {
        if (stream_) {
            std::fwrite(bytes, 1, n, stream_);
        } else if (unsigned char *to = room(n)) {
            std::memcpy(to, bytes, n);
            added(n);
        }
    }
    void put(int byte)
    {
        if (stream_) {
            std::fputc(byte, stream_);
        } else {
            const unsigned char b = static_cast<unsigned char>(byte);
            write(&b, 1);
        }
    }

    bool failed() const { return stream_ ? std::ferror(stream_) != 0 : failed_; }

    // The memory's bytes, in a block of their size and two zero bytes more,
    // which the caller frees; nullptr when the memory failed. (A Perl string
    // can take such a block over as it is, and share it when copied.)
    unsigned char *release(std::size_t *size)
    {
        if (!room(2))
            return nullptr;
        data_[size_] = 0;
        data_[size_ + 1] = 0;
        unsigned char *block = data_;
        // The block is fitted to the bytes only when that gives back more
        // than a quarter of it. A large block returned whole to the C
        // library is taken again whole by the next encode of the same size;
        // one cut to a little less is too small for it, and the library then
        // maps new pages (and clears them) for every file.
        if (capacity_ - (size_ + 2) > capacity_ / 4)
            if (auto *fitted = static_cast<unsigned char *>(std::realloc(data_, size_ + 2)))
                block = fitted;
        data_ = nullptr;
        *size = size_;
        return block;
    }

  private:
    FILE *stream_ = nullptr;
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool failed_ = false;
};

// The data bytes on their way to the sink as sub-blocks: a count byte, then
// that many bytes, 254 in every sub-block but the last. The compressor packs
// its codes into `data` itself and hands the bytes over when the buffer is
// full and at the end.
struct code_writer {
    byte_sink &sink;
    std::array<unsigned char, packet_size * batch_packets + 8> data;
    std::array<unsigned char, (packet_size + 1) * batch_packets> framed;

    explicit code_writer(byte_sink &to) : sink(to) {}

    unsigned char *begin() { return data.data(); }
    unsigned char *limit() { return data.data() + packet_size * batch_packets; }
    // Writes the full sub-blocks among the bytes up to `end` and keeps the
    // rest; returns where the next byte goes.
    unsigned char *drain(unsigned char *end) { return write_packets(end, false); }
    void finish(unsigned char *end);

  private:
    unsigned char *write_packets(unsigned char *end, bool last);
    void sub_block(const unsigned char *bytes, int count);
};

// One sub-block, reporting a failed stream after the count byte and after the
// data when the debug flag is on.
void code_writer::sub_block(const unsigned char *bytes, int count)
{
    sink.put(count);
    if (pelloDebug && sink.failed())
        std::perror("flush_char() fputc(g_outfile) failed:");
    sink.write(bytes, static_cast<std::size_t>(count));
    if (pelloDebug && sink.failed())
        std::perror("flush_char() fwrite(g_outfile) failed:");
}

// Hands the full sub-blocks held to the sink, and with `last` the short one
// after them too. Without the debug flag nothing is reported between
// sub-blocks, so the full ones go out framed in one block write (framed in
// place in memory).
unsigned char *code_writer::write_packets(unsigned char *end, bool last)
{
    const auto used = static_cast<std::size_t>(end - data.data());
    const std::size_t whole = used / packet_size;
    const std::size_t rest = used - whole * packet_size;
    if (pelloDebug) {
        for (std::size_t k = 0; k < whole; k++)
            sub_block(data.data() + k * packet_size, packet_size);
    } else if (whole > 0) {
        const std::size_t n = whole * (packet_size + 1);
        unsigned char *to = sink.stream() ? framed.data() : sink.room(n);
        if (to) {
            for (std::size_t k = 0; k < whole; k++) {
                to[k * (packet_size + 1)] = packet_size;
                std::memcpy(to + k * (packet_size + 1) + 1, data.data() + k * packet_size, packet_size);
            }
            if (sink.stream())
                sink.write(framed.data(), n);
            else
                sink.added(n);
        }
    }
    if (last) {
        if (rest > 0)
            sub_block(data.data() + whole * packet_size, static_cast<int>(rest));
        return data.data();
    }
    std::memmove(data.data(), data.data() + whole * packet_size, rest);
    return data.data() + rest;
}

// After the end code: writes what is left, flushes the stream and reports how
// that went when the debug flag is on.
void code_writer::finish(unsigned char *end)
{
    write_packets(end, true);
    if (pelloDebug && sink.failed())
        std::perror("output() flush_char() failed:");
    if (sink.stream())
        std::fflush(sink.stream());
    if (pelloDebug) {
        if (sink.failed())
            std::perror("output() fflush(g_outfile) failed:");
        else
            std::printf("output() fflush(g_outfile) was successfull.\n");
    }
}

// ---- the string table -------------------------------------------------------------

// The compressor sees its string table through a handle with these calls:
//   clear()                    forget every string (at the start, and when full)
//   find(key, pixel, prefix)   the code of prefix + pixel, key being
//                              (pixel << 12) | prefix, or -1 when it is new or
//                              when only lookup() can tell
//   lookup(key, pixel, prefix, next_code)
//                              the same, always exact; next_code is the code
//                              the next new string gets
//   plain(key)                 whether enter() may take the new string just
//                              looked up by find(); else lookup() and insert()
//   enter(key, code)           enter it
//   insert(key, code)          enter it, whatever it takes
// A handle is a few pointers and flags, copied freely.

// The string table of the compressor: open addressing over 5003 entries,
// keyed by (pixel << 12) + prefix code, first at position (pixel << 4) ^
// prefix code, then with the secondary displacement 5003 - i. A probe ends at
// an entry holding -1 (empty) or 0.
struct hash_table {
    std::array<std::int32_t, hash_size> htab;
    std::array<std::uint16_t, hash_size> codetab;
};

// The compressor's handle on a hash_table.
struct hashed_strings {
    std::int32_t *htab;
    std::uint16_t *codetab;
    int pos = 0;  // where the string last looked up and not found goes

    explicit hashed_strings(hash_table &t) : htab(t.htab.data()), codetab(t.codetab.data()) {}

    void clear() { std::fill_n(htab, hash_size, -1); }

    int find(unsigned key, unsigned pixel, unsigned prefix)
    {
        const auto fcode = static_cast<std::int32_t>(key);
        int i = static_cast<int>((pixel << 4) ^ prefix);
        if (htab[i] == fcode)
            return codetab[i];
        if (htab[i] >= 0) {
            const int disp = i == 0 ? 1 : hash_size - i;
            do {
                i -= disp;
                if (i < 0)
                    i += hash_size;
                if (htab[i] == fcode)
                    return codetab[i];
            } while (htab[i] > 0);
        }
        pos = i;
        return -1;
    }
    int lookup(unsigned key, unsigned pixel, unsigned prefix, int /* next_code */) { return find(key, pixel, prefix); }

    static bool plain(unsigned /* key */) { return true; }

    // The string just looked up and not found goes where its probe ended.
    void enter(unsigned key, int code)
    {
        codetab[pos] = static_cast<std::uint16_t>(code);
        htab[pos] = static_cast<std::int32_t>(key);
    }
    void insert(unsigned key, int code) { enter(key, code); }
};

// The same string table as a direct table: the code of prefix + pixel is
// child[(pixel << 12) | prefix], the hash table's key used as an index. The
// child entries are never cleared; one counts only when the code it names has
// this key recorded as its string's, and a clear code forgets the recorded
// keys (4096 of them, not the 4096 << code size child entries).
//
// The hash table has one habit that shows in the output: a probe stops at an
// entry holding the key 0 (the string of pixel 0 then pixel 0) as if it were
// empty, and the new string found that way takes the entry over, so that the
// string 0 0 drops out of the table. To give the same codes, the direct table
// follows where the hash table would have put each string (only whether an
// entry is empty, holds key 0 or holds another key) and drops key 0 when the
// hash table would have overwritten it.
//
// Most of the time nothing needs following: the first position of key 0 is
// 0, and no probe ever reaches position 0 (from a first position p != 0 the
// probes visit 2p, 3p, ... modulo 5003, which is prime, and come back to 0
// only after every other entry). So key 0 entered while position 0 is empty
// stays there up to the next clear code, whatever comes after it. Position 0
// is taken before only by a string whose first position is 0: pixel p after
// the prefix code p << 4, for some p > 0. Only then is the occupancy worked
// out: by entering the strings defined so far in the order they were defined,
// which puts each where the hash table had put it, and from then on up to
// the next clear code. Even then it matters only when key 0 is looked up or
// entered, so the strings defined in between are placed then, all at once,
// and key 0 stays out of the direct table (only lookup() answers it).
//
// Runs of one colour: a pixel equal to the one before extends the string
// matched so far (which ends with that pixel) by the same pixel again, and
// the strings reached that way from a string S, S c, S c c, ..., form a
// chain (each has at most one such child). Pieces of chains are kept as
// arrays of codes (`chains`), so that a run of n pixels is followed with a
// few loads instead of n dependent ones; see follow_runs().
constexpr std::uint32_t no_key = 0xFFFFFFFF;  // recorded for codes that name no string
enum : unsigned char { slot_empty = 0, slot_other_key = 1, slot_key_zero = 2 };

// Pieces of same-pixel chains. A code's link says, while its stamp is that of
// the current string table, which piece it lies in (the piece's first code,
// its head) and at which depth: pool[base[head] + depth] is the code itself,
// and the piece holds length[head] codes, each the same-pixel child of the
// one before. Links of another stamp count as unknown; a clear code moves
// the stamp on (and wipes the links when it wraps around), so nothing else
// needs clearing. A piece is only ever a part of a true chain: the codes
// beyond its end, if any, are found in the direct table and appended.
struct chain_pieces {
    // Each code joins a piece at most once a string table, and the places
    // a piece of n codes took come to at most 4n: the pool never runs out.
    static constexpr int pool_size = 4 * code_limit;
    std::array<std::uint32_t, code_limit> link;   // stamp << 24 | depth << 12 | head
    std::array<std::uint16_t, code_limit> length;  // for heads: codes in the piece
    std::array<std::uint16_t, code_limit> base;    // for heads: where the piece is
    std::array<std::uint16_t, pool_size> pool;
    std::uint32_t stamp = 0;                        // of the current string table, << 24
    int used = 0;                                   // of the pool

    // A new string table: every link becomes unknown.
    void forget()
    {
        stamp += 1u << 24;
        if (stamp == 0) {
            link.fill(0);
            stamp = 1u << 24;
        }
        used = 0;
    }
};

struct direct_table {
    std::unique_ptr<std::uint16_t[], decltype(&std::free)> child{nullptr, &std::free};  // 4096 << 8 entries
    std::array<std::uint32_t, code_limit> owner;  // the key of each code's string
    std::array<unsigned char, hash_size> slots;   // the hash table's occupancy
    std::array<std::uint16_t, hash_size> resume;  // per first position: see occupy()
    std::array<std::uint16_t *, 256> planes;      // child + (pixel << 12) for each pixel value
    chain_pieces chains;

    // A table for every code size, or null without the memory. The child
    // entries come zeroed from calloc, which for a block this size hands out
    // zero pages as they are first touched: an image of few colours or few
    // pixels touches few of them.
    static direct_table *make()
    {
        std::unique_ptr<direct_table> t(new (std::nothrow) direct_table);
        if (!t)
            return nullptr;
        t->child.reset(static_cast<std::uint16_t *>(std::calloc(std::size_t{code_limit} << 8, sizeof(std::uint16_t))));
        if (!t->child)
            return nullptr;
        for (std::size_t c = 0; c < 256; c++)
            t->planes[c] = t->child.get() + (c << max_bits);
        t->chains.link.fill(0);
        return t.release();
    }
};

// The table outlives the call that made it: its child entries never need
// clearing (an entry counts only when the code it names records its key), so
// the next image takes it as it is and only forgets the recorded keys. One
// table is kept for the process; calls that overlap make their own.
std::atomic<direct_table *> kept_table{nullptr};

struct table_deleter {
    void operator()(direct_table *t) const noexcept { delete t; }
};
using table_ptr = std::unique_ptr<direct_table, table_deleter>;

// The kept table, or a new one; null without the memory.
table_ptr take_direct_table()
{
    table_ptr t(kept_table.exchange(nullptr));
    if (!t)
        t.reset(direct_table::make());
    return t;
}

// Keeps the table for the next call.
void keep_direct_table(table_ptr t)
{
    delete kept_table.exchange(t.release());
}

// Where the hash table puts a new key: at its first position if that is
// empty, else at the first empty (or key 0) entry along its probes. Returns
// what the entry held.
//
// Every key with the same first position probes the same sequence, and an
// entry that holds a key other than 0 keeps holding one until the next clear
// code. So each first position remembers how far along its sequence every
// entry is known to hold such a key (`resume`, the position itself at first),
// and probing goes on from there: the entry found is the one a probe from the
// start would reach, past the same entries.
inline unsigned char occupy(unsigned char *slots, std::uint16_t *resume, unsigned key)
{
    int i = static_cast<int>(((key >> max_bits) << 4) ^ (key & (code_limit - 1)));
    if (slots[i] != slot_empty) {
        const int start = i;
        const int disp = i == 0 ? 1 : hash_size - i;
        int passed = resume[start];  // the last entry known to hold another key
        i = passed;
        for (;;) {
            i -= disp;
            if (i < 0)
                i += hash_size;
            if (slots[i] != slot_other_key)
                break;
            passed = i;
        }
        // Key 0 may be overwritten later: the probe must stop there again.
        resume[start] = static_cast<std::uint16_t>(key == 0 ? passed : i);
    }
    const unsigned char held = slots[i];
    slots[i] = key == 0 ? slot_key_zero : slot_other_key;
    return held;
}

// The compressor's handle on a direct_table.
struct direct_strings {
    std::uint16_t *const *planes;
    std::uint16_t *child;
    std::uint32_t *owner;
    unsigned char *slots;
    std::uint16_t *resume;
    chain_pieces *chains;
    int first_code;
    bool following = false;  // the occupancy is being followed
    int placed = 0;          // while following: codes below this have their entries
    int zero_code = -1;      // while following: the code of key 0, -1 when it is not in the table

    direct_strings(direct_table &table, int code_size)
        : planes(table.planes.data()), child(table.child.get()), owner(table.owner.data()),
          slots(table.slots.data()), resume(table.resume.data()), chains(&table.chains),
          first_code((1 << code_size) + 2)
    {
        // The roots, the clear and the end code name no string (clear()
        // forgets the others): a child entry left by an image of a smaller
        // code size may hold one of them.
        std::fill(owner, owner + first_code, no_key);
    }

    void clear()
    {
        std::fill(owner + first_code, owner + code_limit, no_key);
        chains->forget();
        following = false;
    }

    int find(unsigned key, unsigned pixel, unsigned prefix) const
    {
        // child[key], through the pixel's plane: the load then waits only
        // for the prefix code found one pixel before.
        const unsigned code = planes[pixel][prefix];
        return owner[code] == key ? static_cast<int>(code) : -1;
    }

    // Key 0 always takes lookup() and insert().
    static bool plain(unsigned key) { return key != 0; }

    void enter(unsigned key, int code)
    {
        child[key] = static_cast<std::uint16_t>(code);
        owner[code] = key;
    }

    // Places the strings defined since the last call, and notes when one of
    // them takes key 0's entry over.
    void place_up_to(int next_code)
    {
        for (; placed < next_code; placed++)
            if (occupy(slots, resume, owner[placed]) == slot_key_zero)
                zero_code = -1;  // overwritten: the string 0 0 is gone
    }

    int lookup(unsigned key, unsigned pixel, unsigned prefix, int next_code)
    {
        if (key != 0 || !following)
            return find(key, pixel, prefix);
        place_up_to(next_code);
        return zero_code;
    }

    // Whether a string whose first position is 0 has been entered since the
    // last clear code: (pixel << 4) ^ prefix is 0 for the prefix pixel << 4.
    bool position_0_taken(int next_code) const
    {
        const auto pixels = static_cast<unsigned>(first_code - 2);
        for (unsigned pixel = 1; pixel < pixels && (pixel << 4) < static_cast<unsigned>(next_code); pixel++) {
            const unsigned key = (pixel << max_bits) | (pixel << 4);
            if (owner[planes[pixel][pixel << 4]] == key)
                return true;
        }
        return false;
    }

    void insert(unsigned key, int code)
    {
        if (key != 0 || (!following && !position_0_taken(code))) {
            // Key 0 then takes position 0, where no later string can reach
            // it: it stays, and nothing needs following.
            enter(key, code);
            return;
        }
        if (!following) {
            // Place the strings defined before key 0.
            std::memset(slots, slot_empty, hash_size);
            for (int i = 0; i < hash_size; i++)
                resume[i] = static_cast<std::uint16_t>(i);
            placed = first_code;
            following = true;
        }
        place_up_to(code);
        occupy(slots, resume, 0);
        placed = code + 1;
        zero_code = code;
        owner[code] = no_key;  // the code names no string the direct table answers
    }
};

// ---- the compressor ---------------------------------------------------------------

// The compressor between two pixels.
struct lzw_state {
    unsigned ent;              // the code of the string matched so far
    unsigned last;             // the pixel before p, the last of that string
    int free_ent;              // the code the next new string gets
    int n_bits;                // width of the codes written now
    int grow_at;               // the width grows once a code has gone out with free_ent here
    int event_at;              // the lower of grow_at and 4096 (the table is full)
    std::uint64_t accum;       // bits not yet written, the oldest lowest
    int held;                  // how many (below 32 between codes)
    unsigned char *out;        // where the next data bytes go
    const unsigned char *p;    // the next pixel
};

// Packs one code into the state's bits, and four bytes into the data when 32
// bits are held.
inline void pack(lzw_state &s, unsigned code)
{
    s.accum |= std::uint64_t{code} << s.held;
    s.held += s.n_bits;
    if (s.held >= 32) {
        const auto low = static_cast<std::uint32_t>(s.accum);
        const unsigned char bytes[4] = {static_cast<unsigned char>(low), static_cast<unsigned char>(low >> 8),
                                        static_cast<unsigned char>(low >> 16),
                                        static_cast<unsigned char>(low >> 24)};
        std::memcpy(s.out, bytes, 4);
        s.out += 4;
        s.accum >>= 32;
        s.held -= 32;
    }
}

// Follows strings through the pixels up to `end` and enters the new ones,
// as long as nothing else has to happen: returns at the end of the pixels, or
// with p at a pixel that makes a new string which widens the codes, fills
// the table or the data buffer (beyond `out_room`), or that only lookup()
// and insert() can handle. Kept apart, and out of line, so that the compiler
// keeps its state in registers.
template <class Strings>
[[gnu::noinline]] lzw_state follow_pixels(lzw_state s, const unsigned char *end, Strings &strings,
                                          const unsigned char *out_room)
{
    Strings table = strings;
    const unsigned char *const start = s.p;
    for (; s.p < end; s.p++) {
        const unsigned c = *s.p;
        const unsigned key = (c << max_bits) | s.ent;
        const int code = table.find(key, c, s.ent);
        if (code >= 0) {
            s.ent = static_cast<unsigned>(code);
            continue;
        }
        if (s.free_ent >= s.event_at || s.out >= out_room || !table.plain(key))
            break;
        // A new string: its prefix goes out, and it gets the next code.
        pack(s, s.ent);
        s.ent = c;
        table.enter(key, s.free_ent++);
    }
    if (s.p != start)
        s.last = s.p[-1];
    strings = table;
    return s;
}

// How many pixels from p on (before end) equal c; at least one when *p is c.
inline std::size_t run_length(const unsigned char *p, const unsigned char *end, unsigned c)
{
    const std::uint64_t pattern = 0x0101010101010101ull * c;
    const unsigned char *q = p;
    while (end - q >= 8) {
        const std::uint64_t differ = load_word(q) ^ pattern;
        if (differ != 0)
            return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(std::countr_zero(differ) >> 3);
        q += 8;
    }
    while (q < end && *q == c)
        q++;
    return static_cast<std::size_t>(q - p);
}

// follow_pixels for pictures made of runs. A pixel equal to the one before
// starts a run: its length is counted first, and the strings extended by
// that pixel again are taken from the piece of chain the current string lies
// in, as far as it reaches within the run, with one load. At the end of the
// piece the direct table tells whether the chain goes on (a code not yet in
// the piece, appended to it) or the string ends (a new string, appended as
// well). The codes are those follow_pixels gives.
[[gnu::noinline]] lzw_state follow_runs(lzw_state s, const unsigned char *end, direct_strings &strings,
                                        const unsigned char *out_room)
{
    direct_strings table = strings;
    chain_pieces &ch = *table.chains;
    const std::uint32_t stamp = ch.stamp;
    // Appends `code` to the piece ending with `tail` (its head and length
    // given), when the pool has room; else the code starts a piece later.
    auto append = [&](unsigned head, unsigned length, unsigned code) {
        if (length == 1 || (length >= 4 && (length & (length - 1)) == 0)) {
            // The piece takes a place of 4 codes at first, then of twice
            // its length whenever it is full.
            const unsigned room = length == 1 ? 4 : 2 * length;
            if (ch.used + static_cast<int>(room) > chain_pieces::pool_size)
                return;
            const auto to = static_cast<unsigned>(ch.used);
            ch.used += static_cast<int>(room);
            if (length == 1)
                ch.pool[to] = static_cast<std::uint16_t>(head);
            else
                std::memcpy(ch.pool.data() + to, ch.pool.data() + ch.base[head], length * sizeof(std::uint16_t));
            ch.base[head] = static_cast<std::uint16_t>(to);
        }
        ch.pool[ch.base[head] + length] = static_cast<std::uint16_t>(code);
        ch.length[head] = static_cast<std::uint16_t>(length + 1);
        ch.link[code] = stamp | length << max_bits | head;
    };
    while (s.p < end) {
        const unsigned c = *s.p;
        if (c != s.last) {
            const unsigned key = (c << max_bits) | s.ent;
            const int code = table.find(key, c, s.ent);
            if (code >= 0) {
                s.ent = static_cast<unsigned>(code);
                s.last = c;
                s.p++;
                continue;
            }
            if (s.free_ent >= s.event_at || s.out >= out_room || !table.plain(key))
                break;
            pack(s, s.ent);
            s.ent = c;
            s.last = c;
            table.enter(key, s.free_ent++);
            s.p++;
            continue;
        }
        // A run of c, the last pixel of the current string.
        std::size_t left = run_length(s.p, end, c);
        for (;;) {
            std::uint32_t link = ch.link[s.ent];
            if ((link & 0xFF000000u) != stamp) {
                // Not in a piece yet: the first of its own.
                link = stamp | s.ent;
                ch.link[s.ent] = link;
                ch.length[s.ent] = 1;
            }
            const unsigned head = link & (code_limit - 1);
            const unsigned depth = (link >> max_bits) & (code_limit - 1);
            const unsigned length = ch.length[head];
            const std::size_t reach = length - 1 - depth;  // codes of the piece after this one
            if (reach >= left) {
                s.ent = ch.pool[ch.base[head] + depth + left];
                s.p += left;
                break;
            }
            if (reach > 0) {
                s.ent = ch.pool[ch.base[head] + length - 1];
                s.p += reach;
                left -= reach;
            }
            // At the end of the piece, with `left` pixels of c to go.
            const unsigned key = (c << max_bits) | s.ent;
            const int code = table.find(key, c, s.ent);
            if (code >= 0) {
                if ((ch.link[code] & 0xFF000000u) != stamp)
                    append(head, length, static_cast<unsigned>(code));
                s.ent = static_cast<unsigned>(code);
                s.p++;
                if (--left == 0)
                    break;
                continue;
            }
            if (s.free_ent >= s.event_at || s.out >= out_room || !table.plain(key)) {
                strings = table;
                return s;
            }
            pack(s, s.ent);
            append(head, length, static_cast<unsigned>(s.free_ent));
            table.enter(key, s.free_ent++);
            s.ent = c;
            s.p++;
            if (--left == 0)
                break;
        }
    }
    strings = table;
    return s;
}

// Whether a piece of pixels is taken by follow_runs: when at least half of
// the pixels looked at (one in 31) repeat the pixel before. Pieces are
// short enough for a picture of runs with a noisy patch in the middle.
constexpr std::size_t piece_pixels = 2048;
bool mostly_runs(const unsigned char *band, std::size_t n)
{
    constexpr std::size_t step = 31;
    std::size_t repeats = 0;
    for (std::size_t i = 1; i < n; i += step)
        repeats += band[i] == band[i - 1];
    return 2 * step * repeats >= n;
}

template <class Strings>
lzw_state follow(lzw_state s, const unsigned char *end, Strings &table, const unsigned char *out_room, bool runs)
{
    if constexpr (std::is_same_v<Strings, direct_strings>) {
        if (runs)
            return follow_runs(s, end, table, out_room);
    }
    return follow_pixels(s, end, table, out_room);
}

// Compresses every pixel in GIF order. `band` holds the first n pixels handed
// out (at least one); the data starts with the clear code and ends with the
// end code.
template <class Strings>
void compress(pixel_source &src, unsigned char *band, std::size_t n, int init_bits, Strings table,
              code_writer &w)
{
    const unsigned clear_code = 1u << (init_bits - 1);
    const unsigned eof_code = clear_code + 1;
    lzw_state s{};
    s.free_ent = static_cast<int>(clear_code) + 2;
    s.n_bits = init_bits;
    // The width grows once a code has gone out while the next free code is
    // 2^n_bits; at 12 bits it stays, and at 4096 the table is full.
    s.grow_at = s.event_at = 1 << init_bits;
    s.out = w.begin();
    // One code, handing the bytes to the stream when the buffer is full.
    auto put = [&](unsigned code) {
        pack(s, code);
        if (s.out >= w.limit())
            s.out = w.drain(s.out);
    };
    auto grow = [&] {
        s.n_bits++;
        s.grow_at = s.n_bits == max_bits ? code_limit + 1 : 1 << s.n_bits;
        s.event_at = std::min(s.grow_at, code_limit);
    };

    table.clear();
    put(clear_code);
    s.ent = s.last = band[0];
    s.p = band + 1;
    const unsigned char *end = band + n;
    const unsigned char *const out_room = w.limit() - 4;  // room for one more code
    // The pixels go a piece at a time to the loop that suits them.
    const unsigned char *piece_end = s.p;
    bool runs = false;
    for (;;) {
        if (s.p == piece_end && s.p < end) {
            piece_end = s.p + std::min<std::size_t>(static_cast<std::size_t>(end - s.p), piece_pixels);
            runs = mostly_runs(s.p, static_cast<std::size_t>(piece_end - s.p));
        }
        s = follow(s, piece_end, table, out_room, runs);
        if (s.p < piece_end) {
            // A pixel the loop above left: a string only lookup() can find,
            // or a new string that needs more than entering.
            const unsigned c = *s.p++;
            const unsigned key = (c << max_bits) | s.ent;
            s.last = c;
            const int code = table.lookup(key, c, s.ent, s.free_ent);
            if (code >= 0) {
                s.ent = static_cast<unsigned>(code);
                continue;
            }
            put(s.ent);
            s.ent = c;
            if (s.free_ent >= s.grow_at)
                grow();  // after the code that needed it
            if (s.free_ent < code_limit) {
                table.insert(key, s.free_ent++);
            } else {
                // The table is full: a clear code at the width in force (12
                // bits), and the first width again.
                table.clear();
                put(clear_code);
                s.free_ent = static_cast<int>(clear_code) + 2;
                s.n_bits = init_bits;
                s.grow_at = s.event_at = 1 << init_bits;
            }
            continue;
        }
        if (s.p < end)
            continue;
        n = src.fill(band);
        if (n == 0)
            break;
        s.p = piece_end = band;
        end = band + n;
    }
    put(s.ent);
    if (s.free_ent >= s.grow_at)
        grow();
    put(eof_code);

    // The last byte is padded with zero bits.
    for (; s.held > 0; s.held -= 8) {
        *s.out++ = static_cast<unsigned char>(s.accum & 0xFF);
        s.accum >>= 8;
    }
    w.finish(s.out);
}

// Header bytes gathered before they go out in one block write.
struct byte_buffer {
    std::array<unsigned char, 6 + 7 + 768 + 8 + 10 + 1> bytes;
    std::size_t used = 0;

    void put(int value) { bytes[used++] = static_cast<unsigned char>(value & 0xFF); }
    // 16-bit little-endian; values outside 0-65535 go out by the same rule.
    void put_word(int value)
    {
        put(value & 0xFF);
        put((value / 256) & 0xFF);
    }
    void put_text(const char *text)
    {
        while (*text)
            put(*text++);
    }
};

// The image's data sub-blocks into the sink (see gif_p.h).
void write_data(const pelloImage *im, int code_size, byte_sink &sink, pello_gif::string_table table)
{
    // Wide pictures take a band of more rows than band_bytes hold (see
    // band_rows); without the memory, the rows band_bytes hold.
    code_writer w(sink);
    int rows = band_rows(im->sx, im->sy, band_bytes);
    std::unique_ptr<unsigned char[]> wide_band;
    if (rows > 0 && static_cast<long long>(rows) * im->sx > band_bytes) {
        wide_band.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(rows) * static_cast<std::size_t>(im->sx)]);
        if (!wide_band)
            rows = std::min(max_source_rows, band_bytes / im->sx);
    }
    pixel_source src(im, rows);
    std::array<unsigned char, band_bytes> small_band;
    unsigned char *const band = wide_band ? wide_band.get() : small_band.data();
    const std::size_t n = src.fill(band);
    const int init_bits = code_size + 1;
    if (n == 0) {
        // No pixel at all: the data is the clear code and the end code.
        const unsigned clear_code = 1u << code_size;
        const unsigned both = clear_code | (clear_code + 1) << init_bits;
        unsigned char *end = w.begin();
        for (int bits = 0; bits < 2 * init_bits; bits += 8)
            *end++ = static_cast<unsigned char>(both >> bits);
        w.finish(end);
        return;
    }
    table_ptr direct;
    if (table == pello_gif::string_table::fastest)
        direct = take_direct_table();
    if (direct) {
        compress(src, band, n, init_bits, direct_strings(*direct, code_size), w);
        keep_direct_table(std::move(direct));
    } else {
        hash_table hashed;
        compress(src, band, n, init_bits, hashed_strings(hashed), w);
    }
}

// The whole file; false (and nothing written) for a size GIF cannot hold.
bool write_gif(const pelloImage *im, byte_sink &sink)
{
    // Sizes are 16-bit words in the file: a wider or taller image would come
    // back as another picture, so it is not written at all.
    if (im->sx > 0xFFFF || im->sy > 0xFFFF)
        return false;
    // The colour table must cover every index a pixel holds: a pixel beyond
    // the slots brought into use (set directly, after the palette was made)
    // would otherwise be written as a code that names another pixel, the clear
    // or end code, or nothing at all.
    const int bits_per_pixel = std::max(bits_for_colours(im->colorsTotal), bits_for_pixels(im));
    const int code_size = bits_per_pixel <= 1 ? 2 : bits_per_pixel;

    byte_buffer head;
    head.put_text(im->transparent < 0 ? "GIF87a" : "GIF89a");
    head.put_word(im->sx);
    head.put_word(im->sy);
    // Global table present, colour resolution (bits 4-6) and table size (bits
    // 0-2) both bits per pixel - 1, not sorted.
    head.put(0x80 | ((bits_per_pixel - 1) << 4) | (bits_per_pixel - 1));
    head.put(0);  // background colour index
    head.put(0);  // pixel aspect ratio
    for (int i = 0; i < (1 << bits_per_pixel); i++) {
        head.put(im->red[i]);
        head.put(im->green[i]);
        head.put(im->blue[i]);
    }
    if (im->transparent >= 0) {
        head.put(0x21);  // extension introducer
        head.put(0xF9);  // graphic control label
        head.put(4);     // block size
        head.put(1);     // transparent colour flag; disposal 0, no user input
        head.put_word(0);  // delay
        head.put(im->transparent);
        head.put(0);  // block terminator
    }
    head.put(0x2C);  // image separator
    head.put_word(0);  // left
    head.put_word(0);  // top
    head.put_word(im->sx);
    head.put_word(im->sy);
    head.put(im->interlace ? 0x40 : 0x00);
    head.put(code_size);
    sink.write(head.bytes.data(), head.used);

    write_data(im, code_size, sink, pello_gif::string_table::fastest);
    sink.put(0x00);  // block terminator
    sink.put(0x3B);  // trailer
    return true;
}

}  // namespace

void pello_gif::write_image_data(const pelloImage *im, int code_size, FILE *out, string_table table) noexcept
{
    byte_sink sink(out);
    write_data(im, code_size, sink, table);
}

// GIF holds no alpha but the transparent index: an image with entries of
// partial alpha is written as pelloImageFlattenAlpha makes it, over white.
// Any other image is written as it is.
namespace {
struct flat_image {
    pelloImage *flat;
    explicit flat_image(const pelloImage *im) : flat(pelloImageFlattenAlpha(im, 255, 255, 255)) {}
    ~flat_image() { pelloImageDestroy(flat); }
    flat_image(const flat_image &) = delete;
    flat_image &operator=(const flat_image &) = delete;
};
}  // namespace

bool pelloImageGif(const pelloImage *im, FILE *out) noexcept
{
    pello_settle(im);
    const flat_image flat(im);
    if (flat.flat)
        im = flat.flat;
    byte_sink sink(out);
    return write_gif(im, sink);
}

// ---- for the animation writer (gif_p.h) -------------------------------------------

void pello_gif::write_image_data(const pelloImage *im, int code_size, FILE *out) noexcept
{
    std::fputc(code_size, out);
    write_image_data(im, code_size, out, string_table::fastest);
    std::fputc(0x00, out);  // block terminator
}

unsigned char *pelloImageGifBuffer(const pelloImage *im, std::size_t *size) noexcept
{
    pello_settle(im);
    const flat_image flat(im);
    if (flat.flat)
        im = flat.flat;
    // The most the file can take: every pixel a code of 12 bits, a clear
    // code for every 4096 - 258 others, a count byte for every 254 bytes,
    // the header and the trailer.
    const std::size_t pixels = im->sx > 0 && im->sy > 0 ? static_cast<std::size_t>(im->sx) * static_cast<std::size_t>(im->sy) : 0;
    const std::size_t codes = pixels + pixels / 3800 + 4;
    const std::size_t data = codes / 2 * 3 + 3;
    byte_sink sink(data + data / 254 + 1024);
    write_gif(im, sink);  // writes nothing for a size GIF cannot hold
    return sink.release(size);
}

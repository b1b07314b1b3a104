// Makes the seed corpus of the face fuzz target (fuzz/corpus/face/) from
// Debian's DejaVu Sans: a subset holding only the characters the target draws
// (with their kerning, ligature and hinting tables), the same face wrapped as
// a two-face collection, and the subset cut short. Run once, from the top:
//   g++ -std=c++20 tools/make_face_seeds.cpp -o /tmp/make_face_seeds
//       $(pkg-config --cflags --libs harfbuzz-subset)
//   /tmp/make_face_seeds fuzz/corpus/face
#include <hb-subset.h>
#include <hb.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void save(const std::string &path, const Bytes &b)
{
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(b.data(), 1, b.size(), out) != b.size() || std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::printf("%-40s %6zu bytes\n", path.c_str(), b.size());
}

std::uint32_t be32(const Bytes &b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void put32(Bytes &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "fuzz/corpus/face";
    hb_blob_t *blob = hb_blob_create_from_file_or_fail("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!blob) {
        std::fprintf(stderr, "DejaVuSans.ttf not found (Debian: fonts-dejavu-core)\n");
        return 1;
    }
    hb_face_t *face = hb_face_create(blob, 0);
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    hb_set_t *unicodes = hb_subset_input_unicode_set(input);
    for (char32_t c : std::u32string(U"AVWYTaofi \u03a9\u0416\u263a\u00e9"))
        hb_set_add(unicodes, c);
    hb_face_t *subset = hb_subset_or_fail(face, input);
    if (!subset) {
        std::fprintf(stderr, "the subset failed\n");
        return 1;
    }
    hb_blob_t *out = hb_face_reference_blob(subset);
    unsigned n = 0;
    const char *data = hb_blob_get_data(out, &n);
    Bytes font(data, data + n);
    save(dir + "/dejavu-subset.ttf", font);

    // A collection ("ttcf", version 1.0, two faces) whose both entries point
    // at one table directory; table offsets count from the collection's start.
    const std::size_t header = 20;
    Bytes ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    put32(ttc, 12, header);
    put32(ttc, 16, header);
    Bytes moved = font;
    unsigned tables = unsigned(font[4]) << 8 | font[5];
    for (unsigned i = 0; i < tables; i++)
        put32(moved, 12 + 16 * i + 8, be32(font, 12 + 16 * i + 8) + header);
    ttc.insert(ttc.end(), moved.begin(), moved.end());
    save(dir + "/dejavu-subset-collection.ttc", ttc);

    save(dir + "/dejavu-subset-cut.ttf", Bytes(font.begin(), font.begin() + font.size() / 3));

    hb_blob_destroy(out);
    hb_face_destroy(subset);
    hb_subset_input_destroy(input);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return 0;
}

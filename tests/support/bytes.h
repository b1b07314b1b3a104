// Byte strings for the codec tests: joining pieces, capturing what a writer
// produces, and comparing two files with the first differing offset and a hex
// excerpt of both sides around it.
#ifndef PELLO_TESTS_SUPPORT_BYTES_H
#define PELLO_TESTS_SUPPORT_BYTES_H

#include "pello.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace pello_test {

using Bytes = std::vector<unsigned char>;

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Everything a writer puts on a stream for one image (its result, if it has
// one, is not looked at).
template <class Writer>
inline Bytes written_by(Writer writer, const pelloImage *im)
{
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    writer(im, f);
    std::fclose(f);
    Bytes out(buf, buf + size);
    std::free(buf);
    return out;
}

// Up to eight bytes either side of offset `at`, the byte at `at` in brackets.
inline std::string hex_excerpt(const Bytes &b, std::size_t at)
{
    std::ostringstream out;
    std::size_t from = at >= 8 ? at - 8 : 0;
    char buf[8];
    for (std::size_t i = from; i < b.size() && i < at + 8; i++) {
        std::snprintf(buf, sizeof buf, i == at ? "[%02X]" : " %02X ", b[i]);
        out << buf;
    }
    if (at >= b.size())
        out << " [end]";
    return out.str();
}

// Equal bytes, or the first differing offset with both sides around it.
inline ::testing::AssertionResult same_bytes(const Bytes &expected, const Bytes &actual)
{
    std::size_t n = std::min(expected.size(), actual.size());
    std::size_t at = 0;
    while (at < n && expected[at] == actual[at])
        at++;
    if (at == n && expected.size() == actual.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "first difference at offset " << at << " (expected " << expected.size()
           << " bytes, got " << actual.size() << ")\n  expected: " << hex_excerpt(expected, at)
           << "\n  actual:   " << hex_excerpt(actual, at);
}

}  // namespace pello_test

#endif

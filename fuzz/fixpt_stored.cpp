// Stored numbers, one after another: reading and skipping take the same bytes and fail
// alike, the swap-stream reader agrees with the buffer reader, and a number read writes
// back to bytes that read to the same number.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {
// Holds a number to its stored form: precision and whole word count in range, every word below the
// base, and NaN kept as a single zero word without a sign. It runs on each number read and on each
// result computed from it.
void CheckWords(const FixPt& n) {
    if (n.GetPrecision() < FixPt::kMinPrecision || n.GetPrecision() > FixPt::kMaxPrecision) std::abort();
    if (n.GetWholeUsed() < 1 || n.GetWholeUsed() > FixPt::kMaxWholeWords) std::abort();
    // Fraction words sit at negative indexes and whole words from 0 up: with two fraction words
    // and one whole word this visits -2, -1 and 0.
    for (int i = -n.GetFractUsed(); i < n.GetWholeUsed(); ++i)
        if (n.GetDigit(i) >= FixPt::kBase) std::abort();
    if (n.IsNaN() && (n.IsNegative() || n.GetWholeUsed() != 1 || n.GetDigit(0) != 0)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t offset = 0;
    for (int count = 0; offset < size && count < 64; ++count) {
        FixPt n(16);
        size_t readEnd = offset, skipEnd = offset;
        const bool read = n.ReadAsPolish(data, size, readEnd);
        const bool skip = FixPt::SkipAsPolish(data, size, skipEnd);
        // The end offsets must match after a failure too, not only after a success.
        if (read != skip || readEnd != skipEnd || readEnd > size) std::abort();

        const char* begin = reinterpret_cast<const char*>(data);
        BufferSwapIStream stream(begin + offset, begin + size);
        FixPt viaStream(16);
        if (viaStream.ReadAsPolish(stream) != read || stream.fail() == read) std::abort();
        // The stream begins at offset, so its position is relative: a number from 5 to 12 leaves
        // tellg at 7. A failed stream has no position to compare.
        if (read && (stream.tellg() != std::streampos(std::streamoff(readEnd - offset)) || !(viaStream == n)))
            std::abort();

        if (!read) {
            // A failed read must leave NaN, and with no known start for a next number the loop
            // ends.
            if (!n.IsNaN()) std::abort();
            break;
        }
        CheckWords(n);

        std::vector<uint8_t> bytes;
        n.WriteAsPolish(bytes);
        FixPt back(16);
        size_t backEnd = 0;
        if (!back.ReadAsPolish(bytes.data(), bytes.size(), backEnd) || backEnd != bytes.size()) std::abort();
        if (!(back == n) || back.IsEmpty() != n.IsEmpty() || back.IsNaN() != n.IsNaN() ||
            back.IsNegative() != n.IsNegative() || back.GetPrecision() != n.GetPrecision())
            std::abort();
        std::vector<uint8_t> again;
        back.WriteAsPolish(again);
        // Compared with the first writing, not with the input, whose bytes may spell the same
        // number differently.
        if (again != bytes) std::abort();

        // Arithmetic on what was read stays within what a number may hold.
        FixPt sum(16), product(16), quotient(16), remainder(16);
        n.Add(back, sum);
        CheckWords(sum);
        n.Multiply(back, product);
        CheckWords(product);
        // Only numbers of at most seven whole words are divided here; both divisors are nonzero,
        // one of them negative.
        if (n.GetWholeUsed() < 8) {
            n.Divide(FixPt(7, 16), quotient);
            CheckWords(quotient);
            n.Mod(FixPt(-3, 16), remainder);
            CheckWords(remainder);
        }
        FixPt rounded(n);
        rounded.Round(3);
        CheckWords(rounded);
        offset = readEnd;
    }
    return 0;
}

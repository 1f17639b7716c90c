// Every read of the swap streams over untrusted bytes: a byte chooses the kind, then the
// read runs on what follows. Nothing may crash or allocate beyond what the bytes justify;
// a string that reads back compresses to bytes that read to the same string, and a stored
// text that reads whole is passed over by SkipText to the same position.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Support/Numbers/Coordinate.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {
template <class T>
void ReadInteger(SwapIStream& in) {
    T value{};
    in.GetSwapped(value);
}

// Where SkipText, started at the same byte, leaves a fresh stream over the same range.
std::streampos SkipTextFrom(const char* begin, const char* end, std::streampos start) {
    BufferSwapIStream other(begin, end);
    other.seekg(start);
    other.SkipText();
    return other.fail() ? std::streampos(-1) : other.tellg();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;
    BufferSwapIStream in(begin, end);
    for (int step = 0; step < 256; ++step) {
        int kind = in.get();
        if (kind == std::char_traits<char>::eof()) break;
        const std::streampos start = in.tellg();
        switch (kind % 24) {
            case 0: ReadInteger<int8_t>(in); break;
            case 1: ReadInteger<uint8_t>(in); break;
            case 2: ReadInteger<int16_t>(in); break;
            case 3: ReadInteger<uint16_t>(in); break;
            case 4: ReadInteger<int32_t>(in); break;
            case 5: ReadInteger<uint32_t>(in); break;
            case 6: ReadInteger<long long>(in); break;
            case 7: ReadInteger<unsigned long long>(in); break;
            case 8: {
                float f = 0;
                in.GetSwapped(f);
                break;
            }
            case 9: {
                Coord c;
                in.Get(c);
                break;
            }
            case 10: {
                CoordPoint p;
                in.Get(p);
                break;
            }
            case 11: {
                CoordSize z;
                in.Get(z);
                break;
            }
            case 12: {
                CoordRect r;
                in.Get(r);
                // Normalised: never a negative size.
                if (in.good() && (r.mWidthHeight.mWidth.mValue < 0 || r.mWidthHeight.mHeight.mValue < 0)) std::abort();
                break;
            }
            case 13: {
                QuadChar q;
                in.Get(q);
                break;
            }
            case 14: {
                unistring s;
                SCSUExpandToUnistring expand(s);
                in.Get(expand);
                if (!in.good()) break;
                StringSwapStream round;
                SCSUCompressFromUnistring compress(s);
                round.Put(compress);
                unistring back;
                SCSUExpandToUnistring expandBack(back);
                round.Get(expandBack);
                if (round.fail() || back != s) std::abort();
                break;
            }
            case 15: {
                SCSUExpand nothing;
                in.Get(nothing);
                break;
            }
            case 16: {
                int n = in.get();
                if (n == std::char_traits<char>::eof()) break;
                unsigned char buffer[256] = {};
                const unsigned short room = static_cast<unsigned short>(n);  // 0 is refused
                in.Get(buffer, room);
                if (room != 0 && buffer[0] >= room) std::abort();
                break;
            }
            case 17: {
                int n = in.get();
                if (n == std::char_traits<char>::eof()) break;
                unsigned char bytes[255];
                in.GetBytes(bytes, static_cast<size_t>(n));
                break;
            }
            case 18: {
                TextBuffer text;
                in.Get(text);
                if (in.good() && SkipTextFrom(begin, end, start) != in.tellg()) std::abort();
                break;
            }
            case 19: {
                Text text;
                in.Get(text);
                if (in.good() && SkipTextFrom(begin, end, start) != in.tellg()) std::abort();
                break;
            }
            case 20: in.SkipText(); break;
            case 21: {
                uint32_t count = 0;
                in.GetSwapped(count);
                if (in.good()) in.SkipBytes(count);
                break;
            }
            case 22: {
                unistring s;
                SCSUExpandToUnistring expand(s);
                in.Get(expand);
                break;
            }
            default: {
                int where = in.get();
                if (where != std::char_traits<char>::eof()) in.seekg(where % (int(size) + 1));
                break;
            }
        }
        // A failed read leaves a failed stream; carry on from where it stopped.
        if (!in.good()) {
            if (in.eof()) break;
            in.clear();
        }
    }
    return 0;
}

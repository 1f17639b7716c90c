#pragma once
// The list file of a saved session: UTF-16 text in the machine's byte order behind a byte
// order mark, one line per saved file user naming its cache file: the cache's page-pad
// seed and storage serial number in lower-case hexadecimal, and the hexadecimal part of
// the cache file's name, separated by spaces and ended by a line feed.

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn {

class DBHibernateList {
public:
    struct Line {
        uint32_t mPadSeed = 0;
        int32_t mCacheSerial = 0;
        std::string mCacheName;  // hexadecimal digits only
        bool operator==(const Line&) const = default;
    };
    // The longest cache name a line may give.
    static constexpr size_t kMaxCacheName = 32;

    // The file's bytes for the lines; false when a cache name is not 1 to kMaxCacheName
    // hexadecimal digits.
    static bool Format(const std::vector<Line>& lines, std::string& bytes);
    // The lines of a list file, up to the first that is not whole and well formed: a
    // number that is no hexadecimal or does not fit, a cache name of anything but
    // hexadecimal digits (so that no path can be built from it that leaves the folder), a
    // missing line feed. False when the byte order mark is missing; lines stay empty then.
    static bool Parse(const std::string& bytes, std::vector<Line>& lines);
};

}  // namespace Quarn

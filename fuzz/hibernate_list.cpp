// The list file of a saved session as a restore reads it. Whatever the bytes, reading
// answers only lines whose cache names are hexadecimal digits of the allowed length (so
// that no path built from them leaves the saved-session folder), and the lines read
// write back to bytes that read as the same lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBHibernateList.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<DBHibernateList::Line> lines;
    if (!DBHibernateList::Parse(bytes, lines)) {
        if (!lines.empty()) std::abort();
        return 0;
    }
    for (const DBHibernateList::Line& line : lines) {
        if (line.mCacheName.empty() || line.mCacheName.size() > DBHibernateList::kMaxCacheName) std::abort();
        for (const char c : line.mCacheName)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    }
    std::string written;
    std::vector<DBHibernateList::Line> again;
    if (!DBHibernateList::Format(lines, written) || !DBHibernateList::Parse(written, again) || again != lines)
        std::abort();
    return 0;
}

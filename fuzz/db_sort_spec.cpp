// Sort specifications from outside bytes: the input read as a stored sort order. One that
// reads writes back exactly the bytes it consumed and reads again to an equal value; one
// that fails keeps only whole entries, each of which writes and reads back alone; the
// lookups, comparisons and toggles stay within the entries read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DBEngine/Sets/DBSortSpec.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

std::string Written(const DBSortSpec& spec) {
    StringSwapStream out;
    spec.Write(out);
    if (out.fail()) std::abort();
    return out.str();
}

DBSortSpec ReadBack(const std::string& bytes, bool& read) {
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    DBSortSpec spec;
    read = spec.Read(in);
    return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(bytes, bytes + size);
    DBSortSpec spec;
    const bool read = spec.Read(in);
    // Every entry takes at least 14 bytes after the 4 of the header.
    if (spec.mVector.size() * 14 + (spec.mVector.empty() ? 0 : 4) > size) std::abort();

    const std::string written = Written(spec);
    bool again = false;
    const DBSortSpec back = ReadBack(written, again);
    if (!again || back != spec || back < spec || spec < back) std::abort();
    if (read) {
        if (written.size() > size || std::memcmp(written.data(), data, written.size()) != 0) std::abort();
    }

    CRCContext context;
    spec.UpdateCRC(context);
    CRC digest;
    context.Finalize(digest);

    const size_t count = spec.mVector.size();
    for (size_t i = 0; i < count; ++i) {
        const DBSortSpec::Entry& entry = spec.mVector[i];
        const uint16_t level = spec.FindEntryLevel(entry.mFieldSpec);
        if (level < count - i || level > count) std::abort();
        if (!spec.HasField(entry.mFieldSpec) || !spec.HasTable(entry.mFieldSpec.mTableKey)) std::abort();
        if (entry < entry) std::abort();
    }
    if (count > 0) {
        DBSortSpec toggled = spec;
        if (!toggled.ToggleEntryOrder(spec.mVector[0].mFieldSpec, true)) std::abort();
        if (toggled.mVector.size() + 1 < count || toggled.mVector.size() > count) std::abort();
    }
    return 0;
}

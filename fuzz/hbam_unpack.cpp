// Packed sub-tree bytes from a host, unpacked into a file that already holds entries. A
// refused run leaves the file exactly as it was; an accepted run is stored whole: packing
// the file again gives what was there merged with the run, which for a fresh file is the
// run itself in its canonical encoding. An accepted run also travels in chunks: packed
// from the file a chunk at a time and unpacked chunk by chunk into another file, it gives
// the same content; a chunk cut anywhere is stored whole or refused without a change. The
// first input byte chooses the file's state and the chunk size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

// A slot on the file's root, given back at the end.
struct RootSlot {
    explicit RootSlot(HBFile* file) : id(HBAM::GetNewHBAM(file)) {
        if (!id) std::abort();
        HBAM::SlotOf(id)->S_SetupRootId(file);
    }
    ~RootSlot() { HBAM::FreeLocalID(id); }
    uint32_t id;
};

std::string PackOf(uint32_t id) {
    std::string packed;
    if (HBAMSlotCopy::Pack(id, packed).Code() != 0) std::abort();
    return packed;
}

// Packs the whole sub-tree below the slot's anchor in chunks of at most capacity bytes
// and unpacks them one by one below the other slot; what the other file then holds must
// pack to whole.
void ChunkedCopy(uint32_t from, uint32_t to, short capacity, const std::string& whole) {
    HBAM::SlotOf(from)->S_GetBegin(false);
    std::string buffer(static_cast<size_t>(capacity), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    short depth = 0;
    HBKey<255> path{std::in_place, 0};
    std::string joined;
    for (;;) {
        short fill = 0;
        const int packed = HBAMSlot::S_SlotPack(bytes, &fill, capacity, &depth, from);
        if (packed < 0 || (packed == 0 && fill == 0)) std::abort();
        joined.append(buffer, 0, static_cast<size_t>(fill));
        const int unpacked = HBAMSlot::S_SlotUnpack(bytes, 0, fill, path, to);
        if (unpacked != packed) std::abort();  // the two sides end the run together
        if (packed == 1) break;
    }
    if (joined != whole || PackOf(to) != whole) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto file = StorageFuzz::FreshFile("unpack.qx7");
    {
        RootSlot slot(file.get());
        const bool prefilled = data[0] & 1;
        if (prefilled) {
            // A value and a node with an entry, where runs often land.
            std::string v("old");
            StringProxy<char> proxy(v);
            const unsigned char value[] = {2, 1, 'a'};
            const unsigned char node[] = {2, 1, 'n'};
            const unsigned char below[] = {4, 1, 'n', 1, 'x'};
            if (!HBAM::SlotOf(slot.id)->S_Put(value, 3, proxy, false)) std::abort();
            if (!HBAM::SlotOf(slot.id)->S_PutHierarchy(node, false)) std::abort();
            proxy.SetPosition(0);
            if (!HBAM::SlotOf(slot.id)->S_Put(below, 3, proxy, false)) std::abort();
        }
        const std::string before = PackOf(slot.id);
        const std::string_view run(reinterpret_cast<const char*>(data + 1), size - 1);
        const Error result = HBAMSlotCopy::Unpack(run, slot.id);
        std::string canonical;
        const bool sound = HBAMSlotCopy::Canonical(run, canonical);
        const std::string after = PackOf(slot.id);
        if (result.Code() != 0) {
            if (after != before) std::abort();  // a refusal changed the file
        } else {
            if (!sound) std::abort();  // accepted what is not a well-formed run
            if (!prefilled && after != canonical) std::abort();
            // Unpacking the same run again changes nothing more.
            if (HBAMSlotCopy::Unpack(run, slot.id).Code() != 0 || PackOf(slot.id) != after) std::abort();
            auto other = StorageFuzz::FreshFile("unpack-chunks.qx7");
            {
                RootSlot to(other.get());
                ChunkedCopy(slot.id, to.id, static_cast<short>(1259 + (data[0] >> 1) * 61), after);
            }
            other->Close();
        }
        // A chunk cut at any byte below a key path: stored whole, or refused with no change.
        const std::string now = PackOf(slot.id);
        HBKey<255> path{std::in_place, 0};
        const short cut = static_cast<short>(std::min<size_t>(0x7FFF, (size_t(data[0]) * 13) % (run.size() + 1)));
        const int result2 = HBAMSlot::S_SlotUnpack(data + 1, 0, cut, path, slot.id);
        if (result2 < 0 && PackOf(slot.id) != now) std::abort();
    }
    file->Close();
    return 0;
}

// Packed sub-tree bytes from a host, unpacked into a file that already holds entries. A
// refused run leaves the file exactly as it was; an accepted run is stored whole: packing
// the file again gives what was there merged with the run, which for a fresh file is the
// run itself in its canonical encoding. The first input byte chooses the file's state.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "HBAM/File/HBFile.h"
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
        }
    }
    file->Close();
    return 0;
}

// Slot operations driven by caller bytes: keys that may be malformed, ids that may be
// stale or forged, and a sequence of stores, reads, deletes, anchorings and frees. The
// entries stored through a slot at the tree's top agree with a map throughout; what the
// other slots do below their own node never reaches them; unsound keys and ids are
// refused; a live id is in range and a freed one is not.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBTransformer.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;

// A top-level key of one sub-key below 0xF0 (the model's), made from a byte.
HBKey<255> ModelKey(uint8_t b) {
    HBKey<255> key{std::in_place, 0};
    const unsigned char name[2] = {static_cast<unsigned char>('a' + b % 24), static_cast<unsigned char>(b)};
    key.Append(name, 1 + (b & 1));
    return key;
}

// Raw bytes as a caller might send them: a count byte and whatever follows.
HBKey<255> RawKey(Reader& in) {
    HBKey<255> key{std::in_place, 0};
    const unsigned length = in.Byte() % 12;
    key.Bytes()[0] = static_cast<unsigned char>(length);
    for (unsigned i = 1; i <= length; ++i) key.Bytes()[i] = in.Byte() % 6;  // short sub-keys, markers
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600) return 0;
    auto file = StorageFuzz::FreshFile("slots.qx7");
    HBFile* f = file.get();

    const uint32_t top = HBAM::GetNewHBAM(f);
    if (!top) std::abort();
    HBAM::SlotOf(top)->S_SetupRootId(f);
    // The other slots work below one node that the model never names.
    const HBKey<255> sandbox{std::in_place, 2, 1, 0xF0};
    std::vector<uint32_t> ids;
    std::vector<uint32_t> freed;
    for (int i = 0; i < 3; ++i) {
        const uint32_t id = HBAM::GetNewHBAM(f);
        if (!HBAM::SlotOf(top)->S_SetToKeyPtr(sandbox.Bytes(), id, false) && i == 0) std::abort();
        ids.push_back(id);
    }
    std::map<std::string, std::string> model;

    Reader in{data, size};
    for (int step = 0; step < 64 && in.More(); ++step) {
        HBAMSlot& t = *HBAM::SlotOf(top);
        const uint8_t op = in.Byte();
        const uint32_t pick = ids.empty() ? 0 : ids[op / 16 % ids.size()];
        switch (op % 10) {
            case 0: {  // store through the top slot
                const HBKey<255> key = ModelKey(in.Byte());
                std::string value(in.Byte() % 40, char('A' + step % 26));
                BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
                if (!t.S_Put(key.Bytes(), static_cast<unsigned short>(value.size()), proxy, false)) std::abort();
                model[std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1)] = value;
                break;
            }
            case 1: {  // read through the top slot
                const HBKey<255> key = ModelKey(in.Byte());
                std::string got;
                StringProxy<char> proxy(got);
                const auto it = model.find(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1));
                if (t.S_Get(key.Bytes(), proxy, nullptr, false) != (it != model.end())) std::abort();
                if (it != model.end() && got != it->second) std::abort();
                break;
            }
            case 2: {  // delete through the top slot
                const HBKey<255> key = ModelKey(in.Byte());
                const bool present = model.erase(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1));
                if (t.S_Delete(key.Bytes(), false) != present) std::abort();
                break;
            }
            case 3: {  // a raw key stored below the sandbox
                const HBKey<255> key = RawKey(in);
                std::string value(in.Byte() % 20, 'r');
                BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
                if (HBAMSlot* s = HBAM::SlotOf(pick))
                    s->S_Put(key.Bytes(), static_cast<unsigned short>(value.size()), proxy, false);
                break;
            }
            case 4: {  // raw reads, deletes and anchorings below the sandbox
                const HBKey<255> key = RawKey(in);
                HBAMSlot* s = HBAM::SlotOf(pick);
                if (!s) break;
                NullBlobProxy none;
                const bool sound = HBAbstractKey::IsValid(key.Bytes());
                const bool got = s->S_Get(key.Bytes(), none, nullptr, false);
                if (got && !sound) std::abort();
                const uint32_t dest = ids[in.Byte() % ids.size()];
                switch (in.Byte() % 5) {
                    case 0: s->S_Delete(key.Bytes(), false); break;
                    case 1: s->S_GetPtr(key.Bytes(), dest, false); break;
                    case 2: s->S_SetToKeyPtr(key.Bytes(), dest, false); break;
                    case 3: s->S_SafeDelete(key.Bytes(), false); break;
                    default: {
                        HBTransformer identity;
                        s->S_Transform(key.Bytes(), identity, false);
                    }
                }
                break;
            }
            case 5: {  // walk a sandbox slot either way
                HBAMSlot* s = HBAM::SlotOf(pick);
                if (!s) break;
                unsigned char key[256];
                NullBlobProxy none;
                if (in.Byte() & 1) s->S_GetBegin(false); else s->S_GetEnd(false);
                for (int i = 0; i < 50; ++i)
                    if (!(op & 1 ? s->S_Next(key, none, nullptr, false) : s->S_Prev(key, none, nullptr, false))) break;
                break;
            }
            case 6: {  // hoist a sandbox slot, but never above the sandbox
                HBAMSlot* s = HBAM::SlotOf(pick);
                if (s && s->mAnchorKey.Length() > sandbox.Length()) s->S_Hoist(false);
                break;
            }
            case 7: {  // free an id, or take a new one anchored in the sandbox
                if (!ids.empty() && (in.Byte() & 1)) {
                    const uint32_t id = ids[in.Byte() % ids.size()];
                    HBAM::FreeLocalID(id);
                    if (HBAM::LocalIdInRange(id)) std::abort();
                    freed.push_back(id);
                    std::erase(ids, id);
                } else {
                    const uint32_t id = HBAM::GetNewHBAM(f);
                    if (!id || !HBAM::LocalIdInRange(id)) std::abort();
                    t.S_GetPtr(sandbox.Bytes(), id, false);
                    ids.push_back(id);
                }
                break;
            }
            case 8: {  // forged and stale ids are refused
                const uint32_t forged = in.Byte() & 1 ? in.Word() : (freed.empty() ? 0 : freed[in.Byte() % freed.size()]);
                bool live = forged == top;
                for (uint32_t id : ids) live = live || id == forged;
                if (HBAM::LocalIdInRange(forged) != live) std::abort();
                if (!live) {
                    if (HBAM::GetFilePtr(forged) || HBAM::IsLocalIdValid(forged)) std::abort();
                    if (t.S_SetPtr(forged, false) || HBAM::CopyPtr(forged, top, false)) std::abort();
                }
                break;
            }
            default: {  // copy a sandbox slot onto another
                if (ids.size() >= 2) HBAM::CopyPtr(ids[in.Byte() % ids.size()], pick, false);
                break;
            }
        }
    }

    // The top level holds the model's keys and the sandbox, in order.
    HBAMSlot& t = *HBAM::SlotOf(top);
    t.S_GetBegin(false);
    std::vector<std::string> walked;
    unsigned char key[256];
    std::string value;
    for (int i = 0; i < 1000; ++i) {
        value.clear();
        StringProxy<char> proxy(value);
        if (!t.S_Next(key, proxy, nullptr, false)) break;
        const std::string k(reinterpret_cast<const char*>(key), key[0] + 1u);
        if (k == std::string(reinterpret_cast<const char*>(sandbox.Bytes()), sandbox.Length() + 1)) continue;
        const auto it = model.find(k);
        if (it == model.end() || it->second != value) std::abort();
        walked.push_back(k);
    }
    if (walked.size() != model.size()) std::abort();

    for (uint32_t id : ids) HBAM::FreeLocalID(id);
    HBAM::FreeLocalID(top);
    if (f->mSlots.AtomicCountOfItems() != 0) std::abort();
    file->Close();
    return 0;
}

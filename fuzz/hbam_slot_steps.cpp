// Walks through slots interleaved with another slot's stores and deletes, with the cache
// dropping the file's pages and giving frames back: every step of a walker lands on the
// entry a fresh search would give (the next or previous key of a map after the last one
// it reported) with that entry's value, and a walker at an end stays there.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;

// A top-level sub-key of 1 to 3 bytes, from two bytes of input. The map orders sub-keys
// as the tree does: by their bytes, a prefix first.
std::string ModelSubKey(Reader& in) {
    const uint8_t a = in.Byte();
    const uint8_t b = in.Byte();
    std::string sub(1 + a % 3, char('a' + b % 16));
    if (sub.size() > 1) sub[1] = char('a' + a / 3 % 16);
    return sub;
}

// The raw key of one sub-key.
std::string RawKey(const std::string& sub) { return std::string(1, char(1 + sub.size())) + char(sub.size()) + sub; }

struct Walker {
    uint32_t id = 0;
    bool forward = true;
    bool atEnd = false;
    std::string last;  // sub-key last reported; empty: before the first (after the last)
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 800) return 0;
    auto file = StorageFuzz::FreshFile("steps.qx7");
    HBFile* f = file.get();
    HBEngine& engine = *HBEngine::sEngine;
    const unsigned long cacheKiB = engine.FrameCount() * HBEngine::kKiBPerFrame;

    const uint32_t writer = HBAM::GetNewHBAM(f);
    if (!writer) std::abort();
    HBAM::SlotOf(writer)->S_SetupRootId(f);
    Walker walkers[3];
    for (int i = 0; i < 3; ++i) {
        walkers[i].id = HBAM::GetNewHBAM(f);
        HBAMSlot* s = HBAM::SlotOf(walkers[i].id);
        if (!s) std::abort();
        s->S_SetupRootId(f);
        walkers[i].forward = i != 2;
        walkers[i].forward ? s->S_GetBegin(false) : s->S_GetEnd(false);
    }
    std::map<std::string, std::string> model;

    Reader in{data, size};
    for (int step = 0; step < 200 && in.More(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 0:
            case 1:
            case 2: {  // one step of a walker
                Walker& w = walkers[op / 8 % 3];
                HBAMSlot& s = *HBAM::SlotOf(w.id);
                unsigned char key[256];
                std::string value;
                StringProxy<char> proxy(value);
                bool isValue = false;
                const bool moved = w.forward ? s.S_Next(key, proxy, &isValue, false) : s.S_Prev(key, proxy, &isValue, false);
                // What a fresh search gives after (before) the last key reported.
                auto next = model.end();
                if (!w.atEnd) {
                    if (w.forward) {
                        next = w.last.empty() ? model.begin() : model.upper_bound(w.last);
                    } else {
                        auto it = w.last.empty() ? model.end() : model.lower_bound(w.last);
                        next = it == model.begin() ? model.end() : std::prev(it);
                    }
                }
                if (moved != (next != model.end())) std::abort();
                if (!moved) {
                    w.atEnd = true;
                    break;
                }
                if (key[0] < 1 || key[0] != key[1] + 1u) std::abort();
                const std::string got(reinterpret_cast<const char*>(key + 2), key[1]);
                if (got != next->first || value != next->second || !isValue) std::abort();
                w.last = got;
                break;
            }
            case 3: {  // a store by the writer: a longer value may split the page
                const std::string sub = ModelSubKey(in);
                const std::string key = RawKey(sub);
                std::string value(in.Byte() * 3u % 700, char('A' + step % 26));
                BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
                const auto* raw = reinterpret_cast<const unsigned char*>(key.data());
                if (!HBAM::SlotOf(writer)->S_Put(raw, static_cast<unsigned short>(value.size()), proxy, false))
                    std::abort();
                model[sub] = value;
                break;
            }
            case 4: {  // a delete by the writer
                const std::string sub = ModelSubKey(in);
                const std::string key = RawKey(sub);
                const bool present = model.erase(sub) == 1;
                const auto* raw = reinterpret_cast<const unsigned char*>(key.data());
                if (HBAM::SlotOf(writer)->S_Delete(raw, false) != present) std::abort();
                break;
            }
            case 5: {  // a walker starts again from its end
                Walker& w = walkers[op / 8 % 3];
                HBAMSlot& s = *HBAM::SlotOf(w.id);
                w.forward ? s.S_GetBegin(false) : s.S_GetEnd(false);
                w.atEnd = false;
                w.last.clear();
                break;
            }
            case 6: {  // the cache drops the file's pages
                if (!engine.FlushFile(f, kFlushRemove)) std::abort();
                break;
            }
            default: {  // the cache grows, or gives frames back
                engine.SetCacheSize(op & 8 ? 2 * cacheKiB : cacheKiB);
                break;
            }
        }
    }
    engine.SetCacheSize(cacheKiB);

    for (Walker& w : walkers) HBAM::FreeLocalID(w.id);
    HBAM::FreeLocalID(writer);
    file->Close();
    return 0;
}

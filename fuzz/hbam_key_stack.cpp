// A key stack driven by a sequence of pushes, pops, flushes, reloads and clears with keys
// of any length from 0 to 255, checked against a vector after every step: the count, the
// popped keys, and the spilled entries in the file (the oldest keys, in order). Spilled
// entries damaged by hand (removed, overwritten, made nodes) fail the pop that reaches
// them, without overflow and without change. The stack's node is gone once the stack is.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBKeyStack.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;

void Check(bool ok) {
    if (!ok) std::abort();
}

std::string BytesOf(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes() + 1), key.Length());
}

// The data of the entries below the stack's node, in key order.
std::vector<std::string> Spilled(const HBPosition& root, const HBAbstractKey& stackKey) {
    std::vector<std::string> out;
    HBPosition node;
    Check(node.GetAnchor(root, stackKey));
    node.GetBegin();
    HBKey<255> key;
    for (;;) {
        std::string value;
        StringProxy<char> proxy(value);
        const int found = node.GetNext(key, proxy);
        if (found == HBPosition::kNoEntry) break;
        Check(found == HBPosition::kValue);
        out.push_back(value);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4000) return 0;
    auto file = StorageFuzz::FreshFile("keystack.qx7");
    Reader in{data, size};
    HBPosition root(file.get(), KNull);
    Check(root.IsValid());
    const HBKey<255> stackKey{std::in_place, 3, 2, 's', 'k'};
    {
        HBKeyStack stack(root, stackKey);
        Check(int(stack.LastError()) == 0);
        // The keys, oldest first; bad marks a spilled entry that was damaged by hand.
        std::vector<std::string> model;
        std::vector<bool> bad;
        bool damaged = false;  // since the last clear
        unsigned steps = 0;
        // A pop of the top key: damaged, it fails as such and changes nothing.
        auto popChecked = [&](HBAbstractKey& key, bool popped, unsigned room) {
            if (model.empty()) {
                Check(!popped && int(stack.LastError()) == 0);
            } else if (bad.back()) {
                Check(!popped && int(stack.LastError()) == HBKeyStack::kDamaged);
            } else if (model.back().size() > room) {
                Check(!popped && int(stack.LastError()) == HBKeyStack::kKeyTooLong);
            } else {
                Check(popped && int(stack.LastError()) == 0 && BytesOf(key) == model.back());
                model.pop_back();
                bad.pop_back();
            }
        };
        while (in.More()) {
            const uint8_t op = in.Byte();
            switch (op % 8) {
                case 0:
                case 1:
                case 2: {  // push a key of a fuzzed length; 0xFE and 0xFF stand for 0 and 255
                    const uint8_t code = in.Byte();
                    const unsigned length = code == 0xFE ? 0 : code;
                    std::string bytes(length, '\0');
                    const uint8_t seed = in.Byte();
                    for (unsigned i = 0; i < length; ++i) bytes[i] = static_cast<char>(seed + i * 31);
                    HBKey<255> key;
                    key.Bytes()[0] = static_cast<unsigned char>(length);
                    std::memcpy(key.Bytes() + 1, bytes.data(), length);
                    Check(stack.Push(key));
                    model.push_back(bytes);
                    bad.push_back(false);
                    break;
                }
                case 3:
                case 4: {  // pop into a key of 255 bytes
                    HBKey<255> key{std::in_place, 1, 'x'};
                    const bool popped = stack.Pop(key);
                    popChecked(key, popped, 255);
                    if (!popped) Check(BytesOf(key) == "x");
                    break;
                }
                case 5: {  // pop into a small key: refused when the top does not fit
                    HBKey<16> key{std::in_place, 0};
                    popChecked(key, stack.Pop(key), 16);
                    break;
                }
                case 6:
                    if (op & 0x80) {
                        // A reload fails only at a damaged entry among the newest spilled.
                        const bool loaded = stack.LoadCache();
                        const size_t spilled = model.size() - stack.Cached();
                        if (!loaded) {
                            Check(int(stack.LastError()) == HBKeyStack::kDamaged && spilled > 0 &&
                                  bad[spilled - 1]);
                        }
                    } else {
                        Check(stack.Flush(in.Byte() % 12));
                    }
                    break;
                case 7:
                    if (op & 0x40) {
                        Check(stack.Clear());
                        model.clear();
                        bad.clear();
                        damaged = false;
                    } else if (op & 0x20) {  // damage one spilled entry by hand
                        const size_t spilled = model.size() - stack.Cached();
                        const uint8_t which = in.Byte(), kind = in.Byte(), length = in.Byte();
                        if (spilled == 0) break;
                        const size_t index = which % spilled;
                        HBKey<255> entry;
                        Check(entry.Concat(stackKey, HBSerialKey<7>(index + 1)));
                        if (kind % 3 == 0) {
                            root.Delete(entry);  // perhaps gone already
                            bad[index] = true;
                        } else if (kind % 3 == 1) {  // other bytes, perhaps more than a key holds
                            const std::string bytes(length + (kind & 0x80 ? 64u : 0u), static_cast<char>(kind));
                            Check(root.Put(entry, bytes.data(), static_cast<uint32_t>(bytes.size())));
                            bad[index] = bytes.size() > 255;
                            model[index] = bytes;
                        } else {
                            root.Delete(entry);
                            Check(root.PutNode(entry));
                            bad[index] = true;
                        }
                        damaged = true;
                    }
                    break;
            }
            Check(stack.Count() == model.size());
            Check(stack.Cached() <= HBKeyStack::kCacheSlots && stack.Cached() <= model.size());
            // The file is walked after every step while it holds few keys and none damaged.
            if (damaged || (model.size() - stack.Cached() > 64 && ++steps % 32 != 0)) continue;
            const std::vector<std::string> spilled = Spilled(root, stackKey);
            Check(spilled.size() == model.size() - stack.Cached());
            Check(std::equal(spilled.begin(), spilled.end(), model.begin()));
            Check(stack.SpillKey() == HBSerialKey<7>(spilled.size() + 1));
        }
        // Everything comes back, newest first, down to a damaged entry.
        while (!model.empty() && !bad.back()) {
            HBKey<255> key;
            Check(stack.Pop(key) && BytesOf(key) == model.back());
            model.pop_back();
            bad.pop_back();
        }
        HBKey<255> key;
        Check(!stack.Pop(key) && int(stack.LastError()) == (model.empty() ? 0 : HBKeyStack::kDamaged));
    }
    Check(root.Get(stackKey) == HBPosition::kNoEntry);
    file->Close();
    return 0;
}

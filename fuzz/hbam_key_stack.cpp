// A key stack driven by a sequence of pushes, pops, flushes, reloads and clears with keys
// of any length from 0 to 255, checked against a vector after every step: the count, the
// popped keys, and the spilled entries in the file (the oldest keys, in order). The
// stack's node is gone once the stack is.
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
        std::vector<std::string> model;
        unsigned steps = 0;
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
                    break;
                }
                case 3:
                case 4: {  // pop into a key of 255 bytes
                    HBKey<255> key{std::in_place, 1, 'x'};
                    const bool popped = stack.Pop(key);
                    Check(int(stack.LastError()) == 0);
                    Check(popped == !model.empty());
                    if (popped) {
                        Check(BytesOf(key) == model.back());
                        model.pop_back();
                    } else {
                        Check(BytesOf(key) == "x");
                    }
                    break;
                }
                case 5: {  // pop into a small key: refused when the top does not fit
                    HBKey<16> key{std::in_place, 0};
                    const bool popped = stack.Pop(key);
                    if (model.empty()) {
                        Check(!popped && int(stack.LastError()) == 0);
                    } else if (model.back().size() > 16) {
                        Check(!popped && int(stack.LastError()) == HBKeyStack::kKeyTooLong);
                    } else {
                        Check(popped && BytesOf(key) == model.back());
                        model.pop_back();
                    }
                    break;
                }
                case 6:
                    Check(op & 0x80 ? stack.LoadCache() : stack.Flush(in.Byte() % 12));
                    break;
                case 7:
                    if (op & 0x40) {
                        Check(stack.Clear());
                        model.clear();
                    }
                    break;
            }
            Check(stack.Count() == model.size());
            Check(stack.Cached() <= HBKeyStack::kCacheSlots && stack.Cached() <= model.size());
            // The file is walked after every step while it holds few keys.
            if (model.size() - stack.Cached() > 64 && ++steps % 32 != 0) continue;
            const std::vector<std::string> spilled = Spilled(root, stackKey);
            Check(spilled.size() == model.size() - stack.Cached());
            Check(std::equal(spilled.begin(), spilled.end(), model.begin()));
            Check(stack.SpillKey() == HBSerialKey<7>(spilled.size() + 1));
        }
        // Everything comes back, newest first.
        while (!model.empty()) {
            HBKey<255> key;
            Check(stack.Pop(key) && BytesOf(key) == model.back());
            model.pop_back();
        }
        HBKey<255> key;
        Check(!stack.Pop(key) && int(stack.LastError()) == 0);
    }
    Check(root.Get(stackKey) == HBPosition::kNoEntry);
    file->Close();
    return 0;
}

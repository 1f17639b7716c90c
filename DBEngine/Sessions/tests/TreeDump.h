#pragma once
// Sub-trees as flat maps for the transfer tests: every entry below a node by its key path
// (the path's bytes), a value by its bytes and a node by "<node>".

#include <map>
#include <string>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::TransferTest {

using Path = HBKey<HBAbstractKey::kMaxLength>;
using Tree = std::map<std::string, std::string>;

inline std::string Bytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes() + 1), key.Length());
}

inline void DumpInto(HBPosition& at, const std::string& prefix, Tree& out) {
    at.GetBegin();
    for (;;) {
        Path key{std::in_place, 0};
        std::string value;
        StringProxy<char> proxy(value);
        const int kind = at.GetNext(key, proxy);
        if (kind == HBPosition::kNoEntry) break;
        const std::string name = prefix + Bytes(key);
        if (kind == HBPosition::kNode) {
            out[name] = "<node>";
            HBPosition below;
            if (below.GetAnchor(at, key)) DumpInto(below, name, out);
            below.Disassociate();
        } else {
            out[name] = value;
        }
    }
}

// Everything below the node at key under from; empty when there is no node there.
inline Tree Dump(const HBPosition& from, const HBAbstractKey& key) {
    Tree out;
    HBPosition at(from);
    if (key.IsEmpty() || at.GetAnchor(from, key)) DumpInto(at, "", out);
    at.Disassociate();
    return out;
}

}  // namespace Quarn::TransferTest

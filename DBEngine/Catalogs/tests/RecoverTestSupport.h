#pragma once
// A node's whole content as a map, for the recovery tests to compare a tree before and
// after a recovery.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn::RecoverTest {

// Every entry below a node: key path -> value bytes, or "<node>".
using Tree = std::map<std::string, std::string>;

inline std::string Hex(const HBAbstractKey& key) {
    std::string text;
    char two[4];
    for (unsigned i = 1; i <= key.Length(); ++i) {
        std::snprintf(two, sizeof two, "%02x", key.Bytes()[i]);
        text += two;
    }
    return text;
}

inline void Dump(HBPosition& node, const std::string& prefix, Tree& tree) {
    std::vector<HBKey<HBAbstractKey::kMaxLength>> nodes;
    HBKey<HBAbstractKey::kMaxLength> key;
    std::vector<unsigned char> buffer(1 << 16);
    uint32_t size = 0;
    int kind;
    node.GetBegin();
    while ((kind = node.GetNext(key, buffer.data(), size, uint32_t(buffer.size()))) != HBPosition::kNoEntry) {
        if (kind == HBPosition::kNode) {
            tree[prefix + "/" + Hex(key)] = "<node>";
            nodes.push_back(key);
        } else {
            tree[prefix + "/" + Hex(key)] = std::string(reinterpret_cast<char*>(buffer.data()), size);
        }
    }
    for (const auto& child : nodes) {
        HBPosition below;
        if (below.GetAnchor(node, child)) Dump(below, prefix + "/" + Hex(child), tree);
    }
}

}  // namespace Quarn::RecoverTest

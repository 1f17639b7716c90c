#pragma once
// Builds page contents node by node in preorder (markers included, so continued lists can
// be spelled), scatters the node bytes so that node offsets follow no order, and reads a
// page back as its leaves in page order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::PageTest {

// Appends nodes as the last children of their parents.
class Builder {
public:
    explicit Builder(HPage& page) : mPage(page) {}

    // An ordinary node with a value (none when empty); false on the page's part means the
    // test's layout is wrong, so it is checked there.
    HSlotPos Node(const HSlotPos& parent, std::string_view subkey, std::string_view value = {}) {
        const HSlotPos at = EndOfChildren(parent);
        unsigned char sk[256];
        sk[0] = static_cast<unsigned char>(subkey.size());
        std::memcpy(sk + 1, subkey.data(), subkey.size());
        std::string bytes(value);
        BlobProxy blob(bytes.data(), static_cast<uint32_t>(bytes.size()));
        HSlot slot;
        if (!mPage.InsertData(slot, at, sk, blob, static_cast<uint32_t>(bytes.size()), false)) return HSlotPos();
        if (!mPage.mSlots.MakeRoom(mPage, at, parent, 1)) return HSlotPos();
        mPage.mSlots.GetSlot(at) = slot;
        return at;
    }
    HSlotPos Begin(const HSlotPos& parent) { return Marker(parent, HPage::kBeginMarker); }
    HSlotPos End(const HSlotPos& parent) { return Marker(parent, HPage::kEndMarker); }

    // Where a new last child of parent goes.
    HSlotPos EndOfChildren(const HSlotPos& parent) const {
        const uint16_t below = static_cast<uint16_t>(parent.mLevel + 1);
        if (parent.mLevel == 0) return HSlotPos(1, mPage.mSlots.Count(1));
        HSlotPos first, last;
        if (mPage.NumChildren(parent, first, last) > 0) return HSlotPos(below, static_cast<uint16_t>(last.mIndex + 1));
        return HSlotPos(below, parent.mIndex + 1u < mPage.mSlots.Count(parent.mLevel)
                                   ? mPage.mSlots.GetSlot(parent.mLevel, static_cast<uint16_t>(parent.mIndex + 1)).mFirstChild
                                   : mPage.mSlots.Count(below));
    }

private:
    HSlotPos Marker(const HSlotPos& parent, unsigned char byte) {
        const HSlotPos at = EndOfChildren(parent);
        if (mPage.FreeBytes() < 1) return HSlotPos();
        const uint16_t firstChild = at.mIndex < mPage.mSlots.Count(at.mLevel)
                                        ? mPage.mSlots.GetSlot(at).mFirstChild
                                        : mPage.mSlots.Count(static_cast<uint16_t>(at.mLevel + 1));
        if (!mPage.mSlots.MakeRoom(mPage, at, parent, 1)) return HSlotPos();
        const unsigned offset = mPage.UsedBytes();
        mPage.mNodes[offset] = byte;
        mPage.SetFreeBytes(static_cast<uint16_t>(mPage.FreeBytes() - 1));
        mPage.mSlots.GetSlot(at) = HSlot{firstChild, static_cast<uint16_t>(offset)};
        return at;
    }

    HPage& mPage;
};

// The size of a node with a sub-key of subkeyLength (1 to 3) bytes and a value of n bytes.
inline unsigned NodeSize(unsigned subkeyLength, unsigned n) {
    const bool fixed = n == 0 || n == 1 || n == 2 || n == 4 || n == 6 || n == 8;
    return 1 + subkeyLength + (fixed ? 0 : n < 256 ? 1 : 2) + n;
}

// A value that makes a node of exactly size bytes (with a 1-byte sub-key).
inline std::string ValueFor(unsigned size) {
    for (unsigned n = 0; n <= size; ++n)
        if (NodeSize(1, n) == size) return std::string(n, 'v');
    return std::string();  // no such size (4 and 259 cannot be spelled): the test checks
}

// Moves every node to a random place in the area, so that offsets follow no order.
inline void Scatter(HPage& page, std::mt19937& rng) {
    struct Item {
        HSlot* mSlot;
        unsigned mLength;
    };
    std::vector<Item> items;
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
        for (uint16_t i = 0; i < page.mSlots.Count(level); ++i) {
            HSlot& s = page.mSlots.GetSlot(level, i);
            items.push_back({&s, page.GetBufferSize(s)});
        }
    std::shuffle(items.begin(), items.end(), rng);
    std::vector<unsigned char> area(HPage::kNodeAreaSize, 0);
    unsigned at = 0;
    for (Item& item : items) {
        std::memcpy(area.data() + at, page.mNodes + item.mSlot->mOffset, item.mLength);
        item.mSlot->mOffset = static_cast<uint16_t>(at);
        at += item.mLength;
    }
    std::memcpy(page.mNodes, area.data(), HPage::kNodeAreaSize);
}

// One leaf: its full path ("<" and ">" for the markers, "/" between sub-keys) and value.
using Leaf = std::pair<std::string, std::string>;

inline std::string Spell(const HBAbstractKey& key) {
    std::string out;
    const unsigned char* k = key.Bytes();
    for (unsigned at = 1; at <= k[0];) {
        if (!out.empty()) out += '/';
        const unsigned n = k[at];
        if (n == 0) {
            out += k[at + 1] == 1 ? "<" : ">";
            at += 2;
        } else {
            out.append(reinterpret_cast<const char*>(k + at + 1), n);
            at += 1 + n;
        }
    }
    return out;
}

inline std::vector<Leaf> Leaves(const HPage& page) {
    std::vector<Leaf> out;
    if (page.mSlots.Count(1) == 0) return out;
    HSlotPos pos(1, 0), first, last;
    while (page.NumChildren(pos, first, last) > 0) pos = first;
    for (; !pos.IsNone(); pos = page.FindNextLeaf(pos)) {
        HBKey<255> key;
        page.FullPath(pos, key);
        const unsigned char* value = nullptr;
        unsigned length = 0;
        std::string v;
        if (page.GetValue(page.mSlots.GetSlot(pos), value, length)) v.assign(reinterpret_cast<const char*>(value), length);
        out.emplace_back(Spell(key), v);
        if (out.size() > HPage::kNodeAreaSize) break;  // a cycle would be a bug: stop
    }
    return out;
}

// The full path of a slot, spelled as Leaves spells it.
inline std::string SlotPath(const HPage& page, const HSlotPos& pos) {
    HBKey<255> key;
    page.FullPath(pos, key);
    return Spell(key);
}

// The page as its disk form would bring it back, or an empty page when that form does
// not parse strictly.
inline std::vector<Leaf> LeavesAfterDisk(const HPage& page) {
    std::vector<unsigned char> image(HPage::kPageSize);
    page.StoreToDisk(image.data());
    HPage again;
    if (again.LoadFromDisk(image.data(), 9, 0) != 0) return {{"unparsable", ""}};
    return Leaves(again);
}


// A page's content as a tree, markers included ("<" and ">"): what a test lays out and
// what it expects to read back.
struct TreeNode {
    std::string mKey;
    std::string mValue;
    std::vector<TreeNode> mKids;  // a child list, when not empty
    HSlotPos mPos;                // where Lay put it
};

// Lays out kids (in order) as the children of parent; false when the page is full.
inline bool Lay(Builder& b, const HSlotPos& parent, std::vector<TreeNode>& kids) {
    for (TreeNode& k : kids) {
        if (k.mKey == "<")
            k.mPos = b.Begin(parent);
        else if (k.mKey == ">")
            k.mPos = b.End(parent);
        else
            k.mPos = b.Node(parent, k.mKey, k.mValue);
        if (k.mPos.IsNone() || !Lay(b, k.mPos, k.mKids)) return false;
    }
    return true;
}

inline void ModelLeaves(const std::vector<TreeNode>& kids, const std::string& prefix, std::vector<Leaf>& out) {
    for (const TreeNode& k : kids) {
        const std::string path = prefix.empty() ? k.mKey : prefix + "/" + k.mKey;
        if (k.mKids.empty())
            out.emplace_back(path, k.mValue);
        else
            ModelLeaves(k.mKids, path, out);
    }
}

inline std::vector<Leaf> ModelLeaves(const std::vector<TreeNode>& top) {
    std::vector<Leaf> out;
    ModelLeaves(top, "", out);
    return out;
}

// A random child list between a begin and an end marker: distinct sorted keys of one to
// three letters, some of them hierarchies, values of random sizes, within budget bytes.
inline std::vector<TreeNode> RandomList(std::mt19937& rng, int depth, int maxDepth, int& budget) {
    std::vector<TreeNode> kids{TreeNode{"<", "", {}, {}}};
    budget -= 2;
    std::vector<std::string> keys;
    const int n = int(rng() % 7);
    for (int i = 0; i < n; ++i) {
        std::string k(1 + rng() % 3, 'a');
        for (char& c : k) c = char('a' + rng() % 6);
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::string& k : keys) {
        if (budget < 40) break;
        TreeNode node{k, "", {}, {}};
        if (depth < maxDepth && rng() % 3 == 0) {
            budget -= int(NodeSize(unsigned(k.size()), 0));
            node.mKids = RandomList(rng, depth + 1, maxDepth, budget);
        } else {
            unsigned length = rng() % 4 == 0 ? rng() % 600 : rng() % 40;
            length = std::min<unsigned>(length, unsigned(std::max(budget - 10, 0)));
            node.mValue.assign(length, char('0' + rng() % 10));
            budget -= int(NodeSize(unsigned(k.size()), length));
        }
        kids.push_back(std::move(node));
    }
    kids.push_back(TreeNode{">", "", {}, {}});
    return kids;
}

// A random child list of distinct sorted keys (wide at the top, some lists long, some
// deep): values of random sizes, some entries
// hierarchies (wide or deep), within budget bytes. open and close say whether the list has
// its begin and end markers here (a list continued from or into another page has not).
inline std::vector<TreeNode> RandomWideList(std::mt19937& rng, int depth, int& budget, bool open, bool close) {
    std::vector<TreeNode> kids;
    if (open) kids.push_back(TreeNode{"<", "", {}, {}});
    const int count = depth == 1 ? 1 + int(rng() % 120) : int(rng() % (rng() % 4 == 0 ? 40 : 6));
    for (int i = 0; i < count && budget > 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03u", unsigned(i * 3) + unsigned(rng() % 3));
        TreeNode node{name, "", {}, {}};
        const bool last = i + 1 == count;
        if (depth < 12 && rng() % 4 == 0) {
            budget -= 6;
            // Only the last entry's list may run on past the page's end.
            node.mKids = RandomWideList(rng, depth + 1, budget, true, !(last && !close && rng() % 2 == 0));
            if (node.mKids.empty()) node.mKids.push_back(TreeNode{">", "", {}, {}});
        } else {
            const unsigned length = rng() % 5 == 0 ? rng() % 300 : rng() % 12;
            node.mValue.assign(std::min<unsigned>(length, unsigned(budget - 40)), char('a' + rng() % 26));
            budget -= int(NodeSize(3, unsigned(node.mValue.size())));
        }
        kids.push_back(std::move(node));
    }
    if (close) kids.push_back(TreeNode{">", "", {}, {}});
    return kids;
}

}  // namespace Quarn::PageTest

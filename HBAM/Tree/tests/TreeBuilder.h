#pragma once
// Lays out pages of a key tree by hand, node by node, so that tests of the index and
// deletion code can start from shapes (several levels, continued lists, damaged links)
// without going through insertion; and reads pages back as lists of leaves.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"

namespace Quarn::TreeTest {

// One leaf of a page in preorder: its full path and its value (an index entry's value is
// its page number). Markers are leaves without value.
struct Leaf {
    std::vector<std::string> mPath;  // "" a begin marker, "\xFF\xFF" an end marker
    std::string mValue;
};

inline std::string PageValue(uint32_t page) {
    return std::string{char(page >> 24), char(page >> 16), char(page >> 8), char(page)};
}

inline Leaf Entry(std::initializer_list<std::string> path, uint32_t page) { return Leaf{path, PageValue(page)}; }

// The sub-keys of a length-prefixed sub-key as the test spells them.
inline std::string SpellSubKey(const unsigned char* subkey) {
    if (subkey[0] == 0) return subkey[1] == 1 ? "" : "\xFF\xFF";
    return std::string(reinterpret_cast<const char*>(subkey + 1), subkey[0]);
}

// Empties the page and writes the leaves in preorder: a leaf's ancestors are reused when
// they are the last nodes of the path built so far, else made (without value). A marker
// sub-key without value is a marker node; with a value (an index entry) an ordinary node.
inline void LayOut(HPage& page, uint16_t level, const std::vector<Leaf>& leaves) {
    const uint32_t prev = page.PrevPage();
    const uint32_t next = page.NextPage();
    page.Empty(HPage::kNodeAreaSize);
    page.SetLevel(level);
    page.SetPrevPage(prev);
    page.SetNextPage(next);
    std::vector<HSlotPos> path;  // the current path, level by level
    for (const Leaf& leaf : leaves) {
        for (size_t d = 0; d < leaf.mPath.size(); ++d) {
            const std::string& s = leaf.mPath[d];
            const bool last = d + 1 == leaf.mPath.size();
            const uint16_t lv = static_cast<uint16_t>(d + 1);
            if (!last && d < path.size()) {
                unsigned char have[256];
                page.GetSubKey(page.mSlots.GetSlot(path[d]), have);
                if (SpellSubKey(have) == s) continue;
            }
            path.resize(d);
            const HSlotPos parent = d == 0 ? HSlotPos(0, 0) : path[d - 1];
            const HSlotPos at(lv, page.mSlots.Count(lv));
            HSlot slot;
            const bool marker = s.empty() || s == "\xFF\xFF";
            if (marker && (!last || leaf.mValue.empty())) {
                const unsigned offset = HPage::kNodeAreaSize - page.FreeBytes();
                page.mNodes[offset] = s.empty() ? HPage::kBeginMarker : HPage::kEndMarker;
                page.SetFreeBytes(static_cast<uint16_t>(page.FreeBytes() - 1));
                slot.mOffset = static_cast<uint16_t>(offset);
                slot.mFirstChild = page.mSlots.Count(static_cast<uint16_t>(lv + 1));
            } else {
                // An index entry of a marker key is an ordinary node of a zero-length sub-key.
                unsigned char subkey[256];
                subkey[0] = marker ? 0 : static_cast<unsigned char>(s.size());
                if (marker)
                    subkey[1] = s.empty() ? 1 : 0xFF;
                else
                    std::memcpy(subkey + 1, s.data(), s.size());
                std::string value = last ? leaf.mValue : std::string();
                BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
                ASSERT_TRUE(page.InsertData(slot, at, subkey, proxy, static_cast<uint32_t>(value.size()), false));
            }
            ASSERT_TRUE(page.mSlots.MakeRoom(page, at, parent, 1));
            page.mSlots.GetSlot(at) = slot;
            path.push_back(at);
        }
    }
}

// The leaves of a page in preorder.
inline std::vector<Leaf> Leaves(const HPage& page) {
    std::vector<Leaf> out;
    if (page.mSlots.Count(1) == 0) return out;
    HSlotPos pos(1, 0);
    HSlotPos first, last;
    while (page.NumChildren(pos, first, last) > 0) pos = first;
    for (int guard = 0; !pos.IsNone() && guard < 4096; ++guard) {
        Leaf leaf;
        for (HSlotPos p = pos; p.mLevel >= 1; p = page.FindParent(p)) {
            unsigned char subkey[256];
            page.GetSubKey(page.mSlots.GetSlot(p), subkey);
            leaf.mPath.insert(leaf.mPath.begin(), SpellSubKey(subkey));
        }
        const unsigned char* value;
        unsigned length;
        if (page.GetValue(page.mSlots.GetSlot(pos), value, length))
            leaf.mValue.assign(reinterpret_cast<const char*>(value), length);
        out.push_back(leaf);
        pos = page.FindNextLeaf(pos);
    }
    return out;
}

inline bool operator==(const Leaf& a, const Leaf& b) { return a.mPath == b.mPath && a.mValue == b.mValue; }

inline void PrintTo(const Leaf& leaf, std::ostream* os) {
    for (size_t i = 0; i < leaf.mPath.size(); ++i) {
        const std::string& s = leaf.mPath[i];
        *os << (i ? "/" : "") << (s.empty() ? "BH" : s == "\xFF\xFF" ? "EH" : s);
    }
    if (leaf.mValue.size() == 4) {
        const auto* v = reinterpret_cast<const unsigned char*>(leaf.mValue.data());
        *os << "->" << (uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3]);
    } else if (!leaf.mValue.empty()) {
        *os << "=" << leaf.mValue;
    }
}

// A storage file whose pages the test lays out itself.
class BuiltTreeTest : public TreeFileTest {
protected:
    // A new page of the file (left empty and dirty).
    uint32_t NewPage() {
        uint32_t page = 0;
        HFrame* frame = mEngine->GetNewPage(mFile.get(), page);
        EXPECT_NE(frame, nullptr);
        if (frame) Unpin(frame, true);
        return page;
    }
    // Lays out a page with its level and sibling links; for the root (page 1) the links
    // stay as they are.
    void Write(uint32_t pageNum, uint16_t level, uint32_t prev, uint32_t next, const std::vector<Leaf>& leaves) {
        HFrame* frame = Pin(pageNum, kPinFreeOK);
        ASSERT_NE(frame, nullptr);
        HPage& page = PageOf(frame);
        if (pageNum != 1) {
            page.SetPrevPage(prev);
            page.SetNextPage(next);
        }
        LayOut(page, level, leaves);
        Unpin(frame, true);
    }
    std::vector<Leaf> LeavesOf(uint32_t pageNum) {
        HFrame* frame = Pin(pageNum, kPinFreeOK);
        if (!frame) return {};
        std::vector<Leaf> out = Leaves(PageOf(frame));
        Unpin(frame);
        return out;
    }
    struct Header {
        uint16_t mLevel;
        uint32_t mPrev, mNext;
    };
    Header HeaderOf(uint32_t pageNum) {
        HFrame* frame = Pin(pageNum, kPinFreeOK);
        if (!frame) return {0xEEEE, 0, 0};
        HPage& page = PageOf(frame);
        Header h{page.Level(), page.PrevPage(), page.NextPage()};
        Unpin(frame);
        return h;
    }
    uint32_t ModCount(uint32_t pageNum) {
        HFrame* frame = Pin(pageNum, kPinFreeOK);
        if (!frame) return 0;
        const uint32_t count = frame->GetModCount();
        Unpin(frame);
        return count;
    }
    // The whole tree holds together: levels, links, one entry per page, key order, markers.
    void ExpectSound() {
        std::string why;
        EXPECT_TRUE(CheckTree(*mFile, why)) << why;
    }
    // Writes every page and drops the cache, so that what follows reads them from disk.
    void Reload() { ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove)); }
};

}  // namespace Quarn::TreeTest

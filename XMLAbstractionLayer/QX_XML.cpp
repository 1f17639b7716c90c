/*
 * Builds, searches and copies a tree of named nodes, and turns node values into numbers, colours,
 * CDATA text and font ids. mNodes owns the nodes, while the parent, child, attribute and peer
 * links are plain pointers between them, so unlinking a node does not free it. Attributes are
 * nodes too, chained through mNextPeer from their owner's mFirstAttribute. NewNode creates a node
 * and the adding methods then link it; mLastTopLevel remembers where the next top-level node is
 * attached. Lookups answer null or zero until mHasResults is set, which adding a peer or
 * duplicating a node does, so a tree has to begin that way.
 */
#include "XMLAbstractionLayer/QX_XML.h"

#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {
// Built on first use and then shared, so that searches and appends do not convert the wide literal
// again.
const unistring& BeginCDATA() {
    static const unistring text(L"<![CDATA[");
    return text;
}
const unistring& EndCDATA() {
    static const unistring text(L"]]>");
    return text;
}
}  // namespace

QX_XML_Results::~QX_XML_Results() {
    mHasResults = false;
    mLastTopLevel = -1;
}

// Sets the parent but links the node into no chain; that is left to the caller. The returned
// pointer stays good while mNodes grows, because each node is its own heap object. The new node is
// the last in mNodes, which callers use to work out its index.
QX_XML_Result* QX_XML_Results::NewNode(const unistring& name, const unistring& value, QX_XML_Result* parent) {
    auto node = std::make_unique<QX_XML_Result>();
    node->mName = name;
    node->mValue = value;
    node->mParent = parent;
    mNodes.push_back(std::move(node));
    return mNodes.back().get();
}

// Attributes count as well, and so do children unlinked by DeleteChild, since they remain in
// mNodes.
unsigned long QX_XML_Results::GetNumberOfParsedItems() const { return mNodes.size(); }

QX_XML_Result* QX_XML_Results::GetNextPeer(const QX_XML_Result* node) const {
    if (!mHasResults) return nullptr;
    if (!node) return mNodes.empty() ? nullptr : mNodes.front().get();
    return node->mNextPeer;
}

QX_XML_Result* QX_XML_Results::GetFirstChild(const QX_XML_Result* node) const {
    return mHasResults && node ? node->mFirstChild : nullptr;
}

QX_XML_Result* QX_XML_Results::GetFirstAttribute(const QX_XML_Result* node) const {
    return mHasResults && node ? node->mFirstAttribute : nullptr;
}

// after takes precedence over parent: the search goes on behind it in its own chain, whatever
// parent says. With neither, it starts at the first node stored.
QX_XML_Result* QX_XML_Results::PeerSearchStart(const QX_XML_Result* parent, const QX_XML_Result* after) const {
    if (!mHasResults) return nullptr;
    if (after) return after->mNextPeer;
    if (parent) return parent->mFirstChild;
    return mNodes.empty() ? nullptr : mNodes.front().get();
}

// To visit all matches, pass each result back as after; the search resumes at the node behind it.
QX_XML_Result* QX_XML_Results::GetNextPeerByName(const unistring& name, const QX_XML_Result* parent,
                                                 const QX_XML_Result* after) const {
    for (QX_XML_Result* node = PeerSearchStart(parent, after); node; node = node->mNextPeer)
        if (node->mName.CaseInsensitiveEqual(name)) return node;
    return nullptr;
}

QX_XML_Result* QX_XML_Results::GetNextPeerByNameAndValue(const unistring& name, const unistring& value,
                                                         const QX_XML_Result* parent,
                                                         const QX_XML_Result* after) const {
    for (QX_XML_Result* node = PeerSearchStart(parent, after); node; node = node->mNextPeer)
        if (node->mName.CaseInsensitiveEqual(name) && node->mValue.CaseInsensitiveEqual(value)) return node;
    return nullptr;
}

QX_XML_Result* QX_XML_Results::GetNextPeerByAttributeValue(const unistring& attributeName, const unistring& value,
                                                           const QX_XML_Result* parent,
                                                           const QX_XML_Result* after) const {
    // A node without the attribute takes part with an empty value, because GetAttribute does not
    // tell missing from empty.
    for (QX_XML_Result* node = PeerSearchStart(parent, after); node; node = node->mNextPeer)
        if (GetAttribute(attributeName, node).CaseInsensitiveEqual(value)) return node;
    return nullptr;
}

QX_XML_Result* QX_XML_Results::GetNextByName(const unistring& name, const QX_XML_Result* after) const {
    return GetNextByName_recurse(name, after, 0);
}

QX_XML_Result* QX_XML_Results::GetNextByName_recurse(const unistring& name, const QX_XML_Result* after,
                                                     unsigned long depth) const {
    // The depth starts at 0, so at most 100 nested calls do any work; a deeper one finds nothing
    // instead of using up the stack.
    if (!mHasResults || depth > 99) return nullptr;
    QX_XML_Result* node = after ? after->mNextPeer : (mNodes.empty() ? nullptr : mNodes.front().get());
    for (; node; node = node->mNextPeer) {
        if (node->mName.CaseInsensitiveEqual(name)) return node;
        if (QX_XML_Result* child = node->mFirstChild) {
            // The first child is tested here because the recursive call takes it as after and so
            // begins at its next peer.
            if (child->mName.CaseInsensitiveEqual(name)) return child;
            if (QX_XML_Result* found = GetNextByName_recurse(name, child, depth + 1)) return found;
        }
    }
    return nullptr;
}

// Matches unit for unit, so case matters here, unlike in the peer searches.
QX_XML_Result* QX_XML_Results::GetNextChildByString(const unistring& text, bool byName, const QX_XML_Result* parent,
                                                    const QX_XML_Result* after) const {
    if (!mHasResults || !parent || !parent->mFirstChild) return nullptr;
    QX_XML_Result* node = parent->mFirstChild;
    // after only moves the start if it is found in this parent's child chain. A node of another
    // parent, or an attribute of this one, leaves the search at the first child.
    if (after && after->mParent == parent) {
        for (QX_XML_Result* child = parent->mFirstChild; child; child = child->mNextPeer)
            if (child == after) {
                node = child->mNextPeer;
                break;
            }
    }
    for (; node; node = node->mNextPeer)
        if ((byName ? node->mName : node->mValue) == text) return node;
    return nullptr;
}

QX_XML_Result* QX_XML_Results::GetNextChildByName(const unistring& name, const QX_XML_Result* parent,
                                                  const QX_XML_Result* after) const {
    return GetNextChildByString(name, true, parent, after);
}

QX_XML_Result* QX_XML_Results::GetNextChildByValue(const unistring& value, const QX_XML_Result* parent,
                                                   const QX_XML_Result* after) const {
    return GetNextChildByString(value, false, parent, after);
}

// Gives an empty string both for a missing attribute and for an empty one; FindAttribute tells the
// two apart.
unistring QX_XML_Results::GetAttribute(const unistring& name, const QX_XML_Result* node) const {
    const QX_XML_Result* attribute = FindAttribute(name, node);
    return attribute ? attribute->mValue : unistring();
}

QX_XML_Result* QX_XML_Results::FindAttribute(const unistring& name, const QX_XML_Result* node) const {
    if (!mHasResults || !node) return nullptr;
    for (QX_XML_Result* attribute = node->mFirstAttribute; attribute; attribute = attribute->mNextPeer)
        if (attribute->mName.CaseInsensitiveEqual(name)) return attribute;
    return nullptr;
}

// An existing attribute keeps its node and its place and only changes value, so names stay unique
// regardless of case. A new one goes to the front: setting a and then b gives the chain b, a.
QX_XML_Result* QX_XML_Results::SetAttribute(const unistring& name, const unistring& value, QX_XML_Result* node) {
    if (!node) return nullptr;
    for (QX_XML_Result* attribute = node->mFirstAttribute; attribute; attribute = attribute->mNextPeer)
        if (attribute->mName.CaseInsensitiveEqual(name)) {
            attribute->mValue = value;
            return attribute;
        }
    QX_XML_Result* attribute = NewNode(name, value, node);
    attribute->mNextPeer = node->mFirstAttribute;
    node->mFirstAttribute = attribute;
    return attribute;
}

void QX_XML_Results::SetValueAsCDATA(QX_XML_Result* node, const unistring& text) {
    if (!node) return;
    unistring value(L"\n");
    value += BeginCDATA();
    // "]]>" would close the section early and let the rest pass as markup: it is split
    // between two sections instead ("]]" ends one, ">" starts the next).
    for (unistring::size_type from = 0;;) {
        const unistring::size_type end = text.find(EndCDATA(), from);
        if (end == unistring::npos) {
            value.append(text, from);
            break;
        }
        // For the text a]]>b, end is 1: this appends "a]]", the section is closed and reopened,
        // and from becomes 3, so the last pass appends ">b". Since the ">" is still to come, from
        // stays inside the text.
        value.append(text, from, end + 2 - from);
        value += EndCDATA();
        value += BeginCDATA();
        from = end + 2;
    }
    value += unistring(L"]]>\n");
    node->mValue = value;
}

// With a parent, the new node becomes the first child, not the neighbour of peer. Without one, it
// is linked behind the node at mLastTopLevel.
QX_XML_Result* QX_XML_Results::AddPeer(const unistring& name, const unistring& value, QX_XML_Result* peer) {
    QX_XML_Result* parent = peer ? peer->mParent : nullptr;
    const bool first = mNodes.empty();
    QX_XML_Result* node = NewNode(name, value, parent);
    if (parent) {
        node->mNextPeer = parent->mFirstChild;
        parent->mFirstChild = node;
    } else {
        if (!first && mLastTopLevel >= 0) mNodes[size_t(mLastTopLevel)]->mNextPeer = node;
        // This is an index into mNodes, where nodes of all levels are mixed. If the first
        // top-level node is at 0 and two attributes follow at 1 and 2, the next top-level node
        // gets index 3 and is linked from node 0.
        mLastTopLevel = int32_t(mNodes.size() - 1);
    }
    mHasResults = true;
    return node;
}

// Children are put in front, so adding a, b and c gives the order c, b, a; AppendChild keeps the
// order of the calls. A null parent creates nothing.
QX_XML_Result* QX_XML_Results::AddChild(const unistring& name, const unistring& value, QX_XML_Result* parent) {
    if (!parent) return nullptr;
    QX_XML_Result* node = NewNode(name, value, parent);
    node->mNextPeer = parent->mFirstChild;
    parent->mFirstChild = node;
    return node;
}

QX_XML_Result* QX_XML_Results::AddPeerAfter(const unistring& name, const unistring& value, QX_XML_Result* peer) {
    QX_XML_Result* parent = peer ? peer->mParent : nullptr;
    QX_XML_Result* node = NewNode(name, value, parent);
    if (!parent) mLastTopLevel = int32_t(mNodes.size() - 1);
    if (peer) {
        // The new node takes over the rest of the chain before the peer's link is changed; the
        // other way round, the nodes behind the peer would be lost.
        node->mNextPeer = peer->mNextPeer;
        peer->mNextPeer = node;
    }
    mHasResults = true;
    return node;
}

QX_XML_Result* QX_XML_Results::AppendChild(const unistring& name, const unistring& value, QX_XML_Result* parent,
                                           QX_XML_Result* after, bool createTopLevel) {
    // Without a parent, after is only handed to AddPeer as the peer from which it takes the
    // parent.
    if (!parent) return createTopLevel ? AddPeer(name, value, after) : nullptr;
    QX_XML_Result* node = NewNode(name, value, parent);
    if (!parent->mFirstChild) {
        parent->mFirstChild = node;
    } else if (after) {
        node->mNextPeer = after->mNextPeer;
        after->mNextPeer = node;
    } else {
        // Finding the end walks the whole chain, so a caller adding many children saves time by
        // passing the last one as after.
        QX_XML_Result* last = parent->mFirstChild;
        while (last->mNextPeer) last = last->mNextPeer;
        last->mNextPeer = node;
    }
    return node;
}

// One node of a copy: linked after `after`, or as the target parent's first child, or to
// no chain (an attribute's caller links it).
QX_XML_Result* QX_XML_Results::DuplicateOne(const QX_XML_Result* source, QX_XML_Result* parent,
                                            QX_XML_Result* after, bool asAttribute) {
    QX_XML_Result* target = parent ? parent : (after ? after->mParent : nullptr);
    // after must be a child of exactly this parent, or top-level when parent is null. The test
    // comes before NewNode, so a refused call leaves no stray node in mNodes.
    if (!source || (after && after->mParent != parent)) return nullptr;
    QX_XML_Result* copy = NewNode(source->mName, source->mValue, target);
    if (!target) mLastTopLevel = int32_t(mNodes.size() - 1);
    if (after) {
        copy->mNextPeer = after->mNextPeer;
        after->mNextPeer = copy;
    } else if (target && !asAttribute) {
        copy->mNextPeer = target->mFirstChild;
        target->mFirstChild = copy;
    }
    mHasResults = true;
    return copy;
}

// Copies the source with its attributes and whole subtree, but not its peers. Returns the copy of
// the source, or null if DuplicateOne refuses the position.
QX_XML_Result* QX_XML_Results::DuplicateNode(const QX_XML_Result* source, QX_XML_Result* parent,
                                             QX_XML_Result* after, bool asAttribute) {
    QX_XML_Result* top = DuplicateOne(source, parent, after, asAttribute);
    if (!top) return nullptr;
    // Depth first over the source with an explicit stack, so that no document is too deep
    // to copy: each entry is a source node whose copy still needs its attributes and
    // children.
    struct Pending {
        const QX_XML_Result* source;
        QX_XML_Result* copy;
    };
    std::vector<Pending> stack{{source, top}};
    while (!stack.empty()) {
        // Taken by value because the pushes below may reallocate the stack and would invalidate a
        // reference into it.
        const Pending at = stack.back();
        stack.pop_back();
        QX_XML_Result* previous = nullptr;
        for (const QX_XML_Result* a = at.source->mFirstAttribute; a; a = a->mNextPeer) {
            QX_XML_Result* copy = DuplicateOne(a, at.copy, previous, true);
            // DuplicateOne links an attribute only behind a previous one, so the first has to be
            // hung on its owner here.
            if (!previous) at.copy->mFirstAttribute = copy;
            previous = copy;
        }
        previous = nullptr;
        // Passing the previous copy as after keeps the source's order; without it each child would
        // be put in front and the order reversed.
        for (const QX_XML_Result* c = at.source->mFirstChild; c; c = c->mNextPeer) {
            QX_XML_Result* copy = DuplicateOne(c, at.copy, previous, false);
            previous = copy;
            // A node with neither attributes nor children is already complete after DuplicateOne
            // and needs no entry.
            if (c->mFirstAttribute || c->mFirstChild) stack.push_back({c, copy});
        }
    }
    return top;
}

bool QX_XML_Results::DeleteChild(QX_XML_Result* parent, QX_XML_Result* child) {
    if (!parent || !child || child->mParent != parent) return false;
    // Walking over the links instead of the nodes lets the first child and a later one be removed
    // by the same assignment.
    for (QX_XML_Result** link = &parent->mFirstChild; *link; link = &(*link)->mNextPeer)
        if (*link == child) {
            *link = child->mNextPeer;
            // The child keeps its parent pointer and its own subtree and still belongs to mNodes,
            // so pointers to it remain usable; only its way to the former siblings is cut.
            child->mNextPeer = nullptr;
            return true;
        }
    return false;
}

// Null means either that the item comes first or that it was not found.
QX_XML_Result* QX_XML_Results::FindPreviousItem(const QX_XML_Result* item, const QX_XML_Result* parent) const {
    if (!item) return nullptr;
    if (!parent) {
        QX_XML_Result* previous = nullptr;
        // Top-level nodes are found by their order in mNodes, skipping those with a parent. With
        // top-level nodes at 0 and 3 and attributes at 1 and 2, the item at 3 gets node 0.
        for (int32_t i = 0; i <= mLastTopLevel && size_t(i) < mNodes.size(); ++i) {
            QX_XML_Result* node = mNodes[size_t(i)].get();
            if (node->mParent) continue;
            if (node == item) return previous;
            previous = node;
        }
        return nullptr;
    }
    QX_XML_Result* previous = nullptr;
    for (QX_XML_Result* child = parent->mFirstChild; child; child = child->mNextPeer) {
        if (child == item) return previous;
        previous = child;
    }
    return nullptr;
}

// Reads by English conventions whatever the system locale is, so a file gives the same number on
// every machine.
long QX_XML_Results::GetNodeValueAsSignedNumber(const QX_XML_Result* node) const {
    if (!mHasResults || !node) return 0;
    FixPt number;
    number.Initialize(16);
    number.Set(node->mValue, Locale(Locale::kEnglish));
    // Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1.
    return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(number.AsLongLong())));
}

unsigned long QX_XML_Results::GetNodeValueAsUnsignedNumber(const QX_XML_Result* node) const {
    // The cast to 32 bits undoes the sign: -1 becomes 4294967295 again, where converting a 64-bit
    // long directly would give a far larger number.
    return static_cast<uint32_t>(GetNodeValueAsSignedNumber(node));
}

double QX_XML_Results::GetNodeValueAsRealNumber(const QX_XML_Result* node) const {
    if (!mHasResults || !node) return 0;
    FixPt number;
    number.Initialize(16);
    number.Set(node->mValue, Locale(Locale::kEnglish));
    return number.AsFloat();
}

// Only 0-9 and A-F count as digits and other characters are passed over, so #00FF10 gives 65296.
unsigned long QX_XML_Results::GetNodeHexValueAsUnsignedNumber(const QX_XML_Result* node) const {
    if (!mHasResults || !node) return 0;
    uint32_t value = 0;
    int digits = 0;
    for (unsigned short c : node->mValue) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            continue;
        value = value * 16 + uint32_t(digit);
        // Eight digits fill the 32 bits; a ninth would push the first one out.
        if (++digits == 8) break;
    }
    return value;
}

unistring QX_XML_Results::GetNodeValueWithoutCDATAIfPresent(const QX_XML_Result* node) const {
    if (!mHasResults || !node) return unistring();
    // The opening marker has 9 units and the closing one 3, hence the 12. A section holding ab is
    // 14 units long, so 2 units are taken from position 9.
    const unistring& value = node->mValue;
    // A value that opens a section but is too short to close it is kept whole.
    if (value.starts_with(BeginCDATA()) && value.size() >= 12) return value.substr(9, value.size() - 12);
    return value;
}

void QX_XML_Results::GetNodeHexValueAsRGB(const QX_XML_Result* node, unsigned char& red, unsigned char& green,
                                          unsigned char& blue) const {
    red = green = blue = 0;
    // Positions 1 to 6 are read, so at least seven units are needed; a shorter value leaves all
    // three colours at 0.
    if (!mHasResults || !node || node->mValue.size() <= 6) return;
    const unistring& v = node->mValue;
    // Expects 0-9 or A-F: the character 9 is 57 - 48 = 9, and A is 65 - 55 = 10.
    auto digit = [](unsigned short c) { return c <= '9' ? int(c) - 48 : int(c) - 55; };
    auto pair = [&](size_t at) { return static_cast<unsigned char>((digit(v[at]) * 16 + digit(v[at + 1])) & 0xFF); };
    // The unit at position 0 is skipped. #FF8000 gives red 15 * 16 + 15 = 255, green 8 * 16 = 128
    // and blue 0.
    red = pair(1);
    green = pair(3);
    blue = pair(5);
}

namespace {
struct CodeSetWord {
    unsigned char codeSet;
    const wchar_t* word;
};
// Words in the order they are written; "Symbol" and "Turkish" read back differently.
constexpr CodeSetWord kCodeSetWords[] = {
    {0, L"Roman"},     {1, L"Greek"},    {2, L"Cyrillic"},           {3, L"CentralEurope"},
    {4, L"ShiftJIS"},  {5, L"TraditionalChinese"}, {6, L"SimplifiedChinese"}, {7, L"OEM"},
    {8, L"Symbol"},    {9, L"Native"},   {11, L"Korean"},            {12, L"Dingbats"},
};
}  // namespace

// Numbers that are not in the table, such as 10 and 13, are written as Other.
unistring MapCodeSetToChar(DBFontEntry::CodeSet codeSet) {
    for (const CodeSetWord& entry : kCodeSetWords)
        if (entry.codeSet == codeSet) return unistring(entry.word);
    return unistring(L"Other");
}

// The word must match exactly. Symbol is left out of the search and so ends as 10, like Other and
// any unknown word.
DBFontEntry::CodeSet MapCharToCodeSet(const unistring& word) {
    for (const CodeSetWord& entry : kCodeSetWords)
        if (entry.codeSet != 8 && word == unistring(entry.word)) return DBFontEntry::CodeSet(entry.codeSet);
    if (word == unistring(L"Turkish")) return DBFontEntry::CodeSet(13);
    return DBFontEntry::CodeSet(10);
}

void QX_XML_Results::SaveLocalFontIDToFontNode(QX_XML_Result* node, DBFontCatalog& catalog, unsigned short fontId) {
    if (!node) return;
    DBFontEntry entry(catalog, fontId);
    if (!entry.Exists()) {
        // A font missing from the catalog is saved under a fixed family name and without
        // attributes, so loading it goes by name with the default code set.
        AppendChild(unistring(L"Font-family"), unistring(L"Arial"), node, nullptr, false);
        return;
    }
    QX_XML_Result* font = AppendChild(unistring(L"Font-family"), entry.GetName(), node, nullptr, false);
    unistring id;
    id.AppendAscii(std::to_string(fontId).c_str());
    SetAttribute(unistring(L"fontId"), id, font);
    // Starts at 0 so that Roman is written if GetCodeSet stores nothing.
    uint8_t codeSet = 0;
    entry.GetCodeSet(codeSet);
    SetAttribute(unistring(L"codeSet"), MapCodeSetToChar(DBFontEntry::CodeSet(codeSet)), font);
}

// Expects the font node itself, whose value is the family name, not the parent that was given to
// SaveLocalFontIDToFontNode. Returns 0 if node is null or no entry could be created.
unsigned short QX_XML_Results::LoadLocalFontIDFromFontNode(const QX_XML_Result* node, DBFontCatalog& catalog) {
    if (!node) return 0;
    unsigned short fontId = 0;
    DBFontEntry::CodeSet codeSet = DBFontEntry::kRoman;
    for (const QX_XML_Result* a = node->mFirstAttribute; a; a = a->mNextPeer) {
        if (a->mName == unistring(L"codeSet"))
            codeSet = MapCharToCodeSet(a->mValue);
        else if (a->mName == unistring(L"fontId"))
            fontId = static_cast<unsigned short>(GetNodeValueAsUnsignedNumber(a));
    }
    {
        // An id is local to its catalog and may stand for another font here, so it is accepted
        // only if both name and code set agree. Otherwise the font is searched by those two, and
        // added if it is not found.
        DBFontEntry entry(catalog, fontId);
        uint8_t stored = 0;
        if (entry.Exists() && entry.GetCodeSet(stored) && entry.GetName() == node->mValue && stored == codeSet)
            return fontId;
    }
    uint16_t found = 0;
    if (catalog.SearchForNameAndCodeSet(node->mValue, codeSet, found)) return found;
    DBFontEntry added(catalog, KNull);
    if (added.CreateNewEntry(node->mValue, codeSet) != 0) return 0;
    return added.GetFontId();
}

}  // namespace Quarn

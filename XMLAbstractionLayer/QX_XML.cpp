#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {

namespace {
const unistring& BeginCDATA() {
    static const unistring text(L"<![CDATA[");
    return text;
}
}  // namespace

QX_XML_Results::~QX_XML_Results() {
    mHasResults = false;
    mLastTopLevel = -1;
}

QX_XML_Result* QX_XML_Results::NewNode(const unistring& name, const unistring& value, QX_XML_Result* parent) {
    auto node = std::make_unique<QX_XML_Result>();
    node->mName = name;
    node->mValue = value;
    node->mParent = parent;
    mNodes.push_back(std::move(node));
    return mNodes.back().get();
}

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

QX_XML_Result* QX_XML_Results::GetNextChildByString(const unistring& text, bool byName, const QX_XML_Result* parent,
                                                    const QX_XML_Result* after) const {
    if (!mHasResults || !parent || !parent->mFirstChild) return nullptr;
    QX_XML_Result* node = parent->mFirstChild;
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
    value += text;
    value += unistring(L"]]>\n");
    node->mValue = value;
}

QX_XML_Result* QX_XML_Results::AddPeer(const unistring& name, const unistring& value, QX_XML_Result* peer) {
    QX_XML_Result* parent = peer ? peer->mParent : nullptr;
    const bool first = mNodes.empty();
    QX_XML_Result* node = NewNode(name, value, parent);
    if (parent) {
        node->mNextPeer = parent->mFirstChild;
        parent->mFirstChild = node;
    } else {
        if (!first && mLastTopLevel >= 0) mNodes[size_t(mLastTopLevel)]->mNextPeer = node;
        mLastTopLevel = int32_t(mNodes.size() - 1);
    }
    mHasResults = true;
    return node;
}

QX_XML_Result* QX_XML_Results::AddChild(const unistring& name, const unistring& value, QX_XML_Result* parent) {
    if (!parent) return nullptr;
    QX_XML_Result* node = NewNode(name, value, parent);
    node->mNextPeer = parent->mFirstChild;
    parent->mFirstChild = node;
    return node;
}

QX_XML_Result* QX_XML_Results::AppendChild(const unistring& name, const unistring& value, QX_XML_Result* parent,
                                           QX_XML_Result* after, bool createTopLevel) {
    if (!parent) return createTopLevel ? AddPeer(name, value, after) : nullptr;
    QX_XML_Result* node = NewNode(name, value, parent);
    if (!parent->mFirstChild) {
        parent->mFirstChild = node;
    } else if (after) {
        node->mNextPeer = after->mNextPeer;
        after->mNextPeer = node;
    } else {
        QX_XML_Result* last = parent->mFirstChild;
        while (last->mNextPeer) last = last->mNextPeer;
        last->mNextPeer = node;
    }
    return node;
}

bool QX_XML_Results::DeleteChild(QX_XML_Result* parent, QX_XML_Result* child) {
    if (!parent || !child || child->mParent != parent) return false;
    for (QX_XML_Result** link = &parent->mFirstChild; *link; link = &(*link)->mNextPeer)
        if (*link == child) {
            *link = child->mNextPeer;
            child->mNextPeer = nullptr;
            return true;
        }
    return false;
}

unistring QX_XML_Results::GetNodeValueWithoutCDATAIfPresent(const QX_XML_Result* node) const {
    if (!mHasResults || !node) return unistring();
    const unistring& value = node->mValue;
    // A value that opens a section but is too short to close it is kept whole.
    if (value.starts_with(BeginCDATA()) && value.size() >= 12) return value.substr(9, value.size() - 12);
    return value;
}

}  // namespace Quarn

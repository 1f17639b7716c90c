#pragma once
// The in-memory XML node tree through which XML forms are read and written. Elements and
// attributes are nodes of one record kind: an element sits in its parent's child chain (or,
// without a parent, in the top-level chain), an attribute in its element's attribute chain.
// An element's text is its value; a CDATA section stays inside the value with its markers.
// The tree owns every node it made until it goes; unlinking never frees, so a node pointer
// stays valid while its tree lives.

#include <cstdint>
#include <memory>
#include <vector>

#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

struct QX_XML_Result {
    QX_XML_Result* mParent = nullptr;
    QX_XML_Result* mNextPeer = nullptr;
    QX_XML_Result* mFirstChild = nullptr;
    unistring mName;
    unistring mValue;
    QX_XML_Result* mFirstAttribute = nullptr;
};

class QX_XML_Results : public RefCountedObj {
public:
    QX_XML_Results() = default;
    QX_XML_Results(const QX_XML_Results&) = delete;
    QX_XML_Results& operator=(const QX_XML_Results&) = delete;
    ~QX_XML_Results() override;

    // Every node made, elements and attributes.
    virtual unsigned long GetNumberOfParsedItems() const;
    // The next node of the node's chain; for null the document element.
    virtual QX_XML_Result* GetNextPeer(const QX_XML_Result* node) const;
    virtual QX_XML_Result* GetFirstChild(const QX_XML_Result* node) const;
    virtual QX_XML_Result* GetFirstAttribute(const QX_XML_Result* node) const;
    // The parent's next child (after a child of it, else from the first) whose name, or
    // value, equals the text exactly.
    virtual QX_XML_Result* GetNextChildByName(const unistring& name, const QX_XML_Result* parent,
                                              const QX_XML_Result* after) const;
    virtual QX_XML_Result* GetNextChildByValue(const unistring& value, const QX_XML_Result* parent,
                                               const QX_XML_Result* after) const;
    // The value of the attribute FindAttribute finds, or an empty text.
    virtual unistring GetAttribute(const unistring& name, const QX_XML_Result* node) const;
    // The node's first attribute whose name equals ignoring case.
    virtual QX_XML_Result* FindAttribute(const unistring& name, const QX_XML_Result* node) const;
    // Replaces the value of the node's attribute of that name (ignoring case), or puts a new
    // attribute first in its chain; null for a null node.
    virtual QX_XML_Result* SetAttribute(const unistring& name, const unistring& value, QX_XML_Result* node);
    // The value becomes the text as a CDATA section, a line feed before and after it.
    virtual void SetValueAsCDATA(QX_XML_Result* node, const unistring& text);
    // A new first child of the peer's parent, or without one a new top-level node.
    virtual QX_XML_Result* AddPeer(const unistring& name, const unistring& value, QX_XML_Result* peer);
    // A new first child; null for a null parent.
    virtual QX_XML_Result* AddChild(const unistring& name, const unistring& value, QX_XML_Result* parent);
    // A new child after `after`, else after the last child; a null parent gives a top-level
    // node through AddPeer when createTopLevel is set, else null.
    virtual QX_XML_Result* AppendChild(const unistring& name, const unistring& value, QX_XML_Result* parent,
                                       QX_XML_Result* after, bool createTopLevel);
    // Unlinks a child of the parent; the node stays the tree's.
    virtual bool DeleteChild(QX_XML_Result* parent, QX_XML_Result* child);
    // The value without its CDATA markers when it starts with one.
    virtual unistring GetNodeValueWithoutCDATAIfPresent(const QX_XML_Result* node) const;
    virtual unsigned long GetXMLOutputFlags() const { return mOutputFlags; }
    virtual void SetXMLOutputFlags(unsigned long flags) { mOutputFlags = static_cast<uint32_t>(flags); }

    bool HasResults() const { return mHasResults; }

private:
    QX_XML_Result* NewNode(const unistring& name, const unistring& value, QX_XML_Result* parent);
    QX_XML_Result* GetNextChildByString(const unistring& text, bool byName, const QX_XML_Result* parent,
                                        const QX_XML_Result* after) const;

    bool mHasResults = false;
    std::vector<std::unique_ptr<QX_XML_Result>> mNodes;
    int32_t mLastTopLevel = -1;
    uint32_t mOutputFlags = 0;
};

}  // namespace Quarn

#pragma once
// The in-memory XML node tree through which XML forms are read and written, and the XML
// service that writes trees as text and hands out parsers. Elements and attributes are
// nodes of one record kind: an element sits in its parent's child chain (or, without a
// parent, in the top-level chain), an attribute in its element's attribute chain. An
// element's text is its value; a CDATA section stays inside the value with its markers.
// The tree owns every node it made until it goes; unlinking never frees, so a node pointer
// stays valid while its tree lives. Trees and services belong to one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Values/DBError.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML_Parser.h"

namespace Quarn {

class Text;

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
    // Output flags of QX_XML::WriteBuffer.
    static constexpr unsigned long kReturnAtBoundaries = 2;
    static constexpr unsigned long kTabPerLevel = 4;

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
    // The next node of a chain whose name (and value, or attribute of that name) equals
    // ignoring case. The chain: after's followers when after is given, else the parent's
    // children, else the top-level chain from the document element.
    virtual QX_XML_Result* GetNextPeerByName(const unistring& name, const QX_XML_Result* parent,
                                             const QX_XML_Result* after) const;
    virtual QX_XML_Result* GetNextPeerByNameAndValue(const unistring& name, const unistring& value,
                                                     const QX_XML_Result* parent, const QX_XML_Result* after) const;
    virtual QX_XML_Result* GetNextPeerByAttributeValue(const unistring& attributeName, const unistring& value,
                                                       const QX_XML_Result* parent, const QX_XML_Result* after) const;
    // The next node of that name (ignoring case) in a depth-first search from after's
    // followers, or from the document element.
    virtual QX_XML_Result* GetNextByName(const unistring& name, const QX_XML_Result* after) const;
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
    // The value becomes the text as CDATA, a line feed before and after it. A "]]>" inside
    // the text ends one section and starts the next, so no text breaks out of it.
    virtual void SetValueAsCDATA(QX_XML_Result* node, const unistring& text);
    // A new first child of the peer's parent, or without one a new top-level node.
    virtual QX_XML_Result* AddPeer(const unistring& name, const unistring& value, QX_XML_Result* peer);
    // A new first child; null for a null parent.
    virtual QX_XML_Result* AddChild(const unistring& name, const unistring& value, QX_XML_Result* parent);
    // A new node right after the peer, in the peer's parent.
    virtual QX_XML_Result* AddPeerAfter(const unistring& name, const unistring& value, QX_XML_Result* peer);
    // A new child after `after`, else after the last child; a null parent gives a top-level
    // node through AddPeer when createTopLevel is set, else null.
    virtual QX_XML_Result* AppendChild(const unistring& name, const unistring& value, QX_XML_Result* parent,
                                       QX_XML_Result* after, bool createTopLevel);
    // A deep copy of the source (of another tree too) under the parent, after `after`, or
    // as an attribute its caller links itself.
    virtual QX_XML_Result* DuplicateNode(const QX_XML_Result* source, QX_XML_Result* parent, QX_XML_Result* after,
                                         bool asAttribute);
    // Unlinks a child of the parent; the node stays the tree's.
    virtual bool DeleteChild(QX_XML_Result* parent, QX_XML_Result* child);
    // Values as numbers: decimal with the English rules (the low 32 bits of the integer
    // part), as a double, as up to 8 upper-case hexadecimal digits, as "#RRGGBB".
    virtual unsigned long GetNodeValueAsUnsignedNumber(const QX_XML_Result* node) const;
    virtual long GetNodeValueAsSignedNumber(const QX_XML_Result* node) const;
    virtual double GetNodeValueAsRealNumber(const QX_XML_Result* node) const;
    virtual unsigned long GetNodeHexValueAsUnsignedNumber(const QX_XML_Result* node) const;
    // The value without its CDATA markers when it starts with one.
    virtual unistring GetNodeValueWithoutCDATAIfPresent(const QX_XML_Result* node) const;
    virtual void GetNodeHexValueAsRGB(const QX_XML_Result* node, unsigned char& red, unsigned char& green,
                                      unsigned char& blue) const;
    // Font nodes of styled text: a "Font-family" child naming a font of the file's font
    // table, and the font id such a node stands for in a file (added when it has none).
    virtual void SaveLocalFontIDToFontNode(QX_XML_Result* node, DBFontCatalog& catalog, unsigned short fontId);
    virtual unsigned short LoadLocalFontIDFromFontNode(const QX_XML_Result* node, DBFontCatalog& catalog);
    virtual unsigned long GetXMLOutputFlags() const { return mOutputFlags; }
    virtual void SetXMLOutputFlags(unsigned long flags) { mOutputFlags = static_cast<uint32_t>(flags); }
    // The node before the item in its parent's children, or among the top-level nodes.
    virtual QX_XML_Result* FindPreviousItem(const QX_XML_Result* item, const QX_XML_Result* parent) const;

    // Workers of GetNextByName (depth 100 and more finds nothing) and of the two child
    // searches.
    virtual QX_XML_Result* GetNextByName_recurse(const unistring& name, const QX_XML_Result* after,
                                                 unsigned long depth) const;
    virtual QX_XML_Result* GetNextChildByString(const unistring& text, bool byName, const QX_XML_Result* parent,
                                                const QX_XML_Result* after) const;

    // The text escaped for XML: the five entities, tab, line feed and carriage return as
    // numeric references, characters XML cannot carry as "?"; closed CDATA sections stay.
    static unistring ConvertToXMLEntities(const unistring& text);
    // The same, appended to out.
    static void AppendXMLEntities(const unistring& text, unistring& out);

    bool HasResults() const { return mHasResults; }

private:
    friend struct QX_XML_TreeAccess;

    QX_XML_Result* NewNode(const unistring& name, const unistring& value, QX_XML_Result* parent);
    QX_XML_Result* PeerSearchStart(const QX_XML_Result* parent, const QX_XML_Result* after) const;
    QX_XML_Result* DuplicateOne(const QX_XML_Result* source, QX_XML_Result* parent, QX_XML_Result* after,
                                bool asAttribute);

    bool mHasResults = false;
    std::vector<std::unique_ptr<QX_XML_Result>> mNodes;
    int32_t mLastTopLevel = -1;
    uint32_t mOutputFlags = 0;
};

// Font code sets as the words XML carries.
unistring MapCodeSetToChar(DBFontEntry::CodeSet codeSet);
DBFontEntry::CodeSet MapCharToCodeSet(const unistring& word);

// The XML service: writes trees and hands out parsers. Its scratch text makes one service
// write one tree at a time.
class QX_XML {
public:
    // The most nodes a parsed tree may hold; a document that needs more fails to parse.
    static constexpr unsigned long kDefaultTreeNodeLimit = 16UL * 1024 * 1024;
    static void SetTreeNodeLimit(unsigned long limit);
    static unsigned long GetTreeNodeLimit();

    // Readies the parser library (once per process); a service works without it too.
    DBError Startup();
    DBError Shutdown();
    // A parser of the kind, or none when the library cannot start.
    RefCountedObjPtr<QX_XML_Parser> GetParser(QX_XML_Parser::ParserType type);
    // The tree as XML text, without a declaration; empty for a tree without results.
    DBError WriteBuffer(const RefCountedObjPtr<QX_XML_Results>& results, Text& text);
    // The same into a string.
    void WriteBuffer(const QX_XML_Results& results, unistring& out);

private:
    unistring mScratch;
};

}  // namespace Quarn

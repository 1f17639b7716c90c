#pragma once
// A whole part read into the XML service's node tree, answering the tree queries from it.
// Node handles are nodes of the tree; they stay valid while the parser lives.
#include "OOXML/OOXMLParsing/OOXMLParser.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXXMLAdapt {

class XMLDOMParser : public OOXMLDOMParser {
public:
    // The monitor is not consulted: a tree parse is one call of the service.
    XMLDOMParser(QXFS_PRIVATE_PATH* path, OOXMLParseActivityMonitor* monitor);
    XMLDOMParser(const XMLDOMParser&) = delete;
    XMLDOMParser& operator=(const XMLDOMParser&) = delete;
    ~XMLDOMParser() override;

    void* GetDocumentRootNode() override { return fRoot; }
    unsigned long CopyNodeName(void* node, char* buffer, unsigned long size) override;
    unsigned long CopyNodeValue(void* node, char* buffer, unsigned long size) override;
    unsigned long GetChildNodeCount(void* node) override;
    void* AcquireChildNodeAtIndex(void* node, unsigned long index) override;
    unsigned long GetAttributeCount(void* node) override;
    void* AcquireAttributeWithName(void* node, char const* name) override;
    bool HasAttributeWithName(void* node, char const* name) override;
    void* AcquireNthElementWithName(void* node, char const* name, unsigned long n) override;
    void ReleaseNode(void*) override {}

private:
    Quarn::QX_XML* fXML;
    Quarn::RefCountedObjPtr<Quarn::QX_XML_Results> fTree;
    Quarn::QX_XML_Result* fRoot = nullptr;
    // The child handed out last under each of the parents walked lately, so that walks by
    // rising index, nested as a sheet's rows and cells are, are not quadratic.
    struct Walk {
        Quarn::QX_XML_Result* parent = nullptr;
        Quarn::QX_XML_Result* child = nullptr;
        unsigned long index = 0;
        unsigned long long used = 0;  // the least lately used goes first
    };
    static constexpr int kWalks = 8;
    Walk fWalks[kWalks];
    unsigned long long fClock = 0;
};

}  // namespace QXXMLAdapt

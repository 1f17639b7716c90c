#pragma once
// The parsers a part reader is given: a factory handing out a tree parser or an event
// parser for one part of a package, and the monitor through which an import stops a long
// parse. A part that cannot be read gives a tree parser without a root or an event parse
// that ends at once; nothing here reports an error code.
#include "OOXML/OOXMLParsing/OOXMLEventHandler.h"

struct QXFS_PRIVATE_PATH;

class OOXMLParseActivityMonitor {
public:
    virtual ~OOXMLParseActivityMonitor() = default;
    // False once the user has stopped the import.
    virtual bool Continue() = 0;
    virtual bool HasCanceled() = 0;
};

// A whole part as a tree. Node handles are untyped, null for none; an attribute is a node
// whose value is its text. Names are UTF-8; Copy* return the length stored, or with a null
// buffer or size 0 the space to reserve.
class OOXMLDOMParser {
public:
    virtual ~OOXMLDOMParser() = default;
    virtual void* GetDocumentRootNode() = 0;
    virtual unsigned long CopyNodeName(void* node, char* buffer, unsigned long size) = 0;
    virtual unsigned long CopyNodeValue(void* node, char* buffer, unsigned long size) = 0;
    virtual unsigned long GetChildNodeCount(void* node) = 0;
    virtual void* AcquireChildNodeAtIndex(void* node, unsigned long index) = 0;
    virtual unsigned long GetAttributeCount(void* node) = 0;
    virtual void* AcquireAttributeWithName(void* node, char const* name) = 0;
    virtual bool HasAttributeWithName(void* node, char const* name) = 0;
    // The n-th (from 0) child element of that name.
    virtual void* AcquireNthElementWithName(void* node, char const* name, unsigned long n) = 0;
    // Every acquired handle is given back here.
    virtual void ReleaseNode(void* node) = 0;
};

// One part read by events, whole or step by step. A handler is attached from ParseFirst
// until it has received endParsing.
class OOXMLEventParser {
public:
    virtual ~OOXMLEventParser() = default;
    virtual void Parse(OOXMLEventHandler* handler) = 0;
    // False when nothing could be started (the handler has had endParsing already).
    virtual bool ParseFirst(OOXMLEventHandler* handler) = 0;
    // One step of the underlying parser; false at the end, after endParsing.
    virtual bool ParseNext() = 0;
    // Ends the parse early or late; harmless after the end.
    virtual void ParseEnd() = 0;
};

class OOXMLParserFactory {
public:
    virtual ~OOXMLParserFactory() = default;
    // Reads the whole part into a tree; null when no parser could be made. The monitor may
    // be null.
    virtual OOXMLDOMParser* AcquireDOMParser(QXFS_PRIVATE_PATH* path, OOXMLParseActivityMonitor* monitor) = 0;
    virtual void ReleaseDOMParser(OOXMLDOMParser* parser) = 0;
    virtual OOXMLEventParser* AcquireEventParser(QXFS_PRIVATE_PATH* path) = 0;
    virtual void ReleaseEventParser(OOXMLEventParser* parser) = 0;
};

#pragma once
// What an event parse of a part reports to, and the do-nothing base every reader derives
// from. Events arrive as startParsing, startDocument, each element's start, content and
// end in document order, endDocument, endParsing; the adapter over the XML service sends
// no other kinds.
#include "OOXML/OOXMLParsing/OOXMLTokenService.h"

class OOXMLEventHandler {
public:
    virtual ~OOXMLEventHandler() = default;
    // The service reads every token of this parse, until endParsing.
    virtual void startParsing(OOXMLTokenService* service) = 0;
    virtual void endParsing() = 0;
    virtual void startDocument() = 0;
    virtual void endDocument() = 0;
    virtual void startElement(OpaqueTextToken* name, OpaqueTextTokenList* attributes) = 0;
    virtual void endElement(OpaqueTextToken* name) = 0;
    virtual void reference(OpaqueTextToken* name) = 0;
    // One run of text may arrive in several calls.
    virtual void characters(OpaqueTextToken* text) = 0;
    virtual void ignorableWhitespace(OpaqueTextToken* text) = 0;
    virtual void cdataBlock(OpaqueTextToken* text) = 0;
    virtual void processingInstruction(OpaqueTextToken* target, OpaqueTextToken* data) = 0;
    virtual void comment(OpaqueTextToken* text) = 0;
    virtual void warning(char const* message, void* context) = 0;
    virtual void error(char const* message, void* context) = 0;
    virtual void fatalError(char const* message, void* context) = 0;
};

// Keeps the service of the parse in progress; a reader overriding startParsing calls this
// one first.
class OOXMLDefaultEventHandler : public OOXMLEventHandler {
public:
    void startParsing(OOXMLTokenService* service) override { fTokenService = service; }
    void endParsing() override { fTokenService = nullptr; }
    void startDocument() override {}
    void endDocument() override {}
    void startElement(OpaqueTextToken*, OpaqueTextTokenList*) override {}
    void endElement(OpaqueTextToken*) override {}
    void reference(OpaqueTextToken*) override {}
    void characters(OpaqueTextToken*) override {}
    void ignorableWhitespace(OpaqueTextToken*) override {}
    void cdataBlock(OpaqueTextToken*) override {}
    void processingInstruction(OpaqueTextToken*, OpaqueTextToken*) override {}
    void comment(OpaqueTextToken*) override {}
    void warning(char const*, void*) override {}
    void error(char const*, void*) override {}
    void fatalError(char const*, void*) override {}

protected:
    OOXMLTokenService* fTokenService = nullptr;
};

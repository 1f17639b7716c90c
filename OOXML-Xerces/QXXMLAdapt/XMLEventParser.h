#pragma once
// An event parse of one part over the XML service's event parser: the service's callbacks
// become OOXMLEventHandler events whose texts are tokens of this parser's service.
#include <exception>
#include <vector>

#include "OOXML-Xerces/QXXMLAdapt/TokenService.h"
#include "OOXML/OOXMLParsing/OOXMLParser.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXXMLAdapt {

class XMLEventParser : public Quarn::QX_XML_SAX_Handler, public OOXMLEventParser {
public:
    explicit XMLEventParser(QXFS_PRIVATE_PATH* path);
    XMLEventParser(const XMLEventParser&) = delete;
    XMLEventParser& operator=(const XMLEventParser&) = delete;
    ~XMLEventParser() override;

    void Parse(OOXMLEventHandler* handler) override;
    bool ParseFirst(OOXMLEventHandler* handler) override;
    bool ParseNext() override;
    void ParseEnd() override;

    void startDocument() override;
    void endDocument() override;
    bool needProcessStartElement() override { return true; }
    bool needProcessStartElementExt() override { return true; }
    void processStartElement(const unsigned short* unused, const unsigned short* name) override;
    void processStartElementSub(const unsigned short* name, const unsigned short* value) override;
    void processStartElementCount(const unsigned short* unused) override;
    void characters(const unsigned short* text, int32_t length) override;
    void endElement(const unsigned short* uri, const unsigned short* localName,
                    const unsigned short* name) override;

private:
    void DeliverStart();
    void Detach();
    // Calls the handler. What it throws stops the parse and leaves ParseFirst or ParseNext
    // once the handler has had endParsing: the readers' exceptions reach the reader.
    template <class F>
    void Deliver(F&& call) {
        try {
            call();
        } catch (...) {
            fPending = std::current_exception();
            throw;
        }
    }
    // After a step of the service: ends the parse and throws what the handler threw.
    void RethrowPending();

    Quarn::QX_XML fXML;
    Quarn::RefCountedObjPtr<Quarn::QX_XML_Parser> fParser;
    Quarn::RefCountedObjPtr<Quarn::QX_XML_InputSource> fInput;
    TokenService fTokenService;
    OOXMLEventHandler* fHandler = nullptr;
    std::vector<const unsigned short*> fItems;
    const unsigned short* fElementName = nullptr;
    std::exception_ptr fPending;
};

}  // namespace QXXMLAdapt

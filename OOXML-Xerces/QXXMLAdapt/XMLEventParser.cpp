/*
 * Runs the XML service's event parser step by step and hands its callbacks to one handler as
 * tokens. ParseFirst, ParseNext and ParseEnd share fHandler, which is set while a parse is under
 * way; a failed start, the end of the input, ParseEnd and a pending exception all go through
 * Detach, which calls endParsing. A start tag arrives in pieces, gathered in fElementName and
 * fItems until DeliverStart passes them on.
 */
#include "OOXML-Xerces/QXXMLAdapt/XMLEventParser.h"

namespace QXXMLAdapt {

using Quarn::QX_XML_Parser;

namespace {
// Takes the place of null names and values, so a token of length -1 has a terminator to stop at.
const unsigned short kNoName[1] = {0};
}

XMLEventParser::XMLEventParser(QXFS_PRIVATE_PATH* path) {
    (void)fXML.Startup();
    fParser = fXML.GetParser(QX_XML_Parser::kEventParser);
    if (!fParser) return;  // every parse then ends at once
    Quarn::RefCountedObjPtr<Quarn::QX_XML_Settings> settings = fParser->GetSettings();
    if (settings) settings->SetOption(Quarn::QX_XML_Settings::kNamespaces, true);
    fParser->SetContentHandler(this);
    fInput = fParser->CreateInputSource(path);
    (void)fParser->ApplySettings(settings);
}

XMLEventParser::~XMLEventParser() {
    // The service was given a pointer to this object, which must be taken back before the object
    // goes.
    if (fParser) {
        fParser->ParseReset();
        fParser->SetContentHandler(nullptr);
    }
    (void)fXML.Shutdown();
    fInput = nullptr;
    fParser = nullptr;
}

void XMLEventParser::Detach() {
    OOXMLEventHandler* handler = fHandler;
    // Cleared before the call, so a ParseNext or ParseEnd made from endParsing returns at once and
    // the handler is told once.
    fHandler = nullptr;
    if (handler) handler->endParsing();
}

void XMLEventParser::RethrowPending() {
    if (!fPending) return;
    // The state is cleared and the handler told before the throw, so ParseFirst can be called
    // again afterwards.
    std::exception_ptr pending = fPending;
    fPending = nullptr;
    if (fParser) fParser->ParseReset();
    Detach();
    std::rethrow_exception(pending);
}

bool XMLEventParser::ParseFirst(OOXMLEventHandler* handler) {
    if (!handler) return false;
    fHandler = handler;
    fPending = nullptr;
    handler->startParsing(&fTokenService);
    const bool started = fParser && fInput && fParser->ParseFirst(fInput);
    RethrowPending();
    if (started) return true;
    Detach();
    return false;
}

bool XMLEventParser::ParseNext() {
    if (!fHandler) return false;
    const bool more = fParser->ParseNext();
    RethrowPending();
    if (more) return true;
    Detach();
    return false;
}

void XMLEventParser::ParseEnd() {
    if (!fHandler) return;
    if (fParser) fParser->ParseReset();
    Detach();
}

void XMLEventParser::Parse(OOXMLEventHandler* handler) {
    if (!ParseFirst(handler)) return;
    while (ParseNext()) {
    }
    ParseEnd();
}

void XMLEventParser::startDocument() {
    if (fHandler) Deliver([&] { fHandler->startDocument(); });
}

void XMLEventParser::endDocument() {
    if (fHandler) Deliver([&] { fHandler->endDocument(); });
}

void XMLEventParser::processStartElement(const unsigned short*, const unsigned short* name) {
    fElementName = name ? name : kNoName;
    fItems.clear();
}

void XMLEventParser::processStartElementSub(const unsigned short* name, const unsigned short* value) {
    // A null name marks the end of the attributes.
    if (!name) {
        DeliverStart();
        return;
    }
    fItems.push_back(name);
    // A missing value is still pushed, so names stay at even indexes and values at odd ones.
    fItems.push_back(value ? value : kNoName);
}

void XMLEventParser::processStartElementCount(const unsigned short*) {
    fItems.clear();
    DeliverStart();
}

void XMLEventParser::DeliverStart() {
    const unsigned short* name = fElementName ? fElementName : kNoName;
    fElementName = nullptr;
    if (!fHandler) return;
    // Token and list live on the stack for this one call; the handler must copy what it wants to
    // keep.
    TextTokenData token(&fTokenService, name, -1);
    TextTokenListData list(&fTokenService, fItems);
    Deliver([&] { fHandler->startElement(AsToken(&token), AsList(&list)); });
}

void XMLEventParser::characters(const unsigned short* text, int32_t length) {
    if (!fHandler || !text) return;
    TextTokenData token(&fTokenService, text, length);
    Deliver([&] { fHandler->characters(AsToken(&token)); });
}

void XMLEventParser::endElement(const unsigned short*, const unsigned short*, const unsigned short* name) {
    if (!fHandler) return;
    TextTokenData token(&fTokenService, name ? name : kNoName, -1);
    Deliver([&] { fHandler->endElement(AsToken(&token)); });
}

}  // namespace QXXMLAdapt

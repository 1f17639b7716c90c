#pragma once
// The XML library's SAX2 reader used bare, with an empty handler and namespaces (as the
// part adapters read), over bytes in memory: the peer of the part benchmarks.
#include <memory>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>

#include "XMLAbstractionLayer/QX_XML.h"

class BareSAX2 {
public:
    BareSAX2() {
        Quarn::QX_XML().Startup();
        fReader.reset(xercesc::XMLReaderFactory::createXMLReader());
        fReader->setContentHandler(&fHandler);
        fReader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
        fReader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    }
    void Parse(const std::string& bytes) {
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), "part");
        fReader->parse(source);
    }

private:
    xercesc::DefaultHandler fHandler;
    std::unique_ptr<xercesc::SAX2XMLReader> fReader;
};

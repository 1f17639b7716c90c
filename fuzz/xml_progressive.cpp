// The input read by the event parser whole and tag by tag: both readings report the same
// events, and fail alike. Nothing faults or hangs, whatever the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "XMLAbstractionLayer/QX_XML.h"

using namespace Quarn;

namespace {

class Recorder : public QX_XML_SAX_Handler {
public:
    bool wants = true;
    std::u16string events;
    bool failed = false;
    void Add(char16_t kind, const unsigned short* text) {
        events += kind;
        for (; *text; ++text) events += char16_t(*text);
        events += u'\0';
    }
    void characters(const unsigned short* text, int32_t) override { Add(u'C', text); }
    bool needProcessStartElement() override { return wants; }
    bool needProcessStartElementExt() override { return true; }
    void processStartElementCount(const unsigned short* name) override { Add(u'N', name); }
    void processStartElement(const unsigned short* name, const unsigned short*) override { Add(u'S', name); }
    void processStartElementSub(const unsigned short* name, const unsigned short* value) override {
        if (!name) {
            if (value) abort();  // the end of a start tag is a pair of nulls
            events += u'>';
            return;
        }
        Add(u'A', name);
        Add(u'=', value);
    }
    void endElement(const unsigned short*, const unsigned short* name, const unsigned short*) override {
        Add(u'E', name);
    }
    void processingInstruction(const unsigned short* target, const unsigned short* data) override {
        Add(u'P', target);
        Add(u'D', data);
    }
    void fatalError(const QX_XML_ParseError&) override { failed = true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kEventParser);
    if (!parser) abort();
    RefCountedObjPtr<QX_XML_InputSource> input(
        new QX_XML_InputSource(QX_XML_InputSource::kMemory, std::string(reinterpret_cast<const char*>(data), size)));
    const bool counting = size > 0 && data[0] % 4 == 0;

    Recorder whole;
    whole.wants = !counting;
    parser->SetContentHandler(&whole);
    const bool parsed = parser->Parse(input, nullptr) == 0;
    if (parsed == whole.failed) abort();

    Recorder stepped;
    stepped.wants = !counting;
    parser->SetContentHandler(&stepped);
    if (parser->ParseFirst(input)) {
        // A counting handler is answered by the first call alone.
        if (counting && parser->ParseNext()) abort();
        for (size_t steps = 0; parser->ParseNext(); ++steps)
            if (steps > size + 1) abort();  // each step takes at least one tag
    }
    if (stepped.events != whole.events || stepped.failed != whole.failed) abort();
    return 0;
}

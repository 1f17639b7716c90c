/*
 * Loads the shared strings on the first lookup and serves them by index. The event reading is
 * tried first, with StringsReader following the nesting of elements by a state number; if it fails
 * without being stopped, the part is read again as a tree. Both ways add one entry per string
 * item, in document order, because the position in the table is the index that lookups use. Both
 * also pass their text through sanitizeString.
 */
#include "OOXML/parser/Strings.h"

#include "OOXML/OOXMLParsing/XMLParserNode.h"
#include "OOXML/parser/EventLoad.h"
#include "OOXML/parser/NodeHold.h"
#include "OOXML/parser/NodeText.h"
#include "OOXML/parser/ParserError.h"

namespace ooxml::parser {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case digits are not read
}

// The UTF-8 of a code below 0x10000 into out; its length, or 0 for a surrogate.
int EncodeUTF8(unsigned code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code >= 0xD800 && code <= 0xDFFF) return 0;  // half a pair stands for no character
    // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
}

std::string NameOf(OOXMLDOMParser& parser, void* node) {
    const xmlparser::Node n(&parser, node);
    return getString(&n, &xmlparser::Node::getNodeName);
}

std::string ValueOf(OOXMLDOMParser& parser, void* node) {
    const xmlparser::Node n(&parser, node);
    return getString(&n, &xmlparser::Node::getNodeValue);
}

}  // namespace

// Decodes escapes of the form _xHHHH_ and turns line feeds into carriage returns, in place. Seven
// bytes become at most three, so write never overtakes read. Decoded bytes are not scanned again:
// "_x005F_x0041_" gives "_x0041_", since reading goes on after the first escape, at the "x".
void Strings::sanitizeString(std::string& s) {
    const size_t n = s.size();
    size_t write = 0;
    size_t read = 0;
    while (read < n) {
        char c = s[read];
        if (c == '_' && read + 6 < n && s[read + 1] == 'x' && s[read + 6] == '_') {
            int digits[4];
            bool whole = true;
            for (int i = 0; i < 4 && whole; ++i) whole = (digits[i] = HexDigit(s[read + 2 + i])) >= 0;
            char encoded[3];
            const unsigned code = whole ? unsigned(digits[0] << 12 | digits[1] << 8 | digits[2] << 4 | digits[3]) : 0;
            const int length = whole ? EncodeUTF8(code, encoded) : 0;
            // A digit that is not upper-case hex, or a surrogate code, gives length 0; the
            // underscore is then copied as it is and the scan moves on by one byte, so the escape
            // stays as plain text.
            if (length > 0) {
                for (int i = 0; i < length; ++i) s[write++] = encoded[i] == '\n' ? '\r' : encoded[i];
                read += 7;
                continue;
            }
        }
        s[write++] = c == '\n' ? '\r' : c;
        ++read;
    }
    s.resize(write);
}

std::string Strings::operator[](unsigned int index) const {
    // If the loader throws, table stays null and the next lookup loads again.
    if (!table) {
        std::vector<std::string>* loaded = (this->*loader)();
        // A loader may have stored its result in table itself; a reset to the same pointer would
        // delete the vector in use.
        if (loaded != table.get()) table.reset(loaded);
    }
    if (index >= table->size()) throw OutOfBounds();
    return (*table)[index];
}

std::vector<std::string>* Strings::initVector() const {
    auto strings = std::make_unique<std::vector<std::string>>();
    bool canceled = false;
    // A stopped reading keeps the entries finished so far, and later indexes then throw
    // OutOfBounds. An import cancelled before the first step returns false with canceled unset,
    // and so goes on to ReadTree.
    if (StringsReader::LoadTable(*strings, *this, canceled) || canceled) return strings.release();
    strings->clear();  // what a failed event reading left is read again as a tree
    ReadTree(*strings);
    return strings.release();
}

void Strings::ReadTree(std::vector<std::string>& strings) const {
    OOXMLDOMParser* parser = RequireDOMParser(*factory, file.getQXFSPath(), monitor);
    // Declared before the node holds, so it is destroyed after them: nodes go back to the parser
    // before the parser goes back to the factory, also on an early return or an exception.
    DOMParserHold hold(*factory, parser);
    if (monitor && monitor->HasCanceled()) return;
    void* root = parser->GetDocumentRootNode();
    const unsigned long count = parser->GetChildNodeCount(root);
    for (unsigned long i = 0; i < count; ++i) {
        // Asked once per string item; a stop keeps the entries read so far.
        if (monitor && !monitor->Continue()) return;
        void* si = parser->AcquireChildNodeAtIndex(root, i);
        NodeHold siRelease(*parser, si);
        void* first = parser->AcquireChildNodeAtIndex(si, 0);
        NodeHold firstRelease(*parser, first);
        if (!first) throw xmlparser::NotFound();
        // A first child without children, such as an empty t, has no text node to fetch. The empty
        // entry is still added, or later indexes would shift by one.
        if (parser->GetChildNodeCount(first) == 0 || first == si) {
            strings.push_back(std::string());
            continue;
        }
        const std::string name = NameOf(*parser, first);
        std::string text;
        // The name of the first child decides: t gives its own text, r joins all runs of the item,
        // and any other name leaves an empty entry.
        if (name == "t") {
            void* value = parser->AcquireChildNodeAtIndex(first, 0);
            NodeHold valueRelease(*parser, value);
            text = ValueOf(*parser, value);
            sanitizeString(text);
        } else if (name == "r") {
            // Runs are fetched by name, so other children between them are passed over; the first
            // null ends the text.
            for (unsigned long k = 0;; ++k) {
                void* run = parser->AcquireNthElementWithName(si, "r", k);
                if (!run) break;
                NodeHold runRelease(*parser, run);
                void* t = parser->AcquireNthElementWithName(run, "t", 0);
                NodeHold tRelease(*parser, t);
                if (!t) throw xmlparser::NotFound();
                void* value = parser->AcquireChildNodeAtIndex(t, 0);
                NodeHold valueRelease(*parser, value);
                std::string part = ValueOf(*parser, value);
                sanitizeString(part);
                text += part;
            }
        }
        strings.push_back(std::move(text));
    }
}

// The reader appends straight to the table and only at the end of an item, so a stopped parse
// leaves no half-read entry.
bool StringsReader::LoadTable(std::vector<std::string>& table, const Strings& owner, bool& canceled) {
    StringsReader reader(table);
    return LoadByEvents(*owner.factory, owner.file.getQXFSPath(), owner.monitor, reader, canceled);
}

void StringsReader::startParsing(OOXMLTokenService* service) {
    OOXMLDefaultEventHandler::startParsing(service);
    sst = service->CreateToken(kOOXMLTextKindUTF8, "sst", -1, true);
    si = service->CreateToken(kOOXMLTextKindUTF8, "si", -1, true);
    r = service->CreateToken(kOOXMLTextKindUTF8, "r", -1, true);
    t = service->CreateToken(kOOXMLTextKindUTF8, "t", -1, true);
}

// The tokens are given back through the service before the base class ends its own part.
void StringsReader::endParsing() {
    for (OpaqueTextToken** token : {&sst, &si, &r, &t}) {
        fTokenService->DisposeToken(*token);
        *token = nullptr;
    }
    OOXMLDefaultEventHandler::endParsing();
}

// The states are 0 outside sst, 1 in sst, 2 in si, 3 in a t directly in si, 4 in r and 5 in a t in
// r. An element the state does not expect changes nothing. A run thus goes 2, 4, 5, 4, 2, and its
// text adds to that of earlier runs.
void StringsReader::startElement(OpaqueTextToken* name, OpaqueTextTokenList*) {
    switch (state) {
        case 0:
            if (Is(name, sst)) state = 1;
            break;
        case 1:
            if (Is(name, si)) {
                state = 2;
                text.clear();
            }
            break;
        case 2:
            if (Is(name, t))
                state = 3;
            else if (Is(name, r))
                state = 4;
            break;
        case 4:
            if (Is(name, t)) state = 5;
            break;
        default:
            break;
    }
}

void StringsReader::endElement(OpaqueTextToken* name) {
    switch (state) {
        case 1:
            if (Is(name, sst)) state = 0;
            break;
        case 2:
            if (Is(name, si)) {
                state = 1;
                // Decoded here and not in characters, as an escape may be split between two calls.
                // An empty item is added too, to keep the indexes right.
                if (!text.empty()) Strings::sanitizeString(text);
                strings->push_back(text);
            }
            break;
        case 3:
            if (Is(name, t)) state = 2;
            break;
        case 4:
            if (Is(name, r)) state = 2;
            break;
        case 5:
            if (Is(name, t)) state = 4;
            break;
        default:
            break;
    }
}

void StringsReader::characters(OpaqueTextToken* token) {
    // Text outside a t, such as white space between elements, is dropped.
    if (state != 3 && state != 5) return;
    const char* utf8 = fTokenService->GetUTF8CStr(token);
    if (utf8) text += utf8;
}

}  // namespace ooxml::parser

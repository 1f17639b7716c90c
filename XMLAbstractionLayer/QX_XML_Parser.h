#pragma once
// The parser side of the XML service: a parser's option word, the content handler an event
// parser reports to, the inputs a parser reads, and the parser itself, which either fills a
// node tree or steers its handler pass by pass. The parser library stays behind these
// classes; none of its headers reach their users.
//
// Every parser is locked down: a document type declaration ends the parse with a fatal
// error at its position, so no entity declaration, internal subset or external DTD is ever
// read, and no input is fetched by the library itself.

#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

struct QXFS_PRIVATE_PATH;

namespace Quarn {

class QX_XML_Results;
class UniversalPath;

// A parser's option word. Bit 1 (for event readings) and bit 2 (for trees) turn namespace
// processing on: element names arrive without their prefix, attribute names as written.
// The other bits callers set change nothing; no bit loosens the lock-down.
class QX_XML_Settings : public RefCountedObj {
public:
    static constexpr unsigned long kNamespaces = 1;
    static constexpr unsigned long kTreeNamespaces = 2;

    void SetOption(unsigned long bits, bool on) {
        if (on)
            mOptions |= static_cast<uint32_t>(bits);
        else
            mOptions &= ~static_cast<uint32_t>(bits);
    }
    unsigned long GetOptions() const { return mOptions; }

private:
    uint32_t mOptions = 0;
};

// Where a problem was found, and what it is.
struct QX_XML_ParseError {
    int32_t mLine = 0;
    int32_t mColumn = 0;
    unistring mMessage;
};

class QX_XML_InputSource;

// What an event parser reports to. Texts are NUL-terminated UTF-16; lengths may be ignored.
class QX_XML_SAX_Handler {
public:
    virtual ~QX_XML_SAX_Handler() = default;
    virtual void characters(const unsigned short* /*text*/, int32_t /*length*/) {}
    virtual void endDocument() {}
    virtual void endElement(const unsigned short* /*uri*/, const unsigned short* /*localName*/,
                            const unsigned short* /*qualifiedName*/) {}
    virtual void error(const QX_XML_ParseError& /*error*/) {}
    virtual void error(const unistring& /*message*/) {}
    virtual void fatalError(const QX_XML_ParseError& /*error*/) {}
    virtual void ignorableWhitespace(const unsigned short* /*text*/, int32_t /*length*/) {}
    virtual void processingInstruction(const unsigned short* /*target*/, const unsigned short* /*data*/) {}
    virtual void resetDocument() {}
    // No input of the handler's own: entities stay the parser's (which resolves none).
    virtual QX_XML_InputSource* resolveEntity(const unistring& /*publicId*/, const unistring& /*systemId*/) {
        return nullptr;
    }
    virtual void startDocument() {}
    // Asked before each start tag: true for processStartElement (and, when the second
    // answer is true, its attributes), false for processStartElementCount only.
    virtual bool needProcessStartElement() { return false; }
    virtual bool needProcessStartElementExt() { return false; }
    virtual void processStartElementCount(const unsigned short* /*name*/) {}
    virtual void processStartElement(const unsigned short* /*name*/, const unsigned short* /*unused*/) {}
    virtual void processStartElementSub(const unsigned short* /*name*/,
                                        const unsigned short* /*value*/) {}
    virtual void warning(const QX_XML_ParseError& /*error*/) {}
};

// An input a parser reads: a local file, an "http://" address, bytes in memory, or a file
// of the virtual file system (a package's part, read as its stream gives it).
class QX_XML_InputSource : public RefCountedObj {
public:
    enum Kind { kLocalFile, kHttp, kMemory, kVirtualFile };
    QX_XML_InputSource(Kind kind, std::string where) : mKind(kind), mWhere(std::move(where)) {}
    // Holds a reference to the path (which may be null: an input that cannot be opened).
    explicit QX_XML_InputSource(QXFS_PRIVATE_PATH* path);
    ~QX_XML_InputSource() override;
    Kind GetKind() const { return mKind; }
    // The file's path, the address, or the bytes themselves.
    const std::string& GetWhere() const { return mWhere; }
    QXFS_PRIVATE_PATH* GetVirtualPath() const { return mVirtualPath; }

private:
    Kind mKind;
    std::string mWhere;
    QXFS_PRIVATE_PATH* mVirtualPath = nullptr;
};

// The problems a tree parse met, in the order met: each a message and its code.
class QX_XML_Errors : public RefCountedObj {
public:
    struct Entry {
        unistring mText;
        DBError mError;
    };
    void Add(const unistring& text, DBError error) { mEntries.push_back(Entry{text, error}); }
    const std::vector<Entry>& GetEntries() const { return mEntries; }

private:
    std::vector<Entry> mEntries;
};

class QX_XML_Parser : public RefCountedObj {
public:
    enum ParserType { kTreeParser = 1, kEventParser = 2 };

    // Largest HTTP body fetched, and the longest a fetch may take.
    static constexpr uint64_t kMaxFetchBytes = 256ULL * 1024 * 1024;
    static constexpr long kFetchSeconds = 60;
    // Deepest element nesting a document may have.
    static constexpr int kMaxDepth = 256;

    virtual DBError ApplySettings(const RefCountedObjPtr<QX_XML_Settings>& settings) = 0;
    virtual RefCountedObjPtr<QX_XML_Settings> GetSettings() = 0;
    virtual RefCountedObjPtr<QX_XML_InputSource> CreateInputSource(const UniversalPath& path) = 0;
    // A file of the virtual file system, opened for reading when the parse starts.
    virtual RefCountedObjPtr<QX_XML_InputSource> CreateInputSource(QXFS_PRIVATE_PATH* path) = 0;
    // An "http://" address (any case) is fetched; any other location is a local path.
    virtual RefCountedObjPtr<QX_XML_InputSource> CreateInputSourceFromLocation(const unistring& location,
                                                                               bool unused) = 0;
    // Not owned; also the collector of a tree parse's errors.
    virtual void SetContentHandler(QX_XML_SAX_Handler* handler) = 0;
    // The whole input: a tree parser fills the tree (which must be new), an event parser
    // reports every event. 0, or 718 when the document is not well formed or was refused.
    virtual DBError Parse(const RefCountedObjPtr<QX_XML_InputSource>& input,
                          const RefCountedObjPtr<QX_XML_Results>& tree) = 0;
    // A tree parse whose problems go to the list (and not to the content handler).
    virtual DBError Parse(const RefCountedObjPtr<QX_XML_InputSource>& input,
                          const RefCountedObjPtr<QX_XML_Results>& tree,
                          const RefCountedObjPtr<QX_XML_Errors>& errors) = 0;
    // Progressive reading (event parsers): while the handler wants start elements, each
    // call reports up to and including the next tag; while it does not, ParseFirst reads the
    // whole input.
    virtual bool ParseFirst(const RefCountedObjPtr<QX_XML_InputSource>& input) = 0;
    virtual bool ParseNext() = 0;
    virtual void ParseReset() = 0;
    // Copies the input's bytes into a local file (replaced whole, or left untouched).
    virtual bool FetchToFile(const RefCountedObjPtr<QX_XML_InputSource>& input, const unistring& path) = 0;
    // Schema validation is not offered: both switches are kept and change nothing.
    virtual void SetValidateSchema(bool on) = 0;
    virtual void SetFullSchemaChecking(bool on) = 0;
};

}  // namespace Quarn

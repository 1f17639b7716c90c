// The parser behind QX_XML::GetParser: the library's SAX2 reader, locked down, driving
// either the caller's content handler or a builder of node trees. Every exception the
// library or a callback throws is caught here; what the caller sees is an error value and a
// fatalError callback with the position.

#include "XMLAbstractionLayer/QX_XML_XercesParser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "Support/Files/UniversalPath.h"
#include "Support/Text/UnicodeSupport.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLAbstractionLayer/QX_XML_Fetch.h"
#include "qxfs/QXFS.h"

namespace Quarn {

namespace X = xercesc;

namespace {

constexpr int kParseError = 718;
constexpr int kNoMemory = 2;
// Entity expansions a document may ask for; no declaration ever reaches the reader, so
// this only backs the refusal of document type declarations.
constexpr XMLSize_t kEntityExpansions = 1000;

const unsigned short* U16(const XMLCh* text) { return reinterpret_cast<const unsigned short*>(text); }

unistring ToUnistring(const XMLCh* text) {
    return text ? unistring(U16(text)) : unistring();
}

unistring Ascii(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

// A refusal of the document, thrown from a callback and caught at the parser's boundary.
struct Refusal {
    int32_t line;
    int32_t column;
    const char* message;
};

std::once_flag gStartOnce;
bool gStarted = false;

// Bytes of a local file through its descriptor, without the library's own file code.
class FileStream : public X::BinInputStream {
public:
    explicit FileStream(int fd) : mFd(fd) {}
    ~FileStream() override { ::close(mFd); }
    XMLFilePos curPos() const override { return mPos; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        for (;;) {
            const ssize_t got = ::read(mFd, toFill, maxToRead);
            if (got >= 0) {
                mPos += XMLFilePos(got);
                return XMLSize_t(got);
            }
            if (errno != EINTR) return 0;  // a read error ends the input; the scan reports it
        }
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    int mFd;
    XMLFilePos mPos = 0;
};

class FileSource : public X::InputSource {
public:
    explicit FileSource(std::string path) : mPath(std::move(path)) {}
    X::BinInputStream* makeStream() const override {
        const int fd = ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;  // the scan reports the input as missing
        return new FileStream(fd);
    }

private:
    std::string mPath;
};

// Bytes of a virtual-file-system file as its stream gives them (a package's part inflates
// on its way here).
class VirtualStream : public X::BinInputStream {
public:
    explicit VirtualStream(QXFS_PRIVATE_STRM* stream) : mStream(stream) {}
    ~VirtualStream() override { qxfs_release(mStream); }
    XMLFilePos curPos() const override { return mPos; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        const unsigned long got = qxfs_fread(toFill, 1, static_cast<unsigned long>(maxToRead), mStream);
        mPos += XMLFilePos(got);
        return XMLSize_t(got);  // 0 at the end or on a read error; the scan reports a cut document
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    QXFS_PRIVATE_STRM* mStream;
    XMLFilePos mPos = 0;
};

class VirtualSource : public X::InputSource {
public:
    explicit VirtualSource(QXFS_PRIVATE_PATH* path) : mPath(path) {}
    X::BinInputStream* makeStream() const override {
        QXFS_PRIVATE_STRM* stream = mPath ? qxfs_fopen(mPath, "r") : nullptr;
        if (!stream) return nullptr;  // the scan reports the input as missing
        return new VirtualStream(stream);
    }

private:
    QXFS_PRIVATE_PATH* mPath;  // held by the service's input source
};

// The problems of a tree parse, into an error list.
class ErrorCollector : public QX_XML_SAX_Handler {
public:
    explicit ErrorCollector(QX_XML_Errors& errors) : mErrors(errors) {}
    void error(const QX_XML_ParseError& e) override { mErrors.Add(e.mMessage, DBError(kParseError)); }
    void fatalError(const QX_XML_ParseError& e) override { mErrors.Add(e.mMessage, DBError(kParseError)); }
    void warning(const QX_XML_ParseError& e) override { mErrors.Add(e.mMessage, DBError(0)); }

private:
    QX_XML_Errors& mErrors;
};

// The handler between the library and ours: asks the contract's questions, counts depth,
// remembers whether a tag went by, and turns refusals into exceptions.
class Bridge : public X::DefaultHandler {
public:
    QX_XML_SAX_Handler* mHandler = nullptr;
    bool mNamespaces = false;
    bool mTagDelivered = false;
    bool mWantsTags = false;
    bool mFatal = false;
    int mDepth = 0;
    const X::Locator* mLocator = nullptr;

    [[noreturn]] void Refuse(const char* message) const {
        throw Refusal{mLocator ? int32_t(mLocator->getLineNumber()) : 0,
                      mLocator ? int32_t(mLocator->getColumnNumber()) : 0, message};
    }
    void Reset() {
        mTagDelivered = mWantsTags = mFatal = false;
        mDepth = 0;
    }
    const XMLCh* Name(const XMLCh* localName, const XMLCh* qName) const {
        return mNamespaces && localName && *localName ? localName : qName;
    }

    void setDocumentLocator(const X::Locator* const locator) override { mLocator = locator; }
    void startDocument() override {
        if (mHandler) mHandler->startDocument();
    }
    void endDocument() override {
        if (mHandler) mHandler->endDocument();
    }
    void resetDocument() override {
        if (mHandler) mHandler->resetDocument();
    }
    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName,
                      const X::Attributes& attributes) override {
        if (++mDepth > QX_XML_Parser::kMaxDepth) Refuse("elements are nested too deeply");
        mTagDelivered = true;
        if (!mHandler) return;
        const XMLCh* name = Name(localName, qName);
        mWantsTags = mHandler->needProcessStartElement();
        if (!mWantsTags) {
            mHandler->processStartElementCount(U16(name));
            return;
        }
        // The name in both positions, so a handler may read either; then each attribute
        // with its name as written (two prefixes never fold into one name), then a pair of
        // nulls that closes the start tag.
        mHandler->processStartElement(U16(name), U16(name));
        if (!mHandler->needProcessStartElementExt()) return;
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i)
            mHandler->processStartElementSub(U16(attributes.getQName(i)), U16(attributes.getValue(i)));
        mHandler->processStartElementSub(nullptr, nullptr);
        (void)uri;
    }
    void endElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName) override {
        --mDepth;
        mTagDelivered = true;
        if (!mHandler) return;
        const XMLCh* name = Name(localName, qName);
        mHandler->endElement(U16(uri), U16(name), U16(name));
    }
    void characters(const XMLCh* const chars, const XMLSize_t length) override {
        if (!mHandler) return;
        mChunk.assign(chars, chars + length);
        mChunk.push_back(0);
        mHandler->characters(U16(mChunk.data()), int32_t(length));
    }
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override {
        if (!mHandler) return;
        mChunk.assign(chars, chars + length);
        mChunk.push_back(0);
        mHandler->ignorableWhitespace(U16(mChunk.data()), int32_t(length));
    }
    void processingInstruction(const XMLCh* const target, const XMLCh* const data) override {
        if (mHandler) mHandler->processingInstruction(U16(target), U16(data));
    }
    // No document type declaration is read: its internal subset could declare entities that
    // expand without bound or name local files and addresses.
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        Refuse("document type declarations are not accepted");
    }
    X::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override {
        // Nothing outside the document is read.
        static const XMLByte kNothing[1] = {0};
        return new X::MemBufInputSource(kNothing, 0, "");
    }
    void warning(const X::SAXParseException& e) override {
        if (mHandler) mHandler->warning(Error(e));
    }
    void error(const X::SAXParseException& e) override {
        if (mHandler) mHandler->error(Error(e));
    }
    void fatalError(const X::SAXParseException& e) override {
        mFatal = true;
        if (mHandler) mHandler->fatalError(Error(e));
    }
    void Report(const Refusal& refusal) {
        mFatal = true;
        if (mHandler) mHandler->fatalError(QX_XML_ParseError{refusal.line, refusal.column, Ascii(refusal.message)});
    }

private:
    static QX_XML_ParseError Error(const X::SAXParseException& e) {
        return QX_XML_ParseError{int32_t(e.getLineNumber()), int32_t(e.getColumnNumber()),
                                 ToUnistring(e.getMessage())};
    }
    std::vector<XMLCh> mChunk;
};

// Builds a node tree from the events: children in document order, attributes in document
// order, character data into the element's value. Between an element's child elements,
// text of white space only is layout and is dropped.
class TreeBuilder : public QX_XML_SAX_Handler {
public:
    TreeBuilder(QX_XML_Results& tree, Bridge& bridge, QX_XML_SAX_Handler* errors)
        : mTree(tree), mBridge(bridge), mErrors(errors), mLimit(QX_XML::GetTreeNodeLimit()) {}

    bool needProcessStartElement() override { return true; }
    bool needProcessStartElementExt() override { return true; }
    void processStartElement(const unsigned short* name, const unsigned short*) override {
        Count();
        Open* parent = mOpen.empty() ? nullptr : &mOpen.back();
        if (parent) {
            DropLayout(*parent);
            parent->hasChildren = true;
        }
        QX_XML_Result* node = parent ? mTree.AppendChild(unistring(name), unistring(), parent->node,
                                                         parent->lastChild, false)
                                     : mTree.AppendChild(unistring(name), unistring(), nullptr, nullptr, true);
        if (parent) parent->lastChild = node;
        mOpen.push_back(Open{node, nullptr, nullptr, 0, false});
    }
    void processStartElementSub(const unsigned short* name, const unsigned short* value) override {
        if (!name) return;  // the end of the start tag
        Count();
        Open& open = mOpen.back();
        QX_XML_Result* attribute = QX_XML_TreeAccess::AppendAttribute(mTree, open.node, open.lastAttribute,
                                                                      unistring(name), unistring(value));
        open.lastAttribute = attribute;
    }
    void endElement(const unsigned short*, const unsigned short*, const unsigned short*) override {
        if (mOpen.empty()) return;
        Open& open = mOpen.back();
        if (open.hasChildren) DropLayout(open);
        mOpen.pop_back();
    }
    void characters(const unsigned short* text, int32_t length) override {
        if (mOpen.empty() || length <= 0) return;
        unistring& value = mOpen.back().node->mValue;
        if (size_t(length) > unistring::kMaxLength - value.size()) mBridge.Refuse("a value is too long");
        value.append(text, size_t(length));
    }
    void ignorableWhitespace(const unsigned short* text, int32_t length) override { characters(text, length); }
    void error(const QX_XML_ParseError& e) override {
        if (mErrors) mErrors->error(e);
    }
    void fatalError(const QX_XML_ParseError& e) override {
        if (mErrors) mErrors->fatalError(e);
    }
    void warning(const QX_XML_ParseError& e) override {
        if (mErrors) mErrors->warning(e);
    }

private:
    struct Open {
        QX_XML_Result* node;
        QX_XML_Result* lastChild;
        QX_XML_Result* lastAttribute;
        size_t segmentStart;  // where the text since the last tag begins in the value
        bool hasChildren;
    };
    void Count() {
        if (++mNodes > mLimit) mBridge.Refuse("the document has more nodes than a tree may hold");
    }
    // The text since the last tag goes when it is white space only.
    void DropLayout(Open& open) {
        unistring& value = open.node->mValue;
        bool blank = true;
        for (size_t i = open.segmentStart; i < value.size() && blank; ++i) {
            const unsigned short c = value[i];
            blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        }
        if (blank) value.resize(open.segmentStart);
        open.segmentStart = value.size();
    }

    QX_XML_Results& mTree;
    Bridge& mBridge;
    QX_XML_SAX_Handler* mErrors;
    unsigned long mLimit;
    unsigned long mNodes = 0;
    std::vector<Open> mOpen;
};

class XercesParser : public QX_XML_Parser {
public:
    explicit XercesParser(ParserType type) : mType(type), mSettings(new QX_XML_Settings) {}
    ~XercesParser() override { ParseReset(); }

    DBError ApplySettings(const RefCountedObjPtr<QX_XML_Settings>& settings) override {
        if (settings) mApplied = settings->GetOptions();
        return DBError(0);
    }
    RefCountedObjPtr<QX_XML_Settings> GetSettings() override { return mSettings; }
    RefCountedObjPtr<QX_XML_InputSource> CreateInputSource(const UniversalPath& path) override {
        std::string posix;
        path.GetCommandLineFormat().ConvertToStdString(posix, Unicode::kEncoding_UTF8);
        return new QX_XML_InputSource(QX_XML_InputSource::kLocalFile, posix);
    }
    RefCountedObjPtr<QX_XML_InputSource> CreateInputSource(QXFS_PRIVATE_PATH* path) override {
        return new QX_XML_InputSource(path);
    }
    RefCountedObjPtr<QX_XML_InputSource> CreateInputSourceFromLocation(const unistring& location, bool) override {
        std::string where;
        location.ConvertToStdString(where, Unicode::kEncoding_UTF8);
        const bool http = location.size() >= 7 && location.CaseInsensitiveEqual(Ascii("http://"), 0, 7);
        return new QX_XML_InputSource(http ? QX_XML_InputSource::kHttp : QX_XML_InputSource::kLocalFile, where);
    }
    void SetContentHandler(QX_XML_SAX_Handler* handler) override { mHandler = handler; }

    DBError Parse(const RefCountedObjPtr<QX_XML_InputSource>& input, const RefCountedObjPtr<QX_XML_Results>& tree,
                  const RefCountedObjPtr<QX_XML_Errors>& errors) override {
        if (!errors) return Parse(input, tree);
        ErrorCollector collector(*errors);
        QX_XML_SAX_Handler* handler = mHandler;
        mHandler = &collector;
        const DBError result = Parse(input, tree);
        mHandler = handler;
        return result;
    }

    DBError Parse(const RefCountedObjPtr<QX_XML_InputSource>& input,
                  const RefCountedObjPtr<QX_XML_Results>& tree) override {
        ParseReset();
        if (!input) return DBError(kParseError);
        std::unique_ptr<TreeBuilder> builder;
        if (mType == kTreeParser) {
            if (!tree || tree->GetNumberOfParsedItems() != 0) return DBError(kParseError);
            builder = std::make_unique<TreeBuilder>(*tree, mBridge, mHandler);
        }
        if (!Prepare(input, builder ? builder.get() : mHandler)) return DBError(kParseError);
        bool ok = Guard([&] { mReader->parse(*mSource); });
        ok = ok && !mBridge.mFatal;
        Release();
        if (builder && !ok) {
            // A tree is whole or not at all: the caller's tree loses what the failed parse
            // put into it only by going; it is never handed on half built.
            return DBError(kParseError);
        }
        return DBError(ok ? 0 : kParseError);
    }

    bool ParseFirst(const RefCountedObjPtr<QX_XML_InputSource>& input) override {
        ParseReset();
        if (!input || !Prepare(input, mHandler)) return false;
        bool begun = false;
        if (!Guard([&] { begun = mReader->parseFirst(*mSource, mToken); }) || !begun || mBridge.mFatal) {
            ParseReset();
            return false;
        }
        mProgressive = true;
        // Until a tag the handler wanted went by (or, for a handler that wants none, to the
        // end of the input).
        while (!(mBridge.mTagDelivered && mBridge.mWantsTags)) {
            if (!Step()) return !mBridge.mFatal;
        }
        return true;
    }

    bool ParseNext() override {
        if (!mProgressive) return false;
        mBridge.mTagDelivered = false;
        while (!mBridge.mTagDelivered)
            if (!Step()) return false;
        return true;
    }

    void ParseReset() override {
        if (mProgressive && mReader) Guard([&] { mReader->parseReset(mToken); });
        mProgressive = false;
        Release();
    }

    bool FetchToFile(const RefCountedObjPtr<QX_XML_InputSource>& input, const unistring& path) override {
        if (!input) return false;
        std::string target;
        path.ConvertToStdString(target, Unicode::kEncoding_UTF8);
        return QX_XML_Fetch::ToFile(*input, target);
    }
    void SetValidateSchema(bool) override {}
    void SetFullSchemaChecking(bool) override {}

private:
    // One scan step of a progressive reading; false at the end or after a failure, which
    // ends the reading.
    bool Step() {
        mBridge.mTagDelivered = false;
        bool more = false;
        if (!Guard([&] { more = mReader->parseNext(mToken); }) || mBridge.mFatal) more = false;
        if (!more) ParseReset();
        return more;
    }

    // Runs a call into the library; false when it or a callback threw (reported to the
    // handler as a fatal error where it has a position).
    template <class F>
    bool Guard(F&& call) {
        try {
            call();
            return true;
        } catch (const Refusal& refusal) {
            mBridge.Report(refusal);
        } catch (const X::SAXParseException& e) {
            mBridge.fatalError(e);
        } catch (const X::XMLException& e) {
            mBridge.Report(Refusal{0, 0, "the input could not be read"});
        } catch (const X::OutOfMemoryException&) {
            mBridge.Report(Refusal{0, 0, "out of memory"});
        } catch (const std::bad_alloc&) {
            mBridge.Report(Refusal{0, 0, "out of memory"});
        } catch (...) {
            mBridge.Report(Refusal{0, 0, "the parse failed"});
        }
        return false;
    }

    bool Prepare(const RefCountedObjPtr<QX_XML_InputSource>& input, QX_XML_SAX_Handler* handler) {
        if (!QX_XML_XercesStartup()) return false;
        mInput = input;
        mBridge.mHandler = handler;
        mBridge.mNamespaces = (mApplied & (QX_XML_Settings::kNamespaces | QX_XML_Settings::kTreeNamespaces)) != 0;
        mBridge.Reset();
        if (!Guard([&] { MakeReader(); }) || !mReader) return false;
        switch (input->GetKind()) {
            case QX_XML_InputSource::kLocalFile:
                mSource = std::make_unique<FileSource>(input->GetWhere());
                break;
            case QX_XML_InputSource::kMemory:
                mSource = std::make_unique<X::MemBufInputSource>(
                    reinterpret_cast<const XMLByte*>(input->GetWhere().data()), input->GetWhere().size(), "");
                break;
            case QX_XML_InputSource::kVirtualFile:
                mSource = std::make_unique<VirtualSource>(input->GetVirtualPath());
                break;
            case QX_XML_InputSource::kHttp:
                // Fetched here, never by the library: only http, capped in size and time.
                if (!QX_XML_Fetch::ToMemory(input->GetWhere(), mFetched)) {
                    mBridge.Report(Refusal{0, 0, "the address could not be fetched"});
                    return false;
                }
                mSource = std::make_unique<X::MemBufInputSource>(
                    reinterpret_cast<const XMLByte*>(mFetched.data()), mFetched.size(), "");
                break;
        }
        return true;
    }

    void MakeReader() {
        if (!mReader) {
            mReader.reset(X::XMLReaderFactory::createXMLReader());
            mReader->setContentHandler(&mBridge);
            mReader->setErrorHandler(&mBridge);
            mReader->setLexicalHandler(&mBridge);
            mReader->setEntityResolver(&mBridge);
            mSecurity.setEntityExpansionLimit(kEntityExpansions);
            mReader->setProperty(X::XMLUni::fgXercesSecurityManager, &mSecurity);
            mReader->setFeature(X::XMLUni::fgSAX2CoreValidation, false);
            mReader->setFeature(X::XMLUni::fgXercesDynamic, false);
            mReader->setFeature(X::XMLUni::fgXercesSchema, false);
            mReader->setFeature(X::XMLUni::fgXercesSchemaFullChecking, false);
            mReader->setFeature(X::XMLUni::fgXercesLoadExternalDTD, false);
            mReader->setFeature(X::XMLUni::fgXercesLoadSchema, false);
            mReader->setFeature(X::XMLUni::fgXercesDisableDefaultEntityResolution, true);
            mReader->setFeature(X::XMLUni::fgXercesSkipDTDValidation, true);
            mReader->setFeature(X::XMLUni::fgXercesContinueAfterFatalError, false);
        }
        mReader->setFeature(X::XMLUni::fgSAX2CoreNameSpaces, mBridge.mNamespaces);
        mReader->setFeature(X::XMLUni::fgSAX2CoreNameSpacePrefixes, false);
    }

    void Release() {
        mSource.reset();
        mInput = nullptr;
        mFetched.clear();
        mFetched.shrink_to_fit();
    }

    ParserType mType;
    RefCountedObjPtr<QX_XML_Settings> mSettings;
    unsigned long mApplied = 0;
    QX_XML_SAX_Handler* mHandler = nullptr;
    Bridge mBridge;
    X::SecurityManager mSecurity;
    std::unique_ptr<X::SAX2XMLReader> mReader;
    X::XMLPScanToken mToken;
    bool mProgressive = false;
    RefCountedObjPtr<QX_XML_InputSource> mInput;
    std::unique_ptr<X::InputSource> mSource;
    std::string mFetched;
};

}  // namespace

bool QX_XML_XercesStartup() {
    std::call_once(gStartOnce, [] {
        try {
            X::XMLPlatformUtils::Initialize();
            gStarted = true;
        } catch (...) {
            gStarted = false;
        }
    });
    return gStarted;
}

RefCountedObjPtr<QX_XML_Parser> QX_XML_MakeXercesParser(QX_XML_Parser::ParserType type) {
    if (type != QX_XML_Parser::kTreeParser && type != QX_XML_Parser::kEventParser) return {};
    if (!QX_XML_XercesStartup()) return {};
    return RefCountedObjPtr<QX_XML_Parser>(new XercesParser(type));
}

QX_XML_Result* QX_XML_TreeAccess::AppendAttribute(QX_XML_Results& tree, QX_XML_Result* element,
                                                  QX_XML_Result* after, const unistring& name,
                                                  const unistring& value) {
    QX_XML_Result* attribute = tree.NewNode(name, value, element);
    if (after)
        after->mNextPeer = attribute;
    else
        element->mFirstAttribute = attribute;
    return attribute;
}

QX_XML_InputSource::QX_XML_InputSource(QXFS_PRIVATE_PATH* path) : mKind(kVirtualFile), mVirtualPath(path) {
    if (mVirtualPath) qxfs_retain(mVirtualPath);
}

QX_XML_InputSource::~QX_XML_InputSource() {
    if (mVirtualPath) qxfs_release(mVirtualPath);
}

DBError QX_XML::Startup() { return DBError(QX_XML_XercesStartup() ? 0 : kNoMemory); }
DBError QX_XML::Shutdown() { return DBError(0); }

RefCountedObjPtr<QX_XML_Parser> QX_XML::GetParser(QX_XML_Parser::ParserType type) {
    return QX_XML_MakeXercesParser(type);
}

}  // namespace Quarn

/*
 * Drives the event parser over a local XML document and turns its callbacks into column
 * definitions and column values. The handler keeps what the tags and text meant as flags, and the
 * progressive passes step the parser until the flag they wait for changes. The count pass has to
 * come first, because it creates the handler and the parser; the validation pass then settles the
 * path that the field and record passes reopen. State shared with the translator tells the handler
 * which pass is running, and value text is gathered only outside the count, check and validation
 * passes.
 */
#include "QXImportExport/XML/ZVDXMLParser.h"

#include "Support/Text/Unicode.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {

namespace {

constexpr int kParseFailed = 718;
constexpr int kStylesheetCopyFailed = 719;

// Compares a NUL-terminated UTF-16 name with an ASCII one, exactly.
bool Is(const unsigned short* name, const char* ascii) {
    if (!name) return false;
    for (; *ascii; ++name, ++ascii)
        if (*name != static_cast<unsigned char>(*ascii)) return false;
    return *name == 0;
}

unistring FromUnits(const unsigned short* text) {
    unistring out;
    if (text)
        for (; *text; ++text) out.push_back(*text);
    return out;
}

}  // namespace

// ---- the handler ----

void QXSaxHandler::characters(const unsigned short* text, int32_t length) {
    if (AnyPass() || !mInRow || !mDataSeen || !mInData || !text) return;
    // A negative length means the text runs to its NUL; otherwise the count stops at the length or
    // at an earlier NUL.
    size_t count = 0;
    while ((length < 0 || count < size_t(length)) && text[count]) ++count;
    if (mSkipRestOfColumn) return;
    // Subtracting from the limit cannot wrap, since the accumulator never passes the limit. A run
    // that would not fit is dropped whole, and the flag makes ParseNext refuse further steps.
    if (count > kMaxValueUnits - mAccumulator.size()) {
        mValueTooLong = true;
        return;
    }
    mAccumulator.append(text, count);
}

void QXSaxHandler::endElement(const unsigned short*, const unsigned short* localName, const unsigned short*) {
    if (AnyPass()) return;
    if (Is(localName, "DATA")) {
        mInData = false;
        if (mInRow && mDataSeen) {
            FillRecordData();
            mDataDone = true;
        }
    } else if (Is(localName, "ROW")) {
        mColEnded = false;
        mInRow = false;
        mRowEnded = true;
    } else if (Is(localName, "RESULTSET")) {
        mResultSetEnded = true;
    } else if (Is(localName, "COL")) {
        mColEnded = true;
        mInCol = false;
        mDataSeen = false;
    }
}

void QXSaxHandler::error(const QX_XML_ParseError& error) {
    mErrorSeen = true;
    mState.errorText = error.mMessage;
    mState.errorLine = error.mLine;
    mState.errorColumn = error.mColumn;
}

void QXSaxHandler::error(const unistring& message) {
    mErrorSeen = true;
    mState.errorText = message;
    mState.errorLine = 0;
    mState.errorColumn = 0;
}

void QXSaxHandler::fatalError(const QX_XML_ParseError& error) { QXSaxHandler::error(error); }

void QXSaxHandler::processingInstruction(const unsigned short* target, const unsigned short*) {
    if (!mState.checkOnly && Is(target, "xml-stylesheet")) mSawStylesheet = true;
}

// Counts by name wherever the tag stands, so a ROW after the RESULTSET end is included although
// the record pass does not read it.
void QXSaxHandler::processStartElementCount(const unsigned short* name) {
    if (Is(name, "FIELD")) ++mFieldCount;
    else if (Is(name, "ROW")) ++mRowCount;
}

void QXSaxHandler::processStartElement(const unsigned short* name, const unsigned short*) {
    const bool field = Is(name, "FIELD");
    if (Is(name, "ROW")) {
        mInRow = true;
        mRowEnded = false;
        ++mRowsSeen;
    } else if (Is(name, "COL")) {
        mInCol = true;
        mColEnded = false;
        mDataDone = false;
    } else if (Is(name, "DATA")) {
        if (mInRow && !mColEnded) {
            mDataSeen = true;
            mInData = true;
        }
    } else if (field) {
        mFieldStarted = true;
        ++mFieldsSeen;
    }
    // Set anew for each start tag, so the NAME and TYPE attributes that follow are taken only from
    // a FIELD.
    mFieldAttributes = field;
}

void QXSaxHandler::processStartElementSub(const unsigned short* name, const unsigned short* value) {
    if (!mFieldAttributes) return;
    if (Is(name, "NAME")) {
        mFieldName = FromUnits(value);
    } else if (Is(name, "TYPE")) {
        mTypeText.clear();
        FromUnits(value).ConvertToStdString(mTypeText, 0);
    }
}

void QXSaxHandler::FillRecordData() {
    if (mSkipRestOfColumn) {
        mAccumulator.clear();
        return;
    }
    mValue.swap(mAccumulator);
    mAccumulator.clear();
    for (auto& unit : mValue)
        if (unit == 0x0A) unit = 0x0D;
}

// The first letter decides, in upper case only: "NUMBER" gives a number, "time" falls to text.
// After "TI" the length separates two kinds: "TIME" has 4 characters and gives a time, "TIMESTAMP"
// has 9 and gives a timestamp. "TEXT" fails the second-letter test and stays text.
DBDataType QXSaxHandler::TypeOf(const std::string& text) {
    if (text.empty()) return kDBText;
    switch (text[0]) {
    case 'C': return kDBContainer;
    case 'D': return kDBDate;
    case 'N': return kDBNumber;
    case 'T':
        if (text.size() > 1 && text[1] == 'I') return text.size() <= 4 ? kDBTime : kDBTimeStamp;
        return kDBText;
    default: return kDBText;
    }
}

// Name and type text are cleared only once a TYPE was seen. A FIELD with just the name Count,
// followed by one with just the type NUMBER, therefore gives Count as text and then Count as a
// number.
bool QXSaxHandler::GetNextFieldDef(unistring& name, DBDataType& type) {
    name = mFieldName;
    type = kDBText;
    if (mTypeText.empty()) return false;
    type = TypeOf(mTypeText);
    mFieldName.clear();
    mTypeText.clear();
    return true;
}

// ---- the passes ----

QX_XML* ZVDXMLParser::mXMLSupport = nullptr;

void ZVDXMLParser::Initialize() {
    delete mXMLSupport;
    mXMLSupport = new QX_XML;
    mXMLSupport->Startup();
}

// The parser is reference counted and can have other holders, and mHandler is destroyed before
// mParser, so the parser has to let go of the handler here.
ZVDXMLParser::~ZVDXMLParser() {
    if (mParser) {
        mParser->ParseReset();
        mParser->SetContentHandler(nullptr);
    }
}

RefCountedObjPtr<QX_XML_InputSource> ZVDXMLParser::InputFor(const unistring& location) const {
    UniversalPath path;
    path.SetCommandLineFormat(location);
    return mParser->CreateInputSource(path);
}

// A checkOnly call must follow a normal one, because only the normal call creates the handler and
// the parser. checkOnly is cleared on each way out, so later events are not taken for those of a
// stylesheet.
DBError ZVDXMLParser::FirstPass(unistring location, bool checkOnly) {
    if (!checkOnly) {
        mState.countPass = true;
        if (!mHandler) mHandler = std::make_unique<QXSaxHandler>(mState);
        if (!mParser && mXMLSupport) mParser = mXMLSupport->GetParser(QX_XML_Parser::kEventParser);
    } else {
        mState.checkOnly = true;
    }
    if (!mParser) {
        mHandler->error(unistring(L"The XML parser is not available."));
        mState.checkOnly = false;
        return kParseFailed;
    }
    RefCountedObjPtr<QX_XML_Settings> settings = mParser->GetSettings();
    if (settings) settings->SetOption(QX_XML_Settings::kNamespaces, true);
    mParser->SetContentHandler(mHandler.get());
    RefCountedObjPtr<QX_XML_InputSource> input;
    DBError failed = 0;
    if (mState.xslIsHttp && !mState.xmlIsHttp) {
        if (!mParser->FetchToFile(mParser->CreateInputSourceFromLocation(location, true), mDownloadedXSLPath))
            failed = kStylesheetCopyFailed;
        else
            input = InputFor(mDownloadedXSLPath);
    } else if (mState.xmlIsHttp) {
        if (!mParser->FetchToFile(mParser->CreateInputSourceFromLocation(location, true), mDownloadedXMLPath))
            failed = kParseFailed;
        else
            input = InputFor(mDownloadedXMLPath);
    } else {
        input = InputFor(location);
    }
    if (failed != 0) {
        mHandler->error(unistring(L"The document could not be copied from its address."));
        mState.checkOnly = false;
        return failed;
    }
    mParser->ApplySettings(settings);
    // The generic message is used only when the handler has recorded nothing, so the parser's own
    // text and position are not overwritten.
    if (!mParser->ParseFirst(input) && !mHandler->mErrorSeen)
        mHandler->error(unistring(L"The document could not be read."));
    mState.checkOnly = false;
    if (mHandler->mErrorSeen) return kParseFailed;
    mState.countPass = false;
    return 0;
}

// Schema checks stay off, so the pass tests only that the document parses without an error event.
// An empty location leaves the source path as it was.
DBError ZVDXMLParser::ValidationPass(unistring location, bool) {
    if (!mParser || !mHandler) return kParseFailed;
    mParser->ParseReset();
    mParser->SetValidateSchema(false);
    mParser->SetFullSchemaChecking(false);
    mState.validating = true;
    mParser->Parse(InputFor(location), RefCountedObjPtr<QX_XML_Results>());
    mParser->SetValidateSchema(false);
    mParser->SetFullSchemaChecking(false);
    if (mHandler->mErrorSeen) return kParseFailed;
    if (!location.empty()) mSourcePath = location;
    mState.validating = false;
    return 0;
}

void ZVDXMLParser::StartFieldDef() {
    if (!mParser || !mHandler) return;
    if (mParser->ParseFirst(InputFor(mSourcePath))) {
        mProgressive = true;
        while (!mHandler->mFieldStarted && ParseNext()) {
        }
        mHandler->mFieldStarted = false;
    }
}

bool ZVDXMLParser::StartRecordData() {
    if (!mParser || !mHandler) return false;
    QXSaxHandler& h = *mHandler;
    h.mInRow = false;
    // The reading begins again at the top after a Reset of a running one or when no FIELD start is
    // pending; otherwise it goes on from where the parser stands.
    if (mRecordPassRestart || !h.mFieldStarted) {
        if (mParser->ParseFirst(InputFor(mSourcePath))) {
            mRecordPassRestart = false;
            mProgressive = true;
        }
    }
    while (!h.mInRow)
        if (!ParseNext()) return false;
    return !h.mResultSetEnded;
}

// Returns true once a DATA of the COL has ended, and false when the COL ends without one, the row
// or result set ends first, or parsing stops, as it does after a value that is too long.
bool ZVDXMLParser::ReadNextRecordData() {
    if (!mParser || !mHandler) return false;
    QXSaxHandler& h = *mHandler;
    if (!mProgressive) {
        if (!mParser->ParseFirst(InputFor(mSourcePath))) return false;
        mProgressive = true;
    }
    while (!h.mInCol) {
        if (h.mResultSetEnded) return false;
        if (!ParseNext()) {
            if (h.mInCol) break;
            return false;
        }
        if (h.mColEnded) return false;
        if (!h.mInRow) {
            if (h.mInCol) break;
            return false;
        }
    }
    for (;;) {
        if (h.mDataDone) return true;
        // The step that reports the end may still have delivered the DATA end, so the flag
        // decides.
        if (!ParseNext()) return h.mDataDone;
        if (h.mColEnded) return false;
    }
}

// Leaves mFieldCount and mRowCount alone, so the totals of the count pass survive a restarted
// reading.
void ZVDXMLParser::Reset() {
    if (mParser && mProgressive) {
        mRecordPassRestart = true;
        mProgressive = false;
        mFieldPassRestart = true;
        mParser->ParseReset();
    }
    if (QXSaxHandler* h = mHandler.get()) {
        h->mErrorSeen = h->mFieldStarted = false;
        h->mFieldsSeen = h->mRowsSeen = 0;
        h->mInRow = h->mDataSeen = h->mDataDone = h->mColEnded = h->mRowEnded = h->mInCol = h->mResultSetEnded = false;
        h->mInData = false;
        h->mAccumulator.clear();
        h->mValueTooLong = false;
    }
}

}  // namespace Quarn

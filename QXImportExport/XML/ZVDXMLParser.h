#pragma once
// The reader of the XML result grammar: FIELD start tags (NAME, TYPE) define the columns,
// each ROW is a record, each COL of it a value taken from its first DATA, and the RESULTSET
// end tag ends the records. ZVDXMLParser steers the event parser over a local file in four
// passes (count, validation, field definitions, records); QXSaxHandler keeps what the
// events said. The record pass holds one value at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML_Parser.h"

namespace Quarn {

class QX_XML;

// What the passes share with the translator.
struct XMLParseState {
    bool xmlIsHttp = false;
    bool xslIsHttp = false;
    bool countPass = false;
    bool validating = false;
    bool checkOnly = false;
    int32_t errorLine = 0;
    int32_t errorColumn = 0;
    unistring errorText;
    UniversalPath tempPath;
    // The private folder the import's temporary files are made in (empty until the first),
    // out of reach of other instances' sweeps of unheld temporary files.
    UniversalPath tempFolder;
};

class QXSaxHandler : public QX_XML_SAX_Handler {
public:
    // The longest value kept; a longer DATA text ends the reading with error 2.
    static constexpr size_t kMaxValueUnits = unistring::kMaxLength - 1;

    explicit QXSaxHandler(XMLParseState& state) : mState(state) {}

    void characters(const unsigned short* text, int32_t length) override;
    void endElement(const unsigned short* uri, const unsigned short* localName,
                    const unsigned short* qualifiedName) override;
    void error(const QX_XML_ParseError& error) override;
    void error(const unistring& message) override;
    void fatalError(const QX_XML_ParseError& error) override;
    void processingInstruction(const unsigned short* target, const unsigned short* data) override;
    bool needProcessStartElement() override { return !mState.checkOnly && !mState.countPass; }
    bool needProcessStartElementExt() override { return !mState.validating; }
    void processStartElementCount(const unsigned short* name) override;
    void processStartElement(const unsigned short* name, const unsigned short* unused) override;
    void processStartElementSub(const unsigned short* name, const unsigned short* value) override;

    // Moves the completed DATA text into mValue, line feeds turned into returns.
    void FillRecordData();
    // The current FIELD's name and type; false for a FIELD without TYPE, whose name stays
    // for the next FIELD.
    bool GetNextFieldDef(unistring& name, DBDataType& type);
    // The column type a TYPE text gives.
    static DBDataType TypeOf(const std::string& typeText);

    XMLParseState& mState;
    bool mErrorSeen = false;
    bool mFieldStarted = false;
    int32_t mFieldCount = 0;
    int32_t mRowCount = 0;
    unistring mFieldName;
    std::string mTypeText;
    unistring mValue;
    int32_t mFieldsSeen = 0;
    unistring mAccumulator;
    int32_t mRowsSeen = 0;
    bool mInRow = false, mDataSeen = false, mDataDone = false, mInData = false;
    bool mColEnded = false, mRowEnded = false, mInCol = false, mResultSetEnded = false;
    bool mSawStylesheet = false;
    bool mFieldAttributes = false;
    bool mSkipRestOfColumn = false;
    // A value grew past kMaxValueUnits: the reading ends with error 2.
    bool mValueTooLong = false;

private:
    bool AnyPass() const { return mState.countPass || mState.checkOnly || mState.validating; }
};

class ZVDXMLParser {
public:
    // The shared XML service, created by Initialize and deleted by the translator's close.
    static QX_XML* mXMLSupport;
    static void Initialize();

    explicit ZVDXMLParser(XMLParseState& state) : mState(state) {}
    ZVDXMLParser(const ZVDXMLParser&) = delete;
    ZVDXMLParser& operator=(const ZVDXMLParser&) = delete;
    ~ZVDXMLParser();

    // Counts FIELD and ROW start tags (or, with checkOnly, reads a stylesheet); an HTTP
    // source is copied to its downloaded path first. 0, 718, or 719 for a stylesheet copy.
    DBError FirstPass(unistring location, bool checkOnly);
    // Parses the whole document; on success the location becomes the source path.
    DBError ValidationPass(unistring location, bool schemaValidation);
    void StartFieldDef();
    bool StartRecordData();
    bool ReadNextRecordData();
    // Abandons a progressive reading so that the next pass starts at the top again.
    void Reset();

    XMLParseState& mState;
    RefCountedObjPtr<QX_XML_Parser> mParser;
    std::unique_ptr<QXSaxHandler> mHandler;
    unistring mSourcePath;
    unistring mDownloadedXMLPath;
    unistring mDownloadedXSLPath;
    bool mFieldPassRestart = true;
    bool mRecordPassRestart = false;
    bool mProgressive = false;
    bool mTransformed = false;

private:
    RefCountedObjPtr<QX_XML_InputSource> InputFor(const unistring& location) const;
    bool ParseNext() { return mParser && !mHandler->mValueTooLong && mParser->ParseNext(); }
};

}  // namespace Quarn

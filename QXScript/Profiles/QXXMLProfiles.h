/*
 * Declares the two profiles that hold the settings of an XML import and an XML export. Each pairs
 * a kind with one field per way of giving the source, and the kind tells which field is in force,
 * so the others may hold leftovers. Read and Write come in three overloads, for a byte stream, an
 * XML node and a script step. The step overloads carry only formulas, so the kinds must be set
 * before a profile is written to a step. The import also carries error details and a file path for
 * the code that runs it.
 */
#pragma once
// XML imports and exports: where the XML comes from (a file, an address, or a calculation
// that yields the address), the style sheet that turns it into the result grammar first,
// and the grammar an export writes.

#include "QXScript/Profiles/QXTranslationProfile.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

class File;

// How a source or style sheet is given.
enum QXXMLSourceKind : uint8_t { kSourceNone = 0, kSourceFile = 1, kSourceHttp = 2, kSourceCalculation = 3 };

// Has two independent kinds, one for the XML source and one for the style sheet. The setters for
// kinds and addresses change just their own field, so a caller who switches to HTTP must set both
// the kind and the address.
class QXXMLImportProfile : public QXTranslationProfile {
public:
    QXXMLImportProfile() : QXTranslationProfile(QXTranslationData::FTXML, false) {}

    // Declaring one Read hides all base class overloads of that name, so the three forms are
    // declared together, and the same holds for Write.
    bool Read(SwapIStream& stream) override;
    bool Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const DBCatalogItemList* items,
              const ScriptStep* step) override;
    void Read(const DBCatalogItemList& items, const ScriptStep& step) override;
    bool Write(SwapOStream& stream) const override;
    void Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const override;
    void Write(const DBCatalogItemList& items, ScriptStep& step) const override;

    void GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const override;
    void GetDisplayName(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const override;
    virtual bool GetUserSettings(File& file, bool flag);

    uint8_t GetXMLIndex() const { return mXMLIndex; }
    void SetXMLIndex(uint8_t index) { mXMLIndex = index; }
    uint8_t GetXSLIndex() const { return mXSLIndex; }
    void SetXSLIndex(uint8_t index) { mXSLIndex = index; }
    const unistring& GetXMLHttpString() const { return mXMLHttpString; }
    void SetXMLHttpString(const unistring& text) { mXMLHttpString = text; }
    const unistring& GetXSLHttpString() const { return mXSLHttpString; }
    void SetXSLHttpString(const unistring& text) { mXSLHttpString = text; }
    void GetXMLFileSpec(UniversalPath& out) const { out = mXMLFileSpec; }
    void SetXMLFileSpec(const UniversalPath& path) {
        // Skips the copy when the caller passes this object's own path back.
        if (&path != &mXMLFileSpec) mXMLFileSpec = path;
    }
    void GetXSLUniversalPathList(UniversalPathList& out) const { out = mXSLPathList; }
    const unistring& GetError() const { return mError; }
    void SetError(const unistring& text) { mError = text; }
    void SetErrorType(uint16_t type) { mErrorType = type; }
    // Secondary errors 1 and 2; any other number is ignored.
    void GetSecondaryError(int n, int32_t& out) const;
    // The number selects the field and is not an index from zero: 1 is mSecondaryError1 and 2 is
    // mSecondaryError2.
    void SetSecondaryError(int n, int32_t value);

    static unistring GetXMLTypeValue(uint8_t kind);
    static uint8_t GetXMLTypeFromValue(const unistring& value);
    static unistring GetXSLTypeValue(uint8_t kind);
    static uint8_t GetXSLTypeFromValue(const unistring& value);

    // The stream Write puts exactly one byte from the address of this member and of mXSLIndex, so
    // both must stay one byte wide. A new import expects an HTTP address, which is still empty.
    uint8_t mXMLIndex = kSourceHttp;
    uint8_t mXSLIndex = kSourceNone;
    unistring mXMLFilePath;
    unistring mXMLHttpString;
    unistring mXSLHttpString;
    // The formula text, not its result. It travels in the XML and step forms, while the stream
    // form leaves it out, and the same goes for mXSLCalc.
    unistring mXMLCalc;
    unistring mXSLCalc;
    UniversalPathList mXSLPathList;
    UniversalPath mXMLFileSpec;  // set by the import; not stored
    unistring mError;            // set by the import; not stored
    int32_t mSecondaryError1 = 0;
    int32_t mSecondaryError2 = 0;
    uint16_t mErrorType = 0;
    // Name of the first entry of mXSLPathList, kept for display. The stream and XML readers
    // refresh it when they read a list that is not empty, so code that changes the list directly
    // must update it too.
    unistring mXSLFileName;
    // Set by the Read that takes a step. Nothing in this class sets it back to false.
    bool mCalcsLoaded = false;
};

// Has a single kind, for the style sheet, plus the grammar. The grammar is the secondary display
// name and the style sheet the tertiary one, where the import shows its style sheet as secondary.
class QXXMLExportProfile : public QXTranslationProfile {
public:
    QXXMLExportProfile() : QXTranslationProfile(QXTranslationData::FTXMLExport, true) {}

    bool Read(SwapIStream& stream) override;
    bool Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const DBCatalogItemList* items,
              const ScriptStep* step) override;
    void Read(const DBCatalogItemList& items, const ScriptStep& step) override;
    bool Write(SwapOStream& stream) const override;
    void Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const override;
    void Write(const DBCatalogItemList& items, ScriptStep& step) const override;

    void GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNamePromptTertiary(unistring& out, DisplayVariant variant) const override;
    void GetDisplayNameTertiary(unistring& out, DisplayVariant variant) const override;

    static unistring GetGrammarValue(uint16_t grammar);
    static uint16_t GetGrammarFromValue(const unistring& value);
    // Uses the import's table, so both classes write the same words. The kind is cut to 8 bits
    // first, which loses nothing for the values 0 to 3.
    static unistring GetXSLTypeValue(uint16_t kind) { return QXXMLImportProfile::GetXSLTypeValue(uint8_t(kind)); }
    static uint16_t GetXSLTypeFromValue(const unistring& value) { return QXXMLImportProfile::GetXSLTypeFromValue(value); }

    uint16_t mGrammar = 1;  // 1 "ZVDXMLRESULT", 2 "ZVDDSORESULT"
    // 16 bits wide, unlike the import's kinds, and the stream form stores it at that width.
    // ReadStyleSheet is a template to accept both.
    uint16_t mXSLIndex = kSourceNone;
    unistring mXSLHttpString;
    UniversalPathList mXSLPathList;
    unistring mXSLCalc;
};

}  // namespace Quarn

#pragma once
// Import and export profiles: what kind of file a data-transfer step works with, and the
// options of that kind. A profile is kept with its step (file type, then the profile's
// stream form) and per target table as the last profile of each kind, and has an XML form
// and display texts. QXTranslationData names the kinds by four-character codes.

#include <cstdint>
#include <memory>

#include "HBAM/Keys/HBKey.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBCatalogItemList;
class DBFileUser;
class HBPosition;
class QX_XML_Results;
struct QX_XML_Result;
class ScriptStep;
class SwapIStream;
class SwapOStream;

struct QXTranslationData {
    static constexpr QuadChar FTNone{"    "};
    static constexpr QuadChar FTAllAvailable{"ALL "};
    static constexpr QuadChar FTQXDsr{"ZVDR"};
    static constexpr QuadChar FTTabSep{"TABS"};
    static constexpr QuadChar FTCommaSep{"COMS"};
    static constexpr QuadChar FTSYLK{"SYLK"};
    static constexpr QuadChar FTDIF{"DIF "};
    static constexpr QuadChar FTWKS{"WKS "};
    static constexpr QuadChar FTBasic{"BASC"};
    static constexpr QuadChar FTMerge{"MRGE"};
    static constexpr QuadChar FTHTML{"HTML"};
    static constexpr QuadChar FTXML{"XML "};
    static constexpr QuadChar FTXMLExport{"XMLE"};
    static constexpr QuadChar FTExcel2003Export{"XLSE"};
    static constexpr QuadChar FTExcel2007Export{"XLXE"};
    static constexpr QuadChar FTEdition{"EDTN"};
    static constexpr QuadChar FTDBase{"DBF "};
    static constexpr QuadChar FTPelmix{"PLMX"};
    static constexpr QuadChar FTODBC{"ODBC"};
    static constexpr QuadChar FTPelmixJ{"PLMJ"};
    static constexpr QuadChar FTCWorks{"CWKS"};
    static constexpr QuadChar FTExcel2003{"XLS "};
    static constexpr QuadChar FTExcel2007{"XLSX"};
    static constexpr QuadChar FTTextClip{"clpt"};
    static constexpr QuadChar FTPictClip{"clpp"};
    static constexpr QuadChar FTSndClip{"clps"};
    static constexpr QuadChar FTApplication{"APPL"};
    static constexpr QuadChar FTImageCapture{"IMGC"};
    static constexpr QuadChar FTBatchFile{"BTCH"};
    static constexpr QuadChar FTLorva{"LORV"};
};

// The separator of path lists in the XML forms.
extern const unistring kSeparator;

class QXTranslationProfile {
public:
    enum FlagValues : uint16_t {
        kUseStoredAccount = 0x40,  // connect with the stored user name and password
        kKeepAccount = 0x100,      // keep user name and password after connecting
    };
    // 2 the display string's form, 3 the print string's, 0 and 1 short forms.
    using DisplayVariant = int;

    explicit QXTranslationProfile(QuadChar type = QXTranslationData::FTNone, bool firstRowIsData = true)
        : mFileType(type), mFirstRowIsData(firstRowIsData) {}
    virtual ~QXTranslationProfile() = default;

    // The stream form; true when the stream is still good at the end.
    virtual bool Read(SwapIStream& stream);
    // The XML form on the node; items and step (either may be null) are the context in
    // which calculation texts are read.
    virtual bool Read(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node,
                      const DBCatalogItemList* items, const ScriptStep* step);
    // What the profile keeps among the step's own items (its calculations).
    virtual void Read(const DBCatalogItemList& items, const ScriptStep& step);
    virtual bool Write(SwapOStream& stream) const;
    virtual void Write(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node) const;
    virtual void Write(const DBCatalogItemList& items, ScriptStep& step) const;

    virtual void GetDisplayNamePrompt(unistring& out, DisplayVariant variant) const;
    virtual void GetDisplayName(unistring& out, DisplayVariant variant) const;
    virtual void GetDisplayNamePromptSecondary(unistring& out, DisplayVariant variant) const;
    virtual void GetDisplayNameSecondary(unistring& out, DisplayVariant variant) const;
    virtual void GetDisplayNamePromptTertiary(unistring& out, DisplayVariant variant) const;
    virtual void GetDisplayNameTertiary(unistring& out, DisplayVariant variant) const;
    // Appends each level's name with its prompt as label (variant 3); true.
    virtual bool GetPrintString(unistring& out) const;
    // The same with variant 2.
    virtual void GetDisplayString(unistring& out) const;
    // Numbered script parameters; the base has none.
    virtual bool GetScriptString(int n, unistring& out) const;
    virtual void SetScriptString(int n, const unistring& text);
    // Nothing for an empty value; else "; " when out is not empty, the label, the value.
    virtual void AppendString(unistring& out, const unistring& value, const unistring& label) const;

    // An empty profile of the type's class, or null for a type without one.
    static std::unique_ptr<QXTranslationProfile> Create(QuadChar type);
    // The same, read from [table][key][type] of the file (defaults when nothing is stored).
    static std::unique_ptr<QXTranslationProfile> Create(const DBFileUser& fileUser, const HBAbstractKey& table,
                                                        const HBAbstractKey& key, QuadChar type);
    // A step's stored profile at the key: file type, then the profile; null when there is
    // none, its type has no class or its stream form does not read.
    static std::unique_ptr<QXTranslationProfile> Create(const HBPosition& position, const HBAbstractKey& key);
    // Stores the profile at [table][key][type] and its type at [table][key]["LAST"].
    bool Save(const DBFileUser& fileUser, const HBAbstractKey& table, const HBAbstractKey& key) const;
    // The type last saved at [table][key]: "ALL " for KImportOrder and "TABS" for any other
    // key when none is stored.
    static QuadChar GetFileType(const DBFileUser& fileUser, const HBAbstractKey& table, const HBAbstractKey& key);
    // The type of the step profile stored at the key; "ALL " when none can be read.
    static QuadChar GetFileType(const HBPosition& position, const HBAbstractKey& key);

    QuadChar GetFileType() const { return mFileType; }
    void SetFileType(QuadChar type) { mFileType = type; }
    uint16_t GetFlags() const { return mFlags; }
    bool HasFlag(uint16_t bits) const { return (mFlags & bits) != 0; }
    void SetFlag(uint16_t bits, bool on) { mFlags = on ? uint16_t(mFlags | bits) : uint16_t(mFlags & ~bits); }
    bool GetFirstRowIsData() const { return mFirstRowIsData; }
    void SetFirstRowIsData(bool on) { mFirstRowIsData = on; }

    // The sub-key of a file type: its four characters.
    static HBKey<6> TypeKey(QuadChar type);

protected:
    // The engine text of type 129 with that id.
    static unistring EngineText(unsigned long long id);
    // A text in double quotes.
    static unistring Quoted(const unistring& text);
    // Counted SCSU strings; a read that fails leaves the text as it was.
    static void PutText(SwapOStream& stream, const unistring& text);
    static bool GetText(SwapIStream& stream, unistring& text);
    static unistring Bool(bool on);

    QuadChar mFileType;
    uint16_t mFlags = 0;
    bool mFirstRowIsData;
};

}  // namespace Quarn

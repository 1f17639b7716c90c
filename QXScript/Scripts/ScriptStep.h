#pragma once
// One script step: the kind of step, its option value and flags word, and a small target
// held inline (a field, a script or another object). Everything larger that belongs to a
// step is kept among the items of the owner's item list, under the step's parameter key.
//
// Stored form (28 bytes): parameter key storage (6), inline block (14), step id, option
// value, flags word, each most significant byte first. Custom-menu form (23 to 28 bytes):
// step id, option value, flags word, then the parameter key as length byte and key bytes,
// then the inline block.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCalcFormula;
class DBCatalogItemList;
class DBFieldSpec;
class DBRequestSetPtr;
class DBSortSpec;
class PageFormatCommon;
class PrintSettingsCommon;
class QXImportOptions;
class QXTranslationProfile;
class RecoverInfo;
class SwapIStream;
class SwapOStream;
class Task;
class Text;
class UniversalPath;
class unistring;
enum DBDataType : int32_t;

class ScriptStep {
public:
    enum StepFlags : int32_t {
        kTargetField = 0x1,
        kHasText = 0x4,
        kTargetObject = 0x8,
        kHasFileReference = 0x10,
        kHasProfile = 0x20,
        kTargetScript = 0x40,
        kNoDialog = 0x80,
        kSelectAll = 0x1000,
        kHasCalculation = 0x4000,
        kHasSettings = 0x8000,
        kUseSettings = 0x2000000,
        kOpenWhenDone = 0x20000000,
        kMailWhenDone = 0x40000000
    };
    enum StateFlags : uint32_t { kChanged = 0x1 };

    // Step ids run from 1 to this; names exist one further.
    static constexpr short kLastStepID = 152;
    static constexpr short kLastNamedStepID = 153;
    static constexpr unsigned kStoredSize = 28;
    static constexpr unsigned long kNameGroup = 132;

    ScriptStep();
    ScriptStep(const ScriptStep&) = default;
    ScriptStep& operator=(const ScriptStep&) = default;

    short GetStepID() const { return mStepID; }
    void SetStepID(short id) { mStepID = id; mStateFlags |= kChanged; }
    uint16_t GetOption() const { return mOption; }
    void SetOption(uint16_t option) { mOption = option; mStateFlags |= kChanged; }
    int32_t GetStepFlags() const { return mStepFlags; }
    bool HasFlag(int32_t bits) const { return (mStepFlags & bits) != 0; }
    void SetFlag(int32_t bits, bool on);
    uint32_t GetStateFlags() const { return mStateFlags; }
    void SetStateFlag(uint32_t bits, bool on);
    const HBSerialKey<5>& GetParamKey() const { return mParamKey; }
    const unsigned char* GetInlineBlock() const { return mInlineKey; }
    // The key held at the start of the inline block (script or target object).
    HBSerialKey<5> GetInlineKey() const;
    void SetInlineKey(const HBAbstractKey& key, int32_t flag);

    // Id, option and flags become 0 and the parameter key empty; the inline block and the
    // state word stay.
    void Clear();
    void SetScriptKey(const HBSerialKey<5>& key);
    void GetDocPrintType(uint16_t& type) const { type = mOption; }

    // The inline field spec with flag 0x1, else the unknown field spec.
    void GetFieldSpec(DBFieldSpec& spec) const;

    // ---- parameter items ----
    void GetFieldSpec(const DBCatalogItemList& items, DBFieldSpec& spec, short index) const;
    void SetFieldSpec(const DBCatalogItemList& items, const DBFieldSpec& spec, short index);
    unistring GetTextData(const DBCatalogItemList& items, short index) const;
    void GetTextData(Text& text, const DBCatalogItemList& items, short index) const;
    // Stores text parameter i (and sets flag 0x4).
    void SetTextData(const DBCatalogItemList& items, const unistring& text, short index);
    RefCountedObjPtr<DBCalcFormula> GetCalculation(const DBCatalogItemList& items, short index) const;
    DBError GetCalculationText(const DBCatalogItemList& items, HBSerialKey<5>& table, Text& text, short index) const;
    DBError GetCalculationString(const DBCatalogItemList& items, unistring& text, short index) const;
    DBError SetCalculation(const DBCatalogItemList& items, const HBSerialKey<5>& table, const Text& text,
                           DBDataType type, short index);
    void ClearCalculation(const DBCatalogItemList& items, short index);
    HBSerialKey<5> GetTableAliasKey(const DBCatalogItemList& items, short index) const;
    HBSerialKey<7> GetFileReferenceKey(const DBCatalogItemList& items) const;
    void SetFileReferenceKey(const DBCatalogItemList& items, const HBSerialKey<7>& key);
    void GetPrintSpec(const DBCatalogItemList& items, PrintSettingsCommon& settings) const;
    void GetPageFormatSpec(const DBCatalogItemList& items, PageFormatCommon& format) const;
    // The stored find requests (flag 0x8000) loaded into the set given; nothing otherwise.
    void GetFindRequestSet(const DBCatalogItemList& items, const DBRequestSetPtr& set) const;
    // The stored sort order (flag 0x8000) read into the sort spec given; nothing otherwise.
    void GetSortSpec(const DBCatalogItemList& items, DBSortSpec& spec) const;
    // File path list i (flag 0x20), stored below the item or one level lower under the
    // path-string key; with expand, variables in the paths are resolved by the file user.
    // An unreadable list leaves out empty.
    void GetUniversalPathList(const DBCatalogItemList& items, std::vector<UniversalPath>& out, short index,
                              bool expand) const;
    // Stores file path list i directly below the item and sets flag 0x20; false when the
    // list could not be stored.
    bool SetUniversalPathList(const DBCatalogItemList& items, const std::vector<UniversalPath>& paths, short index);
    // Whether anything is stored below the parameter key.
    bool HasAnyProperty(const DBCatalogItemList& items) const;
    // Whether an indexed item of the step holds an entry under the leaf key.
    bool HasProperty(const DBCatalogItemList& items, const HBAbstractKey& leaf) const;
    // The import or export profile stored with the step (flag 0x20), with the parts it keeps
    // among the step's items read; null when there is none.
    std::unique_ptr<QXTranslationProfile> GetProfile(const DBCatalogItemList& items) const;
    // The stored profile's file type; without one "    " for step 36 and "ALL " otherwise.
    QuadChar GetProfileType(const DBCatalogItemList& items) const;
    // Stores the profile (its file type, then its stream form, and what it keeps among the
    // step's items) and sets flag 0x20; false when it could not be stored.
    bool SetProfile(const DBCatalogItemList& items, const QXTranslationProfile& profile);
    // Reads the step's import options (flag 0x8000) into options.
    void GetImportSpec(const DBCatalogItemList& items, QXImportOptions& options) const;
    // Stores the import options and sets flag 0x8000; false when they could not be stored.
    // Whether the step uses them in place of the table's last ones is flag 0x02000000.
    bool SetImportSpec(const DBCatalogItemList& items, const QXImportOptions& options);
    // Option item i (the PDF and mail settings): a one-byte flag or choice, or a 16-bit
    // number stored most significant byte first. False, with the value left alone, when
    // the step has no parameter key or the item is not stored in exactly that size.
    bool GetOptionByte(const DBCatalogItemList& items, short index, uint8_t& value) const;
    bool GetOptionNumber(const DBCatalogItemList& items, short index, int16_t& value) const;
    // Flag item i, stored as option item i is; an absent item reads as false.
    template <class T>
    T GetNumericData(const DBCatalogItemList& items, short index) const;
    void SetNumericData(const DBCatalogItemList& items, bool value, short index);

    // ---- stored forms ----
    bool Write(SwapOStream& stream) const;
    bool Read(SwapIStream& stream);
    bool WriteForCustomMenu(SwapOStream& stream) const;
    bool ReadForCustomMenu(SwapIStream& stream);

    // ---- options and names ----
    static void GetApplicableOptions(short id, uint32_t& mask, bool adjusted);
    uint32_t GetApplicableOptions() const;
    static unistring GetName(short id, bool inScript);

    // Repairs keys that are no valid serial keys, logging each repair; true when any was.
    bool DoRecover(Task& task, RecoverInfo& info, const DBCatalogItemList& items);

    // The option mask of every step id 0 to 152.
    static const uint32_t sFlagsTable[kLastStepID + 1];

    // A key of up to 13 key bytes copied into the inline block as it stands (length byte
    // first, the rest of the block zero); a longer key leaves the block empty. No flag.
    void SetInlineKeyBytes(const HBAbstractKey& key);

private:
    // Gives an empty parameter key a new serial key at the items' node.
    void MakeParamKey(const DBCatalogItemList& items);

    HBSerialKey<5> mParamKey;
    unsigned char mInlineKey[14];
    short mStepID;
    uint16_t mOption;
    int32_t mStepFlags;
    uint32_t mStateFlags;
};

template <>
bool ScriptStep::GetNumericData<bool>(const DBCatalogItemList& items, short index) const;

}  // namespace Quarn

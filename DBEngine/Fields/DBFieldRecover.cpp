// File recovery of one field: its definition and rules are set right where they cannot
// be what a field holds, inside the field's open edit.

#include <cstring>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {


// Log lines (type 151) and their event numbers.
constexpr unsigned long long kLogTextField = 118;
constexpr int kEventTextField = 8488;
constexpr unsigned long long kLogRepetitionsCut = 119;
constexpr int kEventRepetitionsCut = 8489;
constexpr unsigned long long kLogOccurrenceReset = 123;
constexpr int kEventOccurrenceReset = 8493;
constexpr unsigned long long kLogKeyReset = 120;
constexpr int kEventKeyReset = 8490;
constexpr unsigned long long kLogOptions = 112;
constexpr int kEventOptions = 8483;

// The stored lookup record's parts: source field spec at 2, occurrence key at 16.
constexpr unsigned kLookupSource = 2;
constexpr unsigned kLookupSourceField = kLookupSource + sizeof(HBSerialKey<5>);
constexpr unsigned kLookupOccurrence = kLookupSource + sizeof(DBFieldSpec);

// A key stored in a fixed record's 6 bytes that names a member: a serial key.
bool IsStoredSerialKey(const unsigned char* bytes) {
    if (bytes[0] > 5) return false;
    HBSerialKey<5> key;
    key = bytes;
    return key.IsValidSerialKey();
}

// An occurrence key: its first value byte is 0xD0 to 0xDF.
bool IsStoredOccurrenceKey(const unsigned char* bytes) {
    return bytes[0] >= 2 && bytes[0] <= 5 && bytes[1] == bytes[0] - 1 && (bytes[2] & 0xF0) == 0xD0;
}

void PutUnknown(unsigned char* bytes) {
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    std::memcpy(bytes, unknown.Bytes(), sizeof unknown);
}

}  // namespace

bool DBField::DoRecover(Task& task, RecoverInfo& info) {
    const bool member = DBCatalogMember::DoRecover(task, info);
    bool changed = member;
    if (GetFieldDefinition().mDataType == 0) {
        SetDataType(kDBText);
        SetFieldType(kNormal);
        PutFieldDefinition(false);
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogTextField, kEventTextField, unistring());
        changed = true;
    }
    if (RecoverName(info, static_cast<M_DBNameList*>(&GetFieldCatalog()))) changed = true;
    {
        HBPosition node;
        if (SetupNodePos(node, GetDataPosKey())) {
            for (const HBAbstractKey* formula : {&static_cast<const HBAbstractKey&>(KFormula),
                                                 &static_cast<const HBAbstractKey&>(KValidateFormula)})
                if (DBCalcFormula::Recover(node, *formula, info)) changed = true;
            node.Disassociate();
            Release();
        }
    }
    if (GetFieldDefinition().mMaxRepetitions > DBField::kMostRepetitions) {
        SetMaxRepetitions(DBField::kMostRepetitions);
        PutFieldDefinition(false);
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogRepetitionsCut, kEventRepetitionsCut, unistring());
        changed = true;
    }

    // The lookup record is read as stored: a reader refuses a record whose keys are not
    // sound, which is the damage to set right here.
    unsigned char lookup[LookupDef::kSize + 1];
    unsigned long length = 0;
    if (GetMemberData(KLookup, lookup, length, sizeof lookup) && length == LookupDef::kSize) {
        bool reset = false;
        if (!IsStoredOccurrenceKey(lookup + kLookupOccurrence)) {
            PutUnknown(lookup + kLookupOccurrence);
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogOccurrenceReset, kEventOccurrenceReset, unistring());
            reset = true;
        }
        if (!IsStoredSerialKey(lookup + kLookupSourceField)) {
            HBSerialKey<5> unknown;
            unknown = KUnknown;
            const DBFieldSpec source(unknown, unknown, 1);
            std::memcpy(lookup + kLookupSource, &source, sizeof source);
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogKeyReset, kEventKeyReset, unistring());
            reset = true;
        }
        if (reset) {
            SetMemberData(KLookup, lookup, LookupDef::kSize);
            changed = true;
        }
    }

    HBSerialKey<5> key;
    if (GetValidValueListKey(key) && !key.IsValidSerialKey()) {
        HBSerialKey<5> unknown;
        unknown = KUnknown;
        SetValidValueListKey(unknown);
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogKeyReset, kEventKeyReset, unistring());
        changed = true;
    }
    YomiganaInput mode = kNoYomigana;
    if (GetYomiganaInput(mode, key) && !key.IsValidSerialKey()) {
        HBSerialKey<5> unknown;
        unknown = KUnknown;
        SetYomiganaInput(mode, unknown);
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogKeyReset, kEventKeyReset, unistring());
        changed = true;
    }
    if (!changed) {
        if (!NormalizeOptions()) return false;
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogOptions, kEventOptions, unistring());
    }
    if (!member) ++info.mRepairedCount;
    return true;
}

}  // namespace Quarn

/*
 * Keeps one script step as a small record of id, option, flags and a 14-byte inline target, and
 * reaches its larger data through an item list. Setters for item data first get a parameter key
 * from MakeParamKey, then store under parameter key, index and leaf. Most item getters test a step
 * flag or the parameter key before they read, so flag and stored item have to change together.
 * Write and Read carry the fixed record, while the custom-menu pair uses a shorter, variable one.
 * A negative step id stands for the same step switched off, which is why several methods take its
 * absolute value.
 */
#include "QXScript/Scripts/ScriptStep.h"

#include <cstring>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXScript/Profiles/PrintSettingsCommon.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The masks by step id; every id 1 to 152 is listed once.
constexpr uint32_t MakeEntry(short id) {
    switch (id) {
    case 30: case 31: case 45: case 81: case 84: case 92: case 120: return 0x2;
    case 34: return 0x10;
    case 59: return 0x20;
    case 1: return 0x40;
    case 9: case 10: case 51: case 104: return 0x80;
    case 15: case 40: case 58: return 0x81;
    case 91: return 0x85;
    case 95: return 0xA0;
    case 139: return 0xA2;
    case 33: return 0x110;
    case 75: return 0x180;
    case 142: return 0x208;
    case 80: return 0x300;
    case 56: return 0x820;
    case 16: return 0x2084;
    case 99: return 0x3084;
    case 62: case 87: case 103: case 119: case 121: case 122: case 123: case 124: case 134: case 135:
    case 136: case 137: case 141: case 145: case 146: case 150: return 0x4000;
    case 76: case 116: return 0x4001;
    case 57: case 74: return 0x4004;
    case 6: return 0x4008;
    case 148: return 0x4040;
    case 26: case 63: case 65: case 83: case 111: case 117: case 128: case 138: return 0x4080;
    case 94: case 115: return 0x10000;
    case 29: case 97: return 0x80002;
    case 64: return 0x204000;
    case 78: return 0x220000;
    case 66: case 67: return 0x404000;
    case 69: case 70: case 71: case 73: return 0x800000;
    case 89: return 0x800004;
    case 68: case 72: case 125: return 0x804000;
    case 85: case 86: return 0x810000;
    case 41: case 55: return 0x1000000;
    case 28: case 126: case 127: return 0x2000000;
    case 39: case 42: case 43: return 0x2000080;
    case 35: return 0x20000A2;
    case 22: return 0x3000000;
    case 131: return 0x4000821;
    case 11: case 12: case 13: case 14: case 17: case 18: case 46: case 47: case 49: case 60: return 0x4001001;
    case 61: return 0x4001005;
    case 130: return 0x4004001;
    case 77: return 0x4005001;
    case 48: return 0x4041201;
    case 96: return 0x4200001;
    case 147: return 0x8004000;
    case 152: return 0x40000022;
    case 132: return 0x60000021;
    case 37: return 0x60000022;
    case 36: case 143: return 0x620000A0;
    case 144: return 0x620001A0;
    // Ids without a case of their own, such as 2, get an empty mask.
    default: return 0;
    }
}

constexpr auto MakeTable() {
    std::array<uint32_t, ScriptStep::kLastStepID + 1> table{};
    // Slot 0 keeps the zero from the initializer, so the table can be indexed by step id with no
    // offset.
    for (short id = 1; id <= ScriptStep::kLastStepID; ++id) table[size_t(id)] = MakeEntry(id);
    return table;
}

// Built at compile time, so the public table below has constant initializers and is ready before
// any dynamic initializer runs.
constexpr auto kTable = MakeTable();

constexpr unsigned long kEngineGroup = 129;
constexpr unsigned long long kUntitledText = 137;
constexpr unsigned long long kOutsideScriptText = 420;

// parameter key / I16(index) / leaf
HBKey<HBAbstractKey::kMaxLength> ItemKey(const HBAbstractKey& param, short index, const HBAbstractKey& leaf) {
    HBKey<HBAbstractKey::kMaxLength> key;
    // The leaf comes last, so one index can hold a field spec, a text and an alias side by side:
    // index 1 may have entries under KName, KValue and KAliases without a clash.
    key.Concat(param, HBInt16Key(static_cast<uint16_t>(index)), leaf);
    return key;
}

}  // namespace

// The leading 0 is slot 0, fifteen rows of ten cover ids 1 to 150, and two single entries add 151
// and 152, which makes 153 elements. If kLastStepID grows, rows must be added here too, because
// elements without an initializer silently become 0.
const uint32_t ScriptStep::sFlagsTable[kLastStepID + 1] = {
#define QX_E(i) kTable[i]
    0,
#define QX_ROW10(b) QX_E(b), QX_E(b + 1), QX_E(b + 2), QX_E(b + 3), QX_E(b + 4), QX_E(b + 5), QX_E(b + 6), \
                    QX_E(b + 7), QX_E(b + 8), QX_E(b + 9)
    QX_ROW10(1), QX_ROW10(11), QX_ROW10(21), QX_ROW10(31), QX_ROW10(41), QX_ROW10(51), QX_ROW10(61),
    QX_ROW10(71), QX_ROW10(81), QX_ROW10(91), QX_ROW10(101), QX_ROW10(111), QX_ROW10(121), QX_ROW10(131),
    QX_ROW10(141), QX_E(151), QX_E(152)
#undef QX_ROW10
#undef QX_E
};

ScriptStep::ScriptStep() : mInlineKey{}, mStepID(0), mOption(0), mStepFlags(0), mStateFlags(0) {
    // A zero length byte makes the key empty, which is the state MakeParamKey looks for before it
    // issues one.
    std::memset(mParamKey.mKeyString, 0, sizeof mParamKey.mKeyString);
}

// Marks the step changed even when the bits already had the wanted value. With bits 0 the flags
// stay as they are and only the change mark is set.
void ScriptStep::SetFlag(int32_t bits, bool on) {
    mStepFlags = on ? (mStepFlags | bits) : (mStepFlags & ~bits);
    mStateFlags |= kChanged;
}

// Does not set kChanged by itself, so SetStateFlag(kChanged, false) can clear the mark.
void ScriptStep::SetStateFlag(uint32_t bits, bool on) { mStateFlags = on ? (mStateFlags | bits) : (mStateFlags & ~bits); }

HBSerialKey<5> ScriptStep::GetInlineKey() const {
    HBSerialKey<5> key;
    // A length byte above 5 cannot belong to this key type. Reading it as an empty key also bounds
    // the copy below.
    const unsigned length = mInlineKey[0] <= 5 ? mInlineKey[0] : 0;
    key.mKeyString[0] = static_cast<unsigned char>(length);
    std::memcpy(key.mKeyString + 1, mInlineKey + 1, length);
    return key;
}

void ScriptStep::SetInlineKey(const HBAbstractKey& key, int32_t flag) {
    // Only the length byte and five key bytes are replaced; the other eight bytes of the block
    // keep their contents. A key longer than 5 bytes leaves an empty key here, yet the flag is
    // still set.
    std::memset(mInlineKey, 0, 6);
    if (key.Length() <= 5) std::memcpy(mInlineKey, key.Bytes(), key.Length() + 1u);
    SetFlag(flag, true);
}

// Items stored under the old parameter key are not deleted, the step merely lets go of them. With
// the flags at 0, GetFieldSpec no longer interprets the inline bytes that remain.
void ScriptStep::Clear() {
    mStepID = 0;
    mOption = 0;
    mStepFlags = 0;
    mParamKey = KNull;
}

void ScriptStep::SetScriptKey(const HBSerialKey<5>& key) { SetInlineKey(key, kTargetScript); }

namespace {
// Declared ahead because the inline getter needs it before its definition. Both unnamed namespace
// blocks are the same namespace within this source file, so this is the function defined below.
void UnpackFieldSpec(const unsigned char in[14], DBFieldSpec& spec);
}  // namespace

void ScriptStep::GetFieldSpec(DBFieldSpec& spec) const {
    // Reset first, so a caller who reuses a spec object does not see its former field when the
    // flag is missing.
    spec = DBFieldSpec();
    if (!HasFlag(kTargetField)) return;
    UnpackFieldSpec(mInlineKey, spec);
}

namespace {

// Layout: table key in bytes 0 to 5, field key in 6 to 11, repetition in 12 and 13 with the high
// byte first. Repetition 300 is 0x012C and is stored as 0x01, 0x2C. A key longer than 5 bytes is
// cut at six bytes but keeps its true length byte, so UnpackKey later turns it into the unknown
// key instead of a wrong short one.
void PackFieldSpec(const DBFieldSpec& spec, unsigned char out[14]) {
    std::memset(out, 0, 14);
    const HBAbstractKey& table = spec.GetTableKey();
    const HBAbstractKey& field = spec.GetFieldKey();
    std::memcpy(out, table.Bytes(), std::min(6u, table.Length() + 1u));
    std::memcpy(out + 6, field.Bytes(), std::min(6u, field.Length() + 1u));
    const uint16_t repetition = static_cast<uint16_t>(spec.GetRepetition());
    out[12] = static_cast<unsigned char>(repetition >> 8);
    out[13] = static_cast<unsigned char>(repetition);
}

// Damaged key lengths read as the unknown key.
void UnpackKey(const unsigned char* in, HBKey<15>& key) {
    if (in[0] > 5) {
        key = KUnknown;
        return;
    }
    // The length is at most 5 here, so no more than six bytes are copied and the table half cannot
    // run into the field half.
    std::memcpy(key.mKeyString, in, in[0] + 1u);
}

void UnpackFieldSpec(const unsigned char in[14], DBFieldSpec& spec) {
    HBKey<15> table, field;
    UnpackKey(in, table);
    UnpackKey(in + 6, field);
    spec.SetTableKey(table);
    spec.SetFieldKey(field);
    // The bytes are joined as int and then narrowed, which brings negative values back: 0xFF, 0xFF
    // becomes -1.
    spec.SetRepetition(static_cast<short>(in[12] << 8 | in[13]));
}

}  // namespace

// Index 0 means the inline block and depends on kTargetField. Other indexes are separate items
// that need no flag, only a parameter key.
void ScriptStep::GetFieldSpec(const DBCatalogItemList& items, DBFieldSpec& spec, short index) const {
    if (index == 0) return GetFieldSpec(spec);
    spec = DBFieldSpec();
    if (mParamKey.IsEmpty()) return;
    unsigned char bytes[14];
    uint32_t size = 0;
    // The record must be exactly 14 bytes. An absent item or another size leaves the default spec
    // set above.
    if (items.GetDataPos().Get(ItemKey(mParamKey, index, KName), bytes, size, sizeof bytes) == 0 || size != 14)
        return;
    UnpackFieldSpec(bytes, spec);
}

void ScriptStep::SetFieldSpec(const DBCatalogItemList& items, const DBFieldSpec& spec, short index) {
    if (index == 0) {
        PackFieldSpec(spec, mInlineKey);
        SetFlag(kTargetField, true);
        return;
    }
    // The parameter key has to exist before ItemKey can build a path from it. No flag is set for
    // these indexes, and the matching getter tests none.
    MakeParamKey(items);
    unsigned char bytes[14];
    PackFieldSpec(spec, bytes);
    items.GetDataPos().Put(ItemKey(mParamKey, index, KName), bytes, sizeof bytes);
}

unistring ScriptStep::GetTextData(const DBCatalogItemList& items, short index) const {
    unistring text;
    // One flag covers the texts of all indexes, so an index that was not stored can still be asked
    // for and reads as empty.
    if (mParamKey.IsEmpty() || !HasFlag(kHasText)) return text;
    if (items.GetDataPos().Get(ItemKey(mParamKey, index, KValue), text) == 0) text.clear();
    return text;
}

void ScriptStep::GetTextData(Text& text, const DBCatalogItemList& items, short index) const {
    text.Set(Text(GetTextData(items, index)));
}

void ScriptStep::SetTextData(const DBCatalogItemList& items, const unistring& text, short index) {
    MakeParamKey(items);
    items.GetDataPos().Put(ItemKey(mParamKey, index, KValue), text);
    // Set for an empty text as well; the flag says that text was stored, not that it has
    // characters.
    SetFlag(kHasText, true);
}

RefCountedObjPtr<DBCalcFormula> ScriptStep::GetCalculation(const DBCatalogItemList& items, short index) const {
    if (!HasFlag(kHasCalculation)) return {};
    return items.GetCalculation(mParamKey, index);
}

DBError ScriptStep::GetCalculationText(const DBCatalogItemList& items, HBSerialKey<5>& table, Text& text,
                                       short index) const {
    // A step without a calculation is no error: the text is emptied, table is left untouched and
    // success is returned. Callers tell the case by the empty text.
    if (!HasFlag(kHasCalculation)) {
        text.Set(Text());
        return DBError();
    }
    return items.GetCalculationText(mParamKey, table, text, index);
}

DBError ScriptStep::GetCalculationString(const DBCatalogItemList& items, unistring& out, short index) const {
    HBSerialKey<5> table;
    Text text;
    DBError error = GetCalculationText(items, table, text, index);
    // On an error out keeps its former contents.
    if (!error) text.GetTextBuffer().Get(out, 0, text.GetLength());
    return error;
}

DBError ScriptStep::SetCalculation(const DBCatalogItemList& items, const HBSerialKey<5>& table, const Text& text,
                                   DBDataType type, short index) {
    MakeParamKey(items);
    DBError error = items.SetCalculation(mParamKey, table, text, type, index, 0);
    if (!error) {
        // The flag speaks for all indexes together, so it is worked out from what is stored and
        // not from the text just passed. If indexes 0 and 1 hold formulas and only one of them
        // goes, HasProperty still finds the other and the flag stays. The word is written directly
        // here, hence the separate change mark.
        mStepFlags = HasProperty(items, KFormula) ? (mStepFlags | kHasCalculation) : (mStepFlags & ~kHasCalculation);
        mStateFlags |= kChanged;
    }
    return error;
}

// Clears by storing an empty text with the unknown table key, so that SetCalculation decides
// whether the common flag may drop. Any error from that call is discarded.
void ScriptStep::ClearCalculation(const DBCatalogItemList& items, short index) {
    if (!HasFlag(kHasCalculation)) return;
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    (void)SetCalculation(items, unknown, Text(), static_cast<DBDataType>(1), index);
}

HBSerialKey<5> ScriptStep::GetTableAliasKey(const DBCatalogItemList& items, short index) const {
    HBSerialKey<5> key;
    key = KUnknown;
    if (mParamKey.IsEmpty()) return key;
    // Wider than the 5-byte result, so a longer stored key can be recognised by its length and
    // refused before the assignment. The caller then gets the unknown key.
    HBKey<7> stored;
    if (items.GetDataPos().Get(ItemKey(mParamKey, index, KAliases), stored, sizeof stored.mKeyString) != 0 &&
        !stored.IsEmpty() && stored.Length() <= 5)
        key = stored;
    return key;
}

HBSerialKey<7> ScriptStep::GetFileReferenceKey(const DBCatalogItemList& items) const {
    HBSerialKey<7> key;
    key = KNull;
    // The empty key means there is no file reference, in contrast to GetTableAliasKey, which
    // answers with the unknown key.
    if (mParamKey.IsEmpty() || !HasFlag(kHasFileReference)) return key;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(mParamKey, KFileReferences);
    HBKey<8> stored;
    // The buffer takes one key byte more than the result, so an entry of 8 bytes is seen as too
    // long and the key stays empty.
    if (items.GetDataPos().Get(path, stored, sizeof stored.mKeyString) != 0 && stored.Length() <= 7) key = stored;
    return key;
}

void ScriptStep::SetFileReferenceKey(const DBCatalogItemList& items, const HBSerialKey<7>& key) {
    HBKey<HBAbstractKey::kMaxLength> path;
    // An empty key removes the reference: the flag goes and the stored entry is deleted. No
    // parameter key is issued just for that.
    if (key.IsEmpty()) {
        SetFlag(kHasFileReference, false);
        if (!mParamKey.IsEmpty()) {
            path.Concat(mParamKey, KFileReferences);
            items.GetDataPos().Delete(path);
        }
        return;
    }
    SetFlag(kHasFileReference, true);
    MakeParamKey(items);
    path.Concat(mParamKey, KFileReferences);
    items.GetDataPos().Put(path, key);
}

void ScriptStep::GetPrintSpec(const DBCatalogItemList& items, PrintSettingsCommon& settings) const {
    // When nothing is stored the settings object is left alone, so values the caller put there
    // beforehand act as the defaults.
    if (!HasFlag(kHasSettings) || mParamKey.IsEmpty()) return;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(mParamKey, KPrintSettings);
    HBCharIStream stream(items.GetDataPos(), path);
    if (stream.Kind() == HBCharIStreamBuffer::kAbsent) return;
    settings.Read(stream);
}

void ScriptStep::GetPageFormatSpec(const DBCatalogItemList& items, PageFormatCommon& format) const {
    if (!HasFlag(kHasSettings) || mParamKey.IsEmpty()) return;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(mParamKey, KPageFormat);
    HBCharIStream stream(items.GetDataPos(), path);
    // kHasSettings is shared by several kinds of settings, so it can be set while this entry is
    // absent. Print settings, page format and import order each have their own leaf key.
    if (stream.Kind() == HBCharIStreamBuffer::kAbsent) return;
    format.Read(stream);
}

bool ScriptStep::HasAnyProperty(const DBCatalogItemList& items) const {
    if (mParamKey.IsEmpty()) return false;
    return items.GetDataPos().Get(mParamKey) != 0;
}

bool ScriptStep::HasProperty(const DBCatalogItemList& items, const HBAbstractKey& leaf) const {
    if (mParamKey.IsEmpty()) return false;
    HBPosition& data = items.GetDataPos();
    if (data.Get(mParamKey) == 0) return false;
    // A second position does the walking, because the probes move the items' own one.
    HBPosition below;
    if (!below.GetAnchor(data, mParamKey)) return false;
    below.GetBegin();
    HBKey<HBAbstractKey::kMaxLength> entry;
    NullBlobProxy nothing;
    // The probes go through the items' node, so the walk keeps its place.
    while (below.GetNext(entry, nothing) != HBPosition::kNoEntry) {
        if (entry.Length() < 3) continue;  // the one-byte key words hold no indexed items
        HBKey<HBAbstractKey::kMaxLength> probe;
        // The walk gives the index part and the leaf is added to it, for instance parameter key,
        // index 2, KFormula. A path too long to join is passed over. One hit is enough, whatever
        // its index.
        if (probe.Concat(mParamKey, entry, leaf) && data.Get(probe) != HBPosition::kNoEntry) return true;
    }
    return false;
}

// Does nothing once a key exists, so items already stored stay reachable. The key can still be
// empty afterwards, when the issued one is longer than 5 bytes; SetProfile and SetImportSpec test
// for that before they build a path.
void ScriptStep::MakeParamKey(const DBCatalogItemList& items) {
    if (!mParamKey.IsEmpty()) return;
    // The key is issued into a wide buffer and kept only when it fits the record.
    HBKey<HBAbstractKey::kMaxLength> key;
    key = KNull;
    items.MakeDataKey(key);
    if (key.Length() <= 5) mParamKey = key;
}

bool ScriptStep::Write(SwapOStream& stream) const {
    // Only the key's own bytes: the rest of the storage is written as zero, so no stale
    // memory reaches a file.
    unsigned char head[20] = {};
    // The length byte is capped at 5 so that the copy stays within the six bytes reserved for the
    // key.
    const unsigned keyLength = std::min(5u, unsigned(mParamKey.mKeyString[0]));
    std::memcpy(head, mParamKey.mKeyString, keyLength + 1u);
    head[0] = static_cast<unsigned char>(keyLength);
    // The inline block starts at offset 6 whatever the key length. A 2-byte key fills bytes 0 to 2
    // and leaves 3 to 5 zero. Together with the 8 bytes written after head this gives the 28 of
    // kStoredSize, on which ScriptStepList::Load bases its record count.
    std::memcpy(head + 6, mInlineKey, 14);
    stream.PutBytes(head, sizeof head);
    stream.PutSwapped(mStepID);
    stream.PutSwapped(mOption);
    return bool(stream.PutSwapped(mStepFlags));
}

// False means that the stream was already unusable on entry. A record that breaks off midway still
// returns true, and the next call is the one that reports false.
bool ScriptStep::Read(SwapIStream& stream) {
    if (!stream.GetIStream()) return false;
    // A record that ends early leaves its unread fields zero.
    unsigned char head[20] = {};
    stream.GetIStream().read(reinterpret_cast<char*>(head), sizeof head);
    std::memcpy(mParamKey.mKeyString, head, 6);
    if (mParamKey.mKeyString[0] > 5) mParamKey = KNull;  // a length beyond the storage is no key
    std::memcpy(mInlineKey, head + 6, 14);
    mStepID = 0;
    mOption = 0;
    mStepFlags = 0;
    // Each field is read only while the stream is good, so the fields after a break keep the zeros
    // assigned above. The state word is not part of the record.
    if (stream.GetIStream()) stream.GetSwapped(mStepID);
    if (stream.GetIStream()) stream.GetSwapped(mOption);
    if (stream.GetIStream()) stream.GetSwapped(mStepFlags);
    return true;
}

bool ScriptStep::WriteForCustomMenu(SwapOStream& stream) const {
    stream.PutSwapped(mStepID);
    stream.PutSwapped(mOption);
    stream.PutSwapped(mStepFlags);
    // Unlike Write, this form stores only the key bytes in use, so its size varies: a 2-byte key
    // gives 8 + 1 + 2 + 14 = 25 bytes.
    const unsigned keyLength = std::min(5u, unsigned(mParamKey.mKeyString[0]));
    const unsigned char length = static_cast<unsigned char>(keyLength);
    stream.PutBytes(&length, 1);
    stream.PutBytes(mParamKey.mKeyString + 1, keyLength);
    return bool(stream.PutBytes(mInlineKey, 14));
}

bool ScriptStep::ReadForCustomMenu(SwapIStream& stream) {
    if (!stream.GetIStream()) return false;
    stream.GetSwapped(mStepID);
    stream.GetSwapped(mOption);
    stream.GetSwapped(mStepFlags);
    unsigned char key[6] = {};
    stream.Get(key, sizeof key);
    std::memcpy(mParamKey.mKeyString, key, 6);
    // The same rule as in Read: a length byte above 5 makes the key empty.
    if (mParamKey.mKeyString[0] > 5) mParamKey = KNull;
    stream.GetIStream().read(reinterpret_cast<char*>(mInlineKey), 14);
    return true;
}

// Checks the parameter key first, since every item is reached through it, and then the inline
// target according to the flags. The repairs below may clear flags in mStepFlags directly, because
// repair() sets the change mark.
bool ScriptStep::DoRecover(Task&, RecoverInfo& info, const DBCatalogItemList& items) {
    bool repaired = false;
    auto repair = [&] {
        // GetName knows only positive ids, so a switched-off step -87 is logged under the name of
        // step 87.
        const short id = mStepID < 0 ? static_cast<short>(-mStepID) : mStepID;
        info.mLog.Log(RecoverInfo::kLogTextGroup, 70ul, 8466, GetName(id, true));
        mStateFlags |= kChanged;
        repaired = true;
    };
    auto valid = [](const HBAbstractKey& key) { return key.IsValidSerialKey(); };
    HBSerialKey<5> unknown;
    unknown = KUnknown;

    // Once the key is emptied, the checks below find no items: the loop for step 87 is skipped and
    // GetFileReferenceKey returns an empty key.
    if (!mParamKey.IsEmpty() && !valid(mParamKey)) {
        mParamKey = KNull;
        repair();
    }
    if ((mStepID == 87 || mStepID == -87) && !mParamKey.IsEmpty()) {
        // This step has three field specs. Index 0 is the inline one, so a repair there also sets
        // kTargetField and the check after this block looks at it again.
        for (short i = 0; i <= 2; ++i) {
            DBFieldSpec spec;
            GetFieldSpec(items, spec, i);
            if (valid(spec.GetTableKey()) && valid(spec.GetFieldKey())) continue;
            spec.Set(unknown, unknown, 1);
            SetFieldSpec(items, spec, i);
            repair();
        }
    }
    if (HasFlag(kTargetField)) {
        DBFieldSpec spec;
        GetFieldSpec(spec);
        if (!valid(spec.GetTableKey()) || !valid(spec.GetFieldKey())) {
            // Rewrites all 14 bytes, since a field spec fills the whole block.
            PackFieldSpec(DBFieldSpec(), mInlineKey);
            mStepFlags &= ~kTargetField;
            repair();
        }
    }
    if (HasFlag(kTargetScript)) {
        if (HasFlag(kHasFileReference)) {
            const HBSerialKey<7> file = GetFileReferenceKey(items);
            if (!file.IsEmpty() && !valid(file)) {
                HBSerialKey<7> unknownFile;
                unknownFile = KUnknown;
                SetFileReferenceKey(items, unknownFile);
                // The script target is dropped together with its bad file reference. Bits 0
                // changes the inline key without setting a target flag.
                SetInlineKey(unknown, 0);
                // Cleared after the calls above, because SetFileReferenceKey sets
                // kHasFileReference again for any key that is not empty.
                mStepFlags &= ~(kHasFileReference | kTargetScript);
                repair();
            }
        }
        // Tested again because the branch above may just have cleared the flag; otherwise one step
        // would be repaired twice for the same cause.
        if (HasFlag(kTargetScript) && !valid(GetInlineKey())) {
            SetInlineKey(unknown, 0);
            mStepFlags &= ~kTargetScript;
            repair();
        }
    }
    if (HasFlag(kHasFileReference)) {
        const HBSerialKey<7> file = GetFileReferenceKey(items);
        if (!valid(file)) {
            HBSerialKey<7> unknownFile;
            unknownFile = KUnknown;
            SetFileReferenceKey(items, unknownFile);
            mStepFlags &= ~kHasFileReference;
            repair();
        }
    }
    if (HasFlag(kTargetObject)) {
        // GetInlineKey turns a bad length into an empty key, and an empty target is accepted here.
        // That is why the raw length byte is tested too: with a length byte of 9, target alone
        // would look merely empty.
        const HBSerialKey<5> target = GetInlineKey();
        // A length beyond the block's 5 key bytes is no key either.
        if ((mInlineKey[0] > 5 || !target.IsEmpty()) && (mInlineKey[0] > 5 || !valid(target))) {
            SetInlineKey(unknown, 0);
            mStepFlags &= ~kTargetObject;
            repair();
        }
    }
    return repaired;
}

void ScriptStep::GetApplicableOptions(short id, uint32_t& mask, bool adjusted) {
    mask = 0;
    // A negative id gets mask 0 here; the member overload is the one that drops the sign first.
    if (id < 1 || id > kLastStepID) return;
    mask = sFlagsTable[id];
    if (!adjusted) return;
    // Removes eight bits, among them 0x400000 and 0x80000000, which the lines below can add back,
    // so the order matters. Step 66 goes from 0x404000 to 0x4000, step 35 from 0x20000A2 to
    // 0x24000A2, and step 119 from 0x4000 to 0x80004000.
    mask &= 0x631FFBFFu;
    if (id == 35) mask |= 0x400000u;
    if (id == 74) mask |= 0x2020300u;
    if (id == 119 || id == 121 || id == 123 || id == 124) mask |= 0x80000000u;
}

uint32_t ScriptStep::GetApplicableOptions() const {
    // Negated as int, so that even -32768 has a positive counterpart and fails the range test.
    const int id = mStepID < 0 ? -int(mStepID) : int(mStepID);
    return id >= 1 && id <= kLastStepID ? sFlagsTable[id] : 0;
}

unistring ScriptStep::GetName(short id, bool inScript) {
    // Id 153 has a name but no option mask. Zero, negative and larger ids get the untitled text,
    // so callers have to remove the sign of a switched-off step themselves.
    if (id >= 1 && id <= kLastNamedStepID) {
        if (id == 62 && !inScript) return DBResource::GetResourceString(kEngineGroup, kOutsideScriptText, 1);
        return DBResource::GetResourceString(kNameGroup, static_cast<unsigned long long>(id), 1);
    }
    return DBResource::GetResourceString(kEngineGroup, kUntitledText, 1);
}

}  // namespace Quarn

// ---- import and export settings ----

#include "QXScript/Profiles/QXImportOptions.h"
#include "QXScript/Profiles/QXTranslationProfile.h"

namespace Quarn {

std::unique_ptr<QXTranslationProfile> ScriptStep::GetProfile(const DBCatalogItemList& items) const {
    if (!HasFlag(kHasProfile) || mParamKey.IsEmpty()) return nullptr;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(mParamKey, KProfile);
    std::unique_ptr<QXTranslationProfile> profile = QXTranslationProfile::Create(items.GetDataPos(), path);
    // Create works from the profile entry alone; this second pass lets the profile fetch the parts
    // kept among the step's other items.
    if (profile) profile->Read(items, *this);
    return profile;
}

QuadChar ScriptStep::GetProfileType(const DBCatalogItemList& items) const {
    const int id = mStepID < 0 ? -int(mStepID) : int(mStepID);
    if (!HasFlag(kHasProfile)) return id == 36 ? QXTranslationData::FTNone : QXTranslationData::FTAllAvailable;
    // With the flag set but no parameter key there is nothing to look up, and step 36 gets the
    // general type here as well.
    if (mParamKey.IsEmpty()) return QXTranslationData::FTAllAvailable;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(mParamKey, KProfile);
    return QXTranslationProfile::GetFileType(items.GetDataPos(), path);
}

bool ScriptStep::SetProfile(const DBCatalogItemList& items, const QXTranslationProfile& profile) {
    MakeParamKey(items);
    if (mParamKey.IsEmpty()) return false;
    HBKey<HBAbstractKey::kMaxLength> path;
    if (!path.Concat(mParamKey, KProfile)) return false;
    {
        // The inner block ends the stream's life before the profile writes its own items through
        // the same position.
        HBCharOStream stream(items.GetDataPos(), path);
        stream.Put(profile.GetFileType());
        if (!profile.Write(stream) || !stream.Flush()) return false;
    }
    // Set only after the stream was flushed, so a failed store does not announce a profile. The
    // parameter key already exists when the profile gets the step to write its remaining parts.
    SetFlag(kHasProfile, true);
    profile.Write(items, *this);
    return true;
}

void ScriptStep::GetImportSpec(const DBCatalogItemList& items, QXImportOptions& options) const {
    // Without stored settings the options keep the values the caller gave them.
    if (!HasFlag(kHasSettings) || mParamKey.IsEmpty()) return;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(mParamKey, KImportOrder);
    options.Read(items.GetDataPos(), path);
}

bool ScriptStep::SetImportSpec(const DBCatalogItemList& items, const QXImportOptions& options) {
    MakeParamKey(items);
    if (mParamKey.IsEmpty()) return false;
    HBKey<HBAbstractKey::kMaxLength> path;
    // The flag follows only on success; a parameter key issued above remains even if the write
    // fails.
    if (!path.Concat(mParamKey, KImportOrder) || !options.Write(items.GetDataPos(), path)) return false;
    SetFlag(kHasSettings, true);
    return true;
}

void ScriptStep::SetInlineKeyBytes(const HBAbstractKey& key) {
    std::memset(mInlineKey, 0, sizeof mInlineKey);
    // The length byte plus at most 13 key bytes fill the 14-byte block exactly. GetInlineKey reads
    // back keys of up to 5 bytes only; longer ones have to be taken from GetInlineBlock.
    if (key.Length() < sizeof mInlineKey) std::memcpy(mInlineKey, key.Bytes(), key.Length() + 1u);
}

}  // namespace Quarn

/*
 * Loads and stores trigger records with their parameter calculation, and fills a cache from an
 * owner's item nodes. ScriptTriggerCache::Read gathers the item keys, has ScriptTrigger::Read
 * decode each item it can open, and files the result by event for FindTrigger.
 * ScriptTrigger::Write puts the record out in the order Read takes it (event, two keys, mode
 * flags, auxiliary word, extra length, extra bytes), so a change to one needs the same change to
 * the other.
 */
#include "QXLayout/Objects/ScriptTrigger.h"

#include <algorithm>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {
// A parameter stored as text is parsed in no particular occurrence, as a text result.
constexpr unsigned long kParameterFlags = 1;
}  // namespace

ScriptTrigger::ScriptTrigger() = default;

ScriptTrigger::~ScriptTrigger() = default;

// The bits are packed, not 1 << mode: mode 3 gives 0x4, not 0x8. Mode 2 and unknown modes give 0,
// which makes FiresInMode false even when all flags are set.
uint32_t ScriptTrigger::ModeBit(int mode) {
    switch (mode) {
        case 0: return kModeBit0;
        case 1: return kModeBit1;
        case 3: return kModeBit3;
        default: return 0;
    }
}

bool ScriptTrigger::FiresInMode(int mode) const { return (mModeFlags & ModeBit(mode)) != 0; }

// A length above the limit is refused before anything changes. The copy is finished before the old
// block is released, so bytes may point into the block held now; with length 0 bytes is not read.
bool ScriptTrigger::SetExtraData(const unsigned char* bytes, uint16_t length) {
    if (length > kMaxExtraLength) return false;
    if (length == 0) {
        mExtraData.reset();
    } else {
        auto block = std::make_unique<unsigned char[]>(length);
        std::copy(bytes, bytes + length, block.get());
        mExtraData = std::move(block);
    }
    mExtraLength = length;
    return true;
}

void ScriptTrigger::SetParameterText(std::unique_ptr<Text> text) { mParameterText = std::move(text); }

bool ScriptTrigger::Read(HBPosition& item, const DBFileUser& fileUser, const Locale& locale, bool withText) {
    {
        HBCharIStream in(item, KValue);
        if (!in) return false;
        uint16_t event = 0;
        in.GetSwapped(event);
        // A stored 108 becomes 110 here, so Write later stores 110 and the cache files the trigger
        // under 110.
        mEventID = event == kViewChangeOld ? kViewChange : event;
        // Keys of more than 5 bytes are cut, and fail the stream.
        in.Get(mFileKey.mKeyString, sizeof mFileKey.mKeyString);
        in.Get(mScriptKey.mKeyString, sizeof mScriptKey.mKeyString);
        in.GetSwapped(mModeFlags);
        in.GetSwapped(mAuxWord);
        uint16_t length = 0;
        in.GetSwapped(length);
        if (!in) return false;
        if (length > kMaxExtraLength) return false;
        // The old block goes before the new one is read, so a short read leaves no block and
        // length 0, not old bytes beside a new length.
        mExtraData.reset();
        mExtraLength = 0;
        if (length != 0) {
            auto block = std::make_unique<unsigned char[]>(length);
            if (!in.GetBytes(block.get(), length)) return false;
            mExtraData = std::move(block);
            mExtraLength = length;
        }
        if (!in) return false;
    }
    mParameterCalc = DBCalcFormula::Get(fileUser, item, KParameter);
    if (withText) {
        if (!mParameterText) mParameterText = std::make_unique<Text>();
        HBSerialKey<5> table{std::in_place, 0};
        DBCalcFormula::Get(item, KParameter, *mParameterText, table, fileUser.GetTableAliasCatalog(), locale);
    }
    return true;
}

bool ScriptTrigger::Write(HBPosition& item, const DBFileUser& fileUser, const Locale& locale) const {
    bool good;
    {
        HBCharOStream out(item, KValue);
        out.PutSwapped(mEventID);
        for (const HBSerialKey<5>* key : {&mFileKey, &mScriptKey}) {
            // A key goes out as one length byte and then its bytes, taken from Bytes() + 1: a key
            // of length 3 takes 4 bytes in the record.
            const unsigned length = std::min(key->Length(), 5u);
            out.PutSwapped(static_cast<uint8_t>(length));
            out.PutBytes(key->Bytes() + 1, length);
        }
        out.PutSwapped(mModeFlags);
        out.PutSwapped(mAuxWord);
        // mExtraLength is public and could be set without a block, so the stored length is 0
        // unless a block is held.
        const uint16_t length = mExtraData ? mExtraLength : 0;
        out.PutSwapped(length);
        if (length != 0) out.PutBytes(mExtraData.get(), length);
        good = bool(out) && out.Flush();
    }
    // A parameter that could not be stored is reported: the caller was not told it saved.
    if (good && mParameterText) {
        HBSerialKey<5> anyOccurrence;
        anyOccurrence = KUnknown;
        good = DBCalcFormula::Set(item, KParameter, *mParameterText, anyOccurrence, fileUser.GetTableAliasCatalog(),
                                  locale, kParameterFlags) == 0;
    }
    return good;
}

ScriptTriggerCache::ScriptTriggerCache(bool withText) : mWithText(withText) {}

ScriptTriggerCache::~ScriptTriggerCache() = default;

void ScriptTriggerCache::Read(HBPosition& owner, const HBAbstractKey& keyWord, const DBFileUser& fileUser,
                              const Locale& locale) {
    mTriggers.clear();
    HBPosition node;
    if (!node.GetAnchor(owner, keyWord)) return;
    unsigned char count[3];
    uint32_t size = 0;
    // The count just gates the read: it must be two bytes and not zero, but the number of items
    // found is not compared with it.
    if (node.Get(KCount, count, size, sizeof count) != HBPosition::kValue || size != 2) return;
    if (count[0] == 0 && count[1] == 0) return;
    HBPosition items;
    if (!items.GetAnchor(node, KItems)) return;
    HBKey<HBAbstractKey::kMaxLength> key;
    NullBlobProxy nothing;
    items.GetBegin();
    std::vector<HBKey<HBAbstractKey::kMaxLength>> keys;
    int found;
    while ((found = items.GetNext(key, nothing)) != HBPosition::kNoEntry) {
        if (found == HBPosition::kNode) keys.push_back(key);
    }
    for (const auto& itemKey : keys) {
        HBPosition item;
        if (!item.GetAnchor(items, itemKey)) continue;
        auto trigger = std::make_unique<ScriptTrigger>();
        if (!trigger->Read(item, fileUser, locale, mWithText)) continue;
        // std::move is only a cast here, so the event is read before the assignment empties
        // trigger. An earlier trigger under the same event is destroyed by it.
        mTriggers[static_cast<int16_t>(trigger->mEventID)] = std::move(trigger);
    }
}

// Narrows the event as Read does when filing, so events above 32767 still match. The pointer holds
// until the next Read or the end of the cache.
ScriptTrigger* ScriptTriggerCache::FindTrigger(uint16_t eventID) const {
    const auto it = mTriggers.find(static_cast<int16_t>(eventID));
    return it == mTriggers.end() ? nullptr : it->second.get();
}

}  // namespace Quarn

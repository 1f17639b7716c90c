/*
 * Loads and stores the preferences record through streams opened on a position and key path. Read
 * and Write go through the fields in the same order, and nothing in the stored bytes names a
 * field, so a change to one must be matched in the other. SetDefaults gives both the constructor's
 * starting state and Read's fallback.
 */
#include "DBEngine/Sessions/DocumentPrefs.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Streams/HBCharStreams.h"

namespace Quarn {
namespace {

// A stored key: its length byte and at most 5 key bytes.
constexpr unsigned short kKeyField = 6;

}  // namespace

void DocumentPrefs::SetDefaults() {
    mFlags = kDefaultFlags;
    mSmallValue = 1;
    mSwitch = true;
    mOpenScript = KNull;
    mCloseScript = KNull;
    mOpenLayout = KIndex;
    mFirstCount = 1;
    mSecondCount = 0;
}

bool DocumentPrefs::Read(HBPosition& position, const HBAbstractKey& path) {
    HBStackIStream<DocumentPrefs> stream(position, path);
    // An absent record is turned into a stream failure so that it takes the same way out as a
    // short one.
    if (stream.Kind() == HBCharIStreamBuffer::kAbsent) stream.ForceFailure();
    if (stream.good()) {
        stream.GetSwapped(mFlags);
        uint8_t small = 0, flag = 0;
        stream.GetSwapped(small);
        stream.GetSwapped(flag);
        mSmallValue = small;
        mSwitch = flag != 0;
        stream.Get(mOpenScript.mKeyString, kKeyField);
        stream.Get(mCloseScript.mKeyString, kKeyField);
        stream.Get(mOpenLayout.mKeyString, kKeyField);
        stream.GetSwapped(mFirstCount);
        stream.GetSwapped(mSecondCount);
    }
    // A key read whole must also be a sound key.
    const bool keysSound = mOpenScript.IsEmpty() || mOpenScript.IsValid();
    if (!stream.good() || !keysSound || !(mCloseScript.IsEmpty() || mCloseScript.IsValid()) ||
        !(mOpenLayout.IsEmpty() || mOpenLayout.IsValid())) {
        // The fields were overwritten in place while reading, so all are reset here; one bad key
        // discards good flags and counts too.
        SetDefaults();
        return false;
    }
    return true;
}

void DocumentPrefs::Write(HBPosition& position, const HBAbstractKey& path) const {
    HBStackOStream<DocumentPrefs> stream(position, path);
    stream.PutSwapped(mFlags);
    // The mask drops the higher bits: 300 is stored as 44 and reads back as 44.
    stream.PutSwapped(static_cast<uint8_t>(mSmallValue & 0xFF));
    stream.PutSwapped(static_cast<uint8_t>(mSwitch ? 1 : 0));
    for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&mOpenScript),
                                     static_cast<const HBAbstractKey*>(&mCloseScript),
                                     static_cast<const HBAbstractKey*>(&mOpenLayout)})
        stream.PutBytes(key->Bytes(), key->Length() + 1u);
    stream.PutSwapped(mFirstCount);
    stream.PutSwapped(mSecondCount);
    stream.Flush();
}

}  // namespace Quarn

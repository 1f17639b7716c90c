#pragma once
// The stored script triggers of a layout or of one layout object: each binds an event to
// a script (a file reference and a script key), with an optional parameter calculation,
// the window modes it fires in and an opaque extra block. An owner's triggers are read
// together into a cache keyed by event.
//
// Below the owner's node, under KScriptTriggers:
//   KCount                 the number of triggers, 2 bytes
//   KItems/<16-bit key>    one node per trigger
//     KValue               the trigger record
//     KParameter           the parameter calculation, when there is one

#include <cstdint>
#include <map>
#include <memory>

#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCalcFormula;
class DBFileUser;
class HBPosition;
class Locale;
class Text;

class ScriptTrigger {
public:
    // Object events.
    static constexpr uint16_t kEnterObject = 1;
    static constexpr uint16_t kExitObject = 2;
    static constexpr uint16_t kModifyObject = 3;
    static constexpr uint16_t kSaveObject = 4;
    static constexpr uint16_t kObjectKeystroke = 5;
    static constexpr uint16_t kSaveObjectLate = 6;
    // Layout events.
    static constexpr uint16_t kLayoutLoad = 101;
    static constexpr uint16_t kLayoutKeystroke = 102;
    static constexpr uint16_t kRecordLoad = 103;
    // Kept and found like the others; nothing in this system raises them.
    static constexpr uint16_t kReserved104 = 104;
    static constexpr uint16_t kReserved105 = 105;
    static constexpr uint16_t kModeEnter = 106;
    static constexpr uint16_t kModeExit = 107;
    static constexpr uint16_t kViewChangeOld = 108;  // read as kViewChange
    static constexpr uint16_t kLayoutExit = 109;
    static constexpr uint16_t kViewChange = 110;

    // Mode bits of mModeFlags, for the window modes 0, 1 and 3.
    static constexpr uint32_t kModeBit0 = 0x1;
    static constexpr uint32_t kModeBit1 = 0x2;
    static constexpr uint32_t kModeBit3 = 0x4;

    // The largest extra block a record may carry.
    static constexpr uint16_t kMaxExtraLength = 999;

    // Event 0, empty keys, no parameter, modes 1, no extra block.
    ScriptTrigger();
    ScriptTrigger(const ScriptTrigger&) = delete;
    ScriptTrigger& operator=(const ScriptTrigger&) = delete;
    virtual ~ScriptTrigger();

    // Reads one trigger from its item node: true when the record was read whole with an
    // extra block below 1000 bytes. A parameter that cannot be loaded leaves none. With
    // text the parameter's text is read too.
    bool Read(HBPosition& item, const DBFileUser& fileUser, const Locale& locale, bool withText);
    // Writes the record, and the parameter when the trigger holds its text; true when
    // both were stored.
    virtual bool Write(HBPosition& item, const DBFileUser& fileUser, const Locale& locale) const;

    // Whether the trigger fires in a window mode (0, 1 and 3 have bits; others never fire).
    bool FiresInMode(int mode) const;
    static uint32_t ModeBit(int mode);

    // The extra block (kept as read, written back unchanged); false and no change when it
    // is longer than kMaxExtraLength.
    bool SetExtraData(const unsigned char* bytes, uint16_t length);
    const unsigned char* GetExtraData() const { return mExtraData.get(); }
    void SetParameterText(std::unique_ptr<Text> text);

    uint16_t mEventID = 0;
    HBSerialKey<5> mFileKey{std::in_place, 0};
    HBSerialKey<5> mScriptKey{std::in_place, 0};
    RefCountedObjPtr<DBCalcFormula> mParameterCalc;
    std::unique_ptr<Text> mParameterText;
    uint32_t mModeFlags = kModeBit0;
    uint32_t mAuxWord = 0;
    uint16_t mExtraLength = 0;

private:
    std::unique_ptr<unsigned char[]> mExtraData;
};

class ScriptTriggerCache {
public:
    explicit ScriptTriggerCache(bool withText = false);
    ScriptTriggerCache(const ScriptTriggerCache&) = delete;
    ScriptTriggerCache& operator=(const ScriptTriggerCache&) = delete;
    virtual ~ScriptTriggerCache();

    // Reads the triggers stored under the key word below the owner's node. A missing node,
    // a count that is missing, malformed or 0, or no items leave the cache empty; a trigger
    // that cannot be read is skipped, and of two with one event the later stays.
    void Read(HBPosition& owner, const HBAbstractKey& keyWord, const DBFileUser& fileUser, const Locale& locale);
    // The trigger of an event, or null; the cache keeps it.
    ScriptTrigger* FindTrigger(uint16_t eventID) const;

    bool WithText() const { return mWithText; }
    size_t Size() const { return mTriggers.size(); }
    const std::map<int16_t, std::unique_ptr<ScriptTrigger>>& Triggers() const { return mTriggers; }

private:
    std::map<int16_t, std::unique_ptr<ScriptTrigger>> mTriggers;
    bool mWithText;
};

}  // namespace Quarn

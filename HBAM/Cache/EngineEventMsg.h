#pragma once
// Storage and connection events (damaged pages, forced closes, failed exchanges) posted
// to the queue a receiver registered in HBEngine::mEventQueue; dropped when none is.

#include <cstdint>

#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class HBFile;

class EngineEventMsg : public Msg {
public:
    EngineEventMsg(long code, const unistring& text) : Msg(code), mText(text) {}

    uint32_t mValue = 0;
    uint32_t mSecondValue = 0;
    int32_t mFileSerialNumber = 0;
    uint32_t mValues[3] = {};
    unistring mText;
    unistring mTexts[3];
    unistring mFileName;
    unistring mPathType;
    unistring mPathDirectory;
    unistring mPathName;
};

// An event about one node of a file, carrying the node's key (a damaged node).
class EngineEventKeyMsg : public EngineEventMsg {
public:
    EngineEventKeyMsg(long code, const unistring& text, const HBAbstractKey& key) : EngineEventMsg(code, text) {
        mKey = key;
    }

    HBKey<HBAbstractKey::kMaxLength> mKey;
};

struct EngineEventSender {
    // Event with one value (connection events).
    static void Send(long code, unsigned long value);
    // Event about a file, with three values.
    static void Send(long code, const HBFile& file, unsigned long first, unsigned long second, unsigned long third);
};

// Event codes.
// kEventStaleJournal: an open set aside a journal that did not belong to its file.
enum : long { kEventConnectionFailed = 10, kEventForcedClose = 50, kEventKeepAliveFailed = 51, kEventStaleJournal = 58 };

}  // namespace Quarn

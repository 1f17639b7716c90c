/*
 * Turns event messages from the storage engine into log lines on a thread of its own. The
 * constructor offers the thread's queue to the engine, Main takes messages from it until a drain
 * message has come and the queue is empty, and the destructor withdraws the queue and handles what
 * is left. Both loops pass messages to Handle, which looks the event code up in a fixed table and,
 * for messages that carry a key, adds a description of the damaged area. The logger is used up to
 * the end of the destructor, so it must outlive the thread object.
 */
#include "DBEngine/Sessions/DamagedFileLog.h"

#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {
namespace {

// What an event's entry carries.
enum class Params { kFirst, kFirstSecond, kFirstSecondThird, kSecondThird, kEmptyText };
constexpr int kFirstNumber = -1;  // the event number is the message's first number

// One row ties an event code to its text, the number logged with it and the choice of event values
// passed as parameters. The parameters chosen have to fit what the text expects.
struct EventEntry {
    long code;
    unsigned long textId;
    int eventNumber;
    Params params;
    bool flush;
};

// Codes must be unique, since the search stops at the first match, but texts may be shared: 61 and
// 83 both use text 15 and differ in their event number.
constexpr EventEntry kEvents[] = {
    {60, 14, 8430, Params::kFirstSecond, false},
    {61, 15, 8431, Params::kFirstSecond, false},
    {62, 16, 8432, Params::kFirst, false},
    {63, 17, 8433, Params::kFirstSecond, false},
    {64, 18, 8434, Params::kFirstSecond, false},
    {65, 19, 8435, Params::kFirst, false},
    {66, 20, 8436, Params::kFirstSecond, false},
    {67, 21, 8437, Params::kFirstSecond, false},
    {68, 22, 8438, Params::kFirstSecond, false},
    {69, 23, 8439, Params::kFirst, false},
    {70, 24, 8440, Params::kFirst, false},
    {71, 25, 8441, Params::kFirstSecond, false},
    {72, 26, 8442, Params::kFirstSecond, false},
    {73, 27, 8443, Params::kFirst, false},
    {74, 28, 8444, Params::kFirstSecond, false},
    {75, 29, 8445, Params::kEmptyText, false},
    {80, 38, 8450, Params::kFirstSecondThird, false},
    {81, 39, 8451, Params::kFirst, false},
    {82, 40, 8452, Params::kFirst, false},
    {83, 15, 8453, Params::kFirstSecond, false},
    {84, 41, 0, Params::kFirst, true},
    {85, 42, 8455, Params::kFirst, false},
    {86, 43, 0, Params::kFirst, true},
    {90, 30, 0, Params::kFirst, true},
    {91, 31, 0, Params::kFirst, true},
    {92, 32, kFirstNumber, Params::kSecondThird, true},
    {93, 33, 1, Params::kFirstSecond, true},
    {94, 34, kFirstNumber, Params::kFirst, true},
    {95, 35, 0, Params::kFirst, true},
    {96, 36, 0, Params::kFirst, true},
    {97, 37, 0, Params::kFirst, true},
};

// Null for a code without a row; Handle then writes no event entry but can still describe the key.
const EventEntry* FindEvent(long code) {
    for (const EventEntry& entry : kEvents)
        if (entry.code == code) return &entry;
    return nullptr;
}

// Catalog names (engine text group 149) of the areas named by a key's first sub-key.
struct AreaName {
    DBKeyWord word;
    unsigned long id;
};

constexpr unsigned long kCatalogNameGroup = 149;
constexpr unsigned long kFileStatusText = 46;
constexpr unsigned long kAccessText = 45;
constexpr unsigned long kDescriptionText = 44;

const AreaName kAreas[] = {
    {KLayoutDefs, 1}, {KScriptDefs, 2}, {KValueLists, 3}, {KFontList, 4},
    {KLibrary, 9},    {KFileReferences, 10}, {MakeKeyWord(64), 11}, {MakeKeyWord(65), 12},
    {KGlobalFunctions, 17},
};

// The parts of a table the log names, by the second sub-key of a base table's key.
const AreaName kTableParts[] = {
    {KCatalog, 47}, {KLibrary, 48}, {KIndex, 49}, {KItems, 50}, {KGlobal, 51}, {KMasterList, 52},
};

unistring Text(unsigned long group, unsigned long id) { return DBResource::GetResourceString(group, id, 1); }

// Going through unsigned char keeps a negative char from being sign-extended: byte 0xE9 becomes
// 0x00E9, not 0xFFE9.
unistring Ascii(const std::string& text) {
    unistring result;
    for (char c : text) result += static_cast<unsigned short>(static_cast<unsigned char>(c));
    return result;
}

}  // namespace

DamagedFileLogThread::DamagedFileLogThread(DBLogger& logger) : mLogger(logger) {
    if (HBEngine* engine = HBEngine::sEngine) {
        MsgQ* none = nullptr;
        // The exchange succeeds only while the engine has no queue, so one already installed is
        // never displaced, and mRegistered records whether there is anything to give back.
        mRegistered = engine->mEventQueue.compare_exchange_strong(none, mMsgQ);
    }
}

DamagedFileLogThread::~DamagedFileLogThread() {
    // The queue is withdrawn before the loop below, so that the engine no longer finds it there
    // while the rest is emptied.
    Unregister();
    // Events that reached the queue after the thread had drained it still get their entry.
    while (Msg* message = mMsgQ->TryGetMsg()) {
        std::unique_ptr<Msg> owned(message);
        if (message->GetMsgCode() != kDrainMessage) Handle(*message);
    }
}

void DamagedFileLogThread::Unregister() {
    if (!mRegistered) return;
    mRegistered = false;
    if (HBEngine* engine = HBEngine::sEngine) {
        MsgQ* mine = mMsgQ;
        // Clears the pointer only if it still holds this thread's queue; a queue installed by
        // another party stays.
        engine->mEventQueue.compare_exchange_strong(mine, nullptr);
    }
}

void DamagedFileLogThread::Main() {
    bool draining = false;
    for (;;) {
        // Until the drain message arrives the thread waits for work; afterwards it only takes what
        // is already queued, and the first null ends it.
        Msg* message = draining ? mMsgQ->TryGetMsg() : mMsgQ->GetMsg();
        if (!message) return;
        std::unique_ptr<Msg> owned(message);
        if (message->GetMsgCode() == kDrainMessage) {
            draining = true;
            continue;
        }
        Handle(*message);
    }
}

void DamagedFileLogThread::Handle(const Msg& message) {
    const auto* event = dynamic_cast<const EngineEventMsg*>(&message);
    if (!event) return;
    if (const EventEntry* entry = FindEvent(event->GetMsgCode())) {
        const long long first = event->mValues[0], second = event->mValues[1], third = event->mValues[2];
        // For code 92 with values 5, 7 and 9, the entry gets number 5 and parameters 7 and 9. Code
        // 94 uses its first value twice, as number and as parameter.
        const int number = entry->eventNumber == kFirstNumber ? static_cast<int>(event->mValues[0]) : entry->eventNumber;
        switch (entry->params) {
            case Params::kFirst: mLogger.Log(kLogGroup, entry->textId, number, first); break;
            case Params::kFirstSecond: mLogger.Log(kLogGroup, entry->textId, number, first, second); break;
            case Params::kFirstSecondThird: mLogger.Log(kLogGroup, entry->textId, number, first, second, third); break;
            case Params::kSecondThird: mLogger.Log(kLogGroup, entry->textId, number, second, third); break;
            case Params::kEmptyText: mLogger.Log(kLogGroup, entry->textId, number, unistring()); break;
        }
        if (entry->flush) mLogger.GetOStream().flush();
    }
    // Tested apart from the table lookup, so a keyed event can yield two entries, or just the
    // description, logged with number 0.
    if (const auto* keyed = dynamic_cast<const EngineEventKeyMsg*>(event)) {
        const unistring description = DescribeKey(keyed->mKey);
        if (!description.empty()) mLogger.Log(kLogGroup, kDescriptionText, 0, description);
    }
}

unistring DamagedFileLogThread::DescribeKey(const HBAbstractKey& key) {
    HBKey<HBAbstractKey::kMaxLength> first{std::in_place, 0}, second{std::in_place, 0};
    key.Extract(first, 1);
    key.Extract(second, 2);
    if (first.IsEmpty()) return unistring();
    if (first == KStatus || first == KBegin) return Text(kLogGroup, kFileStatusText);
    for (const AreaName& area : kAreas)
        if (first == area.word) return Text(kCatalogNameGroup, area.id);
    if (first == KAccess) return Text(kLogGroup, kAccessText);
    if (first == KCatalog) {
        if (second == KTables) return Text(kCatalogNameGroup, 6);
        if (second == KAliases) return Text(kCatalogNameGroup, 7);
        if (second == KRelations) return Text(kCatalogNameGroup, 8);
        return unistring();
    }
    // A base table's first sub-key carries its number, which goes between the two texts: value 129
    // with KIndex gives text 6 of the catalog names, then " (129) ", then text 49 of the log
    // group. A second sub-key outside kTableParts leaves the area undescribed.
    if (DBTableAlias::IsBaseTable(first) && first.IsValidSerialKey()) {
        for (const AreaName& part : kTableParts) {
            if (second != part.word) continue;
            unistring text = Text(kCatalogNameGroup, 6);
            text += Ascii(" (" + std::to_string(first.GetSerialKeyValue()) + ") ");
            text += Text(kLogGroup, part.id);
            return text;
        }
    }
    return unistring();
}

}  // namespace Quarn

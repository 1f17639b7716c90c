// Stored script triggers: the input fills an owner's trigger node (the count, then items of
// an item key, a length and that many record bytes, or a value in place of a node), and the
// cache is read from it. Every trigger read has keys of at most five bytes and an extra
// block below 1000 bytes; written to a node of its own and read back, it holds the same
// members.
#include <cstdint>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using namespace Quarn::CatalogFuzz;
using StorageFuzz::Reader;

namespace {

const HBKey<3> kOwner(0x40);
const HBKey<3> kCopy(0x41);

bool SameTrigger(const ScriptTrigger& a, const ScriptTrigger& b) {
    if (a.mEventID != b.mEventID || a.mFileKey != b.mFileKey || a.mScriptKey != b.mScriptKey ||
        a.mModeFlags != b.mModeFlags || a.mAuxWord != b.mAuxWord || a.mExtraLength != b.mExtraLength)
        return false;
    for (unsigned i = 0; i < a.mExtraLength; ++i)
        if (a.GetExtraData()[i] != b.GetExtraData()[i]) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("triggers.qx7");
    static DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);

    HBPosition root;
    Check(root.SetAnchorToRoot(setting.file.get()));
    root.Delete(kOwner);
    root.Delete(kCopy);
    // SetAnchor answers whether it made the node; what matters is that it stands there.
    HBPosition owner, node, items;
    owner.SetAnchor(root, kOwner);
    node.SetAnchor(owner, KScriptTriggers);
    items.SetAnchor(node, KItems);
    Check(items.IsValid(false));
    Reader in{data, size};
    const std::string count = Bytes(in, 4);
    node.Put(KCount, count.data(), uint32_t(count.size()));
    while (in.More()) {
        const uint8_t high = in.Byte();
        const HBInt16Key item(static_cast<uint16_t>(high << 8 | in.Byte()));
        const uint8_t kind = in.Byte();
        std::string record;
        const unsigned length = kind & 0x80 ? 1000u + in.Byte() : in.Byte();
        for (unsigned i = 0; i < length && in.More(); ++i) record.push_back(char(in.Byte()));
        if (kind & 0x40) {
            items.Put(item, record.data(), uint32_t(record.size()));  // a value, not a node
        } else {
            HBPosition trigger;
            trigger.SetAnchor(items, item);
            if (!trigger.IsValid(false)) continue;  // the key holds a value of an earlier item
            trigger.Put(KValue, record.data(), uint32_t(record.size()));
        }
    }

    ScriptTriggerCache cache(in.size % 2 == 1);
    cache.Read(owner, KScriptTriggers, user, user.GetLocale());
    HBPosition copy;
    copy.SetAnchor(root, kCopy);
    Check(copy.IsValid(false));
    for (const auto& [event, trigger] : cache.Triggers()) {
        Check(trigger->mFileKey.Length() <= 5 && trigger->mScriptKey.Length() <= 5);
        Check(trigger->mExtraLength <= ScriptTrigger::kMaxExtraLength);
        Check(trigger->mEventID != ScriptTrigger::kViewChangeOld);
        Check(cache.FindTrigger(trigger->mEventID) == trigger.get());
        Check(event == static_cast<int16_t>(trigger->mEventID));
        ScriptTrigger plain;
        plain.mEventID = trigger->mEventID;
        plain.mFileKey = trigger->mFileKey;
        plain.mScriptKey = trigger->mScriptKey;
        plain.mModeFlags = trigger->mModeFlags;
        plain.mAuxWord = trigger->mAuxWord;
        Check(plain.SetExtraData(trigger->GetExtraData(), trigger->mExtraLength));
        Check(plain.Write(copy, user, user.GetLocale()));
        ScriptTrigger back;
        Check(back.Read(copy, user, user.GetLocale(), false));
        Check(SameTrigger(back, *trigger));
    }
    copy.Disassociate();
    items.Disassociate();
    node.Disassociate();
    owner.Disassociate();
    root.Disassociate();
    return 0;
}

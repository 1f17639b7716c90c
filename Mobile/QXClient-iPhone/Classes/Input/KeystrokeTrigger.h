#pragma once
// The held-back action of a keystroke trigger: the key typed, performed once the trigger's
// script lets it through. While the script runs, calculations read the keystroke from it.

#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class KeystrokeTrigger : public TriggerAction {
public:
    explicit KeystrokeTrigger(const unistring& keystroke) : mKeystroke(keystroke) {}
    const unistring& unistringValue() const { return mKeystroke; }
    DBError PerformAction(QXWindowModel& window) override;

private:
    unistring mKeystroke;
};

}  // namespace Quarn

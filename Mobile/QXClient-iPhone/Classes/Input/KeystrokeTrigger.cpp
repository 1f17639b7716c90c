#include "Mobile/QXClient-iPhone/Classes/Input/KeystrokeTrigger.h"

#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

DBError KeystrokeTrigger::PerformAction(QXWindowModel& window) {
    // The script let the key through: it is typed now, unless another trigger takes it.
    const unistring keystroke = mKeystroke;
    if (auto* active = dynamic_cast<ActiveObject*>(window.GetActiveObject()))
        if (!active->HandleKeystrokeTriggers(keystroke)) (void)active->HandleTextInput(keystroke);
    return 0;
}

}  // namespace Quarn

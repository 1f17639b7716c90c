/*
 * Builds the alert's buttons from what is offered and turns the index of the pressed one back into
 * an answer.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/FieldValidationHandler.h"

#include <optional>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Platform/UI/Texts.h"

namespace Quarn {

short FieldValidationHandler::PostAlert(const unistring& message, bool offerRevert, bool offerAccept) {
    using Platform::UI::LocalizedString;
    std::vector<std::string> others;
    if (offerAccept) others.push_back(LocalizedString("Cancel"));
    // Index 0 is the button passed apart from the others, so revert is 2 when "Cancel" comes
    // before it and 1 when it does not.
    const int revert = offerRevert ? int(others.size()) + 1 : -1;
    if (offerRevert)
        others.push_back(LocalizedString(!mRecordLevel ? "RevertField" : offerAccept ? "RevertRecord" : "Revert"));
    InputAlertView alert("", StringWithUnistring(message), LocalizedString(offerAccept ? "Allow" : "OK"), others);
    const int pressed = RunModalAlert(alert);
    if (pressed == revert) return kAnswerRevert;
    // Without an "Allow" button, index 0 is "OK" and must not count as accepting.
    if (!offerAccept) return 2;
    return pressed == 0 ? kAnswerAccept : 2;
}

}  // namespace Quarn

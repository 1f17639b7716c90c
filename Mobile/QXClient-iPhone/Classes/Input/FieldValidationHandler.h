#pragma once
// Asks the user, in a modal alert, what to do with a field value that fails its
// validation: accept it anyway, go back to the field, or revert.

#include "QXUserModel/DataEntry/DataEntryValidation.h"

namespace Quarn {

class FieldValidationHandler : public DataEntryValidationHandler {
public:
    using DataEntryValidationHandler::DataEntryValidationHandler;
    // The buttons, by index: without offerAccept "OK" (keep the failure), with it "Allow"
    // (accept) and "Cancel" (keep); with offerRevert then a revert button, named after
    // what is reverted. Answers 1 accept, 2 keep, 3 revert.
    short PostAlert(const unistring& message, bool offerRevert, bool offerAccept) override;
};

}  // namespace Quarn

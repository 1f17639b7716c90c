/*
 * Gives an error that carries no information yet the file user and field it concerns, hands it to
 * the handler when there is one, and supplies a handler that clears each error it receives.
 */
#include "DBEngine/Fields/DBFieldError.h"

#include "DBEngine/Fields/DBField.h"

namespace Quarn {

DBFieldError::DBFieldError(int code) : ErrorCount(code) {}

DBFieldError::DBFieldError(int code, const DBFileUser& fileUser, const DBFieldSpec& field)
    : ErrorCount(code), mFileUser(&fileUser), mField(field) {}

void ProcessFieldError(const DBFileUser& fileUser, const DBFieldSpec& field, InteractiveErrorHandler* handler,
                       DBError& error) {
    if (error.Code() == 0) return;
    if (error.Index() == 0) error.Set(DBFieldError(error.Code(), fileUser, field));
    if (handler) handler->Process(error);
}

void OverrideAllErrors::Process(Error& error) { error = Error(); }

}  // namespace Quarn

#pragma once
// The information an error about one field carries: the open file the field belongs to
// and the field, occurrence and repetition, so that whoever reports the error can name
// the field. Validation and access code attach it through ProcessFieldError.

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBError.h"

namespace Quarn {

class DBFileUser;

class DBFieldError : public ErrorCount {
public:
    // The empty form, to be filled by Retrieve: no file user, table and field KUnknown,
    // repetition 1.
    explicit DBFieldError(int code);
    DBFieldError(int code, const DBFileUser& fileUser, const DBFieldSpec& field);
    ~DBFieldError() override { mFileUser = nullptr; }
    DBFieldError* MakePtr() const override { return new DBFieldError(*this); }

    // Copies the field error attached to the error; false (this unchanged) when the error
    // carries none.
    bool Retrieve(const DBError& error) { return ErrorTable::Retrieve(error, *this); }

    const DBFileUser* GetFileUser() const { return mFileUser; }
    const DBFieldSpec& GetFieldSpec() const { return mField; }

    // Not owned: the file user must still be open when the field is named through it.
    const DBFileUser* mFileUser = nullptr;
    DBFieldSpec mField;
};

// Attaches a field error naming the field to a failure that carries no information yet
// (information already attached, such as a lock conflict's, is kept), then hands the
// error to the handler, which may show or change it. No error is left alone.
void ProcessFieldError(const DBFileUser& fileUser, const DBFieldSpec& field, InteractiveErrorHandler* handler,
                       DBError& error);

}  // namespace Quarn

#pragma once
// The engine's error value: the support library's Error under the engine's name, with
// the lookups that turn its code into the user's message. The texts live in the engine
// resource file (group 129); codes the engine has no text for are reported as not found,
// so that the caller falls back to its own texts.

#include <utility>

#include "Support/Runtime/Errors.h"

namespace Quarn {

class unistring;

class DBError : public Error {
public:
    // The codes whose texts the engine keeps, and the underlying file-open failures its
    // open message tells apart.
    enum Codes : int {
        kNoError = 0,
        kEmptyResult = 8,
        kFileMissing = 100,
        kRecordMissing = 101,
        kFieldMissing = 102,
        kRelationshipMissing = 103,
        kLayoutMissing = 105,
        kTableMissing = 106,
        kIndexMissing = 107,
        kValueListMissing = 108,
        kFileReferenceMissing = 114,
        kDataSourceUnavailable = 117,
        kNoRecordAccess = 200,
        kNoFieldAccess = 202,
        kJoinFieldMissing = 407,
        kExternalTableMissing = 416,
        kFileTooNew = 806,
        kHostUserLimit = 812,
        kCalculationUndefined = 1224,
        kExternalSourceError = 1408,
        kExternalConnectionLost = 1413,
        kExternalSourceMessage = 1601,
        kCannotIndex = 8206,
        kQueryErrorText = 8309,
        kQueryErrorDetail = 8310,
        kFilePermissionDenied = 20402,
        kFileBusy = 20404,
        kFileNotFound = 20405,
        kFileExists = 20406,
        kFileAlreadyOpen = 20407,
        kFileIOError = 20410,
        kHostUnreachable = 20602,
        kHostConnectionLost = 20603,
    };

    DBError(int code = 0) : Error(code) {}  // NOLINT: codes convert freely, as for Error
    DBError(const Error& other) : Error(other) {}  // NOLINT: any error is an engine error
    DBError(Error&& other) noexcept : Error(std::move(other)) {}  // NOLINT: as the copy

    // The localized text of the code. found (when given) is true for every code the
    // engine has a text for, even one that is empty (no error, an empty result, a missing
    // record), and false for the rest, whose text is empty. Codes that carry their own
    // message take it from the attached ErrorString.
    unistring GetErrorString(bool* found = nullptr) const;
    // The name shown for the file of the attached DBFileError; "?" without one.
    unistring GetFileName() const;
    // "The file could not be opened because ...": the file name and the reason the
    // attached DBFileError's underlying error gives.
    unistring GetFileOpenErrorMessage() const;
};

}  // namespace Quarn

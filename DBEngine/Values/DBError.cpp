#include "DBEngine/Values/DBError.h"

#include <vector>

#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

constexpr unsigned long kMessages = 129;  // the resource group of the engine's messages

// What a code's text is made of.
enum TextKind { kEmpty, kResource, kOwnText };
struct CodeText {
    int code;
    TextKind kind;
    unsigned long long id;
};

constexpr CodeText kCodeTexts[] = {
    {DBError::kNoError, kEmpty, 0},
    {DBError::kEmptyResult, kEmpty, 0},
    {DBError::kFileMissing, kResource, 53},
    {DBError::kRecordMissing, kEmpty, 0},
    {DBError::kFieldMissing, kResource, 57},
    {DBError::kRelationshipMissing, kResource, 62},
    {DBError::kLayoutMissing, kResource, 60},
    {DBError::kTableMissing, kResource, 56},
    {DBError::kIndexMissing, kResource, 58},
    {DBError::kValueListMissing, kResource, 61},
    {DBError::kFileReferenceMissing, kResource, 54},
    {DBError::kDataSourceUnavailable, kResource, 54},
    {DBError::kNoRecordAccess, kResource, 52},
    {DBError::kNoFieldAccess, kResource, 52},
    {DBError::kJoinFieldMissing, kResource, 62},
    {DBError::kExternalTableMissing, kResource, 55},
    {DBError::kCalculationUndefined, kResource, 59},
    {DBError::kExternalSourceError, kOwnText, 0},
    {DBError::kExternalConnectionLost, kResource, 63},
    {DBError::kExternalSourceMessage, kOwnText, 0},
    {DBError::kCannotIndex, kResource, 58},
    {DBError::kQueryErrorText, kOwnText, 0},
    {DBError::kQueryErrorDetail, kOwnText, 0},
    {8311, kResource, 896},
    {8312, kResource, 897},
    {8313, kResource, 898},
    {8314, kResource, 900},
    {2052, kResource, 2052},  // quick find: no match
    {2053, kResource, 2053},  // quick find: no words
    {2054, kResource, 2054},  // quick find: no field to search
    {DBError::kHostConnectionLost, kResource, 63},
};

// The reasons a file could not be opened, by the file system's code; any other gives
// kOtherOpenReason.
struct OpenReason {
    int code;
    unsigned long long id;
};
constexpr OpenReason kOpenReasons[] = {
    {DBError::kFileTooNew, 907},           {DBError::kHostUserLimit, 909},
    {DBError::kFilePermissionDenied, 902}, {DBError::kFileBusy, 903},
    {DBError::kFileExists, 906},           {DBError::kFileAlreadyOpen, 905},
    {DBError::kFileIOError, 908},          {DBError::kHostUnreachable, 910},
};
constexpr unsigned long long kOtherOpenReason = 904;
constexpr unsigned long long kOpenTemplate = 901;  // {0} the file name, {1} the reason

}  // namespace

unistring DBError::GetErrorString(bool* found) const {
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code != mErrorCode) continue;
        if (found) *found = true;
        switch (entry.kind) {
            case kEmpty:
                return unistring();
            case kResource:
                return DBResource::GetResourceString(kMessages, entry.id, 1);
            case kOwnText:
                return ErrorString(*this).mString;
        }
    }
    if (found) *found = false;
    return unistring();
}

namespace {
// The name shown for the file of the attached file error, "?" without one.
unistring ShownName(const DBFileError& fileError, bool attached) {
    return attached ? fileError.GetFileName() : unistring(static_cast<unsigned short>('?'));
}
}  // namespace

unistring DBError::GetFileName() const {
    DBFileError fileError;
    const bool attached = fileError.Retrieve(*this);
    return ShownName(fileError, attached);
}

unistring DBError::GetFileOpenErrorMessage() const {
    DBFileError fileError;
    const bool attached = fileError.Retrieve(*this);
    unsigned long long reason = kOtherOpenReason;
    for (const OpenReason& entry : kOpenReasons)
        if (entry.code == fileError.GetFileError().Code()) reason = entry.id;

    // Filled in one pass, so that a file name holding a placeholder mark shows as it is
    // instead of receiving the reason.
    unistring message = DBResource::GetResourceString(kMessages, kOpenTemplate, 1);
    const std::vector<unistring> values{ShownName(fileError, attached),
                                        DBResource::GetResourceString(kMessages, reason, 1), unistring(), unistring()};
    DBResource::SetParamText(message, values);
    return message;
}

}  // namespace Quarn

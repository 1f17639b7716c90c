#pragma once
// The information a failed file operation carries: the file system's own error and the
// file's path in three forms, the last being the name shown to the user, with a fourth
// text for whatever else the failure has to say.

#include "Support/Runtime/Errors.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileError : public ExtendedError {
public:
    explicit DBFileError(int code = 0) : ExtendedError(code) {}
    DBFileError(int code, const Error& fileError, const unistring& path, const unistring& fullPath,
                const unistring& fileName, const unistring& text = unistring());
    DBFileError* MakePtr() const override { return new DBFileError(*this); }

    // Copies the file error attached to the error and answers true; otherwise this
    // becomes the empty one (code 0, no underlying error, empty texts) and the answer is
    // false.
    bool Retrieve(const Error& error);

    const Error& GetFileError() const { return mFileError; }
    const unistring& GetFileName() const { return mPath[2]; }

    Error mFileError;    // what the file system answered; may carry its own information
    unistring mPath[3];  // the path as asked for, the path resolved, the name shown
    unistring mText;
};

}  // namespace Quarn

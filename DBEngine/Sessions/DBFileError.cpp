#include "DBEngine/Sessions/DBFileError.h"

namespace Quarn {

DBFileError::DBFileError(int code, const Error& fileError, const unistring& path, const unistring& fullPath,
                         const unistring& fileName, const unistring& text)
    : ExtendedError(code), mFileError(fileError), mPath{path, fullPath, fileName}, mText(text) {}

bool DBFileError::Retrieve(const Error& error) {
    // Copied outside the table's lock: the underlying error takes it again to share its
    // own information. The held copy keeps the entry, and so what it refers to, alive.
    const Error hold(error);
    if (const auto* attached = dynamic_cast<const DBFileError*>(hold.GetExtendedError())) {
        *this = *attached;
        return true;
    }
    *this = DBFileError();
    return false;
}

}  // namespace Quarn

#pragma once
// Which import file type a file holds, when the import step leaves the choice open, and
// which byte-order mark a text file starts with.

#include "Support/Numbers/Types.h"

namespace Quarn {

class File;
class UniversalPath;

class QXTranslationManager {
public:
    // Byte-order mark kinds.
    enum : int { kNoMark = 0, kUTF8Mark = 1, kUTF16LEMark = 2, kUTF16BEMark = 3, kUTF32LEMark = 4, kUTF32BEMark = 5 };

    // The mark at the start of the open file, and its length in markLength.
    static int CheckForUnicodeHeader(File* file, long long& markLength);
    // The file type of the file; a file that cannot be opened is a database file when
    // unreadableIsDatabase is set, else of no known type.
    static void GuessFileType(const UniversalPath& path, QuadChar& fileType, bool unreadableIsDatabase);
};

}  // namespace Quarn

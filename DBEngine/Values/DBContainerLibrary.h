#pragma once
// Where the streams of a container go when a value holding them is stored: the table's
// container library. The library registers its saver here; the saver stores the streams
// and binds the container to its library member, whose key the stored value then names.
// Without a saver a container holding streams cannot be stored, and storing it fails
// rather than writing a value that has lost its streams.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBBinaryData;
class DBFileUser;

using DBContainerSaver = DBError (*)(DBBinaryData& container, const DBFileUser& fileUser,
                                     const HBSerialKey<5>& tableKey);

// The error of storing a container's streams with no library to take them.
inline constexpr int kNoContainerLibrary = 3;

// Registers the saver (null: none); answers the one registered before.
DBContainerSaver SetContainerSaver(DBContainerSaver saver);

}  // namespace Quarn

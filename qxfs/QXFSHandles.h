#pragma once
// The one place where the opaque handles turn into the interfaces they name and back.
#include "qxfs/QXFS.h"
#include "qxfs/QXFSInterfaces.h"

namespace qxfs_imp {

inline IPath* ToPath(QXFS_PRIVATE_PATH* handle) { return reinterpret_cast<IPath*>(handle); }
inline IFileStream* ToStream(QXFS_PRIVATE_STRM* handle) { return reinterpret_cast<IFileStream*>(handle); }
inline IFileSystem* ToFS(QXFS_PRIVATE_FS* handle) { return reinterpret_cast<IFileSystem*>(handle); }
inline QXFS_PRIVATE_PATH* ToHandle(IPath* path) { return reinterpret_cast<QXFS_PRIVATE_PATH*>(path); }
inline QXFS_PRIVATE_STRM* ToHandle(IFileStream* stream) { return reinterpret_cast<QXFS_PRIVATE_STRM*>(stream); }
inline QXFS_PRIVATE_FS* ToHandle(IFileSystem* fs) { return reinterpret_cast<QXFS_PRIVATE_FS*>(fs); }

}  // namespace qxfs_imp

/*
 * Hands out do-nothing objects for the null back end; the data given to CreatePath is ignored, so
 * its text leaves no trace in the path.
 */
#include "qxfs/NullFS.h"

#include "qxfs/CBasicPath.h"
#include "qxfs/QXFS.h"

namespace qxfs_imp {

IPath* CNullFileSystem::CreatePath(unsigned int kind, void*) {
    if (kind == kQXFSPathKind_Char || kind == kQXFSPathKind_Null)
        return new CNullFSPath(this);
    return nullptr;
}

// With no components, the text is a lone separator for a directory and empty otherwise.
unsigned long CNullFileSystem::CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                                   void* buffer) const {
    return BasicCopyPathToUTF8Bytes(path, bufferSize, needed, buffer, '/');
}

IPath* CNullFSPath::ClonePath() const {
    CNullFSPath* clone = new CNullFSPath(fFS);
    // The constructor takes no flag, so it is copied here.
    clone->fIsDirectory = fIsDirectory;
    return clone;
}

IFileStream* CNullFSPath::OpenStream(char const*) { return new CNullFileStream; }

IDirIterator* CNullFSPath::OpenDirectory() { return new CNullDirIterator; }

IFileSystem* CreateFS_NullFS(unsigned int, void*) { return new CNullFileSystem; }

}  // namespace qxfs_imp

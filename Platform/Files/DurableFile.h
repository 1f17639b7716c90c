#pragma once
// Files that must be whole on disk or absent after a crash: a write into a temporary
// name that is synced and renamed into place, and a move that survives a crash on the
// same volume (rename) or across volumes (copy, sync, unlink).

#include <string>

namespace Quarn::Platform::Files {

// Makes folder and any missing parent with mode 0700; the folder itself must end up a
// real folder (not a link) owned by this user and closed to others. 0 or an errno.
int MakePrivateFolderPath(const std::string& folder);

// Writes bytes to path with mode: into "<path>.partial" first, synced, renamed over path,
// and the folder synced. 0 or an errno; on failure nothing is left at the partial name
// and path is as it was.
int WriteDurably(const std::string& path, const std::string& bytes, unsigned mode);

// Moves from to to (replacing what is there): a rename, or across volumes a copy that is
// synced before the source goes. The destination folder is synced. 0 or an errno; on
// failure the source is still there.
int MoveDurably(const std::string& from, const std::string& to);

// Syncs the folder's entries (names made, renamed or removed in it); 0 or an errno.
int SyncFolder(const std::string& folder);

}  // namespace Quarn::Platform::Files

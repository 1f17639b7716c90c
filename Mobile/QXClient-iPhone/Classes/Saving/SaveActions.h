#pragma once
// The file-producing steps that are not printing, Save a Copy As (37) and Export Field
// Contents (132), and what every file-producing step shares: the path of the file it
// produces, the question what to do with the result, and mailing, opening or previewing
// the file afterwards. Engine thread; the question, the composer and the preview are shown
// on the main thread while it waits.
//
// Every file is written under a fresh name beside its destination and takes the
// destination's name only when whole, so that a failed write leaves no file and the old
// one of that name as it was. A destination that is a file the session has open is refused
// with 20407 before anything is touched.

#include <cstdint>
#include <functional>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class ClientWindow;
class DBBinaryData;
class DBData;
class ScriptStep;

DBError DoSaveAs(ClientWindow* window, ScriptStep& step);
DBError DoExportFieldContents(ClientWindow* window, ScriptStep& step);
// Export Field Contents from the question on, for the field's value read: a container's
// chosen stream, or the text.
DBError ExportFieldValue(ClientWindow* window, ScriptStep& step, const DBData& value, bool container,
                         const unistring& fieldName);

// The file the step produces, from its stored paths (flag 0x20) or the default name and
// extension; the answer is invalid when no folder can be had.
UniversalPath ComputeSavePath(ClientWindow* window, ScriptStep& step, const unistring& defaultName,
                              const unistring& extension);
// The stored paths' choice: the first candidate of the file types whose real folder is
// Documents or the temporary folder or lies inside one (relative ones taken against base,
// none with a step up), else the folder to use (temporary or Documents) with the first
// candidate's name made safe; the name may be empty. A file only mailed or previewed goes to
// the temporary folder whatever folder is stored.
UniversalPath ChooseStoredPath(const std::vector<UniversalPath>& stored, const UniversalPath& base,
                               const UniversalPath& documents, const UniversalPath& temporaryFolder,
                               bool temporary);
// Asks what to do with the result unless the step stores its paths (flag 0x20), and puts
// the answer into the step's e-mail and open bits; 1 when the user cancels. The texts are
// keys of the localized table.
DBError AskForEmailOpenSave(ScriptStep& step, const char* title, const char* message, const char* email,
                            const char* open, const char* save);
// Mails, opens (as a database in a new window, or in the preview) or leaves the file;
// a file only mailed or previewed is deleted afterwards.
DBError EmailOpenSaveWorker(ClientWindow* window, UniversalPath& path, bool email, bool open, bool openAsDatabase);
DBError DoEmailOpenSave(ClientWindow* window, ScriptStep& step, UniversalPath& path);

// The extension of the container stream at index by its type ("PNGf" ".png" …); empty for
// other types and indices outside the list.
unistring GetExtensionForIndex(const DBBinaryData& data, int index);

// A name read from outside (a container's stored file name, a step's stored path) made a
// plain name of its folder: separators, NUL and control characters dropped, at most 255
// bytes of UTF-8 (cut between characters); "." and ".." and what is left empty give the
// fallback.
unistring SafeFileName(const unistring& name, const unistring& fallback);

// 20407 when the path names a file the session has open (the same place, or the same
// device and inode, as through a hard link), else 0.
DBError RefuseOpenFile(ClientWindow* window, const UniversalPath& path);

// Writes a new file at path through write (handed the descriptor; answers 0 or the
// error of the write), synced and renamed over whatever is at the path only when whole;
// on any failure the partial file goes and the result is the failure.
DBError WriteProducedFile(const UniversalPath& path, const std::function<DBError(int descriptor)>& write);
// Writes the bytes at the descriptor's offset through the platform's positioned write;
// a short write is ENOSPC's error.
DBError WriteAll(int descriptor, const void* bytes, uint64_t count, int64_t& offset);

}  // namespace Quarn

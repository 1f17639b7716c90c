#pragma once
// The plain function interface of the virtual file system: file systems by four-letter
// code from a registry, paths and streams as opaque handles in the manner of the standard
// stream functions. Every function gives its stated result for a null handle.
#include <cstdint>

#include "qxfs/QXFSObject.h"

// Opaque handles: a path, a stream and a file system (see qxfs/QXFSHandles.h).
struct QXFS_PRIVATE_PATH;
struct QXFS_PRIVATE_STRM;
struct QXFS_PRIVATE_FS;

namespace qxfs_imp {
class IFileSystem;
}

// File-system codes: the four letters least significant byte first.
inline constexpr unsigned int kQXFSCode_Null = 0x6C6C756E;    // "null"
inline constexpr unsigned int kQXFSCode_Memory = 0x6F6D656D;  // "memo"
inline constexpr unsigned int kQXFSCode_Macx = 0x7863616D;    // "macx"
inline constexpr unsigned int kQXFSCode_Base = 0x65736162;    // "base"
inline constexpr unsigned int kQXFSCode_ZipRO = 0x7270697A;   // "zipr"
inline constexpr unsigned int kQXFSCode_ZipWO = 0x7770697A;   // "zipw"

// Path kinds: the four letters most significant byte first.
inline constexpr unsigned int kQXFSPathKind_Char = 0x63686172;  // "char": UTF-8 text
inline constexpr unsigned int kQXFSPathKind_Null = 0x6E756C6C;  // "null": the root
inline constexpr unsigned int kQXFSPathKind_Mmap = 0x6D6D6170;  // "mmap": QXFSMmapSpec*
inline constexpr unsigned int kQXFSPathKind_Memo = 0x6D656D6F;  // "memo": QXFSMemorySpec*
inline constexpr unsigned int kQXFSPathKind_Long = 0x6C6F6E67;  // "long": int32_t* archive offset

// A file mapped into memory: the text, the length (0: the whole file), the protection
// bits (read is 1) and the file offset of the mapping.
struct QXFSMmapSpec {
    char const* path;
    uint32_t length;
    int32_t protection;
    int64_t offset;
};

// A block of memory seen as a file; a null (or all-ones) pointer opens a private buffer of
// the size instead.
struct QXFSMemorySpec {
    void* data;
    uint32_t size;
};

using QXFSFactory = qxfs_imp::IFileSystem* (*)(unsigned int code, void* data);

void qxfs_startup(QXFSMemoryProcs* procs);
void qxfs_shutdown();
void qxfs_register_fs(unsigned int code, QXFSFactory factory);
QXFSFactory qxfs_find_fs(unsigned int code);
QXFS_PRIVATE_FS* qxfs_create_fs(unsigned int code, void* data);

QXFS_PRIVATE_PATH* qxfs_create_path_internal(QXFS_PRIVATE_FS* fs, unsigned int kind, void* data);
QXFS_PRIVATE_PATH* qxfs_path_clone(QXFS_PRIVATE_PATH* path);
void qxfs_path_append_component(QXFS_PRIVATE_PATH* path, char const* name, bool isDirectory);
void qxfs_path_remove_last_component(QXFS_PRIVATE_PATH* path);

// A stream is closed when its last reference is released.
QXFS_PRIVATE_STRM* qxfs_fopen(QXFS_PRIVATE_PATH* path, char const* mode);
unsigned long qxfs_fread(void* buffer, unsigned long size, unsigned long count, QXFS_PRIVATE_STRM* stream);
unsigned long qxfs_fwrite(void const* buffer, unsigned long size, unsigned long count, QXFS_PRIVATE_STRM* stream);
int qxfs_fseeko(QXFS_PRIVATE_STRM* stream, long long offset, int whence);
int qxfs_fseek(QXFS_PRIVATE_STRM* stream, long offset, int whence);
long long qxfs_ftello(QXFS_PRIVATE_STRM* stream);
long qxfs_ftell(QXFS_PRIVATE_STRM* stream);
int qxfs_fgetc(QXFS_PRIVATE_STRM* stream);
int qxfs_fputc(int c, QXFS_PRIVATE_STRM* stream);
int qxfs_fflush(QXFS_PRIVATE_STRM* stream);
void qxfs_frewind(QXFS_PRIVATE_STRM* stream);

void qxfs_retain(QXFS_PRIVATE_PATH* path);
void qxfs_retain(QXFS_PRIVATE_STRM* stream);
void qxfs_retain(QXFS_PRIVATE_FS* fs);
void qxfs_retain(qxfs_imp::QXFSObject* object);
void qxfs_release(QXFS_PRIVATE_PATH* path);
void qxfs_release(QXFS_PRIVATE_STRM* stream);
void qxfs_release(QXFS_PRIVATE_FS* fs);
void qxfs_release(qxfs_imp::QXFSObject* object);
int qxfs_get_last_error(QXFS_PRIVATE_PATH* path);
int qxfs_get_last_error(QXFS_PRIVATE_STRM* stream);
int qxfs_get_last_error(QXFS_PRIVATE_FS* fs);
int qxfs_get_last_error(qxfs_imp::QXFSObject* object);

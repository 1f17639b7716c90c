#pragma once
// The stored form of a big value, shared by positions and the value streams: a node at
// the value's key, its header under KBegin (the byte length, then optionally an item
// count and a flags word, each 32 bits most significant byte first) and its bytes cut
// into chunks under the serial keys 1, 2, 3 ... of at most the file's threshold each.
//
// Readers check the header against the chunks: a chunk missing from the sequence, one
// longer than the threshold, an entry that is not a chunk, or chunks whose lengths do not
// add up to the header's length make the value damaged, and nothing of it is handed out
// as if it were whole.

#include <cstdint>
#include <string>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class BlobProxy;
class HBFile;
class HBPosition;

namespace HBBigValue {

// The error a reader reports for a damaged value.
inline constexpr int kDamagedFile = 805;

struct Header {
    uint32_t mLength = 0;  // bytes of the value
    uint32_t mItems = 0;   // the writer's item count; the length when the header holds none
    uint32_t mFlags = 0;
    unsigned mWords = 0;   // words the header holds: 1 to 3
};

enum class Outcome { kSound, kNoHeader, kDamaged };

// The threshold of the position's file (the engine's temporary file when it has none):
// the longest value one entry holds; 0 when there is no file.
uint32_t ChunkLimit(const HBPosition& position);

// Whether the key's last sub-key is a hierarchy marker (such a key names a node to make).
bool EndsWithMarker(const HBAbstractKey& key);

// Reads the header below a position anchored at a value's node; the position's current
// entry is then the header. kNoHeader when there is no header entry, kDamaged when it is
// not one to three whole words.
Outcome ReadHeader(HBPosition& node, Header& header);

// Steps a position from the previous chunk (or the header) to chunk number serial, whose
// bytes go into a proxy of at least limit + 1 bytes: kSound with its length, kNoHeader at
// the end of the node, kDamaged for any other entry or a chunk longer than limit.
Outcome NextChunk(HBPosition& node, uint64_t serial, BlobProxy& chunk, uint32_t limit, uint32_t& length);

// Appends the whole big value at key below from's anchor to data, checking it against
// its header first. On any outcome but kSound, data's position and size are as they were.
Outcome Read(const HBPosition& from, const HBAbstractKey& key, BlobProxy& data, Header& header);

// The content of a key kept while it is overwritten, so that a failed write can put it
// back. Keeps nothing when the key holds no value (missing, or a node that is no sound big
// value) or the value does not fit in memory.
class Keeper {
public:
    // Reads the key's current value.
    void Take(HBPosition& position, const HBAbstractKey& key);
    // Removes whatever the failed write left at key, then stores the kept value again.
    void Restore(HBPosition& position, const HBAbstractKey& key);

private:
    bool mKept = false;
    bool mBig = false;
    std::string mBytes;
};

}  // namespace HBBigValue
}  // namespace Quarn

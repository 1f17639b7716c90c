#pragma once
// The crash harness's records workload: a database file's table whose records are edited,
// created and deleted in record transactions, one committed and flushed per batch, with
// one field change on the way (a text field becomes a date, a field's repetitions are cut
// from five to two) applied to every record by the table update.

#include <cstdint>
#include <string>

#include "tools/crashharness/Harness.h"

namespace Quarn {

class HBFile;

namespace CrashRecords {

// The writer stops after this batch and waits.
constexpr int kLastBatch = 60;
// The batch that runs the table update of the field change, and about how long it takes.
int UpdateBatch(uint64_t seed);
constexpr uint64_t kUpdateMicros = 15000;
// The batch, after the update, that sorts the records (the sort's order in the temporary
// file) and then clears every index and builds it again from the records; odd seeds of
// every other pair are aimed at it rather than at the update.
int IndexBuildBatch(uint64_t seed);
// Trials of even seeds end inside the writes of this batch, one record transaction and its
// flush (-1: none), at a byte drawn from the seed below kAimedBytes; the writer then
// reports "K n" and dies.
int AimedBatch(uint64_t seed);
constexpr uint64_t kAimedBytes = 100000;
// The bytes a full volume still takes after the first batch are drawn below this.
constexpr uint64_t kFullVolumeBytes = uint64_t(3) << 20;

// Sets the file up and runs the batches, reporting as the storage workload does: "W n"
// as batch n starts, "P n" when pages of it reached the file early, "F n" once it is
// committed and flushed, "D" at the end.
// logged: the file is kept with the write-ahead log rather than the journal.
[[noreturn]] void RunWriter(uint64_t seed, const std::string& name, int fd, bool logged, bool full);

// Checks the records of a file that opened clean. flushed is the batch flushed last with
// no write since, or -1 when the kill came while batch writing was being written. A table
// update the file still lists is run first, as the next open does, and must complete.
// Answers the verdict and says why in line.
CrashHarness::Verdict Verify(uint64_t seed, HBFile& file, int flushed, int writing, std::string& line);

}  // namespace CrashRecords
}  // namespace Quarn

#pragma once
// The free space on the volume of a file as the engine's checks before writing ask it:
// the file's own, throttled answer (File::GetFreeSpaceOnVol), unless a probe is installed
// in its place, as tests do to put a volume just below or at a limit.

#include <cstdint>

namespace Quarn {

class File;

class FreeSpaceProbe {
public:
    using Probe = int64_t (*)(const File& file);

    // The bytes free on the file's volume.
    static int64_t OnVolumeOf(const File& file);
    // Installs a probe (null: the file's own answer again); returns the one before.
    static Probe Install(Probe probe);
};

}  // namespace Quarn

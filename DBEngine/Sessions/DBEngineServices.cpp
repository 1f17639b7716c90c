/*
 * Defines the shared entry slots, all null until a subsystem installs its function, so that a
 * caller that loads null skips the call, and the close count that the service thread compares
 * between ticks.
 */
#include "DBEngine/Sessions/DBEngineServices.h"

namespace Quarn {

std::atomic<DBEngineServices::Action> DBEngineServices::sSetupTokenizer{nullptr};
std::atomic<DBEngineServices::Action> DBEngineServices::sUnSetupTokenizer{nullptr};
std::atomic<DBEngineServices::Seed64> DBEngineServices::sSetRandSeed{nullptr};
std::atomic<DBEngineServices::Seed32> DBEngineServices::sSetPasswordSeed{nullptr};
std::atomic<DBEngineServices::Action> DBEngineServices::sProcessHostNotifications{nullptr};
std::atomic<DBEngineServices::Action> DBEngineServices::sCleanupSqlSignOn{nullptr};
std::atomic<uint32_t> DBEngineServices::sFileCloseCount{0};

}  // namespace Quarn

#include "DBEngine/Sessions/DBSession.h"

namespace Quarn {

DBSession::DBSession(uint32_t id) : mID(id) {}

DBSession::~DBSession() = default;

}  // namespace Quarn

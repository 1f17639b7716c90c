#pragma once
// Login information; see DBAuthenticationInfo.h.

#include "DBEngine/Sessions/DBAuthenticationInfo.h"

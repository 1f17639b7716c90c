#pragma once
// Reports of the broker's exceptions to the debug log under "CORBA", for every part of
// the remote protocol that catches them. Includes the broker's headers: include it only
// where those types are used anyway.

#include <omniORB4/CORBA.h>

namespace Quarn {

// "<where>() caught a CORBA::SystemException from <operation>, exception name = <name>,
// minor = <minor>"; a null text is written as "<0>".
void DumpCorbaSystemException(const char* where, CORBA::SystemException& exception, const char* operation);
// The same with "CORBA::Exception" and without the minor part.
void DumpCorbaException(const char* where, CORBA::Exception& exception, const char* operation);

}  // namespace Quarn

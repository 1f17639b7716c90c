#pragma once
// The addresses the open-URL and dial-phone steps hand on: the text a script or the user
// gave made into a sound address.

#include <string>

namespace Quarn::DeviceStepAddresses {

// Whether the text must be escaped: a "%" not followed by two hexadecimal digits, or a
// character outside those an address may hold (unreserved, reserved and "%").
bool NeedsPercentEncoding(const std::string& text);

// The address of the open-URL step: escapes decoded and the bytes escaped again when the
// text needs it (the reserved characters kept), "http://" put in front of a text without
// scheme. False, out empty, when what comes of it is still no valid address.
bool OpenURLAddress(const std::string& text, std::string& out);

// Whether the address names a file to open rather than a page ("zvd7" and "zvd7script",
// in any case).
bool IsFileAddress(const std::string& address);

// The "tel:" address of the number, every character but the digits, "+" and the visual
// separators escaped; empty for an empty number.
std::string PhoneAddress(const std::string& number);

}  // namespace Quarn::DeviceStepAddresses

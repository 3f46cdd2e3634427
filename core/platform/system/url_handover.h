#pragma once

#include <string>

namespace deskhand {

// Hands a URL (its encoded text, with a scheme) to the application the system has registered
// for it. True only when the hand-over succeeded: an application was launched for it or
// accepted it; false when the system found none or could not start it. One definition per
// system: GIO on Linux (gio_url_handover.cpp), the shared workspace on macOS
// (mac_url_handover.mm). Writes the system's reason for a refusal to the console log.
bool handUrlToSystem(const std::string& encodedUrl);

}  // namespace deskhand

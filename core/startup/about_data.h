#pragma once

namespace deskhand {

// packaging/libraries.json as the build found it (generated into the build tree).
extern const char* const kLibrariesJson;

}  // namespace deskhand

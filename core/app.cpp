// The application core's shared library gathers the subsystem libraries; this file only gives
// the library a translation unit of its own.
namespace deskhand {
const char* coreLibraryName() {
    return "App";
}
}  // namespace deskhand

// An editor library built for another version of the interface between the core and the
// editor: its entry point is there, and turns down the core's version.
extern "C" __attribute__((visibility("default"))) void* deskhand_editor_module(int version) {
    (void)version;
    return nullptr;
}

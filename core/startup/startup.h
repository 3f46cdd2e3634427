#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/platform/task.h"
#include "core/startup/settings.h"

namespace deskhand {

class Updater;

// One application-side half of a plugin, installed in step 1.
struct PluginHalf {
    std::string name;  // for the console line when installing it fails
    std::function<void()> install;
};

// What the main routine needs from its host. Every member is optional.
struct StartupHooks {
    // Step 1: the application-side halves of the preferences store and the URL launcher,
    // installed in this order. Each failure (exception) is printed on its own; the remaining
    // halves are still installed and start-up goes on.
    std::vector<PluginHalf> registerPlugins;
    // Step 9: hands the root of the user interface to the toolkit. The core's entry point
    // (core/app.cpp) passes the function that puts the AppRoot into the main window.
    std::function<void()> showRoot;
    // The settings to use; Settings::load() when unset.
    std::optional<Settings> settings;
    // The updater facade; Updater::instance() when unset.
    Updater* updater = nullptr;
};

// The application core's main routine, run once on the main thread after the toolkit has
// started:
//   1. install the plugin halves (each failure printed, none fatal);
//   2. make sure the toolkit binding (the Qt application) exists;
//   3. open the SessionStore and wait;
//   4. configure the RelayChannel (no connection);
//   5. obtain the updater;
//   6. set the update feed and wait;
//   7. request an update check, not in the background, and wait;
//   8. set the scheduled check interval to 3600 s and wait;
//   9. hand the root to the toolkit.
// Completes with 0 once the root has been handed over. A failure of steps 2, 3, 6, 7 or 8
// ends the routine before step 9 with a console line and a non-zero result.
Task<int> coreMain(StartupHooks hooks = {});

constexpr int kScheduledUpdateCheckSeconds = 3600;

}  // namespace deskhand

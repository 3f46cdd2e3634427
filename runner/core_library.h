#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "core/app_entry.h"

class QLibrary;

namespace deskhand {

// The application core, loaded at run time: the library file and its entry point. The library
// stays loaded when this goes: destroying the handle does not unload it.
struct CoreLibrary {
    QString path;
    AppEntryFunction entry = nullptr;
    std::shared_ptr<QLibrary> handle;
};

// Where the core is expected: beside the executable (or in the bundle's Frameworks folder on
// macOS), under the file name the build gave it.
QString coreLibraryPath();

// Loads the library at path and looks up its entry point. The library stays loaded for the
// life of the process (the windows, the plugins' channels and the core's singletons live
// until it exits). On failure, error says what went wrong, naming the file.
std::optional<CoreLibrary> loadCoreLibrary(const QString& path, QString& error);

}  // namespace deskhand

#pragma once

#include <QString>
#include <QStringList>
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

// The places the core may be, in the order they are tried, under the file name the build gave
// it: beside the executable (the build tree), then the private library folder of an installed
// program (../lib/deskhand); the bundle's Frameworks folder on macOS.
QStringList coreLibraryCandidates();

// The first of those places that holds a file, or the first place when none does (so a missing
// core is reported where the build tree keeps it).
QString coreLibraryPath();

// Loads the library at path and looks up its entry point. The library stays loaded for the
// life of the process (the windows, the plugins' channels and the core's singletons live
// until it exits). On failure, error says what went wrong, naming the file.
std::optional<CoreLibrary> loadCoreLibrary(const QString& path, QString& error);

}  // namespace deskhand

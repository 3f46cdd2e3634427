/*
 * Finds the application core near the executable, loads it and resolves its entry point. The path
 * from coreLibraryPath() goes into loadCoreLibrary(), whose result carries the function to call.
 * The search needs the application object to exist, since applicationDirPath() depends on it.
 */
#include "runner/core_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace deskhand {

QStringList coreLibraryCandidates() {
    // Both come from the build: the folders relative to the executable, in the order they are
    // tried, and the file name.
    const QString executableDir = QCoreApplication::applicationDirPath();
    QStringList candidates;
    for (const char* folder : {DESKHAND_CORE_DIRS}) {
        const QDir dir(executableDir + QStringLiteral("/") + QString::fromUtf8(folder));
        // cleanPath() folds the "..": /opt/bin with ../lib/deskhand gives /opt/lib/deskhand.
        candidates << QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(DESKHAND_CORE_FILE)));
    }
    return candidates;
}

QString coreLibraryPath() {
    const QStringList candidates = coreLibraryCandidates();
    for (const QString& candidate : candidates) {
        // The first hit is final, even a folder of that name; loadCoreLibrary() then refuses it
        // without trying later places.
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return candidates.value(0);
}

std::optional<CoreLibrary> loadCoreLibrary(const QString& path, QString& error) {
    const QFileInfo file(path);
    if (!file.exists()) {
        error = QStringLiteral("the application core %1 is missing").arg(path);
        return std::nullopt;
    }
    if (!file.isFile() || !file.isReadable()) {
        error = QStringLiteral("the application core %1 is not a readable file").arg(path);
        return std::nullopt;
    }
    auto library = std::make_shared<QLibrary>(path);
    // Has to be set before load() to take effect.
    library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!library->load()) {
        error = QStringLiteral("the application core %1 could not be loaded (%2)")
                    .arg(path, library->errorString());
        return std::nullopt;
    }
    // The cast is unchecked: the core must export this name with exactly the AppEntryFunction
    // signature.
    auto entry = reinterpret_cast<AppEntryFunction>(library->resolve(kAppEntryPoint));
    if (!entry) {
        error = QStringLiteral("the application core %1 has no entry point %2")
                    .arg(path, QString::fromUtf8(kAppEntryPoint));
        return std::nullopt;
    }
    return CoreLibrary{path, entry, std::move(library)};
}

}  // namespace deskhand

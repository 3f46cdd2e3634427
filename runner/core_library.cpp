#include "runner/core_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace deskhand {

QString coreLibraryPath() {
    // Both come from the build: the folder relative to the executable, and the file name.
    const QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/") +
                   QStringLiteral(DESKHAND_CORE_DIR));
    return QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(DESKHAND_CORE_FILE)));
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
    library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!library->load()) {
        error = QStringLiteral("the application core %1 could not be loaded (%2)")
                    .arg(path, library->errorString());
        return std::nullopt;
    }
    auto entry = reinterpret_cast<AppEntryFunction>(library->resolve(kAppEntryPoint));
    if (!entry) {
        error = QStringLiteral("the application core %1 has no entry point %2")
                    .arg(path, QString::fromUtf8(kAppEntryPoint));
        return std::nullopt;
    }
    return CoreLibrary{path, entry, std::move(library)};
}

}  // namespace deskhand

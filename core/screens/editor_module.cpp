#include "core/screens/editor_module.h"

#include <dlfcn.h>

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace deskhand {

namespace {

EditorModule* g_replaced = nullptr;
EditorModule* g_loaded = nullptr;
QString g_path;

// The file this code was loaded from: the core library in the program, the executable when
// the code is linked in.
QString ownFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFile), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

}  // namespace

EditorModule* EditorModule::instance(QString& error) {
    if (g_replaced)
        return g_replaced;
    if (!g_loaded)
        g_loaded = loadEditorModule(libraryPath(), error);
    return g_loaded;
}

void EditorModule::setInstance(EditorModule* module) {
    g_replaced = module;
}

QString EditorModule::libraryPath() {
    if (!g_path.isEmpty())
        return g_path;
    // The file name comes from the build.
    const QString beside = QFileInfo(ownFile()).absolutePath();
    return QDir::cleanPath(beside + QStringLiteral("/") + QStringLiteral(DESKHAND_EDITOR_FILE));
}

void EditorModule::setLibraryPath(const QString& path) {
    g_path = path;
    g_loaded = nullptr;
}

EditorModule* loadEditorModule(const QString& path, QString& error) {
    const QFileInfo file(path);
    if (!file.exists()) {
        error = QStringLiteral("the editor library %1 is missing").arg(path);
        return nullptr;
    }
    if (!file.isFile() || !file.isReadable()) {
        error = QStringLiteral("the editor library %1 is not a readable file").arg(path);
        return nullptr;
    }
    QLibrary library(path);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        error = QStringLiteral("the editor library %1 could not be loaded (%2)")
                    .arg(path, library.errorString());
        return nullptr;
    }
    auto entry = reinterpret_cast<EditorModuleEntry>(library.resolve(kEditorModuleEntryPoint));
    if (!entry) {
        error = QStringLiteral("the editor library %1 has no entry point %2")
                    .arg(path, QString::fromUtf8(kEditorModuleEntryPoint));
        return nullptr;
    }
    EditorModule* module = entry(EditorModule::kVersion);
    if (!module) {
        error = QStringLiteral("the editor library %1 was built for another version of Deskhand")
                    .arg(path);
        return nullptr;
    }
    return module;
}

}  // namespace deskhand

#pragma once

#include <QString>
#include <memory>
#include <string>

#include "core/config/yaml_check.h"

class QWidget;

namespace deskhand {

class YamlEditorModel;
namespace ui {
class Navigator;
}

// The YAML editor's page and its parser, as the rest of the core sees them. They live in a
// library of their own (libdeskhand_editor, beside the core), with QScintilla, Qt Print Support
// and yaml-cpp behind it: the program maps those only once the editor first opens. The home
// screen reaches the page through this and nothing else.
class EditorModule {
public:
    // Changes whenever this interface does; a library built for another one is not used.
    static constexpr int kVersion = 1;
    // The page's route on the navigator.
    static constexpr const char* kRoute = "/edit";

    virtual ~EditorModule() = default;

    // The parser a YamlEditorModel checks its text with.
    virtual YamlCheckFunction yamlCheck() const = 0;
    // The editor page over model (shared with whoever lets a push outlive the page); navigator
    // pops it, docsUrl is the page "View docs" opens. The caller owns the page.
    virtual QWidget* createPage(std::shared_ptr<YamlEditorModel> model, ui::Navigator& navigator,
                                std::string docsUrl) = 0;

    // The program's module: loaded on the first call, from libraryPath(), and kept for the
    // life of the process. None when it cannot be loaded; error then says why, naming the file
    // (a later call tries again).
    static EditorModule* instance(QString& error);
    // Replaces the program's module (tests link the page in); nullptr restores loading it.
    static void setInstance(EditorModule* module);

    // Where the module is loaded from: beside the library this code is in (the core), unless
    // setLibraryPath() said otherwise.
    static QString libraryPath();
    // Loads from path instead (tests); an empty path restores the default.
    static void setLibraryPath(const QString& path);
};

// The library's one entry point, by its C name: the module for the interface version the core
// was built with, or null when the library was built for another.
inline constexpr const char kEditorModuleEntryPoint[] = "deskhand_editor_module";
using EditorModuleEntry = EditorModule* (*)(int version);

// Loads the library at path and returns its module. The library stays loaded for the life of
// the process (the pages and the checks on the worker thread run its code). On failure, error
// says what went wrong, naming the file.
EditorModule* loadEditorModule(const QString& path, QString& error);

}  // namespace deskhand

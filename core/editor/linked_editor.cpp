/*
 * Gives out the editor module linked with this code: one object made on first use, shared by
 * linkedEditorModule() and the exported C entry point, which supplies the YAML check and creates
 * editor pages.
 */
#include "core/editor/linked_editor.h"

#include <utility>

#include "core/editor/yaml_editor_screen.h"
#include "core/editor/yaml_parse.h"

namespace deskhand {

namespace {

class LinkedEditorModule final : public EditorModule {
public:
    YamlCheckFunction yamlCheck() const override { return &checkYaml; }
    QWidget* createPage(std::shared_ptr<YamlEditorModel> model, ui::Navigator& navigator,
                        std::string docsUrl) override {
        return new YamlEditorScreen(std::move(model), navigator, std::move(docsUrl));
    }
};

}  // namespace

EditorModule& linkedEditorModule() {
    static LinkedEditorModule module;
    return module;
}

}  // namespace deskhand

// The editor library's one exported symbol.
extern "C" __attribute__((visibility("default"))) deskhand::EditorModule* deskhand_editor_module(
    int version) {
    // Another interface version gets null, so a caller never uses a module whose virtual functions
    // differ.
    if (version != deskhand::EditorModule::kVersion)
        return nullptr;
    return &deskhand::linkedEditorModule();
}

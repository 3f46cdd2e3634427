#pragma once

#include "core/screens/editor_module.h"

namespace deskhand {

// The editor module of the code it is linked with: what the editor library's entry point hands
// the core, and what tests install with EditorModule::setInstance() when they link the page in.
EditorModule& linkedEditorModule();

}  // namespace deskhand

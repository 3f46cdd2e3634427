#pragma once

#include <optional>
#include <string>

#include "core/config/yaml_check.h"

namespace deskhand {

// Parses every document of text with yaml-cpp (events only, no tree is built); none when the
// whole text parses. Safe to call from any thread. A YamlCheckFunction.
std::optional<YamlProblem> checkYaml(const std::string& text);

}  // namespace deskhand

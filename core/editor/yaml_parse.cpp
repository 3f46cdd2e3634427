#include "core/editor/yaml_parse.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <exception>
#include <sstream>

namespace deskhand {

namespace {

// Takes the parser's events and keeps nothing: only the parse itself is wanted.
class DiscardingHandler final : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

}  // namespace

std::optional<YamlProblem> checkYaml(const std::string& text) {
    try {
        std::istringstream in(text);
        YAML::Parser parser(in);
        DiscardingHandler handler;
        while (parser.HandleNextDocument(handler)) {
        }
        return std::nullopt;
    } catch (const YAML::Exception& e) {
        const bool placed = !e.mark.is_null();
        return YamlProblem{placed ? e.mark.line + 1 : 1, placed ? e.mark.column + 1 : 1, e.msg};
    } catch (const std::exception& e) {
        return YamlProblem{1, 1, e.what()};
    }
}

}  // namespace deskhand

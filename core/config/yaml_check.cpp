#include "core/config/yaml_check.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <sstream>
#include <utility>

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

// One worker for every checker, with a stack deep enough for yaml-cpp's recursion limit on
// every platform (secondary threads get only 512 KB on macOS).
QThreadPool& checkPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(1);
        p->setStackSize(16 * 1024 * 1024);
        return p;
    }();
    return *pool;
}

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

std::string describeYamlProblem(const YamlProblem& problem) {
    return "Line " + std::to_string(problem.line) + ", column " + std::to_string(problem.column) +
           ": " + problem.message;
}

YamlChecker::YamlChecker(Source source, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      m_source(std::move(source)),
      m_scheduler(scheduler),
      m_watcher(new QFutureWatcher<std::optional<YamlProblem>>(this)) {
    connect(m_watcher, &QFutureWatcherBase::finished, this,
            [this] { finished(m_watchedGeneration, m_watcher->result()); });
}

// The watcher goes with the checker; a check still running finishes on the worker unseen.
YamlChecker::~YamlChecker() = default;

void YamlChecker::changed() {
    ++m_generation;
    QPointer<YamlChecker> self(this);
    m_pause = ScopedTimer(m_scheduler, m_scheduler.singleShot(kPause, [self] {
        if (self)
            self->checkNow();
    }));
}

void YamlChecker::checkNow() {
    m_pause.reset();
    if (isCurrent() || m_running)
        return;  // a running check is followed by one of the latest text when it ends
    start();
}

void YamlChecker::start() {
    const std::uint64_t generation = m_generation;
    std::string text = m_source();
    if (text.size() < kWorkerThreshold) {
        finished(generation, checkYaml(text));
        return;
    }
    m_running = true;
    m_watchedGeneration = generation;
    m_watcher->setFuture(
        QtConcurrent::run(&checkPool(), [text = std::move(text)] { return checkYaml(text); }));
}

void YamlChecker::finished(std::uint64_t generation, std::optional<YamlProblem> problem) {
    m_running = false;
    if (generation == m_generation) {
        m_problem = std::move(problem);
        m_checkedGeneration = generation;
        emit checked();
        return;
    }
    // The text changed while it was being checked: check the latest one unless a pause for it
    // is still to come.
    if (!m_pause)
        start();
}

}  // namespace deskhand

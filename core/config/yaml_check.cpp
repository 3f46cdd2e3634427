#include "core/config/yaml_check.h"

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

namespace deskhand {

namespace {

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

std::string describeYamlProblem(const YamlProblem& problem) {
    return "Line " + std::to_string(problem.line) + ", column " + std::to_string(problem.column) +
           ": " + problem.message;
}

YamlChecker::YamlChecker(YamlCheckFunction check, Source source, Scheduler& scheduler,
                         QObject* parent)
    : QObject(parent),
      m_check(check),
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
        finished(generation, m_check(text));
        return;
    }
    m_running = true;
    m_watchedGeneration = generation;
    m_watcher->setFuture(QtConcurrent::run(
        &checkPool(), [check = m_check, text = std::move(text)] { return check(text); }));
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

#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/platform/scheduler.h"

namespace deskhand {

// The first problem in a YAML text: 1-based line and column, and yaml-cpp's message.
struct YamlProblem {
    int line = 0;
    int column = 0;
    std::string message;

    bool operator==(const YamlProblem&) const = default;
};

// What checks a text: the first problem, none when the whole text parses. Safe to call from
// any thread. The parser (yaml-cpp) lives with the editor page, in the library that is loaded
// when the editor first opens (checkYaml in core/editor/yaml_parse.h); it is handed in from
// there, so nothing here maps the parser before then.
using YamlCheckFunction = std::optional<YamlProblem> (*)(const std::string& text);

// "Line 3, column 7: illegal map value"
std::string describeYamlProblem(const YamlProblem& problem);

// Checks a text as it is being edited, with the check it is given: each change restarts a short
// pause, after which the latest text is taken from the source and checked, on a worker thread when
// it is large. At most one check runs at a time; a text that changed meanwhile is checked when it
// ends. The result of a check whose text is no longer the latest is dropped. checked() is emitted
// on the main thread.
class YamlChecker : public QObject {
    Q_OBJECT

public:
    static constexpr Scheduler::Duration kPause{300};
    // Texts of at least this many bytes are checked off the UI thread.
    static constexpr std::size_t kWorkerThreshold = 64 * 1024;

    using Source = std::function<std::string()>;

    // check: parses a text; source: reads the latest text (called on the main thread, once per
    // check).
    YamlChecker(YamlCheckFunction check, Source source,
                Scheduler& scheduler = Scheduler::instance(), QObject* parent = nullptr);
    ~YamlChecker() override;

    // The text has changed: check it after the pause.
    void changed();
    // Checks the latest text at once (after a pause, or when a caller needs the answer now).
    void checkNow();

    // The problem of the last text checked, if any; valid when isCurrent().
    const std::optional<YamlProblem>& problem() const { return m_problem; }
    // Whether problem() describes the latest text given.
    bool isCurrent() const { return m_checkedGeneration == m_generation; }
    bool isChecking() const { return m_running; }

signals:
    void checked();

private:
    void start();
    void finished(std::uint64_t generation, std::optional<YamlProblem> problem);

    YamlCheckFunction m_check;
    Source m_source;
    Scheduler& m_scheduler;
    ScopedTimer m_pause;
    std::uint64_t m_generation = 0;
    std::uint64_t m_checkedGeneration = 0;
    bool m_running = false;
    std::optional<YamlProblem> m_problem;
    QFutureWatcher<std::optional<YamlProblem>>* m_watcher;
    std::uint64_t m_watchedGeneration = 0;
};

}  // namespace deskhand

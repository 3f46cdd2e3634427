#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/engine/keypad_json.h"
#include "core/platform/observable.h"

namespace deskhand {

// The keypad's recent commands as a person reads them: when each came, what it did in plain
// words ("Pressed cmd+c", "Typed 11 characters", "Opened a link") and how it ended. Nothing a
// command carried that may be private is kept: no typed text, no link or address, no
// clipboard content, no sequence of keys (it may spell a password), only their kind and size.
//
// The engine records every command it routes; screens read the entries after each change
// announcement. At most kCapacity entries are kept, the oldest dropped first.
// A link or URI as logs may show it: without its query and fragment (which may carry a token
// or a search), marked "?…" when something was cut.
std::string redactedLink(const std::string& link);
// text with every copy of link's query and fragment replaced by "…" (an error text that
// quotes the link).
std::string withoutLinkQuery(std::string text, const std::string& link);

class ActivityLog : public Observable {
public:
    static constexpr std::size_t kCapacity = 20;

    enum class Outcome { Running, Succeeded, Failed };

    struct Entry {
        std::uint64_t id = 0;
        std::int64_t timeMs = 0;  // milliseconds since the Unix epoch
        std::string description;
        Outcome outcome = Outcome::Running;
        std::string error;  // the reply's error text, when it failed
        // Failed because the system does not let synthetic input through (Accessibility on
        // macOS, the XTest extension on X11).
        bool permissionMissing = false;
    };

    // What a command does, in plain words, from its decoded object.
    static std::string describe(const Json& command);
    //  says a system permission is missing.
    static bool isPermissionError(const std::string& error);

    // A new running entry for command (described here); its id for finish().
    std::uint64_t begin(std::int64_t timeMs, const Json& command);
    // Ends the running entry id with its outcome; an id no longer kept is ignored. What the
    // command carried that may be private (its text, a link's query) is cut out of error.
    void finish(std::uint64_t id, bool succeeded, const std::string& error = {});

    // Newest first.
    const std::deque<Entry>& entries() const { return m_entries; }
    // The last entry that ended, when the last change was an ending (for notifications).
    const Entry* lastFinished() const;

private:
    struct Running {
        std::uint64_t id;
        std::vector<std::string> secrets;  // cut out of an error text
    };

    std::deque<Entry> m_entries;
    std::vector<Running> m_running;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_lastFinished = 0;
};

}  // namespace deskhand

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace deskhand {

// Both logs are buffered: a write appends its line in memory and a writer thread hands what
// has gathered to the stream at most one flush interval later, in one write. Everything still
// pending is written by flush(), when the Qt application is about to quit, at exit, and at once
// with every error entry of the developer log. Only an abrupt end (a signal that kills the
// process) can lose lines, at most those of the last interval.
namespace logs {

// 100 ms unless changed.
std::chrono::milliseconds flushInterval();
// Tests: a long interval keeps lines pending until flush() or exit.
void setFlushInterval(std::chrono::milliseconds interval);
// Writes every pending line of both logs now (any thread).
void flush();

}  // namespace logs

// The console log: plain text lines ("Received message: ...", "gRPC stream initiated.").
// Lines go to standard output unless a capture is active.
namespace consolelog {

void write(std::string_view line);

// While alive, collects every console line instead of printing it (tests).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const std::vector<std::string>& lines() const { return m_lines; }
    bool contains(std::string_view line) const;
    // How many lines begin with prefix.
    int countStartingWith(std::string_view prefix) const;
    void clear() { m_lines.clear(); }

private:
    friend void write(std::string_view);
    std::vector<std::string> m_lines;
    Capture* m_previous;
};

}  // namespace consolelog

// The developer log: entries with a text, a source name, a level (0 information, 1000 error),
// the time in milliseconds since the Unix epoch and a sequence number that grows by one with
// each entry of the process.
struct DeveloperLogEntry {
    std::string text;
    std::string source;
    int level = 0;
    std::int64_t timeMs = 0;
    std::uint64_t sequence = 0;
};

namespace devlog {

constexpr int kInfo = 0;
constexpr int kError = 1000;

// Writes one entry with the current time and the next sequence number. Entries go to standard
// error ("[source] text") unless a capture is active.
void write(std::string text, std::string_view source, int level = kInfo);

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const std::vector<DeveloperLogEntry>& entries() const { return m_entries; }
    std::vector<std::string> texts() const;
    bool containsText(std::string_view text) const;
    void clear() { m_entries.clear(); }

private:
    friend void write(std::string, std::string_view, int);
    std::vector<DeveloperLogEntry> m_entries;
    Capture* m_previous;
};

}  // namespace devlog

}  // namespace deskhand

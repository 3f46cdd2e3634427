#include "core/platform/logs.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>

namespace deskhand {

namespace consolelog {
namespace {
Capture* g_capture = nullptr;
}

void write(std::string_view line) {
    if (g_capture) {
        g_capture->m_lines.emplace_back(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Capture::Capture() : m_previous(g_capture) {
    g_capture = this;
}
Capture::~Capture() {
    g_capture = m_previous;
}

bool Capture::contains(std::string_view line) const {
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

int Capture::countStartingWith(std::string_view prefix) const {
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const auto& l) {
        return std::string_view(l).substr(0, prefix.size()) == prefix;
    }));
}

}  // namespace consolelog

namespace devlog {
namespace {
Capture* g_capture = nullptr;
std::uint64_t g_sequence = 0;
}  // namespace

void write(std::string text, std::string_view source, int level) {
    const std::uint64_t sequence = g_sequence++;
    if (g_capture) {
        g_capture->m_entries.push_back(DeveloperLogEntry{std::move(text), std::string(source),
                                                         level, QDateTime::currentMSecsSinceEpoch(),
                                                         sequence});
        return;
    }
    std::fprintf(stderr, "[%.*s]%s %s\n", static_cast<int>(source.size()), source.data(),
                 level >= kError ? " ERROR" : "", text.c_str());
}

Capture::Capture() : m_previous(g_capture) {
    g_capture = this;
}
Capture::~Capture() {
    g_capture = m_previous;
}

std::vector<std::string> Capture::texts() const {
    std::vector<std::string> out;
    for (const auto& e : m_entries)
        out.push_back(e.text);
    return out;
}

bool Capture::containsText(std::string_view text) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const auto& e) { return e.text == text; });
}

}  // namespace devlog

}  // namespace deskhand

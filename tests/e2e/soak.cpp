// deskhand-soak: kill -9 and restart of the local relay, cycle after cycle, while Deskhand is
// signed in and a keypad sends a command every 50 ms. Prints crashes, replies lost for commands
// sent while the link was up, duplicated replies, reconnections, and Deskhand's resident memory
// and open descriptors after 10 and after all cycles.
//
//   deskhand-soak [--cycles N] [--check]
//
// A command counts when it was sent while the keypad saw Deskhand on the relay, at least
// 500 ms before the relay was killed; before each kill the soak waits (up to 30 s) for the
// counted commands still unanswered, so a slow reply is not taken for a lost one. With --check
// the exit code says whether the targets were met: no crash, nothing lost or duplicated,
// memory and descriptors within 10 % of the 10-cycle figures.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "tests/e2e/harness.h"

namespace deskhand::e2e {
namespace {

constexpr milliseconds kPeriod{50};
constexpr milliseconds kCountedBeforeKill{500};

struct Sent {
    Clock::time_point at;
    bool counted = false;
};

class Soak {
public:
    Soak(int cycles, bool check) : m_cycles(cycles), m_check(check) {}

    int run() {
        if (!m_x.start()) {
            return fail("no X server");
        }
        m_relay = std::make_unique<RelayProcess>(m_root + "/relay");
        if (!m_relay->start()) {
            return fail("the relay does not start");
        }
        m_urls = std::make_unique<UrlRecorder>(m_root + "/urls");
        m_urls->install();
        m_deskhand = std::make_unique<DeskhandProcess>(*m_relay, m_root + "/home", *m_urls);
        m_keypad = std::make_unique<Keypad>(m_relay->address(), m_relay->caFile(),
                                            m_relay->dataDir(), m_email);
        TestWindow front("SoakFront");
        if (!front.start() || !m_keypad->connect()) {
            return fail("the keypad cannot connect");
        }
        const std::string token = signInAs(*m_relay, m_email, "deskhand");
        if (token.empty() || !m_deskhand->seedSession(token, m_email) || !m_deskhand->start()) {
            return fail("Deskhand does not start signed in");
        }
        if (!m_keypad->waitForDeskhand()) {
            return fail("Deskhand does not connect:\n" + m_deskhand->child().errorOutput());
        }
        m_x.activate(front.window());

        std::mt19937 random(20261231);
        std::uniform_int_distribution<int> upMs(800, 1500), downMs(100, 900);
        for (int cycle = 1; cycle <= m_cycles; ++cycle) {
            if (!linkUp() && !waitForLink()) {
                std::cerr << "soak: the link did not come back in cycle " << cycle << "\n";
                break;
            }
            // Up: a command every 50 ms.
            const auto killAt = Clock::now() + milliseconds(upMs(random));
            sendUntil([&] { return Clock::now() >= killAt; }, killAt);
            // Wait for the counted commands, still sending (uncounted) meanwhile.
            const auto waitLimit = Clock::now() + std::chrono::seconds(30);
            sendUntil([&] { return unanswered() == 0 || Clock::now() >= waitLimit; }, {});
            m_lost += unanswered();
            forgetCounted();

            m_relay->kill9();
            const auto downUntil = Clock::now() + milliseconds(downMs(random));
            waitFor([&] { return Clock::now() >= downUntil; });
            if (!m_relay->start()) {
                return fail("the relay does not start again");
            }
            if (!m_deskhand->running()) {
                ++m_crashes;
                std::cerr << "soak: Deskhand ended in cycle " << cycle << ":\n"
                          << m_deskhand->child().errorOutput() << "\n";
                m_deskhand->start();
            }
            if (!waitForLink()) {
                std::cerr << "soak: the link did not come back after cycle " << cycle << "\n";
                break;
            }
            ++m_reconnections;
            ++m_completed;
            if (cycle == 10 || cycle == m_cycles) {
                settle(std::chrono::seconds(1));
                m_memory[cycle] = residentKb(m_deskhand->pid());
                m_descriptors[cycle] = openDescriptors(m_deskhand->pid());
            }
            if (cycle % 50 == 0) {
                std::cerr << "soak: " << cycle << " cycles\n";
            }
        }
        // Last replies (sent while up after the last restart).
        sendUntil([&] { return unanswered() == 0; }, Clock::now() + std::chrono::seconds(1));
        waitFor([&] {
            m_keypad->pump();
            return unanswered() == 0;
        });
        m_lost += unanswered();
        if (!m_deskhand->running()) {
            ++m_crashes;
        }
        return report();
    }

private:
    int fail(const std::string& why) {
        std::cerr << "soak: " << why << "\n";
        return 1;
    }

    bool linkUp() {
        m_keypad->pump();
        return m_keypad->streamOpen() && !m_keypad->deskhand().empty();
    }

    // Reconnects the keypad as often as needed until it sees Deskhand again.
    bool waitForLink() {
        return waitFor(
            [&] {
                if (!m_keypad->pump() && !m_keypad->connect(std::chrono::seconds(5))) {
                    return false;
                }
                return linkUp();
            },
            std::chrono::seconds(90));
    }

    // Sends a command every 50 ms until done(); commands sent while the link is up and at
    // least 500 ms before countBefore (when given) count.
    void sendUntil(const std::function<bool()>& done,
                   std::optional<Clock::time_point> countBefore) {
        auto next = Clock::now();
        while (!done()) {
            if (Clock::now() >= next) {
                next += kPeriod;
                const bool up = linkUp();
                const std::string payload = (m_sequence++ % 2) ? R"({"type":"get_chrome_tabs"})"
                                                               : R"({"type":"keypress","key":""})";
                const std::string id = up ? m_keypad->send(payload) : std::string();
                if (!id.empty()) {
                    const bool counted =
                        countBefore && Clock::now() + kCountedBeforeKill <= *countBefore;
                    m_sent[id] = {Clock::now(), counted};
                    if (counted) {
                        ++m_counted;
                        m_pending.insert(id);
                    }
                }
            }
            waitFor([&] { return Clock::now() >= next || done(); }, milliseconds(60));
            m_keypad->pump();
        }
    }

    std::size_t unanswered() {
        m_keypad->pump();
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            it = m_keypad->count(*it) > 0 ? m_pending.erase(it) : std::next(it);
        }
        return m_pending.size();
    }

    void forgetCounted() { m_pending.clear(); }

    int report() {
        std::size_t duplicated = 0, answered = 0;
        for (const auto& [id, sent] : m_sent) {
            const std::size_t n = m_keypad->count(id);
            answered += n > 0 ? 1 : 0;
            duplicated += n > 1 ? n - 1 : 0;
        }
        const auto within = [](const std::map<int, long>& m, int a, int b) {
            if (!m.count(a) || !m.count(b) || m.at(a) <= 0) {
                return false;
            }
            return static_cast<double>(m.at(b)) <= static_cast<double>(m.at(a)) * 1.10;
        };
        const auto figure = [](const std::map<int, long>& m, int at) {
            return m.count(at) ? std::to_string(m.at(at)) : std::string("n/a");
        };
        std::cout << "soak: " << m_completed << " of " << m_cycles
                  << " cycles of kill -9 and restart of the relay\n"
                  << "  crashes of Deskhand:                       " << m_crashes << "\n"
                  << "  commands sent / counted (link up):         " << m_sent.size() << " / "
                  << m_counted << "\n"
                  << "  replies received (all commands):           " << answered << "\n"
                  << "  replies lost (counted commands):           " << m_lost << "\n"
                  << "  duplicated replies:                        " << duplicated << "\n"
                  << "  reconnections:                             " << m_reconnections << "\n"
                  << "  resident memory after 10 / " << m_cycles
                  << " cycles (kB): " << figure(m_memory, 10) << " / " << figure(m_memory, m_cycles)
                  << "\n"
                  << "  open descriptors after 10 / " << m_cycles
                  << " cycles:     " << figure(m_descriptors, 10) << " / "
                  << figure(m_descriptors, m_cycles) << "\n";
        const bool met = m_completed == m_cycles && m_crashes == 0 && m_lost == 0 &&
                         duplicated == 0 && m_counted > 0 &&
                         (m_cycles < 10 ||
                          (within(m_memory, 10, m_cycles) && within(m_descriptors, 10, m_cycles)));
        std::cout << "  targets (0 crashes, 0 lost, 0 duplicated, memory and descriptors within "
                     "10 %): "
                  << (met ? "met" : "MISSED") << "\n";
        return m_check && !met ? 1 : 0;
    }

    int m_cycles;
    bool m_check;
    QTemporaryDir m_temp;
    std::string m_root = m_temp.path().toStdString();
    std::string m_email = "soak@example.com";
    XSession m_x;
    std::unique_ptr<RelayProcess> m_relay;
    std::unique_ptr<UrlRecorder> m_urls;
    std::unique_ptr<DeskhandProcess> m_deskhand;
    std::unique_ptr<Keypad> m_keypad;
    std::map<std::string, Sent> m_sent;
    std::set<std::string> m_pending;  // counted and not answered yet
    std::size_t m_sequence = 0;
    std::size_t m_counted = 0;
    std::size_t m_lost = 0;
    int m_crashes = 0;
    int m_reconnections = 0;
    int m_completed = 0;
    std::map<int, long> m_memory;
    std::map<int, long> m_descriptors;
};

}  // namespace
}  // namespace deskhand::e2e

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    int cycles = 1000;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--cycles" && i + 1 < argc) {
            cycles = std::max(1, std::atoi(argv[++i]));
        } else if (flag == "--check") {
            check = true;
        } else {
            std::cerr << "usage: deskhand-soak [--cycles N] [--check]\n";
            return 64;
        }
    }
    deskhand::e2e::Soak soak(cycles, check);
    return soak.run();
}

/*
 * Keeps the open message streams grouped by account, tells an account's clients who connects and
 * leaves, and passes messages between hostnames of one account. A stream is kept alive, given its
 * identity and opened; open() joins the hub, each finished read goes to route(), and OnDone()
 * leaves the hub. Sending takes two steps: push() only queues and may run under the hub's lock,
 * while flush() calls gRPC and must run after that lock is released. Where both locks are held,
 * the hub's is taken before the stream's, and that order must be kept.
 */
#include "tools/relay/stream_hub.h"

#include <algorithm>

#include "tools/relay/fault_plan.h"
#include "tools/relay/validation.h"

namespace deskhand::relay {
namespace {

using veltra::messenger::InboundMessage;
using veltra::messenger::OutboundMessage;

constexpr std::size_t kMaxQueuedMessages = 4096;

InboundMessage errorMessage(const std::string& text) {
    InboundMessage message;
    message.set_error(text);
    return message;
}

void fillInfo(veltra::messenger::ClientInfo* info, const StreamIdentity& identity) {
    info->set_type(identity.type);
    info->set_hostname(identity.hostname);
    info->set_connected_at(identity.connectedAt);
}

}  // namespace

// ---- StreamSession ----

StreamSession::StreamSession(StreamHub& hub) : m_hub(hub) {}

// Makes a deliberate ownership cycle. Without it, a refused stream, which the hub never stores,
// could be destroyed while gRPC still has reactions to deliver. OnDone() breaks the cycle.
void StreamSession::keepAliveUntilDone() {
    m_self = shared_from_this();
}

// Must come before open(): the hub and other streams read the identity without taking this
// stream's lock.
void StreamSession::setIdentity(StreamIdentity identity) {
    m_identity = std::move(identity);
}

void StreamSession::open() {
    {
        std::lock_guard lock(m_mutex);
        if (m_finishRequested) {
            return;
        }
    }
    // This read can complete before join() runs, so route() must cope with a sender that the hub
    // does not list yet.
    StartRead(&m_incoming);
    m_hub.join(shared_from_this());
}

// Makes no gRPC call, which is why the hub may use it with its own mutex held. When the limit is
// hit, the finish is only recorded here; the next flush() with no write in flight carries it out.
bool StreamSession::push(InboundMessage message) {
    std::lock_guard lock(m_mutex);
    if (m_finishRequested) {
        return false;
    }
    if (m_queue.size() >= kMaxQueuedMessages) {
        // The client does not read: stop queueing for it.
        m_finishRequested = true;
        m_finishStatus = grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                      "Too many undelivered messages; the client is not reading");
        return false;
    }
    m_queue.push_back(std::move(message));
    return true;
}

// Chooses the next step under the lock and performs it after unlocking. Setting m_writing or
// m_finishCalled claims the step, so threads flushing at the same time cannot start a second write
// or finish twice.
void StreamSession::flush() {
    const InboundMessage* next = nullptr;
    bool finishNow = false;
    grpc::Status status;
    {
        std::lock_guard lock(m_mutex);
        if (m_writing || m_finishCalled) {
            return;
        }
        // Queued messages go out before the finish: with three queued and status OK, three writes
        // complete and then Finish() is called. CANCELLED skips the queue.
        if (!m_queue.empty() &&
            !(m_finishRequested && m_finishStatus.error_code() == grpc::StatusCode::CANCELLED)) {
            m_writing = true;
            // The message stays in the queue while gRPC writes it, since the pointer must remain
            // valid until OnWriteDone(). Appending to a deque does not move its existing elements.
            next = &m_queue.front();
        } else if (m_finishRequested) {
            m_finishCalled = true;
            finishNow = true;
            status = m_finishStatus;
        }
    }
    if (next) {
        StartWrite(next);
    } else if (finishNow) {
        Finish(status);
    }
}

// The first status wins, so a cancellation that follows an ordinary finish changes neither the
// status nor the queue.
void StreamSession::finish(const grpc::Status& status) {
    {
        std::lock_guard lock(m_mutex);
        if (m_finishRequested) {
            return;
        }
        m_finishRequested = true;
        m_finishStatus = status;
        if (status.error_code() == grpc::StatusCode::CANCELLED) {
            // Nobody will read the rest; keep only the message being written.
            if (m_writing && !m_queue.empty()) {
                // The front element belongs to the write in flight and must survive; erasing the
                // tail of a deque leaves references to it valid.
                m_queue.erase(m_queue.begin() + 1, m_queue.end());
            } else {
                m_queue.clear();
            }
        }
    }
    // Does nothing while a write is in flight; OnWriteDone() flushes again and finishes the stream
    // then.
    flush();
}

bool StreamSession::finishing() {
    std::lock_guard lock(m_mutex);
    return m_finishRequested;
}

void StreamSession::OnReadDone(bool ok) {
    if (!ok) {
        // The client half-closed or went away.
        finish(grpc::Status::OK);
        return;
    }
    if (FaultPlan* recorder = m_hub.recorder()) {
        recorder->recordReceived(m_identity.hostname, m_incoming);
    }
    // route() copies what it needs, so m_incoming is free to be overwritten by the next
    // StartRead(). Reading one message at a time also keeps a sender's messages in order.
    m_hub.route(*this, m_incoming);
    {
        std::lock_guard lock(m_mutex);
        if (m_finishRequested) {
            return;
        }
    }
    StartRead(&m_incoming);
}

void StreamSession::OnWriteDone(bool ok) {
    {
        std::lock_guard lock(m_mutex);
        m_writing = false;
        // The front is the message just written. It is dropped even when the write failed, as
        // nothing is retried.
        if (!m_queue.empty()) {
            m_queue.pop_front();
        }
        // Clearing the queue lets the flush() below go straight to Finish(). A status requested
        // earlier is kept; otherwise the stream ends as CANCELLED.
        if (!ok) {
            m_queue.clear();
            if (!m_finishRequested) {
                m_finishRequested = true;
                m_finishStatus = grpc::Status(grpc::StatusCode::CANCELLED, "Write failed");
            }
        }
    }
    flush();
}

void StreamSession::OnCancel() {
    finish(grpc::Status(grpc::StatusCode::CANCELLED, "Cancelled"));
}

void StreamSession::OnDone() {
    // Must run while m_self still holds the object, because leave() reads this stream's identity.
    m_hub.leave(this);
    // Dropping the last reference deletes this object: nothing may touch it afterwards.
    auto self = std::move(m_self);
}

// ---- StreamHub ----

void StreamHub::queueUpdate(const SessionList& list, veltra::messenger::UpdateType type,
                            const StreamIdentity& changed) {
    InboundMessage message;
    auto* update = message.mutable_client_update();
    update->set_type(type);
    fillInfo(update->mutable_client(), changed);
    // One entry per hostname, at the place of its latest stream.
    for (auto it = list.begin(); it != list.end(); ++it) {
        const std::string& hostname = (*it)->identity().hostname;
        // For streams of hosts a, b, a in joining order, the first a is skipped and the update
        // lists b, a.
        const bool later = std::any_of(std::next(it), list.end(), [&](const auto& other) {
            return other->identity().hostname == hostname;
        });
        if (!later) {
            fillInfo(update->add_all_clients(), (*it)->identity());
        }
    }
    for (const auto& session : list) {
        // A finishing stream refuses the message, which is harmless here. The caller flushes the
        // streams after releasing m_mutex.
        session->push(message);
    }
}

// Adds the stream, refuses it with a status, or ignores it when it is already finishing. The check
// and the insertion share one lock hold, so a stream that begins to finish later is still found by
// leave().
void StreamHub::join(const std::shared_ptr<StreamSession>& session) {
    const StreamIdentity& identity = session->identity();
    SessionList targets;
    std::optional<grpc::Status> refusal;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            refusal = m_closed;
        } else if (session->finishing()) {
            // The client went away between opening and joining; its OnDone may already have
            // passed leave(), so adding it now would leave a client nobody removes.
        } else {
            SessionList& list = m_accounts[identity.accountId];
            // The 64th stream of an account is accepted and the 65th refused.
            if (list.size() >= kMaxStreamsPerAccount) {
                refusal = grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                       "Too many open streams for this account");
            } else {
                list.push_back(session);
                queueUpdate(list, veltra::messenger::UPDATE_TYPE_CLIENT_CONNECTED, identity);
                // The copy includes the newcomer, which thus gets the full client list as its
                // first update. Its shared pointers keep the streams alive for flushing after the
                // unlock.
                targets = list;
            }
            if (list.empty()) {
                m_accounts.erase(identity.accountId);
            }
        }
    }
    if (refusal) {
        // Called without m_mutex: finishing may make gRPC run OnDone() inline, and leave() locks
        // the same mutex.
        session->finish(*refusal);
        return;
    }
    for (const auto& target : targets) {
        target->flush();
    }
}

// Runs for every stream that ends, including those that were refused or never joined; these are
// not found and change nothing.
void StreamHub::leave(StreamSession* session) {
    std::shared_ptr<StreamSession> removed;
    SessionList targets;
    {
        std::lock_guard lock(m_mutex);
        const auto account = m_accounts.find(session->identity().accountId);
        if (account == m_accounts.end()) {
            return;
        }
        SessionList& list = account->second;
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const auto& s) { return s.get() == session; });
        if (it == list.end()) {
            return;
        }
        // Holds a reference past the erase, so the identity read below stays valid.
        removed = *it;
        list.erase(it);
        // While another stream of the hostname is open, the client has not gone.
        const bool stillThere = std::any_of(list.begin(), list.end(), [&](const auto& s) {
            return s->identity().hostname == session->identity().hostname;
        });
        // With two streams of one hostname open, closing the first is silent and closing the
        // second announces the disconnect. The list no longer holds the leaver, so the update
        // omits it.
        if (!stillThere) {
            queueUpdate(list, veltra::messenger::UPDATE_TYPE_CLIENT_DISCONNECTED,
                        session->identity());
            targets = list;
        }
        if (list.empty()) {
            m_accounts.erase(account);
        }
    }
    // Wakes the waiters of waitForOpenCount(), which recount under the lock.
    m_left.notify_all();
    for (const auto& target : targets) {
        target->flush();
    }
}

// Looks for the target only within the sender's account, so a hostname connected under another
// account is reported as not connected. Rejected messages are answered with an error and leave the
// sender's stream open.
void StreamHub::route(StreamSession& from, const OutboundMessage& message) {
    // Use only without m_mutex held, because it flushes.
    const auto replyError = [&](const std::string& text) {
        from.push(errorMessage(text));
        from.flush();
    };
    if (message.to_hostname().empty()) {
        // A heartbeat without a target is dropped silently; any other message without one gets an
        // error.
        if (message.payload() != "heartbeat") {
            replyError("toHostname is empty");
        }
        return;
    }
    if (message.payload().size() > kMaxPayloadBytes) {
        replyError("Payload too large (limit " + std::to_string(kMaxPayloadBytes) + " bytes)");
        return;
    }
    if (message.message_id().size() > kMaxMessageIdBytes) {
        replyError("messageId too long (limit " + std::to_string(kMaxMessageIdBytes) + " bytes)");
        return;
    }
    std::shared_ptr<StreamSession> target;
    {
        std::lock_guard lock(m_mutex);
        const auto account = m_accounts.find(from.identity().accountId);
        if (account != m_accounts.end()) {
            // The latest stream of the hostname: an earlier one is a call its client is
            // about to give up, or a connection that has died unnoticed.
            const auto& list = account->second;
            // One that is already finishing takes nothing more.
            const auto latest = std::find_if(list.rbegin(), list.rend(), [&](const auto& s) {
                return s->identity().hostname == message.to_hostname() && !s->finishing();
            });
            if (latest != list.rend()) {
                target = *latest;
            }
        }
        if (target) {
            InboundMessage delivery;
            auto* m = delivery.mutable_client_message();
            m->set_message_id(message.message_id());
            m->set_to_hostname(message.to_hostname());
            // The sender's name comes from its stream identity, not from anything in the message.
            m->set_from_hostname(from.identity().hostname);
            m->set_payload(message.payload());
            // Queued under m_mutex, like client updates, so a target receives messages and updates
            // in the order in which the hub handled them.
            if (!target->push(std::move(delivery))) {
                target = nullptr;  // it began to finish meanwhile
            }
        }
    }
    if (!target) {
        replyError("No connected client with hostname " + quoteForError(message.to_hostname()));
        return;
    }
    target->flush();
}

void StreamHub::finishAll(const grpc::Status& status) {
    // Finishing streams may leave the hub during the loop below, so it walks a copy rather than
    // m_accounts.
    SessionList all;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [account, list] : m_accounts) {
            all.insert(all.end(), list.begin(), list.end());
        }
    }
    for (const auto& session : all) {
        session->finish(status);
    }
}

void StreamHub::closeAll(const grpc::Status& status) {
    {
        std::lock_guard lock(m_mutex);
        // Set before finishAll() takes its copy: a stream joining at the same time is either in
        // that copy or sees m_closed and is refused.
        m_closed = status;
    }
    finishAll(status);
}

void StreamHub::finishByToken(const std::string& tokenHash, const grpc::Status& status) {
    SessionList matching;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [account, list] : m_accounts) {
            for (const auto& session : list) {
                if (session->identity().tokenHash == tokenHash) {
                    matching.push_back(session);
                }
            }
        }
    }
    for (const auto& session : matching) {
        session->finish(status);
    }
}

void StreamHub::pushErrorToAll(const std::string& text) {
    SessionList all;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [account, list] : m_accounts) {
            for (const auto& session : list) {
                // Queues for all streams under the lock, but flushes only after it is released.
                session->push(errorMessage(text));
                all.push_back(session);
            }
        }
    }
    for (const auto& session : all) {
        session->flush();
    }
}

int StreamHub::openCount() const {
    std::lock_guard lock(m_mutex);
    return countLocked();
}

int StreamHub::countLocked() const {
    std::size_t count = 0;
    for (const auto& [account, list] : m_accounts) {
        count += list.size();
    }
    return static_cast<int>(count);
}

bool StreamHub::waitUntilEmpty(std::chrono::steady_clock::time_point deadline) const {
    return waitForOpenCount(0, deadline);
}

bool StreamHub::waitForOpenCount(int count, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(m_mutex);
    // A deadline already past turns this into a plain check. With a count of 2 and three streams
    // open, one leave() is enough to return true.
    return m_left.wait_until(lock, deadline, [&] { return countLocked() <= count; });
}

// Gives one entry per stream, so a hostname with two open streams appears twice, unlike in client
// updates.
std::vector<ConnectedClientInfo> StreamHub::clients() const {
    std::lock_guard lock(m_mutex);
    std::vector<ConnectedClientInfo> result;
    for (const auto& [account, list] : m_accounts) {
        for (const auto& session : list) {
            result.push_back({account, session->identity().hostname, session->identity().type});
        }
    }
    return result;
}

}  // namespace deskhand::relay

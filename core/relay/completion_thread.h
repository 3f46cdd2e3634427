#pragma once

#include <grpcpp/completion_queue.h>

#include <functional>

namespace deskhand {

// One completion queue for every Relay call of the process and the one thread that waits on
// it. The thread polls the calls' connections itself while it waits, so a response read from
// the socket is completed on the thread that read it, without waking another thread (gRPC's
// callback API hands each completion to a pool of threads instead).
//
// The queue lives as long as the process: calls may still be open while the program ends, and
// the queue keeps gRPC itself up until then.
namespace completion {

grpc::CompletionQueue* queue();

// A tag for one operation on the queue: `done` runs on the completion thread, once, with the
// operation's result, when gRPC completes it. Every operation gRPC accepts completes, so the
// tag is always used (and freed) exactly once.
void* tag(std::function<void(bool ok)> done);

}  // namespace completion

}  // namespace deskhand

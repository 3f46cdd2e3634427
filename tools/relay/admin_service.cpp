#include "tools/relay/admin_service.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <charconv>
#include <ostream>
#include <stdexcept>

#include "relay_admin.grpc.pb.h"
#include "tools/relay/fault_plan.h"
#include "tools/relay/relay_server.h"
#include "tools/relay/stream_hub.h"

namespace deskhand::relay {
namespace {

namespace admin = deskhand::relayadmin;
using grpc::Status;
using grpc::StatusCode;

class AdminServiceImpl final : public admin::RelayAdmin::CallbackService {
public:
    AdminServiceImpl(FaultPlan& faults, StreamHub& hub, RelayClock& clock)
        : m_faults(faults), m_hub(hub), m_clock(clock) {}

    grpc::ServerUnaryReactor* Fail(grpc::CallbackServerContext* context,
                                   const admin::FaultRequest* request, admin::Empty*) override {
        return answer(context, [&] {
            if (request->always()) {
                m_faults.failAlways(request->method(), request->code(), request->message());
            } else {
                m_faults.failNext(request->method(), request->code(), request->message());
            }
        });
    }
    grpc::ServerUnaryReactor* Delay(grpc::CallbackServerContext* context,
                                    const admin::DelayRequest* request, admin::Empty*) override {
        return answer(context, [&] {
            m_faults.delay(request->method(), std::chrono::milliseconds(request->milliseconds()));
        });
    }
    grpc::ServerUnaryReactor* ClearFaults(grpc::CallbackServerContext* context, const admin::Empty*,
                                          admin::Empty*) override {
        return answer(context, [&] { m_faults.clear(); });
    }
    grpc::ServerUnaryReactor* EndStreams(grpc::CallbackServerContext* context,
                                         const admin::StreamFaultRequest* request,
                                         admin::Empty*) override {
        return answer(context, [&] {
            if (request->code() < 0 || request->code() > 16) {
                throw std::invalid_argument("status code must be 0 to 16");
            }
            m_hub.finishAll(Status(static_cast<StatusCode>(request->code()), request->message()));
        });
    }
    grpc::ServerUnaryReactor* PushError(grpc::CallbackServerContext* context,
                                        const admin::PushErrorRequest* request,
                                        admin::Empty*) override {
        return answer(context, [&] { m_hub.pushErrorToAll(request->text()); });
    }
    grpc::ServerUnaryReactor* AdvanceClock(grpc::CallbackServerContext* context,
                                           const admin::AdvanceClockRequest* request,
                                           admin::Empty*) override {
        return answer(context, [&] {
            if (request->seconds() < 0) {
                throw std::invalid_argument("the clock only moves forward");
            }
            m_clock.advance(std::chrono::seconds(request->seconds()));
        });
    }
    grpc::ServerUnaryReactor* GetStatus(grpc::CallbackServerContext* context, const admin::Empty*,
                                        admin::StatusResponse* response) override {
        return answer(context, [&] {
            response->set_open_streams(m_hub.openCount());
            for (const auto& client : m_hub.clients()) {
                auto* c = response->add_clients();
                c->set_account(client.accountId);
                c->set_hostname(client.hostname);
                c->set_type(client.type);
            }
        });
    }

private:
    template <class Body>
    grpc::ServerUnaryReactor* answer(grpc::CallbackServerContext* context, Body&& body) {
        grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
        try {
            body();
            reactor->Finish(Status::OK);
        } catch (const std::invalid_argument& e) {
            reactor->Finish(Status(StatusCode::INVALID_ARGUMENT, e.what()));
        }
        return reactor;
    }

    FaultPlan& m_faults;
    StreamHub& m_hub;
    RelayClock& m_clock;
};

// Accepts "16", "UNAUTHENTICATED" or "unauthenticated".
std::optional<int> parseStatusCode(const std::string& text) {
    static const char* names[] = {"OK",
                                  "CANCELLED",
                                  "UNKNOWN",
                                  "INVALID_ARGUMENT",
                                  "DEADLINE_EXCEEDED",
                                  "NOT_FOUND",
                                  "ALREADY_EXISTS",
                                  "PERMISSION_DENIED",
                                  "RESOURCE_EXHAUSTED",
                                  "FAILED_PRECONDITION",
                                  "ABORTED",
                                  "OUT_OF_RANGE",
                                  "UNIMPLEMENTED",
                                  "INTERNAL",
                                  "UNAVAILABLE",
                                  "DATA_LOSS",
                                  "UNAUTHENTICATED"};
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) {
        return value >= 0 && value <= 16 ? std::optional<int>(value) : std::nullopt;
    }
    std::string upper;
    for (const char c : text) {
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    for (int i = 0; i <= 16; ++i) {
        if (upper == names[i]) {
            return i;
        }
    }
    return std::nullopt;
}

// "SaveConfig" or "KeypadService/SaveConfig" or the full path.
std::string expandMethod(const std::string& text) {
    if (!text.empty() && text.front() == '/') {
        return text;
    }
    for (const auto& method : relayMethods()) {
        const auto slash = method.rfind('/');
        if (method.substr(slash + 1) == text) {
            return method;
        }
        const auto dot = method.rfind('.', slash);
        if (method.substr(dot + 1) == text) {
            return method;
        }
    }
    return text;
}

}  // namespace

std::unique_ptr<grpc::Service> makeAdminService(FaultPlan& faults, StreamHub& hub,
                                                RelayClock& clock) {
    return std::make_unique<AdminServiceImpl>(faults, hub, clock);
}

std::string faultCommandUsage() {
    return "deskhand-relay fault --data DIR COMMAND\n"
           "  fail-next METHOD CODE [MESSAGE]    answer the next call of METHOD with CODE\n"
           "  fail-always METHOD CODE [MESSAGE]  answer every call of METHOD with CODE\n"
           "  delay METHOD MILLISECONDS          delay the replies of METHOD (0 removes)\n"
           "  clear                              remove every fault and delay\n"
           "  end-streams                        end the open streams normally\n"
           "  fail-streams CODE [MESSAGE]        fail the open streams with CODE\n"
           "  push-error TEXT                    send an error text to every open stream\n"
           "  advance-clock SECONDS              move the relay's clock forward\n"
           "  status                             list the connected clients\n"
           "METHOD: a full path (/veltra.keypad.KeypadService/SaveConfig) or its last part\n"
           "(SaveConfig). CODE: a number (16) or a name (UNAUTHENTICATED).\n";
}

int runFaultCommand(const std::filesystem::path& dataDir, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << faultCommandUsage();
        return 64;
    }
    const std::string& command = args[0];
    const auto usage = [&] {
        err << "deskhand-relay fault: bad arguments for " << command << "\n" << faultCommandUsage();
        return 64;
    };
    const auto socketPath = dataDir / kAdminSocketFile;
    if (!std::filesystem::exists(socketPath)) {
        err << "deskhand-relay fault: no relay is running on " << dataDir.string() << " (no "
            << socketPath.string() << ")\n";
        return 69;
    }
    auto channel =
        grpc::CreateChannel("unix:" + socketPath.string(), grpc::InsecureChannelCredentials());
    auto stub = admin::RelayAdmin::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    admin::Empty empty;
    grpc::Status status;

    if (command == "fail-next" || command == "fail-always") {
        if (args.size() < 3 || args.size() > 4) {
            return usage();
        }
        const auto code = parseStatusCode(args[2]);
        if (!code || *code == 0) {
            return usage();
        }
        admin::FaultRequest request;
        request.set_method(expandMethod(args[1]));
        request.set_code(*code);
        request.set_message(args.size() > 3 ? args[3] : std::string());
        request.set_always(command == "fail-always");
        status = stub->Fail(&context, request, &empty);
    } else if (command == "delay") {
        long long millis = -1;
        if (args.size() != 3 ||
            std::from_chars(args[2].data(), args[2].data() + args[2].size(), millis).ec !=
                std::errc() ||
            millis < 0) {
            return usage();
        }
        admin::DelayRequest request;
        request.set_method(expandMethod(args[1]));
        request.set_milliseconds(millis);
        status = stub->Delay(&context, request, &empty);
    } else if (command == "clear") {
        if (args.size() != 1) {
            return usage();
        }
        status = stub->ClearFaults(&context, empty, &empty);
    } else if (command == "end-streams" || command == "fail-streams") {
        admin::StreamFaultRequest request;
        if (command == "fail-streams") {
            if (args.size() < 2 || args.size() > 3) {
                return usage();
            }
            const auto code = parseStatusCode(args[1]);
            if (!code || *code == 0) {
                return usage();
            }
            request.set_code(*code);
            request.set_message(args.size() > 2 ? args[2] : std::string());
        } else if (args.size() != 1) {
            return usage();
        }
        status = stub->EndStreams(&context, request, &empty);
    } else if (command == "push-error") {
        if (args.size() != 2) {
            return usage();
        }
        admin::PushErrorRequest request;
        request.set_text(args[1]);
        status = stub->PushError(&context, request, &empty);
    } else if (command == "advance-clock") {
        long long seconds = -1;
        if (args.size() != 2 ||
            std::from_chars(args[1].data(), args[1].data() + args[1].size(), seconds).ec !=
                std::errc() ||
            seconds < 0) {
            return usage();
        }
        admin::AdvanceClockRequest request;
        request.set_seconds(seconds);
        status = stub->AdvanceClock(&context, request, &empty);
    } else if (command == "status") {
        if (args.size() != 1) {
            return usage();
        }
        admin::StatusResponse response;
        status = stub->GetStatus(&context, empty, &response);
        if (status.ok()) {
            out << "open streams: " << response.open_streams() << "\n";
            for (const auto& client : response.clients()) {
                out << "  " << client.account() << " " << client.hostname() << " "
                    << (client.type() == 1 ? "keypad" : "daemon") << "\n";
            }
        }
    } else {
        err << "deskhand-relay fault: unknown command " << command << "\n" << faultCommandUsage();
        return 64;
    }
    if (!status.ok()) {
        err << "deskhand-relay fault: " << status.error_message() << " (status "
            << status.error_code() << ")\n";
        return 1;
    }
    if (command != "status") {
        out << "ok\n";
    }
    return 0;
}

}  // namespace deskhand::relay

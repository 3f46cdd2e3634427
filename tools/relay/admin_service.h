#pragma once

#include <grpcpp/impl/codegen/service_type.h>

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace deskhand::relay {

class FaultPlan;
class StreamHub;
class RelayClock;

// The administration service (fault injection) of a running relay.
std::unique_ptr<grpc::Service> makeAdminService(FaultPlan& faults, StreamHub& hub,
                                                RelayClock& clock);

// `deskhand-relay fault --data DIR COMMAND ...`: talks to the relay running on DIR through its
// Unix socket. Returns the exit code; prints to out and err.
int runFaultCommand(const std::filesystem::path& dataDir, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err);

// Usage text of the fault subcommands.
std::string faultCommandUsage();

}  // namespace deskhand::relay

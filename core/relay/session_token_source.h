#pragma once

#include <optional>
#include <string>

namespace deskhand {

// Where AuthInterceptor finds the session token and how it ends a session the Relay service
// rejected. The session store implements it; start-up hands the program's store to the
// interceptor. Used on the main thread only.
class SessionTokenSource {
public:
    virtual ~SessionTokenSource() = default;

    // The stored token at this moment, or none.
    virtual std::optional<std::string> readToken() const = 0;
    // Starts forgetting the stored session; does not wait for it to finish.
    virtual void clearSession() = 0;
};

}  // namespace deskhand

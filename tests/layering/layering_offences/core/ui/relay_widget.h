// Offends: the shared widgets use a layer of the stack.
#include "core/relay/rpc_result.h"

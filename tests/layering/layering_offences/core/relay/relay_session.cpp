// Offends: the relay layer reaches up to the account.
#include "core/account/account_state.h"

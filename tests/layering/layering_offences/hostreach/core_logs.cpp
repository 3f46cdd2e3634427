// Offends: the host bridge reaches into the core.
#include "core/platform/logs.h"

// Holds: the configuration layer uses the messenger and the platform.
#include "core/messenger/messenger_link.h"
#include "core/platform/logs.h"

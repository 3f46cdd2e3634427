// Offends: the toolkit reaches into the host bridge.
#include "hostreach/host_system.h"

// Offends: the engine calls the host bridge directly.
#include "hostreach/host_system.h"

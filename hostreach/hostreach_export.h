#pragma once

#if defined(_WIN32)
#define HOSTREACH_EXPORT
#else
#define HOSTREACH_EXPORT __attribute__((visibility("default")))
#endif

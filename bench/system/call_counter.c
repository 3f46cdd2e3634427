/* Preloaded into a process (LD_PRELOAD) by bench_system: counts PNG encodes (each
 * png_create_write_struct starts one) and reads of the root window's _NET_ACTIVE_WINDOW (one per
 * query of the frontmost application on X11), and keeps the two counts in the file named by
 * DESKHAND_CALL_COUNTS as "encodes N active N". Calls pass through unchanged. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long g_encodes;
static long g_active;

static void record(void) {
    const char* path = getenv("DESKHAND_CALL_COUNTS");
    if (!path) {
        return;
    }
    /* Written beside and renamed over, so a reader never sees a half-written file. */
    char line[64];
    char temporary[4096];
    const int n = snprintf(line, sizeof line, "encodes %ld active %ld\n", g_encodes, g_active);
    snprintf(temporary, sizeof temporary, "%s.%d", path, (int)getpid());
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        const int ok = write(fd, line, (size_t)n) == n;
        close(fd);
        if (ok) {
            rename(temporary, path);
        }
    }
}

typedef void* (*png_create_fn)(const char*, void*, void*, void*);

void* png_create_write_struct(const char* version, void* error, void* errorFn, void* warnFn) {
    static png_create_fn real;
    if (!real) {
        real = (png_create_fn)dlsym(RTLD_NEXT, "png_create_write_struct");
    }
    ++g_encodes;
    record();
    return real ? real(version, error, errorFn, warnFn) : NULL;
}

typedef int (*get_property_fn)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*,
                               unsigned long*, unsigned long*, unsigned char**);

int XGetWindowProperty(Display* display, Window w, Atom property, long offset, long length,
                       Bool remove, Atom type, Atom* actualType, int* format,
                       unsigned long* count, unsigned long* after, unsigned char** data) {
    static get_property_fn real;
    static Atom active = None;
    if (!real) {
        real = (get_property_fn)dlsym(RTLD_NEXT, "XGetWindowProperty");
    }
    if (active == None) {
        active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    }
    if (property == active && w == DefaultRootWindow(display)) {
        ++g_active;
        record();
    }
    return real(display, w, property, offset, length, remove, type, actualType, format, count,
                after, data);
}

"""A library preloaded into a node (LD_PRELOAD) that fails its block file
operations on the test's demand, for the tests of what a failed write or
read leaves behind.

The test arms a fault by writing a file into the shim's directory
(FaultShim.arm):

- "fdatasync": the next sync of a block or undo file ("blocks/blk*",
  "blocks/rev*") fails with EIO; the file is removed, so only once.
- "fdatasync-always": every such sync fails while the file exists.
- "read": holding a number N, the N-th opening of a block file for reading
  from then on fails with EIO, once.

The library is compiled from the source below with the system's C compiler
into the test's directory; no compiler is a failure of the test, not a
skip."""

import os
import subprocess

from .util import assert_true

SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int block_file(const char* path)
{
    return path && (strstr(path, "/blocks/blk") || strstr(path, "/blocks/rev"));
}

static void armed_path(char* out, size_t size, const char* name)
{
    const char* dir = getenv("QRV_FAULT_DIR");
    snprintf(out, size, "%s/%s", dir ? dir : "/nonexistent", name);
}

/* Whether the fault `name` is armed; `once` takes it away. */
static int armed(const char* name, int once)
{
    char path[PATH_MAX];
    armed_path(path, sizeof(path), name);
    return once ? unlink(path) == 0 : access(path, F_OK) == 0;
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof(path) - 1);
    path[n > 0 ? n : 0] = 0;
    if (block_file(path) && (armed("fdatasync", 1) || armed("fdatasync-always", 0))) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

/* Counts down the armed read; true when this one fails. */
static int failing_read(const char* path, const char* mode)
{
    if (!path || !strstr(path, "/blocks/blk") || mode[0] != 'r' || strchr(mode, '+')) return 0;
    char armed_file[PATH_MAX];
    armed_path(armed_file, sizeof(armed_file), "read");
    FILE* (*real)(const char*, const char*) = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    FILE* f = real(armed_file, "r");
    if (!f) return 0;
    int left = 0;
    if (fscanf(f, "%d", &left) != 1) left = 1;
    fclose(f);
    if (left <= 1) {
        unlink(armed_file);
        return 1;
    }
    f = real(armed_file, "w");
    if (f) {
        fprintf(f, "%d\n", left - 1);
        fclose(f);
    }
    return 0;
}

FILE* fopen(const char* path, const char* mode)
{
    static FILE* (*real)(const char*, const char*);
    if (!real) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    if (failing_read(path, mode)) {
        errno = EIO;
        return NULL;
    }
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    static FILE* (*real)(const char*, const char*);
    if (!real) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
    if (failing_read(path, mode)) {
        errno = EIO;
        return NULL;
    }
    return real(path, mode);
}
"""


class FaultShim:
    """The compiled library in `directory`, and the directory its faults
    are armed in."""

    def __init__(self, directory):
        self.dir = os.path.join(directory, "faults")
        os.makedirs(self.dir, exist_ok=True)
        source = os.path.join(directory, "fault_shim.c")
        self.library = os.path.join(directory, "fault_shim.so")
        with open(source, "w", encoding="utf8") as f:
            f.write(SOURCE)
        compiler = os.environ.get("CC", "cc")
        result = subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", self.library, source, "-ldl"],
                                capture_output=True, text=True, check=False)
        assert_true(result.returncode == 0, "the fault shim did not compile (%s): %s" % (compiler, result.stderr))

    def environment(self):
        """The variables a node started with the shim gets on top of the
        test's own. A sanitizer-built node is told not to insist that its
        runtime comes first."""
        asan = os.environ.get("ASAN_OPTIONS", "")
        return {"LD_PRELOAD": self.library, "QRV_FAULT_DIR": self.dir,
                "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}

    def arm(self, name, content=""):
        with open(os.path.join(self.dir, name), "w", encoding="utf8") as f:
            f.write(content)

    def disarm(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))

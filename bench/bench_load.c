/* The cost of loading the library. Built four times (bench/CMakeLists.txt):
 * doing nothing on its own, linked with libtiff alone and linked with the C
 * read interface, so that scripts/bench-load can count what loading each
 * costs before main returns (the dynamic loader's symbol binding and every
 * static initialiser), and, as bench_load_open, opening the file named by its
 * argument and fetching its attributes document: what a process that reads
 * one file's metadata pays in all. */
#ifdef BENCH_LOAD_OPEN
#include "Qv5ReadSdk.h"

#include <stdio.h>
#endif

int main(int argc, char** argv)
{
#ifdef BENCH_LOAD_OPEN
    if (argc != 2) {
        fprintf(stderr, "usage: %s file\n", argv[0]);
        return 2;
    }
    Zov_FileHandle h = Zov_FileOpenForReadUtf8(argv[1]);
    if (!h)
        return 1;
    char* attributes = Zov_FileGetAttributes(h);
    const int ok = attributes != NULL;
    Zov_FileFreeString(attributes);
    Zov_FileClose(h);
    return ok ? 0 : 1;
#else
    (void)argc;
    (void)argv;
    return 0;
#endif
}

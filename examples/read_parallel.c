/* Reads every frame of one file on several threads through the C interface,
 * the supported way: a handle per thread, each opened by its thread, which
 * takes the next frame no thread has taken yet. Calls on one handle must not
 * overlap (such a call fails with -9); any number of handles may read one
 * file at once. Prints a checksum of all frames, the same for any number of
 * threads.
 *
 *   zov_read_parallel_c FILE [THREADS]
 */
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <Qv5ReadSdk.h>

struct Job
{
    const char* path;
    unsigned frames;
    atomic_uint next;      /* the next frame no thread has taken */
    atomic_uint_least64_t sum; /* the frames' checksums, added in any order */
    atomic_int failed;
};

/* FNV-1a over the frame's rows (with their padding, which the library zeroes). */
static uint64_t checksum(const Zov_Picture* pic)
{
    const unsigned char* p = (const unsigned char*)pic->imageData;
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < pic->widthBytes * pic->height; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

static void* reader(void* argument)
{
    struct Job* job = argument;
    Zov_FileHandle file = Zov_FileOpenForReadUtf8(job->path); /* this thread's own handle */
    if (!file) {
        atomic_store(&job->failed, 1);
        return NULL;
    }
    Zov_Picture pic = {0};
    for (unsigned seq = atomic_fetch_add(&job->next, 1); seq < job->frames; seq = atomic_fetch_add(&job->next, 1)) {
        if (Zov_FileGetImageData(file, seq, &pic) != 0) {
            fprintf(stderr, "frame %u could not be read\n", seq);
            atomic_store(&job->failed, 1);
            break;
        }
        atomic_fetch_add(&job->sum, checksum(&pic) * (seq + 1));
    }
    Zov_DestroyPicture(&pic);
    Zov_FileClose(file);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s FILE [THREADS]\n", argv[0]);
        return 2;
    }
    unsigned threads = argc == 3 ? (unsigned)atoi(argv[2]) : 4;
    if (threads == 0 || threads > 256)
        threads = 4;
    Zov_FileHandle file = Zov_FileOpenForReadUtf8(argv[1]);
    if (!file) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    struct Job job = {argv[1], Zov_FileGetSeqCount(file), 0, 0, 0};
    Zov_FileClose(file);

    pthread_t pool[256];
    unsigned started = 0;
    for (; started < threads; ++started)
        if (pthread_create(&pool[started], NULL, reader, &job) != 0)
            break;
    for (unsigned t = 0; t < started; ++t)
        pthread_join(pool[t], NULL);
    if (started == 0 || atomic_load(&job.failed)) {
        fprintf(stderr, "reading %s on %u threads failed\n", argv[1], threads);
        return 1;
    }
    printf("%s: %u frames on %u threads, checksum %016llx\n", argv[1], job.frames, started,
           (unsigned long long)atomic_load(&job.sum));
    return 0;
}

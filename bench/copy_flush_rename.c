/* The least that writing outputs durably costs, as a reference for
 * bench/run.sh (which compiles it):
 *
 *   copy_flush_rename OFFSET [FILES [MIB [interleaved]]]
 *
 * For every file of the current folder whose name begins with PGTA, copy
 * it from OFFSET (where the bench's images begin: the same bytes as the
 * converter copies, from the same place in the file) to its end under a
 * temporary name, in the kernel, and start its writeback; once a batch of
 * FILES copies (default 64) or MIB MiB of them (default 32) is made, flush
 * every copy of the batch to the disk, then rename each to its output name
 * (the name up to its last dot, then "_img.jpeg"), in order; at the end,
 * flush the folder once. No search, no dates, no report, no error handling
 * beyond stopping. With "interleaved", each copy of a batch is flushed and
 * renamed before the next is flushed. FILES 1 flushes each copy before the
 * next is made. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void fail(const char* what, const char* name) {
    perror(what);
    fprintf(stderr, "copy_flush_rename: %s\n", name);
    exit(1);
}

struct copy {
    int file;
    char temporary[300];
    char output[300];
};

static void flush(struct copy* copy) {
    if (fsync(copy->file) != 0) fail("fsync", copy->temporary);
    close(copy->file);
}

static void name(struct copy* copy) {
    if (rename(copy->temporary, copy->output) != 0) fail("rename", copy->temporary);
}

static void publish(struct copy* copies, size_t count, int interleaved) {
    for (size_t i = 0; i < count; ++i) {
        flush(&copies[i]);
        if (interleaved) name(&copies[i]);
    }
    for (size_t i = 0; !interleaved && i < count; ++i) name(&copies[i]);
}

int main(int argc, char** argv) {
    const off_t start = argc > 1 ? (off_t)atoll(argv[1]) : 0;
    const size_t batch = argc > 2 ? (size_t)atoll(argv[2]) : 64;
    const off_t batch_bytes = (argc > 3 ? (off_t)atoll(argv[3]) : 32) << 20;
    const int interleaved = argc > 4 && strcmp(argv[4], "interleaved") == 0;
    struct copy* copies = calloc(batch, sizeof *copies);
    size_t waiting = 0;
    off_t unflushed = 0;
    DIR* folder = opendir(".");
    if (folder == NULL) fail("opendir", ".");
    char** names = NULL;
    size_t count = 0;
    for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
        if (strncmp(entry->d_name, "PGTA", 4) != 0) continue;
        names = realloc(names, (count + 1) * sizeof *names);
        names[count++] = strdup(entry->d_name);
    }
    for (size_t i = 0; i < count; ++i) {
        char* temporary = copies[waiting].temporary;
        char* output = copies[waiting].output;
        snprintf(temporary, sizeof copies->temporary, ".copy-%s", names[i]);
        const char* dot = strrchr(names[i], '.');
        const int stem = dot != NULL ? (int)(dot - names[i]) : (int)strlen(names[i]);
        snprintf(output, sizeof copies->output, "%.*s_img.jpeg", stem, names[i]);
        const int from = open(names[i], O_RDONLY | O_CLOEXEC);
        if (from < 0) fail("open", names[i]);
        const int to = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (to < 0) fail("create", temporary);
        struct stat info;
        if (fstat(from, &info) != 0) fail("fstat", names[i]);
        for (off_t offset = start; offset < info.st_size;) {
            const size_t left = (size_t)(info.st_size - offset);
            if (copy_file_range(from, &offset, to, NULL, left, 0) <= 0) {
                fail("copy_file_range", names[i]);
            }
        }
        close(from);
        sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);
        copies[waiting++].file = to;
        unflushed += info.st_size > start ? info.st_size - start : 0;
        if (waiting == batch || unflushed >= batch_bytes) {
            publish(copies, waiting, interleaved);
            waiting = 0;
            unflushed = 0;
        }
        free(names[i]);
    }
    publish(copies, waiting, interleaved);
    free(copies);
    free(names);
    if (fsync(dirfd(folder)) != 0) fail("fsync", ".");
    closedir(folder);
    return 0;
}

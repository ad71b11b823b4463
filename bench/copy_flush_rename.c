/* The least that writing outputs durably costs, as a reference for
 * bench/run.sh (which compiles it):
 *
 *   copy_flush_rename OFFSET [BATCH]
 *
 * For every file of the current folder whose name begins with PGTA, copy
 * it from OFFSET (where the bench's images begin: the same bytes as the
 * converter copies, from the same place in the file) to its end under a
 * temporary name, in the kernel, and start its writeback; once BATCH files
 * (default 32) are copied, flush each copy to the disk and rename it to
 * its output name (the name up to its last dot, then "_img.jpeg"), in
 * order; at the end, flush the folder once. No search, no dates, no
 * report, no error handling beyond stopping. BATCH 1 flushes each copy
 * before the next is made. */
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

static void publish(struct copy* copies, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (fsync(copies[i].file) != 0) fail("fsync", copies[i].temporary);
        close(copies[i].file);
        if (rename(copies[i].temporary, copies[i].output) != 0) fail("rename", copies[i].temporary);
    }
}

int main(int argc, char** argv) {
    const off_t start = argc > 1 ? (off_t)atoll(argv[1]) : 0;
    const size_t batch = argc > 2 ? (size_t)atoll(argv[2]) : 32;
    struct copy* copies = calloc(batch, sizeof *copies);
    size_t waiting = 0;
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
        if (waiting == batch) {
            publish(copies, waiting);
            waiting = 0;
        }
        free(names[i]);
    }
    publish(copies, waiting);
    free(copies);
    free(names);
    if (fsync(dirfd(folder)) != 0) fail("fsync", ".");
    closedir(folder);
    return 0;
}

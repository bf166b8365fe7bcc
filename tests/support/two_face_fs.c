/* A file system for tests that gives each opening of its one file other bytes: it stands for
 * any file system the kernel does not keep itself (FUSE, network shares), which may answer a
 * second opening of a file differently from the first.
 *
 *   orvane_two_face_fs GENUINE IMPOSTOR MOUNTPOINT
 *
 * Serves MOUNTPOINT/prog, which claims to be root's, mode 0755, of GENUINE's size. The first
 * opening reads GENUINE's bytes, every later one IMPOSTOR's (cut to GENUINE's size). Each
 * opening bypasses the page cache, so its bytes are its own. Runs in the foreground until
 * unmounted or killed. */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

struct face {
    char* data;
    size_t size;
};

static struct face faces[2];
static unsigned long openings;

static int load(const char* path, struct face* out) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return -1;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    out->data = malloc(size > 0 ? (size_t)size : 1);
    out->size = size > 0 ? fread(out->data, 1, (size_t)size, f) : 0;
    fclose(f);
    return 0;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/prog") != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0755;
    st->st_nlink = 1;
    st->st_uid = 0;
    st->st_gid = 0;
    st->st_size = (off_t)faces[0].size;
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    if (strcmp(path, "/prog") != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    fi->fh = openings++ == 0 ? 0 : 1;
    fi->direct_io = 1;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    const struct face* face = &faces[fi->fh];
    /* Never past the size the attributes claim. */
    const size_t end = face->size < faces[0].size ? face->size : faces[0].size;
    if ((size_t)offset >= end) return 0;
    if (size > end - (size_t)offset) size = end - (size_t)offset;
    memcpy(buf, face->data + offset, size);
    return (int)size;
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .open = fs_open,
    .read = fs_read,
};

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s GENUINE IMPOSTOR MOUNTPOINT\n", argv[0]);
        return 2;
    }
    if (load(argv[1], &faces[0]) != 0 || load(argv[2], &faces[1]) != 0) {
        perror("load");
        return 2;
    }
    char* fuse_argv[] = {argv[0], argv[3], "-f", "-s", "-o", "attr_timeout=0,entry_timeout=0", NULL};
    return fuse_main(6, fuse_argv, &operations, NULL);
}

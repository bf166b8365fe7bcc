/* Launch + stop cycles, through the service or on the floor, timed by the same loop.
 *
 *   orvane-bench-launch-cycle floor PROGRAM ARGUMENT CYCLES
 *   orvane-bench-launch-cycle service PROGRAM ARGUMENT CYCLES   (the service on 127.0.0.1:47890)
 *
 * "floor" does the service's work with nothing around it (no HTTP, no caller lookup, no audit
 * trail, no capture thread): each cycle hashes PROGRAM with SHA-256 in 4096-byte reads, starts
 * it with ARGUMENT through posix_spawn with standard error on a pipe (standard input and output
 * on /dev/null), kills it with SIGKILL and collects it with waitpid. "service" sends POST /start
 * and POST /stop for the same program over one keep-alive connection, each request in one write,
 * and reads each reply whole before the next request. Both print the cycles per second; the
 * floor is what a launcher on this machine cannot beat by much, and bench/run.sh reports the
 * service's rate as a fraction of it. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int hash_file(const char* path, unsigned char digest[32]) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), NULL);
    unsigned char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) EVP_DigestUpdate(ctx, buf, (size_t)n);
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    close(fd);
    return n < 0 ? -1 : 0;
}

static int cycle(const char* program, char* const argv[]) {
    unsigned char digest[32];
    if (hash_file(program, digest) != 0) return -1;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid;
    int rc = posix_spawn(&pid, program, &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (rc != 0) {
        close(err[0]);
        return -1;
    }
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0) {
    }
    close(err[0]);
    return 0;
}

/* Sends `request` whole and reads one reply: a head with a content-length, then that many
 * bytes. Fails on anything but status 200 with an empty body (a refused start is a 200 whose
 * body says why). */
static int exchange(int fd, const char* request, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = send(fd, request + done, length - done, 0);
        if (n <= 0) return -1;
        done += (size_t)n;
    }
    char reply[4096];
    size_t have = 0;
    for (;;) {
        ssize_t n = recv(fd, reply + have, sizeof reply - 1 - have, 0);
        if (n <= 0) return -1;
        have += (size_t)n;
        reply[have] = '\0';
        char* end = strstr(reply, "\r\n\r\n");
        if (!end) {
            if (have == sizeof reply - 1) return -1;
            continue;
        }
        if (strncmp(reply, "HTTP/1.1 200 ", 13) != 0) {
            fprintf(stderr, "%s\n", reply);
            return -1;
        }
        const char* field = strcasestr(reply, "\r\ncontent-length:");
        size_t body = field ? strtoul(field + 17, NULL, 10) : 0;
        size_t total = (size_t)(end + 4 - reply) + body;
        if (total > sizeof reply - 1) return -1;
        while (have < total) {
            n = recv(fd, reply + have, total - have, 0);
            if (n <= 0) return -1;
            have += (size_t)n;
        }
        if (have != total) return -1;
        if (body != 0) {
            fprintf(stderr, "%s\n", end + 4);
            return -1;
        }
        return 0;
    }
}

static int connect_service(void) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(47890)};
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, (struct sockaddr*)&to, sizeof to) != 0) return -1;
    return fd;
}

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "floor") != 0 && strcmp(argv[1], "service") != 0)) {
        fprintf(stderr, "usage: %s floor|service PROGRAM ARGUMENT CYCLES\n", argv[0]);
        return 2;
    }
    const int via_service = strcmp(argv[1], "service") == 0;
    const char* program = argv[2];
    const long cycles = strtol(argv[4], NULL, 10);
    char* const child_argv[] = {argv[2], argv[3], NULL};
    /* The program and argument go into the JSON body as they are: bench/run.sh passes a path and
     * an argument with no character JSON would have to escape. */
    char body[8192], start[9000];
    int body_length = snprintf(body, sizeof body, "{\"path\": \"%s\", \"arg\": \"%s\"}", program, argv[3]);
    int start_length = snprintf(start, sizeof start,
                                "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: %d\r\n\r\n%s",
                                body_length, body);
    static const char stop[] = "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    int fd = -1;
    if (via_service && (fd = connect_service()) < 0) {
        perror("connect");
        return 1;
    }
    struct timespec begin, end;
    clock_gettime(CLOCK_MONOTONIC, &begin);
    for (long i = 0; i < cycles; ++i) {
        int failed = via_service ? exchange(fd, start, (size_t)start_length) != 0 || exchange(fd, stop, sizeof stop - 1) != 0
                                 : cycle(program, child_argv) != 0;
        if (failed) {
            fprintf(stderr, "cycle %ld failed\n", i);
            return 1;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds = (double)(end.tv_sec - begin.tv_sec) + (double)(end.tv_nsec - begin.tv_nsec) / 1e9;
    printf("%.1f\n", (double)cycles / seconds);
    return 0;
}

/*
 * Stand-in for the host commands the library runs: the registration
 * command, the acknowledge and e-mail scripts, the LED script, the SMS
 * sender, the analytics counter, the trap sender, the logger, sync and the
 * flash copy tool. One program; it acts by the name it was started under.
 *
 * Every invocation appends one line to $NASALERT_CMDLOG (when set):
 *     PPID TAB ARGV0 TAB ARG1 TAB ARG2 ... LF
 * with backslash, tab, line feed and carriage return in the words written
 * as \\, \t, \n and \r. PPID tells a waited command from a background
 * one: it is the process that waits for the command, the caller (the
 * parent of the library's helper, which is the command's own parent and
 * is named "nasalert-watch" while it waits for commands; it is named
 * "nasalert-start" while it starts background ones).
 *
 * Settings, all optional:
 *   NASALERT_STANDIN_EXIT      "name=status,..."  exit with that status
 *   NASALERT_STANDIN_SLEEP_MS  "name=ms,..."      sleep before exiting
 *   NASALERT_STANDIN_HANG_MS   "name=ms,..."      sleep before doing anything
 *                                                 else (before printing an id)
 *   NASALERT_STANDIN_LINGER_MS "name=ms,..."      leave a child behind that
 *                                                 keeps standard output open
 *                                                 that long
 *   NASALERT_VELT_OUTPUT       what veltAlert.sh prints instead of a new id
 *   NASALERT_STANDIN_ENV_DIR   a directory: each run writes its environment
 *                              there, a variable a line, as NAME.env (whole:
 *                              written under another name, then renamed),
 *                              just after its command-log line
 *   NASALERT_STANDIN_TIMES     a file: each run appends, as it ends,
 *                              "NAME TAB PPID TAB START TAB END LF", the
 *                              times in nanoseconds of CLOCK_MONOTONIC
 * veltAlert.sh prints new identifiers 1, 2, 3 ..., counted in
 * $NASALERT_CMDLOG.lastid (under a lock, so that processes never share one).
 * access_mtd performs "cp -f SRC DIR/." under $NASALERT_ROOT.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char *role_of(const char *argv0) {
    const char *slash = strrchr(argv0, '/');
    return slash != NULL ? slash + 1 : argv0;
}

/* The value for `role` in a "name=value,..." setting, or -1. */
static long setting_for(const char *var, const char *role) {
    const char *s = getenv(var);
    size_t n = strlen(role);
    while (s != NULL && *s != '\0') {
        if (strncmp(s, role, n) == 0 && s[n] == '=')
            return strtol(s + n + 1, NULL, 10);
        s = strchr(s, ',');
        if (s != NULL)
            ++s;
    }
    return -1;
}

static void append_escaped(char **out, size_t *used, size_t *cap, const char *word) {
    for (const char *p = word;; ++p) {
        if (*used + 3 > *cap) {
            *cap = *cap * 2 + 64;
            *out = realloc(*out, *cap);
            if (*out == NULL)
                exit(70);
        }
        if (*p == '\0')
            break;
        char c = *p;
        const char *esc = c == '\\'   ? "\\\\"
                          : c == '\t' ? "\\t"
                          : c == '\n' ? "\\n"
                          : c == '\r' ? "\\r"
                                      : NULL;
        if (esc != NULL) {
            memcpy(*out + *used, esc, 2);
            *used += 2;
        } else {
            (*out)[(*used)++] = c;
        }
    }
}

/* The first line of a file of /proc, or "" */
static void read_proc(long pid, const char *name, char *out, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/%s", pid, name);
    out[0] = '\0';
    FILE *in = fopen(path, "r");
    if (in == NULL)
        return;
    if (fgets(out, (int)size, in) == NULL)
        out[0] = '\0';
    fclose(in);
}

/* The process that waits for this one: the parent, or the parent's parent
 * where the parent is the library's helper waiting for commands. One read of the parent's stat
 * ("pid (comm) state ppid ...") tells both, whoever the parent is, so that
 * every command costs this run the same. */
static long waiting_process(void) {
    long parent = (long)getppid();
    char text[512];
    read_proc(parent, "stat", text, sizeof text);
    const char *start = strchr(text, '(');
    const char *end = strrchr(text, ')');
    static const char watcher[] = "nasalert-watch";
    if (start == NULL || end == NULL || end - start - 1 != (long)(sizeof watcher - 1) ||
        memcmp(start + 1, watcher, sizeof watcher - 1) != 0)
        return parent;
    long grandparent = 0;
    char state;
    if (sscanf(end + 1, " %c %ld", &state, &grandparent) == 2)
        return grandparent;
    return parent;
}

static void record(int argc, char **argv) {
    const char *path = getenv("NASALERT_CMDLOG");
    if (path == NULL || path[0] == '\0')
        return;
    size_t cap = 256, used = 0;
    char *line = malloc(cap);
    if (line == NULL)
        return;
    used = (size_t)snprintf(line, cap, "%ld", waiting_process());
    for (int i = 0; i < argc; ++i) {
        line[used++] = '\t';
        append_escaped(&line, &used, &cap, argv[i]);
    }
    line[used++] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        /* A line goes in whole or not at all: under a file-size limit that
         * a test gave the library (and so its commands), a cut line would
         * run into the next one. */
        flock(fd, LOCK_EX);
        struct stat st;
        struct rlimit limit;
        int fits = fstat(fd, &st) != 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
                   limit.rlim_cur == RLIM_INFINITY || (rlim_t)st.st_size + used <= limit.rlim_cur;
        if (!fits)
            fputs("standin: log: the line would pass the file-size limit\n", stderr);
        else if (write(fd, line, used) != (ssize_t)used)
            perror("standin: log");
        flock(fd, LOCK_UN);
        close(fd);
    }
    free(line);
}

extern char **environ;

/* The environment as this run got it, into $NASALERT_STANDIN_ENV_DIR. */
static void record_environment(const char *role) {
    const char *dir = getenv("NASALERT_STANDIN_ENV_DIR");
    if (dir == NULL || dir[0] == '\0')
        return;
    /* Written under another name and renamed: a reader sees all or none. */
    char path[4096], part[4200];
    snprintf(path, sizeof path, "%s/%s.env", dir, role);
    snprintf(part, sizeof part, "%s.%ld.part", path, (long)getpid());
    FILE *out = fopen(part, "w");
    if (out == NULL)
        return;
    for (char **variable = environ; *variable != NULL; ++variable)
        fprintf(out, "%s\n", *variable);
    if (fclose(out) != 0 || rename(part, path) != 0)
        perror("standin: environment");
}

static long next_alert_id(void) {
    const char *log = getenv("NASALERT_CMDLOG");
    char path[4096];
    snprintf(path, sizeof path, "%s.lastid", log != NULL && log[0] != '\0' ? log : "/tmp/nasalert-standin");
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    flock(fd, LOCK_EX);
    char buf[32] = {0};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    long id = (n > 0 ? strtol(buf, NULL, 10) : 0) + 1;
    int len = snprintf(buf, sizeof buf, "%ld\n", id);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, buf, (size_t)len, 0) != len)
        perror("standin: id");
    flock(fd, LOCK_UN);
    close(fd);
    return id;
}

/* "cp -f SRC DIR/." : copies ROOT/SRC to ROOT/DIR/<name of SRC>. */
static int mirror(const char *command) {
    char src[1024], dst[1024];
    if (sscanf(command, "cp -f %1023s %1023s", src, dst) != 2)
        return 1;
    const char *root = getenv("NASALERT_ROOT");
    if (root == NULL)
        root = "";
    size_t dl = strlen(dst);
    if (dl >= 2 && strcmp(dst + dl - 2, "/.") == 0)
        dst[dl - 1] = '\0';
    const char *name = strrchr(src, '/');
    name = name != NULL ? name + 1 : src;
    char from[4096], to[4096], tmp[4200];
    snprintf(from, sizeof from, "%s%s", root, src);
    snprintf(to, sizeof to, "%s%s%s", root, dst, dst[strlen(dst) - 1] == '/' ? name : "");
    snprintf(tmp, sizeof tmp, "%s.standin-tmp", to);
    FILE *in = fopen(from, "rb");
    if (in == NULL)
        return 1;
    FILE *out = fopen(tmp, "wb");
    if (out == NULL) {
        fclose(in);
        return 1;
    }
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        fwrite(buf, 1, n, out);
    fclose(in);
    int bad = fclose(out) != 0;
    return bad || rename(tmp, to) != 0;
}

static void sleep_ms(long ms) {
    if (ms <= 0)
        return;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0)
        ;
}

/* A child that outlives this process, holding its standard output. */
static void leave_lingering_child(long ms) {
    if (ms <= 0)
        return;
    fflush(stdout);
    if (fork() == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        sleep_ms(ms);
        _exit(0);
    }
}

static long long monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* When this run began and ended, into $NASALERT_STANDIN_TIMES. */
static void record_times(const char *role, long long start) {
    const char *path = getenv("NASALERT_STANDIN_TIMES");
    if (path == NULL || path[0] == '\0')
        return;
    char line[256];
    int n =
        snprintf(line, sizeof line, "%s\t%ld\t%lld\t%lld\n", role, waiting_process(), start, monotonic_ns());
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line, (size_t)n) != n)
            perror("standin: times");
        close(fd);
    }
}

int main(int argc, char **argv) {
    long long start = monotonic_ns();
    const char *role = role_of(argv[0]);
    record(argc, argv);
    record_environment(role);
    sleep_ms(setting_for("NASALERT_STANDIN_HANG_MS", role));
    leave_lingering_child(setting_for("NASALERT_STANDIN_LINGER_MS", role));
    int status = 0;
    if (strcmp(role, "veltAlert.sh") == 0) {
        const char *fixed = getenv("NASALERT_VELT_OUTPUT");
        if (fixed != NULL)
            fputs(fixed, stdout);
        else
            printf("%ld\n", next_alert_id());
        fflush(stdout);
    } else if (strcmp(role, "access_mtd") == 0 && argc == 2) {
        status = mirror(argv[1]);
    }
    sleep_ms(setting_for("NASALERT_STANDIN_SLEEP_MS", role));
    record_times(role, start);
    long code = setting_for("NASALERT_STANDIN_EXIT", role);
    return code >= 0 ? (int)code : status;
}

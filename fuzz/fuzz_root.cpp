#include "fuzz/fuzz_root.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace nasalert::fuzz {

namespace {

void make_dirs(const std::string &root) {
    for (const char *dir : {"/var", "/var/log", "/var/lock", "/usr", "/usr/local", "/usr/local/config",
                            "/etc", "/etc/nas", "/etc/nas/strings", "/etc/nas/strings/en_US", "/bin", "/tmp"})
        ::mkdir((root + dir).c_str(), 0755);
}

std::string make_root() {
    char templ[] = "/tmp/nasalert-fuzz-XXXXXX";
    if (::mkdtemp(templ) == nullptr)
        std::abort();
    std::string root = templ;
    make_dirs(root);
    ::setenv("NASALERT_ROOT", root.c_str(), 1);
    // Nothing is found through the search path: the writer's "sync" and
    // flash mirror are skipped instead of run on the fuzzing machine.
    ::setenv("PATH", (root + "/bin").c_str(), 1);
    ::setenv("XMLDBC_STORE", (root + "/xmldbc.conf").c_str(), 1);
    ::unsetenv("NASALERT_CMDLOG");
    return root;
}

// Removes the root when the fuzzer exits normally.
struct Root {
    std::string path = make_root();
    ~Root() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string &fuzz_root() {
    static const Root root;
    return root.path;
}

void write_fixed(const char *fixed_path, const uint8_t *data, std::size_t size) {
    std::string path = fuzz_root() + fixed_path;
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size)
        std::abort();
    std::fclose(out);
}

} // namespace nasalert::fuzz

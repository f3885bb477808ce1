// nasalert check-catalog DIR
#include "catalog_checker.h"
#include "cli.h"

#include <cstdio>
#include <sys/stat.h>

namespace nasalert::cli {

int command_check_catalog(const std::vector<std::string> &words) {
    Arguments args(words, {});
    // Help is answered before the words are counted, so "--help" works without a directory.
    if (print_help_if_asked("check-catalog", args))
        return kSuccess;
    if (args.positional().size() != 1)
        usage_error(args.positional().empty() ? "missing directory" : "one directory only");
    const std::string &dir = args.positional()[0];
    // stat follows symbolic links, so a link to a directory is accepted.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        failure("'" + dir + "' is not a directory");
    namespace checker = nasalert::catalog_checker;
    std::vector<checker::Finding> findings = checker::check_catalog_dir(dir, checker::library_definitions());
    for (const checker::Finding &finding : findings)
        std::printf("%s\n", finding.to_string().c_str());
    // The findings go to standard output and this summary to standard error, with exit status 1.
    // The call throws, so the line for a clean result is reached only with no findings.
    if (!findings.empty())
        failure(dir + ": " + std::to_string(findings.size()) + " problem" +
                (findings.size() == 1 ? "" : "s"));
    std::printf("%s: no problems\n", dir.c_str());
    return kSuccess;
}

} // namespace nasalert::cli

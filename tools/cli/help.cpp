// The help texts of the tool and its commands.
#include "cli.h"

#include <cstdio>

namespace nasalert::cli {

namespace {

// Holds the usage text of the tool and of its commands in one static table, and finds and prints
// them. command_help looks an entry up by name; print_help_if_asked writes that entry to standard
// output when the parsed arguments carry the help option. A command calls the latter straight
// after parsing its words and stops with success when it returns true, as command_fire and
// command_forward do. The table is constant and lives as long as the program, so the lookup hands
// out views without copying.
struct Help {
    // The name as typed after nasalert, or an empty string for the entry that describes the tool
    // as a whole. It must not be null, because the lookup turns it into a string_view, which
    // measures its length.
    const char *command;
    // Printed exactly as it stands, so each text has to end with its own line break. As a string
    // literal it outlives every view that command_help returns.
    const char *text;
};

// A command missing here still accepts --help, but prints nothing. Order matters only for a name
// entered twice, where the first entry wins. The development lines in the first entry join the
// text by literal concatenation: a comma before them would make a third initializer, which Help
// has no member for. Some texts repeat values set in code and must change with them: forward's 60
// seconds is the default in ForwardOptions, and its four intervals are alert_lifetime, 240000 ms
// at that default. The forward entry is present in builds without libcurl too, since
// command_forward answers --help before it reports the lack.
const Help kHelp[] = {
    {"", "usage: nasalert [--root DIR] COMMAND [ARGUMENTS]\n"
         "       nasalert --help | --version\n"
         "\n"
         "Raises, lists and removes the appliance's alerts.\n"
         "\n"
         "commands:\n"
         "  fire CODE [PARAMETERS] [--customer N]   raise an alert\n"
         "  list [--json] [--lang LOCALE]           show the current alerts\n"
         "  remove (--id N | --position N | --code C [--parameter P] |\n"
         "          --band warning|info | --all)    remove alerts\n"
         "  codes [--json] [--lang LOCALE]          show the alert definitions\n"
         "  check-catalog DIR                       check a catalog directory\n"
         "  watch [--json]                          show the alerts, then each change\n"
         "  metrics [--output FILE]                 the alerts as Prometheus metrics\n"
         "  forward --alertmanager URL ...          send the alerts to Alertmanager\n"
         "\n"
         "'nasalert COMMAND --help' describes a command. Exit status: 0 done,\n"
         "1 failed, 2 wrong command line.\n"
#ifdef NASALERT_ROOT_OVERRIDE
         "\n"
         "development build: --root DIR (or NASALERT_ROOT=DIR) puts every host\n"
         "path below DIR and runs the programs of DIR/bin first.\n"
#endif
    },
    {"fire", "usage: nasalert fire CODE [PARAMETERS] [--customer N]\n"
             "\n"
             "Raises alert CODE (a number with a definition, see 'nasalert codes').\n"
             "PARAMETERS is one string of comma-separated values, at most 1023 bytes\n"
             "(\"2\" for bay 2, \"1,85\" for volume 1 at 85 percent). Put '--' before\n"
             "it when it starts with '-'. --customer N is kept with the alert\n"
             "(default 0).\n"},
    {"list", "usage: nasalert list [--json] [--lang LOCALE]\n"
             "\n"
             "Shows the current alerts, numbered from 1 as 'remove --position' takes\n"
             "them: severity, code, id, time, repeat count, message, description.\n"
             "  --lang LOCALE  present them in LOCALE (en_US, de_DE, ja_JP ...)\n"
             "                 instead of the configured language\n"
             "  --json         one JSON document (see nasalert(1))\n"},
    {"remove", "usage: nasalert remove --id N | --position N | --code C [--parameter P] |\n"
               "                      --band warning|info | --all\n"
               "\n"
               "Removes alerts; each one removed is acknowledged to the host's alert\n"
               "service, except on removal by id.\n"
               "  --id N         the alert whose occurrence has id N\n"
               "  --position N   the alert at position N of 'nasalert list'\n"
               "  --code C       every alert of code C; with --parameter P only those\n"
               "                 whose parameter string is P (letter case ignored)\n"
               "  --band B       the latest alert of band B: warning or info\n"
               "  --all          every alert\n"
               "A request that matches no alert fails and changes nothing.\n"},
    {"codes", "usage: nasalert codes [--json] [--lang LOCALE]\n"
              "\n"
              "Shows the alert definitions with their message texts, in the\n"
              "configured language or in LOCALE.\n"
              "  --json  one JSON document with descriptions (see nasalert(1))\n"},
    {"check-catalog", "usage: nasalert check-catalog DIR\n"
                      "\n"
                      "Checks the message catalogs against the alert definitions: DIR is\n"
                      "one locale directory (alertmessages.txt, systemmessages.txt), compared\n"
                      "with the en_US directory beside it, or a directory of locale\n"
                      "directories. Prints each problem and fails when there is one.\n"},
    {"watch", "usage: nasalert watch [--json]\n"
              "\n"
              "Shows the current alerts, one 'current' line each, then a 'ready' line,\n"
              "then one line per change as it happens: 'new', 'repeat' (with the new\n"
              "count and id) or 'removed'. An alert file that cannot be read or parsed\n"
              "is reported once on standard error and changes nothing: the last alerts\n"
              "read stay. Runs until SIGINT or SIGTERM.\n"
              "  --json  each line one JSON object: the fields of 'list --json' and\n"
              "          \"change\" (see nasalert(1))\n"},
    {"metrics", "usage: nasalert metrics [--output FILE]\n"
                "\n"
                "Prints the current alerts in Prometheus' text exposition format: the\n"
                "alerts per severity, each alert's repeat count and last raise time (by\n"
                "code and, for codes with values, parameter string), whether the alert\n"
                "file could be read and when it was. An alert file that cannot be read\n"
                "or parsed gives no alerts at all, readable 0, and status 1.\n"
                "  --output FILE  write FILE instead, atomically (for node_exporter's\n"
                "                 textfile collector: name it *.prom), also when the\n"
                "                 alert file cannot be read\n"},
    {"forward", "usage: nasalert forward --alertmanager URL [--alertmanager URL ...]\n"
                "                        [--interval SECONDS] [--instance NAME]\n"
                "                        [--label KEY=VALUE ...] [--bearer-token-file FILE |\n"
                "                        --basic-auth-file FILE] [--ca-file FILE]\n"
                "\n"
                "Sends the current alerts to every Alertmanager given (its v2 API): at\n"
                "start, on every change and every --interval seconds (default 60). An\n"
                "alert that is not sent again stops firing after four intervals; a\n"
                "removed one is sent once more, resolved. Each peer is posted to side\n"
                "by side with the others; one that fails is retried with backoff; a\n"
                "batch it refuses (4xx) is reported, not sent again.\n"
                "An alert file that cannot be read keeps the last alerts read. Runs\n"
                "until SIGINT or SIGTERM.\n"
                "  --alertmanager URL     http:// or https:// base URL, repeatable\n"
                "  --instance NAME        the instance label (default: the host name)\n"
                "  --label KEY=VALUE      an extra label on every alert, repeatable\n"
                "  --bearer-token-file F  send the token read from F\n"
                "  --basic-auth-file F    send USER:PASSWORD read from F\n"
                "  --ca-file F            for https, trust the CA certificates in F\n"
                "                         instead of the system's\n"
                "A secret file must be readable by its owner only (mode 0600).\n"},
};

} // namespace

// Scans the table from the top for an exact match, letter case included. The view returned points
// into the table, so the caller may keep it but must not free it.
std::string_view command_help(std::string_view command) {
    // The comparison is by content, not by address, because command is a string_view. For "list"
    // it fails on the empty name and on "fire" and stops at the third entry; an empty command
    // matches the first entry at once and gives the general help.
    for (const Help &help : kHelp)
        if (command == help.command)
            return help.text;
    // An unknown name gives an empty view, which a caller can tell from a real entry by its size
    // of 0. It is no error here: what to do about a wrong command name is left to the caller.
    return {};
}

// Call this before checking operands or required options. 'nasalert fire --help' gives no alert
// code, so a later call would come after command_fire had already ended in "missing alert code". A
// result of true means that the request is answered and the caller should return without doing its
// work.
bool print_help_if_asked(std::string_view command, const Arguments &args) {
    if (!args.has("help"))
        return false;
    // The name comes from the calling command as a literal, not from the user's words, so it has
    // to be spelled as in the table.
    std::string_view text = command_help(command);
    // Written by length because a string_view promises no terminating zero, and without a format,
    // so that a percent sign in a help text would need no escaping.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return true;
}

} // namespace nasalert::cli

// The nasalert command-line tool: shared pieces of its commands. The tool is
// a client of the library's exported interface only (nasalert.h).
#pragma once

#include "diag/text.h"
#include "nasalert.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace nasalert::cli {

// Exit statuses.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1; // the request could not be carried out
inline constexpr int kUsage = 2;   // the command line itself is wrong

// An error that ends the command with `status`; its message names what was
// wrong and goes to standard error.
class Error : public std::runtime_error {
  public:
    Error(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

[[noreturn]] void usage_error(const std::string &message);
[[noreturn]] void failure(const std::string &message);

// ---- Command lines ----
struct OptionRule {
    const char *name; // without the leading "--"
    bool takes_value;
    bool repeatable = false; // may be given more than once
};

// A command's arguments: options (each at most once unless repeatable,
// "--name VALUE" or "--name=VALUE") and positional words; "--" ends the
// options.
class Arguments {
  public:
    Arguments(const std::vector<std::string> &words, std::initializer_list<OptionRule> rules);
    bool has(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const;
    // Every value of a repeatable option, in command-line order.
    std::vector<std::string> values(std::string_view name) const;
    const std::vector<std::string> &positional() const { return positional_; }

  private:
    std::vector<std::pair<std::string, std::string>> options_;
    std::vector<std::string> positional_;
};

// A decimal integer from `low` to `high`; `what` names it in the error.
long parse_number(const std::string &text, const std::string &what, long low, long high);
// An alert code with a definition in alert_table.
int parse_defined_code(const std::string &text);
// Refuses a parameter string longer than the alert file keeps (1023 bytes).
void check_parameter_length(const std::string &parameters);
// A language index from a locale name of lang_mapping.
int parse_language(const std::string &locale);
// Refuses the command line when it holds a positional word.
void reject_positional(const Arguments &args);

// The options of the commands that show texts: --json and --lang LOCALE,
// and no positional word.
struct ShowOptions {
    bool json = false;
    std::optional<std::string> locale;
    std::optional<int> language;
};
ShowOptions parse_show_options(const Arguments &args);

// ---- The library ----
// While alive, what the library prints on standard output goes to standard
// error, so that the tool's own output (JSON above all) stays clean; or
// nowhere, with what is printed on standard error, for the readings that a
// long-running command repeats and whose failures it reports itself.
class LibraryOutput {
  public:
    enum class To { standard_error, nowhere };
    explicit LibraryOutput(To to = To::standard_error);
    ~LibraryOutput();
    LibraryOutput(const LibraryOutput &) = delete;
    LibraryOutput &operator=(const LibraryOutput &) = delete;

  private:
    int saved_out_ = -1;
    int saved_err_ = -1;
};

struct InfoListDeleter {
    void operator()(AlertInfoList *list) const { freeAlertInfoList(list); }
};
using InfoList = std::unique_ptr<AlertInfoList, InfoListDeleter>;

// The current alerts as getAlertInfo presents them, numbered from 1; with a
// language, their texts are presented in it instead of the configured one.
InfoList present_alerts(std::optional<int> language);

// Loads the alert texts of `language` into alert_table (-1: the configured
// language). A text the language lacks is the English one.
void load_alert_texts(std::optional<int> language);

// What the alert file holds, record by record (undefined codes included).
std::vector<AlertXMLNode> stored_alerts();

// The severity names of a priority (0, 1, 2) and of a code's band.
const char *severity_name(int priority);
const char *band_name(int code);

// ---- Output ----
// The fields of a presented alert as JSON members, without the braces;
// `wrap` goes before the message, the description and the parameter.
std::string alert_json_fields(const AlertInfoNode &node, std::string_view wrap);
// A JSON string literal of `text`: UTF-8 kept, control characters escaped,
// a byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view text);
// A text as the plain outputs print it, on one line and without a control
// byte: a backslash doubled; line feed, carriage return and tab as \n, \r
// and \t; another C0 control, DEL or a byte that is not part of valid
// UTF-8 as \xHH; a C1 control (U+0080 to U+009F) as \u00HH. Other UTF-8
// is kept.
std::string printable(std::string_view text);
// The text of a fixed-size array: up to its first NUL or its end.
using nasalert::array_text;

// ---- Files ----
// Writes the whole text; false with errno set when it cannot.
bool write_all(int fd, std::string_view text);
// Replaces the file at `path` in one step: a hidden temporary beside it
// (".NAME.XXXXXX", so never a name a collector of NAME's kind reads), given
// `mode`, written, flushed to disk and renamed over it. Fails, leaving the
// file as it was and no temporary behind, when a step does.
void replace_file(const std::string &path, std::string_view text, mode_t mode);

// ---- Commands ----
int command_fire(const std::vector<std::string> &args);
int command_list(const std::vector<std::string> &args);
int command_remove(const std::vector<std::string> &args);
int command_codes(const std::vector<std::string> &args);
int command_check_catalog(const std::vector<std::string> &args);
int command_watch(const std::vector<std::string> &args);
int command_metrics(const std::vector<std::string> &args);
int command_forward(const std::vector<std::string> &args);

// The help text of a command (empty for an unknown one).
std::string_view command_help(std::string_view command);
// Prints the command's help on standard output when asked for; true then.
bool print_help_if_asked(std::string_view command, const Arguments &args);

} // namespace nasalert::cli

// The nasalert tool, run as a program against a sandbox root: its commands,
// its JSON, and a table of bad command lines that each fail with their exit
// status and message and leave the alert file as it was.
#include "nasalert.h"
#include "tests/support/alert_records.h"
#include "tests/support/programs.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using nasalert::test::Sandbox;

namespace {

// What one run of the tool left behind. The status starts at -1, which none of the tests expects,
// so an outcome that was never filled in does not pass for success.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Every test gets a fixture and so a sandbox of its own, which is why alert ids start at 1 in
// each. The tool is normally started without --root and finds the sandbox through environment
// variables; the test of that option is the one that clears them.
class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and the body of the test is then not run, so the tests
        // need no check of their own for the tool.
        if (nasalert::test::kTool[0] == '\0')
            GTEST_SKIP() << "the nasalert tool is not built";
        sandbox.install_shipped_catalogs();
    }

    // Runs the tool with `args`; its output goes to files of the sandbox.
    Outcome nasalert(const std::vector<std::string> &args) const {
        std::vector<std::string> argv = {nasalert::test::kTool};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome run;
        // Standard output and standard error go to separate files, so a test can demand that one
        // of them is empty. Both files are reused by the next run, so they are read back right
        // away.
        run.status = nasalert::test::run_program(
            argv, {"", sandbox.path("/cli.out"), false, sandbox.path("/cli.err")});
        run.out = sandbox.read("/cli.out");
        run.err = sandbox.read("/cli.err");
        return run;
    }

    // Runs the tool and expects it to succeed.
    std::string ok(const std::vector<std::string> &args) const {
        // EXPECT rather than ASSERT, because ASSERT macros work only in functions that return
        // void. After a failed run the test goes on with whatever was printed, and the failure
        // shows the error text.
        Outcome run = nasalert(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    // The codes of the alert file, in file order.
    std::vector<int> stored_codes() const {
        // This reads the stored file directly instead of asking `list`, so a fault in the listing
        // cannot hide one in what was stored.
        std::vector<int> codes;
        for (const nasalert::test::Stored &record : nasalert::test::records_in_alert_file())
            codes.push_back(record.code);
        return codes;
    }

    // The identifiers acknowledged so far (background commands: waits for
    // `count` of them), in ascending order.
    std::vector<std::string> acknowledged(std::size_t count) const {
        // `count` is the total since the test began, not the number since the last call. A command
        // without arguments is kept as an empty string, so it shows up in the comparison instead
        // of vanishing.
        std::vector<std::string> ids;
        for (const auto &command : sandbox.wait_for("ackAlert.sh", count))
            ids.push_back(command.args().empty() ? "" : command.args()[0]);
        // Background commands may finish in any order. The ids are padded to four digits, as in
        // "0004", so sorting them as text also sorts them by number.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    Sandbox sandbox;
};

// The search resumes one character after each match, so overlapping matches would count as well.
// The parts searched for here, a line feed and the start of a JSON object, cannot overlap
// themselves.
std::size_t occurrences(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Checks the JSON document with Python's parser, which bootstrap installs.
void expect_valid_json(const std::string &document) {
    // Without Python the function returns having checked nothing, and the test relies on its own
    // searches in the text.
    if (::access("/usr/bin/python3", X_OK) != 0)
        return;
    // The process id keeps test programs that run at the same time from writing to one another's
    // file.
    std::string file = testing::TempDir() + "/nasalert-cli-" + std::to_string(::getpid()) + ".json";
    FILE *out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(document.data(), 1, document.size(), out);
    std::fclose(out);
    // The file is opened as UTF-8, so a stray byte fails the check just as broken syntax does.
    // Python ends with a nonzero status when the parser throws, and std::system passes that on.
    std::string check =
        "/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' " + file;
    EXPECT_EQ(std::system(check.c_str()), 0) << document;
    std::remove(file.c_str());
}

TEST_F(Cli, FireWithoutParametersRaisesWithNoParameterString) {
    ok({"fire", "209"});
    ok({"fire", "3", ""});
    // The LED command shows the difference between no parameter string and an empty one: the first
    // call passes the code alone, the second passes the code and an empty argument.
    std::vector<nasalert::test::Command> led = sandbox.commands_named("alert_led.sh");
    ASSERT_EQ(led.size(), 2u);
    EXPECT_EQ(led[0].args(), (std::vector<std::string>{"209"}));
    EXPECT_EQ(led[1].args(), (std::vector<std::string>{"3", ""})) << "an empty string is one empty value";
}

TEST_F(Cli, RaisedAlertsAreListedRemovedAndAcknowledged) {
    // The ids follow the order of firing: code 3 gets 1, code 1121 gets 2, code 2214 gets 3 and
    // code 1 gets 4. The last call raises the same alert again, which replaces id 4 with 5. The
    // file order differs from this, with code 1 at position 1 and code 2214 at position 4.
    ok({"fire", "3", "2"});
    ok({"fire", "1121", "Acme,Stick 64,SN1,exfat,Backup"});
    ok({"fire", "2214", "4", "--customer", "7"});
    ok({"fire", "1"});
    ok({"fire", "1"}); // merged into the first: ids 4 then 5, acknowledged 0004
    EXPECT_EQ(stored_codes(), (std::vector<int>{1, 3, 1121, 2214}));
    EXPECT_EQ(acknowledged(1), (std::vector<std::string>{"0004"}));

    std::string list = ok({"list"});
    // The columns are position, severity, code and id. The id is 5 and not 4 because the merged
    // alert carries the newer one.
    EXPECT_NE(list.find("1  critical  code 1     id 5"), std::string::npos) << list;
    // The count is added to the message through the system text SYS_COUNTS, filled with 2.
    EXPECT_NE(list.find("System temperature is critically high ( 2 counts )"), std::string::npos) << list;
    EXPECT_NE(list.find("(2 times)"), std::string::npos);
    EXPECT_NE(list.find("4  info      code 2214  id 3"), std::string::npos) << list;
    EXPECT_NE(list.find("Drive in bay 2 has failed"), std::string::npos);

    // Position 2 is code 3 with id 1, and the info band holds code 2214 with id 3. The
    // acknowledgements below are therefore 0001 and 0003, beside the 0004 left from the merge.
    EXPECT_EQ(ok({"remove", "--position", "2"}), "removed the alert at position 2 (code 3)\n");
    EXPECT_EQ(ok({"remove", "--band", "info"}), "removed the latest info alert (code 2214)\n");
    EXPECT_EQ(stored_codes(), (std::vector<int>{1, 1121}));
    EXPECT_EQ(acknowledged(3), (std::vector<std::string>{"0001", "0003", "0004"}));

    // The parameter string was fired as "Acme,Stick 64,SN1,exfat,Backup", so this removal succeeds
    // only if the case of letters is ignored.
    EXPECT_EQ(ok({"remove", "--code", "1121", "--parameter", "ACME,stick 64,sn1,EXFAT,backup"}),
              "removed 1 alert of code 1121\n");
    EXPECT_EQ(ok({"remove", "--id", "5"}), "removed the alert with id 5\n");
    EXPECT_TRUE(stored_codes().empty());
    // The list grows by 0002, from the removal of code 1121. Id 5 was removed as well but does not
    // appear.
    EXPECT_EQ(acknowledged(4), (std::vector<std::string>{"0001", "0002", "0003", "0004"}))
        << "removal by id acknowledges nothing";
    EXPECT_EQ(ok({"list"}), "no current alerts\n");
}

TEST_F(Cli, RemoveAllAndByCodeTakeEveryMatch) {
    // The same code with different parameter strings makes two alerts, not one with a count of 2.
    // Removal by code without --parameter takes both.
    ok({"fire", "3", "1"});
    ok({"fire", "3", "2"});
    ok({"fire", "1001", "1"});
    EXPECT_EQ(ok({"remove", "--code", "3"}), "removed 2 alerts of code 3\n");
    EXPECT_EQ(stored_codes(), (std::vector<int>{1001}));
    ok({"fire", "3", "5"});
    EXPECT_EQ(ok({"remove", "--all"}), "removed 2 alerts\n");
    EXPECT_TRUE(stored_codes().empty());
    // Two from the removal by code and two from --all. Both of these ways of removing acknowledge
    // each alert they take.
    EXPECT_EQ(acknowledged(4).size(), 4u);
    // With nothing stored, --all succeeds and reports 0, whereas a code, band, position or id that
    // matches nothing ends with status 1.
    EXPECT_EQ(ok({"remove", "--all"}), "removed 0 alerts\n");
}

// A removal that the library could not make (here without the alert lock,
// whose directory is a plain file) fails with the library's reason, whatever
// the target.
TEST_F(Cli, RemovalThatRemovedNothingFails) {
    ok({"fire", "3", "1"});
    ok({"fire", "1001", "1"});
    // Both alerts have to be through with this background command before the lock directory is
    // taken away below.
    sandbox.wait_for("snmp_tool", 2);
    std::filesystem::remove_all(sandbox.path("/var/lock"));
    // With a plain file in place of the directory, no lock file can be created inside it.
    sandbox.write("/var/lock", "");
    const std::string file = sandbox.read("/var/log/alert.xml");
    // Each of these targets matches one of the stored alerts, so "nothing was removed" cannot come
    // from a search without a result. The message differs from the "no current alert" of such a
    // search.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"remove", "--all"},
                                               {"remove", "--position", "1"},
                                               {"remove", "--code", "3"},
                                               {"remove", "--band", "warning"},
                                               {"remove", "--id", "1"}}) {
        SCOPED_TRACE(args[1]);
        // The console is emptied before each run, so the reason found below was printed by this
        // run and not by an earlier one.
        sandbox.write("/dev/console", "");
        Outcome run = nasalert(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("remove: nothing was removed"), std::string::npos) << run.err;
        EXPECT_NE(sandbox.console().find("alert lock"), std::string::npos) << sandbox.console();
        EXPECT_EQ(sandbox.read("/var/log/alert.xml"), file);
    }
}

TEST_F(Cli, ParameterStringAtTheLimitIsKeptWhole) {
    // 1023 bytes is the longest parameter string the tool takes; the table of bad inputs has the
    // same string length plus one, which is refused.
    std::string longest(1023, 'x');
    longest[0] = '7';
    ok({"fire", "3", longest});
    nasalert::test::Records stored = nasalert::test::records_in_alert_file();
    ASSERT_EQ(stored.size(), 1u);
    // The whole string is compared, so cutting off even the last byte on the way to the file would
    // show.
    EXPECT_EQ(stored[0].parameter, longest);
    // The limit is the same for removal, and the match covers the full length.
    EXPECT_EQ(ok({"remove", "--code", "3", "--parameter", longest}), "removed 1 alert of code 3\n");
}

TEST_F(Cli, ListJsonCarriesEveryFieldAndEscapesTexts) {
    // A missing alert file is no error for `list`: the status is 0 and the document is complete,
    // with an empty array. The complaint about the file has to stay on standard error, or standard
    // output would no longer be JSON.
    sandbox.remove("/var/log/alert.xml");
    Outcome empty = nasalert({"list", "--json"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "{\n  \"schema\": 1,\n  \"language\": null,\n  \"alerts\": []\n}\n")
        << "what the library prints about the missing file goes to standard error";
    EXPECT_NE(empty.err.find("not exist"), std::string::npos);

    // Control characters and invalid UTF-8 reach the texts through the
    // catalog (the alert file writer keeps only text it can store).
    sandbox.write_catalog("en_US",
                          "0003 = Bay %1 \x01 \xff\xc3 failed\r\n0003D = Replace the drive in bay %1.\r\n");
    // The parameter holds a quote, a backslash, a tab and an é in UTF-8. The first three need an
    // escape in JSON, while the é is passed through as its two bytes.
    ok({"fire", "3", "a\"b\\c\td\xc3\xa9", "--customer", "-4"});
    std::string json = ok({"list", "--json", "--lang", "en_US"});
    expect_valid_json(json);
    EXPECT_NE(json.find("\"language\": \"en_US\""), std::string::npos);
    // A negative customer number has to come through with its sign. The fields are searched for
    // one at a time, so their order is not fixed here.
    for (const char *field :
         {"\"position\": 1", "\"id\": 1", "\"customer\": -4", "\"code\": 3", "\"severity\": \"critical\"",
          "\"band\": \"critical\"", "\"count\": 1", "\"timeText\": \"",
          "\"time\": ", "\"description\": \"Replace the drive in bay a"})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    EXPECT_NE(json.find("\"parameter\": \"a\\\"b\\\\c\\td\xc3\xa9\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"message\": \"Bay a\\\"b\\\\c\\td\xc3\xa9 \\u0001 \\ufffd\\ufffd failed\""),
              std::string::npos)
        << json;
}

// The text output keeps each alert on its own three lines whatever its
// texts hold: a line break of a parameter, a control byte of the catalog
// (C0 or C1, raw or encoded) and a byte that is not UTF-8 are escaped, and
// a backslash doubled so that an escape is never ambiguous.
TEST_F(Cli, ListTextEscapesWhatCouldForgeALine) {
    // After the parameter come an escape sequence that starts with ESC, the control character
    // U+009B encoded as two bytes, the same value as one raw byte, and 0xFF, which does not occur
    // in UTF-8.
    sandbox.write_catalog("en_US", "0003 = Bay %1 \x1b[2J\xc2\x9b\x9b\xff failed\r\n"
                                   "0003D = Replace the drive in bay %1.\r\n");
    // Printed as it is, the line feed would start a line that looks like the heading of another
    // alert. The tab and the final backslash test the other two escapes.
    ok({"fire", "3", "7\n3  critical  code 9  id 9  forged\t\\"});
    std::string list = ok({"list", "--lang", "en_US"});
    // One heading, one message and one description make three line feeds. One passed through from
    // the parameter would raise the number, once in the message and once in the description.
    EXPECT_EQ(occurrences(list, "\n"), 3u) << list;
    EXPECT_NE(
        list.find("\n    Bay 7\\n3  critical  code 9  id 9  forged\\t\\\\ \\x1b[2J\\u009b\\x9b\\xff "
                  "failed\n    Replace the drive in bay 7\\n3  critical  code 9  id 9  forged\\t\\\\.\n"),
        std::string::npos)
        << list;
    // rfind with position 0 matches at the very start only, so this checks that the output begins
    // with the true heading.
    EXPECT_EQ(list.rfind("1  critical  code 3     id 1  ", 0), 0u) << list;
}

TEST_F(Cli, ListAndCodesPresentInAnotherLanguage) {
    // The locale defines code 3 and the count text but not code 1, so both a translated alert and
    // one that falls back to English can be seen in the same list.
    sandbox.write_catalog("de_DE", "0003 = Platte %1 ist kaputt\r\n0003D = Tauschen Sie Platte %1.\r\n",
                          "SYS_COUNTS = ( %1 mal )\r\n");
    ok({"fire", "3", "2"});
    ok({"fire", "1"});
    ok({"fire", "1"});

    std::string german = ok({"list", "--lang", "de_DE"});
    EXPECT_NE(german.find("Platte 2 ist kaputt"), std::string::npos) << german;
    EXPECT_NE(german.find("Tauschen Sie Platte 2."), std::string::npos);
    // The message and the count are looked up separately: the message of code 1 is missing in
    // German and comes from English, while "( 2 mal )" is still the German system text.
    EXPECT_NE(german.find("System temperature is critically high ( 2 mal )"), std::string::npos)
        << "a text the locale lacks is English\n"
        << german;
    EXPECT_NE(ok({"list"}).find("Drive in bay 2 has failed"), std::string::npos) << "configured: English";

    // From here on German is configured, so a call without --lang prints German, and --lang en_US
    // has to override the setting.
    sandbox.set_config("/language", 3); // de_DE
    EXPECT_NE(ok({"list"}).find("Platte 2 ist kaputt"), std::string::npos);
    EXPECT_NE(ok({"list", "--lang", "en_US"}).find("( 2 counts )"), std::string::npos);

    std::string codes = ok({"codes", "--lang", "de_DE"});
    // One line for each code of the library, including those the German catalog lacks. The texts
    // are shown unfilled, with %1 still in them.
    EXPECT_EQ(occurrences(codes, "\n"), static_cast<std::size_t>(NASALERT_ALERT_COUNT));
    EXPECT_NE(codes.find("   3  critical  Platte %1 ist kaputt\n"), std::string::npos) << codes;
    std::string json = ok({"codes", "--json"});
    expect_valid_json(json);
    // Every object opens with its code, so counting this text counts the entries.
    EXPECT_EQ(occurrences(json, "{\"code\": "), static_cast<std::size_t>(NASALERT_ALERT_COUNT));
    EXPECT_NE(
        json.find(
            "{\"code\": 3, \"severity\": \"critical\", \"band\": \"critical\", \"parameters\": 1, "
            "\"repeatCount\": false, \"logTag\": \"DISK\",\n     \"message\": \"Platte %1 ist kaputt\""),
        std::string::npos)
        << "the configured language";
    // Code 1 is the contrast to code 3: it takes no parameters and its repeats are counted in the
    // message, as in "( 2 counts )" above.
    EXPECT_NE(
        json.find("{\"code\": 1, \"severity\": \"critical\", \"band\": \"critical\", \"parameters\": 0, "
                  "\"repeatCount\": true"),
        std::string::npos);
}

TEST_F(Cli, HelpAndVersion) {
    // One alert is stored so that `remove --all --help` has something it could wrongly remove.
    ok({"fire", "3", "2"});
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"-h"},
                                               {"fire", "--help"},
                                               {"list", "-h"},
                                               {"remove", "--help"},
                                               {"codes", "--help"},
                                               {"check-catalog", "--help"},
                                               {"remove", "--all", "--help"}}) {
        Outcome run = nasalert(args);
        EXPECT_EQ(run.status, 0) << args[0];
        // Help goes to standard output with status 0, unlike the hint after a bad command line,
        // which goes to standard error with status 2.
        EXPECT_EQ(run.out.rfind("usage: nasalert", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(stored_codes(), std::vector<int>{3}) << "remove --all --help removes nothing";
    Outcome version = nasalert({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "nasalert " NASALERT_TEST_VERSION "\n");
}

TEST_F(Cli, RootOptionRunsAgainstTheSandbox) {
    // With the variables gone, the option is the one thing left that can lead the tool to the
    // sandbox. Both spellings are tried, with a blank and with an equals sign.
    for (const char *variable : {"NASALERT_ROOT", "NASALERT_CMDLOG", "XMLDBC_STORE", "QORLOG_FILE"})
        ::unsetenv(variable);
    ok({"--root", sandbox.root(), "fire", "3", "2"});
    ok({"--root=" + sandbox.root(), "fire", "3", "2"});
    ::setenv("NASALERT_ROOT", sandbox.root().c_str(), 1);
    // The variable has been set again just before this, because the helpers read the alert file
    // from within the test program. Firing the same alert twice leaves one stored alert, two
    // registrations and one acknowledgement for the replaced id.
    EXPECT_EQ(stored_codes(), (std::vector<int>{3}));
    EXPECT_EQ(sandbox.commands_named("veltAlert.sh").size(), 2u) << "the root's own commands and log";
    EXPECT_EQ(sandbox.wait_for("ackAlert.sh", 1).size(), 1u);
    EXPECT_FALSE(sandbox.events().empty()) << "the event log in the root";
}

TEST_F(Cli, CheckCatalogReportsProblems) {
    // The directory is compared and printed exactly as it was given on the command line.
    EXPECT_EQ(ok({"check-catalog", NASALERT_SOURCE_DIR "/data/strings/en_US"}),
              NASALERT_SOURCE_DIR "/data/strings/en_US: no problems\n");
    sandbox.write_catalog("de_DE", "0003 = Platte %7\r\n", "SYS_COUNTS = ( %1 mal )\r\n");
    Outcome run = nasalert({"check-catalog", sandbox.path("/etc/nas/strings/de_DE")});
    // The findings are the result and go to standard output; the summary goes to standard error,
    // and the status is 1 although the command line was correct.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("alertmessages.txt:1:"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("problem"), std::string::npos) << run.err;
}

// ---- Bad command lines ----
struct BadInput {
    // The arguments after the program name. The rows that look for stored alerts assume the two
    // that the test raises, code 3 with parameter "2" and code 1001 with "1".
    std::vector<std::string> args;
    // 2 stands for a command line that is wrong in itself, 1 for one that is well formed but could
    // not be carried out, such as position 3 when there are two alerts.
    int status;
    // A part of what standard error has to contain, so long messages need not be repeated in full.
    std::string message;
};

// Gives 0 if the file cannot be examined. Writing a new file and moving it over the old one
// changes the number even when the content is the same, which a comparison of the text would miss.
ino_t inode_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string repeated(std::size_t n) {
    return std::string(n, 'x');
}

// Some rows come in pairs that mark a border. "-3" alone is read as an option, but after "--" it
// is a code that is out of range. "-1" after --position is taken as its value and refused as a
// number. 4294967296 is 2 to the power of 32, one more than 32 bits can hold. A repeated or
// superfluous argument is refused rather than ignored.
const BadInput kBadInputs[] = {
    {{}, 2, "no command given"},
    {{"bogus"}, 2, "unknown command 'bogus'"},
    {{"--bogus"}, 2, "unknown option '--bogus'"},
    {{"--root"}, 2, "option --root needs a value"},
    {{"--root", "/no/such/dir", "list"}, 1, "root '/no/such/dir' is not a directory"},
    {{"fire"}, 2, "fire: missing alert code"},
    {{"fire", "abc"}, 2, "fire: alert code 'abc' is not a number"},
    {{"fire", "3x"}, 2, "alert code '3x' is not a number"},
    {{"fire", " 3"}, 2, "alert code ' 3' is not a number"},
    {{"fire", ""}, 2, "alert code '' is not a number"},
    {{"fire", "99999"}, 2, "alert code 99999 has no definition"},
    {{"fire", "0"}, 2, "alert code 0 has no definition"},
    {{"fire", "-3"}, 2, "unknown option '-3'"},
    {{"fire", "--", "-3"}, 2, "alert code '-3' is out of range"},
    {{"fire", "99999999999999999999"}, 2, "is out of range"},
    {{"fire", "3", repeated(1024)}, 2, "the parameter string is 1024 bytes long; at most 1023 are allowed"},
    {{"fire", "3", "2", "4"}, 2, "too many arguments: the parameters are one string"},
    {{"fire", "3", "--customer"}, 2, "option --customer needs a value"},
    {{"fire", "3", "--customer", "x"}, 2, "customer 'x' is not a number"},
    {{"fire", "3", "--customer", "4294967296"}, 2, "customer '4294967296' is out of range"},
    {{"fire", "3", "--bay", "2"}, 2, "fire: unknown option '--bay'"},
    {{"list", "extra"}, 2, "list: unexpected argument 'extra'"},
    {{"list", "--lang", "xx_XX"}, 2, "unknown language 'xx_XX' (one of: en_US fr_FR"},
    {{"list", "--lang"}, 2, "option --lang needs a value"},
    {{"list", "--json", "--json"}, 2, "option --json given twice"},
    {{"list", "--json=yes"}, 2, "option --json takes no value"},
    {{"codes", "--lang", "EN_us"}, 2, "unknown language 'EN_us'"},
    {{"remove"}, 2, "remove: missing target: one of --id, --position, --code, --band and --all"},
    {{"remove", "--id", "1", "--all"}, 2, "choose one of"},
    {{"remove", "--id", "1", "--parameter", "2"}, 2, "--parameter goes with --code only"},
    {{"remove", "--id", "x"}, 2, "alert id 'x' is not a number"},
    {{"remove", "--id", "999"}, 1, "remove: no current alert has id 999"},
    {{"remove", "--position", "0"}, 2, "position '0' is out of range"},
    {{"remove", "--position", "-1"}, 2, "position '-1' is out of range"},
    {{"remove", "--position", "3"}, 1, "no alert at position 3 (there are 2 alerts)"},
    {{"remove", "--code", "99999"}, 2, "alert code 99999 has no definition"},
    {{"remove", "--code", "2214"}, 1, "no current alert has code 2214"},
    {{"remove", "--code", "3", "--parameter", "9"},
     1,
     "no current alert has code 3 and parameter string '9'"},
    {{"remove", "--code", "3", "--parameter", repeated(1024)}, 2, "1024 bytes long"},
    {{"remove", "--band", "critical"}, 2, "unknown band 'critical' (warning or info)"},
    {{"remove", "--band", "info"}, 1, "no current alert in the info band"},
    {{"remove", "all"}, 2, "remove: unexpected argument 'all'"},
    {{"check-catalog"}, 2, "check-catalog: missing directory"},
    {{"check-catalog", "a", "b"}, 2, "check-catalog: one directory only"},
    {{"check-catalog", "/no/such/dir"}, 1, "'/no/such/dir' is not a directory"},
};

TEST_F(Cli, BadInputFailsWithItsStatusAndMessageAndChangesNothing) {
    ok({"fire", "3", "2"});
    ok({"fire", "1001", "1"});
    // Waiting for the commands of both alerts keeps late ones from adding to the log while the
    // rows below are compared with it.
    sandbox.wait_for("snmp_tool", 2);
    const std::string file = sandbox.read("/var/log/alert.xml");
    const ino_t inode = inode_of(sandbox.path("/var/log/alert.xml"));
    // The state before the first row is the reference for all of them. No row may change it, so
    // one sandbox serves the whole table, and a row that did change it would make the following
    // ones fail too.
    const std::size_t registrations = sandbox.commands_named("veltAlert.sh").size();
    for (const BadInput &bad : kBadInputs) {
        std::string shown;
        // Arguments are cut to 20 characters, or the rows with 1024 bytes would fill the failure
        // text.
        for (const std::string &arg : bad.args)
            shown += " " + arg.substr(0, 20);
        Outcome run = nasalert(bad.args);
        EXPECT_EQ(run.status, bad.status) << shown << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("nasalert: ", 0), 0u) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(bad.message), std::string::npos) << shown << "\n" << run.err;
        EXPECT_EQ(run.out, "") << shown;
        // Only a wrong command line is answered with a pointer to the help. For a request that
        // merely found nothing the usage would be no use.
        if (bad.status == 2) {
            EXPECT_NE(run.err.find("--help'."), std::string::npos) << shown << ": points at the help";
        }
        EXPECT_EQ(sandbox.read("/var/log/alert.xml"), file) << shown;
        EXPECT_EQ(inode_of(sandbox.path("/var/log/alert.xml")), inode) << shown << ": the file was rewritten";
        // Nothing may be announced for a failed command. The two alerts differ, so no merge has
        // acknowledged one either, and the log of ackAlert.sh has to stay empty.
        EXPECT_EQ(sandbox.commands_named("veltAlert.sh").size(), registrations) << shown;
        EXPECT_TRUE(sandbox.commands_named("ackAlert.sh").empty()) << shown;
    }
}

} // namespace

// Raising an alert end to end against the stand-in host commands.
#include "tests/raise/raise_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nasalert::test {
namespace {

// Raises alerts through fireAlert and checks what each raise left in the sandbox: the logged
// commands with their arguments and parent process, the events, the stored records and the
// console. A test usually sets configuration or catalogs, raises, then reads the command log.
// Commands that the raise waits for can be read as soon as it returns, while background ones need
// wait_for, and their absence is mostly judged after wait_until_commands_end. The log and the
// files build up over raises, so loops clear them between cases. The last tests bring in other
// processes, signals and threads to check the lock and raising during shutdown.
class Fire : public RaiseTest {
  protected:
    // The notification commands that the threshold gates.
    bool announced() const {
        // One of the three outputs is enough for true, so a false result proves that the counter,
        // the log line and the event are all missing. None of them needs a wait, so this can be
        // called right after a raise.
        return !sandbox.runs_of("ganalytics").empty() || !sandbox.runs_of("logger").empty() ||
               !sandbox.events().empty();
    }
};

TEST_F(Fire, UndefinedCodeTakesNoLockRecordsNothingAndRunsNothing) {
    debug_on();
    for (int code : {0, 202, 3000, -1}) {
        // The output is compared whole, so with debug mode on this also proves that no command was
        // traced for the code.
        std::string out = stdout_of([&] { fireAlert(1, code, "1"); });
        EXPECT_EQ(out, "No such alertCode [" + std::to_string(code) + "].A Deprecated or Newer?\n");
    }
    EXPECT_TRUE(sandbox.commands().empty());
    // No lock file means the code was turned down before the lock was taken, not after.
    EXPECT_FALSE(sandbox.exists("/var/lock/alert.lock"));
    EXPECT_FALSE(sandbox.exists("/var/log/alert.xml"));
}

TEST_F(Fire, LedScriptGetsTheCodeAndEveryValueAsOneArgument) {
    struct {
        int code;
        const char *parameter;
        // Code 2222 hands "1,2" over whole while 209 splits it at the comma. A null parameter adds
        // no argument, but an empty one given to code 3 adds an empty argument. Empty values
        // between or after commas are dropped when splitting, so "a,,b," arrives as "a" and "b".
        Args expected;
    } cases[] = {
        {2222, "1,2", {"2222", "1,2"}},
        {209, "1,2", {"209", "1", "2"}},
        {209, nullptr, {"209"}},
        {3, "", {"3", ""}},
        {1121, "a,b,c,d", {"1121", "a", "b", "c", "d"}},
        {1121, "a,,b,", {"1121", "a", "b"}},
        {1121, "1,2,3,4,5,6", {"1121", "1", "2", "3", "4", "5", "6"}},
    };
    for (const auto &c : cases) {
        sandbox.clear_commands();
        fireAlert(0, c.code, c.parameter);
        // Comparing the whole list also proves that the script ran exactly once for the raise.
        EXPECT_EQ(sandbox.runs_of("alert_led.sh"), std::vector<Args>{c.expected}) << c.code;
    }
}

TEST_F(Fire, StepsRunInTheirOrderAndTheForegroundOnesAreWaitedFor) {
    fireAlert(0, 1001, "3");
    std::vector<std::string> waited;
    // The parent process tells the two kinds apart: a waited-for command is a direct child of the
    // raising process, a background one is started by a process in between.
    for (const Command &c : sandbox.commands())
        if (c.parent == ::getpid())
            waited.push_back(c.name());
    EXPECT_EQ(waited, (std::vector<std::string>{"veltAlert.sh", "sync", "access_mtd", "alert_led.sh",
                                                "ganalytics", "logger"}));
    for (const char *background : {"sendEmailAlerts.sh", "send_sms", "snmp_tool"})
        EXPECT_NE(sandbox.wait_for(background, 1).at(0).parent, ::getpid()) << background;
}

// A raise starts its background commands together, through one middle
// process, once its waited-for commands have ended: each is logged after
// the last of those, whatever order they then run in.
TEST_F(Fire, BackgroundCommandsStartTogetherAfterTheWaitedOnes) {
    fireAlert(0, 3, "1");
    // The first raise's background commands must be in the log before the second raise begins, or
    // they would be counted among those of the second.
    for (const char *background : {"sendEmailAlerts.sh", "send_sms", "snmp_tool"})
        sandbox.wait_for(background, 1);
    fireAlert(0, 3, "1"); // a repeat: its acknowledgement is started too
    // The log is not cleared between the raises, so these counts cover both: two runs of each
    // command, but one acknowledgement, since the first occurrence had no earlier identifier to
    // withdraw.
    for (const char *background : {"sendEmailAlerts.sh", "ackAlert.sh", "send_sms", "snmp_tool"})
        sandbox.wait_for(background, background == std::string("ackAlert.sh") ? 1 : 2);
    std::vector<Command> log = sandbox.commands();
    std::size_t second_raise = 0, last_waited = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        // The registration is the first command of a raise, so the last veltAlert.sh in the log
        // marks where the second raise starts.
        if (log[i].name() == "veltAlert.sh")
            second_raise = i;
        if (log[i].parent == ::getpid())
            last_waited = i;
    }
    std::vector<std::string> after;
    for (std::size_t i = second_raise; i < log.size(); ++i)
        if (log[i].parent != ::getpid()) {
            EXPECT_GT(i, last_waited) << log[i].name() << " started before the raise's waited commands ended";
            after.push_back(log[i].name());
        }
    // Background commands may run in whatever order they are scheduled, so only the set of names
    // is compared.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after,
              (std::vector<std::string>{"ackAlert.sh", "sendEmailAlerts.sh", "send_sms", "snmp_tool"}));
}

TEST_F(Fire, NotificationThresholdGatesEverythingAfterTheLed) {
    struct {
        int threshold, code;
        // The threshold is not a plain minimum: code 3 passes at 0 but not at 3, 1001 passes at 1
        // and 2 but not at 0 or 3, and 2006 passes at 2 but not at 1. The LED script and the
        // registration run in every case.
        bool passes;
    } cases[] = {{0, 1001, false}, {1, 1001, true},  {2, 1001, true}, {3, 1001, false}, {0, 3, true},
                 {3, 3, false},    {1, 2006, false}, {2, 2006, true}, {1, 1036, true},  {0, 1036, false}};
    for (const auto &c : cases) {
        sandbox.set_config("/system_mgr/mail/alert_type", c.threshold);
        // An event left by an earlier passing case would make announced() true for a case that
        // should stay silent.
        sandbox.remove("/events.jsonl");
        sandbox.clear_commands();
        fireAlert(0, c.code, "1");
        EXPECT_EQ(sandbox.runs_of("alert_led.sh").size(), 1u);
        EXPECT_EQ(sandbox.runs_of("veltAlert.sh").size(), 1u);
        EXPECT_EQ(announced(), c.passes) << c.threshold << " " << c.code;
        if (c.passes) {
            // Let this case's background commands arrive before the next
            // case clears the log.
            EXPECT_EQ(sandbox.wait_for("send_sms", 1).size(), 1u);
            // Only codes with an entry in the SNMP table send a trap, so waiting for one from
            // another code would be in vain.
            if (findTheMappingSNMPInTable(c.code) >= 0) {
                EXPECT_EQ(sandbox.wait_for("snmp_tool", 1).size(), 1u);
            }
        } else {
            // A background command that was wrongly started might not be logged yet, so its
            // absence counts only once all commands have ended.
            sandbox.wait_until_commands_end();
            EXPECT_TRUE(sandbox.runs_of("send_sms").empty());
            EXPECT_TRUE(sandbox.runs_of("snmp_tool").empty());
        }
    }
}

TEST_F(Fire, LevelsFollowThePriorityAndTheCounterFollowsTheBand) {
    // Level and counter are separate properties: 1036 logs at level 2 but counts under
    // --alert-warn-num, and 20 logs at level 6 but counts under --alert-crit-num. Neither can be
    // worked out from the other.
    struct {
        int code;
        const char *level, *counter, *name;
        int severity;
    } cases[] = {
        {3, "2", "--alert-crit-num", "critical", 0},    {1001, "4", "--alert-warn-num", "warning", 2},
        {1036, "2", "--alert-warn-num", "critical", 0}, {20, "6", "--alert-crit-num", "info", 3},
        {2006, "6", "--alert-info-num", "info", 3},
    };
    for (const auto &c : cases) {
        sandbox.remove("/events.jsonl");
        sandbox.clear_commands();
        fireAlert(0, c.code, "1");
        EXPECT_EQ(sandbox.runs_of("ganalytics"), std::vector<Args>{{c.counter}}) << c.code;
        Args logger = sandbox.runs_of("logger").at(0);
        // Only the tag and the priority are compared here; the text that follows them differs with
        // each code.
        EXPECT_EQ(Args(logger.begin(), logger.begin() + 4),
                  (Args{"-t", alert_table[findThelertCodeInTable(c.code)].logTag, "-p", c.level}));
        std::string event = sandbox.events().at(0);
        // The fields are searched as one run of text, so their order in the event is fixed too:
        // severity, event, level, code, description.
        EXPECT_NE(event.find("\"severity\":" + std::to_string(c.severity) +
                             ",\"event\":\"alert\",\"level\":\"" + c.name +
                             "\",\"code\":" + std::to_string(c.code) + ",\"description\":"),
                  std::string::npos)
            << event;
    }
}

TEST_F(Fire, LogsTheEnglishDescriptionFilledWhateverTheLanguage) {
    sandbox.set_config("/language", 3); // de_DE
    // The plain entry is the short message used for the SMS, the one ending in D the long
    // description. Both are given in German, so a log line that took the configured language would
    // show it.
    sandbox.write_catalog(
        "de_DE", "0003 = Laufwerk %1 ausgefallen\r\n0003D = Laufwerk in Schacht %1 antwortet nicht\r\n");
    fireAlert(0, 3, "4");
    std::string english = "The drive in bay 4 no longer responds or reports a fatal error. Replace it as "
                          "soon as possible; data on "
                          "volumes without redundancy that use this drive may be lost.";
    EXPECT_EQ(sandbox.runs_of("logger").at(0).back(), english);
    EXPECT_NE(sandbox.events().at(0).find(english), std::string::npos);
    // The SMS speaks the configured language; the table keeps English.
    EXPECT_EQ(sandbox.wait_for("send_sms", 1).at(0).args().back(), "Laufwerk 4 ausgefallen");
    EXPECT_STREQ(alert_table[findThelertCodeInTable(3)].message, "Drive in bay %1 has failed");
}

TEST_F(Fire, SmsCarriesTheMessageWithItsParametersFilled) {
    debug_on();
    struct {
        int code;
        // A null sms stands for the table's message unchanged. The message of 1003 has no place
        // for a value, so neither a null parameter nor "x,y" alters it.
        const char *parameter, *sms;
    } cases[] = {
        {3, "4", "Drive in bay 4 has failed"},
        {1003, nullptr, nullptr},
        {1003, "x,y", nullptr},
    };
    for (const auto &c : cases) {
        sandbox.clear_commands();
        std::string out = stdout_of([&] { fireAlert(0, c.code, c.parameter); });
        std::string message = alert_table[findThelertCodeInTable(c.code)].message;
        std::string sms = c.sms != nullptr ? c.sms : message; // nothing to fill
        EXPECT_EQ(sandbox.wait_for("send_sms", 1).at(0).args(), (Args{"--using_station", "-m", sms}));
        // The first trace shows the message before filling, with "%1" still in it for code 3; the
        // send_sms trace shows it filled.
        EXPECT_NE(out.find("-->alertMSG [" + message + "] \n"), std::string::npos) << out;
        // The quotes and the "&" belong to the trace alone. The arguments checked above carry the
        // bare text.
        EXPECT_NE(out.find("-->send_sms  --using_station -m \"" + sms + "\" & \n"), std::string::npos) << out;
    }
}

TEST_F(Fire, FilteredCodeGetsEveryOutputButTheSms) {
    debug_on();
    // Code 209 is held back by the SMS filter, not by the threshold: its counter, log line, event
    // and trap still go out.
    std::string out = stdout_of([] { fireAlert(0, 209, "1,95"); });
    EXPECT_NE(out.find("No SMS notification for alertCode:209\n"), std::string::npos);
    EXPECT_FALSE(sandbox.runs_of("ganalytics").empty());
    EXPECT_FALSE(sandbox.runs_of("logger").empty());
    EXPECT_FALSE(sandbox.events().empty());
    EXPECT_FALSE(sandbox.wait_for("snmp_tool", 1).empty());
    EXPECT_TRUE(sandbox.runs_of("send_sms").empty());
}

TEST_F(Fire, TrapCarriesTheVarbindText) {
    struct {
        int code;
        const char *parameter;
        // The varbind text is one argument with its own leading and trailing space. A missing
        // value leaves its place empty, so 209 with "1" ends in "notifyPercent i" and two spaces,
        // and code 1, which has no varbinds, still passes an empty argument after -P.
        Args expected;
    } cases[] = {
        {1001, "3", {"-t", "102", "-P", " notifyVolumeNum i 3 "}},
        {209, "1,95", {"-t", "136", "-P", " notifyVolumeNum i 1 notifyPercent i 95 "}},
        {209, "1", {"-t", "136", "-P", " notifyVolumeNum i 1 notifyPercent i  "}},
        {1, nullptr, {"-t", "101", "-P", ""}},
    };
    for (const auto &c : cases) {
        sandbox.clear_commands();
        fireAlert(0, c.code, c.parameter);
        EXPECT_EQ(sandbox.wait_for("snmp_tool", 1).at(0).args(), c.expected) << c.code;
    }
    // Unmapped codes send none.
    sandbox.clear_commands();
    fireAlert(0, 1120, "a,b,c");
    sandbox.wait_until_commands_end();
    EXPECT_TRUE(sandbox.runs_of("snmp_tool").empty());
}

TEST_F(Fire, DebugModeAddsTheTrapFlagAndTracesTheCommands) {
    debug_on();
    std::string out = stdout_of([] { fireAlert(0, 1001, "3"); });
    // The debug flag goes ahead of the usual arguments, so -t moves to second place.
    EXPECT_EQ(sandbox.wait_for("snmp_tool", 1).at(0).args().at(0), "-d");
    EXPECT_NE(out.find("-->alert_led.sh 1001 3 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("-->send log [4]["), std::string::npos) << out;
    // The trace joins the arguments with single spaces. With the varbind text's own leading space
    // that makes two after -P.
    EXPECT_NE(out.find("\n SNMP command [snmp_tool -d -t 102 -P  notifyVolumeNum i 3 ] \n\n"),
              std::string::npos)
        << out;
}

TEST_F(Fire, WithoutTheLoggerProgramTheRecordGoesToTheSystemLog) {
    sandbox.remove("/usr/bin/logger");
    fireAlert(0, 3, "1");
    EXPECT_TRUE(sandbox.runs_of("logger").empty());
    EXPECT_FALSE(sandbox.events().empty()); // the steps around it still run
    EXPECT_FALSE(sandbox.wait_for("snmp_tool", 1).empty());
}

// No value reaches a shell: every caller parameter and catalog text is one
// literal argument.
TEST_F(Fire, ShellMetacharactersReachTheCommandsLiterally) {
    // A shell that evaluated any of these texts would run touch and create this file, so its
    // absence at the end covers every command of the raise.
    std::string marker = sandbox.path("/tmp/ran");
    std::string nasty = "a\"b'$(touch " + marker + ")`touch " + marker + "`;touch " + marker + "|&>x\n";
    // The catalog texts carry shell syntax as well, because the filled message is made of both:
    // "$HOME" in the description must reach the logger as those five characters.
    sandbox.write_catalog("en_US",
                          "0003 = Bay %1 \"$(touch " + marker + ")\" `id` ; & | >\r\n0003D = %1 $HOME\r\n");
    fireAlert(0, 3, nasty.c_str());
    EXPECT_EQ(sandbox.runs_of("veltAlert.sh").at(0), (Args{"0003", nasty}));
    EXPECT_EQ(sandbox.runs_of("alert_led.sh").at(0), (Args{"3", nasty}));
    EXPECT_EQ(sandbox.runs_of("logger").at(0).back(), nasty + " $HOME");
    EXPECT_EQ(sandbox.wait_for("send_sms", 1).at(0).args().back(),
              "Bay " + nasty + " \"$(touch " + marker + ")\" `id` ; & | >");
    EXPECT_EQ(sandbox.wait_for("snmp_tool", 1).at(0).args().back(), " notifyBayNum i " + nasty + " ");
    // The parameter also comes back from the alert file byte for byte, with its quotes, "&", ">"
    // and newline.
    EXPECT_EQ(stored().at(0).parameter, nasty);
    EXPECT_FALSE(sandbox.exists("/tmp/ran"));
}

TEST_F(Fire, MissingCatalogsLeaveEmptyTextsAndEveryStepStillRuns) {
    sandbox.remove("/etc/nas/strings/en_US/alertmessages.txt");
    fireAlert(0, 3, "1");
    // The text argument is still passed, as an empty string, so the logger's argument list keeps
    // its shape.
    EXPECT_EQ(sandbox.runs_of("logger").at(0).back(), "");
    EXPECT_EQ(sandbox.wait_for("send_sms", 1).at(0).args().back(), "");
}

// Another process holds the lock a while and marks its release.
pid_t hold_lock_in_child(const Sandbox &sandbox) {
    // The lambda keeps its own copy of the path, so it does not depend on this local variable.
    std::string mark = sandbox.path("/tmp/released");
    return hold_alert_lock_in_child(sandbox,
                                    [mark] { ::close(::open(mark.c_str(), O_WRONLY | O_CREAT, 0644)); });
}

TEST_F(Fire, SecondRaiserWaitsUntilTheHolderReleasesTheLock) {
    pid_t holder = hold_lock_in_child(sandbox);
    ASSERT_GT(holder, 0);
    // This returns only after the raise has had the lock, so the holder's mark must exist by the
    // next line.
    fireAlert(0, 3, "1");
    // The registration ran under the lock, so only after the holder let go.
    EXPECT_TRUE(sandbox.exists("/tmp/released"));
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(stored().size(), 1u);
}

// SIGALRM would end the process by default. An empty handler is enough to turn it into a mere
// interruption of the wait.
void on_alarm(int) {}

TEST_F(Fire, SignalDuringTheWaitDoesNotGiveUpTheLock) {
    struct sigaction action = {};
    action.sa_handler = on_alarm; // no SA_RESTART: the wait is interrupted
    ::sigaction(SIGALRM, &action, nullptr);
    // The alarm armed below goes off after 100 * 1000 microseconds, a tenth of a second, to hit
    // the raise while the holder still has the lock.
    pid_t holder = hold_lock_in_child(sandbox);
    ASSERT_GT(holder, 0);
    ::ualarm(100 * 1000, 0);
    fireAlert(0, 3, "1");
    EXPECT_TRUE(sandbox.exists("/tmp/released"));
    // This message would mean that the raise stopped waiting and went on without the lock.
    EXPECT_EQ(sandbox.console().find("Can not lock"), std::string::npos);
    ::waitpid(holder, nullptr, 0);
}

TEST_F(Fire, ProcessesRaisingAtOnceLoseNoOccurrence) {
    constexpr int kProcesses = 8, kRepeats = 5;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        // The child leaves through _exit, which skips exit handlers and the destructors of its
        // copy of the fixture. The sandbox stays with the parent.
        if (pid == 0) {
            for (int i = 0; i < kRepeats; ++i) {
                // Code 1003 merges whatever the customer, so all processes compete for one record.
                // Code 3 merges by parameter, so each process adds to a record of its own, named
                // after its number.
                fireAlert(p, 1003, nullptr);
                fireAlert(p, 3, std::to_string(p).c_str());
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
    // Each code is raised 8 * 5 = 40 times. Two raisers that rewrote the file from the same old
    // contents would lose an occurrence and leave a sum below 40.
    unsigned parameterless = 0, per_bay = 0;
    std::size_t bays = 0;
    for (const Stored &s : stored()) {
        if (s.code == 1003)
            parameterless += s.counts;
        if (s.code == 3) {
            per_bay += s.counts;
            // Counting the records as well catches a repeat stored as a second record, which would
            // leave the sum at 40 but give more than 8 bays.
            ++bays;
        }
    }
    EXPECT_EQ(parameterless, unsigned(kProcesses * kRepeats));
    EXPECT_EQ(per_bay, unsigned(kProcesses * kRepeats));
    EXPECT_EQ(bays, std::size_t(kProcesses));
}

// A raise at the end of a thread or of the process, after an earlier one
// there, runs every command as any raise does: nothing the first one left
// behind for its commands outlives it.
void raise_the_second() {
    fireAlert(0, 3, "second");
}

void raise_in_key_destructor(void *) {
    raise_the_second();
}

TEST_F(Fire, RaiseAtTheEndOfAThreadOrOfTheProcessRunsEveryCommand) {
    struct Ending {
        const char *name;
        void (*run)();
    };
    const Ending endings[] = {
        {"from an atexit handler",
         [] {
             // The raise has to happen while a process is exiting, so a child does it and the test
             // process lives on to check the result.
             pid_t pid = ::fork();
             if (pid == 0) {
                 fireAlert(0, 3, "first");
                 // std::exit destroys the main thread's thread-local objects before it calls exit
                 // handlers, so the second raise runs without them. Handlers run last registered
                 // first, so this one also precedes any that the first raise registered.
                 std::atexit(raise_the_second);
                 std::exit(0);
             }
             int status = 0;
             ASSERT_EQ(::waitpid(pid, &status, 0), pid);
             // A crash inside the exit handler would show up here as a signal or a nonzero status.
             EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
         }},
        {"from a thread-specific data destructor",
         [] {
             pthread_key_t key;
             ASSERT_EQ(::pthread_key_create(&key, raise_in_key_destructor), 0);
             // A key's destructor runs at thread exit only if the thread's value is not null, so
             // the address is set merely to trigger it. The join must come before the key is
             // deleted, as deleting a key calls no destructors.
             std::thread([key] {
                 fireAlert(0, 3, "first");
                 ::pthread_setspecific(key, &key);
             }).join();
             ::pthread_key_delete(key);
         }},
    };
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.name);
        sandbox.remove("/var/log/alert.xml");
        sandbox.clear_commands();
        ending.run();
        // The two raises use different parameters, so the log shows which of them ran its script
        // and in what order.
        EXPECT_EQ(sandbox.runs_of("alert_led.sh"), (std::vector<Args>{{"3", "first"}, {"3", "second"}}));
        EXPECT_EQ(sandbox.runs_of("veltAlert.sh").size(), 2u);
        std::string file = sandbox.read("/var/log/alert.xml");
        EXPECT_NE(file.find("<parameter>second</parameter>"), std::string::npos) << file;
        // Identifier 0 is stored when the registration yields no number, so it would reveal a
        // raise whose command output was lost.
        EXPECT_EQ(file.find("<alertID>0</alertID>"), std::string::npos)
            << "a registration gave no id: " << file;
    }
}

} // namespace
} // namespace nasalert::test

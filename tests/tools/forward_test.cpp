// nasalert forward against real Alertmanagers that the tests start on
// 127.0.0.1 (Debian's prometheus-alertmanager, with amtool), and against a
// one-request HTTP receiver of the test's own for what goes over the wire.
#include "tests/support/alert_records.h"
#include "tests/support/programs.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifdef NASALERT_TEST_HTTP
#include <curl/curl.h>
#endif

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using nasalert::test::Child;
using nasalert::test::eventually;
using nasalert::test::file_text;
using nasalert::test::kTool;
using nasalert::test::Sandbox;
using nasalert::test::Streams;

namespace {

const char *const kAlertmanager = "/usr/bin/prometheus-alertmanager";
const char *const kAmtool = "/usr/bin/amtool";
const char *const kPython = "/usr/bin/python3";
const char *const kOpenssl = "/usr/bin/openssl";

// A single receiver that drops what it gets: the tests read the alerts
// through the API.
const char *const kConfig = "route:\n  receiver: discard\n  group_wait: 1s\nreceivers:\n  - name: discard\n";

// One line per alert: "STATE LABEL=VALUE,... count=N", sorted.
const char *const kSummarise = R"(import json, sys
for a in sorted(json.load(sys.stdin), key=lambda a: sorted(a["labels"].items())):
    labels = ",".join(k + "=" + v for k, v in sorted(a["labels"].items()))
    print(a["status"]["state"], labels, "count=" + a["annotations"].get("count", "?"))
)";

#ifdef NASALERT_TEST_HTTP
std::size_t append_body(char *data, std::size_t size, std::size_t count, void *body) {
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

// How the test reaches an Alertmanager that serves https with basic auth.
struct Access {
    std::string web_config; // its --web.config.file; empty: plain http
    std::string ca_file;
    std::string user_password;
};

// GET on 127.0.0.1: the body of a 200 reply, or nothing.
std::optional<std::string> http_get(const std::string &url, const Access &access) {
    CURL *curl = curl_easy_init();
    std::string body;
    if (!access.ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, access.ca_file.c_str());
    if (!access.user_password.empty())
        curl_easy_setopt(curl, CURLOPT_USERPWD, access.user_password.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    bool done = curl_easy_perform(curl) == CURLE_OK &&
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(curl);
    return done ? std::optional<std::string>(body) : std::nullopt;
}
#else
struct Access {
    std::string web_config, ca_file, user_password;
};
#endif

struct Setup {
    int cluster_port = 0; // 0: no cluster
    std::vector<int> peers;
    Access access;
};

// One Alertmanager on 127.0.0.1 with its own storage below `dir`; with a
// cluster port, a cluster member that joins its peers.
class Alertmanager {
  public:
    Alertmanager(const std::string &dir, int port, Setup setup = {})
        : dir_(dir + "/am-" + std::to_string(port)), port_(port), access_(setup.access) {
        std::filesystem::create_directories(dir_ + "/data");
        std::ofstream(dir_ + "/alertmanager.yml") << kConfig;
        std::vector<std::string> argv = {
            kAlertmanager, "--config.file=" + dir_ + "/alertmanager.yml", "--storage.path=" + dir_ + "/data",
            "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"};
        if (!access_.web_config.empty())
            argv.push_back("--web.config.file=" + access_.web_config);
        if (setup.cluster_port == 0) {
            argv.push_back("--cluster.listen-address=");
        } else {
            std::string address = "127.0.0.1:" + std::to_string(setup.cluster_port);
            argv.insert(argv.end(), {"--cluster.listen-address=" + address,
                                     "--cluster.advertise-address=" + address, "--cluster.settle-timeout=1s",
                                     "--cluster.gossip-interval=100ms", "--cluster.pushpull-interval=2s"});
            for (int peer : setup.peers)
                argv.push_back("--cluster.peer=127.0.0.1:" + std::to_string(peer));
        }
        process_ = std::make_unique<Child>(argv, Streams{"", "", false, dir_ + "/log"});
    }

    std::string url() const {
        return (access_.web_config.empty() ? "http" : "https") + std::string("://127.0.0.1:") +
               std::to_string(port_);
    }
    std::string log() const { return file_text(dir_ + "/log"); }

    bool ready() const {
#ifdef NASALERT_TEST_HTTP
        return eventually([&] { return http_get(url() + "/-/ready", access_).has_value(); });
#else
        return false;
#endif
    }

    // The alerts it holds that have not ended, summarised (kSummarise).
    std::vector<std::string> alerts() const {
#ifdef NASALERT_TEST_HTTP
        std::optional<std::string> body = http_get(url() + "/api/v2/alerts", access_);
        if (!body)
            return {"unreachable"};
        std::ofstream(dir_ + "/alerts.json") << *body;
        nasalert::test::run_program({kPython, "-c", kSummarise}, {dir_ + "/alerts.json", dir_ + "/alerts.txt",
                                                                  false, dir_ + "/python.err"});
        std::vector<std::string> lines;
        std::istringstream in(file_text(dir_ + "/alerts.txt"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
#else
        return {};
#endif
    }

    // How many resolved alerts it has been sent, from its own metrics.
    long resolved_received() const {
#ifdef NASALERT_TEST_HTTP
        const std::string series = "alertmanager_alerts_received_total{status=\"resolved\",version=\"v2\"} ";
        std::string metrics = http_get(url() + "/metrics", access_).value_or("");
        std::string::size_type at = metrics.find(series);
        return at == std::string::npos ? -1 : std::strtol(metrics.c_str() + at + series.size(), nullptr, 10);
#else
        return -1;
#endif
    }

  private:
    std::string dir_;
    int port_;
    Access access_;
    std::unique_ptr<Child> process_;
};

class Forward : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kTool[0] == '\0')
            GTEST_SKIP() << "the nasalert tool is not built";
#ifndef NASALERT_TEST_HTTP
        GTEST_SKIP() << "built without libcurl (libcurl4-openssl-dev): the tool has no forward command";
#endif
        sandbox.install_shipped_catalogs();
    }

    bool engines_missing() const {
        for (const char *program : {kAlertmanager, kAmtool, kPython})
            if (!nasalert::test::program_exists(program))
                return true;
        return false;
    }

    void ok(std::vector<std::string> args) const {
        args.insert(args.begin(), kTool);
        ASSERT_EQ(nasalert::test::run_program(args, {"", "", false, sandbox.path("/tool.err")}), 0)
            << file_text(sandbox.path("/tool.err"));
    }

    std::unique_ptr<Child> forward(const std::vector<std::string> &urls, const std::string &interval,
                                   std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {kTool, "forward", "--interval", interval, "--instance", "nas-7"};
        for (const std::string &url : urls)
            argv.insert(argv.end(), {"--alertmanager", url});
        argv.insert(argv.end(), extra.begin(), extra.end());
        // A file of its own: a child started under user-mode emulation may
        // open its files after the start returns, so none is reused.
        errors_ = "/forward-" + std::to_string(++started_) + ".err";
        return std::make_unique<Child>(argv, Streams{"", "", false, sandbox.path(errors_)});
    }
    // What the forwarder started last wrote on standard error.
    std::string forward_errors() const {
        return sandbox.read(errors_);
    }
    // How many times it reported a failed post so far.
    std::size_t retries() const {
        std::string errors = forward_errors();
        std::size_t count = 0;
        for (std::string::size_type at = 0; (at = errors.find("; retrying in ", at)) != std::string::npos;
             ++at)
            ++count;
        return count;
    }

    // A secret file, readable by its owner only.
    std::string secret(const std::string &name, const std::string &text, mode_t mode = 0600) const {
        sandbox.write(name, text);
        ::chmod(sandbox.path(name).c_str(), mode);
        return sandbox.path(name);
    }

    Sandbox sandbox;

  private:
    int started_ = 0;
    std::string errors_ = "/forward-0.err";
};

#define SKIP_WITHOUT_ENGINES()                                                                               \
    if (engines_missing())                                                                                   \
    GTEST_SKIP() << "needs " << kAlertmanager << " and " << kAmtool                                          \
                 << " (Debian's prometheus-alertmanager) and python3; scripts/bootstrap.sh installs them"

const std::string kBay2 = "alertname=NasAlert3,code=3,instance=nas-7,parameter=2,severity=critical,site=lab";
const std::string kHeat = "alertname=NasAlert1,code=1,instance=nas-7,severity=critical,site=lab";

TEST_F(Forward, AlertsFireWithTheirLabelsRepeatAndResolve) {
    SKIP_WITHOUT_ENGINES();
    Alertmanager manager(sandbox.root(), nasalert::test::free_loopback_port());
    ASSERT_TRUE(manager.ready()) << manager.log();
    ok({"fire", "3", "2"});
    ok({"fire", "1"});
    // A long interval: whatever arrives in these seconds was sent on a change.
    std::unique_ptr<Child> forwarder = forward({manager.url()}, "30", {"--label", "site=lab"});
    std::vector<std::string> firing = {"active " + kHeat + " count=1", "active " + kBay2 + " count=1"};
    EXPECT_TRUE(eventually([&] { return manager.alerts() == firing; }))
        << testing::PrintToString(manager.alerts());

    ok({"fire", "1"});
    firing[0] = "active " + kHeat + " count=2";
    EXPECT_TRUE(eventually([&] { return manager.alerts() == firing; }))
        << testing::PrintToString(manager.alerts());

    ok({"remove", "--code", "3"});
    EXPECT_TRUE(eventually([&] { return manager.alerts() == std::vector<std::string>{firing[0]}; }))
        << "resolved long before its end time\n"
        << testing::PrintToString(manager.alerts());
    EXPECT_GE(manager.resolved_received(), 1);
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
    EXPECT_EQ(forward_errors(), "");
}

TEST_F(Forward, ClusterPeersBothShowTheAlertAndShareASilence) {
    SKIP_WITHOUT_ENGINES();
    int gossip_a = nasalert::test::free_loopback_port();
    int gossip_b = nasalert::test::free_loopback_port();
    Alertmanager a(sandbox.root(), nasalert::test::free_loopback_port(), {gossip_a, {gossip_b}, {}});
    Alertmanager b(sandbox.root(), nasalert::test::free_loopback_port(), {gossip_b, {gossip_a}, {}});
    ASSERT_TRUE(a.ready()) << a.log();
    ASSERT_TRUE(b.ready()) << b.log();
    ok({"fire", "3", "2"});
    std::unique_ptr<Child> forwarder = forward({a.url(), b.url()}, "30", {"--label", "site=lab"});
    const std::vector<std::string> active = {"active " + kBay2 + " count=1"};
    EXPECT_TRUE(eventually([&] { return a.alerts() == active && b.alerts() == active; }))
        << testing::PrintToString(a.alerts()) << testing::PrintToString(b.alerts());

    std::string out = sandbox.path("/amtool.out");
    int status = nasalert::test::run_program({kAmtool, "--alertmanager.url=" + a.url(), "silence", "add",
                                              "alertname=NasAlert3", "instance=nas-7", "--author=tests",
                                              "--comment=maintenance", "--duration=1h"},
                                             {"", out, false, out});
    ASSERT_EQ(status, 0) << file_text(out);
    const std::vector<std::string> silenced = {"suppressed " + kBay2 + " count=1"};
    EXPECT_TRUE(eventually([&] { return b.alerts() == silenced; }))
        << "the silence made on the other peer holds here\n"
        << testing::PrintToString(b.alerts()) << b.log();
    EXPECT_EQ(a.alerts(), silenced);
    EXPECT_EQ(forwarder->stop(SIGINT), 0);
}

TEST_F(Forward, PeerThatIsDownAtFirstGetsTheFullStateWhenItComesUp) {
    SKIP_WITHOUT_ENGINES();
    Alertmanager up(sandbox.root(), nasalert::test::free_loopback_port());
    ASSERT_TRUE(up.ready()) << up.log();
    const int later_port = nasalert::test::free_loopback_port();
    const std::string later_url = "http://127.0.0.1:" + std::to_string(later_port);
    ok({"fire", "3", "1"});
    ok({"fire", "3", "2"});
    ok({"fire", "1001", "1"});
    // Four intervals: time enough for the peer to come up while the removal
    // is still owed to it.
    std::unique_ptr<Child> forwarder = forward({later_url, up.url()}, "5");
    EXPECT_TRUE(eventually([&] { return up.alerts().size() == 3; })) << "the peer that is up is not held up";
    ok({"remove", "--code", "3", "--parameter", "1"});
    EXPECT_TRUE(eventually([&] { return up.alerts().size() == 2; }));
    EXPECT_TRUE(eventually([&] { return forward_errors().find(later_url + ": ") != std::string::npos; }));
    EXPECT_NE(forward_errors().find("; retrying in 1 s\n"), std::string::npos) << forward_errors();

    Alertmanager later(sandbox.root(), later_port);
    ASSERT_TRUE(later.ready()) << later.log();
    EXPECT_TRUE(eventually([&] { return later.alerts() == up.alerts() && later.resolved_received() == 1; }))
        << "the alerts that fire, and the one removed while it was down, resolved\n"
        << testing::PrintToString(later.alerts()) << testing::PrintToString(up.alerts());
    EXPECT_TRUE(eventually([&] {
        return forward_errors().find(later_url + ": sent again after ") != std::string::npos;
    })) << forward_errors();
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
}

// bcrypt of "pa ss:word", as Alertmanager's web configuration takes it.
const char *const kPasswordHash = "$2b$04$Sm4tbA9/BVV2CzsZmKeVKustUVBfzyoPVyp20jJClH8sXqn2LhjAa";

TEST_F(Forward, HttpsWithACertificateAuthorityAndBasicAuthFromFiles) {
    SKIP_WITHOUT_ENGINES();
    if (!nasalert::test::program_exists(kOpenssl))
        GTEST_SKIP() << kOpenssl << " is missing (Debian's openssl)";
    const std::string cert = sandbox.path("/cert.pem"), key = sandbox.path("/key.pem");
    ASSERT_EQ(nasalert::test::run_program({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                           "-keyout", key, "-out", cert},
                                          {}),
              0);
    sandbox.write("/web.yml", "tls_server_config:\n  cert_file: " + cert + "\n  key_file: " + key +
                                  "\nbasic_auth_users:\n  appliance: " + kPasswordHash + "\n");
    Alertmanager manager(sandbox.root(), nasalert::test::free_loopback_port(),
                         {0, {}, {sandbox.path("/web.yml"), cert, "appliance:pa ss:word"}});
    ASSERT_TRUE(manager.ready()) << manager.log();
    const std::string good = secret("/good", "appliance:pa ss:word\n");
    const std::string bad = secret("/bad", "appliance:guess\n");
    ok({"fire", "3", "2"});

    std::unique_ptr<Child> forwarder =
        forward({manager.url()}, "30", {"--ca-file", cert, "--basic-auth-file", good});
    EXPECT_TRUE(eventually([&] { return manager.alerts().size() == 1; }))
        << testing::PrintToString(manager.alerts()) << forward_errors();
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
    EXPECT_EQ(forward_errors(), "");

    // Wrong credentials are refused and not sent again; a certificate that
    // no trusted CA vouches for fails, and is tried again.
    struct Case {
        std::vector<std::string> options;
        std::string error, outcome;
    };
    for (const Case &bad_case : {Case{{"--ca-file", cert, "--basic-auth-file", bad},
                                      "refused: HTTP status 401",
                                      "; not sent again\n"},
                                 Case{{"--basic-auth-file", good}, "certificate", "; retrying in 1 s\n"}}) {
        forwarder = forward({manager.url()}, "30", bad_case.options);
        EXPECT_TRUE(eventually([&] { return forward_errors().find(bad_case.outcome) != std::string::npos; }))
            << forward_errors();
        EXPECT_NE(forward_errors().find(bad_case.error), std::string::npos) << forward_errors();
        EXPECT_EQ(forwarder->stop(SIGTERM), 0);
    }
}

// ---- What goes over the wire ----

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Takes HTTP requests on 127.0.0.1, one per connection, and answers them
// with `replies` in turn; after the last one its port is closed.
class Receiver {
  public:
    explicit Receiver(std::vector<std::string> replies) {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 4);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
        listener_ = listener;
        thread_ = std::thread([this, replies] { serve(replies); });
    }
    ~Receiver() {
        int listener = listener_.exchange(-1);
        if (listener >= 0)
            ::shutdown(listener, SHUT_RDWR); // wakes the server thread
        thread_.join();
        if (listener >= 0)
            ::close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Request `n` (from 0) as received; empty when it did not come in time.
    std::string request(std::size_t n, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, patience, [&] { return requests_.size() > n || done_; });
        return n < requests_.size() ? requests_[n] : std::string();
    }

  private:
    void serve(const std::vector<std::string> &replies) {
        for (const std::string &reply : replies) {
            struct pollfd fd = {listener_.load(), POLLIN, 0};
            if (fd.fd < 0 || ::poll(&fd, 1, 30000) <= 0)
                break;
            int connection = ::accept4(fd.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                break;
            std::string request = read_request(connection);
            (void)!::write(connection, reply.data(), reply.size());
            ::close(connection);
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            arrived_.notify_all();
        }
        int listener = listener_.exchange(-1); // later attempts find the port closed
        if (listener >= 0)
            ::close(listener);
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        arrived_.notify_all();
    }

  public:
    static std::string read_request(int connection) {
        std::string request;
        char buffer[8192];
        std::string::size_type body_at = std::string::npos;
        std::size_t length = 0;
        while (body_at == std::string::npos || request.size() < body_at + length) {
            struct pollfd in = {connection, POLLIN, 0};
            ssize_t n = ::poll(&in, 1, 5000) > 0 ? ::read(connection, buffer, sizeof buffer) : 0;
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
            body_at = request.find("\r\n\r\n");
            std::string::size_type header = request.find("Content-Length: ");
            if (body_at != std::string::npos && header != std::string::npos)
                length = std::strtoul(request.c_str() + header + 16, nullptr, 10), body_at += 4;
        }
        return request;
    }

  private:
    std::atomic<int> listener_{-1};
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> requests_;
    bool done_ = false;
    std::thread thread_;
};

std::string body_of(const std::string &request) {
    std::string::size_type at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

// A string member of the alert whose alertname is `name` in a posted body.
std::string member(const std::string &body, const std::string &name, const std::string &key) {
    std::string::size_type alert = body.find("\"alertname\":\"" + name + "\"");
    std::string::size_type at = body.find("\"" + key + "\":\"", alert);
    if (alert == std::string::npos || at == std::string::npos)
        return "?";
    at += key.size() + 4;
    return body.substr(at, body.find('"', at) - at);
}

std::string rfc3339(std::time_t time) {
    struct tm parts {};
    char text[32] = "?";
    ::gmtime_r(&time, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
    return text;
}

struct Secret {
    const char *option;
    const char *file_text;
    const char *header;
};

const Secret kSecrets[] = {
    {"--bearer-token-file", "s3cret-token\n", "Authorization: Bearer s3cret-token\r\n"},
    {"--basic-auth-file", "appliance:pa ss:word\r\n",
     "Authorization: Basic YXBwbGlhbmNlOnBhIHNzOndvcmQ=\r\n"},
};

TEST_F(Forward, PostsTheV2BodyWithTheSecretReadFromItsFile) {
    ok({"fire", "3", "2"});
    for (const Secret &one : kSecrets) {
        SCOPED_TRACE(one.option);
        Receiver receiver({kOk});
        std::unique_ptr<Child> forwarder =
            forward({receiver.url() + "/prefix/"}, "30", {one.option, secret("/secret", one.file_text)});
        std::string request = receiver.request(0);
        EXPECT_EQ(request.rfind("POST /prefix/api/v2/alerts HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find(one.header), std::string::npos) << request;
        EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
        std::string body = body_of(request);
        EXPECT_EQ(
            body.rfind("[{\"labels\":{\"alertname\":\"NasAlert3\",\"code\":\"3\",\"instance\":\"nas-7\","
                       "\"parameter\":\"2\",\"severity\":\"critical\"},\"annotations\":{\"summary\":\"Drive "
                       "in bay 2 has failed\",",
                       0),
            0u)
            << body;
        EXPECT_NE(body.find("\"startsAt\":\"20"), std::string::npos) << body;
        EXPECT_EQ(forwarder->stop(SIGTERM), 0);
        EXPECT_NE(forward_errors().find("warning: " + receiver.url() +
                                        "/prefix/: credentials sent over plain "
                                        "http:// can be read on the way; use https://\n"),
                  std::string::npos)
            << forward_errors();
    }
}

// An alert starts when the forwarder first saw it, or at its own time when
// that is earlier; a repeat keeps the start, and an end always follows it.
TEST_F(Forward, StartIsFixedWhenFirstSeenAndNeverInTheFuture) {
    const std::time_t now = std::time(nullptr);
    sandbox.write("/var/log/alert.xml",
                  nasalert::test::alert_file_text({{0, 7, 3, static_cast<int32_t>(now - 3600), "2", 1},
                                                   {0, 8, 1, static_cast<int32_t>(now + 86400), "", 1}}));
    Receiver receiver(std::vector<std::string>(8, kOk));
    std::unique_ptr<Child> forwarder = forward({receiver.url()}, "30");
    std::string first = body_of(receiver.request(0));
    const std::string seen = rfc3339(std::time(nullptr) + 1);
    EXPECT_EQ(member(first, "NasAlert3", "startsAt"), rfc3339(now - 3600)) << first;
    EXPECT_GE(member(first, "NasAlert1", "startsAt"), rfc3339(now)) << first;
    EXPECT_LE(member(first, "NasAlert1", "startsAt"), seen) << "not in the future\n" << first;

    ok({"fire", "3", "2"}); // a repeat: a new id and time, the same alert
    std::string second = body_of(receiver.request(1));
    EXPECT_NE(second.find("\"count\":\"2\""), std::string::npos) << second;
    EXPECT_EQ(member(second, "NasAlert3", "startsAt"), rfc3339(now - 3600)) << second;
    EXPECT_EQ(member(second, "NasAlert1", "startsAt"), member(first, "NasAlert1", "startsAt")) << second;

    ok({"remove", "--code", "1"});
    const std::string removed = rfc3339(std::time(nullptr) + 1);
    std::string third;
    for (std::size_t n = 2; n < 8 && !(member(third, "NasAlert1", "endsAt") <= removed); ++n)
        third = body_of(receiver.request(n));
    EXPECT_GT(member(third, "NasAlert1", "endsAt"), member(third, "NasAlert1", "startsAt")) << third;
    EXPECT_LE(member(third, "NasAlert1", "endsAt"), removed) << "resolved\n" << third;
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
}

// What Alertmanager refuses (4xx) is reported with its answer and not sent
// again; a failure of the peer (5xx) is tried again with backoff.
TEST_F(Forward, ARefusedBatchIsReportedAndNotSentAgainAFailedOneIs) {
    ok({"fire", "3", "2"});
    {
        Receiver receiver({"HTTP/1.1 400 Bad Request\r\nContent-Length: 35\r\nConnection: close\r\n\r\n"
                           "bad alert\nstart time after end time",
                           kOk, kOk, kOk});
        std::unique_ptr<Child> forwarder = forward({receiver.url()}, "30");
        receiver.request(0);
        EXPECT_TRUE(eventually([&] { return !forward_errors().empty(); }));
        ok({"fire", "1"}); // the next change sends what is current then
        std::string next = body_of(receiver.request(1));
        EXPECT_NE(next.find("\"alertname\":\"NasAlert1\""), std::string::npos) << next;
        EXPECT_EQ(forwarder->stop(SIGTERM), 0);
        EXPECT_EQ(forward_errors(), "nasalert: forward: " + receiver.url() +
                                        ": refused: HTTP status 400: bad alert\\nstart time after end time; "
                                        "not sent again\n");
    }
    Receiver receiver(
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy"});
    std::unique_ptr<Child> forwarder = forward({receiver.url()}, "30");
    receiver.request(0);
    EXPECT_TRUE(eventually([&] { return forward_errors().find("retrying in 2 s") != std::string::npos; }))
        << "tried again, and again later, without stopping\n"
        << forward_errors();
    EXPECT_EQ(forward_errors().rfind(
                  "nasalert: forward: " + receiver.url() + ": HTTP status 503: busy; retrying in 1 s\n", 0),
              0u)
        << forward_errors();
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
}

// ---- Secrets ----

TEST_F(Forward, SecretFilesOpenToOthersAreRefused) {
    for (mode_t mode : {0644, 0640, 0604, 0620}) {
        std::string file = secret("/token", "s3cret-token\n", mode);
        std::string out = sandbox.path("/refused.err");
        int status = nasalert::test::run_program(
            {kTool, "forward", "--alertmanager", "https://127.0.0.1:1", "--bearer-token-file", file},
            {"", "", false, out});
        char shown[8];
        std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(status, 1) << shown;
        EXPECT_EQ(file_text(out),
                  "nasalert: forward: the file of --bearer-token-file '" + file +
                      "' is open to its group or others (mode " + shown +
                      "); it holds a secret: make it readable by its owner only (chmod 600)\n");
    }
}

// A user and password in a URL are never printed, whatever they hold and
// however the URL is written: libcurl's parser tells them apart, and a URL
// it cannot read is not shown at all.
TEST_F(Forward, CredentialsInAUrlAreNeverPrinted) {
    const std::string down = "127.0.0.1:" + std::to_string(nasalert::test::free_loopback_port());
    struct Case {
        std::string url;
        std::string shown; // empty: refused, not shown
    };
    const Case cases[] = {
        {"http://appliance:s3cret@" + down + "/am", "http://***@" + down + "/am"},
        {"HTTP://appliance:s3cret@" + down, "http://***@" + down},
        {"http://appliance:s3%2Fcr%40et@" + down + "/", "http://***@" + down},
        {"http://appliance@" + down, "http://***@" + down},
        {"http://appliance:s3/cret@" + down, ""},
        {"http://appliance:s3?cret@" + down, ""},
        {"http://appliance:s3#cret@" + down, ""},
        {"http://appliance:s3@cret@" + down, ""},
        {"ftp://appliance:s3cret@" + down, ""},
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.url);
        std::unique_ptr<Child> forwarder = forward({one.url}, "30");
        if (one.shown.empty()) {
            EXPECT_EQ(forwarder->wait(std::chrono::seconds(10)), 2);
            EXPECT_NE(forward_errors().find("is not an http:// or https:// URL"), std::string::npos)
                << forward_errors();
        } else {
            EXPECT_TRUE(eventually([&] { return retries() > 0; })) << forward_errors();
            EXPECT_EQ(forwarder->stop(SIGTERM), 0);
            EXPECT_EQ(forward_errors().rfind("nasalert: forward: warning: " + one.shown +
                                                 ": credentials sent over plain http://",
                                             0),
                      0u)
                << forward_errors();
            EXPECT_NE(forward_errors().find("nasalert: forward: " + one.shown + ": "), std::string::npos)
                << forward_errors();
        }
        for (const char *secret : {"appliance", "s3", "cret"})
            EXPECT_EQ(forward_errors().find(secret), std::string::npos) << forward_errors();
    }
}

// ---- Readings that tell nothing, and what a peer that is down is owed ----

// A torn alert file (a writer in the middle of an in-place write) is not a
// file without alerts: nothing is resolved, and the good file after it
// changes nothing.
TEST_F(Forward, ATornReadingResolvesNothing) {
    SKIP_WITHOUT_ENGINES();
    Alertmanager manager(sandbox.root(), nasalert::test::free_loopback_port());
    ASSERT_TRUE(manager.ready()) << manager.log();
    ok({"fire", "3", "1"});
    ok({"fire", "3", "2"});
    std::unique_ptr<Child> forwarder = forward({manager.url()}, "30");
    EXPECT_TRUE(eventually([&] { return manager.alerts().size() == 2; }))
        << testing::PrintToString(manager.alerts());

    const std::string good = sandbox.read("/var/log/alert.xml");
    sandbox.write("/var/log/alert.xml", good.substr(0, good.size() / 2));
    EXPECT_TRUE(eventually([&] { return forward_errors().find("cannot read ") != std::string::npos; }))
        << "the torn reading is reported";
    sandbox.write("/var/log/alert.xml", good);
    ok({"fire", "3", "3"});
    EXPECT_TRUE(eventually([&] { return manager.alerts().size() == 3; }))
        << testing::PrintToString(manager.alerts());
    EXPECT_EQ(manager.resolved_received(), 0);
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
    EXPECT_EQ(forward_errors(), "nasalert: forward: cannot read " + sandbox.path("/var/log/alert.xml") +
                                    "; sending the last alerts seen\n")
        << "once for the episode";
}

// A stored time ahead of the clock (a clock set back) gives a start no
// later than now, so that Alertmanager takes the alert and its resolution.
TEST_F(Forward, AnAlertTimeInTheFutureIsAcceptedAndResolved) {
    SKIP_WITHOUT_ENGINES();
    Alertmanager manager(sandbox.root(), nasalert::test::free_loopback_port());
    ASSERT_TRUE(manager.ready()) << manager.log();
    sandbox.write("/var/log/alert.xml",
                  nasalert::test::alert_file_text(
                      {{0, 8, 3, static_cast<int32_t>(std::time(nullptr) + 86400), "2", 1}}));
    std::unique_ptr<Child> forwarder = forward({manager.url()}, "30", {"--label", "site=lab"});
    const std::vector<std::string> active = {"active " + kBay2 + " count=1"};
    EXPECT_TRUE(eventually([&] { return manager.alerts() == active; }))
        << testing::PrintToString(manager.alerts()) << forward_errors();
    ok({"remove", "--code", "3"});
    EXPECT_TRUE(eventually([&] { return manager.resolved_received() == 1; })) << forward_errors();
    EXPECT_EQ(manager.alerts(), std::vector<std::string>{});
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
    EXPECT_EQ(forward_errors(), "");
}

// A peer that is down is owed a resolved alert only for as long as its last
// copy of the alert may still fire (four intervals): then it is dropped.
TEST_F(Forward, APeerThatIsDownIsOwedOnlyWhatStillMatters) {
    SKIP_WITHOUT_ENGINES();
    const int port = nasalert::test::free_loopback_port();
    ok({"fire", "3", "1"});
    ok({"fire", "3", "2"});
    std::unique_ptr<Child> forwarder = forward({"http://127.0.0.1:" + std::to_string(port)}, "1");
    EXPECT_TRUE(eventually([&] { return retries() > 0; }));
    ok({"remove", "--code", "3", "--parameter", "1"});
    // Tried once a second: seven more tries are more than four intervals
    // after the removal was seen.
    const std::size_t before = retries();
    EXPECT_TRUE(eventually([&] { return retries() >= before + 7; }, std::chrono::seconds(60)));

    Alertmanager later(sandbox.root(), port);
    ASSERT_TRUE(later.ready()) << later.log();
    EXPECT_TRUE(eventually([&] { return forward_errors().find(": sent again after ") != std::string::npos; }))
        << forward_errors();
    EXPECT_TRUE(eventually([&] { return later.alerts().size() == 1; }))
        << testing::PrintToString(later.alerts());
    EXPECT_EQ(later.resolved_received(), 0) << "nothing left to resolve";
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
}

// ---- Peers that misbehave ----

// A port on 127.0.0.1 whose connections the kernel completes and nobody
// ever answers: a peer that is up and silent.
class SilentPeer {
  public:
    SilentPeer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener_, 64);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~SilentPeer() { ::close(listener_); }
    SilentPeer(const SilentPeer &) = delete;
    SilentPeer &operator=(const SilentPeer &) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int listener() const { return listener_; }

  private:
    int listener_;
    int port_ = 0;
};

// Answers one request with `head` and then a body without end, for as
// long as the other end takes it; counts what it could send.
class EndlessPeer {
  public:
    explicit EndlessPeer(std::string head) : thread_([this, head] { serve(head); }) {}
    ~EndlessPeer() {
        ::shutdown(port_.listener(), SHUT_RDWR); // wakes a server still waiting
        thread_.join();
    }
    std::string url() const { return port_.url(); }
    bool done() const { return done_; }
    std::size_t sent() const { return sent_; }

  private:
    void serve(const std::string &head) {
        struct pollfd fd = {port_.listener(), POLLIN, 0};
        int connection = ::poll(&fd, 1, 30000) > 0 ? ::accept4(fd.fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (connection >= 0) {
            Receiver::read_request(connection);
            std::string chunk = head + std::string(65536, 'x');
            for (ssize_t n = 0; (n = ::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL)) > 0;) {
                sent_ += static_cast<std::size_t>(n);
                chunk.assign(65536, 'x');
            }
            ::close(connection);
        }
        done_ = true;
    }

    SilentPeer port_;
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds since(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
}

// A peer that takes the connection and never answers holds up no other
// (each waits at least five seconds for its answer), and a stop signal
// ends the forwarder at once whatever its peers do.
TEST_F(Forward, SilentPeersHoldUpNoOtherAndAStopIsPrompt) {
    ok({"fire", "3", "2"});
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        SilentPeer silent[3];
        Receiver good(std::vector<std::string>(4, kOk));
        std::unique_ptr<Child> forwarder =
            forward({silent[0].url(), silent[1].url(), silent[2].url(), good.url()}, "30");
        const auto patience = std::chrono::seconds(4);
        EXPECT_NE(good.request(0, patience), "") << "the first post, beside three silent ones";
        ok({"fire", "1"});
        SteadyClock::time_point raised = SteadyClock::now();
        std::string next = body_of(good.request(1, patience));
        EXPECT_NE(next.find("\"alertname\":\"NasAlert1\""), std::string::npos)
            << "the change, after " << since(raised).count() << " ms\n"
            << next;
        SteadyClock::time_point stopping = SteadyClock::now();
        EXPECT_EQ(forwarder->stop(signal, std::chrono::seconds(3)), 0)
            << "stopped after " << since(stopping).count() << " ms";
        EXPECT_EQ(forward_errors(), "") << "nothing failed yet";
    }
}

// A reply without end is read only as far as a report needs, and the
// connection is dropped there; a reply's control bytes (C0, C1, raw or
// encoded) are printed escaped, so that a peer cannot write to the
// terminal or forge a line of the log.
TEST_F(Forward, RepliesAreCutShortAndPrintedEscaped) {
    ok({"fire", "3", "2"});
    {
        EndlessPeer endless("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n\r\n");
        std::unique_ptr<Child> forwarder = forward({endless.url()}, "30");
        EXPECT_TRUE(eventually([&] { return endless.done(); }, std::chrono::seconds(5)))
            << "still sending after 5 s: " << endless.sent() << " bytes";
        EXPECT_LT(endless.sent(), std::size_t{64} << 20);
        EXPECT_TRUE(eventually([&] { return !forward_errors().empty(); }));
        EXPECT_EQ(forwarder->stop(SIGTERM), 0);
        EXPECT_EQ(forward_errors(), "nasalert: forward: " + endless.url() +
                                        ": refused: HTTP status 400: " + std::string(1000, 'x') +
                                        " [the rest of the reply was not read]; not sent again\n");
    }
    const std::string hostile = "bad\x1b[2J\xc2\x9b"
                                "31m\x9b\r\x07\xff\\ end\r\n"
                                "nasalert: forward: forged";
    Receiver receiver({"HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string(hostile.size()) +
                       "\r\nConnection: close\r\n\r\n" + hostile});
    std::unique_ptr<Child> forwarder = forward({receiver.url()}, "30");
    receiver.request(0);
    EXPECT_TRUE(eventually([&] { return !forward_errors().empty(); }));
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
    EXPECT_EQ(forward_errors(),
              "nasalert: forward: " + receiver.url() +
                  ": refused: HTTP status 400: bad\\x1b[2J\\u009b31m\\x9b\\r\\x07\\xff\\\\ end\\r\\n"
                  "nasalert: forward: forged; not sent again\n");
}

} // namespace

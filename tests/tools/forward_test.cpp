// nasalert forward against real Alertmanagers that the tests start on
// 127.0.0.1 (Debian's prometheus-alertmanager, with amtool), and against a
// one-request HTTP receiver of the test's own for what goes over the wire.
#include "tests/support/programs.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifdef NASALERT_TEST_HTTP
#include <curl/curl.h>
#endif

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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
    std::unique_ptr<Child> forwarder = forward({later_url, up.url()}, "2");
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
    sandbox.write("/good", "appliance:pa ss:word\n");
    sandbox.write("/bad", "appliance:guess\n");
    ok({"fire", "3", "2"});

    std::unique_ptr<Child> forwarder =
        forward({manager.url()}, "30", {"--ca-file", cert, "--basic-auth-file", sandbox.path("/good")});
    EXPECT_TRUE(eventually([&] { return manager.alerts().size() == 1; }))
        << testing::PrintToString(manager.alerts()) << forward_errors();
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
    EXPECT_EQ(forward_errors(), "");

    for (const auto &[options, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--ca-file", cert, "--basic-auth-file", sandbox.path("/bad")}, "HTTP status 401"},
             {{"--basic-auth-file", sandbox.path("/good")}, "certificate"}}) {
        forwarder = forward({manager.url()}, "30", options);
        EXPECT_TRUE(
            eventually([&] { return forward_errors().find("retrying in 1 s") != std::string::npos; }));
        EXPECT_NE(forward_errors().find(error), std::string::npos) << forward_errors();
        EXPECT_EQ(forwarder->stop(SIGTERM), 0);
    }
}

// ---- What goes over the wire ----

// Takes one HTTP request on 127.0.0.1, answers it with `reply` and closes
// its port.
class OneRequest {
  public:
    explicit OneRequest(std::string reply) {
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
        thread_ = std::thread([this, reply] { serve(reply); });
    }
    ~OneRequest() {
        int listener = listener_.exchange(-1);
        if (listener >= 0)
            ::shutdown(listener, SHUT_RDWR); // wakes the server thread
        thread_.join();
        if (listener >= 0)
            ::close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request as received (empty when none came in time).
    std::string request() {
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

  private:
    void serve(const std::string &reply) {
        struct pollfd fd = {listener_.load(), POLLIN, 0};
        if (::poll(&fd, 1, 10000) <= 0)
            return;
        int connection = ::accept4(fd.fd, nullptr, nullptr, SOCK_CLOEXEC);
        // One request only: later attempts find the port closed.
        int listener = listener_.exchange(-1);
        if (listener >= 0)
            ::close(listener);
        if (connection < 0)
            return;
        char buffer[8192];
        std::string::size_type body_at = std::string::npos;
        std::size_t length = 0;
        while (body_at == std::string::npos || request_.size() < body_at + length) {
            struct pollfd in = {connection, POLLIN, 0};
            ssize_t n = ::poll(&in, 1, 5000) > 0 ? ::read(connection, buffer, sizeof buffer) : 0;
            if (n <= 0)
                break;
            request_.append(buffer, static_cast<std::size_t>(n));
            body_at = request_.find("\r\n\r\n");
            std::string::size_type header = request_.find("Content-Length: ");
            if (body_at != std::string::npos && header != std::string::npos)
                length = std::strtoul(request_.c_str() + header + 16, nullptr, 10), body_at += 4;
        }
        (void)!::write(connection, reply.data(), reply.size());
        ::close(connection);
    }

    std::atomic<int> listener_{-1};
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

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
    for (const Secret &secret : kSecrets) {
        SCOPED_TRACE(secret.option);
        sandbox.write("/secret", secret.file_text);
        OneRequest receiver("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        std::unique_ptr<Child> forwarder =
            forward({receiver.url() + "/prefix/"}, "30", {secret.option, sandbox.path("/secret")});
        std::string request = receiver.request();
        EXPECT_EQ(request.rfind("POST /prefix/api/v2/alerts HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find(secret.header), std::string::npos) << request;
        EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
        std::string body = request.substr(request.find("\r\n\r\n") + 4);
        EXPECT_EQ(
            body.rfind("[{\"labels\":{\"alertname\":\"NasAlert3\",\"code\":\"3\",\"instance\":\"nas-7\","
                       "\"parameter\":\"2\",\"severity\":\"critical\"},\"annotations\":{\"summary\":\"Drive "
                       "in bay 2 has failed\",",
                       0),
            0u)
            << body;
        EXPECT_NE(body.find("\"startsAt\":\"20"), std::string::npos) << body;
        EXPECT_EQ(forwarder->stop(SIGTERM), 0);
    }
}

TEST_F(Forward, AnErrorReplyIsReportedAndRetried) {
    ok({"fire", "3", "2"});
    OneRequest receiver("HTTP/1.1 400 Bad Request\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
                        "bad alert\nsecond line");
    std::unique_ptr<Child> forwarder = forward({receiver.url()}, "30");
    receiver.request();
    EXPECT_TRUE(eventually([&] { return !forward_errors().empty(); }));
    EXPECT_EQ(forward_errors(),
              "nasalert: forward: " + receiver.url() + ": HTTP status 400: bad alert; retrying in 1 s\n");
    EXPECT_TRUE(eventually([&] { return forward_errors().find("retrying in 2 s") != std::string::npos; }))
        << "tried again, and again later, without stopping\n"
        << forward_errors();
    EXPECT_EQ(forwarder->stop(SIGTERM), 0);
}

} // namespace

// Posting to Alertmanager through libcurl. Only the tool links libcurl.
#include "alertmanager.h"

#ifdef NASALERT_WITH_CURL

#include <algorithm>
#include <curl/curl.h>
#include <sys/socket.h>

namespace nasalert::cli {

namespace {

// Posts JSON bodies to several Alertmanagers side by side on one thread, using libcurl's multi
// interface. parse_url splits a URL and makes a form of it fit for messages; an AlertmanagerClient
// holds one easy handle, set up once, with the buffers of its post. Posts::start adds a client's
// handle to the multi handle, and Posts::wait drives every transfer while it also watches the
// caller's descriptors, then returns the posts that ended. A client carries one post at a time and
// must outlive the Posts that it was started on.
constexpr long kConnectTimeoutMs = 5000;
// Bounds the whole post, connecting included: a connection made after 4 seconds leaves 6 for
// sending and for the reply.
constexpr long kTimeoutMs = 10000;
// Slower than this for that long, a reply is given up before its time.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 5;
// Of a reply, what a report needs: the transfer is cut past it.
constexpr std::size_t kReplyKept = 1000;

// Sockets are close-on-exec like every other descriptor of the tool.
curl_socket_t open_socket(void *, curlsocktype, struct curl_sockaddr *address) {
    // The flag goes into the socket call itself, so there is no moment at which a program started
    // meanwhile could inherit the descriptor. A result of -1 is what libcurl knows as a bad
    // socket, and the connection attempt fails.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct CurlText {
    char *text = nullptr;
    ~CurlText() { curl_free(text); }
};

std::string url_part(CURLU *url, CURLUPart part) {
    CurlText got;
    return curl_url_get(url, part, &got.text, 0) == CURLUE_OK && got.text != nullptr ? got.text : "";
}

struct UrlDeleter {
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Tells an answer that would stay the same from one worth another try. 400 is refused, and the
// forwarder drops that batch; 408 (request timeout), 429 (too many requests) and 503 pass, and are
// retried with backoff.
bool refused(long status) {
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

// The URL from its parts, a user and password as "***", the path left out
// when there is none.
std::string shown_url(CURLU *url, const PeerUrl &parsed) {
    std::string shown = parsed.scheme + "://" + (parsed.credentials ? "***@" : "");
    shown += url_part(url, CURLUPART_HOST);
    std::string port = url_part(url, CURLUPART_PORT);
    std::string path = url_part(url, CURLUPART_PATH);
    std::string query = url_part(url, CURLUPART_QUERY);
    std::string fragment = url_part(url, CURLUPART_FRAGMENT);
    return shown + (port.empty() ? "" : ":" + port) + (path == "/" ? "" : path) +
           (query.empty() ? "" : "?" + query) + (fragment.empty() ? "" : "#" + fragment);
}

} // namespace

std::optional<PeerUrl> parse_url(const std::string &text, std::string &why) {
    UrlHandle url(curl_url());
    if (!url)
        failure("out of memory");
    // The flag lets schemes unknown to libcurl through, so that parse_urls can name the URL when
    // it rejects it. Without it they would fail here, where the URL is withheld from the message.
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        why = curl_url_strerror(code);
        return std::nullopt;
    }
    PeerUrl parsed;
    // Kept word for word, password included, because alerts_endpoint parses it again. Messages
    // must use shown instead.
    parsed.text = text;
    parsed.scheme = url_part(url.get(), CURLUPART_SCHEME);
    parsed.credentials =
        !url_part(url.get(), CURLUPART_USER).empty() || !url_part(url.get(), CURLUPART_PASSWORD).empty();
    // Comes last, as shown_url reads the scheme and the credentials flag set above.
    parsed.shown = printable(shown_url(url.get(), parsed));
    return parsed;
}

// Holds what libcurl refers to by pointer during a post: the URL, the headers, the body, the error
// buffer and this object itself. It must therefore stay at one address, which the client's
// unique_ptr sees to.
struct AlertmanagerClient::Handle {
    CURL *curl = nullptr;
    UrlHandle endpoint;
    struct curl_slist *headers = nullptr;
    bool busy = false;
    std::string body;
    std::string reply;
    bool reply_cut = false;
    char error[CURL_ERROR_SIZE] = {};
    // The easy handle must be off the multi handle by now. The endpoint is freed after this body,
    // as members are, and so after the easy handle that uses it.
    ~Handle() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }

    static std::size_t keep_reply(char *data, std::size_t size, std::size_t count, void *self);
    PostResult result(CURLcode code);
};

// What fits of the reply is kept; past the bound the transfer is cut (a
// short count ends it).
std::size_t AlertmanagerClient::Handle::keep_reply(char *data, std::size_t size, std::size_t count,
                                                   void *self) {
    auto &h = *static_cast<Handle *>(self);
    std::size_t length = size * count;
    // Cannot wrap below zero, since no more than the room is ever appended. With 900 bytes kept
    // and 300 arriving, the room is 100: 100 are added, the reply is marked cut and 0 is returned.
    std::size_t room = kReplyKept - h.reply.size();
    h.reply.append(data, std::min(length, room));
    h.reply_cut = length > room;
    return h.reply_cut ? 0 : length;
}

PostResult AlertmanagerClient::Handle::result(CURLcode code) {
    // The write error that keep_reply causes by its own cut is no failure: the status came before
    // the body and still decides. For other errors the handle's buffer is preferred, being more
    // specific than the general text, but it may be empty.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && reply_cut))
        return {PostResult::Kind::failed, printable(error[0] != '\0' ? error : curl_easy_strerror(code))};
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300)
        return {};
    while (!reply.empty() && std::string_view(" \t\r\n").find(reply.back()) != std::string_view::npos)
        reply.pop_back();
    std::string message = "HTTP status " + std::to_string(status);
    if (!reply.empty())
        message += ": " + printable(reply) + (reply_cut ? " [the rest of the reply was not read]" : "");
    // Redirects are not followed, libcurl's default, so a 302 ends here as a failure and is
    // retried, as a 500 is.
    return {refused(status) ? PostResult::Kind::refused : PostResult::Kind::failed, message};
}

namespace {

// The base URL's path with the API's below it.
UrlHandle alerts_endpoint(const PeerUrl &base) {
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK)
        failure("cannot set up HTTP for " + base.shown);
    // A base path of "/am/" becomes "/am/api/v2/alerts", and "/" becomes "/api/v2/alerts". Only
    // the path is replaced; a query in the base URL stays.
    std::string path = url_part(url.get(), CURLUPART_PATH);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    path += "/api/v2/alerts";
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
        failure("cannot set up HTTP for " + base.shown);
    return url;
}

void set_limits(CURL *curl) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts. It then leaves SIGPIPE alone too, which
    // is why command_forward ignores that signal itself.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A post given up (at a stop) waits for no name lookup in progress.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
}

} // namespace

// Sets everything that is the same for each post; start adds only the body.
AlertmanagerClient::AlertmanagerClient(const PeerUrl &url, const Credentials &credentials)
    : url_(url.shown), handle_(std::make_unique<Handle>()) {
    Handle &h = *handle_;
    h.curl = curl_easy_init();
    if (h.curl == nullptr)
        failure("cannot set up HTTP");
    h.endpoint = alerts_endpoint(url);
    h.headers = curl_slist_append(h.headers, "Content-Type: application/json");
    if (!credentials.bearer_token.empty())
        h.headers =
            curl_slist_append(h.headers, ("Authorization: Bearer " + credentials.bearer_token).c_str());
    set_limits(h.curl);
    curl_easy_setopt(h.curl, CURLOPT_CURLU, h.endpoint.get());
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, Handle::keep_reply);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &h);
    curl_easy_setopt(h.curl, CURLOPT_ERRORBUFFER, h.error);
    // Lets Posts::wait get from a finished easy handle back to its client.
    curl_easy_setopt(h.curl, CURLOPT_PRIVATE, this);
    if (!credentials.user.empty()) {
        curl_easy_setopt(h.curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h.curl, CURLOPT_USERNAME, credentials.user.c_str());
        curl_easy_setopt(h.curl, CURLOPT_PASSWORD, credentials.password.c_str());
    }
    // The file's certificates are the only ones trusted: the system's
    // bundle is not consulted.
    if (!credentials.ca_file.empty())
        curl_easy_setopt(h.curl, CURLOPT_CAINFO, credentials.ca_file.c_str());
}

// Defined here because deleting the Handle needs its full type.
AlertmanagerClient::~AlertmanagerClient() = default;

bool AlertmanagerClient::busy() const {
    return handle_->busy;
}

// The easy handles in progress are taken off before the multi handle goes,
// and the clients outlive it (the forwarder's members are so ordered).
struct Posts::Multi {
    CURLM *multi = nullptr;
    // Not owned. A client is listed from its start until wait reports its end.
    std::vector<AlertmanagerClient *> busy;
    ~Multi() {
        for (AlertmanagerClient *client : busy)
            curl_multi_remove_handle(multi, client->handle_->curl);
        curl_multi_cleanup(multi);
    }
};

Posts::Posts() : multi_(std::make_unique<Multi>()) {
    multi_->multi = curl_multi_init();
    if (multi_->multi == nullptr)
        failure("cannot set up HTTP");
}

Posts::~Posts() = default;

// The client must not be busy: replacing the body would free memory that libcurl is still sending
// from. This call only queues the post; the data moves in the following calls of wait.
void Posts::start(AlertmanagerClient &client, std::string body) {
    AlertmanagerClient::Handle &h = *client.handle_;
    h.body = std::move(body);
    h.reply.clear();
    h.reply_cut = false;
    h.error[0] = '\0';
    // libcurl keeps the pointer and makes no copy, so both options are set anew for each body.
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, h.body.c_str());
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(h.body.size()));
    multi_->busy.push_back(&client);
    if (curl_multi_add_handle(multi_->multi, h.curl) != CURLM_OK) {
        multi_->busy.pop_back();
        failure("cannot start a post to " + client.url());
    }
    h.busy = true;
}

// Sleeps until a transfer, a watched descriptor or the timeout needs attention, then moves all
// transfers on. An empty result is normal, and the watched entries then tell whether one of them
// was the cause.
std::vector<Posts::Ended> Posts::wait(std::vector<struct pollfd> &watched, int timeout_ms) {
    std::vector<struct curl_waitfd> extra;
    for (const struct pollfd &fd : watched)
        extra.push_back({fd.fd, CURL_WAIT_POLLIN, 0});
    // libcurl takes no negative timeout, so "no limit" becomes one day, 86400000 ms, after which
    // the call returns with nothing ended.
    CURLMcode code = curl_multi_poll(multi_->multi, extra.data(), static_cast<unsigned>(extra.size()),
                                     timeout_ms < 0 ? 24 * 3600 * 1000 : timeout_ms, nullptr);
    int running = 0;
    if (code == CURLM_OK)
        code = curl_multi_perform(multi_->multi, &running);
    if (code != CURLM_OK)
        failure(std::string("cannot carry on the posts: ") + curl_multi_strerror(code));
    // Relies on extra having the order of watched. Each revents is overwritten, so nothing remains
    // from an earlier call.
    for (std::size_t i = 0; i < watched.size(); ++i)
        watched[i].revents = (extra[i].revents & CURL_WAIT_POLLIN) != 0 ? POLLIN : 0;
    std::vector<Ended> ended;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_->multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        AlertmanagerClient *client = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &client);
        // Copied first, because removing the handle invalidates the message.
        CURLcode result = message->data.result;
        // Only a handle taken off can be added again by the next start.
        curl_multi_remove_handle(multi_->multi, message->easy_handle);
        multi_->busy.erase(std::find(multi_->busy.begin(), multi_->busy.end(), client));
        client->handle_->busy = false;
        ended.push_back({client, client->handle_->result(result)});
    }
    return ended;
}

// Must come before the other uses of libcurl and go after them; command_forward declares it first
// for that.
HttpLibrary::HttpLibrary() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        failure("cannot set up HTTP");
}

HttpLibrary::~HttpLibrary() {
    curl_global_cleanup();
}

} // namespace nasalert::cli

#endif

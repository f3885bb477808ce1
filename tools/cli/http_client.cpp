// Posting to Alertmanager through libcurl. Only the tool links libcurl.
#include "alertmanager.h"

#ifdef NASALERT_WITH_CURL

#include <curl/curl.h>
#include <sys/socket.h>

namespace nasalert::cli {

namespace {

constexpr long kConnectTimeoutMs = 5000;
constexpr long kTimeoutMs = 10000;
constexpr std::size_t kReplyKept = 1000; // of an error reply, for the report

// Sockets are close-on-exec like every other descriptor of the tool.
curl_socket_t open_socket(void *, curlsocktype, struct curl_sockaddr *address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t keep_reply(char *data, std::size_t size, std::size_t count, void *reply) {
    auto *text = static_cast<std::string *>(reply);
    text->append(data, std::min(size * count, kReplyKept - std::min(kReplyKept, text->size())));
    return size * count;
}

// The reply's body on one line: line ends and other control characters
// become blanks.
std::string one_line(std::string text) {
    for (char &c : text)
        c = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool refused(long status) {
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

std::string endpoint(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url + "/api/v2/alerts";
}

} // namespace

struct AlertmanagerClient::Handle {
    CURL *curl = nullptr;
    struct curl_slist *headers = nullptr;
    std::string reply;
    char error[CURL_ERROR_SIZE] = {};
    ~Handle() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};

AlertmanagerClient::AlertmanagerClient(const std::string &url, const Credentials &credentials)
    : url_(printable_url(url)), handle_(std::make_unique<Handle>()) {
    Handle &h = *handle_;
    h.curl = curl_easy_init();
    if (h.curl == nullptr)
        failure("cannot set up HTTP");
    h.headers = curl_slist_append(h.headers, "Content-Type: application/json");
    if (!credentials.bearer_token.empty())
        h.headers =
            curl_slist_append(h.headers, ("Authorization: Bearer " + credentials.bearer_token).c_str());
    curl_easy_setopt(h.curl, CURLOPT_URL, endpoint(url).c_str());
    curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    curl_easy_setopt(h.curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, keep_reply);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &h.reply);
    curl_easy_setopt(h.curl, CURLOPT_ERRORBUFFER, h.error);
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

AlertmanagerClient::~AlertmanagerClient() = default;

PostResult AlertmanagerClient::post(const std::string &body) {
    Handle &h = *handle_;
    h.reply.clear();
    h.error[0] = '\0';
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    CURLcode code = curl_easy_perform(h.curl);
    if (code != CURLE_OK)
        return {PostResult::Kind::failed, h.error[0] != '\0' ? h.error : curl_easy_strerror(code)};
    long status = 0;
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300)
        return {};
    std::string reply = one_line(h.reply);
    std::string message = "HTTP status " + std::to_string(status) + (reply.empty() ? "" : ": " + reply);
    return {refused(status) ? PostResult::Kind::refused : PostResult::Kind::failed, message};
}

HttpLibrary::HttpLibrary() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        failure("cannot set up HTTP");
}

HttpLibrary::~HttpLibrary() {
    curl_global_cleanup();
}

} // namespace nasalert::cli

#endif

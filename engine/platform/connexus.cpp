#include "engine/platform/connexus.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/platform/text_codecs.h"
#include "engine/platform/timers.h"

namespace {

constexpr int kTokenBlock = 256;
constexpr int kMaxAuthChars = 160;

void Report(const char* msg) {
    if (loggia) loggia->ReportLogged(msg);
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Loopback by its address: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6.
// An IPv6 literal may come in brackets (as a URL's host does).
bool IsLoopbackAddress(std::string text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// A parsed URL host that can only mean this machine. The address actually
// connected is checked again before anything is sent.
bool IsLoopbackHost(const std::string& host) {
    return strcasecmp(host.c_str(), "localhost") == 0 || IsLoopbackAddress(host);
}

void RefuseClearCredentials(const std::string& where, bool credentials = true) {
    RString msg;
    msg.SPrintf("%s not sent in the clear to %s: use an https address.",
                credentials ? "Credentials are" : "Private data is", where.c_str());
    Report(msg);
}

// One part of a parsed URL; empty when absent.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::string();
    std::string out = text;
    curl_free(text);
    return out;
}

bool UrlHasPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    bool has = curl_url_get(url, part, &text, 0) == CURLUE_OK && text;
    curl_free(text);
    return has;
}

std::string BasicToken(const std::string& pair) {
    std::string token(4 * ((pair.size() + 2) / 3) + 1, '\0');
    token.resize(size_t(B64Encode(pair.data(), int(pair.size()), &token[0])));
    return token;
}

}  // namespace

struct Connexus::Request {
    const char* method = "GET";
    const char* path = nullptr;
    const char* host = nullptr;
    const char* body = nullptr;
    const char* contentType = nullptr;
    const char* extraHeader = nullptr;
    int64_t limit = kMaxDataBody;

    // Download to a file: opened when the first answer bytes arrive, so
    // that a refused request creates nothing.
    const char* tmpPath = nullptr;
    FILE* file = nullptr;
    bool writeFailed = false;
    int writeErrno = 0;
    int deadlineMs = 0;

    // Credentials in a plain-http request: every connection must be to a
    // loopback address, checked once connected and before the request goes.
    CURL* curl = nullptr;
    bool clearCredentials = false;
    std::string refusedAddress;

    std::string data;  // in-memory answer
    int status = 0;
    int64_t contentLength = -1;
    bool badLength = false;  // a length not all digits, or two that differ
    int64_t received = 0;

    bool Accepted() const {
        return status >= 200 && status <= 299 && !badLength && contentLength >= 0 && contentLength <= limit;
    }
};

namespace {

// A Content-Length value: digits only, with spaces around; -1 otherwise
// (also past what an int64 holds).
int64_t ParseLength(const std::string& v) {
    size_t i = 0, end = v.size();
    while (i < end && (v[i] == ' ' || v[i] == '\t')) i++;
    while (end > i && (v[end - 1] == ' ' || v[end - 1] == '\t' || v[end - 1] == '\r' || v[end - 1] == '\n'))
        end--;
    if (i == end) return -1;
    int64_t n = 0;
    for (; i < end; i++) {
        if (v[i] < '0' || v[i] > '9') return -1;
        if (n > (INT64_MAX - (v[i] - '0')) / 10) return -1;
        n = n * 10 + (v[i] - '0');
    }
    return n;
}

size_t OnHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* rq = static_cast<Connexus::Request*>(user);
    size_t n = size * count;
    std::string line(buffer, n);
    char first[256] = {0};
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a redirect) starts over.
        int status = 0;
        rq->status = sscanf(line.c_str(), "%255s%d", first, &status) == 2 ? status : 0;
        rq->contentLength = -1;
        rq->badLength = false;
        return n;
    }
    if (line.empty() || line[0] == '\r' || line[0] == '\n') return n;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || strncasecmp(line.c_str(), "Content-Length", colon) != 0 || colon != 14)
        return n;
    // "5x" is no length, and of two lengths that differ neither can be
    // trusted to say where the body ends.
    const int64_t length = ParseLength(line.substr(colon + 1));
    if (length < 0 || (rq->contentLength >= 0 && length != rq->contentLength))
        rq->badLength = true;
    else
        rq->contentLength = length;
    return n;
}

size_t OnBody(char* buffer, size_t size, size_t count, void* user) {
    auto* rq = static_cast<Connexus::Request*>(user);
    size_t n = size * count;
    if (!rq->Accepted()) return 0;  // no status or no length: refuse the body
    if (rq->received + int64_t(n) > rq->contentLength) return 0;
    if (rq->tmpPath) {
        if (!rq->file) {
            rq->file = fopen(rq->tmpPath, "wb");
            if (!rq->file) {
                rq->writeFailed = true;
                rq->writeErrno = errno;
                return 0;
            }
        }
        if (fwrite(buffer, 1, n, rq->file) != n) {
            rq->writeFailed = true;
            rq->writeErrno = errno;
            return 0;
        }
    } else {
        if (rq->data.empty()) rq->data.reserve(size_t(rq->contentLength));
        rq->data.append(buffer, n);
    }
    rq->received += int64_t(n);
    return n;
}

// Runs once a connection stands and before the request is written on it,
// for the first request and every redirect.
int OnConnected(void* user, char* primaryIp, char*, int, int) {
    auto* rq = static_cast<Connexus::Request*>(user);
    if (!rq->clearCredentials) return CURL_PREREQFUNC_OK;
    char* url = nullptr;
    curl_easy_getinfo(rq->curl, CURLINFO_EFFECTIVE_URL, &url);
    if (url && strncasecmp(url, "https:", 6) == 0) return CURL_PREREQFUNC_OK;
    if (primaryIp && IsLoopbackAddress(primaryIp)) return CURL_PREREQFUNC_OK;
    rq->refusedAddress = primaryIp ? primaryIp : "";
    return CURL_PREREQFUNC_ABORT;
}

// The answer as a new zero-terminated block the caller frees.
char* CopyOut(const std::string& data) {
    char* out = static_cast<char*>(malloc(data.size() + 1));
    if (!out) return nullptr;
    memcpy(out, data.data(), data.size());
    out[data.size()] = 0;
    return out;
}

}  // namespace

Connexus::Connexus() { GlobalInit(); }

Connexus::~Connexus() { free(token_); }

int Connexus::Startup() {
    GlobalInit();
    return 1;
}

bool Connexus::SetAuth(const char* user, const char* password) {
    if (!user) user = "";
    if (!password) password = "";
    int lu = int(strlen(user));
    int lp = int(strlen(password));
    if (lu + lp > kMaxAuthChars) return false;
    const std::string encoded = BasicToken(std::string(user) + ":" + password);
    char* token = static_cast<char*>(calloc(kTokenBlock, 1));
    if (!token) return false;
    std::memcpy(token, encoded.data(), encoded.size());
    free(token_);
    token_ = token;
    return true;
}

int64_t Connexus::Perform(Request& rq) {
    if (!rq.path || !rq.host) return -1;
    std::string host = rq.host;
    std::string scheme = "http";
    if (strncasecmp(host.c_str(), "https://", 8) == 0) {
        scheme = "https";
        host.erase(0, 8);
    } else if (strncasecmp(host.c_str(), "http://", 7) == 0) {
        host.erase(0, 7);
    }
    while (!host.empty() && host.back() == '/') host.pop_back();
    if (host.empty()) return -1;
    std::string text = scheme + "://" + host + "/" + rq.path;

    // Every decision below is made on the URL as the transfer will use it.
    CURLU* url = curl_url();
    if (!url) return -1;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(url);
        return -1;
    }
    scheme = UrlPart(url, CURLUPART_SCHEME);
    std::string name = UrlPart(url, CURLUPART_HOST);
    // A user or password in the address is a credential like SetAuth's (which
    // wins when both are given); it leaves the URL for the one Authorization
    // header, so that every rule below covers it.
    std::string token = token_ ? token_ : "";
    if (UrlHasPart(url, CURLUPART_USER) || UrlHasPart(url, CURLUPART_PASSWORD)) {
        std::string user = UrlPart(url, CURLUPART_USER, CURLU_URLDECODE);
        std::string password = UrlPart(url, CURLUPART_PASSWORD, CURLU_URLDECODE);
        curl_url_set(url, CURLUPART_USER, nullptr, 0);
        curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
        if (token.empty()) {
            if (user.size() + password.size() > size_t(kMaxAuthChars)) {
                curl_url_cleanup(url);
                return -1;
            }
            token = BasicToken(user + ":" + password);
        }
    }
    bool credentials = !token.empty();
    bool guarded = credentials || privateBody;
    bool clear = strcasecmp(scheme.c_str(), "https") != 0;
    if (guarded && clear && !IsLoopbackHost(name)) {
        RefuseClearCredentials(name, credentials);
        curl_url_cleanup(url);
        return -1;
    }

    CURL* curl = curl_easy_init();
    if (!curl) {
        curl_url_cleanup(url);
        return -1;
    }
    rq.curl = curl;
    rq.clearCredentials = guarded && clear;
    curl_slist* headers = nullptr;
    std::string line;
    if (credentials) {
        line = "Authorization: Basic " + token;
        headers = curl_slist_append(headers, line.c_str());
    }
    bool hasBody = strcmp(rq.method, "GET") != 0;
    if (hasBody) {
        line = std::string("Content-Type: ") +
               (rq.contentType && *rq.contentType ? rq.contentType : "application/x-www-form-urlencoded");
        headers = curl_slist_append(headers, line.c_str());
    }
    if (rq.extraHeader && *rq.extraHeader && strcmp(rq.method, "POST") != 0)
        headers = curl_slist_append(headers, rq.extraHeader);
    // The library's own additions that the request does not carry.
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_CURLU, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Credentials sent over https never follow a redirect into plain http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, guarded && !clear ? "https" : "http,https");
    if (caFile && *caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
    if (rq.clearCredentials) {
        // A proxy would read them: loopback is reached directly or not at all.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &rq);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(rq.limit));
    if (connectTimeoutMs > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMs));
    if (rq.deadlineMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(rq.deadlineMs));
    if (readTimeoutMs > 0) {
        // Less than one byte a second for the whole period ends the request.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long((readTimeoutMs + 999) / 1000));
    }
    if (hasBody) {
        const char* body = rq.body ? rq.body : "";
        if (strcmp(rq.method, "PUT") == 0) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(strlen(body)));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &rq);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &rq);

    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    rq.curl = nullptr;
    curl_url_cleanup(url);
    curl_slist_free_all(headers);
    if (!rq.refusedAddress.empty()) RefuseClearCredentials(rq.refusedAddress, credentials);
    RString msg;
    if (rc == CURLE_OPERATION_TIMEDOUT && rq.deadlineMs > 0) {
        msg.SPrintf("Request to %s stopped: no whole answer within %.1f sec.", name.c_str(),
                    rq.deadlineMs / 1000.0);
        Report(msg);
    } else if (rq.badLength) {
        msg.SPrintf(
            "Answer from %s refused: its Content-Length is malformed or given twice with different values.",
            name.c_str());
        Report(msg);
    }
    if (rc != CURLE_OK || !rq.Accepted() || rq.received != rq.contentLength) return -1;
    return rq.contentLength;
}

char* Connexus::HTTP_GET_DATA(const char* path, const char* host, const char* extraHeader) {
    Request rq;
    rq.path = path;
    rq.host = host;
    rq.extraHeader = extraHeader;
    rq.deadlineMs = deadlineMs;
    if (Perform(rq) < 0) return nullptr;
    return CopyOut(rq.data);
}

int64_t Connexus::HTTP_POST_BIN(char*& out, const char* path, const char* body, const char* host,
                                const char* contentType) {
    out = nullptr;
    Request rq;
    rq.method = "POST";
    rq.path = path;
    rq.host = host;
    rq.body = body;
    rq.contentType = contentType;
    rq.deadlineMs = deadlineMs;
    int64_t length = Perform(rq);
    if (length < 0) return -1;
    out = CopyOut(rq.data);
    return out ? length : -1;
}

char* Connexus::HTTP_POST(const char* path, const char* body, const char* host, const char* contentType) {
    char* out = nullptr;
    HTTP_POST_BIN(out, path, body, host, contentType);
    return out;
}

char* Connexus::HTTP_PUT(const char* path, const char* body, const char* host, const char* contentType,
                         const char* extraHeader) {
    Request rq;
    rq.method = "PUT";
    rq.path = path;
    rq.host = host;
    rq.body = body;
    rq.contentType = contentType;
    rq.extraHeader = extraHeader;
    rq.deadlineMs = deadlineMs;
    if (Perform(rq) < 0) return nullptr;
    return CopyOut(rq.data);
}

bool Connexus::HTTP_GET_FILE(const char* path, const char* localFile, const char* host,
                             const char* extraHeader) {
    downloadRate = 0;
    if (!localFile || !*localFile) return false;
    std::string tmp = std::string(localFile) + ".tmp";
    Request rq;
    rq.path = path;
    rq.host = host;
    rq.extraHeader = extraHeader;
    rq.limit = kMaxFileBody;
    rq.tmpPath = tmp.c_str();
    rq.deadlineMs = fileDeadlineMs;
    uTimer watch;
    watch.Start();
    int64_t length = Perform(rq);
    if (length >= 0 && !rq.file) rq.file = fopen(tmp.c_str(), "wb");  // an empty body
    bool closed = rq.file && fclose(rq.file) == 0;
    rq.file = nullptr;
    double t = watch.Read();
    RString msg;
    if (length < 0 || !closed) {
        // A partial body never stays on disk nor replaces the older file.
        remove(tmp.c_str());
        if (rq.writeFailed) {
            // Say what failed: a full disk, a file-size limit, a folder that is not there.
            msg.SPrintf("Download failed: couldn't write %s after %.2f MB: %s", tmp.c_str(),
                        rq.received / 1e6, strerror(rq.writeErrno));
            Report(msg);
        } else if (rq.Accepted()) {
            msg.SPrintf("Download failed after %.1f sec, %.2f MB transferred of %.2f MB", t,
                        rq.received / 1e6, rq.contentLength / 1e6);
            Report(msg);
        }
        return false;
    }
    double rate = t > 0 ? double(length) / t : double(length);
    downloadRate = rate;
    const char* name = localFile;
    for (const char* p = localFile; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (rate > 1000000)
        msg.SPrintf("Download complete. %.1lf sec, %.2lf MByte/sec for %s", t, rate / 1000000, name);
    else
        msg.SPrintf("Download complete. %.1lf sec, %.1lf KByte/sec for %s", t, rate / 1000, name);
    Report(msg);
    if (rename(tmp.c_str(), localFile) != 0) {
        msg.SPrintf("Couldn't move %s to %s!, download failed.", tmp.c_str(), localFile);
        Report(msg);
        remove(tmp.c_str());
        return false;
    }
    return true;
}

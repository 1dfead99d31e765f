#pragma once
// Connexus: the engine's small HTTP client. One request per connection, an
// optional Basic authentication token, and an answer body accepted only with
// a 2xx status and a Content-Length header. The transport (TLS, redirects,
// proxies, time-outs) is libcurl's.
//
// host is a host name, optionally with ":port", optionally prefixed by
// "http://" or "https://" (plain http when none is given); path is given
// without its leading "/".
//
// Credentials (SetAuth's, or a user and password in the host text) travel
// over plain http only to a loopback address, connected directly: never
// through a proxy, never to any other host.

#include <cstdint>

class Connexus {
public:
    static constexpr int64_t kMaxDataBody = 0x6400000;   // in-memory answers
    static constexpr int64_t kMaxFileBody = 0x7D000000;  // downloads to a file
    static constexpr const char* kUserAgent = "CorvexUpdate/1.0";
    // A server that sends nothing for this long ends the request.
    static constexpr int kDefaultReadTimeoutMs = 60000;
    // Whole calls: a server that trickles bytes never trips the read
    // time-out, so every call also ends at a deadline.
    static constexpr int kDefaultDeadlineMs = 120000;
    static constexpr int kDefaultFileDeadlineMs = 3600000;

    Connexus();
    ~Connexus();
    Connexus(const Connexus&) = delete;
    Connexus& operator=(const Connexus&) = delete;

    static int Startup();

    // False when the two lengths add up to more than 160.
    bool SetAuth(const char* user, const char* password);

    char* HTTP_GET_DATA(const char* path, const char* host, const char* extraHeader);
    char* HTTP_POST(const char* path, const char* body, const char* host, const char* contentType);
    // As HTTP_POST; the answer's length, or -1 with out null.
    int64_t HTTP_POST_BIN(char*& out, const char* path, const char* body, const char* host,
                          const char* contentType);
    char* HTTP_PUT(const char* path, const char* body, const char* host, const char* contentType,
                   const char* extraHeader);
    // Downloads into localFile through localFile + ".tmp"; an older file is
    // replaced only by a complete download.
    bool HTTP_GET_FILE(const char* path, const char* localFile, const char* host, const char* extraHeader);

    int sendPieceSize = 1024;
    double downloadRate = 0;   // bytes per second of the last completed download
    int connectTimeoutMs = 0;  // 0: the library's own connect limit
    int readTimeoutMs = kDefaultReadTimeoutMs;
    // Deadline of a call answered into memory, and of a download to a file;
    // 0: none.
    int deadlineMs = kDefaultDeadlineMs;
    int fileDeadlineMs = kDefaultFileDeadlineMs;
    // The request body is the user's own data: it goes in the clear only to
    // a loopback address, as credentials do, and never follows a redirect
    // from https into plain http.
    bool privateBody = false;
    // A certificate bundle to trust instead of the system's; null: the system's.
    const char* caFile = nullptr;

    struct Request;  // one request's state, shared with the transfer callbacks

private:
    // Runs one request; the body goes to memory (sink null) or to the file.
    // Returns the Content-Length of a 2xx answer read whole, else -1.
    int64_t Perform(Request& rq);

    char* token_ = nullptr;  // Base64 of "user:password", 256-byte block
};

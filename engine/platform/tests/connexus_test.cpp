#include "engine/platform/connexus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/loggia.h"
#include "testsupport/bounded_run.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

// A loopback server whose answer depends on the path; it echoes requests
// back, stalls, drops connections, and ends itself after a minute at most.
// It is also a proxy that only notes what it was asked (one line per request
// in the file named by its argument, with the Authorization header or "-").
const char kServer[] = R"PY(
import http.server, socketserver, sys, os, time, threading
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *a): pass
    def note(self):
        with open(sys.argv[1], "a") as f:
            f.write("%s %s auth=%s\n" % (self.command, self.path, self.headers.get("Authorization", "-")))
    def do_CONNECT(self):
        self.note(); self.answer(403, b"")
    def answer(self, status, body, length=True, name="Content-Length"):
        self.send_response_only(status)
        if length: self.send_header(name, str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def answer_lengths(self, lengths, body):
        self.send_response_only(200)
        for v in lengths: self.send_header("Content-Length", v)
        self.end_headers()
        self.wfile.write(body)
    def handle_any(self):
        p = self.path
        if not p.startswith("/"):
            self.note(); self.answer(200, b"proxied"); return
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        if p == "/hello": self.answer(200, b"hello")
        elif p == "/moved": self.answer(302, b"hello")
        elif p == "/lower": self.answer(200, b"hello", name="content-LENGTH")
        elif p == "/nolength": self.answer(200, b"hello", length=False)
        elif p == "/missing": self.answer(404, b"none")
        elif p.startswith("/big/"): self.answer(200, bytes((i * 7) & 255 for i in range(int(p[5:]))))
        elif p == "/badlength": self.answer_lengths(["5x"], b"hello")
        elif p == "/twolengths": self.answer_lengths(["5", "7"], b"hello\r\n")
        elif p == "/samelengths": self.answer_lengths(["5", "5"], b"hello")
        elif p == "/signedlength": self.answer_lengths(["+5"], b"hello")
        elif p == "/trickle":
            self.send_response_only(200); self.send_header("Content-Length", "100"); self.end_headers()
            try:
                for i in range(100):
                    self.wfile.write(b"t"); self.wfile.flush(); time.sleep(0.5)
            except OSError: pass  # the client gave up, as it should
        elif p == "/stall":
            time.sleep(8); self.answer(200, b"late")
        elif p == "/drop":
            self.send_response_only(200); self.send_header("Content-Length", "100000"); self.end_headers()
            self.wfile.write(b"x" * 5000); self.wfile.flush()
        else:
            head = "".join("%s: %s\r\n" % (k, v) for k, v in self.headers.items())
            self.answer(200, ("%s %s\r\n" % (self.command, p) + head + "\r\n").encode() + body)
    do_GET = do_POST = do_PUT = handle_any
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
print(s.server_address[1], os.getpid(), flush=True)
threading.Timer(60, lambda: os._exit(0)).start()
s.serve_forever()
)PY";

class LoopbackServer {
public:
    LoopbackServer() {
        WriteFile(dir_.file("server.py"), kServer);
        std::string cmd = "exec /usr/bin/python3 " + dir_.file("server.py") + " " + ProxyLogPath();
        pipe_ = popen(cmd.c_str(), "r");
        if (pipe_ && fscanf(pipe_, "%d %d", &port_, &pid_) != 2) port_ = 0;
    }
    ~LoopbackServer() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        if (pipe_) pclose(pipe_);
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    std::string ProxyLogPath() const { return dir_.file("proxy.log"); }
    // What the proxy was asked since the last call.
    std::string TakeProxyLog() const {
        std::string seen = ReadFile(ProxyLogPath());
        remove(ProxyLogPath().c_str());
        return seen;
    }

private:
    TempDir dir_;
    FILE* pipe_ = nullptr;
    int port_ = 0;
    int pid_ = 0;
};

std::string Take(char* p) {
    std::string s = p ? p : "(null)";
    free(p);
    return s;
}

class ConnexusTest : public ::testing::Test {
protected:
    // One server for the suite, started only when the suite runs.
    static void SetUpTestSuite() { server_ = new LoopbackServer; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        ASSERT_GT(server.port(), 0);
        log = new corvex::test::RecordingLog;
        saved = loggia;
        loggia = log;
        net.readTimeoutMs = 20000;  // bounds every test even if the server misbehaves
    }
    void TearDown() override {
        loggia = saved;
        delete log;
    }
    std::string Logged() {
        std::string all;
        for (auto& s : log->shown) all += s + "\n";
        return all;
    }
    static LoopbackServer* server_;
    const LoopbackServer& server = *server_;
    Connexus net;
    corvex::test::RecordingLog* log = nullptr;
    Loggia* saved = nullptr;
};
LoopbackServer* ConnexusTest::server_ = nullptr;

TEST_F(ConnexusTest, AnswersNeedTwoHundredAndALength) {
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {"hello", "hello"},       {"lower", "hello"},       {"moved", "(null)"},
        {"missing", "(null)"},    {"nolength", "(null)"},   {"badlength", "(null)"},
        {"twolengths", "(null)"}, {"samelengths", "hello"}, {"signedlength", "(null)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Take(net.HTTP_GET_DATA(c.path, server.Host().c_str(), nullptr)), c.want) << c.path;
    // Nobody listening.
    EXPECT_EQ(Take(net.HTTP_GET_DATA("hello", "127.0.0.1:1", nullptr)), "(null)");
    EXPECT_NE(Logged().find("Answer from 127.0.0.1 refused: its Content-Length is malformed"),
              std::string::npos);
}

TEST_F(ConnexusTest, RequestsCarryTheirHeadersAndBody) {
    ASSERT_TRUE(net.SetAuth("ann", "pw"));
    std::string get = Take(net.HTTP_GET_DATA("echo?a=1", server.Host().c_str(), "X-Extra: 7"));
    EXPECT_EQ(get.substr(0, get.find("\r\n")), "GET /echo?a=1");
    EXPECT_NE(get.find("User-Agent: CorvexUpdate/1.0\r\n"), std::string::npos);
    EXPECT_NE(get.find("Authorization: Basic YW5uOnB3\r\n"), std::string::npos);
    EXPECT_NE(get.find("X-Extra: 7\r\n"), std::string::npos);
    EXPECT_EQ(get.find("Content-Type"), std::string::npos);

    std::string post = Take(net.HTTP_POST("form", "a=b&c=d", server.Host().c_str(), nullptr));
    EXPECT_EQ(post.substr(0, post.find("\r\n")), "POST /form");
    EXPECT_NE(post.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_NE(post.find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(post.substr(post.size() - 11), "\r\n\r\na=b&c=d");

    char* bin = nullptr;
    int64_t n = net.HTTP_POST_BIN(bin, "bin", "{}", server.Host().c_str(), "application/json");
    std::string binText = Take(bin);
    EXPECT_EQ(n, int64_t(binText.size()));
    EXPECT_NE(binText.find("Content-Type: application/json\r\n"), std::string::npos);
    bin = reinterpret_cast<char*>(1);
    EXPECT_EQ(net.HTTP_POST_BIN(bin, "nolength", "", server.Host().c_str(), nullptr), -1);
    EXPECT_EQ(bin, nullptr);

    std::string put = Take(net.HTTP_PUT("up/x", "data", server.Host().c_str(), "text/plain", "X-Extra: 8"));
    EXPECT_EQ(put.substr(0, put.find("\r\n")), "PUT /up/x");
    size_t type = put.find("Content-Type: text/plain\r\n");
    size_t extra = put.find("X-Extra: 8\r\n");
    ASSERT_NE(type, std::string::npos);
    ASSERT_NE(extra, std::string::npos);
    EXPECT_LT(type, extra);
    EXPECT_EQ(put.substr(put.size() - 8), "\r\n\r\ndata");
}

// Every request goes through the recording proxy unless the client goes
// direct; the variables are put back afterwards.
class ProxyScope {
public:
    explicit ProxyScope(const std::string& proxy) {
        for (const char* name : kNames) {
            const char* v = getenv(name);
            saved_.push_back(v ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string()));
            unsetenv(name);
        }
        setenv("http_proxy", proxy.c_str(), 1);
        setenv("https_proxy", proxy.c_str(), 1);
    }
    ~ProxyScope() {
        for (size_t i = 0; i < saved_.size(); i++) {
            if (saved_[i].first)
                setenv(kNames[i], saved_[i].second.c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<bool, std::string>> saved_;
};

TEST_F(ConnexusTest, CredentialsGoInTheClearOnlyToLoopbackDirectly) {
    const std::string port = std::to_string(server.port());
    const std::string loop = server.Host();
    struct Case {
        const char* what;
        bool setAuth;  // ann:s3cret-pw through SetAuth
        std::string host;
        const char* path;
        const char* refusedFor;  // null: sent, and seen by the server itself
        const char* serverSees;  // the Authorization line the server must see
    } cases[] = {
        {"userinfo that looks like loopback", true, "127.0.0.1@192.0.2.2:" + port, "hello", "192.0.2.2",
         nullptr},
        {"name that starts like loopback", true, "127.0.0.1.example.invalid:" + port, "hello",
         "127.0.0.1.example.invalid", nullptr},
        {"password in the address", false, "http://bob:s3cret-pw@example.invalid:" + port, "hello",
         "example.invalid", nullptr},
        {"user name alone in the address", false, "127.0.0.1@example.invalid", "hello", "example.invalid",
         nullptr},
        {"plain name", true, "example.invalid", "hello", "example.invalid", nullptr},
        {"scheme and port", true, "http://example.invalid:8080", "hello", "example.invalid", nullptr},
        {"loopback with a proxy set", true, loop, "echo", nullptr,
         "Authorization: Basic YW5uOnMzY3JldC1wdw=="},
        {"password in a loopback address", false, "HTTP://bob:s3cret-pw@" + loop, "echo", nullptr,
         "Authorization: Basic Ym9iOnMzY3JldC1wdw=="},
        {"localhost", true, "localhost:" + port, "echo", nullptr,
         "Authorization: Basic YW5uOnMzY3JldC1wdw=="},
    };
    ProxyScope proxy("http://" + loop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connexus client;
        client.connectTimeoutMs = 3000;
        if (c.setAuth) {
            ASSERT_TRUE(client.SetAuth("ann", "s3cret-pw"));
        }
        log->shown.clear();
        std::string got = Take(client.HTTP_GET_DATA(c.path, c.host.c_str(), nullptr));
        std::string logged = Logged();
        if (c.refusedFor) {
            EXPECT_EQ(got, "(null)");
            EXPECT_NE(logged.find(std::string("Credentials are not sent in the clear to ") + c.refusedFor),
                      std::string::npos)
                << logged;
        } else {
            EXPECT_EQ(got.substr(0, got.find("\r\n")), std::string("GET /") + c.path);
            EXPECT_NE(got.find(std::string(c.serverSees) + "\r\n"), std::string::npos) << got;
        }
        EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("Basic"), std::string::npos) << logged;
        EXPECT_EQ(server.TakeProxyLog(), "");
    }
}

TEST_F(ConnexusTest, ProxiesCarryRequestsWithoutCredentials) {
    const std::string loop = server.Host();
    ProxyScope proxy("http://" + loop);
    server.TakeProxyLog();
    // No credentials: plain http goes through the proxy as before.
    EXPECT_EQ(Take(net.HTTP_GET_DATA("hello", loop.c_str(), nullptr)), "proxied");
    EXPECT_EQ(server.TakeProxyLog(), "GET http://" + loop + "/hello auth=-\n");
    // https with credentials: the proxy only relays the connection, never
    // the token (this proxy refuses, so the request fails).
    ASSERT_TRUE(net.SetAuth("ann", "s3cret-pw"));
    EXPECT_EQ(Take(net.HTTP_GET_DATA("hello", "https://example.invalid", nullptr)), "(null)");
    EXPECT_EQ(server.TakeProxyLog(), "CONNECT example.invalid:443 auth=-\n");
}

TEST_F(ConnexusTest, PrivateBodiesGoInTheClearOnlyToLoopbackDirectly) {
    const std::string port = std::to_string(server.port());
    const std::string loop = server.Host();
    ProxyScope proxy("http://" + loop);
    server.TakeProxyLog();
    // Without the flag a body may go anywhere, through the proxy.
    EXPECT_EQ(Take(net.HTTP_POST("up", "pixels", "example.invalid", "text/plain")), "proxied");
    EXPECT_EQ(server.TakeProxyLog(), "POST http://example.invalid/up auth=-\n");
    net.privateBody = true;
    net.connectTimeoutMs = 3000;
    const std::pair<std::string, const char*> refused[] = {
        {"example.invalid", "example.invalid"},
        {"http://example.invalid:" + port, "example.invalid"},
        {"http://192.0.2.2:" + port, "192.0.2.2"},
        {"127.0.0.1.example.invalid:" + port, "127.0.0.1.example.invalid"},
    };
    for (const auto& [host, name] : refused) {
        log->shown.clear();
        EXPECT_EQ(Take(net.HTTP_POST("up", "pixels", host.c_str(), "text/plain")), "(null)") << host;
        const std::string refusal = std::string("Private data is not sent in the clear to ") + name;
        EXPECT_NE(Logged().find(refusal), std::string::npos) << Logged();
        EXPECT_EQ(server.TakeProxyLog(), "") << host;
    }
    // Loopback is reached directly, never through the proxy.
    const std::string got = Take(net.HTTP_POST("echo", "pixels", loop.c_str(), "text/plain"));
    EXPECT_EQ(got.substr(0, got.find("\r\n")), "POST /echo");
    EXPECT_EQ(got.substr(got.size() - 6), "pixels");
    EXPECT_EQ(server.TakeProxyLog(), "");
}

TEST_F(ConnexusTest, AuthLengthLimit) {
    std::string user(100, 'u');
    EXPECT_FALSE(net.SetAuth(user.c_str(), std::string(61, 'p').c_str()));
    EXPECT_TRUE(net.SetAuth(user.c_str(), std::string(60, 'p').c_str()));
}

TEST_F(ConnexusTest, SilentServerTimesOut) {
    net.readTimeoutMs = 1000;
    EXPECT_EQ(Take(net.HTTP_GET_DATA("stall", server.Host().c_str(), nullptr)), "(null)");
}

TEST_F(ConnexusTest, DownloadReplacesTheFileOnlyWhenWhole) {
    TempDir dir;
    std::string local = dir.file("clip.bin");
    WriteFile(local, "older");
    ASSERT_TRUE(net.HTTP_GET_FILE("big/300000", local.c_str(), server.Host().c_str(), nullptr));
    std::string got = ReadFile(local);
    ASSERT_EQ(got.size(), 300000u);
    for (size_t i = 0; i < got.size(); i += 997) ASSERT_EQ(static_cast<unsigned char>(got[i]), (i * 7) & 255);
    EXPECT_GT(net.downloadRate, 0);
    EXPECT_NE(Logged().find("Download complete. "), std::string::npos);
    EXPECT_NE(Logged().find("/sec for clip.bin"), std::string::npos);

    WriteFile(local, "older");
    EXPECT_FALSE(net.HTTP_GET_FILE("drop", local.c_str(), server.Host().c_str(), nullptr));
    EXPECT_EQ(ReadFile(local), "older");
    EXPECT_EQ(ReadFile(local + ".tmp"), "");
    EXPECT_NE(Logged().find("MB transferred of 0.10 MB"), std::string::npos);
    EXPECT_EQ(net.downloadRate, 0);

    for (const char* path : {"missing", "nolength", "stall"}) {
        net.readTimeoutMs = 1000;
        EXPECT_FALSE(net.HTTP_GET_FILE(path, local.c_str(), server.Host().c_str(), nullptr)) << path;
        EXPECT_EQ(ReadFile(local), "older");
        FILE* tmp = fopen((local + ".tmp").c_str(), "rb");
        EXPECT_EQ(tmp, nullptr) << path;
        if (tmp) fclose(tmp);
    }

    // An empty body is a complete download.
    ASSERT_TRUE(net.HTTP_GET_FILE("big/0", local.c_str(), server.Host().c_str(), nullptr));
    EXPECT_EQ(ReadFile(local), "");
}

// A server that trickles a byte every half second never trips the read
// time-out; the call's deadline ends it all the same (the whole answer
// would take 50 s), for answers in memory and downloads alike.
TEST_F(ConnexusTest, TricklingServerMeetsTheDeadline) {
    TempDir dir;
    const std::string local = dir.file("slow.bin");
    net.deadlineMs = 1500;
    net.fileDeadlineMs = 1500;
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "download" : "data");
        const auto start = std::chrono::steady_clock::now();
        if (file)
            EXPECT_FALSE(net.HTTP_GET_FILE("trickle", local.c_str(), server.Host().c_str(), nullptr));
        else
            EXPECT_EQ(Take(net.HTTP_GET_DATA("trickle", server.Host().c_str(), nullptr)), "(null)");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 15.0) << "the call outlived its deadline";
        EXPECT_NE(Logged().find("Request to 127.0.0.1 stopped: no whole answer within 1.5 sec."),
                  std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(local + ".tmp"));
}

// A download stopped by a file-size limit says what failed.
TEST_F(ConnexusTest, FailedDownloadWriteSaysWhy) {
    TempDir dir;
    const std::string local = dir.file("big.bin");
    // The log's flush thread has only just started.
    pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {20000, 20000};
        setrlimit(RLIMIT_FSIZE, &lim);
        const bool got = net.HTTP_GET_FILE("big/300000", local.c_str(), server.Host().c_str(), nullptr);
        const bool said =
            Logged().find("Download failed: couldn't write " + local + ".tmp after ") != std::string::npos &&
            Logged().find(": File too large") != std::string::npos;
        _exit(got ? 2 : said ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(local + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(local));
}

}  // namespace

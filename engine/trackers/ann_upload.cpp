// The consent question, and the background upload of image-window recordings.
//
// The server answers an upload with "<bytes> <crc>": the number of bytes it
// decoded from the "content" part (file plus its 4-byte checksum) and the
// CRC-32 of the file's bytes among them, as 8 lower-case hexadecimal digits.
// A file is deleted only when both match what was sent; a file that was not
// confirmed stays for a later run whatever its age.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/platform/connexus.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/text_codecs.h"
#include "engine/platform/threads.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/trackers/ann_recorder.h"

int (*ann_message_box)(HWND, const char*, const char*, UINT) = MessageBox;
int ann_upload_start_delay = 30;

namespace {

constexpr int kPrefANNAgreed = 360;
constexpr int kPrefANNDeclined = 361;
constexpr int kFolderANN = 11;  // entry of the remembered-folder list

constexpr UINT kYesNoCancel = 0x03;
constexpr UINT kQuestionIcon = 0x20;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

constexpr const char* kUploadPath = "cgi-bin/uploadann2.php";
constexpr const char* kContentType =
    "multipart/form-data; boundary=\"-------------A408634BDIehd08nse9352GGFFF---------\"";
constexpr const char* kDelimiter = "---------------A408634BDIehd08nse9352GGFFF---------\n";
constexpr const char* kClosing = "---------------A408634BDIehd08nse9352GGFFF-----------\n";

constexpr int64_t kMinimumAge = 259200 * kFileTimePerSecond;  // 3 days
constexpr int kBase64LineBytes = 54;                          // 72 characters a line

std::atomic<int> uploaderRunning{0};
std::atomic<int> uploaderStarted{0};
std::atomic<int> immediateMode{0};

std::mutex settingsLock;  // the server address and the last counts
std::string uploadServer = kANNUploadServerDefault;
std::string uploadCAFile;
ANNUploadCounts lastCounts;

void Report(const char* msg) {
    if (loggia) loggia->ReportLogged(msg);
}

struct UploadJob {
    std::string folder;
    std::string server;
    std::string caFile;
    int immediate;
    int delay;
};

// The whole file, or empty when it cannot be read, is out of range or is not
// a regular file (a link named like a recording may point anywhere).
bool ReadRecording(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return false;
    }
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long length = ok ? ftell(f) : -1;
    // Room for the checksum and the Base64 text within a 2 GiB body.
    ok = ok && length > 0 && length < (1L << 30) && fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(size_t(length));
        ok = fread(out.data(), 1, out.size(), f) == out.size();
    }
    fclose(f);
    if (!ok) out.clear();
    return ok;
}

// While it is uploaded a recording lives under a private name: a recording
// saved meanwhile under its own name is a new file that the upload's delete
// never touches, and the folder scan (names ending ".ann", none starting
// with a dot) never lists the private one.
constexpr const char* kHeldMark = ".upload-";

std::string HeldName(const std::string& name) { return "." + name + kHeldMark + std::to_string(getpid()); }

// Moves a private file back under its recording's name, or under a free
// variant of it when a new recording has taken the name meanwhile.
void Restore(const std::string& folder, const std::string& held, const std::string& name) {
    std::string stem = name;
    if (stem.size() > 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".ann") == 0)
        stem.resize(stem.size() - 4);
    for (int k = 0; k < 100; k++) {
        const std::string target = folder + "/" + (k == 0 ? name : stem + "-" + std::to_string(k) + ".ann");
        if (renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno == EEXIST) continue;
        // A file system without the no-replace rename: a hard link refuses
        // an existing name just the same.
        if (link(held.c_str(), target.c_str()) == 0) {
            unlink(held.c_str());
            return;
        }
        if (errno != EEXIST) break;
    }
    RString msg;
    msg.SPrintf("Image-window recording %s could not be put back under its name; it stays as %s.",
                name.c_str(), held.c_str());
    Report(msg);
}

// Private files left by an uploader that was killed go back under their names.
void RestoreLeftovers(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::pair<std::string, std::string>> found;
    while (dirent* e = readdir(dir)) {
        const std::string file = e->d_name;
        const size_t mark = file.rfind(kHeldMark);
        if (file.size() < 2 || file[0] != '.' || mark == std::string::npos || mark < 2) continue;
        const std::string digits = file.substr(mark + strlen(kHeldMark));
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = pid_t(atoi(digits.c_str()));
        // An upload of a running process (this one included) is still in flight.
        if (pid == getpid() || (kill(pid, 0) == 0 || errno != ESRCH)) continue;
        found.emplace_back(file, file.substr(1, mark - 1));
    }
    closedir(dir);
    for (const auto& [file, name] : found) Restore(folder, folder + "/" + file, name);
}

// 1 when the server confirmed the file, which is then deleted.
int UploadOne(Connexus& net, const UploadJob& job, const std::string& name) {
    const std::string path = job.folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const std::string held = job.folder + "/" + HeldName(name);
    if (rename(path.c_str(), held.c_str()) != 0) return 0;
    std::vector<uint8_t> bytes;
    // Whatever the move caught (a link swapped in after the check above) goes
    // back untouched.
    if (!ReadRecording(held, bytes)) {
        Restore(job.folder, held, name);
        return 0;
    }
    const uint32_t crc = uint32_t(crc32(0L, bytes.data(), uInt(bytes.size())));
    for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(crc >> (8 * i)));
    RString body = ANNUploadBody(name.c_str(), bytes.data(), int64_t(bytes.size()), crc);
    char* answer = net.HTTP_POST(kUploadPath, body, job.server.c_str(), kContentType);
    const int confirmed = ANNUploadConfirmed(answer, int64_t(bytes.size()), crc);
    RString msg;
    if (!confirmed) {
        msg.SPrintf("Image-window upload of %s was not confirmed (answer %.40s); kept for a later try.",
                    name.c_str(), answer ? answer : "none");
        Report(msg);
    }
    free(answer);
    if (!confirmed) {
        Restore(job.folder, held, name);
        return 0;
    }
    if (unlink(held.c_str()) != 0) {
        msg.SPrintf("Image-window recording %s was uploaded but cannot be deleted.", name.c_str());
        Report(msg);
        return 0;
    }
    return 1;
}

void ANNUploadThread(void* arg) {
    UploadJob* job = static_cast<UploadJob*>(arg);
    ANNUploadCounts counts;
    {
        Connexus net;
        net.privateBody = true;
        net.connectTimeoutMs = 30000;
        if (!job->caFile.empty()) net.caFile = job->caFile.c_str();
        if (!job->immediate && job->delay > 0) sleep(unsigned(job->delay));
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        const int64_t now = int64_t(FileTimeToU64(ft));
        RestoreLeftovers(job->folder);
        bool changed = true;
        while (changed) {
            changed = false;
            std::vector<std::string> names;
            WIN32_FIND_DATA data;
            HANDLE h = FindFirstFile((job->folder + "/*.ann").c_str(), &data);
            if (h != INVALID_HANDLE_VALUE) {
                do {
                    if (data.cFileName[0] == '.') continue;
                    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                    // Only regular files are recordings; a link is never followed.
                    struct stat st;
                    if (lstat((job->folder + "/" + data.cFileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                        continue;
                    FILETIME written{};
                    GetFileTime((job->folder + "/" + data.cFileName).c_str(), written);
                    if (!job->immediate && now - int64_t(FileTimeToU64(written)) < kMinimumAge) continue;
                    names.push_back(data.cFileName);
                } while (FindNextFile(h, &data));
                FindClose(h);
            }
            for (const std::string& name : names) {
                if (UploadOne(net, *job, name)) {
                    counts.sent++;
                    changed = true;
                } else {
                    counts.refused++;
                }
            }
        }
    }
    delete job;
    {
        std::lock_guard<std::mutex> hold(settingsLock);
        lastCounts = counts;
    }
    uploaderRunning = 0;
}

// The host part of an address, for the question shown to the user.
std::string HostOf(const std::string& address) {
    std::string host = address;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host.erase(0, scheme + 3);
    const size_t end = host.find_first_of(":/");
    if (end != std::string::npos) host.resize(end);
    return host;
}

}  // namespace

void SetANNUploadServer(const char* address, const char* caFile) {
    std::lock_guard<std::mutex> hold(settingsLock);
    uploadServer = address && *address ? address : kANNUploadServerDefault;
    uploadCAFile = caFile ? caFile : "";
}

RString GetANNUploadServer() {
    std::lock_guard<std::mutex> hold(settingsLock);
    return RString(uploadServer.c_str());
}

RString ANNUploadServerName() {
    std::lock_guard<std::mutex> hold(settingsLock);
    return RString(HostOf(uploadServer).c_str());
}

ANNUploadCounts LastANNUploadCounts() {
    std::lock_guard<std::mutex> hold(settingsLock);
    return lastCounts;
}

int ANNUploadConsented() { return PrefI(kPrefANNAgreed) != 0 && PrefI(kPrefANNDeclined) == 0 ? 1 : 0; }

int ANNUploadRunning() { return uploaderRunning.load(); }

RString ANNUploadBody(const char* fileName, const uint8_t* bytes, int64_t length, uint32_t crc) {
    std::string out;
    out.reserve(size_t(length) * 4 / 3 + size_t(length) / kBase64LineBytes + 512);
    char number[16];
    snprintf(number, sizeof number, "%08x", crc);
    out += kDelimiter;
    out += "Content-Disposition: form-data; name=\"crc\"\n\n";
    out += number;
    out += "\n";
    out += kDelimiter;
    out += "Content-Disposition: form-data; name=\"fname\"\n\n";
    out += fileName;
    out += "\n";
    out += kDelimiter;
    out += "Content-Disposition: form-data; name=\"content\"; filename=\"";
    out += fileName;
    out += "\"\nContent-Type: application/octet-stream\n\n";
    char line[4 * (kBase64LineBytes / 3) + 1];
    for (int64_t at = 0; at < length; at += kBase64LineBytes) {
        const int n = int(length - at < kBase64LineBytes ? length - at : kBase64LineBytes);
        const int chars = B64Encode(bytes + at, n, line);
        out.append(line, size_t(chars));
        out += "\n";
    }
    out += "\n";
    out += kClosing;
    return RString(out.c_str());
}

int ANNUploadConfirmed(const char* answer, int64_t encoded, uint32_t crc) {
    if (!answer) return 0;
    const char* p = answer;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    if (!isdigit(static_cast<unsigned char>(*p))) return 0;
    char* end = nullptr;
    const long long count = strtoll(p, &end, 10);
    if (end == p || (*end != ' ' && *end != '\t')) return 0;
    p = end;
    while (*p == ' ' || *p == '\t') p++;
    char digits[9] = {0};
    for (int i = 0; i < 8; i++, p++) {
        if (!isxdigit(static_cast<unsigned char>(*p))) return 0;
        digits[i] = char(tolower(static_cast<unsigned char>(*p)));
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    if (*p) return 0;
    char want[16];
    snprintf(want, sizeof want, "%08x", crc);
    return count == encoded && strcmp(digits, want) == 0 ? 1 : 0;
}

int StartANNUpload(const char* folder, int immediate) {
    if (!ANNUploadConsented()) {
        Report("Image windows are uploaded only after the user has agreed (Tracking preferences).");
        return 0;
    }
    if (uploaderRunning.load()) return 0;
    if (!folder || !*folder) return 0;
    const DWORD attributes = GetFileAttributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    auto* job = new UploadJob;
    job->folder = folder;
    {
        std::lock_guard<std::mutex> hold(settingsLock);
        job->server = uploadServer;
        job->caFile = uploadCAFile;
    }
    job->immediate = immediate ? 1 : 0;
    job->delay = ann_upload_start_delay > 0 ? ann_upload_start_delay : 0;
    immediateMode = job->immediate;
    uploaderStarted = 1;
    uploaderRunning = 1;
    if (!StartThread(ANNUploadThread, 0, job)) {
        delete job;
        uploaderRunning = 0;
        return 0;
    }
    return 1;
}

void ANNRecorder::Overall() {
    RString folder = PrefListS(kPrefFolders, kFolderANN);
    if (folder.Len() == 0) return;
    if (!PrefI(kPrefANNAgreed)) {
        if (PrefI(kPrefANNDeclined) || Driver(folder, 0) != 1) return;
        RString question;
        question.SPrintf(
            "Hi!  We notice you've done a lot of supervised tracking. Would you like to help us develop "
            "future tracking algorithms, by allowing small image windows at supervised trackers' key "
            "locations to be uploaded to a private area of %s? (You can turn this on and off via a "
            "preference in the Tracking section.)",
            static_cast<const char*>(ANNUploadServerName()));
        const int answer = ann_message_box(nullptr, question, "Corvex", kYesNoCancel | kQuestionIcon);
        if (answer == kAnswerNo) {
            SetPrefI(kPrefANNDeclined, 1);
            return;
        }
        if (answer != kAnswerYes) return;
        SetPrefI(kPrefANNAgreed, 1);
    }
    if (!ANNUploadConsented()) return;
    RString path = folder;
    Driver(path, 1);
    if (!uploaderStarted.load()) StartANNUpload(folder, 0);
}

#include "XMLAbstractionLayer/QX_XML_Fetch.h"
#include "qxfs/QXFS.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <random>
#include <string_view>

namespace Quarn {

namespace {

std::atomic<uint64_t> gMaxBytes{QX_XML_Parser::kMaxFetchBytes};
std::atomic<long> gSeconds{QX_XML_Parser::kFetchSeconds};

bool StartCurl() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return started;
}

// Receives a body, stopping the transfer once it would pass the cap.
struct Sink {
    virtual ~Sink() = default;
    virtual bool Put(const char* data, size_t size) = 0;
    uint64_t received = 0;
    uint64_t cap = 0;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (bytes > sink->cap - sink->received) return 0;  // over the cap: the transfer fails
    sink->received += bytes;
    return sink->Put(data, bytes) ? bytes : 0;
}

bool Fetch(const std::string& url, Sink& sink) {
    if (url.size() < 7 || strncasecmp(url.c_str(), "http://", 7) != 0 || !StartCurl()) return false;
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    sink.cap = gMaxBytes;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(gSeconds));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code == CURLE_OK;
}

struct StringSink : Sink {
    std::string& out;
    explicit StringSink(std::string& o) : out(o) {}
    bool Put(const char* data, size_t size) override {
        out.append(data, size);
        return true;
    }
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        size -= size_t(put);
    }
    return true;
}

struct FileSink : Sink {
    int fd;
    explicit FileSink(int f) : fd(f) {}
    bool Put(const char* data, size_t size) override { return WriteAll(fd, data, size); }
};

// A file beside the target, renamed over it once complete and synced.
class PendingFile {
public:
    explicit PendingFile(const std::string& target) : mTarget(target) {
        std::random_device random;
        mPath = target + ".part" + std::to_string(random());
        mFd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    ~PendingFile() {
        if (mFd >= 0) ::close(mFd);
        if (!mDone) ::unlink(mPath.c_str());
    }
    int Fd() const { return mFd; }
    bool Commit() {
        if (mFd < 0 || ::fsync(mFd) != 0) return false;
        const int fd = mFd;
        mFd = -1;
        if (::close(fd) != 0 || ::rename(mPath.c_str(), mTarget.c_str()) != 0) return false;
        mDone = true;
        return true;
    }

private:
    std::string mTarget, mPath;
    int mFd = -1;
    bool mDone = false;
};

}  // namespace

void QX_XML_Fetch::SetLimits(uint64_t maxBytes, long seconds) {
    gMaxBytes = maxBytes;
    gSeconds = seconds;
}
uint64_t QX_XML_Fetch::MaxBytes() { return gMaxBytes; }
long QX_XML_Fetch::Seconds() { return gSeconds; }

bool QX_XML_Fetch::ToMemory(const std::string& url, std::string& body) {
    body.clear();
    StringSink sink(body);
    if (Fetch(url, sink)) return true;
    body.clear();
    return false;
}

bool QX_XML_Fetch::ToFile(const QX_XML_InputSource& input, const std::string& path) {
    if (path.empty()) return false;
    PendingFile file(path);
    if (file.Fd() < 0) return false;
    switch (input.GetKind()) {
        case QX_XML_InputSource::kHttp: {
            FileSink sink(file.Fd());
            if (!Fetch(input.GetWhere(), sink)) return false;
            break;
        }
        case QX_XML_InputSource::kMemory:
            if (!WriteAll(file.Fd(), input.GetWhere().data(), input.GetWhere().size())) return false;
            break;
        case QX_XML_InputSource::kVirtualFile: {
            QXFS_PRIVATE_STRM* from = input.GetVirtualPath() ? qxfs_fopen(input.GetVirtualPath(), "r") : nullptr;
            if (!from) return false;
            char buffer[65536];
            bool ok = true;
            unsigned long got;
            while (ok && (got = qxfs_fread(buffer, 1, sizeof buffer, from)) > 0) ok = WriteAll(file.Fd(), buffer, got);
            ok = ok && qxfs_get_last_error(from) == 0;
            qxfs_release(from);
            if (!ok) return false;
            break;
        }
        case QX_XML_InputSource::kLocalFile: {
            const int from = ::open(input.GetWhere().c_str(), O_RDONLY | O_CLOEXEC);
            if (from < 0) return false;
            char buffer[65536];
            bool ok = true;
            for (;;) {
                const ssize_t got = ::read(from, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    ok = got == 0;
                    break;
                }
                if (!WriteAll(file.Fd(), buffer, size_t(got))) {
                    ok = false;
                    break;
                }
            }
            ::close(from);
            if (!ok) return false;
            break;
        }
    }
    return file.Commit();
}

}  // namespace Quarn

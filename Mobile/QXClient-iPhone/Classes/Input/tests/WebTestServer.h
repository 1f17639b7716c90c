#pragma once
// Pages for the web viewers' tests from a real HTTP server on loopback (Python's
// http.server on an ephemeral port of 127.0.0.1), started and stopped by its process id.
// It logs every path asked for, so a test can tell that a refused address reached nobody.
//   /color/RRGGBB   a page of one colour          /long     a page 5000 points tall
//   /never          a page that never ends        /links    links and a new window to refuse
//   /redirect-file  a redirect to file:///etc/passwd
//   /redirect-script a redirect to zvd7script:open
//   /clicks/NAME    a page that asks for /clicked/NAME at each click on it
//   /titled/NAME    a page whose title is NAME, decoded    /octet/NAME  bytes to download
//   /script-links   links, 44 points apart, to javascript:, zvd7script: and file:
//   /sized/N        a page of N bytes of paragraphs
//   anything else   a small page naming its path
// HTTPS pages come from openssl s_server -WWW on loopback with the certificates of
// tools/make-test-certs for 127.0.0.1 (TlsPageServer).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Quarn::WebTest {

inline const char* kServerScript = R"PY(
import http.server, socketserver, sys, time
log = open(sys.argv[1], 'a')
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def page(self, body, status=200, headers=()):
        data = body.encode('utf-8')
        self.send_response(status)
        self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(data)))
        self.send_header('Cache-Control', 'no-store')
        for k, v in headers: self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        log.write(self.path + '\n'); log.flush()
        p = self.path.split('?')[0]
        if p.startswith('/color/'):
            self.page('<html><body style="margin:0;background:#%s"></body></html>' % p[7:13])
        elif p.startswith('/clicks/'):
            self.page('<html><body style="margin:0;height:100vh;background:#e0e8f0">'
                      '<script>document.addEventListener("click", function () {'
                      ' fetch("/clicked/%s?" + Date.now()); });</script></body></html>' % p[8:])
        elif p == '/long':
            self.page('<html><body style="margin:0"><div style="height:5000px;background:linear-gradient(#fff,#000)">top</div></body></html>')
        elif p == '/never':
            self.send_response(200)
            self.send_header('Content-Type', 'text/html; charset=utf-8')
            self.end_headers()
            self.wfile.write(b'<html><body style="margin:0;background:#3060c0">')
            for _ in range(240):
                try:
                    self.wfile.write(b' '); self.wfile.flush()
                except Exception:
                    return
                time.sleep(0.5)
        elif p == '/links':
            rows = [('file', 'file:///etc/passwd', ''), ('script', 'zvd7script:open?file=x', ''),
                    ('mail', 'mailto:someone@example.org', ''), ('window', '/secret-window', ' target="_blank"'),
                    ('rfile', '/redirect-file', ''), ('rscript', '/redirect-script', '')]
            links = ''.join('<a id="%s" href="%s"%s style="display:block;height:40px;background:#eee;margin:2px">%s</a>'
                            % (n, h, t, n) for n, h, t in rows)
            self.page('<html><body style="margin:0">%s<iframe id="frame" src="file:///etc/passwd"></iframe></body></html>' % links)
        elif p.startswith('/titled/'):
            import urllib.parse
            self.page('<html><head><title>%s</title></head><body style="background:#f4f0e0"><h1>%s</h1></body></html>'
                      % ((urllib.parse.unquote(p[8:]),) * 2))
        elif p.startswith('/octet/'):
            data = b'\x00\x01binary' * 64
            self.send_response(200)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        elif p == '/script-links':
            rows = [('js', 'javascript:document.title="ran";fetch("/ran")'), ('app', 'zvd7script:open?file=x'),
                    ('file', 'file:///etc/hostname')]
            links = ''.join('<a id="%s" href=\'%s\' style="display:block;height:40px;background:#eee;margin:2px">%s</a>'
                            % (n, h, n) for n, h in rows)
            self.page('<html><head><title>links</title></head><body style="margin:0">%s</body></html>' % links)
        elif p.startswith('/sized/'):
            n = int(p[7:])
            head = '<html><head><title>sized</title></head><body>'
            tail = '</body></html>'
            para = '<p>Some words of a long page, one paragraph after another.</p>\n'
            body = para * ((n - len(head) - len(tail)) // len(para) + 1)
            self.page((head + body)[:n - len(tail)] + tail)
        elif p == '/redirect-file':
            self.page('', 302, [('Location', 'file:///etc/passwd')])
        elif p == '/redirect-script':
            self.page('', 302, [('Location', 'zvd7script:open?file=x')])
        else:
            self.page('<html><head><title>t</title></head><body><p id="path">%s</p></body></html>' % p)
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
# Ends with the test that started it, however that ends.
import os, threading
parent = os.getppid()
def watch():
    while os.getppid() == parent: time.sleep(0.5)
    os._exit(0)
threading.Thread(target=watch, daemon=True).start()
server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// The test X servers listen on abstract sockets only, which WebKit's page processes cannot
// reach from inside their sandbox (a network namespace of their own): the tests run the
// page processes unsandboxed. The program outside the tests keeps the sandbox on.
inline void AllowPagesToReachTheTestDisplay() { setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1); }

// The standard output of a command run to its end.
inline std::string RunCommandOutput(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += "'" + a + "' ";
    std::string out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

class PageServer {
public:
    explicit PageServer(const std::string& folder) : mFolder(folder) {}
    ~PageServer() { Stop(); }

    bool Start() {
        const std::string script = mFolder + "/pages.py", out = mFolder + "/pages.port";
        mLog = mFolder + "/pages.log";
        std::ofstream(script) << kServerScript;
        std::ofstream(mLog).close();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args{"/usr/bin/python3", script, mLog};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return false;
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(out);
            if (in >> mPort && mPort > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Stop() {
        if (mPid <= 0) return;
        kill(mPid, SIGTERM);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = 0;
    }
    std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(mPort) + path; }
    // The paths asked for so far, in order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        std::ifstream in(mLog);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::string mFolder, mLog;
    pid_t mPid = 0;
    int mPort = 0;
};

// One page over HTTPS: openssl s_server serving a folder's files, its certificate made by
// tools/make-test-certs; HostCertificate() is the host's certificate alone, for the trust
// hook of the web pages.
class TlsPageServer {
public:
    explicit TlsPageServer(const std::string& folder) : mFolder(folder + "/tls") {}
    ~TlsPageServer() { Stop(); }

    // Serves page.html holding the markup.
    bool Start(const std::string& markup) {
        const char* source = std::getenv("QX_SOURCE_DIR");
        const std::string make = std::string(source ? source : ".") + "/tools/make-test-certs";
        if (std::system(("'" + make + "' localhost '" + mFolder + "' > /dev/null 2>&1").c_str()) != 0) return false;
        {
            std::ifstream in(mFolder + "/server.pem");
            std::stringstream all;
            all << in.rdbuf();
            const std::string text = all.str(), end = "-----END CERTIFICATE-----";
            if (text.find(end) == std::string::npos) return false;
            std::ofstream(HostCertificate()) << text.substr(0, text.find(end) + end.size()) << "\n";
        }
        std::ofstream(mFolder + "/page.html") << markup;
        mPort = std::atoi(RunCommandOutput({"/usr/bin/python3", "-c",
                                            "import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); "
                                            "print(s.getsockname()[1])"})
                              .c_str());
        if (mPort <= 0) return false;
        const std::string line = "cd '" + mFolder + "' && exec openssl s_server -quiet -WWW -accept 127.0.0.1:" +
                                 std::to_string(mPort) + " -cert server.pem -pass pass:mulberry > s_server.log 2>&1";
        std::vector<std::string> args{"/bin/sh", "-c", line};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return true;
    }
    void Stop() {
        if (mPid <= 0) return;
        kill(mPid, SIGTERM);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = 0;
    }
    std::string HostCertificate() const { return mFolder + "/host-cert.pem"; }
    std::string URL() const { return "https://127.0.0.1:" + std::to_string(mPort) + "/page.html"; }

private:
    std::string mFolder;
    pid_t mPid = 0;
    int mPort = 0;
};

}  // namespace Quarn::WebTest

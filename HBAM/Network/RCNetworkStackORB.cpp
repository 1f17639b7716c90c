// The network stack's request broker: building it with its options and TLS transport,
// activating this process's remote object, dispatching incoming work, and shutting down.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "HBAM/Network/IPAddress.h"
#include "HBAM/Network/ORBConfig.h"
#include "HBAM/Network/ORBConfigCorba.h"
#include "HBAM/Network/RCNetworkStackCorba.h"
#include "HBAM/Network/RCNetworkStackServices.h"
#include "HBAM/Remote/RCLog.h"
#include "HBAM/Remote/RCMachineInfo.h"
#include "HBAM/Remote/RCSendingThread.h"

#include <omniORB4/BiDirPolicy.h>
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/sslContext.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include "Support/Files/Directory.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {


// The broker keeps pointers to the SSL settings while it runs; they live here, and are
// rewritten only while no broker runs (starting is serialised by the stack). A hosting
// broker's context presents the host certificate; the client certificate, loaded here, is
// put on each link on which this side is the caller.
struct SSLFiles {
    std::string authority;
    std::string key;
    std::string passPhrase;
    X509* clientCertificate = nullptr;
    EVP_PKEY* clientKey = nullptr;

    void DropClientKey() {
        X509_free(clientCertificate);
        EVP_PKEY_free(clientKey);
        clientCertificate = nullptr;
        clientKey = nullptr;
    }
    // Loads the certificate and the key that the pass phrase decrypts from a key file.
    bool LoadClientKey(const std::string& path) {
        DropClientKey();
        BIO* file = BIO_new_file(path.c_str(), "r");
        if (file == nullptr) return false;
        clientCertificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
        BIO_free(file);
        file = BIO_new_file(path.c_str(), "r");
        if (file == nullptr) return false;
        clientKey = PEM_read_bio_PrivateKey(file, nullptr, nullptr, const_cast<char*>(passPhrase.c_str()));
        BIO_free(file);
        ERR_clear_error();
        if (clientCertificate != nullptr && clientKey != nullptr && X509_check_private_key(clientCertificate, clientKey))
            return true;
        ERR_clear_error();
        DropClientKey();
        return false;
    }
};
// Whether the key file holds a private key that only the pass phrase opens: one stored
// in clear needs none, and one the phrase does not open is not protected by it.
bool PassPhraseProtectsKey(const std::string& path, const std::string& passPhrase) {
    auto opens = [&path](const char* phrase) {
        BIO* file = BIO_new_file(path.c_str(), "r");
        if (file == nullptr) return false;
        // A null phrase would make the library ask on the terminal: an empty one is
        // refused instead.
        EVP_PKEY* key = PEM_read_bio_PrivateKey(file, nullptr, nullptr, const_cast<char*>(phrase));
        BIO_free(file);
        ERR_clear_error();
        EVP_PKEY_free(key);
        return key != nullptr;
    };
    return !opens("") && opens(passPhrase.c_str());
}

SSLFiles& GetSSLFiles() {
    static SSLFiles files;
    return files;
}

// Whether the broker's TLS context can be made of the files: the authority's certificates,
// the key file's certificate chain and the private key the pass phrase opens, loaded as the
// broker loads them. A broker whose context fails while it starts leaves the library's start
// half done, and no broker could be built again in this process.
bool TLSFilesLoad(const SSLFiles& files) {
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    if (context == nullptr) return false;
    // The phrase as the broker gives it: never asked for on the terminal.
    SSL_CTX_set_default_passwd_cb_userdata(context, const_cast<char*>(files.passPhrase.c_str()));
    const bool loaded = SSL_CTX_load_verify_locations(context, files.authority.c_str(), nullptr) == 1 &&
                        SSL_CTX_use_certificate_chain_file(context, files.key.c_str()) == 1 &&
                        SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                        SSL_CTX_check_private_key(context) == 1;
    SSL_CTX_free(context);
    ERR_clear_error();
    return loaded;
}

// The name a guest last asked for, by the numeric address and port the broker connects
// to, so that each TLS link to a host, whichever thread opens it, checks the host's
// certificate against the name the guest meant.
std::mutex gHostNamesMutex;
std::map<std::string, std::string>& HostNames() {
    static auto* names = new std::map<std::string, std::string>;
    return *names;
}

// "address port" of a socket's peer, IPv4 reached over IPv6 written as IPv4; empty when
// it cannot be had.
std::string PeerKey(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    unsigned port = 0;
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    } else {
        return {};
    }
    return std::string(text) + " " + std::to_string(port);
}

// The same key for an address text (numeric, as the broker is given it) and a port.
std::string AddressKey(const std::string& address, unsigned port) {
    unsigned char bytes[sizeof(in6_addr)];
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1)
        ::inet_ntop(AF_INET, bytes, text, sizeof text);
    else if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1)
        ::inet_ntop(AF_INET6, bytes, text, sizeof text);
    else
        return {};
    return std::string(text) + " " + std::to_string(port);
}

bool CertificateNames(X509* certificate, const std::string& name) {
    unsigned char bytes[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, name.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, name.c_str(), bytes) == 1)
        return X509_check_ip_asc(certificate, name.c_str(), 0) == 1;
    return X509_check_host(certificate, name.c_str(), name.size(), 0, nullptr) == 1;
}

// Whether the host certificate on a link this side opened names the host: the name a
// guest asked for at the link's address, or else that address itself.
bool NamesPeerHost(SSL* ssl, X509* certificate) {
    const std::string key = PeerKey(SSL_get_fd(ssl));
    if (key.empty()) return false;
    std::string name;
    {
        std::lock_guard<std::mutex> hold(gHostNamesMutex);
        auto found = HostNames().find(key);
        if (found != HostNames().end()) name = found->second;
    }
    if (name.empty()) name = key.substr(0, key.find(' '));
    return CertificateNames(certificate, name);
}

// Beyond the chain to the authority: a host accepts only a certificate for client use, a
// guest only one for server use that names the host it called, so that a guest's
// certificate cannot pose as a host.
int VerifyPeerCertificate(int preverified, X509_STORE_CTX* store) {
    if (!preverified) return 0;
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (certificate == nullptr || ssl == nullptr) return 0;
    const bool weServe = SSL_is_server(ssl) == 1;
    const uint32_t flags = X509_get_extension_flags(certificate);
    const uint32_t usage = X509_get_extended_key_usage(certificate);
    if (!(flags & EXFLAG_XKUSAGE) || !(usage & (weServe ? XKU_SSL_CLIENT : XKU_SSL_SERVER))) {
        RemoteLog(kLogHBAMRemote, weServe ? "RCConn *refusing* TLS peer, its certificate is not for client use"
                                          : "RCConn *refusing* TLS host, its certificate is not for server use");
        X509_STORE_CTX_set_error(store, X509_V_ERR_INVALID_PURPOSE);
        return 0;
    }
    if (!weServe && !NamesPeerHost(ssl, certificate)) {
        RemoteLog(kLogHBAMRemote, "RCConn *refusing* TLS host, its certificate does not name the host asked for");
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    return 1;
}

// Puts the client certificate on a link this side opens; a link it accepts keeps the
// context's host certificate.
int ChooseCertificate(SSL* ssl, void*) {
    const SSLFiles& files = GetSSLFiles();
    if (SSL_is_server(ssl) == 1 || files.clientCertificate == nullptr || files.clientKey == nullptr) return 1;
    return SSL_use_certificate(ssl, files.clientCertificate) == 1 && SSL_use_PrivateKey(ssl, files.clientKey) == 1
               ? 1
               : 0;
}

// Whether the last request served, or the last reply read, on this thread came over TLS
// whose peer certificate verified.
thread_local bool tRequestOverVerifiedTLS = false;
thread_local bool tReplyOverVerifiedTLS = false;

// The broker's per-link peer details: TLS when the link is an SSL one and its peer
// certificate verified (the details are the full kind: see ConstructORB).
bool IsVerifiedTLS(const char* peerAddress, void* details) {
    if (peerAddress == nullptr || std::strncmp(peerAddress, "giop:ssl:", 9) != 0 || details == nullptr) return false;
    auto* peer = static_cast<sslContext::PeerDetails*>(details);
    return peer->cert() != nullptr && peer->verified();
}

CORBA::Boolean replyTLSInterceptor(omni::omniInterceptors::clientReceiveReply_T::info_T& info) {
    tReplyOverVerifiedTLS = IsVerifiedTLS(info.peeraddress(), info.peerdetails());
    return true;
}

// The peer address of the request a broker thread serves, kept under a thread key that
// the broker deletes with the thread.
struct ClientNetAddressValue : omni_thread::value_t {
    ClientNetAddress mAddress;
};
omni_thread::key_t gClientNetAddressKey = 0;
std::once_flag gClientNetAddressKeyOnce;

// The broker threads whose bodies run, counted through the thread interceptor below. The
// broker's destroy waits for its threads only so long, and returns while one still ends a
// link (its TLS session half freed); a stack that destroys its broker waits for them
// itself, so that nothing of the broker runs on once the stack has stopped.
struct BrokerThreads {
    std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
};
BrokerThreads& Threads() {
    static BrokerThreads* threads = new BrokerThreads;  // broker threads may outlive exit's destructors
    return *threads;
}
thread_local bool tBrokerThread = false;

class BrokerThreadRun {
public:
    BrokerThreadRun() {
        std::lock_guard<std::mutex> hold(Threads().mutex);
        ++Threads().running;
        tBrokerThread = true;
    }
    ~BrokerThreadRun() {
        tBrokerThread = false;
        std::lock_guard<std::mutex> hold(Threads().mutex);
        --Threads().running;
        Threads().ended.notify_all();
    }
    BrokerThreadRun(const BrokerThreadRun&) = delete;
    BrokerThreadRun& operator=(const BrokerThreadRun&) = delete;
};

// Gives each broker thread an engine thread object, so that engine locks and queues work
// on it, for as long as its body runs.
// Nothing the broker throws on its thread may end the process: it is logged, and the
// thread ends as it would have.
void threadCreateInterceptor(omni::omniInterceptors::createThread_T::info_T& info) {
    BrokerThreadRun counted;
    ExternalThread::ThreadStartCallback();
    try {
        info.run();
    } catch (CORBA::Exception& exception) {
        DumpCorbaException("RCNetworkStack broker thread", exception, "run");
    } catch (omniORB::fatalException& fatal) {
        RemoteLog(kLogHBAMRemote, std::string("RCNetworkStack broker thread ended on an internal error: ") +
                                      (fatal.errmsg() ? fatal.errmsg() : "") + " at " +
                                      (fatal.file() ? fatal.file() : "") + ":" + std::to_string(fatal.line()));
    } catch (abi::__forced_unwind&) {
        ExternalThread::ThreadStopCallback();
        throw;
    } catch (...) {
        RemoteLog(kLogHBAMRemote, "RCNetworkStack broker thread ended on an exception.");
    }
    ExternalThread::ThreadStopCallback();
}

// The number of the TLS link a request arrived on: given to the link's TLS session the
// first time a request is served on it, so that it lives and dies with the link and a
// later link never has it. 0 for a request that came over anything but TLS.
uint64_t LinkOf(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
    auto* details = static_cast<sslContext::PeerDetails*>(info.peerdetails());
    SSL* ssl = details != nullptr ? details->ssl() : nullptr;
    if (ssl == nullptr) return 0;
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (index < 0) return 0;
    static std::mutex mutex;
    static uint64_t last = 0;
    // Several broker threads may serve the first requests of one link at once.
    std::lock_guard<std::mutex> hold(mutex);
    if (void* given = SSL_get_ex_data(ssl, index)) return uint64_t(reinterpret_cast<uintptr_t>(given));
    const uint64_t link = ++last;
    if (SSL_set_ex_data(ssl, index, reinterpret_cast<void*>(uintptr_t(link))) != 1) return 0;
    return link;
}

// Records the peer address of each incoming request on the thread that serves it. An
// address too long to keep leaves nothing recorded; the request goes on either way.
CORBA::Boolean ipAddressInterceptor(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
    omni_thread* self = omni_thread::self();
    if (!self) return true;
    ClientNetAddressValue* value = static_cast<ClientNetAddressValue*>(self->get_value(gClientNetAddressKey));
    if (!value) {
        value = new ClientNetAddressValue;
        self->set_value(gClientNetAddressKey, value);
    }
    value->mAddress.SetEndpoint(info.peeraddress());
    tRequestOverVerifiedTLS = IsVerifiedTLS(info.peeraddress(), info.peerdetails());
    value->mAddress.mLink = LinkOf(info);
    return true;
}

// A default SSL file in the executable's folder.
bool DefaultFilePath(const wchar_t* name, std::string& path) {
    Directory* folder = Directory::GetDirectory(Directory::kExecutableDirectory);
    if (!folder) return false;
    UniversalPath file = folder->MakeUniversalPath(unistring(name));
    return file.GetCommandLineFormat().ConvertToStdString(path, Unicode::kEncoding_System) && !path.empty();
}

// A text handed to the broker as a C string: a NUL inside would cut it short.
bool IsCText(const std::string& text) { return text.find('\0') == std::string::npos; }

}  // namespace

std::string RCNetworkStack::MakeCorbaLocURL(const std::string& host, uint16_t port) {
    // The key is the persistent-key POA's: 0xFF, its name, 0xFF, our POA, 0, our object id.
    return "corbaloc:ssliop:1.2@" + host + ":" + std::to_string(port) + "/%ffomniINSPOA%ff" + kPOAName + "%00" +
           kObjectId;
}

Error RCNetworkStack::ConstructORB(CORBA::ORB*& orb, bool clientOnly) const {
    orb = CORBA::ORB::_nil();
    if (!clientOnly && PlatformIsPortAlreadyInUse()) return kCannotHost;

    // The listening address goes into a broker argument: only a numeric address will do.
    std::string interface;
    if (!clientOnly && !mHostingInterface.empty()) {
        in6_addr scratch;
        if (::inet_pton(AF_INET, mHostingInterface.c_str(), &scratch) == 1)
            interface = mHostingInterface;
        else if (::inet_pton(AF_INET6, mHostingInterface.c_str(), &scratch) == 1)
            interface = "[" + mHostingInterface + "]";
        if (interface.empty() || !IsCText(mHostingInterface)) {
            RemoteLog(kLogHBAMRemote, "RCNetworkStack::ConstructORB() the hosting interface is not a numeric address.");
            return kCannotHost;
        }
    }

    SSLFiles& files = GetSSLFiles();
    files.authority = mCertificateAuthorityFile;
    files.passPhrase = mKeyPassPhrase;
    std::string clientKey = mClientKeyFile;
    files.key = clientOnly ? clientKey : mKeyFile;
    if ((files.authority.empty() && !DefaultFilePath(L"root.pem", files.authority)) ||
        (files.key.empty() && !DefaultFilePath(clientOnly ? L"client.pem" : L"server.pem", files.key)) ||
        (clientKey.empty() && !DefaultFilePath(L"client.pem", clientKey)) || !IsCText(files.authority) ||
        !IsCText(files.key) || !IsCText(files.passPhrase)) {
        RemoteLog(kLogHBAMRemote, "RCNetworkStack::ConstructORB() the TLS files cannot be named.");
        return kRemoteUnavailable;
    }
    // The default pass phrase is the same everywhere: a key it protects is as good as
    // unprotected, which the host's keeper should hear of.
    mKeyUnderDefaultPassPhrase =
        files.passPhrase == kDefaultKeyPassPhrase &&
        (PassPhraseProtectsKey(files.key, files.passPhrase) || PassPhraseProtectsKey(clientKey, files.passPhrase));
    if (mKeyUnderDefaultPassPhrase)
        RemoteLog(kLogHBAMRemote, "RCNetworkStack::ConstructORB() warning: the private key is protected only by the "
                                  "default pass phrase.");
    // A host calling out presents the client certificate; without one its calls are
    // refused by hosts, and it still serves.
    if (!clientOnly && !files.LoadClientKey(clientKey))
        RemoteLog(kLogHBAMRemote, "RCNetworkStack::ConstructORB() has no client certificate for calls to hosts.");
    if (clientOnly) files.DropClientKey();
    // Refused as the broker's own failure would be (callers go on with no broker either
    // way), before anything of the broker is built.
    if (!TLSFilesLoad(files)) {
        RemoteLog(kLogHBAMRemote, "RCNetworkStack::ConstructORB() the TLS files do not load.");
        return kCannotHost;
    }
    sslContext::certificate_authority_file = files.authority.c_str();
    sslContext::certificate_authority_path = nullptr;
    sslContext::key_file = files.key.c_str();
    sslContext::key_file_password = files.passPhrase.c_str();
    // Both ends verify the peer's certificate against the authority and refuse a peer
    // that presents none.
    sslContext::verify_mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    sslContext::verify_callback = &VerifyPeerCertificate;
    // The interceptors' peer details tell whether a link's certificate verified, and
    // hand the request hook the TLS session of each link, which names the link.
    sslContext::full_peerdetails = true;

    ORBConfig config(unistring(L"quarn_omniORB.txt"));
    config.mConfigFolder = mConfigFolder;
    config.SetDefaultConfig();
    // Calls and logins go over TLS only, no plain TCP either way, whatever the
    // configuration file says.
    config.InsertFixedKeyValuePair("clientTransportRule", "* ssl,bidir");
    config.InsertFixedKeyValuePair("serverTransportRule", "*\tssl,bidir");
    // One link per peer, which carries all calls at once: a host honours a connection id
    // only on the link that made it, so no configuration file may open more.
    config.InsertFixedKeyValuePair("maxGIOPConnectionPerServer", "1");
    config.InsertKeyValuePair("maxServerThreadPerConnection", 10);
    config.InsertKeyValuePair("maxServerThreadPoolSize", 10);
    config.InsertKeyValuePair("inConScanPeriod", 30);
    config.InsertKeyValuePair("outConScanPeriod", 20);
    std::vector<std::string> arguments{"quarn"};
    config.MergeORBConfig(arguments);
    if (!clientOnly) {
        arguments.push_back("-ORBendPoint");
        arguments.push_back("giop:ssl:" + interface + ":" + std::to_string(mHostingPort));
    }
    for (const std::string& argument : arguments)
        if (!IsCText(argument)) return kRemoteUnavailable;

    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());

    Error result = 0;
    try {
        CORBA::ORB_var made = CORBA::ORB_init(argc, argv.data(), "omniORB4");
        // No session tickets after the handshake: on a bidirectional link the broker's
        // reader for calls from the peer could take such a ticket for the start of a call
        // and hold the link while the caller waits for its reply.
        if (sslContext::singleton != nullptr && sslContext::singleton->get_SSL_CTX() != nullptr) {
            SSL_CTX_set_num_tickets(sslContext::singleton->get_SSL_CTX(), 0);
            SSL_CTX_set_cert_cb(sslContext::singleton->get_SSL_CTX(), &ChooseCertificate, nullptr);
        }
        std::call_once(gClientNetAddressKeyOnce, [] { gClientNetAddressKey = omni_thread::allocate_key(); });
        // The interceptor lists outlive a destroyed broker: never register twice.
        omni::omniInterceptors* interceptors = omniORB::getInterceptors();
        interceptors->createThread.remove(threadCreateInterceptor);
        interceptors->createThread.add(threadCreateInterceptor);
        interceptors->serverReceiveRequest.remove(ipAddressInterceptor);
        interceptors->serverReceiveRequest.add(ipAddressInterceptor);
        interceptors->clientReceiveReply.remove(replyTLSInterceptor);
        interceptors->clientReceiveReply.add(replyTLSInterceptor);
        orb = made._retn();
    } catch (CORBA::SystemException& exception) {
        DumpCorbaSystemException("RCNetworkStack::ConstructORB", exception, "init");
        result = kCannotHost;
    } catch (CORBA::Exception& exception) {
        DumpCorbaException("RCNetworkStack::ConstructORB", exception, "init");
        result = kRemoteUnavailable;
    } catch (...) {
        RemoteLog(kLogHBAMRemote, "RCNetworkStack::ConstructORB() caught an exception.");
        result = -1;
    }
    return result;
}

Error RCNetworkStack::DestroyORB(CORBA::ORB* orb) {
    if (CORBA::is_nil(orb)) return 0;
    try {
        orb->destroy();
    } catch (...) {
        return -1;
    }
    // The threads the broker left still ending their work (each bounded by its call's
    // time-out) end before the broker counts as gone; the calling thread may be one.
    const size_t self = tBrokerThread ? 1 : 0;
    std::unique_lock<std::mutex> hold(Threads().mutex);
    if (!Threads().ended.wait_for(hold, std::chrono::milliseconds(kBrokerThreadsEndMilliseconds),
                                  [&] { return Threads().running <= self; })) {
        const size_t left = Threads().running - self;
        hold.unlock();
        RemoteLog(kLogHBAMRemote, "RCNetworkStack::DestroyORB() " + std::to_string(left) +
                                      " broker threads still run after the broker was destroyed.");
        return -1;
    }
    return 0;
}

size_t RCNetworkStack::RunningBrokerThreads() {
    std::lock_guard<std::mutex> hold(Threads().mutex);
    return Threads().running;
}

Error RCNetworkStack::Initialize(bool clientOnly) {
    MutexHolder hold(mStartMutex);
    return InitializeLocked(clientOnly);
}

Error RCNetworkStack::Initialize(CORBA::ORB* orb, bool clientOnly) {
    MutexHolder hold(mStartMutex);
    return InitializeLocked(orb, clientOnly);
}

bool RCNetworkStack::IsBrokerRunning() const {
    MutexHolder hold(mStartMutex);
    return mORBData != nullptr;
}

Error RCNetworkStack::InitializeLocked(bool clientOnly) {
    Error result = mState == kStateNoBroker ? kRemoteUnavailable : !mNetworkingAllowed ? kNetworkingNotAllowed : 0;
    if (mORBData || result != 0) {
        if (!clientOnly && mState == kStateClientOnly) result = kCannotHost;
        return result;
    }

    CORBA::ORB* orb = nullptr;
    bool fellBack = false;
    result = ConstructORB(orb, clientOnly);
    if (!clientOnly && result == kCannotHost) {
        result = ConstructORB(orb, true);
        fellBack = true;
        clientOnly = true;
    }
    if (result != 0) return result;

    mORBData = std::make_unique<InternalORBData>();
    mORBData->ownsBroker = true;
    result = InitializeLocked(orb, clientOnly);
    CORBA::release(orb);  // the record holds its own duplicate, or the broker is gone
    if (result != 0 && !clientOnly) {
        if (InitializeLocked(true) == 0) result = kCannotHost;
    } else if (result == 0 && fellBack) {
        result = kCannotHost;
    }
    return result;
}

Error RCNetworkStack::InitializeLocked(CORBA::ORB* orb, bool clientOnly) {
    if (CORBA::is_nil(orb)) {
        mState = kStateNoBroker;
        return kRemoteUnavailable;
    }
    if (mState == kStateNoBroker) return kRemoteUnavailable;
    mState = clientOnly ? kStateClientOnly : kStateHosting;
    if (!mORBData) {
        mORBData = std::make_unique<InternalORBData>();
        mORBData->ownsBroker = false;
    }

    Error result = 0;
    try {
        mORBData->orb = CORBA::ORB::_duplicate(orb);
        CORBA::Object_var object = orb->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var root = PortableServer::POA::_narrow(object);
        PortableServer::POAManager_var rootManager = root->the_POAManager();
        rootManager->activate();

        CORBA::PolicyList policies;
        policies.length(3);
        policies[0] = root->create_lifespan_policy(PortableServer::PERSISTENT);
        policies[1] = root->create_id_assignment_policy(PortableServer::USER_ID);
        // Made directly: through create_policy it would need the broker's dynamic library.
        policies[2] = new BiDirPolicy::BidirectionalPolicy(BiDirPolicy::BOTH);
        mORBData->poa = root->create_POA(kPOAName, PortableServer::POAManager::_nil(), policies);
        for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
        PortableServer::POAManager_var manager = mORBData->poa->the_POAManager();
        manager->activate();

        // This process's remote object, under the id its corbaloc address names; the
        // record keeps the servant's first reference.
        mORBData->services = std::make_unique<RCNetworkStackServices>(*this);
        RPO_i* servant = new RPO_i(mORBData->poa, mORBData->services.get());
        mORBData->servant = servant;
        PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(kObjectId);
        mORBData->poa->activate_object_with_id(id, servant);
        mORBData->ownReference = mORBData->poa->id_to_reference(id);
    } catch (CORBA::SystemException& exception) {
        DumpCorbaSystemException("RCNetworkStack::Initialize", exception, "_narrow");
        result = kRemoteUnavailable;
    } catch (CORBA::Exception& exception) {
        DumpCorbaException("RCNetworkStack::Initialize", exception, "_narrow");
        result = kRemoteUnavailable;
    } catch (...) {
        RemoteLog(kLogHBAMRemote, "RCNetworkStack::Initialize caught an exception.");
        result = -1;
    }

    if (result == 0) {
        if (!clientOnly) {
            std::string where = mHostingInterface.empty() ? "*" : mHostingInterface;
            RemoteLog(kLogHBAMRemote, "RCConn Listening at: " + where + ":" + std::to_string(mHostingPort));
        }
    } else {
        DropBrokerRecord(true);
    }
    return result;
}

void RCNetworkStack::DropBrokerRecord(bool destroyOwnedBroker) {
    if (!mORBData) return;
    if (destroyOwnedBroker && mORBData->ownsBroker) DestroyORB(mORBData->orb);
    if (mORBData->servant) mORBData->servant->_remove_ref();
    mORBData.reset();
}

Error RCNetworkStack::Uninitialize() {
    MutexHolder hold(mStartMutex);
    if (!mORBData) return 0;
    // A machine that no longer hosts is no longer advertised.
    if (mRegistered && mState == kStateHosting) {
        mRegistered = false;
        PlatformRegistration(false);
    }
    Error result = 0;
    try {
        // Calls made while shutting down must not hang.
        omniORB::setClientCallTimeout(10000);
        if (!CORBA::is_nil(mORBData->poa)) {
            PortableServer::POAManager_var manager = mORBData->poa->the_POAManager();
            manager->deactivate(true, true);
            mORBData->poa->destroy(true, true);
        }
        // No call is served any longer. The peers are told, and the exchanges still
        // running on sending threads end before the connections they use are deleted.
        mConnections.DisconnectAll();
        RCSendingPool::Process().WaitUntilIdle();
        mConnections.RemoveAll();
        if (mORBData->ownsBroker) {
            result = DestroyORB(mORBData->orb);
            mORBData->ownsBroker = false;
        }
    } catch (CORBA::SystemException& exception) {
        DumpCorbaSystemException("RCNetworkStack::Uninitialize", exception, "_remove_ref");
        result = -1;
    } catch (CORBA::Exception& exception) {
        DumpCorbaException("RCNetworkStack::Uninitialize", exception, "_remove_ref");
        result = -1;
    } catch (...) {
        RemoteLog(kLogHBAMRemote, "RCNetworkStack::Uninitialize() caught an exception.");
        result = -1;
    }
    DropBrokerRecord(false);
    if (ThreadGlobals* globals = Thread::sThreadGlobals.load()) globals->DeleteDeadAttachThreads();
    RCSendingPool::Process().DeleteIdleThreads();
    return result;
}

void RCNetworkStack::DisconnectAllConnections() const { mConnections.DisconnectAll(); }

RCConnection* RCNetworkStack::BindRemoteConnection(const RCNetAddress& address) {
    // Held across the bind, so that the broker cannot stop under it.
    MutexHolder hold(mStartMutex);
    if (!mORBData || CORBA::is_nil(mORBData->orb)) return nullptr;

    RCNetAddress resolved = address;
    const IPAddress parsed = IPAddress::ParseAddress(resolved.GetAddressString());
    if (parsed.GetKind() == IPAddress::kIPv6 || parsed.GetKind() == IPAddress::kIPv4Mapped)
        resolved.SetAddress(parsed.GetAddress());
    resolved.ResolveAddress();
    // Only a plain host goes into the broker address: no text of the caller may add to it.
    if (!resolved.HasValidHost()) return nullptr;

    if (!mNoConnectionReuse)
        if (RCConnection* reused = mConnections.FindOutgoing(resolved)) return reused;

    const std::string host = resolved.GetAddressString().ConvertToPlatformString();
    const std::string where = host + ":" + std::to_string(address.GetPort());
    // The host's certificate must name the host as the caller gave it.
    const std::string key = AddressKey(host, address.GetPort());
    if (!key.empty()) {
        std::lock_guard<std::mutex> names(gHostNamesMutex);
        HostNames()[key] = address.GetAddressString().ConvertToPlatformString();
    }
    RPO_var peer;
    try {
        CORBA::Object_var object = mORBData->orb->string_to_object(MakeCorbaLocURL(host, address.GetPort()).c_str());
        omniORB::setClientCallTimeout(object, RCConnection::kPeerCallTimeoutMilliseconds);
        // Unchecked: Connect is the first call, and refuses an object of another kind.
        peer = RPO::_unchecked_narrow(object);
    } catch (CORBA::SystemException& exception) {
        DumpCorbaSystemException("RCNetworkStack::BindRemoteConnection", exception, "_narrow");
    } catch (CORBA::Exception& exception) {
        DumpCorbaException("RCNetworkStack::BindRemoteConnection", exception, "_narrow");
    } catch (...) {
        RemoteLog(kLogHBAMRemote,
                  "RCNetworkStack::BindRemoteConnection caught an exception while narrowing remote object.");
    }
    if (CORBA::is_nil(peer)) return nullptr;

    RPO_var self = RPO::_narrow(mORBData->ownReference);
    CRC token;
    RCMachineInfo info;
    CORBA::ULong id = 0;
    bool verifiedTLS = false;
    try {
        omniORB::setClientCallTimeout(peer, RCConnection::kPeerCallTimeoutMilliseconds);
        RCMachineInfo local;
        RCMachineInfo::GetLocal(this, local);
        OctetSeq data;
        data.length(RCMachineInfo::kRequestLength);
        std::memset(data.get_buffer(), 0, RCMachineInfo::kRequestLength);
        if (PushMachineInfo(data, 0, local) < 0) return nullptr;
        tReplyOverVerifiedTLS = false;
        id = peer->Connect(self, data);
        verifiedTLS = tReplyOverVerifiedTLS;
        const uint32_t length = data.length();
        if (length < RCMachineInfo::kTokenLength ||
            info.Read(data.get_buffer(), length, int(RCMachineInfo::kTokenLength)) != 0) {
            // A reply this side cannot read: the host is told the connection is not used.
            RemoteLog(kLogHBAMRemote, "RCNetworkStack::BindRemoteConnection caught an exception.");
            peer->Disconnect(id);
            return nullptr;
        }
        std::memcpy(token.mBytes, data.get_buffer(), RCMachineInfo::kTokenLength);
        if (info.mProtocolVersion == RCMachineInfo::kRefusedProtocolVersion) {
            RemoteLog(kLogHBAMRemote, "RCConn *dropping* new connection, id " + std::to_string(id) +
                                          ", old protocol version 0, to: " + where);
            peer->Disconnect(id);
            return nullptr;
        }
        omniORB::setClientCallTimeout(peer, 0);
    } catch (CORBA::SystemException& exception) {
        DumpCorbaSystemException("RCNetworkStack::BindRemoteConnection", exception, "connect");
        return nullptr;
    } catch (CORBA::Exception& exception) {
        DumpCorbaException("RCNetworkStack::BindRemoteConnection", exception, "connect");
        return nullptr;
    } catch (...) {
        RemoteLog(kLogHBAMRemote, "RCNetworkStack::BindRemoteConnection caught an exception.");
        return nullptr;
    }

    auto connection = std::make_unique<RCConnection>(id, token);
    connection->mNetAddress = address;
    connection->mResolvedAddress = resolved;
    connection->SetPeerInfo(info);
    connection->mOutgoing = true;
    // What the Connect reply came over.
    connection->mVerifiedTLS = verifiedTLS;
    connection->mIdleSeconds = mIdleSeconds;
    connection->Attach(std::make_unique<RPOConnectData>(peer, self, mCallTimeoutMilliseconds));
    connection->IncrementReferenceCount();
    if (!mConnections.Add(connection.get(), resolved.GetAddressString())) {
        // Another connection is listed under the id this host issued: this one is not
        // used, and the host is told.
        connection->InternalDisconnect(true);
        connection->DecrementReferenceCount();
        return nullptr;
    }
    RemoteLog(kLogHBAMRemote, "RCConn Made new connection, id " + std::to_string(id) + " to: " + where);
    return connection.release();
}

RCTransactionMap::DispatchResult RCNetworkStack::DispatchTransaction(RCConnection& connection, uint32_t capacity,
                                                                     void* buffer, uint32_t length, bool oneWay) const {
    return mTransactionMap.DispatchTransaction(connection, capacity, buffer, length, oneWay);
}

void RCNetworkStack::StatisticsStart(const RCTransaction&) {}
void RCNetworkStack::StatisticsStop(const RCTransaction&) {}

bool RCNetworkStack::IsCurrentCallOverVerifiedTLS() { return tRequestOverVerifiedTLS; }

bool RCNetworkStack::GetCurrentClientNetAddress(ClientNetAddress& address) {
    omni_thread* self = omni_thread::self();
    if (!self) return false;
    std::call_once(gClientNetAddressKeyOnce, [] { gClientNetAddressKey = omni_thread::allocate_key(); });
    const ClientNetAddressValue* value = static_cast<ClientNetAddressValue*>(self->get_value(gClientNetAddressKey));
    if (!value) return false;
    address = value->mAddress;
    return true;
}

}  // namespace Quarn

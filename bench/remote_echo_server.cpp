// The echo server of remote_bench: a plain broker serving BenchEcho::Echo over TLS on a
// loopback port, with the same broker options and TLS settings as the network stack's
// hosting broker and nothing of ours behind it. Takes the test host's options:
//   remote_echo_server --port N --ca FILE --key FILE
// Prints "port N ready" once it serves; stops when its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>
#include <omniORB4/BiDirPolicy.h>
#include <omniORB4/sslContext.h>

#include "RemoteEcho.hh"

namespace {

class EchoServant : public POA_BenchEcho::Echo {
public:
    void Perform(CORBA::ULong, CORBA::ULong replyLength, BenchEcho::Bytes& transaction,
                 BenchEcho::Bytes_out backChannel) override {
        transaction.length(replyLength);
        backChannel = new BenchEcho::Bytes;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string port, authority, key;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") port = argv[i + 1];
        else if (option == "--ca") authority = argv[i + 1];
        else if (option == "--key") key = argv[i + 1];
    }
    if (port.empty() || authority.empty() || key.empty()) {
        std::fprintf(stderr, "usage: remote_echo_server --port N --ca FILE --key FILE\n");
        return 2;
    }
    // As the network stack sets up its broker: both ends verify the peer, the key's pass
    // phrase is the stack's default, TLS only, bidirectional links, the same thread limits
    // and scan periods, no session tickets.
    sslContext::certificate_authority_file = authority.c_str();
    sslContext::certificate_authority_path = nullptr;
    sslContext::key_file = key.c_str();
    sslContext::key_file_password = "mulberry";
    sslContext::verify_mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    std::vector<std::string> arguments{"remote_echo_server",
                                       "-ORBofferBiDirectionalGIOP", "1",
                                       "-ORBacceptBiDirectionalGIOP", "1",
                                       "-ORBclientTransportRule", "* ssl,bidir",
                                       "-ORBserverTransportRule", "*\tssl,bidir",
                                       "-ORBoneCallPerConnection", "0",
                                       "-ORBendPointPublish", "all(ipv6),all(ipv4)",
                                       "-ORBmaxServerThreadPerConnection", "10",
                                       "-ORBmaxServerThreadPoolSize", "10",
                                       "-ORBinConScanPeriod", "30",
                                       "-ORBoutConScanPeriod", "20",
                                       "-ORBendPoint", "giop:ssl:127.0.0.1:" + port};
    std::vector<char*> argvORB;
    for (std::string& argument : arguments) argvORB.push_back(argument.data());
    argvORB.push_back(nullptr);
    int argcORB = int(arguments.size());
    try {
        CORBA::ORB_var orb = CORBA::ORB_init(argcORB, argvORB.data(), "omniORB4");
        if (sslContext::singleton != nullptr && sslContext::singleton->get_SSL_CTX() != nullptr)
            SSL_CTX_set_num_tickets(sslContext::singleton->get_SSL_CTX(), 0);
        CORBA::Object_var object = orb->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var root = PortableServer::POA::_narrow(object);
        PortableServer::POAManager_var rootManager = root->the_POAManager();
        rootManager->activate();
        CORBA::PolicyList policies;
        policies.length(3);
        policies[0] = root->create_lifespan_policy(PortableServer::PERSISTENT);
        policies[1] = root->create_id_assignment_policy(PortableServer::USER_ID);
        policies[2] = new BiDirPolicy::BidirectionalPolicy(BiDirPolicy::BOTH);
        PortableServer::POA_var poa = root->create_POA("EchoPOA", PortableServer::POAManager::_nil(), policies);
        PortableServer::POAManager_var manager = poa->the_POAManager();
        manager->activate();
        EchoServant* servant = new EchoServant;
        PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId("Echo");
        poa->activate_object_with_id(id, servant);
        servant->_remove_ref();
        std::printf("port %s ready\n", port.c_str());
        std::fflush(stdout);
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        orb->destroy();
    } catch (CORBA::Exception& exception) {
        std::fprintf(stderr, "remote_echo_server: %s\n", exception._name());
        return 1;
    }
    return 0;
}

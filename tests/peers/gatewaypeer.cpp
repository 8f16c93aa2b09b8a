// A telemetry gateway for tests, built from the launcher's own schema.
//
//   gatewaypeer --cert <pem> --key <pem> [--port <n>] [--refuse]
//
// Listens with TLS on 127.0.0.1 (port 0 picks a free one) and reports on
// standard output, one line each, flushed:
//   PORT <n>
//   STREAM <stream> <number of auth headers> <hex of the first header's value>
//   EVENT <stream> <hex of the serialised orvan_launcher.Event>
//   BREAKING <stream>, BROKE <stream>        a stream broken on request
//   HALFCLOSE <stream> <count> / CANCELLED <stream> <count>
//   REFUSED <stream>
//   ENDED <stream> <status code>             last line of every stream, 0 is OK
// Commands on standard input, each answered "OK": "break <n> <ms>" breaks
// the next stream that opens after its n-th message, <ms> after reading it;
// "status <code>" answers the next stream that opens with that status code
// once the client has sent everything. "quit" stops the server.
#include "orvan_launcher/gateway.grpc.pb.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::mutex outputMutex;

void report(const std::string &line)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::cout << line << std::endl;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    return text.empty() ? "-" : text;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
}

class Gateway final : public orvan_launcher::gateway::GatewayService::Service
{
public:
    explicit Gateway(bool refuse)
        : m_refuse(refuse)
    {
    }

    void breakNext(int after, int delayMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_breakAfter = after;
        m_breakDelayMs = delayMs;
    }

    void failNext(int code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failCode = code;
    }

    grpc::Status PublishEvent(grpc::ServerContext *context, grpc::ServerReader<orvan_launcher::Event> *reader,
                              orvan_launcher::gateway::DefaultResponse *response) override
    {
        int stream = 0;
        const grpc::Status status = serve(context, reader, response, &stream);
        report("ENDED " + std::to_string(stream) + " " + std::to_string(int(status.error_code())));
        return status;
    }

private:

    grpc::Status serve(grpc::ServerContext *context, grpc::ServerReader<orvan_launcher::Event> *reader,
                       orvan_launcher::gateway::DefaultResponse *response, int *streamNumber)
    {
        int stream = 0;
        int breakAfter = -1;
        int breakDelayMs = 0;
        int failCode = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stream = *streamNumber = ++m_streams;
            std::swap(breakAfter, m_breakAfter);
            std::swap(failCode, m_failCode);
            breakDelayMs = m_breakDelayMs;
        }
        const auto &metadata = context->client_metadata();
        const auto tickets = metadata.equal_range("x-custom-auth-ticket");
        int count = 0;
        std::string first;
        for (auto it = tickets.first; it != tickets.second; ++it) {
            if (count++ == 0)
                first.assign(it->second.data(), it->second.size());
        }
        report("STREAM " + std::to_string(stream) + " " + std::to_string(count) + " " + hex(first));
        if (m_refuse) {
            report("REFUSED " + std::to_string(stream));
            return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "refused by the test gateway");
        }
        orvan_launcher::Event event;
        int received = 0;
        while (reader->Read(&event)) {
            ++received;
            report("EVENT " + std::to_string(stream) + " " + hex(event.SerializeAsString()));
            if (received == breakAfter) {
                report("BREAKING " + std::to_string(stream));
                std::this_thread::sleep_for(std::chrono::milliseconds(breakDelayMs));
                report("BROKE " + std::to_string(stream));
                return grpc::Status(grpc::StatusCode::ABORTED, "broken by the test gateway");
            }
        }
        report(std::string(context->IsCancelled() ? "CANCELLED " : "HALFCLOSE ") + std::to_string(stream) + " "
               + std::to_string(received));
        if (failCode != 0)
            return grpc::Status(grpc::StatusCode(failCode), "failed by the test gateway");
        response->set_message("ok");
        return grpc::Status::OK;
    }

    const bool m_refuse;
    std::mutex m_mutex;
    int m_streams = 0;
    int m_breakAfter = -1;
    int m_breakDelayMs = 0;
    int m_failCode = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    std::string cert, key;
    int port = 0;
    bool refuse = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cert" && i + 1 < argc)
            cert = argv[++i];
        else if (arg == "--key" && i + 1 < argc)
            key = argv[++i];
        else if (arg == "--port" && i + 1 < argc)
            port = std::stoi(argv[++i]);
        else if (arg == "--refuse")
            refuse = true;
    }
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({ readFile(key), readFile(cert) });

    Gateway service(refuse);
    grpc::ServerBuilder builder;
    int selected = 0;
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::SslServerCredentials(options), &selected);
    // Small, fixed flow-control windows: a large message is only accepted
    // as fast as the gateway reads, so a stream broken after n messages
    // fails the client's next write.
    builder.AddChannelArgument("grpc.http2.bdp_probe", 0);
    builder.AddChannelArgument("grpc.http2.lookahead_bytes", 65535);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || selected == 0) {
        std::cerr << "cannot listen" << std::endl;
        return 1;
    }
    report("PORT " + std::to_string(selected));

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream command(line);
        std::string word;
        command >> word;
        if (word == "break") {
            int after = 0, delayMs = 0;
            command >> after >> delayMs;
            service.breakNext(after, delayMs);
            report("OK");
        } else if (word == "status") {
            int code = 0;
            command >> code;
            service.failNext(code);
            report("OK");
        } else if (word == "quit") {
            break;
        }
    }
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
    return 0;
}

// bench_bare_window: the window baseline. A bare Qt Widgets window of Deskhand's size with one
// label: what any Qt Widgets program costs to start, to keep resident and to idle. With
// --stream it also holds one gRPC channel with an open message stream to the relay (the memory
// baseline of a signed-in program), and prints "ready" once the relay has greeted the stream.
//
//   bench_bare_window [--stream HOST:PORT --token TOKEN]
#include <grpcpp/grpcpp.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "messenger.grpc.pb.h"

namespace {

// One open stream, read on its own thread until the process ends.
class OpenStream {
public:
    OpenStream(const std::string& relay, const std::string& token)
        : m_channel(grpc::CreateChannel(relay, grpc::SslCredentials({}))),
          m_stub(veltra::messenger::MessengerService::NewStub(m_channel)) {
        m_context.AddMetadata("authorization", token);
        m_context.AddMetadata("hostname", "bench-window");
        m_stream = m_stub->Stream(&m_context);
        m_reader = std::thread([this] {
            veltra::messenger::InboundMessage in;
            while (m_stream->Read(&in)) {
                if (!m_greeted.exchange(true)) {
                    std::cout << "ready" << std::endl;
                }
            }
            m_stream->Finish();
        });
    }
    ~OpenStream() {
        m_context.TryCancel();
        m_reader.join();
    }

private:
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<veltra::messenger::MessengerService::Stub> m_stub;
    grpc::ClientContext m_context;
    std::unique_ptr<grpc::ClientReaderWriter<veltra::messenger::OutboundMessage,
                                             veltra::messenger::InboundMessage>>
        m_stream;
    std::atomic<bool> m_greeted{false};
    std::thread m_reader;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BenchWindow"));
    std::string relay, token;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--stream")) {
            relay = args[i + 1].toStdString();
        } else if (args[i] == QLatin1String("--token")) {
            token = args[i + 1].toStdString();
        }
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bench window"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A bare Qt Widgets window")));
    window.resize(480, 640);
    window.show();
    std::unique_ptr<OpenStream> stream;
    if (!relay.empty()) {
        stream = std::make_unique<OpenStream>(relay, token);
    } else {
        std::cout << "ready" << std::endl;
    }
    return QApplication::exec();
}

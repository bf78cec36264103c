#pragma once

// A listener that only counts the connections made to it and closes each at
// once: the proof that nothing was sent to an address a client must refuse.
// It runs on the thread that made it; connections made while that thread is
// busy are counted once its event loop runs again (connections()).

#include <QHostAddress>
#include <QString>
#include <QTcpServer>

namespace tunwick::testing {

class ConnectionCounter
{
public:
    // Listens on address at a free port; is_listening() says whether it could.
    explicit ConnectionCounter(const QHostAddress &address);

    bool is_listening() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }

    // The connections made so far, after letting the thread's events run.
    int connections();

private:
    QTcpServer _server;
    int _connections = 0;
};

} // namespace tunwick::testing

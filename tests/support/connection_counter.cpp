#include "support/connection_counter.h"

#include <QCoreApplication>
#include <QTcpSocket>

namespace tunwick::testing {

ConnectionCounter::ConnectionCounter(const QHostAddress &address)
{
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            ++_connections;
            socket->abort();
            socket->deleteLater();
        }
    });
    _server.listen(address);
}

int ConnectionCounter::connections()
{
    QCoreApplication::processEvents();
    // Whatever waits in the listen queue is taken (and counted) now.
    while (_server.waitForNewConnection(0)) { }
    return _connections;
}

} // namespace tunwick::testing

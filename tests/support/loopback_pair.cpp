/*
 * Connects a client to a short-lived loopback listener from a single thread and hands back both
 * ends.
 */
#include "support/loopback_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

LoopbackPair connect_loopback_pair(int client_receive_buffer) {
    LoopbackPair pair;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so bind picks a free one; getsockname then writes it into address,
    // where connect finds it.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    pair.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client_receive_buffer > 0)
        ::setsockopt(pair.client, SOL_SOCKET, SO_RCVBUF, &client_receive_buffer, sizeof client_receive_buffer);
    // The listen queue completes the connection, so connect returns before accept4 is called and
    // one thread is enough.
    if (::connect(pair.client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    pair.server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (pair.server < 0) std::abort();
    ::close(listener);
    return pair;
}

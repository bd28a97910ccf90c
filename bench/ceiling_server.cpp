// The ceiling of connection-per-request on this machine: an epoll server that answers every
// connection with one fixed 200 response, logs nothing and closes. Each thread has its own
// SO_REUSEPORT listener and epoll set, so threads never contend for a connection.
//
// Usage: ambrelle_ceiling PORT [THREADS]   (THREADS defaults to the number of cores)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const char response[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n";

int open_listener(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4096) != 0) {
        close(fd);
        return -1;
    }
    // Connections come out of accept with their request already there, so most are answered
    // at once without ever entering the epoll set.
    int defer_seconds = 5;
    setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    return fd;
}

// Reads what the client sent; answers once the header block has ended (or the buffer is full).
// False when the request is not complete yet and the connection must wait in the epoll set.
bool try_answer(int fd) {
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n > 0 && !memmem(buffer, static_cast<size_t>(n), "\r\n\r\n", 4) && !memmem(buffer, static_cast<size_t>(n), "\n\n", 2) &&
        n < static_cast<ssize_t>(sizeof buffer))
        return false;
    if (n > 0) {
        ssize_t taken = recv(fd, buffer, static_cast<size_t>(n), 0);
        (void)taken;
        ssize_t ignored = send(fd, response, sizeof response - 1, MSG_NOSIGNAL);
        (void)ignored;
    }
    close(fd);
    return true;
}

void serve_readable(int epoll_fd, int fd) {
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            // A request fits in one read here; the end of the header block is all we wait for.
            if (memmem(buffer, static_cast<size_t>(n), "\r\n\r\n", 4) || memmem(buffer, static_cast<size_t>(n), "\n\n", 2) ||
                n == static_cast<ssize_t>(sizeof buffer)) {
                ssize_t ignored = send(fd, response, sizeof response - 1, MSG_NOSIGNAL);
                (void)ignored;
                break;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // wait for more
        break;
    }
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
}

void run_loop(int port) {
    int listener = open_listener(port);
    if (listener < 0) {
        perror("listen");
        exit(1);
    }
    int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listener, &event);
    epoll_event events[256];
    for (;;) {
        int count = epoll_wait(epoll_fd, events, 256, -1);
        for (int i = 0; i < count; ++i) {
            int fd = events[i].data.fd;
            if (fd != listener) {
                serve_readable(epoll_fd, fd);
                continue;
            }
            for (;;) {
                int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (client < 0) break;
                if (try_answer(client)) continue;
                epoll_event client_event{};
                client_event.events = EPOLLIN | EPOLLRDHUP;
                client_event.data.fd = client;
                epoll_ctl(epoll_fd, EPOLL_CTL_ADD, client, &client_event);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT [THREADS]\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]);
    int threads = argc > 2 ? atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
    if (threads < 1) threads = 1;
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(run_loop, port);
    run_loop(port);
}

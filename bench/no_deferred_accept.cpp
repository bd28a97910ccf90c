// Preloaded into the server by the load benchmark (run.py --no-deferred-accept): setting
// TCP_DEFER_ACCEPT on a socket succeeds without doing anything, so connections are accepted as soon
// as they are made, before their request arrives, and every one of them goes through the head
// collector. That is the path of clients the deferred accept cannot hold back (syncookies, or a
// request sent after a pause), which loopback clients would otherwise never take.
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

extern "C" int setsockopt(int s, int level, int name, const void* value, socklen_t length) {
    using Real = int (*)(int, int, int, const void*, socklen_t);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "setsockopt"));
    if (level == IPPROTO_TCP && name == TCP_DEFER_ACCEPT) return 0;
    return real(s, level, name, value, length);
}

#include "platform/terminal_input.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

// The terminal settings to put back if a signal ends the program while echo is off. Only the
// single thread of a command-line run reads a secret, so one saved copy is enough.
static struct termios saved_terminal;
static volatile sig_atomic_t echo_is_off = 0;

static void restore_and_reraise(int signal_number) {
    if (echo_is_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

static long read_line(char* buffer, size_t capacity) {
    size_t length = 0;
    bool too_long = false;
    for (;;) {
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            buffer[length] = 0;
            if (length == 0 && !too_long) return -1;
            break;
        }
        if (c == '\n') break;
        if (length + 1 < capacity) buffer[length++] = c;
        else too_long = true;
    }
    if (length > 0 && buffer[length - 1] == '\r') --length;
    buffer[length] = 0;
    if (too_long) {
        wipe_secret(buffer, capacity);
        return -2;
    }
    return static_cast<long>(length);
}

long read_secret_line(const char* prompt, char* buffer, size_t capacity) {
    if (capacity == 0) return -2;
    buffer[0] = 0;
    struct termios current;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &current) != 0) return read_line(buffer, capacity);

    ssize_t ignored = write(STDERR_FILENO, prompt, std::strlen(prompt));
    (void)ignored;
    saved_terminal = current;
    struct sigaction handler {}, old_int{}, old_term{}, old_hup{}, old_quit{};
    handler.sa_handler = restore_and_reraise;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGINT, &handler, &old_int);
    sigaction(SIGTERM, &handler, &old_term);
    sigaction(SIGHUP, &handler, &old_hup);
    sigaction(SIGQUIT, &handler, &old_quit);
    current.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    current.c_lflag |= ECHONL;
    echo_is_off = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &current);

    long result = read_line(buffer, capacity);

    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    echo_is_off = 0;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}

void wipe_secret(void* data, size_t n) { explicit_bzero(data, n); }

long read_answer_line(const char* prompt, char* buffer, size_t capacity) {
    if (capacity == 0) return -2;
    buffer[0] = 0;
    if (isatty(STDIN_FILENO)) {
        ssize_t ignored = write(STDERR_FILENO, prompt, std::strlen(prompt));
        (void)ignored;
    }
    return read_line(buffer, capacity);
}

// ambrelle-directory: the directory service of the Ambrelle Network.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "directory/admin_commands.h"
#include "directory/directory_service.h"
#include "directory/http_front.h"
#include "directory/start_checks.h"
#include "platform/private_files.h"
#include "platform/process_limits.h"
#include "platform/shutdown_signals.h"

static const char usage[] =
    "usage: ambrelle-directory [--config FILE] [--port N] [--listen ADDRESS] [--database DB]\n"
    "                          [--key-file FILE] [--help-dir DIR] [--port-file FILE] [--set NAME=VALUE]\n"
    "                          [list | remove NAME | disable NAME | enable NAME | purge | backup FILE |\n"
    "                           restore FILE]\n"
    "Without a command it serves the directory until SIGTERM or SIGINT. DB is a SQLite file path\n"
    "(or sqlite:PATH) or postgresql://... / postgres:CONNINFO. See docs/directory.md.\n";

// Guards stop_requested, which the signal callback sets and main waits for.
static std::mutex stop_mutex;
static std::condition_variable stop_signal;
static bool stop_requested = false;

static void on_shutdown_signal(int) {
    // Setting the flag under the mutex keeps the wake-up from falling between main's check of the
    // flag and its sleep.
    std::lock_guard<std::mutex> lock(stop_mutex);
    stop_requested = true;
    stop_signal.notify_all();
}

int main(int argc, char** argv) {
    DirectoryConfig config;
    DirectoryCommand command;
    std::string error;
    if (!parse_directory_command_line(argc, argv, &config, &command, &error)) {
        std::fprintf(stderr, "ambrelle-directory: %s\n%s", error.c_str(), usage);
        return 2;
    }
    if (command.name == "help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!command.name.empty()) return run_admin_command(config, command);

    // Before any thread: a write at the file-size limit fails instead of ending the service, and
    // every descriptor the system allows is there for connections.
    prepare_process_limits();
    make_new_files_private();
    if (!start_member_crypto()) {
        std::fprintf(stderr, "ambrelle-directory: the crypto library cannot start\n");
        return 1;
    }
    DirectoryService service(config);
    std::string key_path = service_key_path(config);
    bool key_created = false;
    if (!load_or_create_service_key(key_path, &service.key, &key_created, &error)) {
        std::fprintf(stderr, "ambrelle-directory: %s\n", error.c_str());
        return 1;
    }
    // One connection up front: a database that cannot be opened or written, or that belongs to
    // another key, stops the start with its reason.
    auto first = service.pool.take(&error);
    if (!first) {
        std::fprintf(stderr, "ambrelle-directory: database: %s\n", error.c_str());
        if (key_created) std::remove(key_path.c_str());
        return 1;
    }
    if (!check_database_at_start(*first, service.key, key_created, key_path, &error)) {
        std::fprintf(stderr, "ambrelle-directory: %s\n", error.c_str());
        // A key made by this start for a database that is not its own would be taken as the right
        // one by the next start.
        if (key_created) std::remove(key_path.c_str());
        return 1;
    }
    service.pool.give_back(std::move(first), true);
    if (!watch_shutdown_signals(&on_shutdown_signal)) {
        std::fprintf(stderr, "ambrelle-directory: cannot watch the stop signals\n");
        return 1;
    }
    int port = 0;
    HttpFront* front = start_http_front(service, &port, &error);
    if (!front) {
        std::fprintf(stderr, "ambrelle-directory: %s\n", error.c_str());
        return 1;
    }
    if (!config.port_file.empty()) {
        std::ofstream(config.port_file) << port << "\n";
    }
    std::printf("ambrelle-directory listening on %s:%d\n", config.listen_address.c_str(), port);
    std::fflush(stdout);
    {
        std::unique_lock<std::mutex> lock(stop_mutex);
        stop_signal.wait(lock, [] { return stop_requested; });
    }
    stop_http_front(front);
    std::printf("ambrelle-directory stopped\n");
    return 0;
}

#include "platform/instance_socket.h"

#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/win32/wide_text.h"

// The running copy answers on a named pipe of the user's own, the Windows form of a per-user local
// socket: its name carries the user's SID, its access list admits that user alone, and clients from
// other machines are refused.
struct InstanceListener {
    HANDLE claim = nullptr;  // the named mutex that makes this the running copy
    std::wstring name;
    std::wstring security;  // the access list, in the system's text form
    int (*handler)(int, void*) = nullptr;
    std::atomic<InstanceTextHandler> text_handler{nullptr};
    void* context = nullptr;
    std::atomic<bool> stopping{false};
};

static std::string user_sid() {
    HANDLE token = nullptr;
    std::string sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
    char buffer[256];
    DWORD size = 0;
    wchar_t* text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        sid = utf8_from_wide(text);
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

const char* instance_socket_path() {
    static std::string path = [] {
        if (const char* own = std::getenv("AMBRELLE_INSTANCE_SOCKET"); own && *own) {
            std::string name = own;
            for (char& c : name)
                if (c == '/' || c == '\\' || c == ':') c = '-';
            return "\\\\.\\pipe\\" + name;
        }
        return "\\\\.\\pipe\\Ambrelle-WebServer-" + user_sid();
    }();
    return path.c_str();
}

// A named pipe needs no folder of its own: there is nothing that can be missing.
const char* instance_socket_problem() { return ""; }

static HANDLE new_pipe_instance(InstanceListener* listener, bool first) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(listener->security.c_str(), SDDL_REVISION_1, &descriptor,
                                                             nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    DWORD mode = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE pipe = CreateNamedPipeW(listener->name.c_str(), mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                   PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, 70 * 1024, 70 * 1024, 0,
                                   descriptor ? &attributes : nullptr);
    if (descriptor) LocalFree(descriptor);
    return pipe;
}

static constexpr uint32_t longest_text = 64 * 1024;

static bool write_whole(HANDLE pipe, const void* data, size_t n) {
    DWORD put = 0;
    return n == 0 || (WriteFile(pipe, data, static_cast<DWORD>(n), &put, nullptr) && put == n);
}

static bool read_whole(HANDLE pipe, void* data, size_t n) {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!ReadFile(pipe, bytes + done, static_cast<DWORD>(n - done), &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
}

static bool receive_text(HANDLE pipe, std::string* text) {
    uint32_t length = 0;
    if (!read_whole(pipe, &length, sizeof length) || length > longest_text) return false;
    text->resize(length);
    return read_whole(pipe, text->data(), length);
}

static bool send_text(HANDLE pipe, const std::string& text) {
    uint32_t length = static_cast<uint32_t>(text.size() < longest_text ? text.size() : longest_text);
    return write_whole(pipe, &length, sizeof length) && write_whole(pipe, text.data(), length);
}

static void answer_one(std::shared_ptr<InstanceListener> listener, HANDLE pipe) {
    int32_t request = 0;
    if (read_whole(pipe, &request, sizeof request) && !listener->stopping) {
        if (request & instance_text_request) {
            std::string text, answer_text;
            if (receive_text(pipe, &text)) {
                InstanceTextHandler handler = listener->text_handler.load();
                int32_t answer = handler ? handler(request, text, &answer_text, listener->context) : 0;
                if (write_whole(pipe, &answer, sizeof answer)) send_text(pipe, answer_text);
            }
        } else {
            int32_t answer = listener->handler(request, listener->context);
            write_whole(pipe, &answer, sizeof answer);
        }
        FlushFileBuffers(pipe);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
}

static void listen_loop(std::shared_ptr<InstanceListener> listener, HANDLE pipe) {
    while (!listener->stopping) {
        bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        if (listener->stopping) break;
        HANDLE next = new_pipe_instance(listener.get(), false);
        if (connected) {
            // A request such as "shut down" waits for the whole shutdown sequence; others must not
            // queue behind it.
            std::thread(answer_one, listener, pipe).detach();
        } else {
            CloseHandle(pipe);
        }
        if (next == INVALID_HANDLE_VALUE) return;
        pipe = next;
    }
    CloseHandle(pipe);
}

static HANDLE connect_to_running(int timeout_ms) {
    std::wstring name = wide_from_utf8(instance_socket_path());
    long long waited = 0;
    for (;;) {
        HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        // Every instance busy: the running copy makes the next one at once.
        if (GetLastError() != ERROR_PIPE_BUSY || (timeout_ms >= 0 && waited >= timeout_ms)) return nullptr;
        WaitNamedPipeW(name.c_str(), 50);
        waited += 50;
    }
}

InstanceListener* claim_instance(int (*handler)(int, void*), void* context) {
    auto listener = std::make_shared<InstanceListener>();
    listener->name = wide_from_utf8(instance_socket_path());
    // Full access for this user alone, nothing for anyone else.
    std::string sid = user_sid();
    listener->security = sid.empty() ? L"D:P(A;;GA;;;OW)" : wide_from_utf8(("D:P(A;;GA;;;" + sid + ")").c_str());
    listener->handler = handler;
    listener->context = context;
    // The claim is a mutex of the session named after the pipe: it ends with the process, however
    // that ends. The pipe's first instance is a second guard where the system honours it.
    std::wstring mutex_name = L"Local\\" + listener->name.substr(listener->name.find_last_of(L'\\') + 1);
    listener->claim = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (!listener->claim) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(listener->claim);
        return nullptr;
    }
    HANDLE pipe = new_pipe_instance(listener.get(), true);
    if (pipe == INVALID_HANDLE_VALUE) {
        CloseHandle(listener->claim);
        return nullptr;
    }
    InstanceListener* handle = listener.get();
    std::thread(listen_loop, std::move(listener), pipe).detach();
    return handle;
}

void release_instance(InstanceListener* listener) {
    if (!listener) return;
    listener->stopping = true;
    CloseHandle(listener->claim);
    // The listening thread waits for a client: one that comes and goes at once ends the wait.
    HANDLE pipe = connect_to_running(200);
    if (pipe) CloseHandle(pipe);
}

bool running_instance_exists() {
    HANDLE pipe = connect_to_running(1000);
    if (!pipe) return false;
    CloseHandle(pipe);
    return true;
}

bool send_to_running_instance(int request, int* answer, int timeout_ms) {
    HANDLE pipe = connect_to_running(timeout_ms);
    if (!pipe) return false;
    int32_t value = request;
    bool ok = write_whole(pipe, &value, sizeof value) && read_whole(pipe, &value, sizeof value);
    CloseHandle(pipe);
    if (ok && answer) *answer = value;
    return ok;
}

void set_instance_text_handler(InstanceListener* listener, InstanceTextHandler handler) {
    if (listener) listener->text_handler.store(handler);
}

bool send_text_to_running_instance(int request, const std::string& text, int* answer, std::string* answer_text,
                                   int timeout_ms) {
    HANDLE pipe = connect_to_running(timeout_ms);
    if (!pipe) return false;
    int32_t value = request | instance_text_request;
    std::string reply;
    bool ok = write_whole(pipe, &value, sizeof value) && send_text(pipe, text) && read_whole(pipe, &value, sizeof value) &&
              receive_text(pipe, &reply);
    CloseHandle(pipe);
    if (ok && answer) *answer = value;
    if (ok && answer_text) *answer_text = reply;
    return ok;
}

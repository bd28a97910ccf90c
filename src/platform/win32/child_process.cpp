#include "platform/child_process.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/win32/command_line.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/winsock.h"

// Each child runs in a Job object of its own, so that ending it ends everything it started; the
// job's handle is kept here by the child's process id (the neutral record has no room for it).
static std::mutex jobs_mutex;
static std::map<int, HANDLE> jobs;

static void close_handle(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// A pipe whose `child_end` the child inherits; our end is not inherited and does not block.
static bool make_pipe(bool child_reads, HANDLE* ours, HANDLE* child_end) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 64 * 1024)) return false;
    *ours = child_reads ? write_end : read_end;
    *child_end = child_reads ? read_end : write_end;
    SetHandleInformation(*ours, HANDLE_FLAG_INHERIT, 0);
    DWORD mode = PIPE_NOWAIT;
    SetNamedPipeHandleState(*ours, &mode, nullptr, nullptr);
    return true;
}

static bool ends_with(const std::string& text, const char* suffix) {
    size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && ascii_equals_ignoring_case(text.c_str() + text.size() - n, suffix);
}

// The environment block: UTF-16 "NAME=value" texts one after the other, ended by an empty one. A
// Windows program needs SystemRoot (Winsock and much else do not start without it), so the
// system's own variables are added where the block lacks them.
static std::wstring environment_block(const char* const* envp) {
    std::wstring block;
    std::vector<std::string> names;
    for (const char* const* e = envp; e && *e; ++e) {
        std::wstring entry = wide_from_utf8(*e);
        if (entry.empty()) continue;
        block += entry;
        block += L'\0';
        const char* equals = std::char_traits<char>::find(*e, std::char_traits<char>::length(*e), '=');
        names.emplace_back(*e, equals ? static_cast<size_t>(equals - *e) : 0);
    }
    for (const char* system : {"SystemRoot", "SystemDrive", "windir", "ComSpec", "PATHEXT", "TEMP", "TMP"}) {
        bool present = false;
        for (const std::string& name : names) present = present || ascii_equals_ignoring_case(name.c_str(), system);
        if (present) continue;
        std::wstring wide_name = wide_from_utf8(system);
        wchar_t value[4096];
        DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value, 4096);
        if (length == 0 || length >= 4096) continue;
        block += wide_name + L"=" + value;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The program to start: a name without a folder is looked up in PATH, with ".exe" when it has no
// extension.
static std::wstring program_file(const char* name) {
    std::wstring wide = wide_from_utf8(name);
    if (wide.find_first_of(L"/\\:") != std::wstring::npos) {
        for (wchar_t& c : wide)
            if (c == L'/') c = L'\\';
        return wide;
    }
    wchar_t found[32768];
    DWORD length = SearchPathW(nullptr, wide.c_str(), L".exe", 32768, found, nullptr);
    return length > 0 && length < 32768 ? std::wstring(found, length) : wide;
}

int child_process_start(const char* const* argv, const char* const* envp, const char* folder, ChildProcess* child) {
    *child = ChildProcess{0, -1, -1, -1, false, -1};
    if (!argv || !argv[0]) return 0;
    std::wstring application = program_file(argv[0]);
    std::wstring command;
    std::string first = argv[0];
    if (ends_with(first, ".bat") || ends_with(first, ".cmd")) {
        // A batch file runs in cmd.exe, which reads its command line by rules of its own: "%", "!"
        // and quotes there are never taken literally, so such a text is refused, not quoted.
        for (const char* const* a = argv; *a; ++a)
            if (unsafe_for_batch_file(wide_from_utf8(*a))) return 0;
        wchar_t shell[MAX_PATH];
        UINT length = GetSystemDirectoryW(shell, MAX_PATH);
        if (length == 0 || length >= MAX_PATH - 12) return 0;
        command = L"cmd.exe /d /e:on /v:off /c \"" + quoted_argument(application);
        for (const char* const* a = argv + 1; *a; ++a) command += L" " + quoted_argument(wide_from_utf8(*a));
        command += L"\"";
        application = std::wstring(shell, length) + L"\\cmd.exe";
    } else {
        command = quoted_argument(application);
        for (const char* const* a = argv + 1; *a; ++a) command += L" " + quoted_argument(wide_from_utf8(*a));
    }

    HANDLE in_ours, in_child, out_ours, out_child, err_ours, err_child;
    if (!make_pipe(true, &in_ours, &in_child)) return 0;
    if (!make_pipe(false, &out_ours, &out_child)) {
        close_handle(in_ours);
        close_handle(in_child);
        return 0;
    }
    if (!make_pipe(false, &err_ours, &err_child)) {
        for (HANDLE h : {in_ours, in_child, out_ours, out_child}) close_handle(h);
        return 0;
    }

    // Only the three pipe ends are inherited: the listening socket and other clients' connections
    // are not the script's business.
    HANDLE inherited[3] = {in_child, out_child, err_child};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list_memory(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                            sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in_child;
    startup.StartupInfo.hStdOutput = out_child;
    startup.StartupInfo.hStdError = err_child;
    if (listed) startup.lpAttributeList = attributes;

    std::wstring environment = environment_block(envp);
    std::wstring current = folder && *folder ? long_path(folder) : std::wstring();
    // The "\\?\" form is not a current folder every program accepts.
    if (current.rfind(L"\\\\?\\", 0) == 0 && current.size() < MAX_PATH + 4 && current.rfind(L"\\\\?\\UNC\\", 0) != 0)
        current = current.substr(4);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Should the server itself end, its scripts end with it.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    PROCESS_INFORMATION process{};
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP |
                  (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    BOOL started = CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                                  environment.data(), current.empty() ? nullptr : current.c_str(),
                                  &startup.StartupInfo, &process);
    if (listed) DeleteProcThreadAttributeList(attributes);
    for (HANDLE h : {in_child, out_child, err_child}) close_handle(h);
    if (!started) {
        for (HANDLE h : {in_ours, out_ours, err_ours, job}) close_handle(h);
        return 0;
    }
    // In the job before it runs, so that nothing it starts escapes.
    if (job && !AssignProcessToJobObject(job, process.hProcess)) {
        close_handle(job);
        job = nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    child->pid = static_cast<int>(process.dwProcessId);
    child->pidfd = handle_number(process.hProcess);
    child->input = handle_number(in_ours);
    child->output = handle_number(out_ours);
    child->errors = handle_number(err_ours);
    if (job) {
        std::lock_guard lock(jobs_mutex);
        jobs[child->pid] = job;
    }
    return 1;
}

int file_is_executable(const char* path) {
    // On Windows a file runs by its extension, and .exe, .com and .bat are decided before this;
    // nothing else runs by itself.
    DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    std::string name = path;
    return ends_with(name, ".exe") || ends_with(name, ".com") ? 1 : 0;
}

int child_process_has_ended(const ChildProcess* child) {
    if (child->pid <= 0 || child->reaped || child->pidfd < 0) return 1;
    return WaitForSingleObject(number_handle(child->pidfd), 0) == WAIT_OBJECT_0 ? 1 : 0;
}

static HANDLE take_job(int pid) {
    std::lock_guard lock(jobs_mutex);
    auto it = jobs.find(pid);
    if (it == jobs.end()) return nullptr;
    HANDLE job = it->second;
    jobs.erase(it);
    return job;
}

static void end_job(ChildProcess* child) {
    // Closing the job ends whatever is still in it (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE).
    HANDLE job = take_job(child->pid);
    if (job) {
        TerminateJobObject(job, 1);
        CloseHandle(job);
    }
}

void child_process_terminate(ChildProcess* child, int grace_ms) {
    if (child->pid <= 0 || child->reaped) return;
    // Windows has no polite signal for a program without a window, so there is nothing to give
    // the grace to: the job ends the child and everything it started at once.
    (void)grace_ms;
    end_job(child);
    if (child->pidfd >= 0) {
        HANDLE process = number_handle(child->pidfd);
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
    }
    child->reaped = true;
}

void child_process_close(ChildProcess* child) {
    pipe_close(&child->input);
    pipe_close(&child->output);
    pipe_close(&child->errors);
    if (child->pidfd >= 0 && !child->reaped) WaitForSingleObject(number_handle(child->pidfd), INFINITE);
    // Helpers it left running end with the job, as a process group's would with the leader's reaping.
    if (child->pid > 0) end_job(child);
    child->reaped = true;
    pipe_close(&child->pidfd);
    child->pid = 0;
}

long pipe_read(int fd, void* data, size_t n) {
    DWORD got = 0;
    DWORD wanted = n < (1u << 30) ? static_cast<DWORD>(n) : (1u << 30);
    if (ReadFile(number_handle(fd), data, wanted, &got, nullptr)) return got == 0 && wanted > 0 ? -2 : static_cast<long>(got);
    DWORD error = GetLastError();
    if (error == ERROR_NO_DATA) return -2;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return -1;
}

long pipe_write(int fd, const void* data, size_t n) {
    DWORD put = 0;
    DWORD wanted = n < (1u << 30) ? static_cast<DWORD>(n) : (1u << 30);
    if (WriteFile(number_handle(fd), data, wanted, &put, nullptr)) return put == 0 && wanted > 0 ? -2 : static_cast<long>(put);
    // ERROR_NO_DATA on a pipe whose reader has gone.
    return -1;
}

size_t pipe_capacity(int) { return 64 * 1024; }

void pipe_close(int* fd) {
    if (*fd >= 0) CloseHandle(number_handle(*fd));
    *fd = -1;
}

int socket_wait_fd(Socket s) { return s == invalid_socket ? -1 : static_cast<int>(s); }

namespace {
enum class ItemKind { pipe, socket, process };
}

static ItemKind kind_of(int fd) {
    HANDLE h = number_handle(fd);
    if (GetFileType(h) != FILE_TYPE_PIPE) return ItemKind::process;
    int type = 0, length = sizeof type;
    if (getsockopt(static_cast<SOCKET>(static_cast<uintptr_t>(fd)), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type),
                   &length) == 0)
        return ItemKind::socket;
    return ItemKind::pipe;
}

// Anonymous pipes cannot be waited on with sockets in one call: the items are looked at in turn,
// with a short wait on the child's process (or a pause) between two looks.
int wait_for_items(WaitItem* items, int count, int timeout_ms) {
    ItemKind kinds[8];
    HANDLE process = nullptr;
    for (int i = 0; i < count && i < 8; ++i) {
        items[i].readable = items[i].writable = false;
        if (items[i].fd >= 0) kinds[i] = kind_of(items[i].fd);
        if (items[i].fd >= 0 && kinds[i] == ItemKind::process) process = number_handle(items[i].fd);
    }
    long long deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    for (int look = 0;; ++look) {
        int ready = 0;
        for (int i = 0; i < count && i < 8; ++i) {
            WaitItem& item = items[i];
            if (item.fd < 0 || (!item.want_read && !item.want_write)) continue;
            HANDLE h = number_handle(item.fd);
            if (kinds[i] == ItemKind::process) {
                if (item.want_read && WaitForSingleObject(h, 0) == WAIT_OBJECT_0) item.readable = true;
            } else if (kinds[i] == ItemKind::socket) {
                SOCKET s = static_cast<SOCKET>(static_cast<uintptr_t>(item.fd));
                short events = static_cast<short>((item.want_read ? POLLRDNORM : 0) | (item.want_write ? POLLWRNORM : 0));
                WSAPOLLFD p{s, events, 0};
                if (WSAPoll(&p, 1, 0) > 0) {
                    item.readable = item.want_read;
                    item.writable = item.want_write && (p.revents & (POLLWRNORM | POLLERR | POLLHUP));
                }
            } else {
                DWORD waiting = 0;
                // Readable: bytes wait, or the writer has gone (the read then gives the end).
                if (item.want_read && (!PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0))
                    item.readable = true;
                // Room to write cannot be asked for; after the first look it counts as there, and a
                // write that finds none says so (-2).
                if (item.want_write && look > 0) item.writable = true;
            }
            if (item.readable || item.writable) ++ready;
        }
        if (ready > 0) return ready;
        long long left = deadline < 0 ? 10 : deadline - monotonic_ms();
        if (left <= 0) return 0;
        DWORD slice = static_cast<DWORD>(left < 2 ? left : 2);
        if (process) WaitForSingleObject(process, slice);
        else Sleep(slice);
    }
}

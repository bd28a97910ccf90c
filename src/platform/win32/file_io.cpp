/*
 * Reads, sends and appends to files through Win32 handles, and compares files by what they are
 * rather than by their names. Sending opens a regular file, reads it at explicit offsets and
 * passes the bytes to a socket, either in one blocking call or in resumable steps whose progress
 * the caller keeps. Appending keeps a handle open between writes together with the path, volume
 * and file index it was opened with, and reopens when the path no longer leads to that file. The
 * path functions at the end fill a caller's buffer completely or report failure.
 */
#include "platform/file_io.h"

#include <cstring>
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/winsock.h"

// A null `status` turns this into a plain test of existence.
bool file_status(const char* path, FileStatus* status) {
    if (!path || !*path) return false;
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &info)) return false;
    if (status) {
        status->is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        status->size = status->is_folder ? 0 : (static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
        status->modified = filetime_seconds(info.ftLastWriteTime);
    }
    return true;
}

// Opened for reading while others may still write, rename and delete it; folders open too.
static HANDLE open_shared(const char* path, DWORD access) {
    return CreateFileW(long_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Access 0 is enough to query a file's details and asks for no right to its contents.
static bool identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = open_shared(path, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

// Volume serial number and file index together name a file, so two hard links to one file compare
// equal. If either path cannot be opened the answer is false.
bool same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return identity(a, &first) && identity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

static HANDLE open_file_to_read(const char* path, uint64_t length) {
    // `length` serves only to choose the caching hint; it neither limits nor checks what is read
    // later.
    DWORD hint = length > 128 * 1024 ? FILE_FLAG_SEQUENTIAL_SCAN : 0;
    HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, hint, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool file_is_readable(const char* path) {
    HANDLE h = open_file_to_read(path, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Reads at `offset` whatever the handle's file pointer says. The offset is split in halves:
// 0x100000010 becomes Offset 0x10 and OffsetHigh 1. With an explicit offset, reading at the end
// fails with ERROR_HANDLE_EOF; that counts as success with 0 bytes, so callers can tell the end
// from a real error.
static bool read_at(HANDLE file, uint64_t offset, char* buffer, DWORD wanted, DWORD* got) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    *got = 0;
    return ReadFile(file, buffer, wanted, got, &at) || GetLastError() == ERROR_HANDLE_EOF;
}

// Bytes read and sent per step: large enough that a step costs little, small enough for the stack
// of no thread.
static constexpr DWORD send_step = 256 * 1024;

// Returns the bytes that went out, so a result below the requested length means the file ended or
// the connection failed on the way. An explicit `length` is taken as given; `whole_file` means
// from `start` to the current end.
uint64_t send_file_to_socket(Socket s, const char* path, uint64_t length, uint64_t start) {
    HANDLE file = open_file_to_read(path, length);
    if (file == INVALID_HANDLE_VALUE) return 0;
    uint64_t size = length;
    if (size == whole_file) {
        LARGE_INTEGER bytes;
        if (!GetFileSizeEx(file, &bytes)) {
            CloseHandle(file);
            return 0;
        }
        size = static_cast<uint64_t>(bytes.QuadPart);
        // A start past the end gives 0 instead of wrapping around: size 1000 with start 1200 sends
        // nothing.
        size = start < size ? size - start : 0;
    }
    // Small files get a buffer of their own size. A 600 KiB file goes in steps of 256, 256 and 88
    // KiB.
    std::string buffer(size < send_step ? static_cast<size_t>(size) : send_step, '\0');
    uint64_t total = 0;
    while (total < size) {
        uint64_t left = size - total;
        DWORD wanted = left < send_step ? static_cast<DWORD>(left) : send_step, got = 0;
        // 0 read: the file ended early (it was truncated meanwhile).
        if (!read_at(file, start + total, buffer.data(), wanted, &got) || got == 0) break;
        long sent = socket_send_all(s, buffer.data(), got);
        // The part of a step that did go out is counted before the short send ends the loop.
        if (sent > 0) total += static_cast<uint64_t>(sent);
        if (sent < static_cast<long>(got)) break;
    }
    CloseHandle(file);
    return total;
}

// The caller owns the opened file and gives it back through close_file_for_sending.
int open_file_for_sending(const char* path, uint64_t length) {
    return handle_number(open_file_to_read(path, length));
}

void close_file_for_sending(int file) {
    if (file >= 0) CloseHandle(number_handle(file));
}

long read_file_part(int file, void* data, size_t n, uint64_t offset) {
    // The cap keeps the count inside a DWORD and a positive 32-bit long, so one call may return
    // less than `n`. A result of 0 is the end of the file, -1 a failure.
    DWORD wanted = n < 0x40000000 ? static_cast<DWORD>(n) : 0x40000000, got = 0;
    if (!read_at(number_handle(file), offset, static_cast<char*>(data), wanted, &got)) return -1;
    return static_cast<long>(got);
}

// `offset` and `left` carry the progress from call to call. With 150 KiB left, if the socket takes
// 64 KiB and then 20 KiB of the next step, `offset` grows by 84 KiB, `left` falls to 66 KiB and
// 86016 is returned. They may also have moved in a call that ends with -1.
long send_file_part_nowait(Socket s, int file, uint64_t* offset, uint64_t* left) {
    // Each step sends what the socket's buffer takes now; the socket is non-blocking, so a send
    // takes part of a step or nothing, and the part not taken is read again next time.
    char buffer[64 * 1024];
    uint64_t total = 0;
    while (*left > 0) {
        DWORD wanted = *left < sizeof buffer ? static_cast<DWORD>(*left) : static_cast<DWORD>(sizeof buffer), got = 0;
        if (!read_at(number_handle(file), *offset, buffer, wanted, &got)) return -1;
        // The file ended while bytes were still owed, so waiting would not help.
        if (got == 0) return -1;
        int sent = ::send(system_socket(s), buffer, static_cast<int>(got), 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) break;
            return -1;
        }
        *offset += static_cast<uint64_t>(sent);
        *left -= static_cast<uint64_t>(sent);
        total += static_cast<uint64_t>(sent);
        // A short send means the socket's buffer is full; another try now would most likely just
        // block.
        if (static_cast<DWORD>(sent) < got) break;
    }
    // Separates "nothing fitted yet" from 0, which is the answer when nothing was left to send.
    if (total == 0 && *left > 0) return would_block_send;
    return static_cast<long>(total);
}

// The fields of `file` are filled in only after each check has passed, so a failure leaves it as
// it was. A path that does not fit with its null is refused, since a shortened one would never
// match in append_file_write.
static bool open_for_appending(AppendFile* file, const char* path) {
    size_t length = std::strlen(path);
    if (length >= sizeof file->path) return false;
    // Appending, and shared for deleting and renaming: another program may move the log away.
    HANDLE h = CreateFileW(long_path(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        return false;
    }
    file->fd = handle_number(h);
    file->device = info.dwVolumeSerialNumber;
    file->inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    std::memcpy(file->path, path, length + 1);
    return true;
}

// `opened` separates a file that could not be opened from a write that stopped short; both may
// return 0. A negative `fd` means nothing is open, so a new AppendFile must start that way.
size_t append_file_write(AppendFile* file, const char* path, const char* data, size_t n, bool* opened) {
    *opened = false;
    if (file->fd >= 0) {
        BY_HANDLE_FILE_INFORMATION info;
        // After a rename or deletion the path names another file or none. The old handle is then
        // closed, and the reopening below creates the file if needed.
        bool same = std::strcmp(file->path, path) == 0 && identity(path, &info) &&
                    info.dwVolumeSerialNumber == file->device &&
                    (static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == file->inode;
        if (!same) append_file_close(file);
    }
    if (file->fd < 0 && !open_for_appending(file, path)) return 0;
    *opened = true;
    size_t done = 0;
    while (done < n) {
        DWORD step = n - done < (1u << 30) ? static_cast<DWORD>(n - done) : (1u << 30), written = 0;
        if (!WriteFile(number_handle(file->fd), data + done, step, &written, nullptr) || written == 0) break;
        done += written;
    }
    return done;
}

// Resetting `fd` makes a second call harmless and lets the next write open afresh.
void append_file_close(AppendFile* file) {
    if (file->fd >= 0) CloseHandle(number_handle(file->fd));
    file->fd = -1;
    file->path[0] = '\0';
}

// Copies the text with its null or not at all: a capacity of 10 takes at most 9 bytes.
static bool put(const std::string& text, char* buffer, size_t capacity) {
    if (text.empty() || text.size() >= capacity) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool program_file_path(char* buffer, size_t capacity) {
    if (capacity == 0) return false;
    std::wstring wide(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    // A result as large as the buffer means the path was cut off.
    if (length == 0 || length >= wide.size()) return false;
    wide.resize(length);
    return put(program_path_from_wide(wide.c_str()), buffer, capacity);
}

// The path must exist, since the answer comes from an open handle; links on the way are resolved
// to their targets.
bool absolute_path(const char* path, char* buffer, size_t capacity) {
    HANDLE h = open_shared(path, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::wstring wide(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(h, wide.data(), static_cast<DWORD>(wide.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    // For a buffer that is too small the call returns the size it needs, which this test also
    // catches.
    if (length == 0 || length >= wide.size()) return false;
    wide.resize(length);
    return put(program_path_from_wide(wide.c_str()), buffer, capacity);
}

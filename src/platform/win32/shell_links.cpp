/*
 * Writes a Windows shortcut file through the shell's COM object, taking UTF-8 paths with "/" and
 * handing them on as wide text with "\". The target's path also supplies the working folder and
 * the icon.
 */
#include "platform/shell_links.h"

#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

#include <string>

#include "platform/win32/wide_text.h"

bool shortcuts_are_shell_links() { return true; }

static std::wstring system_path(const char* path) {
    std::wstring text = wide_from_utf8(path);
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    return text;
}

bool write_shell_link(const char* path, const char* target, const char* arguments, const char* description) {
    // The calling thread may have COM already (the desktop's thread has it, single-threaded).
    HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = false;
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        std::wstring program = system_path(target);
        // "C:\web\server.exe" gives "C:\web\". Without a backslash, npos + 1 wraps to 0 and the
        // folder is empty.
        std::wstring folder = program.substr(0, program.find_last_of(L'\\') + 1);
        link->SetPath(program.c_str());
        link->SetArguments(wide_from_utf8(arguments ? arguments : "").c_str());
        link->SetWorkingDirectory(folder.c_str());
        link->SetDescription(wide_from_utf8(description ? description : "").c_str());
        link->SetIconLocation(program.c_str(), 0);
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            ok = SUCCEEDED(file->Save(system_path(path).c_str(), TRUE));
            file->Release();
        }
        link->Release();
    }
    // S_FALSE, COM already started in this mode, is a success too and needs its CoUninitialize. A
    // thread in the other mode gives a failure code: COM still works there, but there is nothing
    // to undo.
    if (SUCCEEDED(started)) CoUninitialize();
    return ok;
}

// Hostile (Windows): effOpen starts a helper program that outlives the
// plug-in unless something ends it, and hands it every handle it may inherit.
#include <windows.h>

#include <string>

#include "faulty.h"

namespace {

// lingering_helper.exe, beside this library.
std::wstring helperPath() {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&helperPath), &self);
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"lingering_helper.exe";
}

}  // namespace

class StartsHelper : public PassThrough {
public:
    using PassThrough::PassThrough;
    void open() override {
        std::wstring line = L"\"" + helperPath() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
};

OSTREL_PLUGIN_ENTRY(StartsHelper)

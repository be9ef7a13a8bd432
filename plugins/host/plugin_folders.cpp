/*
 * Lists the folders to search for plug-ins as device paths, and turns such paths back into host
 * form for display. The user's folder is read from the environment on each call and is left out
 * when no absolute base is set.
 */
#include "plugins/host/plugin_folders.h"

#include "support/text.h"

#include <cstdlib>

#ifndef ORBIMUX_PLUGINS_FROM_BIN
#define ORBIMUX_PLUGINS_FROM_BIN "../lib/orbimux/plugins"
#endif

namespace {

// "/a/b" -> "\Host\a\b"
std::wstring DeviceOfHost(const std::string &hostPath) {
    std::wstring path = L"\\Host" + support::WideFromUtf8(hostPath);
    for (wchar_t &c : path)
        if (c == L'/')
            c = L'\\';
    // The first 5 characters are "\Host" itself, so "/" ends as "\Host" and "/a/" as "\Host\a".
    while (path.size() > 5 && path.back() == L'\\')
        path.pop_back();
    return path;
}

std::string UserPluginFolder() {
    const char *data = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored, and HOME is tried instead.
    if (data && data[0] == '/')
        return std::string(data) + "/orbimux/plugins";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/orbimux/plugins";
    return "";
}

} // namespace

std::vector<std::wstring> PluginFolders(const std::wstring &programFolder) {
    std::vector<std::wstring> folders{programFolder};
    std::wstring installed =
        programFolder + L"\\" + support::WideFromUtf8(ORBIMUX_PLUGINS_FROM_BIN);
    for (wchar_t &c : installed)
        if (c == L'/')
            c = L'\\';
    folders.push_back(installed);
    std::string user = UserPluginFolder();
    if (!user.empty())
        folders.push_back(DeviceOfHost(user));
    return folders;
}

std::string ShownPath(const std::wstring &devicePath) {
    std::wstring path = devicePath;
    bool host = path.compare(0, 6, L"\\Host\\") == 0;
    if (host) {
        // Dropping 5 of the 6 matched characters keeps the backslash that becomes the leading '/'.
        path.erase(0, 5);
        for (wchar_t &c : path)
            if (c == L'\\')
                c = L'/';
    }
    return support::Utf8FromWide(path);
}

// Where the host looks for plug-ins, in order: the program's own folder (which keeps working
// for a tree built or unpacked anywhere), the installed plug-in folder beside the program's
// bin/ (<prefix>/lib/orbimux/plugins), and the user's folder,
// $XDG_DATA_HOME/orbimux/plugins (default ~/.local/share/orbimux/plugins).
#pragma once

#include <string>
#include <vector>

// Device paths without a trailing backslash; programFolder is one too ("\Host\usr\bin").
std::vector<std::wstring> PluginFolders(const std::wstring &programFolder);

// A device path as the user knows it: "\Host\usr\lib\x.dll" is "/usr/lib/x.dll"; other
// paths are shown as they are.
std::string ShownPath(const std::wstring &devicePath);

// Registry set-up and inspection for the dialog tests: entries of "Drivers\Active" with
// their driver keys, written directly (no device manager needed), and the profile's values
// in the order they were first written.
#pragma once

#include <platform/types.h>

#include <string>
#include <vector>

namespace uitest {

// HKLM\Drivers\Active\<activeName> with "Key" = driverPath (REG_SZ), and the driver key
// HKLM\<driverPath> with the values given (an empty prefix or name is left out; index or
// order -1 too).
void WriteActiveEntry(const std::wstring &activeName, const std::wstring &driverPath,
                      const std::wstring &prefix, int index, int order,
                      const std::wstring &friendlyName);
// Writes a DWORD or text value under HKLM\<path>, creating the key.
void WriteMachineDword(const std::wstring &path, const std::wstring &name, DWORD value);
void WriteMachineText(const std::wstring &path, const std::wstring &name,
                      const std::wstring &value);

// Names of the values of the profile section "global", in the order of their creation.
std::vector<std::wstring> ProfileValueOrder();
// A value of section "global" (fallback when missing).
int ProfileInt(const wchar_t *key, int fallback);
std::wstring ProfileText(const wchar_t *key, const wchar_t *fallback);

} // namespace uitest

// The daemon's log: one line on standard error per event, prefixed "devmgr: ".
#pragma once

namespace devmgr {

void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace devmgr

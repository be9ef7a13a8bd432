// bench_bridges --versus-gpsd: the daemon's TCP bridge against gpsd's own relay, client
// count by client count, for two streams (see versus_gpsd.cpp).
#pragma once

namespace relaybench {

// Runs the whole table, `seconds` per row, and prints it; the process's exit status. Only the
// rows of onlyClients clients when it is not 0, of the stream onlyStream names when not null
// ("cycles", "singles").
int VersusGpsd(int seconds, int onlyClients, const char *onlyStream);

} // namespace relaybench

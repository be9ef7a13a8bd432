// bench_bridges --profiles: what a profile costs a daemon bridge (see profile_bench.cpp).
#pragma once

namespace relaybench {

// Runs every profile `runs` times over, `seconds` each, with `clients` clients, and prints
// the table; the process's exit status.
int ProfileBench(int seconds, int clients, int runs);

} // namespace relaybench

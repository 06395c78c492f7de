// On the embedded runtime the frame path is measured by bridge_bench.cpp alone; nothing to add.
#include "bench_registry.hpp"

namespace kivfld::bench {

void RegisterRuntimeBenchmarks() {}

}  // namespace kivfld::bench

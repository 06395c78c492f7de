// The benchmark program: registers every family, records the machine, runs what the flags select.
#include <benchmark/benchmark.h>

#include "bench_registry.hpp"
#include "foundation/text_utf8.hpp"

int main(int argc, char** argv) {
    namespace utf8 = zul::text::utf8;
    // Context added here appears in the header of each report, naming the UTF-8 kernel, compiler
    // and build behind the numbers.
    benchmark::AddCustomContext("utf8_kernel", utf8::KernelFor(utf8::ActiveKernel()).name);
    benchmark::AddCustomContext("compiler", __VERSION__);
    benchmark::AddCustomContext("build", KIVFLD_BENCH_BUILD);
    kivfld::bench::RegisterConversionBenchmarks();
    kivfld::bench::RegisterBridgeBenchmarks();
    kivfld::bench::RegisterRuntimeBenchmarks();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it recognises from argv; any arguments still left are reported
    // and end the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The benchmark families, registered at start-up so that their inputs are made once.
#pragma once

namespace kivfld::bench {

/// conv/...: text conversions against memcpy and iconv (conversion_bench.cpp).
void RegisterConversionBenchmarks();
/// list/..., frame/..., handle/...: the list conversion, the frame path and handle copies
/// (bridge_bench.cpp).
void RegisterBridgeBenchmarks();
/// frame_dotnet/...: the frame path into a .NET receiver beside its hand-written floor
/// (dotnet_bench.cpp; nothing on the embedded runtime).
void RegisterRuntimeBenchmarks();

}  // namespace kivfld::bench

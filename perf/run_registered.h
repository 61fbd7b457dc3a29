// The end of both benchmark programs' main: Google Benchmark's own argument
// handling, then every benchmark registered so far.
#pragma once

#include <benchmark/benchmark.h>

namespace perf {

// 2 for an argument neither the program nor the library knows, else 0.
inline int Bench_RunRegistered(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace perf

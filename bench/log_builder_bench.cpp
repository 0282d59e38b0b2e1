/*
 * Measures the time and heap allocations of one log_builder call, first with no log function set
 * and then with a sink that counts its calls, so the gap between the two shows what building and
 * handing over a message costs.
 */
#include <benchmark/benchmark.h>

#include "bench/malloc_counter.h"
#include "logging/logging_route.h"

namespace {

void sink(logging_level, void* context, const char*, const char* message, logging_tag_list,
          const logging_metadata* metadata) {
  benchmark::DoNotOptimize(message);
  benchmark::DoNotOptimize(metadata);
  ++*static_cast<size_t*>(context);
}

void run(benchmark::State& state, logging_setup setup) {
  const logging_tag_list tags = create_tags(1, "PRP", nullptr);
  const size_t start = kavri_bench::heap_allocations();
  for (auto _ : state)
    log_builder(setup, LOGGING_LEVEL_ERROR, tags, nullptr, "prp_deserialize.cpp", "prp_deserialize_version", 321,
                "%s (%08x)", "PRP_ERROR_INVALID_DATA", 4u);
  kavri_bench::report_allocations(state, start);
}

void BM_LogBuilderNullFunction(benchmark::State& state) { run(state, logging_setup{nullptr, nullptr, "PRP", nullptr}); }

void BM_LogBuilderRealFunction(benchmark::State& state) {
  size_t calls = 0;
  run(state, logging_setup{sink, nullptr, "PRP", &calls});
  // Every iteration logs once, so the counts must agree; a route that dropped messages would
  // otherwise just look fast.
  if (calls != static_cast<size_t>(state.iterations())) state.SkipWithError("log function not called every time");
}

BENCHMARK(BM_LogBuilderNullFunction);
BENCHMARK(BM_LogBuilderRealFunction);

}  // namespace

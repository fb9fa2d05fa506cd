// The benchmark program's entry point. It runs the benchmarks as Google
// Benchmark's own main does (same flags, same display) but exits non-zero
// when a run reported an error (State::SkipWithError), naming each, or when
// the filter matched no benchmark: the smoke run of every benchmark then
// fails instead of passing over a broken one.

#include <bench/bench_scale.h>
#include <benchmark/benchmark.h>

#if defined(QRV_BENCH_EXPECT_SANITIZED) && !defined(QRV_BENCH_SANITIZED)
#error "a sanitizer build that bench_scale.h does not recognise: the benchmarks would run at full size"
#endif

#include <cstdio>
#include <string>
#include <vector>

namespace {

//! Shows every report through the display reporter the flags chose, and
//! keeps the runs that reported an error.
class ErrorRecorder : public benchmark::BenchmarkReporter
{
public:
    explicit ErrorRecorder(benchmark::BenchmarkReporter& display) : m_display(display) {}

    bool ReportContext(const Context& context) override { return m_display.ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) m_errors.push_back(run.benchmark_name() + ": " + run.error_message);
        }
        m_display.ReportRuns(runs);
    }

    void Finalize() override { m_display.Finalize(); }

    const std::vector<std::string>& Errors() const { return m_errors; }

private:
    benchmark::BenchmarkReporter& m_display;
    std::vector<std::string> m_errors;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The library keeps the display reporter for the process's lifetime.
    ErrorRecorder recorder(*benchmark::CreateDefaultDisplayReporter());
    const size_t matched = benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    if (matched == 0) {
        std::fprintf(stderr, "no benchmark matches the filter\n");
        return 1;
    }
    if (!recorder.Errors().empty()) {
        std::fprintf(stderr, "%zu benchmark run(s) reported an error:\n", recorder.Errors().size());
        for (const std::string& error : recorder.Errors()) std::fprintf(stderr, "  %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The cost of a log line written to a file, of a line with no output, of a
// disabled category, and of composing a message.
#include <logging.h>
#include <tinyformat.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Points the process logger at a fresh file in a temporary directory for the
// length of one benchmark, then returns it to buffering and removes the file.
class ScopedFileLogger
{
public:
    explicit ScopedFileLogger(bool to_file)
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_bench_logging_%%%%-%%%%-%%%%");
        fs::create_directories(m_dir);
        BCLog::Logger& logger = LogInstance();
        logger.DisconnectTestLogger();
        logger.m_print_to_console = false;
        logger.m_print_to_file = to_file;
        logger.m_file_path = m_dir / "debug.log";
        m_ok = logger.StartLogging();
    }
    ~ScopedFileLogger()
    {
        BCLog::Logger& logger = LogInstance();
        logger.DisconnectTestLogger();
        logger.m_print_to_file = false;
        logger.m_file_path.clear();
        fs::remove_all(m_dir);
    }
    bool ok() const { return m_ok; }

private:
    fs::path m_dir;
    bool m_ok{false};
};

void LogPrintfToFile(benchmark::State& state)
{
    ScopedFileLogger scoped(/*to_file=*/true);
    if (!scoped.ok()) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        LogPrintf("%s: block %d accepted, %s\n", "ProcessBlock", ++i, "0000000000000000000abcdef");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogPrintfToFile);

void LogPrintfNoOutput(benchmark::State& state)
{
    ScopedFileLogger scoped(/*to_file=*/false);
    int i = 0;
    for (auto _ : state) {
        LogPrintf("%s: block %d accepted, %s\n", "ProcessBlock", ++i, "0000000000000000000abcdef");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogPrintfNoOutput);

void LogPrintDisabledCategory(benchmark::State& state)
{
    ScopedFileLogger scoped(/*to_file=*/true);
    LogInstance().DisableCategory(BCLog::NET);
    int i = 0;
    for (auto _ : state) {
        LogPrint(BCLog::NET, "%s: peer=%d %s\n", "ProcessMessage", ++i, std::string("ignored"));
    }
    benchmark::DoNotOptimize(i);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogPrintDisabledCategory);

void TinyformatFormat(benchmark::State& state)
{
    const std::string name = "UpdateTip";
    int height = 0;
    for (auto _ : state) {
        std::string s = tinyformat::format("%s: new best=%s height=%d log2_work=%.8f tx=%lu\n", name,
                                           "00000000000000000001a2b3c4d5e6f7", ++height, 93.123456789, 12345678UL);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TinyformatFormat);

} // namespace

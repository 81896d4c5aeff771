// A stand-in for the interpreter in the Run tests. It sleeps for
// FAKE_QN_SLEEP_MS milliseconds (default 0) and, when FAKE_QN_LOG is set,
// writes there its argument count, its first argument, whether that file
// existed, and the file's bytes; after the sleep it appends "done". With
// FAKE_QN_OUTPUT_BYTES it first writes that many blanks to its standard
// output and error, more than a pipe holds; with FAKE_QN_READ_STDIN it reads
// its standard input to the end, as a script waiting for input would.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

int main(int argc, char** argv)
{
    if (const char* log = std::getenv("FAKE_QN_LOG")) {
        std::ofstream out(log, std::ios::binary);
        out << argc - 1 << '\n' << (argc > 1 ? argv[1] : "") << '\n';
        std::ifstream script(argc > 1 ? argv[1] : "", std::ios::binary);
        out << (script ? "exists" : "missing") << '\n';
        out << std::string(std::istreambuf_iterator<char>(script), {});
    }
    if (const char* output = std::getenv("FAKE_QN_OUTPUT_BYTES")) {
        const std::string blanks(std::size_t(std::atol(output)), ' ');
        std::fwrite(blanks.data(), 1, blanks.size(), stdout);
        std::fwrite(blanks.data(), 1, blanks.size(), stderr);
        std::fflush(stdout);
    }
    if (std::getenv("FAKE_QN_READ_STDIN"))
        while (std::fgetc(stdin) != EOF) { }
    const char* sleep = std::getenv("FAKE_QN_SLEEP_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep ? std::atol(sleep) : 0));
    if (const char* log = std::getenv("FAKE_QN_LOG"))
        std::ofstream(log, std::ios::binary | std::ios::app) << "\ndone";
    return 0;
}

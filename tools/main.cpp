// quorvane: the two-sample and k-sample Cramer-von Mises tests from the command line.
// Parses the command line, runs the command and prints its answer; the
// statistics and the choice of method are the library's.
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "cli_error.h"
#include "commands.h"
#include "library_call.h"
#include "options.h"
#include "sample_reader.h"

namespace qvcli {
namespace {

int write_stdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quorvane: write error: %s\n", std::strerror(errno));
        return 2;
    }
    return 0;
}

int run(int argc, char** argv) {
    command_line cl;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) throw usage_error("missing command");
    if (args[0] == "help") return write_stdout(cl.app.help());
    if (!args[0].empty() && args[0][0] == '-') {
        // Only --help and --version stand before a command.
        const std::vector<std::string> global = normalise_arguments(args, {{"help", false}, {"version", false}});
        for (const std::string& a : global) {
            if (a == "--help" || a == "-h") return write_stdout(cl.app.help());
            if (a == "--version") return write_stdout(version_text);
        }
        throw usage_error("missing command before " + quote_token(args[0]));
    }
    CLI::App* command = cl.find_command(args[0]);
    if (command == nullptr) throw usage_error("unknown command " + quote_token(args[0]));
    try {
        cl.parse(command, normalise_arguments({args.begin() + 1, args.end()}, long_options(command)));
    } catch (const CLI::CallForHelp&) {
        return write_stdout(command->help());
    }
    const settings& s = cl.values;
    if (s.version) return write_stdout(version_text);
    command_output out;
    if (command == cl.test)
        out = run_test(s);
    else if (command == cl.pvalue)
        out = run_pvalue(s);
    else if (command == cl.critical)
        out = run_critical(s);
    else
        out = run_plot(s);
    const int written = write_stdout(out.text);
    return written != 0 ? written : out.exit_status;
}

}  // namespace
}  // namespace qvcli

int main(int argc, char** argv) {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // A tabulation frees and allocates large arrays; keeping freed memory in
    // the heap instead of returning it to the system spares page faults and
    // zeroing. This process does nothing else, so holding the peak is harmless.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
#endif
    try {
        return qvcli::run(argc, argv);
    } catch (const qvcli::interrupted&) {
        std::fprintf(stderr, "quorvane: interrupted\n");
        return qvcli::exit_interrupted;
    } catch (const qvcli::usage_error& e) {
        std::fprintf(stderr, "quorvane: %s\nquorvane: try 'quorvane --help' for more information\n", e.what());
    } catch (const qvcli::cli_error& e) {
        std::fprintf(stderr, "quorvane: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quorvane: memory exhausted\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane: %s\n", e.what());
    }
    return 2;
}

// Running the built program in a scratch directory, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct run_result {
    int status;          // exit status, or 128 + signal
    std::string output;  // everything the program wrote to standard output
    std::string errors;  // everything it wrote to standard error
};

struct run_options {
    std::string working_directory;  // empty: the current one
    long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, -1 for none (SIGXFSZ ignored)
    bool stdin_null = true;         // standard input from /dev/null
};

// Runs `program` with `arguments` (argv[0] is `program`), waits for it.
// With TIMCONV_TEST_WRAPPER set, the program runs under that command.
run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const run_options& options = {});

// A new empty directory under the system's temporary directory.
std::string make_scratch_directory();

// Removes a directory tree (best effort).
void remove_tree(const std::string& path);

// Whether files without a name can be made in the folder `path` (Linux's
// O_TMPFILE, on most local file systems; never on Windows).
bool has_unnamed_files(const std::string& path);

// Copies the built program into `directory` (outputs go next to it) and
// returns the copy's path.
std::string install_program(const std::string& directory);

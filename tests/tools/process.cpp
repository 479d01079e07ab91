/*
 * Runs a program as a child process and collects its output, errors and exit status; the other
 * functions prepare and clear the folders such runs work in. The parent reads standard output to
 * its end, then waits for the child, and only then reads the errors.
 */
#include "tools/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const run_options& options) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    // Standard error goes to a file, read once the program has ended, so
    // that neither stream can block the other.
    char errors_path[] = "/tmp/timconv-stderr-XXXXXX";
    int errors_file = mkstemp(errors_path);
    if (errors_file < 0) throw std::runtime_error("mkstemp failed");
    // The name goes at once, but the file lives on while a descriptor is open, so nothing is left
    // behind even if the test ends early.
    unlink(errors_path);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        dup2(errors_file, STDERR_FILENO);
        // The duplicates on the standard descriptors stay open; the originals are no longer
        // needed.
        close(errors_file);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        if (options.stdin_null) {
            int null_input = open("/dev/null", O_RDONLY);
            dup2(null_input, STDIN_FILENO);
        }
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
            _exit(125);
        if (options.file_size_limit >= 0) {
            // By default a write past the limit would kill the program. With the signal ignored,
            // which lasts through exec, the write fails with an error that the program can handle.
            // The limit also holds for the errors file, but not for the pipe.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // TIMCONV_TEST_WRAPPER runs the program under another one, for
        // example "valgrind --error-exitcode=99 -q" (words split at spaces).
        std::vector<std::string> words;
        if (const char* wrapper = std::getenv("TIMCONV_TEST_WRAPPER")) {
            std::string word;
            // The closing zero counts as a separator too, so the last word is kept; the test for
            // an empty word lets several spaces in a row pass as one.
            for (const char* c = wrapper;; ++c) {
                if (*c == ' ' || *c == 0) {
                    if (!word.empty()) words.push_back(word);
                    word.clear();
                    if (*c == 0) break;
                } else {
                    word += *c;
                }
            }
        }
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // argv points into the strings of `words`, so `words` must not change from here on. execvp
        // needs the null at the end.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves without flushing the stream buffers copied
        // from the test program, which would print their contents twice.
        _exit(126);
    }
    // The parent's writing end has to be closed before reading, or the read below would never see
    // the end of the output.
    close(pipe_ends[1]);
    run_result result{0, {}, {}};
    char chunk[4096];
    ssize_t got;
    while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A death by signal is reported the way shells do it: signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Parent and child share the file's position, which the child's writing has moved to the end,
    // so it is set back first.
    lseek(errors_file, 0, SEEK_SET);
    while ((got = read(errors_file, chunk, sizeof chunk)) > 0) result.errors.append(chunk, static_cast<std::size_t>(got));
    close(errors_file);
    return result;
}

std::string make_scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "timconv-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the name of the folder made.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void remove_tree(const std::string& path) {
    // With an error code passed, a failed removal is reported there instead of thrown, so cleaning
    // up does not fail a test.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string install_program(const std::string& directory) {
    std::string copy = directory + "/timconv";
    std::filesystem::copy_file(TIMCONV_EXE, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

bool has_unnamed_files(const std::string& path) {
#ifdef O_TMPFILE
    // Asks by trying: O_TMPFILE takes a folder's path and opens a file without a name in it, which
    // is gone once closed.
    const int descriptor = open(path.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
#else
    (void)path;
    return false;
#endif
}

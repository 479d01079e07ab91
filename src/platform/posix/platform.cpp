// The POSIX side of the platform layer: a directory search with the
// Windows file search's matching rules, a terminal prompt in place of the
// open-file dialog, and the executable's path from /proc.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/posix/name_match.h"

namespace {

// The matches of the open search, sorted by name without regard to case so
// that a run is reproducible; reported one by one.
std::vector<std::string> search_matches;
std::size_t search_next = 0;
std::string search_directory;  // with its trailing '/', or empty

bool name_before(const std::string& a, const std::string& b) {
    int folded = strcasecmp(a.c_str(), b.c_str());
    return folded != 0 ? folded < 0 : a < b;
}

bool report_match(find_record* record) {
    if (search_next >= search_matches.size()) return false;
    const std::string& name = search_matches[search_next++];
    std::snprintf(record->name, sizeof record->name, "%s", name.c_str());
    // stat, not lstat: a link counts as what it points to. A link that
    // points nowhere stays a "regular" match, whose opening then fails.
    struct stat status;
    std::string path = search_directory + name;
    bool known = stat(path.c_str(), &status) == 0;
    record->is_directory = known && S_ISDIR(status.st_mode);
    record->is_special = known && !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode);
    return true;
}

bool directory_exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool find_first_file(const char* pattern, find_record* record) {
    find_close();
    const char* slash = std::strrchr(pattern, '/');
    const char* last = slash != nullptr ? slash + 1 : pattern;
    search_directory.assign(pattern, static_cast<std::size_t>(last - pattern));
    DIR* directory = opendir(search_directory.empty() ? "." : search_directory.c_str());
    if (directory == nullptr) return false;  // missing or unreadable: nothing matches
    while (dirent* entry = readdir(directory))
        if (name_matches(last, entry->d_name)) search_matches.emplace_back(entry->d_name);
    closedir(directory);
    std::sort(search_matches.begin(), search_matches.end(), name_before);
    return report_match(record);
}

bool find_next_file(find_record* record) { return report_match(record); }

void find_close() {
    search_matches.clear();
    search_next = 0;
}

bool folder_exists(const char* path) { return directory_exists(path); }

bool exists_as_non_folder(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

bool can_ask_for_file() { return isatty(STDIN_FILENO) != 0; }

bool ask_for_file(char* path, std::size_t capacity) {
    if (!can_ask_for_file()) return false;
    // The prompt goes to the terminal, never to standard output.
    std::FILE* terminal = std::fopen("/dev/tty", "w");
    if (terminal == nullptr) terminal = stderr;
    bool chosen = false;
    for (;;) {
        std::fprintf(terminal, "Game file to convert (a TIM image, packed block or archive); empty to cancel: ");
        std::fflush(terminal);
        if (std::fgets(path, static_cast<int>(capacity), stdin) == nullptr) break;
        std::size_t length = std::strlen(path);
        if (length > 0 && path[length - 1] == '\n') {
            path[--length] = 0;
        } else if (!std::feof(stdin)) {
            // Longer than the buffer: drop the rest of the line, ask again.
            int c;
            while ((c = std::fgetc(stdin)) != '\n' && c != EOF) {
            }
            std::fprintf(terminal, "The path is too long.\n");
            continue;
        }
        if (length > 0 && path[length - 1] == '\r') path[--length] = 0;
        if (length == 0) break;
        // The directory must exist; the file itself need not.
        const char* slash = std::strrchr(path, '/');
        std::string directory = slash == nullptr ? "." : std::string(path, slash - path + 1);
        if (directory_exists(directory)) {
            chosen = true;
            break;
        }
        std::fprintf(terminal, "The folder does not exist: %s\n", directory.c_str());
    }
    if (terminal != stderr) std::fclose(terminal);
    if (!chosen) path[0] = 0;
    return chosen;
}

bool executable_path(char* path, std::size_t capacity, const char* argv0) {
    ssize_t length = readlink("/proc/self/exe", path, capacity);
    if (length >= 0) {
        if (static_cast<std::size_t>(length) >= capacity) return false;
        path[length] = 0;
        return true;
    }
    if (std::strlen(argv0) >= capacity) return false;
    std::strcpy(path, argv0);
    return true;
}

bool is_path_separator(char c) { return c == '/'; }

bool is_lead_byte(char) { return false; }

void upper_case_pattern(char* pattern) {
    char* slash = std::strrchr(pattern, '/');
    for (char* c = slash != nullptr ? slash + 1 : pattern; *c != 0; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 0x20);
}

const char path_separator = '/';
const bool file_names_ignore_case = false;

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

// "メモリが足りません。" in UTF-8.
const char* const out_of_memory_message =
    "\xe3\x83\xa1\xe3\x83\xa2\xe3\x83\xaa\xe3\x81\x8c\xe8\xb6\xb3\xe3\x82\x8a\xe3\x81\xbe"
    "\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82\n";

namespace {

int last_error = 0;

// The temporary file that an interrupt removes; armed only while the name
// is complete, since the handler may run between any two instructions.
char interrupt_path[path_capacity];
volatile std::sig_atomic_t interrupt_armed = 0;

extern "C" void remove_and_end(int signal_number) {
    if (interrupt_armed) unlink(interrupt_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

std::FILE* create_new_file(const char* path) {
    int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        last_error = errno;
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        last_error = errno;
        close(descriptor);
        unlink(path);
    }
    return stream;
}

#ifdef O_TMPFILE
namespace {

// How an unnamed file gets its name: by its descriptor alone (AT_EMPTY_PATH,
// which the kernel allows a process with CAP_DAC_READ_SEARCH and, since
// Linux 6.10, the process that opened the file), else through its entry in
// /proc, which costs a walk through /proc each time. Found out by the first
// file that is named.
enum naming_way { way_unknown, way_descriptor, way_proc };
naming_way naming = way_unknown;

// Whether /proc shows this process's descriptors, asked once.
int proc_descriptors = -1;

void proc_path(char* path, std::size_t capacity, int descriptor) {
    std::snprintf(path, capacity, "/proc/self/fd/%d", descriptor);
}

}  // namespace

std::FILE* create_unnamed_file(const char* folder) {
    int descriptor = open(folder[0] != 0 ? folder : ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        last_error = errno;
        return nullptr;
    }
    // Without /proc a file could not be named as every user can name it
    // (see link_file): then none is made.
    if (proc_descriptors < 0) {
        char self[48];
        proc_path(self, sizeof self, descriptor);
        proc_descriptors = access(self, F_OK) == 0 ? 1 : 0;
    }
    std::FILE* stream = proc_descriptors != 0 ? fdopen(descriptor, "wb") : nullptr;
    if (stream == nullptr) {
        last_error = proc_descriptors != 0 ? errno : ENOENT;
        close(descriptor);
    }
    return stream;
}

bool link_file(std::FILE* file, const char* path) {
    // linkat gives a file opened with O_TMPFILE its first name; it never
    // replaces what stands at `path` (EEXIST), link or not.
    if (naming != way_proc) {
        if (linkat(fileno(file), "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) {
            naming = way_descriptor;
            return true;
        }
        // Refused before `path` was looked at: ENOENT without the right
        // (EPERM or EINVAL on some kernels). Any other error is the name's.
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) {
            last_error = errno;
            naming = way_descriptor;
            return false;
        }
        naming = way_proc;
    }
    char self[48];
    proc_path(self, sizeof self, fileno(file));
    if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
    last_error = errno;
    return false;
}

void name_files_through_proc(bool only) { naming = only ? way_proc : way_unknown; }
#else
std::FILE* create_unnamed_file(const char* /*folder*/) { return nullptr; }

void name_files_through_proc(bool /*only*/) {}

bool link_file(std::FILE* /*file*/, const char* /*path*/) {
    last_error = ENOSYS;
    return false;
}
#endif

bool last_error_is_existing() { return last_error == EEXIST; }

bool replace_file(const char* from, const char* to) {
    if (std::rename(from, to) == 0) return true;
    last_error = errno;
    return false;
}

const char* system_error_text() { return std::strerror(last_error); }

bool last_error_is_permission() {
    return last_error == EACCES || last_error == EPERM || last_error == EROFS;
}

void remove_on_interrupt(const char* path) {
    static bool installed = false;
    interrupt_armed = 0;
    if (path == nullptr) return;
    if (!installed) {
        // A signal the parent set to be ignored stays ignored.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
            if (std::signal(signal_number, remove_and_end) == SIG_IGN) std::signal(signal_number, SIG_IGN);
        installed = true;
    }
    std::snprintf(interrupt_path, sizeof interrupt_path, "%s", path);
    interrupt_armed = 1;
}

bool same_file(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

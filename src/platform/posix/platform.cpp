// The POSIX side of the platform layer: a directory search with the
// Windows file search's matching rules, a terminal prompt in place of the
// open-file dialog, and the executable's path from /proc.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/name_match.h"

namespace {

std::int64_t folder_read_count = 0;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

char fold(char c) { return is_lower(c) ? static_cast<char>(c - 0x20) : c; }

// Names compared without regard to case, as the search matches them.
int compare_folded(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(fold(*a));
        unsigned char y = static_cast<unsigned char>(fold(*b));
        if (x != y || x == 0) return x - y;
    }
}

// The order of the matches: without regard to case, then by bytes, so that
// a run is reproducible.
bool name_before(const char* a, const char* b) {
    int folded = compare_folded(a, b);
    return folded != 0 ? folded < 0 : std::strcmp(a, b) < 0;
}

const char* name_at(const folder_listing& listing, std::size_t k) {
    return pool_text(listing.names, listing.places[k]);
}

void add_name(folder_listing& listing, const char* name) {
    listing.places.push_back(add_to_pool(listing.names, name, std::strlen(name)));
}

// Reads the entries of `directory` ("" for the current one) whose names
// match `pattern` (all of them when it is null) into `into`, in the order
// of the matches, over what its pool holds from `from` on; with
// `folder_record`, the directory goes first into the pool, at the place
// given there. False, with `into` as it was, when it cannot be read.
bool read_folder(const char* directory, const char* pattern, folder_listing& into, std::uint32_t from,
                 std::uint32_t* folder_record) {
    DIR* folder = opendir(directory[0] != 0 ? directory : ".");
    if (folder == nullptr) return false;  // missing or unreadable: nothing matches
    ++folder_read_count;
    into.filled = false;
    cut_pool(into.names, from);
    into.places.clear();
    if (folder_record != nullptr) *folder_record = add_to_pool(into.names, directory, std::strlen(directory));
    while (dirent* entry = readdir(folder))
        if (pattern == nullptr || name_matches(pattern, entry->d_name)) add_name(into, entry->d_name);
    closedir(folder);
    const name_pool& names = into.names;
    std::sort(into.places.begin(), into.places.end(), [&names](std::uint32_t a, std::uint32_t b) {
        return name_before(pool_text(names, a), pool_text(names, b));
    });
    return true;
}

// The matches of patterns. Their names stay in the pool of `pattern_matches`
// for the rest of the process once one of them is kept (keep_listed_name),
// so that the outputs of a run refer to their inputs' names instead of
// copying them; a listing none of whose names is kept is read over by the
// next pattern. Each listing begins with a record of its directory part:
// `listing_starts` holds their places, in the pool's order.
folder_listing pattern_matches;
std::vector<std::uint32_t> listing_starts;
bool latest_kept = true;  // the latest listing stays (true also when there is none to read over)

// The one name that a look-up found (find_named_file).
folder_listing named_match;

// The open search: its directory (with its trailing '/', or empty), and the
// names it reports, those from `search_next` to `search_end` of `reported`:
// the matches of a pattern, the one name looked up, or a run of a folder's
// listing.
char search_directory[path_capacity];
const folder_listing* reported = &pattern_matches;
std::size_t search_next = 0;
std::size_t search_end = 0;

// Starts the search in the directory part of `path`; its last component.
const char* open_search(const char* path) {
    find_close();
    const char* slash = std::strrchr(path, '/');
    const char* last = slash != nullptr ? slash + 1 : path;
    std::size_t length = std::min(static_cast<std::size_t>(last - path), sizeof search_directory - 1);
    std::memcpy(search_directory, path, length);
    search_directory[length] = 0;
    return last;
}

bool report_match(find_record* record) {
    if (search_next >= search_end) return false;
    record->place = reported == &pattern_matches ? reported->places[search_next] : 0;
    const char* name = name_at(*reported, search_next++);
    std::snprintf(record->name, sizeof record->name, "%s", name);
    // stat, not lstat: a link counts as what it points to. A link that
    // points nowhere stays a "regular" match, whose opening then fails.
    char path[2 * path_capacity];
    std::snprintf(path, sizeof path, "%s%s", search_directory, name);
    struct stat status;
    bool known = stat(path, &status) == 0;
    record->is_directory = known && S_ISDIR(status.st_mode);
    record->is_special = known && !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode);
    return true;
}

// Whether the folder holds an entry at `path` (a link that points nowhere
// included), as reading the folder would show it.
bool entry_exists(const char* path) {
    struct stat status;
    return lstat(path, &status) == 0;
}

// Copies `path` (shorter than path_capacity) into `other` with the ASCII
// letters of its last component `name` in the other case: upper case when
// it holds a lower-case letter, else lower case. False when the name holds
// no letter, so that no other name can match it.
bool in_other_case(const char* path, const char* name, char (&other)[path_capacity]) {
    bool lower = false;
    bool letters = false;
    for (const char* c = name; *c != 0; ++c) {
        lower = lower || is_lower(*c);
        letters = letters || is_lower(*c) || is_upper(*c);
    }
    if (!letters) return false;
    std::snprintf(other, sizeof other, "%s", path);
    for (char* c = other + (name - path); *c != 0; ++c) {
        if (lower && is_lower(*c)) *c = static_cast<char>(*c - 0x20);
        if (!lower && is_upper(*c)) *c = static_cast<char>(*c + 0x20);
    }
    return true;
}

bool directory_exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool find_first_file(const char* pattern, find_record* record) {
    const char* last = open_search(pattern);
    std::uint32_t from = pool_end(pattern_matches.names);
    if (!latest_kept) from = listing_starts.back();  // read over the latest listing
    std::uint32_t start = 0;
    if (!read_folder(search_directory, last, pattern_matches, from, &start)) return false;
    if (!latest_kept) listing_starts.pop_back();
    listing_starts.push_back(start);
    latest_kept = false;
    reported = &pattern_matches;
    search_end = pattern_matches.places.size();
    return report_match(record);
}

const char* listed_name(std::uint32_t place) { return pool_text(pattern_matches.names, place); }

const char* listed_folder(std::uint32_t place) {
    return pool_text(pattern_matches.names,
                     *(std::upper_bound(listing_starts.begin(), listing_starts.end(), place) - 1));
}

void keep_listed_name(std::uint32_t place) {
    if (!listing_starts.empty() && place >= listing_starts.back()) latest_kept = true;
}

bool find_named_file(const char* path, folder_listing& listing, find_record* record) {
    const char* name = open_search(path);
    if (*name == 0) return false;
    char other[path_capacity];
    const bool letters = in_other_case(path, name, other);
    if (entry_exists(path) && (!letters || !entry_exists(other))) {
        // The name as given, and none in the other case beside it: no
        // other entry can match.
        cut_pool(named_match.names, 1);
        named_match.places.clear();
        add_name(named_match, name);
        reported = &named_match;
        search_end = 1;
        return report_match(record);
    }
    if (!letters) return false;
    // Missing as given, or beside a name in the other case, or in a file
    // system that ignores case: the folder's entries tell which names match
    // and how the folder writes them.
    if (!listing.filled || std::strcmp(listing.folder, search_directory) != 0) {
        if (!read_folder(search_directory, nullptr, listing, 1, nullptr)) return false;
        std::memcpy(listing.folder, search_directory, sizeof listing.folder);
        listing.filled = true;
    }
    const auto first = std::lower_bound(listing.places.begin(), listing.places.end(), name,
                                        [&listing](std::uint32_t k, const char* wanted) {
                                            return compare_folded(pool_text(listing.names, k), wanted) < 0;
                                        });
    const auto end = std::upper_bound(first, listing.places.end(), name,
                                      [&listing](const char* wanted, std::uint32_t k) {
                                          return compare_folded(wanted, pool_text(listing.names, k)) < 0;
                                      });
    reported = &listing;
    search_next = static_cast<std::size_t>(first - listing.places.begin());
    search_end = static_cast<std::size_t>(end - listing.places.begin());
    return report_match(record);
}

bool find_next_file(find_record* record) { return report_match(record); }

std::size_t matches_to_come() { return search_end - search_next; }

void find_close() {
    reported = &pattern_matches;
    search_next = 0;
    search_end = 0;
}

std::int64_t folder_reads() { return folder_read_count; }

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

bool resolve_links(const char* path, char* resolved, std::size_t capacity) {
    char* whole = realpath(path, nullptr);
    if (whole == nullptr) return false;
    const bool fits = std::strlen(whole) < capacity;
    if (fits) std::memcpy(resolved, whole, std::strlen(whole) + 1);
    std::free(whole);
    return fits;
}

file_stamp stamp_file(const char* path) {
    struct stat status {};
    if (stat(path, &status) != 0) return file_stamp{false, 0, 0, 0, 0};
    return file_stamp{true, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint64_t>(status.st_size),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

void take_file_mode(std::FILE* file, const char* model) {
    struct stat status {};
    if (stat(model, &status) != 0) return;
    const int descriptor = fileno(file);
    // The owner first: changing it may clear the set-id bits, which the
    // mode then puts back. Either may be refused (a file of another owner);
    // the file then keeps what it was made with.
    if (fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        // An ordinary user cannot give a file away: the group alone may do.
        [[maybe_unused]] int ignored = fchown(descriptor, static_cast<uid_t>(-1), status.st_gid);
    }
    fchmod(descriptor, status.st_mode & 07777);
}

bool take_file_lock(const char* path, file_lock& lock, bool* busy) {
    lock.handle = -1;
    *busy = false;
    // The lock is on the file that was opened; a run that replaced the file
    // meanwhile left a new one at the path, whose lock is the one that
    // counts: open again until the path names the file locked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return false;
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            *busy = errno == EWOULDBLOCK;
            close(descriptor);
            return false;
        }
        struct stat locked {};
        struct stat named {};
        if (fstat(descriptor, &locked) == 0 && stat(path, &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            lock.handle = descriptor;
            return true;
        }
        close(descriptor);
    }
    *busy = true;
    return false;
}

void release_file_lock(file_lock& lock) {
    if (lock.handle >= 0) close(static_cast<int>(lock.handle));
    lock.handle = -1;
}

const bool open_files_block_replacing = false;

std::int64_t open_file_size(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(file);
    return size < 0 ? -1 : static_cast<std::int64_t>(size);
}

bool read_file_at(std::FILE* file, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, count, file) == count;
}

bool write_file_at(std::FILE* file, std::uint64_t offset, const std::uint8_t* buffer, std::size_t count) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fwrite(buffer, 1, count, file) == count;
}

bool sync_file(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

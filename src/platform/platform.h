// What the operating system provides: directory search, asking the user for
// a file, the executable's own path, and how paths are separated. One POSIX
// and one Windows implementation stand behind this header.
#pragma once

#include <cstddef>

#include <cstdio>

#include <cstdint>

#include <memory>
#include <vector>

#include "common/limits.h"
#include "common/refusal.h"

// One match of a search: its name without directory, whether it is a
// directory, and whether it is something else that is no regular file (a
// FIFO, socket or device). Both kinds are skipped. A match whose kind cannot
// be told (a dangling link) counts as a regular file, so that opening it
// reports the problem.
struct find_record {
    bool is_directory;
    bool is_special;
    std::uint32_t place;  // where the name stays for the rest of the process (listed_name), 0 where it does not
    char name[path_capacity];
};

// Starts a search for the entries of the directory that `pattern` names
// (the current directory when it names none) whose names match its last
// component, with '*' and '?' and without regard to case. Fills `record`
// with the first match and returns true; false when nothing matches.
bool find_first_file(const char* pattern, find_record* record);

// Names packed one after another, each ending in its zero byte, in chunks of
// name_chunk_size bytes that never move: no name has a block or a pointer
// of its own, and a name is found by its 32-bit place (1 + chunk number x
// name_chunk_size + offset; 0 is none). A name never spans two chunks.
constexpr std::uint32_t name_chunk_size = 65536;
struct name_pool {
    std::vector<std::unique_ptr<char[]>> chunks;  // each name_chunk_size bytes, used up to `used` in the last
    std::uint32_t used;                           // bytes used in the last chunk
};

// Appends `length` bytes of `text` (shorter than path_capacity) and a zero
// byte; their place.
std::uint32_t add_to_pool(name_pool& pool, const char* text, std::size_t length);

// The name at `place`.
inline const char* pool_text(const name_pool& pool, std::uint32_t place) {
    return pool.chunks[(place - 1) / name_chunk_size].get() + (place - 1) % name_chunk_size;
}

// Where the pool ends now, and the pool cut back to such an end: every name
// added after it is gone, and the chunks that only they took are freed.
std::uint32_t pool_end(const name_pool& pool);
void cut_pool(name_pool& pool, std::uint32_t end);

// The entry names of one folder, read once and kept for the names that
// follow: a name the search cannot settle with a look-up of its own is
// compared with these. A search carries one from argument to argument.
// The POSIX search fills it; the Windows search never needs it, since the
// system's look-up of a name ignores case itself.
struct folder_listing {
    bool filled;                        // `folder` has been read
    char folder[path_capacity];         // its directory part, "" for the current folder
    name_pool names;                    // the names
    std::vector<std::uint32_t> places;  // where each name begins, in the search's order
};

// The name of a match at `place` (find_record::place, not 0): the POSIX
// search of a pattern keeps the names it matched in one pool for the whole
// process, once keep_listed_name has been asked for one of them (else the
// next search reads over them); listed_folder is the directory part of the
// pattern it matched ("data/", or ""), so that the match's path is the two
// together. The Windows search gives no places.
const char* listed_name(std::uint32_t place);
const char* listed_folder(std::uint32_t place);
void keep_listed_name(std::uint32_t place);

// Starts a search for the entries that `path` (a path without wildcards)
// names, with the same matches and under the same names as find_first_file
// gives for it, but looking the name up instead of reading its folder where
// that tells: on POSIX, when the name stands in its folder as given and no
// name in the other case does (two look-ups); otherwise its folder's entries
// are compared with it, from `listing`, which is read first when it holds
// another folder. Fills `record` with the first match and returns true;
// false when nothing matches.
bool find_named_file(const char* path, folder_listing& listing, find_record* record);

// Fills `record` with the next match; false when there is none left.
bool find_next_file(find_record* record);

// How many matches the open search has still to give after the latest:
// the POSIX search holds them all from the start; 0 on Windows, whose
// search finds them as it goes.
std::size_t matches_to_come();

// Ends the search.
void find_close();

// For tests: how many times the entries of a folder have been read in this
// process (POSIX: directory passes with opendir and readdir; Windows:
// searches by a pattern with wildcards, which the system answers from the
// folder's entries, while a name without them is its own look-up).
std::int64_t folder_reads();

// True when `path` names an existing folder (a link to one included).
bool folder_exists(const char* path);

// True when `path` names something that exists but is no folder.
bool exists_as_non_folder(const char* path);

// True when ask_for_file can ask someone: a terminal on POSIX; the
// open-file dialog is always there on Windows.
bool can_ask_for_file();

// Asks the user for the path of one file (in a directory that exists) and
// stores it, NUL-terminated, in `path`. False when the user cancels or no
// one can be asked.
bool ask_for_file(char* path, std::size_t capacity);

// Stores the full path of the running executable in `path`; `argv0` is the
// fallback. False when it does not fit.
bool executable_path(char* path, std::size_t capacity, const char* argv0);

// True for a byte that ends a directory part of a path.
bool is_path_separator(char c);

// True for the first byte of a double-byte character in the system's code
// page (never on POSIX: UTF-8 keeps '/' out of multi-byte characters). The
// byte after it is never a separator, even when it is 0x5C.
bool is_lead_byte(char c);

// The separator that joins a folder and a name in paths the program builds.
extern const char path_separator;

// "メモリが足りません。" (not enough memory) with its line end, in the
// console's encoding: Shift_JIS on Windows, UTF-8 on POSIX.
extern const char* const out_of_memory_message;

// Creates `path` as a new file for writing, failing when anything already
// stands at that name (a file or a link is never followed or reused).
std::FILE* create_new_file(const char* path);

// Creates a file without a name in `folder` (a path ending in a separator,
// or empty for the current folder) for writing, where the system and the
// file system have such files (Linux's O_TMPFILE). It gets a name only with
// link_file, once it is whole: until then no one can see it, and a process
// that ends, even killed, leaves nothing behind. Null where there are no
// such files (Windows, other systems, file systems without them) or on any
// failure; the caller then writes under a temporary name instead.
std::FILE* create_unnamed_file(const char* folder);

// Gives the unnamed file `file` (still open, written through) the name
// `path`, where nothing may stand yet. False on failure, with the reason
// for system_error_text(); last_error_is_existing() tells when the name was
// taken (a file, link or folder stands there), which is no failure of the
// file itself.
bool link_file(std::FILE* file, const char* path);

// True when the latest failed file operation found its name already taken.
bool last_error_is_existing();

// For tests: with `only` set, unnamed files are named through /proc alone,
// as where the kernel does not let a process name them by their descriptor
// (before Linux 6.10, without CAP_DAC_READ_SEARCH); unset, the first file
// named finds out again. Nothing on systems without unnamed files.
void name_files_through_proc(bool only);

// Puts the file at `from` in the place of `to` in one step: whatever stood
// at `to` (a file, or a link, which is replaced and not followed) is
// replaced. False on failure, with the reason for system_error_text().
bool replace_file(const char* from, const char* to);

// True when `a` and `b` both name one existing file (the same file reached
// by two paths, or through a link).
bool same_file(const char* a, const char* b);

// The system's reason for the latest failed file operation, in words.
const char* system_error_text();

// True when the latest failed file operation was refused for want of the
// right to write (a folder the user cannot write, a read-only file system).
bool last_error_is_permission();

// The running process's number, which tells apart the temporary files of
// runs at the same time.
unsigned long process_id();

// True where the file system compares names without regard to case.
extern const bool file_names_ignore_case;

// While a BMP is written under a temporary name, an interrupt (Ctrl+C, a
// terminate signal) removes that file before the process ends, so that no
// partial file is left. `path` null: nothing to remove.
void remove_on_interrupt(const char* path);

// Upper-cases the part of `pattern` that the search compares: on POSIX
// only the last component, since directory names there are case-sensitive.
void upper_case_pattern(char* pattern);

// ---- Replacing a file that others may use ------------------------------------

// The file that `path` names through any symbolic links, into `resolved`
// (`capacity` bytes); false when it cannot be told (then use `path`).
bool resolve_links(const char* path, char* resolved, std::size_t capacity);

// What tells whether a file is still the one that was read: which file the
// path names, its size and when it was last written.
struct file_stamp {
    bool known;
    std::uint64_t device;
    std::uint64_t file;
    std::uint64_t size;
    std::int64_t modified;  // in the system's finest unit
};
file_stamp stamp_file(const char* path);
bool same_stamp(const file_stamp& a, const file_stamp& b);

// Gives `file`, open for writing, the permission bits of the file at
// `model` and, where the system allows, its owner and group.
void take_file_mode(std::FILE* file, const char* model);

// An exclusive lock on the file at `path` that other runs of timpack take
// too (advisory on POSIX, a byte-range lock past any data on Windows), held
// until release_file_lock or the end of the process. False when another
// run holds it (*busy set), or the file cannot be opened.
struct file_lock {
    std::intptr_t handle;  // -1: none
};
bool take_file_lock(const char* path, file_lock& lock, bool* busy);
void release_file_lock(file_lock& lock);

// Whether a file held open (as by its lock) cannot be replaced by another
// one taking its name: true on Windows, where the lock must be let go
// just before the replacement.
extern const bool open_files_block_replacing;

// ---- Portable helpers over the calls above (src/platform/files.cpp) --------

// Position of the last byte of `path` that ends a directory part, or -1;
// the second byte of a double-byte character is never one.
std::int32_t last_separator(const char* path);

// The last component of `path`.
const char* file_name_of(const char* path);

// A file being written so that it stands at its name only once it is
// complete: as an unnamed file in its folder that is linked at its name
// (where the folder's file system has unnamed files), else under the
// temporary name "NAME.PID.tmp" beside it that then replaces the file of
// its name. A name that is taken (an earlier file, a link, a folder) is
// replaced, not followed; a failure keeps what stood there.
struct placed_file {
    std::FILE* file;  // open for writing, without a stream buffer
    char path[path_capacity];
    char temporary[path_capacity + 32];
    bool unnamed;         // written as an unnamed file
    bool temporary_made;  // `temporary` exists
};

// What went wrong in putting a file in place.
enum class place_failure { none, create, write };
struct place_result {
    place_failure failure;
    const char* reason;  // the system's reason, when failed
    bool permission;     // creating it failed for want of permission
};

// Starts writing the file `path`, whose folder is `folder` (its directory
// part, "" for the current folder). With `try_unnamed`, as an unnamed file
// where that can be had; *unnamed_failed is then set when the folder has
// none, so that a run asks only once.
place_result begin_placed_file(placed_file& placed, const char* folder, const char* path, bool try_unnamed,
                               bool* unnamed_failed);

// Closes the file and puts it at its name: create (the name could not be
// taken) or write (a write failed: a full disk) when it fails, and then no
// file of its own is left behind.
place_result finish_placed_file(placed_file& placed);

// Gives up a file being placed (its bytes could not all be had): closes
// it, and nothing of it is left; what stood at its name stays.
void abandon_placed_file(placed_file& placed);

// Makes the folder `path` and every missing folder above it. False, with
// the system's reason in *reason, when it cannot.
bool make_folders(const char* path, const char** reason);

// Reads the file `path` whole into `buffer`, as one read without a stream
// buffer.
struct file_read {
    std::int64_t size;  // its size; -1 when it was not read
    int open_error;     // the system's error number when it could not be opened, else 0
    refusal why;        // when it was opened but not read: too large, unreadable
};
file_read read_whole_file(const char* path, std::uint8_t* buffer, std::size_t capacity);

// Why a file of `size` bytes is not read into a buffer of `capacity`: the
// words for a loose file and for a file inside a disc image alike.
void set_too_large_refusal(refusal& why, std::int64_t size, std::size_t capacity);

// ---- Reading a large file anywhere (disc images) ----------------------------

// The size in bytes of the open file `file`, in 64 bits on every system (a
// disc image may pass 2 GiB, where Windows' long does not reach); -1 when
// it cannot be told.
std::int64_t open_file_size(std::FILE* file);

// Reads `count` bytes at `offset` of `file` into `buffer`; false when they
// are not all there.
bool read_file_at(std::FILE* file, std::uint64_t offset, std::uint8_t* buffer, std::size_t count);

// Writes `count` bytes at `offset` of `file` (open for update); false when
// they are not all written.
bool write_file_at(std::FILE* file, std::uint64_t offset, const std::uint8_t* buffer, std::size_t count);

// Flushes the stream buffer of `file` and has the system put its bytes on
// the disk (fsync; FlushFileBuffers on Windows). False on a failure.
bool sync_file(std::FILE* file);

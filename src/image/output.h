// The BMP files of a run: their names, the names already written in this
// run, and writing each one so that it stands at its name only once it is
// complete: as a file without a name that is then named (where the system
// has such files), else under a temporary name that then replaces the file
// of its name.
#pragma once

#include <cstddef>
#include <cstdint>

// Builds output_prefix + base_name + index suffix + ".BMP" into `path`
// (`capacity` bytes). Returns false, writing nothing past the buffer, when
// the whole path does not fit.
bool build_output_path(char* path, std::size_t capacity, const char* base_name,
                       std::int32_t index);

// Starts the BMP file of picture `index` of `base_name`: output_file is then
// open on a new unnamed file in the output folder or a new temporary file
// beside the output name, without a stream buffer (every write goes
// straight to the file: the caller writes large blocks). False when the picture is refused
// (its name was already written in this run, by an earlier picture) or its
// file cannot be created; then `create_failure_format` (one "%s" for the
// path) has been printed and the run has ended unless keep_going is set.
bool begin_output(const char* base_name, std::int32_t index, const char* create_failure_format);

// Closes output_file and puts it in the place of the file of its name. A
// write that failed (a full disk) leaves no file of its own behind, keeps
// what stood at the name before, prints "file write error!" and ends the run
// unless keep_going is set. True when the BMP file is complete; with -v its
// line ("wrote PATH (W x H, N-bit)") has been printed.
bool finish_output(std::int32_t bits);

// Whether two file names are the same: with `ignore_case`, ASCII letters
// without regard to case; the second byte of a double-byte character is
// always compared as it is.
bool same_file_name(const char* a, const char* b, bool ignore_case);

// Forgets the names written so far (a new run, for tests).
void forget_output_names();

// Whether outputs may be written as unnamed files where the folder has them
// (the default) or always under a temporary name; for tests, so that both
// ways are checked. Holds from the next run (forget_output_names) on, and
// for the current one.
void output_try_unnamed_files(bool wanted);

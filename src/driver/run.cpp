#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shared.h"
#include "driver/convert.h"
#include "driver/options.h"
#include "driver/output.h"
#include "platform/platform.h"

namespace {

// The pattern, upper-cased; once the search is open, its directory part.
char pattern_buffer[path_capacity];
// The path of the current match: directory part and found name.
char path_buffer[path_capacity];
// The same path as it is printed: control characters shown as '?'.
char display_buffer[path_capacity];
// The current match's name cut at its first point: the stem of its outputs.
char base_buffer[path_capacity];
// What the run carries from file to file.
timconv_run run;
// The path the user chose when no argument was given.
char dialog_buffer[path_capacity];
find_record match;

constexpr const char* usage_text =
    "Usage: timconv [OPTION]... PATTERN...\n"
    "Converts the pictures in the game's files (TIM images, packed blocks, archives\n"
    "and composite groups) into BMP files.\n"
    "\n"
    "Each PATTERN is a file name, a folder (for the files in it), or a wildcard\n"
    "pattern: * any run of characters, ? one character, letters without regard to\n"
    "case. Without a PATTERN, timconv asks for one file.\n"
    "\n"
    "Options, before the first PATTERN (-- ends them):\n"
    "  -o, --output DIR   write the BMP files into DIR, which must exist\n"
    "                     (without it: the folder that holds timconv itself)\n"
    "  -v, --verbose      print a line for every BMP file written\n"
    "  -k, --keep-going   go on after an input that cannot be opened or an output\n"
    "                     that cannot be created\n"
    "  -h, --help         print this help and end\n"
    "      --version      print the version and end\n"
    "\n"
    "A BMP file is named after its input up to the first point, followed, for a\n"
    "picture in an archive, by its number there as two hexadecimal digits:\n"
    "BG.PAK gives BG00.BMP, BG01.BMP, ...; TITLE.TIM gives TITLE.BMP. Two pictures\n"
    "of one run never write the same name: the later one is skipped.\n"
    "\n"
    "Exit status: 0 when every file was converted (also when nothing matched),\n"
    "1 when anything was skipped or failed, 2 for a wrong option.\n";

// -o DIR: the folder must exist; its path with a separator at its end
// becomes the output prefix.
void choose_output_folder(const command_line& line, const char* folder) {
    check_output_folder(line, folder);
    char display[path_capacity];
    std::size_t length = std::strlen(folder);
    bool ends_in_separator = length > 0 && last_separator(folder) == static_cast<std::int32_t>(length) - 1;
    if (length + 2 > path_capacity) {
        std::printf("output path too long![%s]\n", printable(display, sizeof display, folder));
        std::exit(1);
    }
    char* prefix = run.outputs.prefix;
    std::memcpy(prefix, folder, length);
    if (!ends_in_separator) prefix[length++] = path_separator;
    prefix[length] = 0;
    run.outputs.folder_chosen = true;
}

// The output prefix: the executable's directory with its trailing separator.
void set_output_prefix(const char* argv0) {
    char* output_prefix = run.outputs.prefix;
    if (!executable_path(output_prefix, path_capacity, argv0)) {
        char display[path_capacity];
        std::printf("executable path too long![%s]\n", printable(display, sizeof display, argv0));
        std::exit(1);
    }
    output_prefix[last_separator(output_prefix) + 1] = 0;
}

// One match that is a regular file: print it, open it, convert it.
void convert_match(const char* directory) {
    std::size_t directory_length = std::strlen(directory);
    std::size_t name_length = std::strlen(match.name);
    if (directory_length + name_length >= path_capacity) {
        char whole[2 * path_capacity];
        std::snprintf(whole, sizeof whole, "%s%s", directory, match.name);
        char display[sizeof whole];
        std::printf("path too long![%s]\n", printable(display, sizeof display, whole));
        std::exit(1);
    }
    std::memcpy(path_buffer, directory, directory_length);
    std::memcpy(path_buffer + directory_length, match.name, name_length + 1);
    run.report.path = printable(display_buffer, sizeof display_buffer, path_buffer);
    std::printf("%s\n", run.report.path);
    std::fflush(stdout);
    path_stem(base_buffer, sizeof base_buffer, match.name);
    convert_file(run, path_buffer, base_buffer);
}

bool has_wildcards(const char* pattern) { return std::strpbrk(pattern, "*?") != nullptr; }

// Converts every regular file that matches one pattern, in search order. A
// pattern without wildcards that names a folder stands for the files in it.
void convert_pattern(const char* pattern) {
    char display[path_capacity];
    std::size_t length = std::strlen(pattern);
    if (length >= path_capacity) {
        std::printf("pattern too long![%s]\n", printable(display, sizeof display, pattern));
        std::exit(1);
    }
    std::memcpy(pattern_buffer, pattern, length + 1);
    if (!has_wildcards(pattern) && length > 0 && folder_exists(pattern)) {
        if (length + 3 > path_capacity) {
            std::printf("pattern too long![%s]\n", printable(display, sizeof display, pattern));
            std::exit(1);
        }
        if (last_separator(pattern_buffer) != static_cast<std::int32_t>(length) - 1)
            pattern_buffer[length++] = path_separator;
        pattern_buffer[length++] = '*';
        pattern_buffer[length] = 0;
    }
    upper_case_pattern(pattern_buffer);
    std::int32_t separator = last_separator(pattern_buffer);
    bool found = find_first_file(pattern_buffer, &match);
    pattern_buffer[separator + 1] = 0;  // keep the directory part only
    int files = 0;
    while (found) {
        if (match.is_special) {
            char whole[2 * path_capacity];
            std::snprintf(whole, sizeof whole, "%s%s", pattern_buffer, match.name);
            char shown[sizeof whole];
            std::fprintf(stderr, "timconv: %s is not a regular file: skipped\n",
                         printable(shown, sizeof shown, whole));
        } else if (!match.is_directory) {
            convert_match(pattern_buffer);
            ++files;
        }
        found = find_next_file(&match);
    }
    find_close();
    if (files == 0)
        std::fprintf(stderr, "timconv: no file matches %s\n", printable(display, sizeof display, pattern));
}

}  // namespace

void timconv_main(int argc, char** argv) {
    command_line line{"timconv", usage_text, false, nullptr, false, false, false};
    int first_pattern = ::read_options(argc, argv, line);
    start_run(run, line.keep_going, line.verbose);
    start_outputs(run.outputs, true);
    if (line.output_folder != nullptr) choose_output_folder(line, line.output_folder);
    bool ask = first_pattern >= argc;
    if (ask) {
        if (!can_ask_for_file()) {
            // No pattern and no one to ask: say how the program is used.
            std::fprintf(stderr, "%s", usage_text);
            std::exit(1);
        }
        dialog_buffer[0] = 0;
        if (!ask_for_file(dialog_buffer, sizeof dialog_buffer)) std::exit(1);
    }
    if (!run.outputs.folder_chosen) set_output_prefix(argc > 0 ? argv[0] : "");
    if (!allocate_buffers()) {
        std::printf("%s", out_of_memory_message);
        std::exit(1);
    }
    if (ask) {
        convert_pattern(dialog_buffer);
    } else {
        // Every argument is a pattern: a shell has usually expanded the
        // user's wildcard into many names already.
        for (int k = first_pattern; k < argc; ++k) convert_pattern(argv[k]);
    }
    free_buffers();
    std::exit(run.report.refused_any ? 1 : 0);
}

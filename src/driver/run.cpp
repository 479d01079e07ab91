#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shared.h"
#include "driver/convert.h"
#include "driver/disc_search.h"
#include "driver/listing.h"
#include "driver/options.h"
#include "driver/output.h"
#include "driver/search.h"
#include "platform/platform.h"

namespace {

// The path of the current match as it is printed: control characters
// shown as '?'.
char display_buffer[path_capacity];
// The current match's name cut at its first point: the stem of its outputs.
char base_buffer[path_capacity];
// The path the user chose when no argument was given.
char dialog_buffer[path_capacity];
constexpr const char* usage_text =
    "Usage: timconv [OPTION]... PATTERN...\n"
    "Converts the pictures in the game's files (TIM images, packed blocks, archives\n"
    "and composite groups) into BMP files.\n"
    "\n"
    "Each PATTERN is a file name, a folder (for the files in it), or a wildcard\n"
    "pattern: * any run of characters, ? one character, letters without regard to\n"
    "case. Without a PATTERN, timconv asks for one file.\n"
    "\n"
    "A PATTERN may go through a disc image (.cue, .bin or .iso) as through a folder:\n"
    "game.cue converts every file of the disc, 'game.cue/DATA/*.PAK' the matches in\n"
    "one of its folders; their outputs go into the disc's folders (OUT/DATA/...).\n"
    "\n"
    "Options, before the first PATTERN (-- ends them):\n"
    "  -o, --output DIR   write the BMP files into DIR (made if need be)\n"
    "                     (without it: the folder that holds timconv itself)\n"
    "  -f, --format FMT   bmp (the default) or png: PNG files keep transparency\n"
    "  -v, --verbose      print a line for every BMP file written\n"
    "  -k, --keep-going   go on after an input that cannot be opened or an output\n"
    "                     that cannot be created\n"
    "  -l, --list         print a table of each file's pictures and entries (tabs\n"
    "                     between the columns, a line for every file converting\n"
    "                     would write) and write nothing\n"
    "      --palettes     an indexed picture with several colour rows: also a file\n"
    "                     for each row after the first (NAME_P1.BMP, ...)\n"
    "      --layers       a composite group: also its base and its sprite sheet as\n"
    "                     8-bit files (NAME_BASE.BMP, NAME_SPRITES.BMP)\n"
    "  -h, --help         print this help and end\n"
    "      --version      print the version and end\n"
    "\n"
    "A BMP file is named after its input up to the first point, followed, for a\n"
    "picture in an archive, by its number there as two hexadecimal digits:\n"
    "BG.PAK gives BG00.BMP, BG01.BMP, ...; TITLE.TIM gives TITLE.BMP. With -f png\n"
    "every file, the colour rows' and layers' too, is a PNG: BG00.PNG, BG00_P1.PNG.\n"
    "Two pictures of one run never write the same name: the later one is skipped.\n"
    "\n"
    "Exit status: 0 when every file was converted (also when nothing matched),\n"
    "1 when anything was skipped or failed, 2 for a wrong option.\n";

// -o DIR: the folder, made if need be; its path with a separator at its end
// becomes the output prefix.
void choose_output_folder(timconv_run& run, const command_line& line, const char* folder) {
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
void set_output_prefix(timconv_run& run, const char* argv0) {
    char* output_prefix = run.outputs.prefix;
    if (!executable_path(output_prefix, path_capacity, argv0)) {
        char display[path_capacity];
        std::printf("executable path too long![%s]\n", printable(display, sizeof display, argv0));
        std::exit(1);
    }
    output_prefix[last_separator(output_prefix) + 1] = 0;
}

// The bytes of a whole file in file_buffer: listed with -l, else converted.
void take_bytes(timconv_run& run, std::int32_t size, const char* stem) {
    const byte_span file{file_buffer, static_cast<std::size_t>(size)};
    if (run.choices.list)
        list_file(run, file, stem);
    else
        convert_bytes(run, file_buffer, size, stem);
}

// One match that is a regular file: print it, read it whole, take its
// bytes.
void convert_match(void* context, const found_file& file) {
    timconv_run& run = *static_cast<timconv_run*>(context);
    const char* path = file.path;
    run.report.path = printable(display_buffer, sizeof display_buffer, path);
    run.outputs.source_place = file.place;  // its outputs refer to the name the search keeps
    expect_names(run.outputs, 1 + matches_to_come());  // the table made once for a pattern's matches
    std::printf("%s\n", run.report.path);
    std::fflush(stdout);
    path_stem(base_buffer, sizeof base_buffer, file.name);
    run.report.entry = -1;
    const file_read read = read_whole_file(path, file_buffer, file_buffer_size);
    if (read.open_error != 0) {
        std::printf("file open error![%s]\n", run.report.path);
        fail_file(run.report, std::strerror(read.open_error));
        return;
    }
    if (read.size < 0) {
        report(run.report, read.why);
        return;
    }
    take_bytes(run, static_cast<std::int32_t>(read.size), base_buffer);
}

// The stem of the outputs of a disc's file: its folders inside the disc,
// joined by the system's separator, and its name up to the first point, so
// that its outputs go into the disc's folders under the output folder.
void disc_stem(char* stem, std::size_t capacity, const disc_file& entry) {
    std::snprintf(stem, capacity, "%.*s", static_cast<int>(entry.name_offset), entry.path);
    for (char* c = stem; *c != 0; ++c)
        if (*c == '/') *c = path_separator;
    const std::size_t folder = std::strlen(stem);
    path_stem(stem + folder, capacity - folder, entry.path + entry.name_offset);
}

// One entry of a disc that an argument asks for: its line (with -l, its
// sectors and size too), then its note, its refusal, or its pictures.
void convert_disc_match(void* context, const disc_match& match) {
    timconv_run& run = *static_cast<timconv_run*>(context);
    const disc_file& entry = *match.entry;
    run.report.path = match.path;
    run.outputs.source_place = 0;
    run.report.entry = -1;
    if (run.choices.list) {
        if (entry.is_directory || entry.size == 0)
            std::printf("%s\tsectors -\t%lu bytes\n", match.path, static_cast<unsigned long>(entry.size));
        else
            std::printf("%s\tsectors %lu-%lld\t%lu bytes\n", match.path, static_cast<unsigned long>(entry.extent),
                        static_cast<long long>(entry.extent) + sectors_for(entry.size) - 1,
                        static_cast<unsigned long>(entry.size));
    } else {
        std::printf("%s\n", match.path);
    }
    std::fflush(stdout);
    if (is_refused(entry.why)) {
        if (!entry.passed_over) {
            report(run.report, entry.why);
            return;
        }
        std::fprintf(stderr, "timconv: %s: %s\n", match.path, entry.why.text);
        return;
    }
    if (entry.orders_disagree)
        std::fprintf(stderr, "timconv: %s: its directory record's big-endian extent or size differs from the "
                             "little-endian one, which is read\n", match.path);
    const file_read read = read_disc_file(match.data, *match.image, entry, file_buffer, file_buffer_size);
    if (read.size < 0) {
        report(run.report, read.why);
        return;
    }
    disc_stem(base_buffer, sizeof base_buffer, entry);
    take_bytes(run, static_cast<std::int32_t>(read.size), base_buffer);
}

// An argument that goes through a disc image: the files it asks for in
// the disc. False when it names a .bin or .iso alone that holds no disc,
// which is then converted as a file of its own.
bool convert_disc(timconv_run& run, const disc_argument& argument) {
    const disc_search_result found = search_disc(argument, convert_disc_match, &run);
    if (!found.is_image) return false;
    if (is_refused(found.why)) {
        run.report.path = printable(display_buffer, sizeof display_buffer, argument.image_path);
        run.outputs.source_place = 0;
        run.report.entry = -1;
        report(run.report, found.why);
        return true;
    }
    if (found.matches == 0) {
        run.report.refused_any = true;
        char display[path_capacity];
        std::fflush(stdout);
        std::fprintf(stderr, "timconv: no file of %s matches %s\n",
                     printable(display, sizeof display, argument.image_path),
                     printable(display_buffer, sizeof display_buffer, argument.inside));
    }
    return true;
}

// Converts every regular file that matches one pattern, in search order.
// An argument that converts nothing (no match, an empty folder, only
// special files) ends the run with status 1, so that a script sees it.
void convert_pattern(timconv_run& run, const char* pattern) {
    const disc_argument disc = split_disc_argument(pattern);
    if (disc.through_image && convert_disc(run, disc)) return;
    const search_count found = search_files("timconv", pattern, convert_match, &run);
    if (found.files > 0) return;
    run.report.refused_any = true;
    if (found.special > 0) return;  // each has had its note
    char display[path_capacity];
    std::fflush(stdout);
    std::fprintf(stderr, "timconv: no file matches %s\n", printable(display, sizeof display, pattern));
}

}  // namespace

void timconv_main(int argc, char** argv) {
    command_line line{"timconv", usage_text, false, nullptr, false, false, false, false, false, false, false, false, false, nullptr};
    int first_pattern = ::read_options(argc, argv, line);
    // What the run carries from file to file (static: the process ends by
    // exit, and the value is large).
    static timconv_run run;
    start_run(run, line.keep_going, line.verbose);
    run.choices = run_choices{line.list, line.palettes, line.layers};
    run.outputs.format = line.png ? image_format::png : image_format::bmp;
    start_outputs(run.outputs, true);
    if (line.output_folder != nullptr && !line.list) choose_output_folder(run, line, line.output_folder);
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
    if (!run.outputs.folder_chosen) set_output_prefix(run, argc > 0 ? argv[0] : "");
    if (!allocate_buffers()) {
        std::printf("%s", out_of_memory_message);
        std::exit(1);
    }
    if (run.choices.list) print_list_header();
    if (ask) {
        convert_pattern(run, dialog_buffer);
    } else {
        // Every argument is a pattern: a shell has usually expanded the
        // user's wildcard into many names already.
        for (int k = first_pattern; k < argc; ++k) convert_pattern(run, argv[k]);
    }
    free_buffers();
    std::exit(run.report.refused_any ? 1 : 0);
}

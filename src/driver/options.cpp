/*
 * Turns the argument list into the fields of a command_line and moves the operands to the end of
 * argv. read_options walks argv once and passes each option to the long or short reader, which
 * sets fields or ends the process and tells how many further arguments it used. Options take
 * effect in order, so a later -o or -f replaces an earlier one, and --help ends the run before
 * anything after it is looked at. timpack_options must be set beforehand, as it decides which
 * names are known. check_output_folder is separate: it touches the disk, making a missing folder.
 */
#include "driver/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shared.h"
#include "platform/platform.h"

void usage_error(const command_line& line, const char* format, const char* argument) {
    char display[path_capacity];
    // Standard output is buffered and standard error is not; flushing first keeps the two in order
    // when they share a terminal or file.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", line.program);
    std::fprintf(stderr, format, printable(display, sizeof display, argument));
    std::fprintf(stderr, "\nTry '%s --help'.\n", line.program);
    std::exit(2);
}

void check_output_folder(const command_line& line, const char* folder) {
    char display[path_capacity];
    if (folder_exists(folder)) return;
    const char* reason = nullptr;
    // A non-folder at this path skips make_folders, so `reason` stays null and selects the first
    // message below; a reason set by make_folders selects the second.
    if (exists_as_non_folder(folder) || !make_folders(folder, &reason)) {
        std::fflush(stdout);
        if (reason == nullptr)
            std::fprintf(stderr, "%s: output folder %s is not a folder\n", line.program,
                         printable(display, sizeof display, folder));
        else
            std::fprintf(stderr, "%s: output folder %s cannot be made: %s\n", line.program,
                         printable(display, sizeof display, folder), reason);
        std::exit(1);
    }
}

namespace {

// -f/--format FORMAT of timconv: bmp or png, in any case.
void read_format(command_line& line, const char* option, const char* value) {
    if (value == nullptr) usage_error(line, "option %s needs a format (bmp or png)", option);
    const auto is = [value](const char* word) {
        const char* a = value;
        // Only the value is folded, so `word` must be lower case: "PNG" matches "png" as 'P' +
        // 0x20 is 'p'.
        for (; *a != 0 && *word != 0; ++a, ++word)
            if ((*a >= 'A' && *a <= 'Z' ? *a + 0x20 : *a) != *word) return false;
        // True only when both strings end together, which refuses "pn" and "pngx".
        return *a == *word;
    };
    if (is("png"))
        line.png = true;
    else if (is("bmp"))
        line.png = false;
    else
        usage_error(line, "unknown format %s: bmp or png", value);
}

[[noreturn]] void print_and_end(const char* text) {
    std::printf("%s", text);
    std::exit(0);
}

// A long option: its name after the two dashes; `value` is the next
// argument, if any. Returns how many arguments it took beyond itself.
int read_long_option(const char* argument, const char* value, command_line& line) {
    // The caller has seen both dashes, so skipping two characters is in bounds.
    const char* name = argument + 2;
    if (std::strcmp(name, "help") == 0) print_and_end(line.usage);
    if (std::strcmp(name, "version") == 0) {
        std::printf("%s %s\n", line.program, TIMCONV_VERSION);
        std::exit(0);
    }
    if (std::strcmp(name, "verbose") == 0) {
        line.verbose = true;
    } else if (std::strcmp(name, "keep-going") == 0) {
        line.keep_going = true;
    } else if (line.timpack_options && std::strcmp(name, "replace") == 0) {
        line.replace = true;
    } else if (line.timpack_options && std::strcmp(name, "patch") == 0) {
        if (value == nullptr) usage_error(line, "option %s needs a file", argument);
        // Keeps a pointer into the argument strings, not a copy; moving argv's slots later does
        // not disturb it.
        line.patch_file = value;
        return 1;
    } else if (line.timpack_options && std::strncmp(name, "patch=", 6) == 0) {
        line.patch_file = name + 6;
    } else if (line.timpack_options && std::strcmp(name, "take-palette") == 0) {
        line.take_palette = true;
    } else if (line.timpack_options && std::strcmp(name, "dry-run") == 0) {
        line.dry_run = true;
    } else if (!line.timpack_options && std::strcmp(name, "list") == 0) {
        line.list = true;
    } else if (!line.timpack_options && std::strcmp(name, "palettes") == 0) {
        line.palettes = true;
    } else if (!line.timpack_options && std::strcmp(name, "layers") == 0) {
        line.layers = true;
    } else if (!line.timpack_options && std::strcmp(name, "format") == 0) {
        // A null value ends the process inside read_format, so returning 1 never counts an
        // argument that is not there.
        read_format(line, argument, value);
        return 1;
    } else if (!line.timpack_options && std::strncmp(name, "format=", 7) == 0) {
        read_format(line, argument, name + 7);
    } else if (std::strcmp(name, "output") == 0) {
        if (value == nullptr) usage_error(line, "option %s needs a folder", argument);
        line.output_folder = value;
        return 1;
    } else if (std::strncmp(name, "output=", 7) == 0) {
        line.output_folder = name + 7;
    } else {
        usage_error(line, "unknown option %s", argument);
    }
    return 0;
}

// One or more one-letter options; -o takes the rest of the argument or
// the next one. Returns how many arguments it took beyond itself.
int read_short_options(const char* argument, const char* value, command_line& line) {
    // A lone "-" is refused here, since the loop below would accept it silently.
    if (argument[1] == 0) usage_error(line, "unknown option %s", argument);
    for (const char* letter = argument + 1; *letter != 0; ++letter) {
        // Messages name just the letter at fault: "-vx" reports "-x".
        const char option[3] = {'-', *letter, 0};
        if (*letter == 'h') {
            print_and_end(line.usage);
        } else if (*letter == 'v') {
            line.verbose = true;
        } else if (*letter == 'k') {
            line.keep_going = true;
        } else if (*letter == 'n' && line.timpack_options) {
            line.dry_run = true;
        } else if (*letter == 'l' && !line.timpack_options) {
            line.list = true;
        } else if (*letter == 'f' && !line.timpack_options) {
            if (letter[1] != 0) {
                read_format(line, option, letter + 1);
                return 0;
            }
            read_format(line, option, value);
            return 1;
        } else if (*letter == 'o') {
            // With "-vkoDIR", v and k are set first, then o takes "DIR" and ends the scan; with
            // "-vko" the folder is the next argument.
            if (letter[1] != 0) {
                line.output_folder = letter + 1;
                return 0;
            }
            if (value == nullptr) usage_error(line, "option %s needs a folder", option);
            line.output_folder = value;
            return 1;
        } else {
            usage_error(line, "unknown option %s", option);
        }
    }
    return 0;
}

}  // namespace

int read_options(int argc, char** argv, command_line& line) {
    // Options may stand anywhere, as GNU tools take them; the operands keep
    // their order and are moved to the end of argv. After "--" every
    // argument is an operand, also one that begins with '-'.
    int operands = 0;
    for (int k = 1; k < argc; ++k) {
        char* argument = argv[k];
        if (std::strcmp(argument, "--") == 0) {
            // At most k - 1 operands precede slot k, so the write lands at or before the slot
            // being read and no unread argument is lost.
            for (++k; k < argc; ++k) argv[1 + operands++] = argv[k];
            break;
        }
        if (argument[0] != '-') {
            argv[1 + operands++] = argument;
            continue;
        }
        const char* value = k + 1 < argc ? argv[k + 1] : nullptr;
        // Adding the count skips an option's value, so "-o out" does not leave "out" as an
        // operand, and a value may itself begin with '-'.
        k += argument[1] == '-' ? read_long_option(argument, value, line) : read_short_options(argument, value, line);
    }
    // The operands were gathered at the front in their order (an option is
    // always read before the slot it held is taken): move them to the end.
    const int first = argc - operands;
    // Runs from the last operand down because the ranges can overlap. With argc 5 and "a -v b c",
    // slots 1 to 3 hold a, b, c and `first` is 2; moving a first would overwrite b.
    for (int k = operands - 1; k >= 0; --k) argv[first + k] = argv[1 + k];
    return first;
}

// The command-line conventions that timconv and timpack share: options only
// in front of the first operand, `--` to end them, short ones that may go
// together (-vk, -oDIR), long ones (--output DIR, --output=DIR).
#pragma once

struct command_line {
    const char* program;  // "timconv" or "timpack": the messages' prefix
    const char* usage;    // printed by -h and after a wrong option
    bool timpack_options; // --replace, --patch, --take-palette and -n/--dry-run are options of the program
    // What the options said.
    const char* output_folder;
    bool replace;
    bool keep_going;
    bool verbose;
    bool take_palette;
    bool dry_run;
    bool list;      // timconv -l: a table of the pictures, nothing written
    bool palettes;  // timconv --palettes: a BMP for each colour row
    bool layers;    // timconv --layers: a composite group's two pictures too
    bool png;              // timconv -f png: PNG files instead of BMP
    const char* patch_file;  // timpack --patch FILE: a PPF patch of the change, nothing else written
};

// Reads the options in front of the first operand and returns its position
// (argc when there is none). -h/--help and --version print and end the
// process with status 0; an unknown option or one without its value ends
// it with status 2 (usage_error).
int read_options(int argc, char** argv, command_line& line);

// "PROGRAM: " and the message (one "%s" for `argument`, shown printable),
// then the usage, on standard error; ends the process with status 2.
[[noreturn]] void usage_error(const command_line& line, const char* format, const char* argument);

// Ends the process with status 1 and a line on standard error when `folder`
// does not exist or is no folder.
void check_output_folder(const command_line& line, const char* folder);

#include "driver/timpack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shared.h"
#include "driver/options.h"
#include "driver/rebuild.h"
#include "image/bmp_to_tim.h"
#include "driver/report.h"
#include "platform/platform.h"

namespace {

constexpr const char* usage_text =
    "Usage: timpack [OPTION]... -o DIR GAMEFILE BMPFILE...\n"
    "   or: timpack [OPTION]... --replace GAMEFILE BMPFILE...\n"
    "Puts edited pictures back into a game file (a TIM image, a packed block or\n"
    "an archive): each BMPFILE replaces the picture that timconv wrote under its\n"
    "name (ROOM03.BMP is picture 03 of ROOM.PAK, TITLE.BMP the picture of\n"
    "TITLE.TIM; letters without regard to case). A BMPFILE may be a wildcard\n"
    "pattern or a folder (the files in it named for GAMEFILE's pictures). The new\n"
    "file is read back and written only when every picture in it converts as it\n"
    "must, and, without -k, only when every BMP file went in.\n"
    "\n"
    "Options, before GAMEFILE (-- ends them):\n"
    "  -o, --output DIR   write the new game file into DIR (made if need be),\n"
    "                     under GAMEFILE's name\n"
    "      --replace      replace GAMEFILE itself (no -o)\n"
    "  -n, --dry-run      every check and line, but write nothing\n"
    "      --take-palette an indexed picture takes the BMP's colour table and\n"
    "                     indices as they are (a palette changed on purpose)\n"
    "  -v, --verbose      print a line for the file written\n"
    "  -k, --keep-going   put the other BMP files in when some are refused\n"
    "  -h, --help         print this help and end\n"
    "      --version      print the version and end\n"
    "\n"
    "Colours decide, not the kind of BMP: each pixel's colour, at 5 bits a\n"
    "channel, is what goes back. An indexed picture keeps its colour table: each\n"
    "pixel takes its old index where that still holds its colour, else the\n"
    "lowest entry of the first colour row that does and is not transparent; a\n"
    "colour the row lacks is refused (see --take-palette).\n"
    "\n"
    "A BMPFILE may be a PNG file instead (ROOM03.PNG, as timconv -f png writes\n"
    "it; its colour rows' and layers' files too): its alpha counts too: 0 is\n"
    "transparent (0x0000), 255 opaque, anything between sets the transparency\n"
    "bit. So does the alpha of a 32-bit BMP with an alpha mask.\n"
    "\n"
    "Exit status: 0 when every BMP file was put back, 1 when anything was\n"
    "refused or failed, 2 for a wrong option.\n";

// Options.
const char* output_folder = nullptr;
bool replace_game_file = false;
bool dry_run = false;
put_back_options put_back{false};

// Reads the options in front of GAMEFILE; returns the position of GAMEFILE.
int read_options(int argc, char** argv, run_report& report) {
    command_line line{"timpack", usage_text, true, nullptr, false, false, false, false, false, false, false, false, false};
    int k = ::read_options(argc, argv, line);
    output_folder = line.output_folder;
    replace_game_file = line.replace;
    dry_run = line.dry_run;
    put_back.take_palette = line.take_palette;
    report.keep_going = line.keep_going;
    report.verbose = line.verbose;
    if (output_folder != nullptr && replace_game_file) usage_error(line, "%s", "--replace and -o cannot go together");
    if (output_folder == nullptr && !replace_game_file)
        usage_error(line, "%s", "say where the new file goes: -o DIR, or --replace");
    if (argc - k < 2) usage_error(line, "%s", "a game file and at least one BMP file are needed");
    if (output_folder != nullptr) check_output_folder(line, output_folder);
    return k;
}

// Writes the new file at `target`, through a temporary or unnamed file that
// takes its name only once it is complete. False on a failure (its lines
// printed).
bool put_in_place(run_report& report, const char* target, const char* shown, const std::uint8_t* data,
                  std::size_t size, const char* model) {
    char display[path_capacity];
    char folder[path_capacity];
    std::snprintf(folder, sizeof folder, "%s", target);
    folder[last_separator(folder) + 1] = 0;
    placed_file placed;
    place_result result = begin_placed_file(placed, folder, target, true, nullptr);
    if (result.failure == place_failure::none) {
        if (model != nullptr) take_file_mode(placed.file, model);
        std::fwrite(data, 1, size, placed.file);
        result = finish_placed_file(placed);
    }
    if (result.failure == place_failure::none) return true;
    std::printf(result.failure == place_failure::write ? "file write error![%s]\n" : "file create error![%s]\n",
                printable(display, sizeof display, shown));
    report.keep_going = true;  // the run ends here either way, with status 1
    fail_file(report, result.reason);
    return false;
}

}  // namespace

void timpack_main(int argc, char** argv) {
    run_report report{"timpack", "", -1, false, false, false, {}};
    int first = read_options(argc, argv, report);
    const char* game_path = argv[first];

    // The game file: its line, then where the new file goes, then its
    // pictures.
    char game_display[path_capacity];
    report.path = printable(game_display, sizeof game_display, game_path);
    std::printf("%s\n", report.path);
    std::fflush(stdout);

    // Where the new file goes, and the path that names it in the lines (a
    // link's own path, not the file it names).
    char target[path_capacity];
    const char* shown_target = target;
    file_lock lock{-1};
    file_stamp read_stamp{};
    if (replace_game_file) {
        // Through a link, the file the link names is replaced (the link
        // stays), with its permission bits and owner. Two runs at once on
        // one file: the second finds it locked, or finds that it changed
        // since it was read, and writes nothing.
        if (!resolve_links(game_path, target, sizeof target)) std::snprintf(target, sizeof target, "%s", game_path);
        shown_target = game_path;
        bool busy = false;
        if (!take_file_lock(target, lock, &busy) && busy) {
            report_text(report, "another run of timpack is changing this file: nothing was written");
            std::exit(1);
        }
        read_stamp = stamp_file(target);
    } else {
        std::size_t length = std::strlen(output_folder);
        bool separated = length > 0 && last_separator(output_folder) == static_cast<std::int32_t>(length) - 1;
        int written = std::snprintf(target, sizeof target, "%s%s%s", output_folder, separated ? "" : "/",
                                    file_name_of(game_path));
        if (!separated) target[length] = path_separator;
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof target) {
            char display[path_capacity];
            std::printf("output path too long![%s]\n", printable(display, sizeof display, output_folder));
            std::exit(1);
        }
        if (same_file(target, game_path)) {
            report_text(report, "the output %s is this file itself: choose another folder, or --replace", target);
            std::exit(1);
        }
    }

    const rebuilt_file rebuilt = timpack_rebuild(report, put_back, game_path, argv + first + 1, argc - first - 1);
    if (rebuilt.size < 0) std::exit(1);
    // All or nothing: without -k, a BMP file refused keeps the game file as
    // it is.
    if (report.refused_any && !report.keep_going) {
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: a BMP file was refused: nothing was written (-k puts the others in)\n");
        std::exit(1);
    }
    if (replace_game_file && !dry_run && !same_stamp(read_stamp, stamp_file(target))) {
        report.path = game_display;
        report.entry = -1;
        report_text(report, "the file changed since it was read: nothing was written");
        std::exit(1);
    }
    if (open_files_block_replacing) release_file_lock(lock);
    if (!dry_run && !put_in_place(report, target, shown_target, rebuilt.bytes, static_cast<std::size_t>(rebuilt.size),
                                  replace_game_file ? target : nullptr))
        std::exit(1);
    release_file_lock(lock);
    if (report.verbose) {
        char display[path_capacity];
        std::printf("%s %s (%lld bytes, %lld before, %d of %d pictures from BMP files)\n",
                    dry_run ? "would write" : "wrote", printable(display, sizeof display, shown_target),
                    static_cast<long long>(rebuilt.size), static_cast<long long>(rebuilt.old_size),
                    static_cast<int>(rebuilt.accepted), static_cast<int>(rebuilt.pictures));
    }
    if (dry_run) {
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: a dry run: nothing was written\n");
    }
    std::exit(report.refused_any ? 1 : 0);
}

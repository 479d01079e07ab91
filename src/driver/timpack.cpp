/*
 * Puts pictures back into one game file, loose or inside a disc image, and writes the outcome into
 * a folder, over the original, or as a patch. timpack_main reads the options and hands a path
 * through an image to pack_into_disc, which ends the process itself; a loose file it handles on
 * its own. Both take the checked bytes of timpack_rebuild, stop after a refused BMP file unless -k
 * is given, and only then write. With --replace the order matters: lock, stamp, read, compare the
 * stamps, write. The run_report carries the path for the lines and the exit status through all
 * steps.
 */
#include "driver/timpack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shared.h"
#include "disc/ppf.h"
#include "disc/write.h"
#include "driver/disc_search.h"
#include "driver/options.h"
#include "driver/rebuild.h"
#include "image/bmp_to_tim.h"
#include "driver/report.h"
#include "platform/platform.h"

namespace {

constexpr const char* usage_text =
    "Usage: timpack [OPTION]... -o DIR GAMEFILE BMPFILE...\n"
    "   or: timpack [OPTION]... --replace GAMEFILE BMPFILE...\n"
    "   or: timpack [OPTION]... --patch FILE.ppf IMAGE/PATH BMPFILE...\n"
    "Puts edited pictures back into a game file (a TIM image, a packed block or\n"
    "an archive): each BMPFILE replaces the picture that timconv wrote under its\n"
    "name (ROOM03.BMP is picture 03 of ROOM.PAK, TITLE.BMP the picture of\n"
    "TITLE.TIM; letters without regard to case). A BMPFILE may be a wildcard\n"
    "pattern or a folder (the files in it named for GAMEFILE's pictures). The new\n"
    "file is read back and written only when every picture in it converts as it\n"
    "must, and, without -k, only when every BMP file went in.\n"
    "\n"
    "GAMEFILE may be a file inside a disc image (game.cue/DATA/BG.PAK; a .cue\n"
    "sheet, a raw .bin or an .iso): the new file goes into the sectors the file\n"
    "has, its directory record gets the new size, and every sector written gets\n"
    "its EDC and ECC again; no other byte of the image changes. A new file that\n"
    "needs more sectors than the file has is refused: the game reads its files\n"
    "at fixed sectors, so none is moved. -o DIR writes a copy of the image (its\n"
    "cue sheet and data file) into DIR, --replace changes the image itself, and\n"
    "--patch writes only a PPF 3.0 patch from the image as it is to the new one.\n"
    "\n"
    "Options, before GAMEFILE (-- ends them):\n"
    "  -o, --output DIR   write the new game file into DIR (made if need be),\n"
    "                     under GAMEFILE's name\n"
    "      --replace      replace GAMEFILE itself (no -o)\n"
    "      --patch FILE   for a file inside a disc image: write only a PPF 3.0\n"
    "                     patch to FILE, that turns the image into the new one\n"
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

// What the options ask of one run.
struct pack_options {
    // read_options lets a run through with exactly one of output_folder, replace and patch_file,
    // and the code that writes relies on that when it picks its branch.
    const char* output_folder;  // -o DIR, or nullptr
    bool replace;               // --replace
    const char* patch_file;     // --patch FILE, or nullptr
    bool dry_run;               // -n
    put_back_options put_back;
};

// Reads the options in front of GAMEFILE into `options`; returns the
// position of GAMEFILE.
int read_options(int argc, char** argv, run_report& report, pack_options& options) {
    // The values are given by position, so a field put in the middle of command_line shifts them
    // here and in timconv_main.
    command_line line{"timpack", usage_text, true, nullptr, false, false, false, false, false, false, false, false, false, nullptr};
    int k = ::read_options(argc, argv, line);
    options.output_folder = line.output_folder;
    options.replace = line.replace;
    options.patch_file = line.patch_file;
    options.dry_run = line.dry_run;
    options.put_back.take_palette = line.take_palette;
    report.keep_going = line.keep_going;
    report.verbose = line.verbose;
    if (options.output_folder != nullptr && options.replace)
        usage_error(line, "%s", "--replace and -o cannot go together");
    // The pair above is settled first, so at most one of -o and --replace is set here, and the
    // message names that one.
    if (options.patch_file != nullptr && (options.output_folder != nullptr || options.replace))
        usage_error(line, "%s", options.output_folder != nullptr ? "--patch and -o cannot go together"
                                                         : "--patch and --replace cannot go together");
    if (options.output_folder == nullptr && !options.replace && options.patch_file == nullptr)
        usage_error(line, "%s", "say where the new file goes: -o DIR, --replace, or --patch FILE.ppf");
    // `timpack -o OUT BG.PAK BG00.BMP` has argc 5 and k 3, which leaves 2 and passes; without the
    // BMP file 1 is left and the run is refused.
    if (argc - k < 2) usage_error(line, "%s", "a game file and at least one BMP file are needed");
    if (options.output_folder != nullptr) check_output_folder(line, options.output_folder);
    return k;
}

// Writes the new file at `target`, through a temporary or unnamed file that
// takes its name only once it is complete. False on a failure (its lines
// printed).
bool put_in_place(run_report& report, const char* target, const char* shown, const std::uint8_t* data,
                  std::size_t size, const char* model) {
    char display[path_capacity];
    char folder[path_capacity];
    // The folder handed on is the target's own, so the unfinished file belongs to the directory in
    // which it will get its name. `target` is the path written and `shown` the one printed; they
    // differ when --replace goes through a link.
    std::snprintf(folder, sizeof folder, "%s", target);
    folder[last_separator(folder) + 1] = 0;
    placed_file placed;
    place_result result = begin_placed_file(placed, folder, target, true, nullptr);
    if (result.failure == place_failure::none) {
        // A model is given only when a file is replaced. Its mode has to be taken over before
        // finish_placed_file, while the new file is still open and the old one still has the name.
        if (model != nullptr) take_file_mode(placed.file, model);
        std::fwrite(data, 1, size, placed.file);
        result = finish_placed_file(placed);
    }
    if (result.failure == place_failure::none) return true;
    std::printf(result.failure == place_failure::write ? "file write error![%s]\n" : "file create error![%s]\n",
                printable(display, sizeof display, shown));
    // With keep_going set, fail_file returns instead of calling exit, and the false returned here
    // takes the callers to their own exit.
    report.keep_going = true;  // the run ends here either way, with status 1
    fail_file(report, result.reason);
    return false;
}

// `path` joined to the folder `folder` (with a separator when it has none
// at its end), into `target`; false when it does not fit.
bool join_path(char* target, std::size_t capacity, const char* folder, const char* name) {
    const std::size_t length = std::strlen(folder);
    const bool separated = length > 0 && last_separator(folder) == static_cast<std::int32_t>(length) - 1;
    const int written = std::snprintf(target, capacity, "%s%s%s", folder, separated ? "" : "/", name);
    // snprintf returns the length the whole text needs, without the closing zero, so a value equal
    // to the capacity already means that the last character was cut off.
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) return false;
    // The "/" written above only holds the place: "OUT" and "BG.PAK" give "OUT/BG.PAK", and index
    // 3, the old length, then gets the system's own separator.
    if (!separated) target[length] = path_separator;
    return true;
}

// ---- A file inside a disc image ----------------------------------------------

// The folder part of `path` (with its separator), "" for none.
void folder_of(char* folder, std::size_t capacity, const char* path) {
    std::snprintf(folder, capacity, "%s", path);
    // "OUT/GAME.BIN" becomes "OUT/". A bare name gives -1 + 1 = 0 and so the empty string.
    folder[last_separator(folder) + 1] = 0;
}

// Reads the image again where it now stands and compares its file with the
// new one: false, with a line, when it does not read back as written.
bool reads_back(run_report& report, const char* image_path, const char* inside, const rebuilt_file& rebuilt) {
    // The image is opened anew by its path, so the check goes through what is on disk and not
    // through anything this run still holds in memory. file_buffer is lent to the read, so
    // rebuilt.bytes must lie outside it.
    const image_open opened = open_disc_image(image_path);
    bool same = !is_refused(opened.why);
    if (same) {
        std::FILE* data = std::fopen(opened.image.data_path, "rb");
        same = data != nullptr &&
               !is_refused(read_back_file(data, opened.image, inside, rebuilt.bytes,
                                          static_cast<std::size_t>(rebuilt.size), file_buffer, file_buffer_size));
        if (data != nullptr) std::fclose(data);
    }
    if (!same) report_text(report, "the image written does not read back with the new file in it");
    return same;
}

// How many lines of a cue sheet start with the word FILE (in any case):
// more than one, and the copy in the -o folder lacks the others.
std::int32_t cue_file_lines(byte_span text) {
    std::int32_t count = 0;
    bool line_start = true;
    for (std::size_t i = 0; i < text.size; ++i) {
        const char c = static_cast<char>(text.data[i]);
        if (c == '\n' || c == '\r') {
            line_start = true;
            continue;
        }
        // Blanks do not end the start of a line, so an indented FILE counts too. The first other
        // character does end it, which keeps a FILE later in the line from being counted.
        if (line_start && c != ' ' && c != '\t') {
            // Five bytes must be left: the four letters and the blank after them. A sheet that
            // ends right after FILE therefore counts nothing, and no byte past the end is read.
            bool file = i + 5 <= text.size;
            // Clearing bit 0x20 makes a small letter a capital: 'f' is 0x66 and becomes 0x46, 'F'.
            // The blank asked for afterwards keeps a longer word such as FILES out of the count.
            for (std::size_t k = 0; file && k < 4; ++k)
                file = (text.data[i + k] & 0xDF) == static_cast<std::uint8_t>("FILE"[k]);
            if (file && (text.data[i + 4] == ' ' || text.data[i + 4] == '\t')) ++count;
            line_start = false;
        }
    }
    return count;
}

// Copies the image into the -o folder with the change in place: its data
// file, and its cue sheet (byte for byte) when it has one. Then reads the
// copy back. False on a failure (its lines printed).
bool write_copy(run_report& report, const pack_options& options, const disc_argument& argument, const disc_image& image,
                std::FILE* data, const disc_rewrite& rewrite, const rebuilt_file& rebuilt, char* shown,
                std::size_t capacity) {
    char data_target[path_capacity], image_target[path_capacity], folder[path_capacity], display[path_capacity];
    // A cue sheet is taken to be there when the path the user named is not the data file's own
    // path; an image that is its own data file needs only the one copy.
    const bool has_cue = std::strcmp(argument.image_path, image.data_path) != 0;
    if (!join_path(data_target, sizeof data_target, options.output_folder, file_name_of(image.data_path)) ||
        !join_path(image_target, sizeof image_target, options.output_folder, file_name_of(argument.image_path))) {
        std::printf("output path too long![%s]\n", printable(display, sizeof display, options.output_folder));
        std::exit(1);
    }
    // Tested before the return for a dry run, so that -n prints this refusal as well. With a cue
    // sheet both targets are compared, since either could be the original.
    if (same_file(data_target, image.data_path) || (has_cue && same_file(image_target, argument.image_path))) {
        report_text(report, "the output %s is the image itself: choose another folder, or --replace", image_target);
        return false;
    }
    // Filled in before the dry run returns, because the caller's verbose line prints it in that
    // case too.
    std::snprintf(shown, capacity, "%s", data_target);
    if (options.dry_run) return true;
    static std::uint8_t copy_buffer[64 * raw_sector_size];
    folder_of(folder, sizeof folder, data_target);
    placed_file placed;
    place_result result = begin_placed_file(placed, folder, data_target, true, nullptr);
    if (result.failure == place_failure::none) {
        if (copy_with_rewrite(data, placed.file, image, rewrite, copy_buffer, sizeof copy_buffer)) {
            result = finish_placed_file(placed);
        } else {
            // The unfinished file is dropped before it takes the target's name. The result is then
            // worded by hand, so that this failure reaches the same lines below as one from
            // begin_placed_file or finish_placed_file.
            abandon_placed_file(placed);
            result = place_result{place_failure::write, "the image could not be read or copied whole", false};
        }
    }
    // The sheet is written only after the data file is complete. It is copied unchanged and goes
    // on naming the data file as before, which is why data_target keeps that file's own name.
    if (result.failure == place_failure::none && has_cue) {
        static std::uint8_t cue[cue_capacity];
        const file_read read = read_whole_file(argument.image_path, cue, sizeof cue);
        if (read.size < 0) {
            report_text(report, "its cue sheet could not be read again: nothing more was written");
            return false;
        }
        if (!put_in_place(report, image_target, image_target, cue, static_cast<std::size_t>(read.size), nullptr))
            return false;
        if (cue_file_lines(byte_span{cue, static_cast<std::size_t>(read.size)}) > 1) {
            std::fflush(stdout);
            std::fprintf(stderr, "timpack: the cue sheet names other files too (audio tracks): copy them beside it\n");
        }
    }
    if (result.failure != place_failure::none) {
        std::printf(result.failure == place_failure::write ? "file write error![%s]\n" : "file create error![%s]\n",
                    printable(display, sizeof display, data_target));
        report.keep_going = true;
        fail_file(report, result.reason);
        return false;
    }
    // With a sheet the copy is opened through it, so the check also covers the way from the copied
    // sheet to the copied data.
    return reads_back(report, has_cue ? image_target : data_target, argument.inside, rebuilt);
}

// Writes the PPF patch of the change to --patch's file.
// Its description names the file by its path in the disc ('/' between
// folders on every system).
bool write_patch(run_report& report, const pack_options& options, const disc_file& entry, const disc_image& image,
                 std::FILE* data, const disc_rewrite& rewrite) {
    char folder[path_capacity], display[path_capacity], description[ppf_description_size + 1];
    // The prefix takes 8 characters and the path at most 40, so the text has 48 at most; a longer
    // path loses its end.
    std::snprintf(description, sizeof description, "timpack %.40s", entry.path);
    if (options.dry_run) return true;
    folder_of(folder, sizeof folder, options.patch_file);
    placed_file placed;
    place_result result = begin_placed_file(placed, folder, options.patch_file, true, nullptr);
    if (result.failure == place_failure::none) {
        byte_sink sink = file_sink(placed.file);
        // The patch is made from the image as well as from the rewrite, so `data` must still be
        // open on the unchanged image here.
        if (put_rewrite_patch(sink, data, image, rewrite, description)) {
            result = finish_placed_file(placed);
        } else {
            abandon_placed_file(placed);
            result = place_result{place_failure::write, "the image's check block could not be read", false};
        }
    }
    if (result.failure == place_failure::none) return true;
    std::printf(result.failure == place_failure::write ? "file write error![%s]\n" : "file create error![%s]\n",
                printable(display, sizeof display, options.patch_file));
    report.keep_going = true;
    fail_file(report, result.reason);
    return false;
}

// timpack GAMEFILE... where GAMEFILE is a file inside a disc image.
[[noreturn]] void pack_into_disc(run_report& report, const pack_options& options, const disc_argument& argument,
                                 const char* game_path, char** bmps, int count) {
    const image_open opened = open_disc_image(argument.image_path);
    // The parameter `report` hides the function of the same name, hence the `::` in front of the
    // call. From here to the branch that writes, the image is only read, so an exit on the way
    // leaves its bytes as they were.
    if (is_refused(opened.why)) {
        ::report(report, opened.why);
        std::exit(1);
    }
    const disc_image& image = opened.image;
    char display[path_capacity];

    // --replace: the data file is locked against other runs of timpack,
    // and must be as it was read when the sectors are written.
    file_lock lock{-1};
    file_stamp read_stamp{};
    if (options.replace && !options.dry_run) {
        bool busy = false;
        // Only a lock held by another run stops this one. When the lock fails for a different
        // reason the run goes on, and the stamp comparison before the write still notices a
        // changed file.
        if (!take_file_lock(image.data_path, lock, &busy) && busy) {
            report_text(report, "another run of timpack is changing this image: nothing was written");
            std::exit(1);
        }
        // Taken after the lock and before the game file's sectors are read, so that a change made
        // by a program that knows nothing of the lock shows up as a different stamp before the
        // write.
        read_stamp = stamp_file(image.data_path);
    }
    std::FILE* data = std::fopen(image.data_path, "rb");
    if (data == nullptr) {
        std::printf("file open error![%s]\n", printable(display, sizeof display, image.data_path));
        // The steps below need `data`, so -k is switched off here to make fail_file end the run
        // rather than return.
        report.keep_going = false;
        fail_file(report, std::strerror(errno));
    }
    const disc_lookup found = find_disc_file(data, image, argument.inside);
    // A lookup fails in two ways: with a refusal that has its own reason, or without one when the
    // path simply names nothing in the disc.
    if (!found.found) {
        if (is_refused(found.why))
            ::report(report, found.why);
        else
            report_text(report, "no such file in the disc");
        std::exit(1);
    }
    const disc_file& entry = found.file;
    if (entry.is_directory) {
        report_text(report, "is a folder of the disc: name a file in it");
        std::exit(1);
    }

    const rebuilt_file rebuilt =
        timpack_rebuild(report, options.put_back, game_path, bmps, count, disc_source{data, &image, &entry});
    // Size -1 comes with its line already printed, so the run ends without another.
    if (rebuilt.size < 0) std::exit(1);
    if (report.refused_any && !report.keep_going) {
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: a BMP file was refused: nothing was written (-k puts the others in)\n");
        std::exit(1);
    }
    // Set again after the rebuild, so that the lines below name the whole game file whatever path
    // and entry were left there.
    report.path = printable(display, sizeof display, game_path);
    report.entry = -1;

    // The sector budget, before anything else is built or written.
    const disc_room room = room_for(entry, static_cast<std::size_t>(rebuilt.size));
    const refusal too_large = room_refusal(room);
    if (is_refused(too_large)) {
        ::report(report, too_large);
        // If user_data_size is 2048, a file with 10 sectors holds 20480 bytes; a new file of 21000
        // bytes would need 11, and the line asks to save 520.
        std::printf("save %lld bytes: its %lld sectors hold %lld bytes, the new file has %lld\n",
                    static_cast<long long>(rebuilt.size - room.holds * user_data_size),
                    static_cast<long long>(room.holds), static_cast<long long>(room.holds * user_data_size),
                    static_cast<long long>(rebuilt.size));
        std::exit(1);
    }
    static disc_rewrite rewrite;
    // `why` carries the first refusal through the three steps. Each runs only when the one before
    // passed, since the two checks need a rewrite that was built whole.
    refusal why = build_rewrite(data, image, entry, rebuilt.bytes, static_cast<std::size_t>(rebuilt.size), rewrite);
    if (!is_refused(why)) why = check_rewrite(image, rewrite, rebuilt.bytes, static_cast<std::size_t>(rebuilt.size));
    // And through the disc reader itself, from the image with the change
    // laid over it: the file found by its path, of the new size, holding
    // the new bytes, before a byte is written anywhere.
    if (!is_refused(why))
        why = read_back_rewrite(data, image, argument.inside, rewrite, rebuilt.bytes,
                                static_cast<std::size_t>(rebuilt.size), file_buffer, file_buffer_size);
    if (is_refused(why)) {
        ::report(report, why);
        std::exit(1);
    }

    char shown[path_capacity];
    // With -o this starts out empty, and write_copy puts the path of the copied data file into it.
    std::snprintf(shown, sizeof shown, "%s",
                  options.replace      ? image.data_path
                  : options.patch_file ? options.patch_file
                                       : "");
    bool written = true;
    if (options.output_folder != nullptr) {
        written = write_copy(report, options, argument, image, data, rewrite, rebuilt, shown, sizeof shown);
    } else if (options.patch_file != nullptr) {
        written = write_patch(report, options, entry, image, data, rewrite);
    } else if (!options.dry_run) {
        // The reading handle is closed before the file is opened for writing, and set to null so
        // that the fclose after the branch passes it over.
        std::fclose(data);
        data = nullptr;
        // Compared as late as possible, right before the image is opened for the change, to keep
        // the time short in which another program could alter it unseen.
        if (!same_stamp(read_stamp, stamp_file(image.data_path))) {
            report_text(report, "the image changed since it was read: nothing was written");
            std::exit(1);
        }
        // "r+b" opens the image for changes in place and keeps its length; "wb" would empty it,
        // though only the rewritten sectors are put back.
        std::FILE* update = std::fopen(image.data_path, "r+b");
        if (update == nullptr || !write_rewrite(update, image, rewrite)) {
            std::printf("file write error![%s]\n", printable(display, sizeof display, image.data_path));
            // fail_file must return here even without -k, so that the file is still closed and the
            // lock released before the exit below.
            report.keep_going = true;
            fail_file(report, update == nullptr ? std::strerror(errno) : system_error_text());
            written = false;
        }
        // fclose writes out what is still buffered, so the write can fail as late as this. It also
        // has to come before reads_back, which opens the image by its path and would miss bytes
        // held back in this handle.
        if (update != nullptr && std::fclose(update) != 0) written = false;
        release_file_lock(lock);
        written = written && reads_back(report, argument.image_path, argument.inside, rebuilt);
    }
    if (data != nullptr) std::fclose(data);
    if (!written) std::exit(1);
    if (report.verbose) {
        char target[path_capacity];
        std::printf(
            "%s %s %s %s (%lld bytes, %lld before; %lld of the %lld sectors the disc holds for it, %lld free;"
            " %d of %d pictures from BMP files)\n",
            options.dry_run ? "would write" : "wrote", report.path,
            options.patch_file != nullptr ? "as the patch" : "into", printable(target, sizeof target, shown),
            static_cast<long long>(rebuilt.size), static_cast<long long>(rebuilt.old_size),
            static_cast<long long>(room.needs), static_cast<long long>(room.holds),
            static_cast<long long>(room.holds - room.needs), static_cast<int>(rebuilt.accepted),
            static_cast<int>(rebuilt.pictures));
    }
    if (options.dry_run) {
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: a dry run: nothing was written\n");
    }
    // With -k the image may have been written and the status still be 1, because a refused BMP
    // file stays marked in the report.
    std::exit(report.refused_any ? 1 : 0);
}

}  // namespace

void timpack_main(int argc, char** argv) {
    run_report report{"timpack", "", -1, false, false, false, {}};
    pack_options options{};
    // read_options has made sure that at least two arguments are left from here on, so argv[first]
    // is the game file and argv[first + 1] the first BMP argument.
    const int first = read_options(argc, argv, report, options);
    const char* game_path = argv[first];

    // The game file: its line, then where the new file goes, then its
    // pictures.
    char game_display[path_capacity];
    report.path = printable(game_display, sizeof game_display, game_path);
    std::printf("%s\n", report.path);
    // Flushed so that this line comes before the notes on standard error when both streams go to
    // the same place.
    std::fflush(stdout);

    const disc_argument through = split_disc_argument(game_path);
    // An image named alone has nothing in `inside`; it falls through and is treated as a loose
    // file.
    if (through.through_image && through.inside[0] != 0)
        pack_into_disc(report, options, through, game_path, argv + first + 1, argc - first - 1);
    if (options.patch_file != nullptr) {
        report_text(report, "--patch writes a patch of a disc image: name a file inside one (game.cue/DATA/BG.PAK)");
        std::exit(1);
    }

    // Where the new file goes, and the path that names it in the lines (a
    // link's own path, not the file it names).
    char target[path_capacity];
    const char* shown_target = target;
    // -1 stands for no lock: with -o none is taken, yet the release calls below still get this
    // value.
    file_lock lock{-1};
    file_stamp read_stamp{};
    if (options.replace) {
        // Through a link, the file the link names is replaced (the link
        // stays), with its permission bits and owner. Two runs at once on
        // one file: the second finds it locked, or finds that it changed
        // since it was read, and writes nothing.
        if (!resolve_links(game_path, target, sizeof target)) std::snprintf(target, sizeof target, "%s", game_path);
        shown_target = game_path;
        bool busy = false;
        // The lock is on the resolved target and not on the link, so two runs that reach one file
        // through different links still meet.
        if (!take_file_lock(target, lock, &busy) && busy) {
            report_text(report, "another run of timpack is changing this file: nothing was written");
            std::exit(1);
        }
        // Taken before timpack_rebuild reads the file; a stamp taken later would hide a change
        // made during the read.
        read_stamp = stamp_file(target);
    } else {
        // Only the file's name goes along, not its folders: `-o OUT DATA/BG.PAK` writes
        // OUT/BG.PAK.
        if (!join_path(target, sizeof target, options.output_folder, file_name_of(game_path))) {
            char display[path_capacity];
            std::printf("output path too long![%s]\n", printable(display, sizeof display, options.output_folder));
            std::exit(1);
        }
        // `-o DATA DATA/BG.PAK` would lead back to the input. A dry run is refused here too, as it
        // would be without -n.
        if (same_file(target, game_path)) {
            report_text(report, "the output %s is this file itself: choose another folder, or --replace", target);
            std::exit(1);
        }
    }

    const rebuilt_file rebuilt =
        timpack_rebuild(report, options.put_back, game_path, argv + first + 1, argc - first - 1);
    if (rebuilt.size < 0) std::exit(1);
    // All or nothing: without -k, a BMP file refused keeps the game file as
    // it is.
    if (report.refused_any && !report.keep_going) {
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: a BMP file was refused: nothing was written (-k puts the others in)\n");
        std::exit(1);
    }
    // Only --replace needs this test, as -o writes to a different file. The path and entry are set
    // back first so that the line names the game file.
    if (options.replace && !options.dry_run && !same_stamp(read_stamp, stamp_file(target))) {
        report.path = game_display;
        report.entry = -1;
        report_text(report, "the file changed since it was read: nothing was written");
        std::exit(1);
    }
    // Where an open file cannot be replaced, the lock has to be let go before the new file takes
    // the target's name. Elsewhere it is held until the new file is in place.
    if (open_files_block_replacing) release_file_lock(lock);
    // With --replace the target is its own model, so the new file gets the mode of the one it
    // replaces; with -o the null leaves the new file its own.
    if (!options.dry_run && !put_in_place(report, target, shown_target, rebuilt.bytes,
                                          static_cast<std::size_t>(rebuilt.size), options.replace ? target : nullptr))
        std::exit(1);
    // Reached also for a lock that was not taken or was released above, so release_file_lock has
    // to accept both.
    release_file_lock(lock);
    if (report.verbose) {
        char display[path_capacity];
        std::printf("%s %s (%lld bytes, %lld before, %d of %d pictures from BMP files)\n",
                    options.dry_run ? "would write" : "wrote", printable(display, sizeof display, shown_target),
                    static_cast<long long>(rebuilt.size), static_cast<long long>(rebuilt.old_size),
                    static_cast<int>(rebuilt.accepted), static_cast<int>(rebuilt.pictures));
    }
    if (options.dry_run) {
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: a dry run: nothing was written\n");
    }
    std::exit(report.refused_any ? 1 : 0);
}

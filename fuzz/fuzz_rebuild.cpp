// timpack's rebuild against timconv: a game file is converted into BMP
// files, every picture that can be put back is put back unchanged with
// timpack_rebuild, and the new file must be accepted, be the game file
// itself byte for byte, and convert to the same BMP files. An input that timconv refuses as a whole
// or that gives no picture is skipped; one that timconv converted with
// refusals of some entries may be refused by timpack (it does not rebuild
// damaged archives), but when timpack accepts it the round trip must hold
// all the same, also for a TIM image whose pixels run on past its own
// block into the entries after it (timconv reads them from there).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/shared.h"
#include "driver/convert.h"
#include "driver/rebuild.h"
#include "fuzz_setup.h"
#include "tools/buffers.h"

namespace fs = std::filesystem;

namespace {

// The scratch folder, with its trailing separator.
const char* scratch_prefix() { return test_run().outputs.prefix; }

constexpr int max_names = max_archive_entries;
constexpr std::size_t name_size = 16;  // "F.BMP" or "FXX.BMP"
constexpr std::size_t bmp_room = 0x400000;  // far above the largest BMP timconv writes

// The BMP files timconv wrote in the scratch folder under the stem `stem`.
struct written_names {
    int count;
    char names[max_names][name_size];
};

// Removes every file of the scratch folder: each input is a run of its own.
void clear_scratch_folder() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scratch_prefix(), error)) {
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
    }
}

// The names of the BMP files of the scratch folder whose stem starts with
// `stem`. False when there are more than there can be.
bool list_written(char stem, written_names& written) {
    written.count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scratch_prefix(), error)) {
        std::string name = entry.path().filename().string();
        if (name.size() < 5 || name[0] != stem || name.compare(name.size() - 4, 4, ".BMP") != 0) continue;
        if (written.count == max_names || name.size() >= name_size) return false;
        std::snprintf(written.names[written.count++], name_size, "%s", name.c_str());
    }
    return true;
}

// One run of the converter on `size` bytes at `data`, from the state of a
// run's start; the run, to see what it refused.
const timconv_run& convert(const std::uint8_t* data, std::int32_t size, const char* base_name) {
    timconv_run& run = test_run();
    start_run(run, false, false);
    start_outputs(run.outputs, run.outputs.unnamed_wanted);
    run.report.path = fuzz_input_path;
    convert_bytes(run, data, size, base_name);
    return run;
}

// Reads the scratch folder's file `name` into `buffer`; its size, or -1.
std::int64_t read_scratch(const char* name, std::uint8_t* buffer) {
    char path[path_capacity + name_size];
    std::snprintf(path, sizeof path, "%s%s", scratch_prefix(), name);
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return -1;
    std::size_t got = std::fread(buffer, 1, bmp_room, file);
    bool more = std::fgetc(file) != EOF;
    std::fclose(file);
    return more ? -1 : static_cast<std::int64_t>(got);
}

// Whether picture `name` of the input (an output name of stem F) is a
// composite group, which timpack does not take back.
bool is_group(const archive_picture* pictures, std::int32_t count, const char* name) {
    for (std::int32_t p = 0; p < count; ++p) {
        if (pictures[p].kind != picture_kind::group) continue;
        char group[name_size];
        std::snprintf(group, sizeof group, "F%02X.BMP", static_cast<unsigned>(pictures[p].number));
        if (std::strcmp(group, name) == 0) return true;
    }
    return false;
}

std::uint8_t old_bmp[bmp_room];
std::uint8_t new_bmp[bmp_room];
written_names old_names;
written_names new_names;
archive_table table;
picture_list pictures;
char bmp_paths[max_names][path_capacity + name_size];
const char* bmp_list[max_names];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size > static_cast<std::size_t>(file_buffer_size)) return 0;  // refused before reading
    const std::int32_t length = static_cast<std::int32_t>(size);

    clear_scratch_folder();
    const bool refused_by_timconv = convert(data, length, "F").report.refused_any;
    if (!list_written('F', old_names)) __builtin_trap();
    if (old_names.count == 0) return 0;

    // The pictures timpack can take: all but composite groups.
    std::int32_t picture_count = 0;
    byte_span file{data, size};
    if (classify_file(file) == block_kind::other) {
        table = read_archive_table(file);
        if (is_refused(table.why)) __builtin_trap();  // timconv wrote pictures of a file that is no archive
        pictures = list_pictures(table);
        picture_count = pictures.count;
    }
    int given = 0;
    for (int k = 0; k < old_names.count; ++k) {
        if (is_group(pictures.pictures, picture_count, old_names.names[k])) continue;
        std::snprintf(bmp_paths[given], sizeof bmp_paths[given], "%s%s", scratch_prefix(), old_names.names[k]);
        bmp_list[given] = bmp_paths[given];
        ++given;
    }
    if (given == 0) return 0;

    // The game file beside the BMP files, under the stem of their names.
    char game_path[path_capacity + name_size];
    std::snprintf(game_path, sizeof game_path, "%sF.BIN", scratch_prefix());
    std::FILE* game = std::fopen(game_path, "wb");
    if (game == nullptr) __builtin_trap();
    bool written = std::fwrite(data, 1, size, game) == size;
    if (std::fclose(game) != 0 || !written) __builtin_trap();

    // A run of timpack of its own: a file it gives out with any refusal
    // counts as refused.
    run_report lines{"timpack", fuzz_input_path, -1, false, false, false, {}};
    const put_back_options unchanged_palettes{false};
    const rebuilt_file made = timpack_rebuild(lines, unchanged_palettes, game_path, bmp_list, given);
    if (made.size < 0 || lines.refused_any) {
        if (refused_by_timconv) return 0;
        __builtin_trap();
    }
    const std::uint8_t* rebuilt = made.bytes;
    const std::int64_t rebuilt_size = made.size;
    if (rebuilt == nullptr || rebuilt_size > file_buffer_size) __builtin_trap();
    // Every picture went back as timconv wrote it: the game file comes back
    // byte for byte.
    if (rebuilt_size != length || std::memcmp(rebuilt, data, size) != 0) __builtin_trap();

    // The new file converts to the same BMP files.
    convert(rebuilt, static_cast<std::int32_t>(rebuilt_size), "G");
    if (!list_written('G', new_names)) __builtin_trap();
    if (new_names.count != old_names.count) __builtin_trap();
    for (int k = 0; k < old_names.count; ++k) {
        char other[name_size];
        std::snprintf(other, sizeof other, "G%s", old_names.names[k] + 1);
        std::int64_t old_size = read_scratch(old_names.names[k], old_bmp);
        std::int64_t new_size = read_scratch(other, new_bmp);
        if (old_size < 0 || new_size != old_size) __builtin_trap();
        if (std::memcmp(old_bmp, new_bmp, static_cast<std::size_t>(old_size)) != 0) __builtin_trap();
    }
    return 0;
}

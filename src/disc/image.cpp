/*
 * Opens a disc image and reads single sectors from it. open_disc_image takes the path itself as
 * the data file, or has parse_cue find the file and start sector in a cue sheet; both ways lead to
 * describe_data_file, which tells the format from the track's first sector and counts the sectors.
 * The file is closed again before the result is returned, so a reader passes its own open handle
 * to read_user_data or read_raw_sector. Those check the sector's range, then fetch the bytes
 * through read_stored_sector, where an overlay run takes precedence over the file.
 */
#include "disc/image.h"

#include <cerrno>
#include <cstring>

#include "common/shared.h"
#include "platform/platform.h"

namespace {

// The cue sheet's text, read whole.
std::uint8_t cue_buffer[cue_capacity];

// Folds ASCII letters only, so the result does not depend on the locale.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

bool ends_with(const char* text, const char* ending) {
    const std::size_t length = std::strlen(text);
    const std::size_t end = std::strlen(ending);
    // Tested first because length - end below is unsigned and would wrap for a text shorter than
    // the ending.
    if (end > length) return false;
    for (std::size_t k = 0; k < end; ++k)
        if (fold(text[length - end + k]) != fold(ending[k])) return false;
    return true;
}

// A word of one cue sheet line: bytes [start, end) of the text.
struct word {
    std::size_t start;
    std::size_t end;
};

// The carriage return counts as blank, so a line ending in CR LF leaves no stray byte on its last
// word.
bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// The word at `at` in the line that ends at `line_end` (a quoted one
// without its quotes); `at` moves past it. An empty word: the line ends.
word next_word(byte_span text, std::size_t& at, std::size_t line_end) {
    while (at < line_end && is_blank(text.data[at])) ++at;
    if (at < line_end && text.data[at] == '"') {
        const std::size_t start = ++at;
        while (at < line_end && text.data[at] != '"') ++at;
        // A quote that is not closed gives everything up to the line's end, blanks included.
        const word quoted{start, at};
        if (at < line_end) ++at;  // the closing quote
        return quoted;
    }
    const std::size_t start = at;
    while (at < line_end && !is_blank(text.data[at])) ++at;
    return word{start, at};
}

// Only the text's side is folded, so `keyword` must be given in upper case.
bool word_is(byte_span text, word w, const char* keyword) {
    const std::size_t length = std::strlen(keyword);
    if (w.end - w.start != length) return false;
    for (std::size_t k = 0; k < length; ++k)
        if (fold(static_cast<char>(text.data[w.start + k])) != keyword[k]) return false;
    return true;
}

// "mm:ss:ff" (minutes of up to three digits, seconds below 60, frames below
// 75) as a count of sectors; -1 when it is not one.
std::int64_t msf_sectors(byte_span text, word w) {
    std::int64_t parts[3] = {0, 0, 0};
    std::int32_t part = 0;
    std::int32_t digits = 0;
    for (std::size_t k = w.start; k < w.end; ++k) {
        const std::uint8_t c = text.data[k];
        if (c == ':') {
            // A colon needs at least one digit before it, and a third colon would step past
            // parts[2].
            if (digits == 0 || ++part > 2) return -1;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            // The limit holds for each of the three parts and keeps the sums far from overflow;
            // "005" is accepted as 5.
            if (++digits > 3) return -1;
            parts[part] = parts[part] * 10 + (c - '0');
        } else {
            return -1;
        }
    }
    // Catches what the loop cannot see: too few parts, or a last colon with nothing after it.
    if (part != 2 || digits == 0 || parts[1] >= seconds_per_minute || parts[2] >= frames_per_second) return -1;
    // "01:02:03" gives (1 * 60 + 2) * 75 + 3 = 4653 sectors.
    return (parts[0] * seconds_per_minute + parts[1]) * frames_per_second + parts[2];
}

// The track modes read, as the cue sheet names them.
struct track_mode {
    const char* name;
    sector_format format;
};
// Used in both directions: parse_cue looks up a mode by name, format_name a name by format. The
// refusals print entries 0 to 2 by index, so a change in the number of rows must be carried into
// their wording too.
constexpr track_mode track_modes[] = {
    {"MODE2/2352", sector_format::raw_mode2},
    {"MODE1/2352", sector_format::raw_mode1},
    {"MODE1/2048", sector_format::cooked},
};

const char* format_name(sector_format format) {
    for (const track_mode& mode : track_modes)
        if (mode.format == format) return mode.name;
    return "?";
}

}  // namespace

bool is_cue_sheet(const char* path) { return ends_with(path, ".cue"); }

bool has_image_extension(const char* path) {
    return ends_with(path, ".cue") || ends_with(path, ".bin") || ends_with(path, ".iso");
}

// Walks the sheet line by line, keeping the latest FILE line until a TRACK line with a known data
// mode takes it over; from then on only that track's INDEX 01 is looked for. Unknown keywords are
// passed over. A break leads to the checks after the loop, while refusals found on the way return
// at once.
cue_track parse_cue(byte_span text) {
    cue_track track{};
    bool file_seen = false;      // a FILE line stands before the current track
    bool file_usable = false;    // and its type holds sectors as they are (BINARY, MOTOROLA)
    char file_name[path_capacity] = {0};
    bool chosen = false;         // the current track is the first data track
    std::size_t at = 0;
    while (at < text.size) {
        std::size_t line_end = at;
        while (line_end < text.size && text.data[line_end] != '\n') ++line_end;
        // Words are bounded by line_end, so a line with too few of them yields empty words and
        // does not borrow from the next line.
        const word keyword = next_word(text, at, line_end);
        if (word_is(text, keyword, "FILE")) {
            if (chosen) break;  // the data track's lines are over
            const word name = next_word(text, at, line_end);
            const word type = next_word(text, at, line_end);
            file_seen = true;
            file_usable = word_is(text, type, "BINARY") || word_is(text, type, "MOTOROLA");
            // The name as a file name only: whatever folders it is written
            // with, on either system's separators or a drive, are dropped.
            std::size_t start = name.start;
            // The last separator wins, so a name that ends in one becomes empty and is refused
            // after the loop.
            for (std::size_t k = name.start; k < name.end; ++k)
                if (text.data[k] == '/' || text.data[k] == '\\' || text.data[k] == ':') start = k + 1;
            std::size_t length = name.end - start;
            if (length >= sizeof file_name) length = sizeof file_name - 1;
            std::memcpy(file_name, text.data + start, length);
            file_name[length] = 0;
            for (std::size_t k = 0; k < length; ++k)
                if (file_name[k] == 0) file_name[k] = '?';  // a zero byte would cut the name short
        } else if (word_is(text, keyword, "TRACK")) {
            // The next track begins before an INDEX 01 was seen; start_sector is still -1, which
            // is refused below.
            if (chosen) break;
            next_word(text, at, line_end);  // its number
            const word mode = next_word(text, at, line_end);
            // An audio track is passed over with `chosen` still false, so its INDEX lines are
            // ignored as well. The `continue` skips the step at the loop's foot; the next round
            // then starts on the newline and reads an empty line.
            if (word_is(text, mode, "AUDIO")) {
                at = line_end;
                continue;
            }
            for (const track_mode& known : track_modes)
                if (word_is(text, mode, known.name)) {
                    chosen = true;
                    track.format = known.format;
                }
            if (!chosen) {
                // The mode comes from the sheet and may be of any length, so at most 63 bytes of
                // it are shown.
                char shown[64];
                std::size_t length = mode.end - mode.start;
                if (length >= sizeof shown) length = sizeof shown - 1;
                std::memcpy(shown, text.data + mode.start, length);
                shown[length] = 0;
                char display[sizeof shown];
                set_refusal(track.why, "the cue sheet's first data track is %s, which is not read (only %s, %s, %s)",
                            printable(display, sizeof display, shown), track_modes[0].name, track_modes[1].name,
                            track_modes[2].name);
                return track;
            }
            if (!file_seen) {
                set_refusal(track.why, "the cue sheet names no FILE before its data track");
                return track;
            }
            if (!file_usable) {
                set_refusal(track.why, "the cue sheet's data track is in a file that is not BINARY");
                return track;
            }
            std::memcpy(track.file_name, file_name, sizeof track.file_name);
            // Marks that no INDEX 01 has been read yet; 0 cannot serve, as it is a valid start
            // (00:00:00).
            track.start_sector = -1;
        } else if (chosen && word_is(text, keyword, "INDEX")) {
            const word number = next_word(text, at, line_end);
            const word time = next_word(text, at, line_end);
            // Other index numbers, such as the pregap's INDEX 00, are passed over.
            if (word_is(text, number, "01") || word_is(text, number, "1")) {
                track.start_sector = msf_sectors(text, time);
                if (track.start_sector < 0) {
                    set_refusal(track.why, "the cue sheet's INDEX 01 of its data track is no mm:ss:ff time");
                    return track;
                }
                break;
            }
        }
        // Moves on from line_end, not from where the words stopped, so extra words on a line are
        // ignored. After a last line without a newline this is past text.size and ends the loop.
        at = line_end + 1;
    }
    if (!chosen) {
        set_refusal(track.why, "the cue sheet has no data track (%s, %s or %s)", track_modes[0].name,
                    track_modes[1].name, track_modes[2].name);
    } else if (track.start_sector < 0) {
        set_refusal(track.why, "the cue sheet's data track has no INDEX 01");
    } else if (track.file_name[0] == 0 || std::strcmp(track.file_name, ".") == 0 ||
               std::strcmp(track.file_name, "..") == 0) {
        char display[path_capacity];
        set_refusal(track.why, "the cue sheet's FILE name \"%s\" is no file name",
                    printable(display, sizeof display, track.file_name));
    }
    return track;
}

// Leaves `file` open for the caller to close. The data path and track offset are filled in even
// when the image is refused.
image_open describe_data_file(std::FILE* file, const char* path, bool raw_only, std::uint64_t track_offset) {
    image_open opened{};
    std::snprintf(opened.image.data_path, sizeof opened.image.data_path, "%s", path);
    opened.image.track_offset = track_offset;
    const std::int64_t size = open_file_size(file);
    if (size < 0) {
        set_refusal(opened.why, "the image's size cannot be told");
        return opened;
    }
    // A track starting exactly at the file's end passes here, but is refused below for holding 0
    // sectors. The test also keeps the subtraction for `after` from wrapping.
    if (track_offset > static_cast<std::uint64_t>(size)) {
        set_refusal(opened.why, "the data track starts at byte %llu, past the end of its file (%lld bytes)",
                    static_cast<unsigned long long>(track_offset), static_cast<long long>(size));
        return opened;
    }
    std::uint8_t head[mode_offset + 1] = {0};
    // When the head cannot be read whole, it is treated like one without the sync pattern: refused
    // for raw_only, else taken as cooked.
    const bool whole_head = read_file_at(file, track_offset, head, sizeof head);
    if (whole_head && std::memcmp(head, sync_pattern, sync_size) == 0) {
        if (head[mode_offset] == 1) {
            opened.image.format = sector_format::raw_mode1;
        } else if (head[mode_offset] == 2) {
            opened.image.format = sector_format::raw_mode2;
        } else {
            set_refusal(opened.why, "its first sector's mode byte is %u, neither 1 nor 2",
                        static_cast<unsigned>(head[mode_offset]));
            return opened;
        }
    } else if (raw_only) {
        set_refusal(opened.why, "its first sector has no sync pattern: it holds no raw sectors");
        return opened;
    } else {
        opened.image.format = sector_format::cooked;
    }
    // The division drops a partial last sector: 40,000 bytes hold 17 raw sectors (39,984 bytes)
    // with 16 bytes left over, or 19 cooked ones.
    const std::uint64_t after = static_cast<std::uint64_t>(size) - track_offset;
    opened.image.sector_count =
        static_cast<std::int64_t>(after / static_cast<std::uint64_t>(stored_sector_size(opened.image.format)));
    // Sectors 0 to 15 are the system area; the volume descriptors follow.
    constexpr std::int64_t least_sectors = 17;
    if (opened.image.sector_count < least_sectors)
        set_refusal(opened.why, "the image holds %lld whole sectors, too few for a disc (at least %lld)",
                    static_cast<long long>(opened.image.sector_count), static_cast<long long>(least_sectors));
    return opened;
}

image_open open_disc_image(const char* path) {
    image_open opened{};
    char display[path_capacity];
    if (!ends_with(path, ".cue")) {
        std::FILE* file = std::fopen(path, "rb");
        if (file == nullptr) {
            std::snprintf(opened.image.data_path, sizeof opened.image.data_path, "%s", path);
            set_refusal(opened.why, "the image cannot be opened: %s", std::strerror(errno));
            return opened;
        }
        // Only a .bin must hold raw sectors. Any other name that is not a cue sheet, .iso
        // included, falls back to cooked when there is no sync pattern.
        opened = describe_data_file(file, path, ends_with(path, ".bin"), 0);
        std::fclose(file);
        return opened;
    }
    const file_read cue = read_whole_file(path, cue_buffer, sizeof cue_buffer);
    if (cue.open_error != 0) {
        set_refusal(opened.why, "the cue sheet cannot be opened: %s", std::strerror(cue.open_error));
        return opened;
    }
    if (cue.size < 0) {
        set_refusal(opened.why, "the cue sheet is not read: %s", cue.why.text);
        return opened;
    }
    // The result holds copies of the name and numbers, not pointers into cue_buffer, which the
    // next cue sheet overwrites.
    const cue_track track = parse_cue(byte_span{cue_buffer, static_cast<std::size_t>(cue.size)});
    if (is_refused(track.why)) {
        opened.why = track.why;
        return opened;
    }
    // The data file beside the cue sheet: the cue's folder and the name.
    char data_path[path_capacity];
    const std::int32_t folder_end = last_separator(path) + 1;
    const int length = std::snprintf(data_path, sizeof data_path, "%.*s%s", static_cast<int>(folder_end), path,
                                     track.file_name);
    // snprintf returns the length the whole path would need, so a value at or above the capacity
    // means it was cut.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof data_path) {
        set_refusal(opened.why, "the path of the cue sheet's data file is too long");
        return opened;
    }
    std::FILE* file = std::fopen(data_path, "rb");
    // Tried only when the file is missing, not for other errors. A name with '*' or '?' is left
    // out, since it could match other files as a pattern.
    if (file == nullptr && errno == ENOENT && std::strpbrk(track.file_name, "*?") == nullptr) {
        // A cue sheet written where names ignore case may spell its file
        // otherwise than the folder does: the one name beside it that
        // matches without regard to case, if there is exactly one.
        find_record match{};
        const bool found = find_first_file(data_path, &match) && !match.is_directory;
        // Copied before the search goes on, because find_next_file is handed the same record.
        char name[sizeof match.name];
        std::memcpy(name, match.name, sizeof name);
        // A second match makes the name ambiguous, and then neither is opened.
        const bool single = found && !find_next_file(&match);
        find_close();
        const std::size_t name_length = std::strlen(name);
        // The strict comparison leaves room for the terminating zero, which the copy of
        // name_length + 1 bytes brings along.
        if (single && static_cast<std::size_t>(folder_end) + name_length < sizeof data_path) {
            std::memcpy(data_path + folder_end, name, name_length + 1);
            file = std::fopen(data_path, "rb");
        }
        // The search may have changed errno; the refusal below should give the reason of the first
        // attempt.
        if (file == nullptr) errno = ENOENT;
    }
    // On some systems fopen succeeds on a folder, so an open handle alone does not show that this
    // is a file.
    if (file == nullptr || folder_exists(data_path)) {
        const char* reason = file == nullptr ? std::strerror(errno) : "it is a folder";
        if (file != nullptr) std::fclose(file);
        set_refusal(opened.why, "the cue sheet names %s, which cannot be opened beside it: %s",
                    printable(display, sizeof display, track.file_name), reason);
        return opened;
    }
    // parse_cue has refused negative starts, so the cast is sound. INDEX 01 at 00:02:00 is sector
    // 150, which in a 2,352-byte format is byte 352,800.
    const std::uint64_t offset =
        static_cast<std::uint64_t>(track.start_sector) * static_cast<std::uint64_t>(stored_sector_size(track.format));
    opened = describe_data_file(file, data_path, track.format != sector_format::cooked, offset);
    std::fclose(file);
    // The bytes decide the format and the sheet must agree. This catches Mode 1 against Mode 2,
    // and also a MODE1/2048 track whose first sector turns out to be raw, which describe_data_file
    // accepts.
    if (!is_refused(opened.why) && opened.image.format != track.format)
        set_refusal(opened.why, "the cue sheet says %s, but the track's first sector is %s", format_name(track.format),
                    format_name(opened.image.format));
    return opened;
}

// Also handles ok, by clearing `why`, so a caller can pass on any status without testing it first.
// `image` supplies the sector count and mode name for the wording.
void word_sector_status(refusal& why, sector_status status, std::int64_t sector, const disc_image& image) {
    const long long number = static_cast<long long>(sector);
    switch (status) {
    case sector_status::ok:
        clear_refusal(why);
        break;
    case sector_status::past_end:
        set_refusal(why, "sector %lld is past the image's end (%lld sectors)", number,
                    static_cast<long long>(image.sector_count));
        break;
    case sector_status::unreadable:
        set_refusal(why, "sector %lld cannot be read from the image", number);
        break;
    case sector_status::bad_sync:
        set_refusal(why, "sector %lld has no sync pattern", number);
        break;
    case sector_status::bad_mode:
        set_refusal(why, "sector %lld is not of the track's mode (%s)", number, format_name(image.format));
        break;
    case sector_status::form2:
        set_refusal(why, "sector %lld is a Form 2 sector, without 2,048 bytes of data", number);
        break;
    case sector_status::cooked:
        set_refusal(why, "the image holds only the 2,048 data bytes of each sector, no raw sectors");
        break;
    }
}

namespace {

// Reads sector `sector` as the data file stores it (stored_sector_size
// bytes): from the image's overlay where a run holds it, else from `file`.
bool read_stored_sector(std::FILE* file, const disc_image& image, std::int64_t sector, std::uint8_t* out) {
    const std::size_t stored = static_cast<std::size_t>(stored_sector_size(image.format));
    if (image.overlay != nullptr) {
        // The second bound keeps a count larger than the array from reading past `runs`.
        for (std::int32_t k = 0; k < image.overlay->count && k < overlay_run_capacity; ++k) {
            const sector_run& run = image.overlay->runs[k];
            // Subtracting avoids the sum first + count, and the test before it keeps the
            // difference from being negative. A run with first 100 and count 3 covers 100 to 102;
            // sector 102 is copied from 2 * stored bytes into it.
            if (sector >= run.first && sector - run.first < run.count) {
                std::memcpy(out, run.bytes + static_cast<std::size_t>(sector - run.first) * stored, stored);
                return true;
            }
        }
    }
    // Relies on the callers' range check: sector_file_offset casts the number to unsigned, so a
    // negative one would give a huge offset.
    return read_file_at(file, sector_file_offset(image, sector), out, stored);
}

}  // namespace

// The mode byte is left to the caller, so sectors of either mode and form are returned. On
// bad_sync `raw` has already been filled with the sector's bytes.
sector_status read_raw_sector(std::FILE* file, const disc_image& image, std::int64_t sector,
                              std::uint8_t raw[raw_sector_size]) {
    if (image.format == sector_format::cooked) return sector_status::cooked;
    if (sector < 0 || sector >= image.sector_count) return sector_status::past_end;
    if (!read_stored_sector(file, image, sector, raw)) return sector_status::unreadable;
    if (std::memcmp(raw, sync_pattern, sync_size) != 0) return sector_status::bad_sync;
    return sector_status::ok;
}

sector_status read_user_data(std::FILE* file, const disc_image& image, std::int64_t sector,
                             std::uint8_t data[user_data_size]) {
    if (sector < 0 || sector >= image.sector_count) return sector_status::past_end;
    // A cooked sector is user data and nothing else, so it is read straight into `data` with no
    // sync or mode to check.
    if (image.format == sector_format::cooked)
        return read_stored_sector(file, image, sector, data) ? sector_status::ok : sector_status::unreadable;
    // Raw sectors pass through a local buffer, so `data` stays untouched unless the status is ok.
    std::uint8_t raw[raw_sector_size];
    const sector_status status = read_raw_sector(file, image, sector, raw);
    if (status != sector_status::ok) return status;
    // Checked on every sector, because describe_data_file looked only at the track's first one.
    const std::uint8_t mode = raw[mode_offset];
    if (image.format == sector_format::raw_mode1) {
        if (mode != 1) return sector_status::bad_mode;
        std::memcpy(data, raw + mode1_data_offset, user_data_size);
        return sector_status::ok;
    }
    if (mode != 2) return sector_status::bad_mode;
    // The form is a property of each Mode 2 sector, told by a bit of its subheader, so one track
    // can hold both forms. This is tested before the copy, as a Form 2 sector has no 2,048-byte
    // data field to take.
    if ((raw[subheader_offset + subheader_submode] & submode_form2) != 0) return sector_status::form2;
    std::memcpy(data, raw + mode2_data_offset, user_data_size);
    return sector_status::ok;
}

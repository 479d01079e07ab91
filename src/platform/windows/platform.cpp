// The Windows side of the platform layer: the system's file search, the
// common open-file dialog and the loader's path of the executable. Paths
// are byte strings in the ANSI code page, as the "A" functions take them.
#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/windows/windows_platform.h"

namespace {

std::int64_t folder_read_count = 0;

// The open search, or INVALID_HANDLE_VALUE, and its current match.
HANDLE search_handle = INVALID_HANDLE_VALUE;
WIN32_FIND_DATAA find_data;

static_assert(sizeof find_data.cFileName <= sizeof find_record{}.name,
              "every name the search reports fits a find_record");

// The dialog's one filter: its description "ミルトアの画像ファイル" (the
// game's picture files) in Shift_JIS, its pattern "*.*", and the empty
// string that ends the list (the literal's own terminator is the second of
// the two zero bytes after "*.*").
constexpr char dialog_filter[] =
    "\x83\x7e\x83\x8b\x83\x67\x83\x41\x82\xcc\x89\xe6\x91\x9c\x83\x74\x83\x40\x83\x43\x83\x8b"
    "\0*.*\0";

// The folder must exist; the file itself need not. No read-only box.
constexpr DWORD dialog_flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
static_assert(dialog_flags == 0x804);

void report_match(find_record* record) {
    record->is_directory = (find_data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    record->is_special = (find_data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
    record->place = 0;  // the system's names are not kept
    // cFileName is NUL-terminated within its MAX_PATH bytes.
    std::memcpy(record->name, find_data.cFileName, sizeof find_data.cFileName);
    record->name[sizeof find_data.cFileName - 1] = 0;
}

}  // namespace

void fill_open_file_record(OPENFILENAMEA* record, char* path, std::size_t capacity) {
    std::memset(record, 0, sizeof *record);
    record->lStructSize = sizeof *record;
    record->hwndOwner = nullptr;
    record->lpstrFilter = dialog_filter;
    record->nFilterIndex = 1;
    record->lpstrFile = path;
    record->nMaxFile = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
    record->lpstrFileTitle = nullptr;
    record->lpstrInitialDir = nullptr;  // the dialog's own default folder
    record->Flags = dialog_flags;
}

void upper_case_in_code_page(char* pattern, unsigned code_page) {
    for (char* c = pattern; *c != 0; ++c) {
        if (IsDBCSLeadByteEx(code_page, static_cast<BYTE>(*c))) {
            if (c[1] == 0) break;  // a lead byte cut off at the end
            ++c;                   // skip the second byte, whatever it is
        } else if (*c >= 'a' && *c <= 'z') {
            *c = static_cast<char>(*c - 0x20);
        }
    }
}

bool find_first_file(const char* pattern, find_record* record) {
    find_close();
    if (std::strpbrk(pattern, "*?") != nullptr) ++folder_read_count;
    search_handle = FindFirstFileA(pattern, &find_data);
    if (search_handle == INVALID_HANDLE_VALUE) return false;
    report_match(record);
    return true;
}

// The system's look-up of a name without wildcards ignores case and gives
// the name as the folder writes it (a short 8.3 name matches too), so the
// listing is never needed: one search by the name, upper-cased as every
// pattern is.
bool find_named_file(const char* path, folder_listing& /*listing*/, find_record* record) {
    char upper[path_capacity];
    if (std::snprintf(upper, sizeof upper, "%s", path) >= static_cast<int>(sizeof upper)) return false;
    upper_case_pattern(upper);
    return find_first_file(upper, record);
}

// The search gives no places (find_record::place is 0): nothing is listed.
const char* listed_name(std::uint32_t /*place*/) { return ""; }
const char* listed_folder(std::uint32_t /*place*/) { return ""; }
void keep_listed_name(std::uint32_t /*place*/) {}

bool find_next_file(find_record* record) {
    if (search_handle == INVALID_HANDLE_VALUE || !FindNextFileA(search_handle, &find_data))
        return false;
    report_match(record);
    return true;
}

std::size_t matches_to_come() { return 0; }

void find_close() {
    if (search_handle != INVALID_HANDLE_VALUE) FindClose(search_handle);
    search_handle = INVALID_HANDLE_VALUE;
}

std::int64_t folder_reads() { return folder_read_count; }

bool folder_exists(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists_as_non_folder(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool can_ask_for_file() { return true; }

bool ask_for_file(char* path, std::size_t capacity) {
    if (capacity == 0) return false;
    path[0] = 0;  // the dialog opens with an empty file name
    OPENFILENAMEA record;
    fill_open_file_record(&record, path, capacity);
    // Zero: cancelled, or the dialog failed (a path longer than nMaxFile
    // among the reasons).
    return GetOpenFileNameA(&record) != 0;
}

bool executable_path(char* path, std::size_t capacity, const char* argv0) {
    // argv[0] need not be the full path; the loader's name of the module is.
    DWORD size = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
    DWORD length = size == 0 ? 0 : GetModuleFileNameA(nullptr, path, size);
    if (length == 0) {
        if (std::strlen(argv0) >= capacity) return false;
        std::strcpy(path, argv0);
        return true;
    }
    // A result that fills the whole buffer was cut short.
    return length < size;
}

bool is_path_separator(char c) { return c == ':' || c == '\\' || c == '/'; }

bool is_lead_byte(char c) { return IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(c)) != 0; }

// File names on Windows ignore case, so the whole pattern is upper-cased,
// directory part included.
void upper_case_pattern(char* pattern) { upper_case_in_code_page(pattern, CP_ACP); }

const char path_separator = '\\';
const bool file_names_ignore_case = true;

unsigned long process_id() { return GetCurrentProcessId(); }

// "メモリが足りません。" in Shift_JIS.
const char* const out_of_memory_message =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

namespace {

// The latest failure: a C runtime errno, or a system error code.
int last_errno = 0;
DWORD last_system_error = 0;
char error_text[512];

// The temporary file that Ctrl+C or closing the console removes.
char interrupt_path[path_capacity];
volatile LONG interrupt_armed = 0;

BOOL WINAPI remove_and_end(DWORD) {
    if (interrupt_armed) DeleteFileA(interrupt_path);
    return FALSE;  // the default handler then ends the process
}

}  // namespace

std::FILE* create_new_file(const char* path) {
    last_system_error = 0;
    int descriptor = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        last_errno = errno;
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        last_errno = errno;
        _close(descriptor);
        DeleteFileA(path);
    }
    return stream;
}

// Windows has no file that is created without a name and named later:
// outputs go under a temporary name.
std::FILE* create_unnamed_file(const char* /*folder*/) { return nullptr; }

bool link_file(std::FILE* /*file*/, const char* /*path*/) {
    last_system_error = 0;
    last_errno = ENOSYS;
    return false;
}

void name_files_through_proc(bool /*only*/) {}

bool last_error_is_existing() {
    if (last_system_error != 0)
        return last_system_error == ERROR_FILE_EXISTS || last_system_error == ERROR_ALREADY_EXISTS;
    return last_errno == EEXIST;
}

bool replace_file(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return true;
    last_system_error = GetLastError();
    return false;
}

const char* system_error_text() {
    if (last_system_error == 0) return std::strerror(last_errno);
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  last_system_error, 0, error_text, sizeof error_text, nullptr);
    // The system's text ends in a line break and often a full stop.
    while (length > 0 && (error_text[length - 1] == '\n' || error_text[length - 1] == '\r' ||
                          error_text[length - 1] == '.' || error_text[length - 1] == ' '))
        --length;
    if (length == 0)
        std::snprintf(error_text, sizeof error_text, "system error %lu",
                      static_cast<unsigned long>(last_system_error));
    else
        error_text[length] = 0;
    return error_text;
}

bool last_error_is_permission() {
    if (last_system_error != 0)
        return last_system_error == ERROR_ACCESS_DENIED || last_system_error == ERROR_WRITE_PROTECT;
    return last_errno == EACCES || last_errno == EPERM || last_errno == EROFS;
}

void remove_on_interrupt(const char* path) {
    static bool installed = false;
    interrupt_armed = 0;
    if (path == nullptr) return;
    if (!installed) {
        SetConsoleCtrlHandler(remove_and_end, TRUE);
        installed = true;
    }
    std::snprintf(interrupt_path, sizeof interrupt_path, "%s", path);
    interrupt_armed = 1;
}

namespace {

bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION* information) {
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(file, information) != 0;
    CloseHandle(file);
    return known;
}

}  // namespace

bool same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    if (!file_identity(a, &first) || !file_identity(b, &second)) return false;
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

bool resolve_links(const char* path, char* resolved, std::size_t capacity) {
    // Links to files are rare on Windows and need rights to make; the path
    // stands as it is.
    if (std::strlen(path) >= capacity) return false;
    std::memcpy(resolved, path, std::strlen(path) + 1);
    return true;
}

file_stamp stamp_file(const char* path) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file_identity(path, &information)) return file_stamp{false, 0, 0, 0, 0};
    const auto wide = [](DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; };
    return file_stamp{true, information.dwVolumeSerialNumber,
                      wide(information.nFileIndexHigh, information.nFileIndexLow),
                      wide(information.nFileSizeHigh, information.nFileSizeLow),
                      static_cast<std::int64_t>(
                          wide(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime))};
}

void take_file_mode(std::FILE* /*file*/, const char* /*model*/) {
    // A new file takes the folder's permissions, as the file it replaces
    // did; there are no permission bits to carry over.
}

namespace {

// The lock covers one byte far past any file's data, so that it keeps other
// runs of timpack out without keeping anyone from reading the file.
constexpr DWORD lock_offset_high = 0x7FFFFFFF;

}  // namespace

bool take_file_lock(const char* path, file_lock& lock, bool* busy) {
    lock.handle = -1;
    *busy = false;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED where{};
    where.OffsetHigh = lock_offset_high;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) == 0) {
        *busy = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(file);
        return false;
    }
    lock.handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void release_file_lock(file_lock& lock) {
    if (lock.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(lock.handle));
    lock.handle = -1;
}

const bool open_files_block_replacing = true;

std::int64_t open_file_size(std::FILE* file) {
    if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
    const __int64 size = _ftelli64(file);
    return size < 0 ? -1 : static_cast<std::int64_t>(size);
}

bool read_file_at(std::FILE* file, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, count, file) == count;
}

bool write_file_at(std::FILE* file, std::uint64_t offset, const std::uint8_t* buffer, std::size_t count) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) return false;
    return std::fwrite(buffer, 1, count, file) == count;
}

bool sync_file(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

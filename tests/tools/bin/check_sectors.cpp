// check_sectors IMAGE.bin: checks every raw sector's EDC and ECC by the plain
// oracle (tests/disc/sector_oracle.*). Prints "N sectors, K bad" and the
// number of each bad sector; exits 1 if any is bad.
#include <cstdint>
#include <cstdio>

#include "disc/sector_oracle.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: check_sectors IMAGE.bin\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::printf("check_sectors: cannot open %s\n", argv[1]);
        return 2;
    }
    std::uint8_t sector[2352];
    long count = 0, bad = 0;
    std::size_t got = 0;
    while ((got = std::fread(sector, 1, sizeof sector, in)) == sizeof sector) {
        if (!oracle_sector_valid(sector)) {
            if (bad < 20) std::printf("bad sector %ld\n", count);
            ++bad;
        }
        ++count;
    }
    std::fclose(in);
    if (got != 0) {
        std::printf("check_sectors: %zu bytes after the last whole sector\n", got);
        ++bad;
    }
    std::printf("%ld sectors, %ld bad\n", count, bad);
    return bad == 0 ? 0 : 1;
}

// The layout of a CD-ROM sector, written once for the disc reader and writer.
//
// A disc image holds sectors either "cooked" (the 2,048 user bytes of each
// sector, an .iso) or raw (all 2,352 bytes the drive reads, a .bin):
//
//   raw sector, every mode:
//     0     12  sync: 00, ten FF, 00
//     12     3  address: minute, second, frame in BCD (sector number + 150
//                frames, 75 frames a second)
//     15     1  mode: 1 or 2
//   Mode 1:
//     16  2048  user data
//     2064   4  EDC over bytes 0..2063, little-endian
//     2068   8  zero
//     2076 172  ECC P parity
//     2248 104  ECC Q parity
//   Mode 2 (the PlayStation's CD-ROM XA), subheader at 16, twice over:
//     16     4  file number, channel, submode, coding
//     20     4  the same four bytes again
//   Mode 2 Form 1 (submode bit 5 clear):
//     24  2048  user data
//     2072   4  EDC over bytes 16..2071 (subheader and data)
//     2076 172  ECC P parity, computed with the 4 address bytes taken as 0
//     2248 104  ECC Q parity, likewise
//   Mode 2 Form 2 (submode bit 5 set; streamed audio and video):
//     24  2324  user data
//     2348   4  EDC over bytes 16..2347, or 0 where the disc leaves it out
#pragma once

#include <cstdint>

constexpr std::int32_t raw_sector_size = 2352;
constexpr std::int32_t user_data_size = 2048;  // Mode 1 and Mode 2 Form 1
constexpr std::int32_t form2_data_size = 2324;

constexpr std::int32_t sync_size = 12;
constexpr std::uint8_t sync_pattern[sync_size] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::int32_t address_offset = 12;  // minute, second, frame (BCD)
constexpr std::int32_t mode_offset = 15;

constexpr std::int32_t mode1_data_offset = 16;
constexpr std::int32_t mode1_edc_offset = 2064;
constexpr std::int32_t mode1_zero_offset = 2068;
constexpr std::int32_t mode1_zero_size = 8;

constexpr std::int32_t subheader_offset = 16;
constexpr std::int32_t subheader_size = 8;  // four bytes, twice
constexpr std::int32_t mode2_data_offset = 24;
constexpr std::int32_t form1_edc_offset = 2072;
constexpr std::int32_t form2_edc_offset = 2348;

constexpr std::int32_t ecc_p_offset = 2076;
constexpr std::int32_t ecc_p_size = 172;
constexpr std::int32_t ecc_q_offset = 2248;
constexpr std::int32_t ecc_q_size = 104;

// Subheader bytes (each of the two copies).
constexpr std::int32_t subheader_file = 0;
constexpr std::int32_t subheader_channel = 1;
constexpr std::int32_t subheader_submode = 2;
constexpr std::int32_t subheader_coding = 3;

// Submode bits.
constexpr std::uint8_t submode_end_of_record = 0x01;
constexpr std::uint8_t submode_video = 0x02;
constexpr std::uint8_t submode_audio = 0x04;
constexpr std::uint8_t submode_data = 0x08;
constexpr std::uint8_t submode_trigger = 0x10;
constexpr std::uint8_t submode_form2 = 0x20;
constexpr std::uint8_t submode_real_time = 0x40;
constexpr std::uint8_t submode_end_of_file = 0x80;

// Sector addresses: the address field counts from the start of the disc's
// lead-in gap of two seconds, so sector 0 of the data is 00:02:00.
constexpr std::int32_t frames_per_second = 75;
constexpr std::int32_t seconds_per_minute = 60;
constexpr std::int32_t address_lead_in_frames = 150;

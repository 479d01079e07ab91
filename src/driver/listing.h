// timconv -l: what converting a file would write, as a table on standard
// output, read by the same code as converting and with its refusals, and
// nothing written.
#pragma once

#include "common/bytes.h"
#include "driver/convert.h"

// The table's header line, printed once before the first file.
void print_list_header();

// One line for each picture and each entry that is no part of a picture of
// the whole file `file`, whose outputs are named after `stem`.
void list_file(timconv_run& run, byte_span file, const char* stem);

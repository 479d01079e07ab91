/*
 * Hands the command line to timpack_main, whose exit sets the process status.
 */
#include "driver/timpack.h"

int main(int argc, char** argv) { timpack_main(argc, argv); }

/*
 * Hands the arguments to timconv_main; if that returns, the exit status is 0.
 */
#include "driver/run.h"

int main(int argc, char** argv) { timconv_main(argc, argv); }

// The MinGW-w64 runtime expands wildcards in the command line before main
// when _dowildcard is non-zero. timconv searches its patterns itself (a
// pattern's drive or directory part would be lost in the expansion), so the
// arguments must arrive as typed. The runtime's start-up code asks for this
// symbol, which pulls this object into the program.
extern "C" {
int _dowildcard = 0;
}

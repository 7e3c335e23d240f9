// kit_check.exe: Windows hands the command line over in UTF-16.
#include "kit_check.h"

int wmain(int argc, wchar_t** argv) { return kit_check_command(argc, argv); }

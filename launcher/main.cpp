// The launcher's entry point.
#include "kit_launcher.h"

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int show) {
    (void)inst;
    (void)show;
    return 0;
}

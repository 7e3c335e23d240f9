// The launcher's entry point: start-up in its fixed order, then the message loop.
#include "kit_launcher.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

static void init_controls(void) {
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS;
    InitCommonControlsEx(&icc);
}

static int screen_dpi(void) {
    HDC dc = GetDC(NULL);
    int d = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(NULL, dc);
    return d;
}

// A file named on the command line is imported as if it had been dropped.
static void import_argument(void) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc > 1) {
        start_extract(argv[1]);
        keep_import_status();
    }
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int show) {
    hInst = inst;
    init_controls();
    CoInitialize(NULL);  // the folder browser needs COM on this thread
    dpi = screen_dpi();
    find_dir();
    load_config();
    pick_language();
    apply_overrides();
    compute_derived();
    if (build_window(show) != 0) {
        // Without its window the launcher can do nothing; say so rather than vanish.
        MessageBoxW(NULL, tx(TXT_WINDOW_FAILED), tx(TXT_LAUNCHER), MB_ICONERROR | MB_OK);
        return 1;
    }
    import_argument();
    run_loop();
    return 0;
}

// Loaded into the launcher's process by import_probe.exe's message hook: times
// one import from the arrival of the drop to the job's end message and counts
// the progress messages in between (and, for an archive, those of the unpack:
// before the step message that starts the extraction), then writes the
// figures into the file named by KIT_IMPORT_PROBE_OUT in the launcher's
// environment.
#include <windows.h>

#include <stdio.h>

enum { MSG_PROGRESS = WM_APP + 1, MSG_DONE = WM_APP + 2, MSG_STEP = WM_APP + 3 };

static LARGE_INTEGER dropped, first_progress, last_progress;
static long progress_count = -1;
static long last_pct = -1;
static long steps = 0, progress_at_second_step = -1;

static double ms_since_drop(LARGE_INTEGER t) {
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    return (double)(t.QuadPart - dropped.QuadPart) * 1000.0 / (double)freq.QuadPart;
}

static void write_figures(WPARAM result) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"KIT_IMPORT_PROBE_OUT", path, MAX_PATH)) return;
    wchar_t tmp[MAX_PATH + 8];
    _snwprintf(tmp, MAX_PATH + 7, L"%ls.tmp", path);
    tmp[MAX_PATH + 7] = 0;
    FILE* f = _wfopen(tmp, L"wb");
    if (!f) return;
    fprintf(f, "ms=%.3f\nfirst_ms=%.3f\nlast_ms=%.3f\nprogress=%ld\nlast=%ld\nresult=%lld\n"
            "steps=%ld\nunpack_progress=%ld\n",
            ms_since_drop(now), ms_since_drop(first_progress), ms_since_drop(last_progress),
            progress_count, last_pct, (long long)(INT_PTR)result, steps, progress_at_second_step);
    fclose(f);
    // Renamed into place so that the bench never reads half a file.
    MoveFileExW(tmp, path, MOVEFILE_REPLACE_EXISTING);
}

extern "C" __declspec(dllexport) LRESULT CALLBACK probe_get_message(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        const MSG* m = (const MSG*)lParam;
        if (m->message == WM_DROPFILES) {
            QueryPerformanceCounter(&dropped);
            progress_count = 0;
            steps = 0;
            progress_at_second_step = -1;
        } else if (m->message == MSG_STEP && progress_count >= 0) {
            if (++steps == 2) progress_at_second_step = progress_count;
        } else if (m->message == MSG_PROGRESS && progress_count >= 0) {
            progress_count++;
            QueryPerformanceCounter(progress_count == 1 ? &first_progress : &last_progress);
            last_pct = (long)m->wParam;
        } else if (m->message == MSG_DONE && progress_count >= 0) {
            write_figures(m->wParam);
            progress_count = -1;
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

// A mutation fuzzer of the launcher's reading of launcher.ini and of kit_check,
// for Windows (the reading code is Win32 code: it runs here under Wine, where
// libFuzzer does not).
//   check_fuzz --runs N [--seed S] --work DIR SEED_FILE...
// Each run mutates one seed (byte flips, insertions of the file's own tokens,
// long runs, splices), writes it to DIR\current.ini and
//   - reads it as the launcher does, with and without a listener: the tables
//     must be the same byte for byte, every count within its table and every
//     text terminated within its buffer;
//   - checks it with kit_check: never "unreadable", every finding on a line
//     of the file.
// A crash leaves the input in DIR\current.ini; a run that takes longer than
// the watchdog's limit is stopped with exit code 3 and the input kept too.
// Exit code 0 when every run passed, 1 when an invariant failed, 64 for a
// wrong command line.
#include "ini_notes.h"
#include "kit_check.h"
#include "check_tables.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

enum { MAX_INPUT = 48 * 1024, WATCHDOG_MS = 20000, EXIT_USAGE = 64 };

static unsigned long long rng_state = 88172645463325252ULL;

static unsigned rnd(unsigned n) {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    return n ? (unsigned)(rng_state % n) : 0;
}

static const char* const TOKENS[] = {
    "[launcher]", "[extract]", "[pad]", "[tab.video]", "[tab.", "[lang.fr]", "[lang.", "]", "[",
    "=", "|", "/", ",", ":", ";", "#", "\n", "\r\n", "\r", "\xEF\xBB\xBF", "\xEF\xBB", " ", "\t",
    "bool", "choice", "int", "path", "text", "pad", "Int", "header", "title", "seed", "map", "mode",
    "accept", "cmd", "set", "dir", "verify", "lang", "exe", "args", "game_ini", "extract", "use",
    "{src}", "{dst}", "\"", "0x", "-", "010", "2147483648", "-2147483649", "99999999999999999999",
    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xFF", "\x80", "\xED\xA0\x80", ".opts",
    "video.", "pad.map", "A:1:0x1000", "%s", "%n", "%d",
};
enum { NTOKENS = sizeof TOKENS / sizeof TOKENS[0] };

static void mutate_once(std::string& s, const std::vector<std::string>& seeds) {
    size_t at = s.empty() ? 0 : rnd((unsigned)s.size() + 1);
    switch (rnd(9)) {
    case 0:  // flip a bit
        if (!s.empty()) s[rnd((unsigned)s.size())] ^= (char)(1 << rnd(8));
        break;
    case 1:  // a random byte
        if (!s.empty()) s[rnd((unsigned)s.size())] = (char)rnd(256);
        break;
    case 2:  // insert a token
        s.insert(at, TOKENS[rnd(NTOKENS)]);
        break;
    case 3: {  // delete a range
        if (s.empty()) break;
        size_t from = rnd((unsigned)s.size());
        s.erase(from, 1 + rnd(64));
        break;
    }
    case 4: {  // repeat a range
        if (s.empty()) break;
        size_t from = rnd((unsigned)s.size());
        std::string piece = s.substr(from, 1 + rnd(200));
        for (unsigned k = rnd(8); k > 0; k--) s.insert(at, piece);
        break;
    }
    case 5:  // a long run, about a line buffer or more
        s.insert(at, std::string(700 + rnd(1800), "x=|,;c \x01"[rnd(8)]));
        break;
    case 6: {  // a line of another seed
        const std::string& o = seeds[rnd((unsigned)seeds.size())];
        if (o.empty()) break;
        size_t from = rnd((unsigned)o.size());
        size_t end = o.find('\n', from);
        s.insert(at, o.substr(from, end == std::string::npos ? std::string::npos : end - from + 1));
        break;
    }
    case 7:  // a NUL or a control byte
        s.insert(at, 1, (char)rnd(32));
        break;
    default:  // cut the end
        s.resize(at);
        break;
    }
}

static std::string mutate(const std::vector<std::string>& seeds) {
    std::string s = seeds[rnd((unsigned)seeds.size())];
    for (unsigned k = 1 + rnd(12); k > 0; k--) mutate_once(s, seeds);
    if (s.size() > MAX_INPUT) s.resize(MAX_INPUT);
    return s;
}

static int write_file(const wchar_t* path, const std::string& s) {
    FILE* f = _wfopen(path, L"wb");
    if (!f) return -1;
    size_t n = fwrite(s.data(), 1, s.size(), f);
    return fclose(f) == 0 && n == s.size() ? 0 : -1;
}

static int read_file(const wchar_t* path, std::string* s) {
    FILE* f = _wfopen(path, L"rb");
    if (!f) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
    fclose(f);
    return 0;
}

// ---------------------------------------------------------------- invariants

static int failures;

static void fail(const char* what) {
    printf("check_fuzz: %s\n", what);
    failures++;
}

static int terminated(const char* s, size_t cap) { return memchr(s, 0, cap) != NULL; }
static int terminated_w(const wchar_t* s, size_t cap) { return wmemchr(s, 0, cap) != NULL; }
#define TERM(x) terminated((x), sizeof(x))
#define TERM_W(x) terminated_w((x), sizeof(x) / sizeof((x)[0]))

static void check_tables(void) {
    if (nt < 0 || nt > MAX_TABS || nf < 0 || nf > MAX_FIELDS || nov < 0 || nov > MAX_OVERRIDES || np_ < 0 ||
        np_ > MAX_PAD)
        fail("a count outside its table");
    for (int t = 0; t < MAX_TABS; t++)
        if (!TERM(T[t].id) || !TERM_W(T[t].label) || !TERM_W(T[t].header)) fail("a tab text without its NUL");
    for (int i = 0; i < MAX_FIELDS; i++) {
        const FieldDef& f = F[i];
        if (!TERM(f.sec) || !TERM(f.key) || !TERM(f.opts) || !TERM(f.def) || !TERM(f.id) || !TERM_W(f.label))
            fail("a field text without its NUL");
        if (i < nf && (f.tab < 0 || f.tab >= nt || f.type < FT_BOOL || f.type >= FT_COUNT))
            fail("a field of no tab or of no type");
    }
    for (int k = 0; k < MAX_OVERRIDES; k++)
        if (!TERM(OV[k].code) || !TERM(OV[k].key) || !TERM(OV[k].value)) fail("an override without its NUL");
    for (int k = 0; k < MAX_PAD; k++)
        if (!TERM_W(P[k].name)) fail("a button name without its NUL");
    if (!TERM(LS.game_title) || !TERM(LS.game_ini) || !TERM(LS.exe) || !TERM(LS.args) || !TERM(LS.lang) ||
        !TERM(LS.seed_section) || !TERM(LS.seed_file) || !TERM(X_dir) || !TERM(X_accept) || !TERM(X_verify) ||
        !TERM(X_set) || !TERM(X_cmd) || !TERM(X_mode))
        fail("a setting without its NUL");
}

static long long heard;
static void count_notes(const IniNote*) { heard++; }

static int count_lines(const std::string& s) {
    int n = 1;
    for (char c : s) n += c == '\n';
    return n;
}

static void one_run(const wchar_t* path, const std::string& input) {
    static Tables quiet, listened;
    reset_config();
    load_config_file(path);
    check_tables();
    snapshot(&quiet);
    pick_language();
    apply_overrides();
    check_tables();

    reset_config();
    ini_note = count_notes;
    load_config_file(path);
    ini_note = NULL;
    snapshot(&listened);
    if (memcmp(&quiet, &listened, sizeof quiet) != 0) fail("a listener changed what the launcher reads");

    char summary[SUMMARY_CAP];
    int r = check_file(path, rnd(4) == 0 ? "fr" : NULL, summary, sizeof summary);
    if (r != CHECK_CLEAN && r != CHECK_FINDINGS) fail("kit_check could not read a file that exists");
    int lines = count_lines(input);
    for (int k = 0; k < nk; k++)
        if (K[k].line < 1 || K[k].line > lines || !memchr(K[k].msg, 0, sizeof K[k].msg))
            fail("a finding on no line of the file");
    if (!memchr(summary, 0, sizeof summary)) fail("a summary without its NUL");
}

// ---------------------------------------------------------------- watchdog

static volatile LONG progress;

static DWORD WINAPI watchdog(void*) {
    LONG seen = -1;
    for (;;) {
        Sleep(WATCHDOG_MS);
        LONG now = progress;
        if (now == seen) {
            printf("check_fuzz: run %ld took longer than %d s; its input is current.ini\n", now,
                   WATCHDOG_MS / 1000);
            fflush(stdout);
            ExitProcess(3);
        }
        seen = now;
    }
}

int wmain(int argc, wchar_t** argv) {
    long runs = 0;
    const wchar_t* work = NULL;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; i++) {
        if (!wcscmp(argv[i], L"--runs") && i + 1 < argc) runs = wcstol(argv[++i], NULL, 10);
        else if (!wcscmp(argv[i], L"--seed") && i + 1 < argc) rng_state ^= (unsigned long long)wcstoll(argv[++i], NULL, 10) * 2654435761ULL;
        else if (!wcscmp(argv[i], L"--work") && i + 1 < argc) work = argv[++i];
        else {
            std::string s;
            if (read_file(argv[i], &s) != 0) {
                printf("check_fuzz: cannot read the seed %ls\n", argv[i]);
                return EXIT_USAGE;
            }
            seeds.push_back(s);
        }
    }
    if (runs <= 0 || !work || seeds.empty()) {
        printf("usage: check_fuzz --runs N [--seed S] --work DIR SEED_FILE...\n");
        return EXIT_USAGE;
    }
    seeds.push_back("");
    // Small files of the parts the example lacks: a translated map and entry list, the
    // project's command, int ranges, a line at the buffer's length.
    seeds.push_back("[tab.t]\nf=s/k|choice|C|a=1,b=2|1\n[pad]\nmap=A:1:0x1000\n[lang.fr]\nt.f=X\n");
    seeds.push_back("[launcher]\nlang=fr\n[tab.t]\np=s/p|pad|P||2\nc=s/c|choice|C|a=1|1\n[pad]\n"
                    "map=A:1:0x1000,B:2:0x2000\n[lang.fr]\npad.map=A:1:0x1000\nt.c.opts=x=2\nt=T\nt.header=H\n");
    seeds.push_back("[extract]\nmode=extract\naccept=iso, cue\nset=Game/data\ncmd=tool \"{src}\" {dst}\n"
                    "[tab.n]\nw=s/w|int|W|30-240|60\nv=s/v|int|V|-5--1|x\n");
    seeds.push_back("[launcher]\n; " + std::string(797, 'c') + "title=tail\n");
    CreateDirectoryW(work, NULL);
    std::wstring path = std::wstring(work) + L"\\current.ini";
    CloseHandle(CreateThread(NULL, 0, watchdog, NULL, 0, NULL));
    DWORD start = GetTickCount();
    for (long run = 0; run < runs && failures == 0; run++) {
        std::string input = mutate(seeds);
        if (write_file(path.c_str(), input) != 0) {
            printf("check_fuzz: cannot write %ls\n", path.c_str());
            return 1;
        }
        one_run(path.c_str(), input);
        InterlockedIncrement(&progress);
        if ((run + 1) % 20000 == 0) {
            printf("check_fuzz: %ld runs\n", run + 1);
            fflush(stdout);
        }
        // Now and then a mutant joins the seeds, so that mutations pile up.
        if (rnd(50) == 0 && seeds.size() < 200) seeds.push_back(input);
    }
    printf("check_fuzz: %ld runs in %lu ms, %lld notes heard, %d failure%s\n", (long)progress,
           GetTickCount() - start, heard, failures, failures == 1 ? "" : "s");
    if (failures) printf("check_fuzz: the failing input is in %ls\n", path.c_str());
    fflush(stdout);
    return failures ? 1 : 0;
}

// The intake of a dropped file: refusals in their order, use in place, and
// the set-up of an import job.
#include "import_test_util.h"

#include <string.h>

using namespace imptest;

namespace {

// Adds nothing to ImportTest; the name only groups the tests. Each one starts with import switched
// on, an empty launcher folder and the fakes in import_ops, calls start_extract as a drop would,
// and then looks at the status line, g_busy, g_job and game.ini.
class IntakeTest : public ImportTest {};

// The mode is set to extract so that a drop that got past the switch would leave traces: a filled
// g_job.src and another status text.
TEST_F(IntakeTest, SwitchedOffDoesNothing) {
    X_on = 0;
    copy_bytes(X_mode, sizeof X_mode, "extract");
    start_extract(L"C:\\g\\disc.iso");
    EXPECT_EQ(status(), L"version line");
    EXPECT_EQ(g_busy, 0);
    EXPECT_EQ(g_job.src[0], 0);
}

TEST_F(IntakeTest, RefusalsComeInTheirOrder) {
    // Each row fails every later test too, so only the order picks the text.
    std::wstring long_rar = L"C:\\" + std::wstring(600, L'r') + L".rar";
    // The path has 607 characters, past the limit of 519, and an extension outside the list. Going
    // down the table, one obstacle is taken away per row, and the text shown must be that of the
    // next one.
    struct { int on; int busy; const wchar_t* path; const wchar_t* text; } cases[] = {
        {0, 1, long_rar.c_str(), L"version line"},
        {1, 1, long_rar.c_str(), L"An extraction is already running."},
        {1, 0, long_rar.c_str(), L"Unsupported format (expected: cue,bin,iso,img,chd,zip,7z)."},
    };
    for (auto& c : cases) {
        SetWindowTextW(hStatus, L"version line");
        X_on = c.on;
        g_busy = c.busy;
        start_extract(c.path);
        EXPECT_EQ(status(), c.text);
        // A refusal must leave g_busy as it found it: clearing it here would release the window
        // while the running job still uses g_job.
        EXPECT_EQ(g_busy, c.busy);
    }
    EXPECT_FALSE(exists(path(L"game.ini")));
}

TEST_F(IntakeTest, UnsupportedFormatShowsTheListAsWritten) {
    start_extract(L"C:\\g\\pack.rar");
    EXPECT_EQ(status(), L"Unsupported format (expected: cue,bin,iso,img,chd,zip,7z).");
    // g_lang 1 selects the French texts. The list is repeated with its blank after the comma,
    // exactly as the settings have it.
    g_lang = 1;
    copy_bytes(X_accept, sizeof X_accept, "iso, cue");
    start_extract(L"C:\\g\\disc");
    EXPECT_EQ(status(), L"Format non pris en charge (attendu : iso, cue).");
    EXPECT_FALSE(exists(path(L"game.ini")));
}

// The dropped file has the very extension of the 39-character token, so it is refused for the
// token's length and not for a mismatch. The text must say so, or the user would see the extension
// in the list and not know why it fails.
TEST_F(IntakeTest, OverlongAcceptTokenIsNamedInTheRefusal) {
    std::string tok(39, 'q');
    copy_bytes(X_accept, sizeof X_accept, ("iso," + tok).c_str());
    start_extract((L"C:\\g\\a." + std::wstring(39, L'q')).c_str());
    std::wstring want = L"Unsupported format: an extension of the accept list is longer than 38 characters (iso," +
                        std::wstring(39, L'q') + L").";
    EXPECT_EQ(status(), want);
}

// With a project command the accept list is not consulted at all, and an empty list means no
// restriction. The mode is not extract here, so both drops end as use in place and the command is
// only configured.
TEST_F(IntakeTest, CommandOrEmptyListAcceptsAnyFile) {
    copy_bytes(X_cmd, sizeof X_cmd, "x.exe {src}");
    start_extract(L"C:\\g\\pack.whatever");
    EXPECT_EQ(status(), L"Image saved (used as is, without extraction): C:\\g\\pack.whatever");
    X_cmd[0] = 0;
    X_accept[0] = 0;
    start_extract(L"C:\\g\\noext");
    EXPECT_EQ(status(), L"Image saved (used as is, without extraction): C:\\g\\noext");
}

TEST_F(IntakeTest, UseInPlaceWithoutEntryWritesNothing) {
    start_extract(L"C:\\Games\\disc.iso");
    EXPECT_EQ(status(), L"Image saved (used as is, without extraction): C:\\Games\\disc.iso");
    EXPECT_FALSE(exists(path(L"game.ini")));
    // X_set has the form section/key. Without a slash it names no entry, which counts as nothing
    // to record and not as an error.
    copy_bytes(X_set, sizeof X_set, "noslash");
    start_extract(L"C:\\Games\\disc.iso");
    EXPECT_FALSE(exists(path(L"game.ini")));
    EXPECT_EQ(g_busy, 0);
}

TEST_F(IntakeTest, UseInPlaceWritesTheEntryAndEveryFieldShowingIt) {
    copy_bytes(X_set, sizeof X_set, "Paths/cd/image");
    // The entry is split at the first slash, giving section Paths and key cd/image; a split at the
    // last one would give Paths/cd and image. Fields are matched on both parts with case
    // respected, and the repeated last row shows that the search goes on after the first match.
    struct { const char* sec; const char* key; bool updated; } fields[] = {
        {"Paths", "cd/image", true}, {"Paths", "cd", false}, {"paths", "cd/image", false},
        {"Paths", "cd/image", true},
    };
    nf = 0;
    for (auto& f : fields) {
        FieldDef* d = &F[nf++];
        copy_bytes(d->sec, sizeof d->sec, f.sec);
        copy_bytes(d->key, sizeof d->key, f.key);
        // The controls are children of hMain, so TearDown destroys them along with it.
        d->hCtl = CreateWindowExW(0, L"EDIT", L"old", WS_CHILD, 0, 0, 10, 10, hMain, NULL, NULL, NULL);
    }
    start_extract(L"C:\\Games\\d\u00e9mo.iso");
    EXPECT_EQ(ini_read("Paths", "cd/image"), "C:\\Games\\d\xe9mo.iso");   // ANSI code page 1252
    // ini_read returns \x01 for a key that is absent, which tells it apart from a key with an
    // empty value.
    EXPECT_EQ(ini_read("Paths", "cd"), "\x01");
    for (int i = 0; i < nf; i++)
        EXPECT_EQ(text_of(F[i].hCtl), fields[i].updated ? L"C:\\Games\\d\u00e9mo.iso" : L"old") << i;
    EXPECT_EQ(status(), L"Image saved (used as is, without extraction): C:\\Games\\d\u00e9mo.iso");
}

// Takes the place of import_ops.put_setting and reports failure without touching the file.
static int refused_put(const char*, const char*, const char*) { return -1; }

TEST_F(IntakeTest, UseInPlaceThatCannotBeRecordedSaysSoAsSaveDoes) {
    const char old_ini[] = "[Paths]\r\ncd=C:\\old.iso\r\n";
    make_file(path(L"game.ini"), old_ini);
    copy_bytes(X_set, sizeof X_set, "Paths/cd");
    nf = 1;
    copy_bytes(F[0].sec, sizeof F[0].sec, "Paths");
    copy_bytes(F[0].key, sizeof F[0].key, "cd");
    F[0].hCtl = CreateWindowExW(0, L"EDIT", L"C:\\old.iso", WS_CHILD, 0, 0, 10, 10, hMain, NULL, NULL, NULL);
    import_ops.put_setting = refused_put;
    // Indexed by g_lang: 0 is English, 1 is French.
    const wchar_t* shown[2] = {L"Settings NOT saved: cannot write game.ini.",
                               L"R\u00e9glages NON enregistr\u00e9s : impossible d'\u00e9crire game.ini."};
    for (int lang = 0; lang < 2; lang++) {
        g_lang = lang;
        start_extract(L"C:\\Games\\disc.iso");
        EXPECT_EQ(status(), shown[lang]);
        EXPECT_EQ(cfgtest::read_file(path(L"game.ini")), old_ini);
        // The control may only change once the entry is written; otherwise the window would show a
        // path that game.ini does not hold.
        EXPECT_EQ(text_of(F[0].hCtl), L"C:\\old.iso");
    }
}

// A stand-in for CreateThread that starts nothing and says what it was given.
static LPTHREAD_START_ROUTINE started;
// No worker runs behind this handle, so nothing clears g_busy afterwards. A test that drops
// another file after an accepted one has to set it to 0 itself, or the drop is refused as already
// running.
static HANDLE WINAPI no_thread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE f, LPVOID, DWORD,
                               LPDWORD) {
    started = f;
    return CreateEventW(NULL, TRUE, FALSE, NULL);   // a handle for the caller to close
}
// NULL is how CreateThread reports that no thread was made.
static HANDLE WINAPI failing_thread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                    LPDWORD) {
    return NULL;
}

TEST_F(IntakeTest, PathOutsideTheCodePageIsNotRecordedChanged) {
    // The settings file is in the ANSI code page (1252 here): katakana has no
    // place there, and a with a macron would turn into a plain a.
    struct { const char* mode; const char* set; const wchar_t* path; bool refused; } cases[] = {
        {"use", "Paths/cd", L"C:\\g\\\u30a2.iso", true},
        {"use", "Paths/cd", L"C:\\\u0101\\disc.iso", true},
        {"use", "Paths/cd", L"C:\\caf\u00e9\\disc.iso", false},
        {"use", "", L"C:\\g\\\u30a2.iso", false},        // nothing to record
        {"use", "noslash", L"C:\\g\\\u30a2.iso", false},
        {"extract", "Paths/cd", L"C:\\g\\\u30a2.iso", true},
        {"extract", "Paths/cd", L"C:\\\u30a2\\disc.iso", false},   // only the destination is recorded
        {"extract", "", L"C:\\g\\\u30a2.iso", false},
    };
    // The accepted extract rows would otherwise start a real worker, which could write the entry
    // and spoil the check after the loop.
    import_ops.create_thread = no_thread;
    for (auto& c : cases) {
        copy_bytes(X_mode, sizeof X_mode, c.mode);
        copy_bytes(X_set, sizeof X_set, c.set);
        g_busy = 0;
        SetWindowTextW(hStatus, L"");
        start_extract(c.path);
        std::wstring shown = status();
        // rfind with position 0 can only match at the start, so this asks whether the status
        // begins with the text; the path that follows differs from row to row.
        bool refused = shown.rfind(L"This path cannot be written to the game's settings file as it is", 0) == 0;
        EXPECT_EQ(refused, c.refused) << c.mode << " " << c.set << " " << c.refused;
        if (c.refused) {
            EXPECT_EQ(g_busy, 0);
            // What would be recorded is shown: the path itself, or the destination.
            std::wstring named = strcmp(c.mode, "use") == 0 ? std::wstring(c.path) : path(L"data\\\u30a2");
            EXPECT_NE(shown.find(named), std::wstring::npos) << c.mode;
        }
    }
    EXPECT_EQ(ini_read("Paths", "cd"), "C:\\caf\xe9\\disc.iso");
    g_lang = 1;
    g_busy = 0;
    copy_bytes(X_mode, sizeof X_mode, "use");
    copy_bytes(X_set, sizeof X_set, "Paths/cd");
    start_extract(L"C:\\g\\\u30a2.iso");
    EXPECT_EQ(status(), L"Ce chemin ne peut pas \u00eatre \u00e9crit tel quel dans le fichier de r\u00e9glages du "
                        L"jeu (caract\u00e8res hors de la page de code du syst\u00e8me) : C:\\g\\\u30a2.iso");
}

TEST_F(IntakeTest, ExtractSetsUpTheJobAndStartsTheWorker) {
    copy_bytes(X_mode, sizeof X_mode, "extract");
    import_ops.create_thread = no_thread;
    started = nullptr;
    // Moved off zero first, so that the 0 checked below proves that the bar is set back for a new
    // job.
    SendMessageW(hProg, PBM_SETPOS, 70, 0);
    start_extract(L"D:\\iso\\Disc.One.bin");
    EXPECT_STREQ(g_job.src, L"D:\\iso\\Disc.One.bin");
    // The destination is the launcher's folder, X_dir (data by default) and the base name. The
    // base is cut at the last dot only, so Disc.One.bin gives Disc.One.
    EXPECT_EQ(std::wstring(g_job.dst), root + L"\\data\\Disc.One");
    EXPECT_STREQ(g_msg, L"Extracting Disc.One ...");
    EXPECT_EQ(status(), L"Extracting Disc.One ...");
    EXPECT_EQ(bar_pos(), 0);
    EXPECT_TRUE(bar_shown());
    EXPECT_EQ(g_busy, 1);
    // The thread must be started on worker itself; no_thread has noted the entry point it was
    // given.
    EXPECT_EQ(started, &worker);
    // X_dir is taken as written, levels and all.
    g_busy = 0;
    copy_bytes(X_dir, sizeof X_dir, "games\\imported");
    start_extract(L"x.iso");
    EXPECT_EQ(std::wstring(g_job.dst), root + L"\\games\\imported\\x");
}

TEST_F(IntakeTest, ImageWhoseNameIsNoFolderIsRefusedBeforeAnythingStarts) {
    copy_bytes(X_mode, sizeof X_mode, "extract");
    copy_bytes(X_set, sizeof X_set, "Paths/cd");
    import_ops.create_thread = no_thread;
    // "..." leaves "..": the destination would be the launcher's own folder.
    const wchar_t* names[] = {L"...iso", L"...zip", L".iso", L"disc..bin", L"disc .iso", L"CON.iso",
                              L"con.x.iso", L"a:b.iso"};
    // The names reach the check without their extension: .iso leaves nothing, disc..bin leaves a
    // dot at the end, con.x.iso leaves con.x, which is still a device name. The message shows the
    // file's name with its extension, as the user knows it.
    for (const wchar_t* name : names) {
        started = nullptr;
        std::wstring src = std::wstring(L"C:\\g\\") + name;
        start_extract(src.c_str());
        EXPECT_EQ(status(), fmt(TXT[TXT_NAME_UNUSABLE][0], name));
        EXPECT_EQ(started, nullptr) << name;
        EXPECT_EQ(g_busy, 0);
        EXPECT_FALSE(bar_shown());
        // The job is filled in only after the refusals, so g_job.src is still empty. X_set names
        // an entry here, so the check for game.ini below would catch one recorded too early.
        EXPECT_EQ(g_job.src[0], 0);
    }
    EXPECT_FALSE(exists(path(L"game.ini")));
    EXPECT_FALSE(exists(path(L"data")));
    g_lang = 1;
    start_extract(L"..iso");
    EXPECT_EQ(status(), L"Renommez l'image : son nom ne peut pas servir de nom de dossier sous Windows (vide, "
                        L"seulement des points, un point ou un espace \u00e0 la fin, un nom ou un caract\u00e8re "
                        L"r\u00e9serv\u00e9) : ..iso");
    // In place, the name makes no folder: it is used as it is.
    copy_bytes(X_mode, sizeof X_mode, "use");
    start_extract(L"C:\\g\\...iso");
    EXPECT_EQ(ini_read("Paths", "cd"), "C:\\g\\...iso");
}

// A level of [extract] dir that Windows would not keep as written is refused
// at the drop, before any folder is made; in place, dir makes no folder.
TEST_F(IntakeTest, ExtractDirWithALevelWindowsCannotKeepIsRefused) {
    copy_bytes(X_mode, sizeof X_mode, "extract");
    import_ops.create_thread = no_thread;
    // Only the offending level is shown, not the whole setting. Both kinds of slash separate
    // levels, and Com1.txt is refused because an extension does not free a device name.
    struct { const char* dir; const wchar_t* level; } cases[] = {
        {"games \\imported", L"games "}, {"games\\imported.", L"imported."}, {"aux\\x", L"aux"},
        {"data/Com1.txt", L"Com1.txt"}, {"a\\b:c", L"b:c"},
    };
    for (auto& c : cases) {
        started = nullptr;
        copy_bytes(X_dir, sizeof X_dir, c.dir);
        start_extract(L"C:\\g\\disc.iso");
        EXPECT_EQ(status(), fmt(TXT[TXT_DIR_UNUSABLE][0], c.level)) << c.dir;
        EXPECT_EQ(started, nullptr) << c.dir;
        EXPECT_EQ(g_busy, 0);
        EXPECT_EQ(g_job.src[0], 0);
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(path(L"*").c_str(), &fd);
    int entries = 0;
    if (h != INVALID_HANDLE_VALUE) {
        // The && yields 0 or 1, so each entry other than the two dot names adds one. The
        // launcher's folder must still be empty after all the refusals.
        do entries += wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..");
        while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    EXPECT_EQ(entries, 0);
    // Dot levels, a slash at the end, doubled slashes and an empty setting all pass: they are ways
    // of writing a path and make no folder with a name of their own.
    const char* good[] = {"games\\imported", "..\\images", ".\\data\\", "a//b", ""};
    for (const char* d : good) {
        g_busy = 0;
        started = nullptr;
        copy_bytes(X_dir, sizeof X_dir, d);
        start_extract(L"C:\\g\\disc.iso");
        EXPECT_EQ(started, &worker) << d;
    }
}

// A job whose thread fails to start has already taken g_busy and shown the bar, and no worker will
// ever give them back, so start_extract has to do it. The second drop proves that the window is
// usable again.
TEST_F(IntakeTest, WorkerThatCannotStartGivesTheWindowBack) {
    copy_bytes(X_mode, sizeof X_mode, "extract");
    import_ops.create_thread = failing_thread;
    start_extract(L"D:\\iso\\disc.iso");
    EXPECT_EQ(g_busy, 0);
    EXPECT_FALSE(bar_shown());
    EXPECT_EQ(status(), L"Failed: the extraction could not be started");
    import_ops.create_thread = no_thread;
    start_extract(L"D:\\iso\\next.iso");
    EXPECT_EQ(g_busy, 1);
    EXPECT_EQ(status(), L"Extracting next ...");
}

TEST_F(IntakeTest, TextsThatWouldBeCutAreRefusedWhole) {
    copy_bytes(X_mode, sizeof X_mode, "extract");
    import_ops.create_thread = no_thread;
    // The drive takes 3 characters and the extension 4, so the path has SRC_MAX_CHARS + 1 of them:
    // exactly one too many.
    std::wstring long_src = L"C:\\" + std::wstring(SRC_MAX_CHARS - 6, L'a') + L".iso";   // 520 characters
    ASSERT_EQ(long_src.size(), 520u);
    start_extract(long_src.c_str());
    EXPECT_EQ(status().rfind(L"Path too long (at most 519 characters): C:\\aaa", 0), 0u) << status();
    EXPECT_EQ(g_busy, 0);
    EXPECT_EQ(g_job.src[0], 0);
    copy_bytes(X_mode, sizeof X_mode, "use");
    // Dropping the first character gives the longest path that fits. It names no real file, which
    // does not matter, since in place the path is only passed on.
    start_extract(long_src.substr(1).c_str());   // 519 characters are taken whole
    EXPECT_EQ(status(), L"Image saved (used as is, without extraction): " + long_src.substr(1));
    copy_bytes(X_mode, sizeof X_mode, "extract");

    // The base has 264 characters, one over its limit, while the whole path has only 271; so it is
    // the name's limit that refuses it, not the path's. The message shows the first 263.
    std::wstring long_name = L"C:\\" + std::wstring(BASE_MAX_CHARS + 1, L'n') + L".iso";
    start_extract(long_name.c_str());
    EXPECT_EQ(status(), L"File name too long (at most 263 characters): " + std::wstring(BASE_MAX_CHARS, L'n'));
    EXPECT_EQ(g_busy, 0);

    // Destination of exactly 519 characters is taken, one more is refused.
    size_t base_len = BASE_MAX_CHARS - 20;
    // The 2 stands for the backslashes on either side of X_dir. With a launcher folder of 60
    // characters and a base of 243, X_dir gets 519 - 60 - 2 - 243 = 214, and the destination comes
    // to exactly 519.
    size_t xdir_len = DST_MAX_CHARS - wcslen(dir) - 2 - base_len;
    // The folder's length depends on the machine's temp path, so the padding is checked against
    // the room in X_dir before it is used.
    ASSERT_LE(xdir_len, sizeof X_dir - 1);
    copy_bytes(X_dir, sizeof X_dir, std::string(xdir_len, 'd').c_str());
    start_extract((L"C:\\" + std::wstring(base_len, L'b') + L".iso").c_str());
    EXPECT_EQ(g_busy, 1);
    EXPECT_EQ(wcslen(g_job.dst), (size_t)DST_MAX_CHARS);
    g_busy = 0;
    start_extract((L"C:\\" + std::wstring(base_len + 1, L'b') + L".iso").c_str());
    EXPECT_EQ(status().rfind(L"Path too long (at most 519 characters): ", 0), 0u) << status();
    EXPECT_EQ(g_busy, 0);
    EXPECT_EQ(wcslen(g_job.dst), (size_t)DST_MAX_CHARS);   // the earlier job's, untouched
}

TEST_F(IntakeTest, PathsTheExtractorCannotTakeAreRefusedBeforeTheToolsRun) {
    copy_bytes(X_mode, sizeof X_mode, "extract");
    import_ops.create_thread = no_thread;
    // Only a launcher folder outside ASCII takes the destination (dir\\data\\<base>)
    // past the extractor's bytes within the 519 characters: three bytes a katakana.
    copy_wide(dir, sizeof dir / sizeof dir[0], (root + L"\\" + std::wstring(100, L'\u30a2')).c_str());
    char dir_utf8[1200];
    // The bytes of the destination in front of the base name. Limits are counted in UTF-8 here,
    // not in characters.
    size_t fixed = wide_to_utf8(dir_utf8, sizeof dir_utf8, dir) + strlen("\\data\\");
    // Builds a base that brings the destination to exactly utf8_len bytes: three for each
    // katakana, and one or two plain letters for the remainder. With 700 bytes to fill that is 233
    // katakana and one a. utf8_len must not be below fixed, since the subtraction is unsigned.
    auto base_of = [&](size_t utf8_len) {
        size_t k = (utf8_len - fixed) / 3, a = (utf8_len - fixed) % 3;
        return std::wstring(k, L'\u30a2') + std::wstring(a, L'a');
    };
    // The longest path the extractor will be given counts, not the destination alone: \\files adds
    // 6 bytes, so 1093 still reaches 1099, and \\_tmp\\disc.cue adds 14, so 1085 does. With a
    // project command the extractor's limit does not apply, and 1120 passes.
    struct { const char* cmd; size_t dst_bytes; const wchar_t* ext; bool refused; } cases[] = {
        {"", 1099, L".iso", false}, {"", 1100, L".iso", true},
        {"", 1093, L".zip", false}, {"", 1094, L".zip", true},     // extracted into dst\\files
        {"", 1085, L".chd", false}, {"", 1086, L".chd", true},     // reads dst\\_tmp\\disc.cue
        {"x.exe {dst}", 1120, L".zip", false},                      // the project's own tool
    };
    for (auto& c : cases) {
        copy_bytes(X_cmd, sizeof X_cmd, c.cmd);
        g_busy = 0;
        std::wstring base = base_of(c.dst_bytes);
        start_extract((L"C:\\g\\" + base + c.ext).c_str());
        std::wstring shown = status();
        bool refused = shown.rfind(L"Path too long for the extractor (at most 1099 bytes in UTF-8): ", 0) == 0;
        EXPECT_EQ(refused, c.refused) << c.dst_bytes << " " << shown;
        EXPECT_EQ(g_busy, c.refused ? 0 : 1);
        if (refused) {
            EXPECT_NE(shown.find(L"\\data\\" + base), std::wstring::npos);
        }
    }
    // A plain image read by the extractor itself is measured too.
    X_cmd[0] = 0;
    g_busy = 0;
    // Only 375 characters, well within the limit of 519, and the short base d keeps the
    // destination small, so the source's bytes alone cause the refusal.
    std::wstring src = L"C:\\" + std::wstring(366, L'\u30a2') + L"\\d.iso";   // 1107 bytes
    start_extract(src.c_str());
    EXPECT_EQ(status(), L"Path too long for the extractor (at most 1099 bytes in UTF-8): " + src);
    EXPECT_EQ(g_busy, 0);
    EXPECT_FALSE(exists(path(L"data")));
}

// A project command that holds the job until the test lets it go.
static HANDLE release;
// Called on the worker's thread through fake_run. The wait ends after 20 s, so a test that fails
// before SetEvent does not leave the worker blocked for good.
static void hold(const std::wstring&) { WaitForSingleObject(release, 20000); }

TEST_F(IntakeTest, SecondDropDuringAJobLeavesTheJobAlone) {
    copy_bytes(X_mode, sizeof X_mode, "extract");
    copy_bytes(X_cmd, sizeof X_cmd, "tool.exe \"{src}\"");
    release = CreateEventW(NULL, TRUE, FALSE, NULL);
    rec.on_run = hold;
    start_extract(L"C:\\g\\first.iso");
    // The worker is a real thread here and is held inside the tool, so g_busy stays 1 until the
    // event is set. Without a running job the second drop would prove nothing.
    ASSERT_EQ(g_busy, 1);
    start_extract(L"C:\\g\\second.iso");
    EXPECT_EQ(status(), L"An extraction is already running.");
    EXPECT_STREQ(g_job.src, L"C:\\g\\first.iso");
    // The event is a manual-reset one and stays set, so the second job's tool passes hold without
    // waiting.
    SetEvent(release);
    // The worker reports its end with a posted message, and on_extract_done runs only when this
    // thread dispatches it. The pump must therefore come before the checks, which also keeps rec
    // from being read while the worker still writes to it.
    ASSERT_TRUE(pump_until_idle());
    EXPECT_EQ(status(), L"Extraction finished in: " + root + L"\\data\\first");
    // One command only: the refused drop was not queued for later either.
    ASSERT_EQ(rec.commands.size(), 1u);
    EXPECT_EQ(rec.commands[0], L"tool.exe \"C:\\g\\first.iso\"");
    EXPECT_FALSE(bar_shown());
    // And the next drop starts a job again.
    start_extract(L"C:\\g\\second.iso");
    ASSERT_TRUE(pump_until_idle());
    EXPECT_EQ(rec.commands.size(), 2u);
    // Closed only now: a handle closed while the second job's tool waits on it
    // could name another object by then.
    CloseHandle(release);
}

}  // namespace

// The import job: route choice, the command lines, each route's steps and
// leftovers, the result texts, progress reports, run_wait on real processes,
// the expected-file search and the end-of-job handler.
#include "import_test_util.h"

#include "kit_archive.h"
#include "kx_names.h"

#include <string.h>

using namespace imptest;

namespace {

// The rows pin where an ending starts and ends. "C:\a.gz" stays with the built-in route while
// "C:\a.tar.gz" is an archive, so .gz, and likewise .xz, counts only with .tar before it; the
// short forms .tgz, .tbz2 and .txz need nothing before them. A name without a dot ("azip") and a
// path that is nothing but the ending (".zip", ".tar.gz") go to the built-in route as well.
TEST(Route, ChosenByTheLastExtensionIgnoringCase) {
    struct {
        const wchar_t* src;
        int route;
    } cases[] = {
        {L"C:\\a.zip", ROUTE_ARCHIVE},  {L"C:\\a.ZIP", ROUTE_ARCHIVE},
        {L"C:\\a.7z", ROUTE_ARCHIVE},   {L"C:\\a.tar", ROUTE_ARCHIVE},
        {L"C:\\a.Rar", ROUTE_ARCHIVE},  {L"C:\\a.CHD", ROUTE_CHD},
        {L"C:\\a.chd", ROUTE_CHD},      {L"C:\\a.iso", ROUTE_BUILTIN},
        {L"C:\\a.cue", ROUTE_BUILTIN},  {L"C:\\a.tar.gz", ROUTE_ARCHIVE},
        {L"C:\\a.TGZ", ROUTE_ARCHIVE},  {L"C:\\a.tar.bz2", ROUTE_ARCHIVE},
        {L"C:\\a.tbz2", ROUTE_ARCHIVE}, {L"C:\\a.tar.xz", ROUTE_ARCHIVE},
        {L"C:\\a.txz", ROUTE_ARCHIVE},  {L"C:\\a.gz", ROUTE_BUILTIN},
        {L"C:\\a.xz", ROUTE_BUILTIN},   {L"C:\\d\u00e9mo.7Z", ROUTE_ARCHIVE},
        {L"C:\\azip", ROUTE_BUILTIN},   {L".zip", ROUTE_BUILTIN},
        {L".tar.gz", ROUTE_BUILTIN},
    };
    for (auto& c : cases) EXPECT_EQ(pick_route(c.src), c.route);
}

// The folder "My Kit" has a space in it, so the expected line shows that the program and each path
// must be quoted; unquoted, Windows would split the line at the spaces. The program's folder comes
// from the global dir, and the cue sheet and the track data get separate output paths.
TEST(Commands, ChdmanIsStartedByItsFullPathBesideTheLauncher) {
    wchar_t line[2400];
    copy_wide(dir, sizeof dir / sizeof dir[0], L"C:\\My Kit");
    ASSERT_EQ(chdman_command(line, 2400, L"C:\\d.chd", L"C:\\o\\_tmp\\disc.cue", L"C:\\o\\_tmp\\disc.bin"),
              0);
    EXPECT_STREQ(line,
                 L"\"C:\\My Kit\\chdman.exe\" extractcd -f -i \"C:\\d.chd\" -o \"C:\\o\\_tmp\\disc.cue\" -ob "
                 L"\"C:\\o\\_tmp\\disc.bin\"");
    // dir is a global that this test overwrote, and a plain TEST has no fixture to renew it for
    // the next one.
    reset_config();
}

// Replacement is plain text substitution. No quotes are added around a path with a space, so the
// command must bring its own, as the second row does. Placeholders match by exact case, an
// unclosed "{src" is left as it is, and neighbours are each replaced. "{{src}}" loses only its
// inner pair and keeps the outer braces.
TEST(Commands, ProjectPlaceholdersAreReplacedExactlyAndNothingElse) {
    struct {
        const wchar_t* cmd;
        const wchar_t* line;
    } cases[] = {
        {L"x.exe {src} {dst}", L"x.exe C:\\a b.iso D:\\o"},
        {L"x.exe \"{src}\" -o \"{dst}\"", L"x.exe \"C:\\a b.iso\" -o \"D:\\o\""},
        {L"x.exe {SRC} {Dst} {src", L"x.exe {SRC} {Dst} {src"},
        {L"{src}{src}{dst}", L"C:\\a b.isoC:\\a b.isoD:\\o"},
        {L"{{src}}", L"{C:\\a b.iso}"},
    };
    wchar_t line[2400];
    for (auto& c : cases) {
        ASSERT_EQ(project_command(line, 2400, c.cmd, L"C:\\a b.iso", L"D:\\o"), 0);
        EXPECT_STREQ(line, c.line);
    }
    // 2399 characters fit; one more would run a cut command, which is refused.
    std::wstring fits(2396, L's'), over(2397, L's');
    // The line is "x " with 2 characters, the source with 2396, one space and an empty
    // destination: 2399 characters, which with the terminator fill the buffer of 2400 exactly. The
    // source of 2397 on the refused call leaves no room for the terminator.
    EXPECT_EQ(project_command(line, 2400, L"x {src} {dst}", fits.c_str(), L""), 0);
    EXPECT_EQ(wcslen(line), 2399u);
    EXPECT_EQ(project_command(line, 2400, L"x {src} {dst}", over.c_str(), L""), -1);
}

// Plays Windows' CreateDirectoryW where long paths are not switched on for
// the system: a path of 248 characters or more is refused unless it has the
// \\?\ form. The rest goes to the real call, which makes only the last level.
std::vector<std::wstring> dirs_asked;
BOOL WINAPI windows_create_dir(LPCWSTR p, LPSECURITY_ATTRIBUTES attrs) {
    // The path is recorded before the length check, so a test also sees the calls that are
    // refused, in the order they were made.
    dirs_asked.push_back(p);
    if (wcsncmp(p, L"\\\\?\\", 4) != 0 && wcslen(p) >= 248) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    return CreateDirectoryW(p, attrs);
}

// The fixture of nearly every test below. It fills g_job by hand, so a test can call worker or
// on_extract_done directly and need not go through start_extract. Calls to the extractor, the
// archive reader and the tools show up in rec, where a test also sets what they return and what
// they do while they run.
class JobTest : public ImportTest {
  protected:
    std::wstring dst;
    void SetUp() override {
        ImportTest::SetUp();
        dst = path(L"data\\disc");
        copy_wide(g_job.dst, 520, dst.c_str());
        copy_wide(g_job.src, 520, L"C:\\in\\disc.iso");
        // The state is that of a job under way, which on_extract_done ends by setting g_busy back
        // to 0. Tests that go through the end more than once set it to 1 again, and a test that
        // calls start_extract first sets it to 0.
        g_busy = 1;
    }
    void src(const wchar_t* s) { copy_wide(g_job.src, 520, s); }
    // The destination, or a path below it, in the form the extractor and the archive reader
    // receive: UTF-8 with forward slashes. For "_tmp\disc.cue" it gives the destination followed
    // by "/_tmp/disc.cue".
    std::string udst(const wchar_t* rel = nullptr) {
        char b[2000];
        wide_to_utf8(b, sizeof b, (rel ? dst + L"\\" + rel : dst).c_str());
        // Replacing byte by byte is sound in UTF-8: each byte of a multi-byte character is 0x80 or
        // above, so a backslash byte is never part of one.
        for (char* p = b; *p; p++)
            if (*p == '\\') *p = '/';
        return b;
    }
    // Runs the worker on this thread and returns the result it posted.
    WPARAM run_worker() {
        // The worker returns 0 whatever became of the job. The result travels as the wParam of the
        // WM_EXTRACT_DONE message, which is why it is read from the recorded posts.
        EXPECT_EQ(worker(NULL), 0u);
        // A value no test expects, so that a job which posts no end message cannot pass for a
        // success with 0.
        WPARAM result = (WPARAM)-12345;
        int dones = 0;
        for (auto& p : rec.posts)
            if (p.first == WM_EXTRACT_DONE) {
                result = p.second;
                dones++;
            }
        // A test that runs several jobs has to clear rec.posts or renew rec in between; otherwise
        // the end message of the job before is counted here again.
        EXPECT_EQ(dones, 1) << "every job ends with exactly one end message";
        return result;
    }
};

TEST_F(JobTest, ProjectCommandIsTheOnlyRoute) {
    copy_bytes(X_cmd, sizeof X_cmd, "tool.exe \"{src}\" \"{dst}\" {SRC}");
    // By its ending this source would take the archive route, so the test also shows that a
    // project command comes before the choice by extension.
    src(L"C:\\in\\pack.zip");
    EXPECT_EQ(run_worker(), 0u);
    ASSERT_EQ(rec.commands.size(), 1u);
    EXPECT_EQ(rec.commands[0], L"tool.exe \"C:\\in\\pack.zip\" \"" + dst + L"\" {SRC}");
    EXPECT_TRUE(rec.images.empty());
    EXPECT_TRUE(exists(dst)) << "the destination is made before the command runs";
}

TEST_F(JobTest, DestinationPastMaxPathIsMadeOneLevelAtATimeInTheLongForm) {
    import_ops.create_dir = windows_create_dir;
    // dirs_asked is a global and may still hold the paths of an earlier test.
    dirs_asked.clear();
    std::wstring deep = path(L"data");
    while (deep.size() < 480) deep += L"\\level_of_a_deep_folder";
    // Each round adds 23 characters, a backslash and a name of 22, and the last one starts from at
    // most 479. The path therefore ends between 480 and 502 characters: well past the 248 that
    // windows_create_dir refuses in the plain form, yet within the 519 that g_job.dst can hold.
    ASSERT_LT(deep.size(), 520u);
    copy_wide(g_job.dst, 520, deep.c_str());
    copy_bytes(X_cmd, sizeof X_cmd, "tool.exe");
    EXPECT_EQ(run_worker(), 0u);
    EXPECT_TRUE(exists(L"\\\\?\\" + deep));
    ASSERT_FALSE(dirs_asked.empty());
    EXPECT_EQ(dirs_asked.back(), L"\\\\?\\" + deep);
    // With position 0, rfind looks only at the start of the string, so both checks are "starts
    // with" tests. The first entry has no predecessor and is checked for its form only. The others
    // must begin with the whole path before them plus a backslash, so a level asked for twice or
    // out of order fails.
    for (size_t i = 0; i < dirs_asked.size(); i++) {
        EXPECT_EQ(dirs_asked[i].rfind(L"\\\\?\\", 0), 0u) << dirs_asked[i];
        // Each call is one level below the one before.
        if (i) {
            EXPECT_EQ(dirs_asked[i].rfind(dirs_asked[i - 1] + L"\\", 0), 0u) << dirs_asked[i];
        }
    }
    // Again: every level is there, and the folder counts as made.
    EXPECT_EQ(make_dirs(deep.c_str()), 0);
}

TEST_F(JobTest, FolderCreationSettlesThePathAsWindowsWouldBeforeTheLongForm) {
    // The long form takes every name literally: "..", '/' and a trailing dot
    // must be settled first, or they would become folders of those names.
    import_ops.create_dir = windows_create_dir;
    dirs_asked.clear();
    // The path holds all the cases at once. "data\.." cancels out, "/" becomes a backslash, "\.\"
    // disappears and the last name loses its dot, which leaves "other\x\y".
    EXPECT_EQ(make_dirs(path(L"data\\..\\other/x\\.\\y.").c_str()), 0);
    EXPECT_TRUE(exists(path(L"other\\x\\y")));
    // The ".." is settled in the text of the path, before anything is made. Making the levels in
    // the order they are written would leave a "data" folder behind.
    EXPECT_FALSE(exists(path(L"data")));
    ASSERT_FALSE(dirs_asked.empty());
    EXPECT_EQ(dirs_asked.back(), L"\\\\?\\" + path(L"other\\x\\y"));
}

TEST_F(JobTest, FolderCreationSaysWhenTheFolderIsNotThere) {
    // A plain file stands where a folder is wanted, so nothing can be made below it. The file's
    // own path fails as well: that the name exists is not enough, it has to be a folder. An
    // existing folder on the other hand counts as success, and so does a new chain of two levels.
    make_file(path(L"data\\plain"), "x");
    EXPECT_EQ(make_dirs(path(L"data\\plain\\sub").c_str()), -1);
    EXPECT_EQ(make_dirs(path(L"data\\plain").c_str()), -1);
    EXPECT_EQ(make_dirs(path(L"data\\new\\sub").c_str()), 0);
    EXPECT_EQ(make_dirs(path(L"data").c_str()), 0);
    // The path has 1203 characters. The call must report failure and not work on a cut path, which
    // would make a folder of another name.
    EXPECT_EQ(make_dirs((L"C:\\" + std::wstring(1200, L'x')).c_str()), -1);
}

// CreateDirectoryW as Windows answers in a folder that Controlled folder access
// protects (or a read-only one): the level named by g_refused_level is refused
// with g_refusal, the others are made.
const wchar_t* g_refused_level;
// This is the error the refused call leaves for GetLastError. Both it and g_refused_level have to
// be set before refusing_create_dir is first called, since the function takes the length of
// g_refused_level at once.
DWORD g_refusal;
BOOL WINAPI refusing_create_dir(LPCWSTR p, LPSECURITY_ATTRIBUTES attrs) {
    size_t n = wcslen(p), k = wcslen(g_refused_level);
    // The comparison is on the end of the path, so it works for the plain and the long form alike.
    // The levels are given with their leading backslash, so "\data" means a folder of exactly that
    // name and not one that merely ends in "data". The test of the lengths comes first because p +
    // n - k would otherwise point before the start of a shorter path.
    if (n >= k && wcscmp(p + n - k, g_refused_level) == 0) {
        SetLastError(g_refusal);
        return FALSE;
    }
    return CreateDirectoryW(p, attrs);
}

// One row refuses the level above the destination. The call for the destination itself then fails
// with another error, path not found, and the message must still give the first refusal as the
// reason. The archive and CHD rows show that the folder is made before either kind of work begins.
TEST_F(JobTest, ADestinationTheSystemRefusesSaysWhyAndNothingRuns) {
    const wchar_t* denied_en =
        L". Access denied: the folder is protected (Windows Security, Controlled folder access) or "
        L"read-only.";
    const wchar_t* denied_fr =
        L". Acc\u00e8s refus\u00e9 : le dossier est prot\u00e9g\u00e9 (S\u00e9curit\u00e9 Windows, "
        L"Dispositif "
        L"d'acc\u00e8s contr\u00f4l\u00e9 aux dossiers) ou en lecture seule.";
    struct {
        const char* what;
        const wchar_t* level;
        DWORD refusal;
        int lang;
        const wchar_t* src;
    } cases[] = {
        {"the destination itself", L"\\data\\disc", ERROR_ACCESS_DENIED, 0, L"C:\\in\\disc.iso"},
        {"the destination itself, in French", L"\\data\\disc", ERROR_ACCESS_DENIED, 1, L"C:\\in\\disc.iso"},
        {"the level above: the destination is then not found", L"\\data", ERROR_ACCESS_DENIED, 0,
         L"C:\\in\\disc.iso"},
        {"before an archive is unpacked", L"\\data\\disc", ERROR_ACCESS_DENIED, 0, L"C:\\in\\pack.zip"},
        {"before a CHD is converted", L"\\data\\disc", ERROR_ACCESS_DENIED, 0, L"C:\\in\\disc.chd"},
        {"another reason: the system's words", L"\\data\\disc", ERROR_DISK_FULL, 0, L"C:\\in\\disc.iso"},
    };
    for (auto& c : cases) {
        rec = Record();
        // An existing folder counts as made, so the tree has to go, or a later row would find the
        // destination there and never meet the refusal.
        remove_tree(path(L"data"));
        import_ops.create_dir = refusing_create_dir;
        g_refused_level = c.level;
        g_refusal = c.refusal;
        g_lang = c.lang;
        src(c.src);
        EXPECT_EQ(run_worker(), (WPARAM)(INT_PTR)-1) << c.what;
        std::wstring expected =
            c.lang ? L"\u00c9chec : Impossible d'\u00e9crire : " : L"Failed: Cannot write: ";
        // The message names the whole destination, even in the row where it was the level above
        // that was refused.
        expected += dst;
        // Access denied gets the fixed sentence on protected folders, in the window's language.
        // For another error, such as a full disk, the text that system_reason gives for the code
        // follows the path.
        if (c.refusal == ERROR_ACCESS_DENIED) {
            expected += c.lang ? denied_fr : denied_en;
        } else {
            wchar_t reason[400];
            system_reason(c.refusal, reason, 400);
            expected += std::wstring(L". ") + reason;
        }
        EXPECT_EQ(std::wstring(g_msg), expected) << c.what;
        EXPECT_TRUE(rec.images.empty() && rec.archives.empty() && rec.commands.empty()) << c.what;
    }
    // g_lang is a global; English is put back for whatever runs next.
    g_lang = 0;
}

// The same refusal that fails the other routes does not stop a project command: it still runs, and
// the job ends with the command's own result.
TEST_F(JobTest, AProjectCommandMakesItsOwnDestinationWhenTheLauncherCannot) {
    import_ops.create_dir = refusing_create_dir;
    g_refused_level = L"\\data\\disc";
    g_refusal = ERROR_ACCESS_DENIED;
    copy_bytes(X_cmd, sizeof X_cmd, "tool.exe {src} {dst}");
    EXPECT_EQ(run_worker(), 0u);
    EXPECT_EQ(rec.commands.size(), 1u);
    X_cmd[0] = 0;
}

TEST_F(JobTest, FolderCreationKeepsTheRefusalThatStoppedIt) {
    import_ops.create_dir = refusing_create_dir;
    g_refusal = ERROR_ACCESS_DENIED;
    struct {
        const wchar_t* refused;
        const wchar_t* made;
    } cases[] = {
        {L"\\data\\disc", L"data\\disc"},    // the last level
        {L"\\data", L"data\\disc"},          // a level above it
        {L"\\data", L"data\\disc\\deeper"},  // further above
    };
    for (auto& c : cases) {
        remove_tree(path(L"data"));
        g_refused_level = c.refused;
        // With the last error at 0 before each call, a code left over from an earlier row cannot
        // satisfy the check below.
        SetLastError(0);
        // In the second and third rows the refused level is followed by one or two more, whose
        // creation would fail with path not found. The caller needs the error of the level that
        // stopped the work, so a later error must not replace it.
        EXPECT_EQ(make_dirs(path(c.made).c_str()), -1);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    // A level that is there but refuses to be made again (C:\Users) is no fault.
    CreateDirectoryW(path(L"data").c_str(), NULL);
    g_refused_level = L"\\data";
    // The hook refuses "\data" with access denied, yet that folder exists. Only the level below
    // has to be made, and it can be, so the whole call succeeds.
    EXPECT_EQ(make_dirs(path(L"data\\disc").c_str()), 0);
}

// The exit code of the command becomes the result of the job and also appears in the text. A code
// of -1 with no start error is an ordinary exit code here and is shown as such.
TEST_F(JobTest, ProjectCommandFailuresCarryTheCode) {
    copy_bytes(X_cmd, sizeof X_cmd, "tool.exe {src}");
    struct {
        int code;
        const wchar_t* text;
    } cases[] = {
        {3, L"Failed: The project's extractor failed (code 3)"},
        {-1, L"Failed: The project's extractor failed (code -1)"},
    };
    for (auto& c : cases) {
        // Without this the end message of the first round would be counted again, and run_worker
        // expects exactly one.
        rec.posts.clear();
        rec.commands.clear();
        rec.run_results = {c.code};
        // The code is widened with its sign through INT_PTR, so -1 becomes a WPARAM with all bits
        // set, which is how the worker posts it.
        EXPECT_EQ(run_worker(), (WPARAM)(INT_PTR)c.code);
        EXPECT_STREQ(g_msg, c.text);
    }
    g_lang = 1;
    rec.posts.clear();
    rec.commands.clear();
    rec.run_results = {3};
    run_worker();
    EXPECT_STREQ(g_msg, L"\u00c9chec : L'extracteur du projet a \u00e9chou\u00e9 (code 3)");
}

TEST_F(JobTest, ProjectCommandTooLongIsNotRun) {
    // Five copies of a 517-character source make 2591 characters.
    copy_bytes(X_cmd, sizeof X_cmd, "t.exe {src}{src}{src}{src}{src}");
    src((L"C:\\" + std::wstring(510, L's') + L".iso").c_str());
    // The job fails with -1 before anything is started. A command cut to fit could name another
    // file or destination, which is worse than not running at all.
    EXPECT_EQ(run_worker(), (WPARAM)(INT_PTR)-1);
    EXPECT_TRUE(rec.commands.empty());
    EXPECT_STREQ(g_msg, L"Failed: The extractor command is too long (at most 2399 characters)");
}

TEST_F(JobTest, BuiltInRouteHandsUtf8PathsWithSlashes) {
    src(L"C:\\in\\d\u00e9mo.iso");
    EXPECT_EQ(run_worker(), 0u);
    ASSERT_EQ(rec.images.size(), 1u);
    // The letter é arrives as the two bytes c3 a9. The extractor takes UTF-8 whatever the system's
    // code page is, and its paths have forward slashes.
    EXPECT_EQ(rec.images[0], "C:/in/d\xc3\xa9mo.iso");
    EXPECT_EQ(rec.dests[0], udst());
    EXPECT_TRUE(rec.commands.empty());
}

TEST_F(JobTest, BuiltInFailureShowsTheExtractorMessageOrTheGenericOne) {
    rec.extract_result = 3;
    rec.extract_msg = "Not a recognized ISO9660 disc (2048/2336/2352)";
    // The extractor's own code becomes the job's result and is not reduced to a general failure
    // value. When the extractor leaves its message empty, as in the second half, the window still
    // has a sentence to show.
    EXPECT_EQ(run_worker(), 3u);
    EXPECT_STREQ(g_msg, L"Failed: Not a recognized ISO9660 disc (2048/2336/2352)");
    rec.posts.clear();
    rec.extract_result = 4;
    rec.extract_msg = "";
    EXPECT_EQ(run_worker(), 4u);
    EXPECT_STREQ(g_msg, L"Failed: Extraction failed");
}

// The extractor says when the system refused its write; the window says it in
// its own language, with the likely cause. Its other messages stay as they are.
TEST_F(JobTest, AWriteTheExtractorWasRefusedIsSaidInTheWindowsLanguage) {
    // The prefix KX_MSG_ACCESS_DENIED is what marks a refused write. The launcher takes the path
    // behind it and words the sentence itself. The third row has a message of its own about
    // writing but without the prefix, and so it stays in English even in the French window.
    struct {
        const char* msg;
        int lang;
        const wchar_t* text;
    } cases[] = {
        {KX_MSG_ACCESS_DENIED "C:/games/data/disc/SYSTEM.CNF", 0,
         L"Failed: Cannot write: C:/games/data/disc/SYSTEM.CNF. Access denied: the folder is protected "
         L"(Windows Security, Controlled folder access) or read-only."},
        {KX_MSG_ACCESS_DENIED "C:/games/data/disc/SYSTEM.CNF", 1,
         L"\u00c9chec : Impossible d'\u00e9crire : C:/games/data/disc/SYSTEM.CNF. Acc\u00e8s refus\u00e9 : "
         L"le "
         L"dossier est prot\u00e9g\u00e9 (S\u00e9curit\u00e9 Windows, Dispositif d'acc\u00e8s "
         L"contr\u00f4l\u00e9 aux dossiers) ou en lecture seule."},
        {"Cannot write: C:/games/data/disc/SYSTEM.CNF", 1,
         L"\u00c9chec : Cannot write: C:/games/data/disc/SYSTEM.CNF"},
    };
    for (auto& c : cases) {
        rec = Record();
        // KX_CANNOT_WRITE is the result in all rows, so the difference between them comes from the
        // message and the language alone.
        rec.extract_result = KX_CANNOT_WRITE;
        rec.extract_msg = c.msg;
        g_lang = c.lang;
        EXPECT_EQ(run_worker(), (WPARAM)KX_CANNOT_WRITE);
        EXPECT_STREQ(g_msg, c.text);
    }
    g_lang = 0;
}

TEST_F(JobTest, PathsTooLongInUtf8AreRefusedNotCut) {
    // 400 katakana: 400 units, 1200 bytes in UTF-8.
    src((L"C:\\" + std::wstring(400, L'\u30a2') + L".iso").c_str());
    // In UTF-16 the source has 407 characters and fits g_job.src; in UTF-8 it takes 3 + 1200 + 4 =
    // 1207 bytes, over the 1099 allowed. The limit is therefore on the converted path, and the
    // extractor must not be called with a cut one.
    EXPECT_EQ(run_worker(), (WPARAM)(INT_PTR)-1);
    EXPECT_TRUE(rec.images.empty());
    EXPECT_EQ(std::wstring(g_msg).rfind(
                  L"Failed: Path too long for the extractor (at most 1099 bytes in UTF-8): C:\\", 0),
              0u);
}

// The archive reader's stand-in: what an archive holds appears in the
// destination, and the image it reports is the first top-level entry of the
// first ending of the image endings that any such entry has, as the reader's.
static std::vector<std::wstring> unpack;
// The files are made through g_job.dst, the wide path, while the image is reported below the UTF-8
// destination that the reader was given. Both name the same folder.
static void fake_unpacked(const char*, const char* dest, ExtractProgressFn) {
    for (auto& f : unpack) make_file(std::wstring(g_job.dst) + L"\\" + f, "x");
    rec.unpack_image.clear();
    // The endings form the outer loop, so their order decides before the order of the files does.
    // With game.iso, game.cue and game.bin unpacked, game.cue is reported although game.iso comes
    // first in the list. If no entry has an image ending, the name stays empty, and the archive
    // counts as the game itself.
    for (int k = 0; k < KX_IMAGE_ENDING_COUNT && rec.unpack_image.empty(); k++)
        for (auto& f : unpack) {
            char name8[600];
            wide_to_utf8(name8, sizeof name8, f.c_str());
            std::string name = name8;
            // A backslash in the name means the entry lies in a subfolder, and such entries are
            // passed over: "sub\deep.cue" does not win over "top.iso".
            if (f.find(L'\\') == std::wstring::npos && kx_image_ending(name.c_str()) == k) {
                rec.unpack_image = std::string(dest) + "/" + name;
                break;
            }
        }
}
static void fake_chdman(const std::wstring& cmd) {
    // Only a chdman command line has an effect. Another command leaves no files, so a job on the
    // wrong route does not get a cue sheet to go on with.
    if (cmd.find(L"chdman.exe\" extractcd") == std::wstring::npos) return;
    make_file(std::wstring(g_job.dst) + L"\\_tmp\\disc.cue", "FILE \"disc.bin\" BINARY\n");
    make_file(std::wstring(g_job.dst) + L"\\_tmp\\disc.bin", "raw");
}
static std::wstring chdman_line(const std::wstring& chd, const std::wstring& tmp) {
    // The expected command line, written out separately from chdman_command so that the tests do
    // not compare the code with itself. tmp is the job's temporary folder, in which both output
    // files are placed.
    return L"\"" + std::wstring(dir) + L"\\chdman.exe\" extractcd -f -i \"" + chd + L"\" -o \"" + tmp +
           L"\\disc.cue\" -ob \"" + tmp + L"\\disc.bin\"";
}
// The first bytes of a CHD of version 4, which the built-in reader leaves to
// chdman.exe, and of a version 5 CHD that needs its parent.
static std::string chd_header(int version, bool parent) {
    // The lengths 4 and 3 are given because the literals contain zero bytes, at which a string
    // made without a length would end. The length field holds 0x7c, most significant byte first,
    // which is 124, the size the header is filled up to below. The version is the last byte of the
    // next four.
    std::string h =
        std::string("MComprHD") + std::string("\0\0\0\x7c", 4) + std::string("\0\0\0", 3) + (char)version;
    h.resize(124, '\0');
    if (parent) h[110] = 1;
    return h;
}
// Puts a CHD of version 4 at root_file and a chdman.exe at chdman (beside
// the launcher); the CHD's full path.
static std::wstring old_chd_and_chdman(const std::wstring& root_file, const std::wstring& chdman) {
    make_file(root_file, chd_header(4, false));
    // The file only has to exist, since the tests that use it record the command instead of
    // running it. Both paths are written on each call, so a file that an earlier round removed is
    // there again.
    make_file(chdman, "MZ");
    return root_file;
}

// The archive is unpacked straight into the destination, and the image found there is extracted
// into its "files" subfolder, so the two sets of files cannot overwrite each other. The source
// "Pack.ZIP" takes the archive route in spite of its capitals, and the unpacked image keeps its
// own spelling, as "Game.ISO" shows.
TEST_F(JobTest, ArchiveRouteExtractsTheFirstPatternThatMatchesIntoFiles) {
    struct {
        std::vector<std::wstring> files;
        const wchar_t* image;
    } cases[] = {
        {{L"game.iso", L"game.cue", L"game.bin"}, L"game.cue"},
        {{L"Game.ISO", L"readme.txt"}, L"Game.ISO"},
        {{L"sub\\deep.cue", L"top.iso"}, L"top.iso"},  // the top level only
    };
    for (auto& c : cases) {
        // Files left by the row before would still be there and could make the check of the
        // unpacked files pass for nothing.
        remove_tree(dst);
        rec = Record();
        rec.on_unpack = fake_unpacked;
        unpack = c.files;
        src(L"C:\\in\\Pack.ZIP");
        EXPECT_EQ(run_worker(), 0u);
        EXPECT_TRUE(rec.commands.empty()) << "nothing of the route starts a process";
        ASSERT_EQ(rec.archives.size(), 1u);
        EXPECT_EQ(rec.archives[0], "C:/in/Pack.ZIP");
        EXPECT_EQ(rec.unpack_dests[0], udst());
        ASSERT_EQ(rec.images.size(), 1u);
        EXPECT_EQ(rec.images[0], udst(c.image));
        EXPECT_EQ(rec.dests[0], udst(L"files"));
        EXPECT_EQ(rec.roots[0], udst()) << "its cue sheet may name nothing outside the archive's destination";
        EXPECT_TRUE(exists(dst + L"\\" + c.files[0])) << "the unpacked archive stays";
    }
}

TEST_F(JobTest, ArchiveRouteTellsTheWindowEachStepBeforeItRuns) {
    rec.on_unpack = fake_unpacked;
    unpack = {L"disc.iso"};
    src(L"C:\\in\\Saga.tar.xz");
    EXPECT_EQ(run_worker(), 0u);
    std::vector<std::pair<UINT, WPARAM>> steps;
    // Progress messages are left out because their number depends on the work done; what counts
    // here is the order of the steps and of the end.
    for (auto& p : rec.posts)
        if (p.first != WM_EXTRACT_PROGRESS) steps.push_back(p);
    std::vector<std::pair<UINT, WPARAM>> want = {
        {WM_EXTRACT_STEP, TXT_UNPACKING}, {WM_EXTRACT_STEP, TXT_EXTRACTING}, {WM_EXTRACT_DONE, 0}};
    EXPECT_EQ(steps, want);
    // The window names the step and starts the bar again; French too.
    struct {
        int lang;
        WPARAM id;
        const wchar_t* text;
    } cases[] = {
        {0, TXT_UNPACKING, L"Unpacking Saga.tar ..."},
        {1, TXT_UNPACKING, L"D\u00e9compression de Saga.tar ..."},
        {0, TXT_EXTRACTING, L"Extracting Saga.tar ..."},
        {1, TXT_EXTRACTING, L"Extraction de Saga.tar ..."},
    };
    for (auto& c : cases) {
        g_lang = c.lang;
        // The bar is set to the end first, so that the check for 0 shows the step has really
        // started it again.
        SendMessageW(hProg, PBM_SETPOS, 100, 0);
        on_extract_step(c.id);
        // Only the last extension is taken off the source's name for display, so "Saga.tar.xz"
        // appears as "Saga.tar".
        EXPECT_EQ(status(), c.text);
        EXPECT_EQ(bar_pos(), 0);
    }
    // Any other value of the message changes nothing.
    on_extract_step(TXT_FAILED);
    EXPECT_EQ(status(), L"Extraction de Saga.tar ...");
    // French elides "de" before a vowel.
    src(L"C:\\in\\Orvane.7z");
    g_lang = 1;
    on_extract_step(TXT_UNPACKING);
    EXPECT_EQ(status(), L"D\u00e9compression d'Orvane ...");
    on_extract_step(TXT_EXTRACTING);
    EXPECT_EQ(status(), L"Extraction d'Orvane ...");
    g_lang = 0;
}

// An unpacked archive that reports no image is a success, not an error: the extractor is never
// called, and the files stay where the archive put them.
TEST_F(JobTest, ArchiveWithoutImageIsTheGameItself) {
    rec.on_unpack = fake_unpacked;
    unpack = {L"Game\\data.pak", L"readme.txt"};
    src(L"C:\\in\\pack.7z");
    EXPECT_EQ(run_worker(), 0u);
    EXPECT_TRUE(rec.images.empty());
    EXPECT_TRUE(exists(dst + L"\\Game\\data.pak"));
}

// The result of the job is 65 for each archive failure; it is the reader's code that picks the
// sentence. The detail follows at the end, except where access is denied: there it stands in the
// middle, because the likely cause comes after the path.
TEST_F(JobTest, ArchiveFailuresAreNamedInBothLanguages) {
    struct {
        int result;
        int lang;
        const wchar_t* text;
    } cases[] = {
        {KXA_CANNOT_OPEN, 0, L"Failed: Cannot open the archive: D"},
        {KXA_DAMAGED, 0, L"Failed: The archive is damaged or unreadable: D"},
        {KXA_ENCRYPTED, 0, L"Failed: The archive holds an encrypted entry, which cannot be unpacked: D"},
        {KXA_DISK_FULL, 0, L"Failed: The disk is full: D"},
        {KXA_REFUSED, 0,
         L"Failed: Archive entry refused (a link, a device, or a name that leads outside "
         L"the destination): D"},
        {KXA_CANNOT_WRITE, 0, L"Failed: Cannot write: D"},
        {KXA_ACCESS_DENIED, 0,
         L"Failed: Cannot write: D. Access denied: the folder is protected (Windows "
         L"Security, Controlled folder access) or read-only."},
        {KXA_ACCESS_DENIED, 1,
         L"\u00c9chec : Impossible d'\u00e9crire : D. Acc\u00e8s refus\u00e9 : le "
         L"dossier est prot\u00e9g\u00e9 (S\u00e9curit\u00e9 Windows, Dispositif "
         L"d'acc\u00e8s contr\u00f4l\u00e9 aux dossiers) ou en lecture seule."},
        {KXA_LINK_IN_DEST, 0, L"Failed: Cannot write through a link: D"},
        {KXA_LINK_IN_DEST, 1, L"\u00c9chec : Impossible d'\u00e9crire \u00e0 travers un lien : D"},
        {KXA_DAMAGED, 1, L"\u00c9chec : L'archive est endommag\u00e9e ou illisible : D"},
        {KXA_DISK_FULL, 1, L"\u00c9chec : Le disque est plein : D"},
        {KXA_REFUSED, 1,
         L"\u00c9chec : Entr\u00e9e de l'archive refus\u00e9e (un lien, un p\u00e9riph\u00e9rique, "
         L"ou un nom qui m\u00e8ne hors de la destination) : D"},
    };
    for (auto& c : cases) {
        rec = Record();
        rec.unpack_result = c.result;
        rec.unpack_detail = "D";
        g_lang = c.lang;
        src(L"C:\\in\\pack.rar");
        EXPECT_EQ(run_worker(), 65u);
        EXPECT_STREQ(g_msg, c.text);
        EXPECT_TRUE(rec.images.empty());
    }
}

TEST_F(JobTest, ArchiveImageThatWouldNotFitFailsInsteadOfPassing) {
    // 515 characters: the archive unpacks, but its "disc.cue" beside it makes 524.
    // Made of folders the system can make: the job makes its destination first.
    dst = root;
    while (dst.size() + 101 < 515) dst += L"\\" + std::wstring(100, L'd');
    // The loop above stops when one more folder of 101 characters would reach 515, so at most 101
    // are left. One goes to the backslash and the rest to the last name, which therefore has at
    // most 100 letters, a length the file system accepts.
    dst += L"\\" + std::wstring(515 - dst.size() - 1, L'd');
    ASSERT_EQ(dst.size(), 515u);
    copy_wide(g_job.dst, 520, dst.c_str());
    rec.unpack_image = udst() + "/disc.cue";
    src(L"C:\\in\\pack.zip");
    EXPECT_EQ(run_worker(), (WPARAM)(INT_PTR)-1);
    // The archive has been unpacked by the time the path of its image turns out too long, which
    // the job can know only then. It must fail at this point: taking the image for absent would
    // end the job as a success without any extraction.
    EXPECT_EQ(rec.archives.size(), 1u);
    EXPECT_TRUE(rec.images.empty());
    EXPECT_EQ(std::wstring(g_msg).rfind(L"Failed: Path too long (at most 519 characters): " + root, 0), 0u)
        << g_msg;
}

// A CHD goes to the built-in extractor as it is, with chdman.exe beside the
// launcher or not; so does one that needs its parent (chdman would write a
// disc of zeros without it): the reader's message says so.
TEST_F(JobTest, ChdRouteReadsTheChdItself) {
    // chdman.exe is present on purpose. Its presence alone must not send a CHD to it; only what
    // the file's header says may do that.
    make_file(path(L"chdman.exe"), "MZ");
    make_file(path(L"in\\child.chd"), chd_header(5, true));
    // The first path names no file the test makes, so a CHD whose header cannot be read goes to
    // the extractor too, which can then report the reason.
    const std::wstring cases[] = {L"C:\\in\\disc.chd", path(L"in\\child.chd")};
    for (const std::wstring& c : cases) {
        rec = Record();
        // Should the job start chdman after all, the fake would write its files, and the check for
        // the _tmp folder would notice them.
        rec.on_run = fake_chdman;
        src(c.c_str());
        EXPECT_EQ(run_worker(), 0u);
        EXPECT_TRUE(rec.commands.empty()) << "nothing of the route starts a process";
        ASSERT_EQ(rec.images.size(), 1u);
        char u[1100];
        wide_to_utf8(u, sizeof u, c.c_str());
        for (char* p = u; *p; p++)
            if (*p == '\\') *p = '/';
        EXPECT_EQ(rec.images[0], u);
        EXPECT_EQ(rec.dests[0], udst());
        EXPECT_FALSE(exists(dst + L"\\_tmp"));
    }
}

// A CHD of a kind the reader does not handle is converted by chdman.exe when
// one stands beside the launcher, and its temporaries go afterwards; without
// one, the built-in extractor says what the CHD is.
TEST_F(JobTest, ChdOfAnotherKindGoesToChdmanBesideTheLauncher) {
    std::wstring chd = old_chd_and_chdman(path(L"in\\old.chd"), path(L"chdman.exe"));
    rec.on_run = fake_chdman;
    src(chd.c_str());
    EXPECT_EQ(run_worker(), 0u);
    ASSERT_EQ(rec.commands.size(), 1u);
    EXPECT_EQ(rec.commands[0], chdman_line(chd, dst + L"\\_tmp"));
    ASSERT_EQ(rec.images.size(), 1u);
    // The extractor reads the cue sheet chdman wrote, not the CHD, but its output goes straight to
    // the destination, as it does for an image read directly.
    EXPECT_EQ(rec.images[0], udst(L"_tmp\\disc.cue"));
    EXPECT_EQ(rec.dests[0], udst());
    EXPECT_FALSE(exists(dst + L"\\_tmp"));

    // In the second half the source is still the old CHD and only chdman.exe is gone. The same
    // file now goes to the extractor, so the route depends on both the header and the tool.
    rec = Record();
    DeleteFileW(path(L"chdman.exe").c_str());
    EXPECT_EQ(run_worker(), 0u);
    EXPECT_TRUE(rec.commands.empty());
    ASSERT_EQ(rec.images.size(), 1u);
}

// The job fails at the conversion, so the extractor is not called and the _tmp folder stays with
// what was written to it. The result -1 comes from the run, while the sentence names both possible
// causes.
TEST_F(JobTest, ChdmanFailureKeepsWhatItLeft) {
    rec.on_run = fake_chdman;
    rec.run_results = {-1};
    src(old_chd_and_chdman(path(L"in\\disc.CHD"), path(L"chdman.exe")).c_str());
    EXPECT_EQ(run_worker(), (WPARAM)(INT_PTR)-1);
    EXPECT_STREQ(g_msg, L"Failed: chdman.exe not found or failed (put it next to the launcher)");
    EXPECT_TRUE(exists(dst + L"\\_tmp\\disc.bin"));
    EXPECT_TRUE(rec.images.empty());
}

// What decides over the temporaries is whether chdman succeeded, not whether the job did. Once the
// conversion is complete, they are removed even if the extractor then rejects the disc, and the
// removal must not replace the extractor's result or message.
TEST_F(JobTest, ExtractorFailureAfterChdmanStillRemovesTheTemporaries) {
    rec.on_run = fake_chdman;
    rec.extract_result = 3;
    rec.extract_msg = "Not a recognized ISO9660 disc (2048/2336/2352)";
    src(old_chd_and_chdman(path(L"in\\disc.chd"), path(L"chdman.exe")).c_str());
    EXPECT_EQ(run_worker(), 3u);
    EXPECT_STREQ(g_msg, L"Failed: Not a recognized ISO9660 disc (2048/2336/2352)");
    EXPECT_FALSE(exists(dst + L"\\_tmp"));
}

TEST_F(JobTest, ChdInsideAnArchiveIsReadByTheExtractor) {
    make_file(path(L"chdman.exe"), "MZ");
    rec.on_run = fake_chdman;
    rec.on_unpack = fake_unpacked;
    unpack = {L"disc.chd"};
    src(L"C:\\in\\pack.zip");
    EXPECT_EQ(run_worker(), 0u);
    EXPECT_TRUE(rec.commands.empty());
    ASSERT_EQ(rec.images.size(), 1u);
    // An image found in an archive goes to the extractor even if it is a CHD and chdman.exe is at
    // hand. Clean-up does not touch it either: disc.chd is part of the unpacked archive, not a
    // temporary.
    EXPECT_EQ(rec.images[0], udst(L"disc.chd"));
    EXPECT_EQ(rec.dests[0], udst(L"files"));
    EXPECT_FALSE(exists(dst + L"\\_tmp"));
    EXPECT_TRUE(exists(dst + L"\\disc.chd"));
}

// ---------------------------------------------------------------- progress

std::vector<WPARAM> progress_posts() {
    std::vector<WPARAM> v;
    for (auto& p : rec.posts)
        if (p.first == WM_EXTRACT_PROGRESS) v.push_back(p.second);
    return v;
}

TEST_F(JobTest, ProgressIsPostedOnlyWhenThePercentageChanges) {
    // kx_cb remembers the last percentage from one call to the next, also across tests. With 55 as
    // the last value, the 0 that follows is sure to count as a change.
    kx_cb(NULL, 55, 100, "");  // a known last value, whatever ran before
    rec.posts.clear();
    kx_cb(NULL, 0, 1000, "a");
    kx_cb(NULL, 9, 1000, "a");   // still 0
    // Percentages are rounded down: 9 of 1000 is still 0, 10 and 19 of 1000 are both 1. The five
    // calls therefore give three messages: 0, 1 and 100.
    kx_cb(NULL, 10, 1000, "a");  // 1
    kx_cb(NULL, 19, 1000, "a");
    kx_cb(NULL, 1000, 1000, "");
    EXPECT_EQ(progress_posts(), (std::vector<WPARAM>{0, 1, 100}));
    // The next job's first report differs from the 100 that ended the last one.
    rec.posts.clear();
    // A total of 0 gives 0 percent and must not lead to a division by zero.
    kx_cb(NULL, 0, 0, "");  // a disc of empty files stays at 0
    kx_cb(NULL, 0, 0, "");
    EXPECT_EQ(progress_posts(), (std::vector<WPARAM>{0}));
    // A large disc in fine steps: never more than 101 reports.
    rec.posts.clear();
    const uint64_t total = 5000000000ull;
    // This makes 38147 calls for one disc. A message for each would flood the window's queue, in
    // which the end message has to find room as well. The last percentage was 0 already, so here
    // only 1 to 99 are posted.
    for (uint64_t done = 0; done <= total; done += 131072) kx_cb(NULL, done, total, "f");
    // The step does not divide the total: the loop ends at 4999872512 bytes, which is still 99
    // percent. This last call brings the 100.
    kx_cb(NULL, total, total, "");
    EXPECT_LE(progress_posts().size(), 101u);
    EXPECT_EQ(progress_posts().back(), 100u);
}

static void report_progress(const char*, const char*, ExtractProgressFn cb) {
    // The call is made 65 times, from 0 to 4096 of 4096, so the last report of the extraction is
    // 100 percent.
    for (uint64_t d = 0; d <= 4096; d += 64) cb(NULL, d, 4096, "x");
}

// Unlike the tests that call the worker directly, this one goes through start_extract and lets the
// window handle the messages until the job is over. That the end message is the last of the posts
// shows no progress report can arrive after it and change a bar that is already hidden.
TEST_F(JobTest, WindowSeesEveryProgressBeforeTheEndAndTheBarEndsFull) {
    copy_bytes(X_mode, sizeof X_mode, "extract");
    g_busy = 0;
    // The last percentage is set to 100, as a finished job leaves it; the new job has to start the
    // bar from 0 all the same.
    kx_cb(NULL, 100, 100, "");
    rec.on_extract = report_progress;
    start_extract(L"C:\\in\\disc.iso");
    ASSERT_TRUE(pump_until_idle());
    ASSERT_FALSE(rec.posts.empty());
    EXPECT_EQ(rec.posts.back().first, (UINT)WM_EXTRACT_DONE);
    EXPECT_EQ(bar_pos(), 100);
    EXPECT_FALSE(bar_shown());
    EXPECT_EQ(status(), L"Extraction finished in: " + path(L"data\\disc"));
}

TEST_F(JobTest, EndMessageThatCannotBePostedAtOnceIsRetried) {
    rec.failing_done_posts = 3;
    EXPECT_EQ(run_worker(), 0u);
    // The counter has gone from 3 to 0, so the worker used up the three refusals and its next
    // attempt went through.
    EXPECT_EQ(rec.failing_done_posts, 0);
    // A queue that never takes it: the end is sent instead and the window is free again.
    rec = Record();
    rec.failing_done_posts = 1000000;
    rec.extract_result = 4;
    // worker is called directly because run_worker insists on a posted end message, and here none
    // can be posted.
    EXPECT_EQ(worker(NULL), 0u);
    // The window has handled the end by the time the worker returns: g_busy is free, and the
    // status line has the failure. Had the end been lost, the window would stay busy for good.
    EXPECT_EQ(g_busy, 0);
    EXPECT_EQ(status(), L"Failed: Extraction failed");
    // With the window gone the worker gives up instead of spinning forever.
    HWND gone = hMain;
    DestroyWindow(gone);
    rec = Record();
    rec.failing_done_posts = 1000000;
    EXPECT_EQ(worker(NULL), 0u);
    // hMain is a global that other code relies on, so a new window takes the place of the
    // destroyed one.
    hMain =
        CreateWindowExW(0, L"KitImportTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
}

// ---------------------------------------------------------------- run_wait

static std::wstring standin(const wchar_t* name) {
    // The path is taken from the running test program, not from the current directory, which
    // depends on how the tests were started. The three cuts remove the program's name, "launcher"
    // and "tests".
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring p = exe;
    // launcher_tests.exe lies in <build>\tests\launcher, the stand-ins in <build>\standins.
    for (int up = 0; up < 3; up++) p = p.substr(0, p.rfind(L'\\'));
    return p + L"\\standins\\" + name;
}

// The exit code alone cannot tell a tool that returned -1 from one that never started, so run_wait
// also gives the start error: 0 when the process was created, the system's code when it was not.
// The command is copied into an array because CreateProcessW may write to the line it is given.
TEST_F(JobTest, RunWaitGivesTheExitCodeOrMinusOneWithTheSystemsReason) {
    wchar_t line[200];
    // The 99 shows that run_wait sets the value itself, even on success; a caller need not clear
    // it first.
    unsigned long start_error = 99;
    wcscpy(line, L"cmd.exe /c exit 7");
    EXPECT_EQ(run_wait(line, &start_error), 7);
    EXPECT_EQ(start_error, 0u);
    wcscpy(line, L"no_such_tool_kit.exe -x");
    EXPECT_EQ(run_wait(line, &start_error), -1);
    EXPECT_EQ(start_error, (unsigned long)ERROR_FILE_NOT_FOUND);
}

// A tool the system would not start says why, in the window's language,
// where a tool that ran and failed gives its code.
TEST_F(JobTest, ToolsTheSystemWouldNotStartSayWhy) {
    struct {
        const wchar_t* src;
        const char* cmd;  // X_cmd, the project's command
        int lang;
        const wchar_t* text;
    } cases[] = {
        {L"C:\\in\\disc.chd", "", 0, L"Failed: chdman.exe cannot be started (put it next to the launcher): "},
        {L"C:\\in\\disc.chd", "", 1,
         L"\u00c9chec : Impossible de lancer chdman.exe (placez-le \u00e0 c\u00f4t\u00e9 du lanceur) : "},
        {L"C:\\in\\disc.iso", "tool.exe {src} {dst}", 0,
         L"Failed: The project's extractor cannot be started: "},
    };
    // The CHD is one that only chdman.exe converts.
    std::wstring old_chd = old_chd_and_chdman(path(L"in\\disc.chd"), path(L"chdman.exe"));
    for (auto& c : cases) {
        rec = Record();
        rec.start_error = ERROR_ACCESS_DENIED;
        g_lang = c.lang;
        // An empty command is copied too, which clears the one from the row before, so the CHD
        // rows are not taken for project commands.
        snprintf(X_cmd, sizeof X_cmd, "%s", c.cmd);
        // The CHD rows carry a plain name because the real path is known only at run time. Here it
        // is replaced by that of the version 4 file, without which the job would not reach chdman
        // at all.
        src(wcscmp(c.src, L"C:\\in\\disc.chd") == 0 ? old_chd.c_str() : c.src);
        EXPECT_EQ(run_worker(), (WPARAM)(INT_PTR)-1);
        wchar_t reason[400];
        system_reason(ERROR_ACCESS_DENIED, reason, 400);
        // The sentences differ from those for a tool that ran and failed: they say the tool cannot
        // be started, and the system's reason is added at the end.
        EXPECT_EQ(std::wstring(g_msg), std::wstring(c.text) + reason);
        EXPECT_NE(std::wstring(reason).find(c.lang ? L"(erreur 5)" : L"(error 5)"), std::wstring::npos)
            << reason;
        // The number in brackets takes 9 characters in English and 10 in French, so a length over
        // 12 means there are words before it.
        EXPECT_GT(wcslen(reason), 12u) << "the system's own words come first";
        EXPECT_TRUE(rec.images.empty());
    }
    X_cmd[0] = 0;
    g_lang = 0;
}

TEST_F(JobTest, RunWaitStartsInTheLauncherDirectory) {
    std::wstring rec_exe = standin(L"cmdrec.exe");
    ASSERT_TRUE(exists(rec_exe)) << "build the cmdrec stand-in";
    // The program is copied into the test's own folder, where its record cmdrec.txt is then looked
    // for, so nothing is written into the build folder.
    std::wstring copy = path(L"cmdrec.exe");
    ASSERT_TRUE(CopyFileW(rec_exe.c_str(), copy.c_str(), FALSE));
    std::wstring cmd = L"\"" + copy + L"\" 5 \"a b\" {x}";
    // run_wait needs a line it may write to, ending in a zero, which a vector provides and the
    // string's c_str() does not.
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    unsigned long start_error = 0;
    // The 5 is both the first argument and the exit code expected back, which shows that run_wait
    // waited for the process to end before the record is read.
    EXPECT_EQ(run_wait(line.data(), &start_error), 5);
    FILE* f = _wfopen(path(L"cmdrec.txt").c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    char buf[4096] = {0};
    fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    char want_cwd[1200];
    wide_to_utf8(want_cwd, sizeof want_cwd, dir);
    EXPECT_NE(strstr(buf, (std::string("cwd=") + want_cwd + "\n").c_str()), nullptr) << buf;
    // The record lists the arguments as the program received them: the quoted "a b" is a single
    // one, and "{x}", not being a placeholder, arrives untouched.
    EXPECT_NE(strstr(buf, "arg=5\narg=a b\narg={x}\nend\n"), nullptr) << buf;
}

// ---------------------------------------------------------------- expected files and the end

TEST_F(JobTest, HasFileSearchesFourLevelsDownIgnoringCase) {
    // Four.BIN lies below the four folders a, b, c and d and is still found, while five.bin is one
    // folder deeper and is not. The limit keeps the search short in a large destination.
    make_file(dst + L"\\a\\b\\c\\d\\Four.BIN");
    make_file(dst + L"\\a\\b\\c\\d\\e\\five.bin");
    make_file(dst + L"\\top.txt");
    CreateDirectoryW((dst + L"\\a\\Movies").c_str(), NULL);
    struct {
        const wchar_t* name;
        int found;
    } cases[] = {
        {L"four.bin", 1}, {L"FIVE.BIN", 0}, {L"TOP.TXT", 1}, {L"movies", 1},
        {L"d", 1},        {L"*.txt", 0},    {L"top", 0},     {L"absent", 0},
    };
    // The other rows set the rules for a match. The whole name must be equal apart from case, so
    // "top" does not find top.txt. "*.txt" is a name and not a pattern, and a folder such as
    // Movies counts as well as a file does.
    for (auto& c : cases) EXPECT_EQ(has_file(dst.c_str(), c.name, 0), c.found) << c.name;
    // A folder that does not exist gives "not found", not an error.
    EXPECT_EQ(has_file(path(L"nowhere").c_str(), L"top.txt", 0), 0);
}

TEST_F(JobTest, SuccessRecordsTheDestinationInTheEntryAndItsFields) {
    make_file(dst + L"\\SYSTEM.CNF");
    // The list has blanks, a tab and empty items around a single name. The blanks are trimmed and
    // the empty items dropped; otherwise an empty name would be reported as an absent file.
    copy_bytes(X_verify, sizeof X_verify, " system.cnf ,\t, ");
    copy_bytes(X_set, sizeof X_set, "Paths/data");
    // Both fields show the same entry, and both must take the new text. A field left with the old
    // one would write it back over the recorded destination at the next Save.
    nf = 2;
    for (int i = 0; i < nf; i++) {
        copy_bytes(F[i].sec, sizeof F[i].sec, "Paths");
        copy_bytes(F[i].key, sizeof F[i].key, "data");
        F[i].hCtl = CreateWindowExW(0, L"EDIT", L"old", WS_CHILD, 0, 0, 10, 10, hMain, NULL, NULL, NULL);
    }
    ShowWindow(hProg, SW_SHOW);
    on_extract_done(0);
    EXPECT_EQ(g_busy, 0);
    EXPECT_FALSE(bar_shown());
    EXPECT_EQ(status(), L"Extraction finished in: " + dst);
    char want[1200];
    // The settings file is written in the system's ANSI code page, so the destination is converted
    // the same way before it is compared.
    wide_to_acp(want, sizeof want, dst.c_str());
    EXPECT_EQ(ini_read("Paths", "data"), want);
    for (int i = 0; i < nf; i++) EXPECT_EQ(text_of(F[i].hCtl), dst);
}

// What Save shows when its write does not reach the game's settings file.
const wchar_t* const NOT_SAVED[2] = {
    L"Settings NOT saved: cannot write game.ini.",
    L"R\u00e9glages NON enregistr\u00e9s : impossible d'\u00e9crire game.ini."};
const char OLD_GAME_INI[] = "[Paths]\r\ndata=C:\\old\r\n";

int refused_put(const char*, const char*, const char*) { return -1; }

// Two fields showing the X_set entry, with their old text.
void entry_fields(HWND parent) {
    nf = 2;
    for (int i = 0; i < nf; i++) {
        copy_bytes(F[i].sec, sizeof F[i].sec, "Paths");
        copy_bytes(F[i].key, sizeof F[i].key, "data");
        // These are real child windows, so text_of reads what the user would see. Windows destroys
        // them together with their parent.
        F[i].hCtl = CreateWindowExW(0, L"EDIT", L"C:\\old", WS_CHILD, 0, 0, 10, 10, parent, NULL, NULL, NULL);
    }
}

TEST_F(JobTest, SuccessThatCannotBeRecordedFailsAsSaveDoesAndChangesNothing) {
    make_file(path(L"game.ini"), OLD_GAME_INI);
    copy_bytes(X_set, sizeof X_set, "Paths/data");
    entry_fields(hMain);
    // The write is made to fail at the hook, which leaves game.ini untouched, so the checks below
    // show what on_extract_done does after a failure and nothing else.
    import_ops.put_setting = refused_put;
    for (int lang = 0; lang < 2; lang++) {
        g_lang = lang;
        // The first round has set g_busy to 0, so the second needs a running job again.
        g_busy = 1;
        ShowWindow(hProg, SW_SHOW);
        on_extract_done(0);
        EXPECT_EQ(g_busy, 0);
        EXPECT_FALSE(bar_shown());
        EXPECT_EQ(status(), NOT_SAVED[lang]) << "the import said it was recorded";
        EXPECT_EQ(cfgtest::read_file(path(L"game.ini")), OLD_GAME_INI);
        // The fields keep the old text: the next Save would otherwise write
        // a destination that the settings file never held.
        for (int i = 0; i < nf; i++) EXPECT_EQ(text_of(F[i].hCtl), L"C:\\old") << i;
    }
}

// The real write, against a settings file that cannot be written: held open
// by another program without sharing, or marked read-only.
TEST_F(JobTest, SettingsFileThatCannotBeWrittenIsReportedAndKeptWhole) {
    std::wstring ini = path(L"game.ini");
    copy_bytes(X_set, sizeof X_set, "Paths/data");
    entry_fields(hMain);
    // The first round holds the file open without sharing, the second marks it read-only. In the
    // second, a trial opening for writing comes first, because on an account that can write all
    // the same the round would prove nothing.
    for (int read_only = 0; read_only < 2; read_only++) {
        make_file(ini, OLD_GAME_INI);
        HANDLE lock = INVALID_HANDLE_VALUE;
        if (read_only) {
            SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_READONLY);
            HANDLE probe =
                CreateFileW(ini.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
            if (probe != INVALID_HANDLE_VALUE) {
                CloseHandle(probe);
                SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
                continue;  // this account writes through the attribute
            }
        } else {
            lock = CreateFileW(ini.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
            ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        }
        g_busy = 1;
        on_extract_done(0);
        EXPECT_EQ(status(), NOT_SAVED[0]) << read_only;
        // The handle has to be closed before the file is read, as nothing else can open it while
        // it is held without sharing. The attribute on the next line has to go before the file can
        // be written again.
        if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
        SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(cfgtest::read_file(ini), OLD_GAME_INI) << read_only;
        for (int i = 0; i < nf; i++) EXPECT_EQ(text_of(F[i].hCtl), L"C:\\old") << read_only;
    }
    // Once the file can be written, the next import records its destination.
    g_busy = 1;
    on_extract_done(0);
    EXPECT_EQ(status(), L"Extraction finished in: " + dst);
    char want[1200];
    wide_to_acp(want, sizeof want, dst.c_str());
    EXPECT_EQ(ini_read("Paths", "data"), want);
    for (int i = 0; i < nf; i++) EXPECT_EQ(text_of(F[i].hCtl), dst);
}

TEST_F(JobTest, MissingNamesAreListedAndNothingIsRecorded) {
    make_file(dst + L"\\here.txt");
    // The names come out in the order of the list, without here.txt, which exists, and without the
    // line break after the last one. The blanks around the commas do not count as part of a name.
    copy_bytes(X_verify, sizeof X_verify, "here.txt, gone.bin ,also.dat\r\n");
    copy_bytes(X_set, sizeof X_set, "Paths/data");
    on_extract_done(0);
    EXPECT_EQ(status(),
              L"Extraction finished, but expected files are missing: gone.bin also.dat (wrong image?)");
    // The extraction itself succeeded, but X_set is not applied: a destination without its
    // expected files must not replace a setting that works.
    EXPECT_FALSE(exists(path(L"game.ini")));
    g_lang = 1;
    g_busy = 1;
    on_extract_done(0);
    EXPECT_EQ(
        status(),
        L"Extraction termin\u00e9e, mais fichiers attendus absents : gone.bin also.dat (mauvaise image ?)");
}

TEST_F(JobTest, MissingListKeepsTo299CharactersAndSkipsWhatDoesNotFit) {
    std::string a(119, 'a'), b(119, 'b'), c(119, 'c');
    copy_bytes(X_verify, sizeof X_verify, (a + "," + b + "," + c + ",z," + std::string(130, 'l')).c_str());
    wchar_t list[300];
    // a and b take 240; c would make 360; z fits; the cut 130-char name (119) does not.
    EXPECT_EQ(missing_names(dst.c_str(), list, 300), 3);
    std::wstring want = std::wstring(119, L'a') + L" " + std::wstring(119, L'b') + L" z ";
    EXPECT_EQ(std::wstring(list), want);
    copy_bytes(X_verify, sizeof X_verify, "");
    // With nothing expected the list must be emptied as well, or the text of the call before would
    // still be in it.
    EXPECT_EQ(missing_names(dst.c_str(), list, 300), 0);
    EXPECT_STREQ(list, L"");
}

TEST_F(JobTest, FailureShowsTheWorkersTextAndRecordsNothing) {
    copy_bytes(X_set, sizeof X_set, "Paths/data");
    // The worker leaves its text in g_msg, and the end of the job shows it unchanged, so the
    // prefix is already in it.
    copy_wide(g_msg, 400, L"Failed: The archive is damaged or unreadable: x");
    ShowWindow(hProg, SW_SHOW);
    on_extract_done((WPARAM)(INT_PTR)-1);
    EXPECT_EQ(g_busy, 0);
    EXPECT_FALSE(bar_shown());
    EXPECT_EQ(status(), L"Failed: The archive is damaged or unreadable: x");
    EXPECT_FALSE(exists(path(L"game.ini")));
    // Only the low 32 bits carry the result.
    g_busy = 1;
    on_extract_done((WPARAM)0x100000000ull);
    EXPECT_EQ(status(), L"Extraction finished in: " + dst);
}

// ---------------------------------------------------------------- cancel

// The user's cancel as each route's step meets it: the tool is ended while it
// runs, the extractor and the reader stop at their next block. Each fake
// stops the job from inside, as the window's thread would meanwhile.
void chdman_then_cancel(const std::wstring& cmd) {
    // The files are written before the stop, as by a tool that is ended halfway, so the test can
    // see that they are left alone.
    fake_chdman(cmd);
    stop_job();
}
void tool_cancelled(const std::wstring&) { stop_job(); }
void extract_cancelled(const char*, const char*, ExtractProgressFn) { stop_job(); }
void unpack_cancelled(const char*, const char*, ExtractProgressFn) { stop_job(); }

// The cancel takes precedence over the result of the step it stopped. A tool that is ended returns
// 1, which would otherwise be reported as a failure of the extractor or of chdman, with a message
// that misleads the user.
TEST_F(JobTest, ACancelledJobSaysSoInTheWindowsLanguageAndRecordsNothing) {
    struct Case {
        const char* what;
        const wchar_t* src;
        const char* cmd;
        void (*on_run)(const std::wstring&);
        void (*on_extract)(const char*, const char*, ExtractProgressFn);
        void (*on_unpack)(const char*, const char*, ExtractProgressFn);
        int step_result;         // what the stopped step returns
        size_t extracts;         // extractor calls made
        bool chdman_files_stay;  // what chdman wrote stays as it left it
    } cases[] = {
        {"project command", L"C:\\in\\disc.iso", "tool.exe {src} {dst}", tool_cancelled, nullptr, nullptr, 1,
         0, false},
        {"chdman", L"C:\\in\\disc.chd", "", chdman_then_cancel, nullptr, nullptr, 1, 0, true},
        {"built-in extractor", L"C:\\in\\disc.iso", "", nullptr, extract_cancelled, nullptr, KX_CANCELLED, 1,
         false},
        {"archive reader", L"C:\\in\\pack.zip", "", nullptr, nullptr, unpack_cancelled, KXA_CANCELLED, 0,
         false},
    };
    std::wstring old_chd = old_chd_and_chdman(path(L"in\\disc.chd"), path(L"chdman.exe"));
    copy_bytes(X_set, sizeof X_set, "Paths/data");
    for (int lang = 0; lang < 2; lang++)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            g_lang = lang;
            rec = Record();
            // The cancel is remembered until the next job begins. Without this call each row after
            // the first would count as cancelled from the start.
            job_begins();
            g_busy = 1;
            copy_bytes(X_cmd, sizeof X_cmd, c.cmd);
            src(wcscmp(c.src, L"C:\\in\\disc.chd") == 0 ? old_chd.c_str() : c.src);
            rec.on_run = c.on_run;
            rec.on_extract = c.on_extract;
            rec.on_unpack = c.on_unpack;
            // The three results are set alike for each row, since only the step the row is about
            // is reached and reads its own.
            rec.run_results = {c.step_result};
            rec.extract_result = c.step_result;
            rec.unpack_result = c.step_result;
            // An image is reported even by the cancelled reader, so the extractor count of 0 in
            // the archive row proves that the cancel stops the job, not the lack of an image.
            rec.unpack_image = udst(L"disc.iso");
            EXPECT_EQ(run_worker(), (WPARAM)JOB_CANCELLED);
            EXPECT_EQ(rec.images.size(), c.extracts) << "nothing runs after the stopped step";
            // For chdman the files it left stay in the _tmp folder, the same as when it fails. The
            // tree is removed at the end of the round so that they are not found in the next one.
            EXPECT_EQ(exists(dst + L"\\_tmp\\disc.bin"), c.chdman_files_stay);
            on_extract_done((WPARAM)JOB_CANCELLED);
            EXPECT_EQ(status(), lang ? L"Importation annul\u00e9e." : L"Import cancelled.");
            EXPECT_FALSE(exists(path(L"game.ini"))) << "a cancelled import records nothing";
            EXPECT_EQ(kx_stop_requested(), 1) << "the extractor is asked to stop too";
            remove_tree(dst);
        }
    g_lang = 0;
}

// A job that ended just as the cancel came is still a cancelled one: the user
// was told it would be stopped, and the settings keep what they held.
TEST_F(JobTest, ACancelAfterTheLastStepStillRecordsNothing) {
    copy_bytes(X_set, sizeof X_set, "Paths/data");
    // The extractor returns its normal success here but the stop arrives during its call, so the
    // worker has to look at the cancel once more after the last step.
    rec.on_extract = extract_cancelled;
    EXPECT_EQ(run_worker(), (WPARAM)JOB_CANCELLED);
    EXPECT_STREQ(g_msg, L"Import cancelled.");
}

// The window's end: Play does not start the game while a job runs, and Esc
// or the Cancel button stop the job.
TEST_F(JobTest, PlayIsRefusedAndEscCancelsWhileAJobRuns) {
    // Play gets a command that exists and ends at once. If the refusal did not work, the game
    // would really start and the window would be closed, which the check for WM_CLOSE would then
    // notice.
    GetSystemDirectoryW(dir, sizeof dir / sizeof dir[0]);
    copy_wide(exe_name, sizeof exe_name / sizeof exe_name[0], L"cmd.exe");
    copy_wide(exe_args, sizeof exe_args / sizeof exe_args[0], L"/c exit 0");
    for (int lang = 0; lang < 2; lang++) {
        g_lang = lang;
        wp(hMain, WM_COMMAND, ID_PLAY, 0);
        EXPECT_EQ(status(), std::wstring(TXT[TXT_PLAY_WHILE_IMPORTING][lang]));
        MSG m;
        // The message is looked for in the queue, since a WM_CLOSE that was only posted would not
        // yet have had any effect on the window.
        EXPECT_FALSE(PeekMessageW(&m, hMain, WM_CLOSE, WM_CLOSE, PM_REMOVE)) << "the window is not closed";
        EXPECT_FALSE(job_cancel_asked()) << "Play does not stop the job either";
    }
    g_lang = 0;
    struct {
        int id;
    } ways[] = {{IDCANCEL}, {ID_CANCEL_IMPORT}};
    for (auto& w : ways) {
        // This clears the cancel of the first way, so the second has to set it again by itself.
        job_begins();
        wp(hMain, WM_COMMAND, w.id, 0);
        EXPECT_TRUE(job_cancel_asked());
        EXPECT_EQ(kx_stop_requested(), 1);
        EXPECT_EQ(status(), L"Stopping the import...");
    }
    job_begins();
    g_busy = 0;
    wp(hMain, WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(job_cancel_asked()) << "Esc without a job stops nothing";
}

// A tool started after the cancel ended the job object is ended before it runs.
TEST_F(JobTest, AToolStartedAfterTheCancelNeverRuns) {
    wchar_t cmd[MAX_PATH + 40];
    wchar_t mark[MAX_PATH];
    wfmt(mark, MAX_PATH, L"%s\\ran.txt", root.c_str());
    wfmt(cmd, sizeof cmd / sizeof cmd[0], L"cmd.exe /c echo x > \"%s\"", mark);
    // The cancel comes before the start, the case in which the user stops the job between two
    // steps.
    stop_job();
    unsigned long start_error = 0;
    // The exit code is not 0, so the step counts as failed, yet the start error is 0: the process
    // was created and then ended. The file it would have written is what shows that it never got
    // to run.
    EXPECT_NE(run_wait(cmd, &start_error), 0);
    EXPECT_EQ(start_error, 0u);
    EXPECT_FALSE(exists(mark));
}

// ---------------------------------------------------------------- temporaries held by a scanner

TEST_F(JobTest, TemporariesHeldForAMomentAreDeletedAndOnesThatStayAreNamed) {
    // failing is the number of delete calls refused in all, not for each file. With 3, the first
    // file uses up the three refusals, each with a pause, and the second goes at once. With 100,
    // both files run through their seven pauses, hence 14.
    struct Case {
        const char* what;
        int failing;
        DWORD error;
        bool stays;
        size_t waits;
    } cases[] = {
        {"held for three tries", 3, ERROR_SHARING_VIOLATION, false, 3},
        {"access denied while it waits to go", 2, ERROR_ACCESS_DENIED, false, 2},
        {"held past every try", 100, ERROR_SHARING_VIOLATION, true, 14},  // seven pauses for each file
        {"a failure that waiting does not mend", 100, ERROR_WRITE_PROTECT, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Record();
        rec.on_run = fake_chdman;
        rec.failing_deletes = c.failing;
        rec.delete_error = c.error;
        g_busy = 1;
        src(old_chd_and_chdman(path(L"in\\disc.chd"), path(L"chdman.exe")).c_str());
        // Temporaries that cannot be deleted do not make the job fail. The disc has been
        // extracted, so the end reports success and adds the names of the files left behind.
        EXPECT_EQ(run_worker(), 0u);
        // Only errors that another program may soon clear up are worth a pause. A write-protected
        // disk gives up at once, with no pause at all.
        EXPECT_EQ(rec.waits.size(), c.waits);
        for (DWORD w : rec.waits) EXPECT_LE(w, 300u) << "each pause is short";
        std::wstring cue = dst + L"\\_tmp\\disc.cue";
        EXPECT_EQ(exists(cue), c.stays);
        on_extract_done(0);
        std::wstring done = L"Extraction finished in: " + dst;
        // The names follow in the order cue sheet, then track data, with full paths, so that the
        // user can delete them by hand.
        if (c.stays)
            EXPECT_EQ(status(), done + L" Could not delete (another program holds it): " + cue + L" " + dst +
                                    L"\\_tmp\\disc.bin");
        else
            EXPECT_EQ(status(), done);
        remove_tree(dst);
    }
}

// ---------------------------------------------------------------- the extractor's failures in French

TEST_F(JobTest, ExtractorFailuresAreSaidInTheWindowsLanguage) {
    struct Case {
        // The launcher builds the sentence from these parts in either language. Two of the numbers
        // are chosen for their size: sector 4000000000 does not fit a signed 32-bit value, and
        // 1ull << 40, printed as 1099511627776, does not fit 32 bits at all, so a narrower format
        // would show here.
        KxFailure f;
        const wchar_t* english;
        const wchar_t* french;
    } cases[] = {
        {{KXM_NOT_ISO, 0, 0, 0, "", ""},
         L"Not a recognized ISO9660 disc (2048/2336/2352)",
         L"Disque ISO9660 non reconnu (2048/2336/2352)"},
        {{KXM_READ_ERROR, 0, 4000000000u, 0, "DATA/\xc3\xa9t\xc3\xa9.BIN", ""},
         L"Image read error: sector 4000000000 (DATA/\u00e9t\u00e9.BIN)",
         L"Erreur de lecture de l'image : secteur 4000000000 (DATA/\u00e9t\u00e9.BIN)"},
        {{KXM_NO_SPACE, 0, 1ull << 40, 7, "C:/kit/data/disc", ""},
         L"Not enough free space: 1099511627776 bytes to write, 7 bytes free (C:/kit/data/disc)",
         L"Espace libre insuffisant : 1099511627776 octets \u00e0 \u00e9crire, 7 octets libres "
         L"(C:/kit/data/disc)"},
        {{KXM_BROKEN_CHAIN, KXB_OVERLAP, 0, 0, "SUB/BIG.BIN", ""},
         L"Broken multi-extent file on the disc (overlapping extents): SUB/BIG.BIN",
         L"Fichier en plusieurs segments d\u00e9fectueux sur le disque (des segments qui se chevauchent) : "
         L"SUB/BIG.BIN"},
        {{KXM_LINK_IN_DEST, 0, 0, 0, "C:/d/LINK", ""},
         L"Cannot write through a link: C:/d/LINK",
         L"Impossible d'\u00e9crire \u00e0 travers un lien : C:/d/LINK"},
        {{KXM_CANNOT_OPEN, 0, 0, 0, "C:/in/disc.iso", ""},
         L"Cannot open the image: C:/in/disc.iso",
         L"Impossible d'ouvrir l'image : C:/in/disc.iso"},
        // The image reader's own reason follows, in its words.
        {{KXM_CANNOT_OPEN, 0, 0, 0, "C:/in/disc.chd", "a DVD CHD, not a CD"},
         L"Cannot open the image: C:/in/disc.chd: a DVD CHD, not a CD",
         L"Impossible d'ouvrir l'image : C:/in/disc.chd: a DVD CHD, not a CD"},
        {{KXM_READ_ERROR, 0, 112, 0, "RAND.BIN", "hunk 14 of the CHD is damaged: its CRC does not match"},
         L"Image read error: sector 112 (RAND.BIN): hunk 14 of the CHD is damaged: its CRC does not match",
         L"Erreur de lecture de l'image : secteur 112 (RAND.BIN): hunk 14 of the CHD is damaged: its CRC "
         L"does not "
         L"match"},
        {{KXM_DIRECTORY_READ, 0, 0, 0, "hunk 2 of the CHD cannot be read", ""},
         L"Image read error: the disc's directories (hunk 2 of the CHD cannot be read)",
         L"Erreur de lecture de l'image : les dossiers du disque (hunk 2 of the CHD cannot be read)"},
        // A write the system refused says its likely cause.
        {{KXM_CANNOT_WRITE, 1, 0, 0, "C:/d/A.BIN", ""},
         L"Cannot write: C:/d/A.BIN. Access denied: the folder is protected (Windows Security, Controlled "
         L"folder access) or read-only.",
         L"Impossible d'\u00e9crire : C:/d/A.BIN. Acc\u00e8s refus\u00e9 : le dossier est prot\u00e9g\u00e9 "
         L"(S\u00e9curit\u00e9 Windows, Dispositif d'acc\u00e8s contr\u00f4l\u00e9 aux dossiers) ou en "
         L"lecture "
         L"seule."},
    };
    for (const Case& c : cases) {
        for (int lang = 0; lang < 2; lang++) {
            SCOPED_TRACE(c.english);
            g_lang = lang;
            rec = Record();
            rec.failure = c.f;
            rec.extract_result = 5;
            // This text appears in none of the expected messages. When the extractor names its
            // failure in parts, the parts are used, even in English, and its finished message is
            // not.
            rec.extract_msg = "the English message";
            EXPECT_EQ(run_worker(), 5u);
            EXPECT_EQ(std::wstring(g_msg),
                      std::wstring(lang ? L"\u00c9chec : " : L"Failed: ") + (lang ? c.french : c.english));
        }
    }
    g_lang = 0;
}

// In English the window says what the command line says, byte for byte: the
// real extractor's message and the launcher's words from its parts.
TEST_F(JobTest, EnglishFailuresAreTheExtractorsOwnMessages) {
    import_ops.extract = kx_extract_image;
    import_ops.extract_failure = kx_last_failure;
    // The image has the length of 40 sectors of 2048 bytes but no disc structure in it, so it is
    // its content that is refused and not its size.
    std::string noise(40 * 2048, 'n');
    make_file(path(L"noise.iso"), noise);
    struct {
        const wchar_t* image;
        // Only noise.iso is made. Of the two absent files, the image gives KX_CANNOT_OPEN and the
        // cue sheet KX_BAD_CUE.
        int rc;
    } cases[] = {{L"noise.iso", KX_NOT_ISO}, {L"missing.iso", KX_CANNOT_OPEN}, {L"bad.cue", KX_BAD_CUE}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.image);
        g_lang = 0;
        src(path(c.image).c_str());
        char msg[300] = {0};
        char u_image[1200];
        wide_to_utf8(u_image, sizeof u_image, path(c.image).c_str());
        for (char* q = u_image; *q; q++)
            if (*q == '\\') *q = '/';
        int count = 0;
        // The extractor is called directly first, and its message is what the job's text is
        // measured against. Nothing is written out twice, so the two wordings cannot drift apart
        // without this test failing.
        ASSERT_EQ(kx_extract_image(u_image, udst().c_str(), NULL, NULL, msg, sizeof msg, &count), c.rc);
        rec = Record();
        EXPECT_EQ(run_worker(), (WPARAM)c.rc);
        wchar_t want[400];
        wfmt(want, 400, L"Failed: %S", msg);
        EXPECT_STREQ(g_msg, want);
    }
}

// The reader's own words in its details are French in the French window;
// names, paths and the library's reasons stay as they are, and the English
// window shows the detail as the reader wrote it.
TEST_F(JobTest, ArchiveDetailsInTheReadersOwnWordsAreSaidInFrench) {
    auto parts = [](int words, int has_entry, int unreadable, uint64_t a, uint64_t b, const char* entry,
                    const char* text) {
        // All fields start at zero, so both texts are terminated even where a row leaves them
        // empty.
        KxArchiveFailure f = {};
        f.words = words;
        f.has_entry = has_entry;
        f.entry_unreadable = unreadable;
        f.a = a;
        f.b = b;
        snprintf(f.entry, sizeof f.entry, "%s", entry);
        snprintf(f.text, sizeof f.text, "%s", text);
        return f;
    };
    struct Case {
        int result;
        KxArchiveFailure f;
        const char* detail;
        const wchar_t* french;
    } cases[] = {
        {KXA_DAMAGED, parts(KXW_TOO_LONG, 1, 0, 1000, 0, "LIAR.BIN", ""),
         "LIAR.BIN: more data than the 1000 bytes it declares",
         L"L'archive est endommag\u00e9e ou illisible : LIAR.BIN : plus de donn\u00e9es que les 1000 octets "
         L"annonc\u00e9s"},
        {KXA_DAMAGED, parts(KXW_SHORT, 1, 0, 12, 5000000000ull, "d/A.BIN", ""),
         "d/A.BIN: 12 bytes of data where it declares 5000000000",
         L"L'archive est endommag\u00e9e ou illisible : d/A.BIN : 12 octets de donn\u00e9es pour 5000000000 "
         L"annonc\u00e9s"},
        {KXA_DAMAGED, parts(KXW_DAMAGED, 1, 1, 0, 0, "(a name that cannot be read)", ""),
         "(a name that cannot be read): it ends too early or its data is damaged",
         L"L'archive est endommag\u00e9e ou illisible : (un nom illisible) : elle s'arr\u00eate trop "
         L"t\u00f4t "
         L"ou ses donn\u00e9es sont endommag\u00e9es"},
        {KXA_REFUSED, parts(KXW_AS_IS, 0, 1, 0, 0, "", "(a name that cannot be read)"),
         "(a name that cannot be read)",
         L"Entr\u00e9e de l'archive refus\u00e9e (un lien, un p\u00e9riph\u00e9rique, ou un nom qui "
         L"m\u00e8ne hors "
         L"de la destination) : (un nom illisible)"},
        {KXA_DAMAGED, parts(KXW_GZIP_CHECK, 0, 0, 0, 0, "", ""),
         "the gzip stream does not match its own check (CRC-32 and length)",
         L"L'archive est endommag\u00e9e ou illisible : le flux gzip ne correspond pas \u00e0 son propre "
         L"contr\u00f4le (CRC-32 et longueur)"},
        {KXA_CANNOT_OPEN, parts(KXW_OPEN, 0, 0, ENOENT, 0, "", "C:/in/pack.zip"),
         "C:/in/pack.zip (No such file or directory)",
         L"Impossible d'ouvrir l'archive : C:/in/pack.zip (fichier ou dossier introuvable)"},
        {KXA_DAMAGED, parts(KXW_AS_IS, 1, 0, 0, 0, "MAP.BIN", "ZIP bad CRC"), "MAP.BIN: ZIP bad CRC",
         L"L'archive est endommag\u00e9e ou illisible : MAP.BIN: ZIP bad CRC"},
    };
    for (const Case& c : cases) {
        for (int lang = 0; lang < 2; lang++) {
            SCOPED_TRACE(c.detail);
            g_lang = lang;
            rec = Record();
            // The reader's detail is given both as finished English text and as parts. The English
            // window has to use the first and the French one the second. Where the words come from
            // the library ("ZIP bad CRC"), the French sentence ends with them unchanged.
            rec.unpack_result = c.result;
            rec.unpack_detail = c.detail;
            rec.archive_failure = c.f;
            src(L"C:\\in\\pack.zip");
            run_worker();
            // The table has only these three results, so whatever is neither an opening failure
            // nor a refusal takes the sentence for a damaged archive.
            const wchar_t* sentence = c.result == KXA_CANNOT_OPEN ? L"Cannot open the archive: %S"
                                      : c.result == KXA_REFUSED
                                          ? L"Archive entry refused (a link, a device, or a name that leads "
                                            L"outside the destination): %S"
                                          : L"The archive is damaged or unreadable: %S";
            wchar_t english[600];
            wfmt(english, 600, sentence, c.detail);
            EXPECT_EQ(std::wstring(g_msg),
                      lang ? std::wstring(L"\u00c9chec : ") + c.french : std::wstring(L"Failed: ") + english);
        }
    }
    g_lang = 0;
}

// The letter y depends on what follows it: "Yves" takes d' and "Yokohama" takes de. An accented
// capital counts as its vowel, an h elides, and a digit or an underscore does not.
TEST(Texts, DeBeforeANameElidesBeforeAVowelOrAnH) {
    struct {
        const wchar_t* name;
        const wchar_t* french;
    } cases[] = {
        {L"Orvane", L"d'Orvane"},      {L"Saga.tar", L"de Saga.tar"}, {L"\u00c9clat", L"d'\u00c9clat"},
        {L"ombre", L"d'ombre"},        {L"Halo", L"d'Halo"},          {L"Yves", L"d'Yves"},
        {L"Yokohama", L"de Yokohama"}, {L"2048", L"de 2048"},         {L"_x", L"de _x"},
    };
    wchar_t out[64];
    for (auto& c : cases) {
        g_lang = 1;
        name_after_de(out, 64, c.name);
        EXPECT_STREQ(out, c.french);
        g_lang = 0;
        name_after_de(out, 64, c.name);
        EXPECT_STREQ(out, c.name) << "English takes the name as it is";
    }
}

// ---------------------------------------------------------------- the known-dump check

// The hash of the image as the check sees it: two tracks whose sums the test
// sets, or a failure; each image hashed is recorded. The DAT is real and read
// by the real reader.
struct FakeHash {
    // The paths, in the order they were hashed. An empty list means the image was never read,
    // which several tests below rely on.
    std::vector<std::string> images;
    std::vector<std::string> existed_then;  // "1" when the image was there at the hash
    KxTrackSum sums[2];
    // At most 2, since fake_hash copies this many entries out of sums.
    int ntracks = 2;
    int rc = KX_HASH_OK;
    std::string msg;
};
FakeHash fh;

KxTrackSum track_sum(uint64_t size, uint32_t crc, unsigned char fill) {
    KxTrackSum t;
    t.size = size;
    t.crc = crc;
    memset(t.sha1, fill, sizeof t.sha1);
    return t;
}

int fake_hash(const char* path, KxDisc* disc, char* msg, int msg_size) {
    fh.images.push_back(path);
    wchar_t w[1100];
    utf8_to_wide(w, 1100, path);
    // Whether the file is there is noted at the moment of the call. After the job the temporaries
    // are gone, and it would be too late to ask.
    fh.existed_then.push_back(exists(w) ? "1" : "0");
    memset(disc, 0, sizeof *disc);
    disc->ntracks = fh.ntracks;
    // Only the sums are filled in; the other fields of the tracks stay zero. The message and the
    // code are handed back as the test set them, so a failure can be played as easily as a result.
    for (int k = 0; k < fh.ntracks; k++) disc->tracks[k].sum = fh.sums[k];
    snprintf(msg, (size_t)msg_size, "%s", fh.msg.c_str());
    return fh.rc;
}

std::string hex(const unsigned char* b, int n) {
    std::string s;
    char two[3];
    for (int k = 0; k < n; k++) {
        snprintf(two, sizeof two, "%02x", b[k]);
        s += two;
    }
    return s;
}

std::string rom(const std::string& game, int track, const KxTrackSum& t) {
    char line[400];
    // The CRC is padded to eight digits and the SHA-1 takes 40, two for each byte, as a DAT writes
    // them.
    snprintf(line, sizeof line, "<rom name=\"%s (Track %d).bin\" size=\"%llu\" crc=\"%08x\" sha1=\"%s\"/>\n",
             game.c_str(), track, (unsigned long long)t.size, (unsigned)t.crc, hex(t.sha1, 20).c_str());
    return line;
}

// Europe: the disc the fake hash gives by default; USA: other sizes.
std::string two_games_dat() {
    // Europe has tracks of 47040 and 11760 bytes, USA of 49392 and 9408. Both add up to 58800, so
    // the two games can be told apart only track by track and not by the size of the disc.
    KxTrackSum eu1 = track_sum(2352 * 20, 0x11111111u, 0xAA), eu2 = track_sum(2352 * 5, 0x22222222u, 0xBB);
    KxTrackSum us1 = track_sum(2352 * 21, 0x33333333u, 0xCC), us2 = track_sum(2352 * 4, 0x44444444u, 0xDD);
    return "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Kalyth</name></header>\n"
           "<game name=\"Kalyth (Europe) (En,Fr)\">\n" +
           rom("Kalyth (Europe) (En,Fr)", 1, eu1) + rom("Kalyth (Europe) (En,Fr)", 2, eu2) +
           "</game>\n<game name=\"Kalyth (USA)\">\n" + rom("Kalyth (USA)", 1, us1) +
           rom("Kalyth (USA)", 2, us2) + "</game>\n</datafile>\n";
}

class DiscCheck : public JobTest {
  protected:
    void SetUp() override {
        // JobTest's set-up goes first and prepares the job. After it the sums are those of the
        // European disc, so a test that changes nothing gets a known disc, and the destination is
        // to be recorded under Game/Disc.
        JobTest::SetUp();
        fh = FakeHash();
        fh.sums[0] = track_sum(2352 * 20, 0x11111111u, 0xAA);
        fh.sums[1] = track_sum(2352 * 5, 0x22222222u, 0xBB);
        import_ops.hash_image = fake_hash;
        copy_bytes(X_set, sizeof X_set, "Game/Disc");
        copy_bytes(X_dat, sizeof X_dat, "dats\\discs.dat");
        make_file(path(L"dats\\discs.dat"), two_games_dat());
    }
    // The worker, then the window's end of the job.
    WPARAM run_job() {
        WPARAM r = run_worker();
        // The messages the worker posted also lie in the window's queue. Handling them runs the
        // end of the job, which writes the status line and the settings the tests look at, so both
        // must be read after this call.
        EXPECT_TRUE(pump_until_idle());
        return r;
    }
    std::wstring finished() const { return L"Extraction finished in: " + dst; }
};

// Every verdict in both strictness modes: warn finishes and records with the
// warning kept on the status line; strict fails and records nothing. Only a
// known disc, in either mode, is named and recorded without a word.
TEST_F(DiscCheck, EachVerdictWarnsOrFailsAsCheckSays) {
    const std::wstring dat = path(L"dats\\discs.dat");
    // Each row changes one thing from the known disc. In the row with another game's sizes, track
    // 1 grows from 47040 to 49392 bytes, which is the USA size, while track 2 keeps the European
    // one: one matching track does not make a match. In the damaged row all sizes agree and a
    // single bit of the CRC differs, so the game can still be named.
    struct {
        const char* name;
        void (*arrange)(const std::wstring& dat);
        // A DAT that cannot be opened or lies outside the folder is noticed before the image is
        // hashed, which saves a long read. One that opens but is not a DAT is noticed only
        // afterwards.
        bool hashed;
        std::wstring text;
    } cases[] = {
        {"known", [](const std::wstring&) {}, true, L"Disc: Kalyth (Europe) (En,Fr)"},
        {"damaged track 2", [](const std::wstring&) { fh.sums[1].crc ^= 1; }, true,
         L"This image of Kalyth (Europe) (En,Fr) differs from the known dump (track 2): it may be damaged or "
         L"modified"},
        {"another game's sizes", [](const std::wstring&) { fh.sums[0].size += 2352; }, true,
         L"This is not one of the discs this game supports. It supports: Kalyth (Europe) (En,Fr); Kalyth "
         L"(USA)"},
        {"a Mode 2 disc's 2048-byte image",
         [](const std::wstring&) {
             fh.rc = KX_HASH_UNCHECKABLE;
             fh.msg = "a 2048-byte image of a Mode 2 disc (CD-XA) holds too little of its sectors";
         },
         true,
         L"This image cannot be checked against the known discs: a 2048-byte image of a Mode 2 disc (CD-XA) "
         L"holds too little of its sectors"},
        {"an image that cannot be read",
         [](const std::wstring&) {
             fh.rc = KX_HASH_READ_ERROR;
             fh.msg = "Image read error: C:/in/disc.iso";
         },
         true,
         L"The image cannot be read for the check against the known discs: Image read error: C:/in/disc.iso"},
        {"no DAT there", [](const std::wstring& d) { DeleteFileW(d.c_str()); }, false,
         L"The DAT of known discs cannot be opened: " + dat},
        {"not a DAT", [](const std::wstring& d) { make_file(d, "<html><body/></html>\n"); }, true,
         L"The DAT of known discs cannot be used (dats\\discs.dat): not a DAT: its first element is "
         L"<html>, not <datafile>"},
        {"a DAT outside the folder",
         [](const std::wstring&) { copy_bytes(X_dat, sizeof X_dat, "..\\discs.dat"); }, false,
         L"The DAT of known discs is not read: ..\\discs.dat leads outside the launcher's folder"},
    };
    for (int strict = 0; strict < 2; strict++)
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (strict ? " (strict)" : " (warn)"));
            make_file(path(L"dats\\discs.dat"), two_games_dat());
            copy_bytes(X_dat, sizeof X_dat, "dats\\discs.dat");
            // The capital in "Strict" shows that the setting is read without regard to case.
            copy_bytes(X_check, sizeof X_check, strict ? "Strict" : "warn");
            // A null key removes the whole [Game] section. Otherwise the destination recorded by
            // the row before would still be there when a refused disc is checked.
            WritePrivateProfileStringA("Game", NULL, NULL, ini_game);
            fh.sums[0] = track_sum(2352 * 20, 0x11111111u, 0xAA);
            fh.sums[1] = track_sum(2352 * 5, 0x22222222u, 0xBB);
            fh.rc = KX_HASH_OK;
            fh.images.clear();
            rec = Record();
            g_busy = 1;
            c.arrange(dat);
            bool known = c.text.rfind(L"Disc: ", 0) == 0;
            // A check that could not be carried out counts like a disc that is not known: in
            // strict mode it fails the job too, and in warn mode it only adds its text.
            bool fails = strict && !known;
            WPARAM r = run_job();
            EXPECT_EQ(fh.images.size(), c.hashed ? 1u : 0u);
            if (c.hashed && !fh.images.empty()) EXPECT_EQ(fh.images[0], "C:/in/disc.iso");
            if (fails) {
                EXPECT_EQ(r, (WPARAM)JOB_DISC_REFUSED);
                EXPECT_EQ(status(), L"Failed: " + c.text);
                EXPECT_EQ(ini_read("Game", "Disc"), "\x01") << "a refused disc is recorded nowhere";
            } else {
                EXPECT_EQ(r, 0u);
                // The warning is appended to the usual end text, so the user sees the destination
                // as well as the doubt about the disc.
                EXPECT_EQ(status(), finished() + L". " + c.text);
                char ansi[1100];
                wide_to_acp(ansi, sizeof ansi, dst.c_str());
                EXPECT_EQ(ini_read("Game", "Disc"), ansi);
            }
        }
}

// Without a DAT nothing is hashed and the end is as before; with names of
// verify missing, that is what the window says, and the image is not read.
TEST_F(DiscCheck, NoDatOrMissingFilesReadNothing) {
    // An empty X_dat turns the check off altogether.
    X_dat[0] = 0;
    EXPECT_EQ(run_job(), 0u);
    EXPECT_TRUE(fh.images.empty());
    EXPECT_EQ(status(), finished());

    copy_bytes(X_dat, sizeof X_dat, "dats\\discs.dat");
    copy_bytes(X_check, sizeof X_check, "strict");
    copy_bytes(X_verify, sizeof X_verify, "SYSTEM.CNF");
    // The disc would be refused under strict, and still the job returns 0. The absent file is
    // reported first, and no time is spent on hashing an image that is already known to be
    // doubtful.
    fh.sums[1].crc ^= 1;
    rec = Record();
    g_busy = 1;
    EXPECT_EQ(run_job(), 0u);
    EXPECT_TRUE(fh.images.empty());
    EXPECT_EQ(status(), L"Extraction finished, but expected files are missing: SYSTEM.CNF (wrong image?)");
}

// Each route of the built-in extractor checks the image it extracted: the
// archive's image where it was unpacked, the CHD itself, and the cue sheet
// chdman.exe wrote, while it is still there. The window shows the step.
TEST_F(DiscCheck, EveryBuiltInRouteChecksTheImageItRead) {
    struct {
        const char* name;
        std::wstring src;
        std::string image;
        bool chdman;
    } cases[] = {
        {"cue sheet", L"C:\\in\\disc.cue", "C:/in/disc.cue", false},
        {"CHD", L"C:\\in\\disc.chd", "C:/in/disc.chd", false},
        {"archive", L"C:\\in\\pack.zip", udst() + "/game.cue", false},
        {"CHD through chdman", path(L"in\\old.chd"), udst(L"_tmp\\disc.cue"), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Record();
        fh.images.clear();
        fh.existed_then.clear();
        g_busy = 1;
        // The tool is removed before each row and put back only for the last, so the plain CHD row
        // cannot find one.
        DeleteFileW(path(L"chdman.exe").c_str());
        if (c.chdman) {
            old_chd_and_chdman(c.src, path(L"chdman.exe"));
            rec.on_run = fake_chdman;
        }
        // These are the contents of the archive; only the archive row unpacks them. For it the
        // image checked is game.cue in the destination, not the .zip itself.
        unpack = {L"game.cue", L"game.bin"};
        rec.on_unpack = fake_unpacked;
        src(c.src.c_str());
        EXPECT_EQ(run_job(), 0u);
        ASSERT_EQ(fh.images.size(), 1u);
        EXPECT_EQ(fh.images[0], c.image);
        // The cue sheet lives in the _tmp folder, which is deleted when the extraction is over. A
        // check placed after that would have nothing left to read.
        if (c.chdman) EXPECT_EQ(fh.existed_then[0], "1") << "checked before the temporaries go";
        bool stepped = false;
        for (auto& p : rec.posts)
            stepped |= p.first == WM_EXTRACT_STEP && p.second == (WPARAM)TXT_CHECKING_DISC;
        EXPECT_TRUE(stepped);
        EXPECT_EQ(status(), finished() + L". Disc: Kalyth (Europe) (En,Fr)");
    }
}

// The project's command is the porting team's own: its result is not checked.
TEST_F(DiscCheck, AProjectCommandIsNotChecked) {
    copy_bytes(X_cmd, sizeof X_cmd, "tool.exe {src} {dst}");
    EXPECT_EQ(run_job(), 0u);
    // X_dat is set and the DAT is there, so it is the project command alone that keeps the image
    // from being read.
    EXPECT_TRUE(fh.images.empty());
}

// The French window words every verdict itself; the names stay as the DAT has them.
TEST_F(DiscCheck, FrenchWindowSaysTheVerdictInFrench) {
    g_lang = 1;
    fh.sums[1].crc ^= 1;
    EXPECT_EQ(run_job(), 0u);
    EXPECT_NE(
        status().find(L"Cette image de Kalyth (Europe) (En,Fr) diff\u00e8re de la copie connue (piste 2)"),
        std::wstring::npos)
        << cfgtest::narrow(status().c_str());
    rec = Record();
    g_busy = 1;
    // Flipping the same bit a second time restores the CRC, so the second job has the known disc
    // again.
    fh.sums[1].crc ^= 1;
    EXPECT_EQ(run_job(), 0u);
    EXPECT_NE(status().find(L"Disque : Kalyth (Europe) (En,Fr)"), std::wstring::npos);
    g_lang = 0;
}

// A cancel while the image is hashed: the job ends as cancelled and
// records nothing, whatever the check would have said.
int hash_then_cancel(const char* path, KxDisc* disc, char* msg, int msg_size) {
    // The stop comes first, and the fake then returns sums that match the DAT. The verdict would
    // be a known disc, so the cancelled result can come only from the cancel being looked at after
    // the check.
    stop_job();
    return fake_hash(path, disc, msg, msg_size);
}

TEST_F(DiscCheck, ACancelDuringTheCheckRecordsNothing) {
    import_ops.hash_image = hash_then_cancel;
    EXPECT_EQ(run_job(), (WPARAM)JOB_CANCELLED);
    EXPECT_EQ(fh.images.size(), 1u);
    EXPECT_EQ(status(), L"Import cancelled.");
    EXPECT_EQ(ini_read("Game", "Disc"), "\x01");
}

}  // namespace

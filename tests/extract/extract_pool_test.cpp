// The pool of writers: whatever the number of workers, the same files, bytes,
// callbacks and result as copying one file after another; with failures in
// several files, the first in the disc's order wins.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "extract_test_util.h"
#include "kx_file.h"
#include "kx_pool.h"

#ifndef _WIN32
#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#endif

namespace {

using Files = std::map<std::string, std::string>;

const int kWorkerCounts[] = {1, 2, 8};

// Sets the pool's size for one scope.
struct Workers {
    explicit Workers(int n) { kx_pool_workers = n; }
    ~Workers() { kx_pool_workers = 0; }
};

size_t plain_write(FILE* f, const void* buf, size_t n) { return fwrite(buf, 1, n, f); }

// Everything a call leaves: its outcome and the destination's files.
struct Result {
    Outcome r;
    Files files;
};

Result run_with(int workers, const std::string& img, const std::string& dest) {
    Workers w(workers);
    Result run;
    run.r = extract(img, dest);
    run.files = tree(dest);
    return run;
}

void expect_same(const Result& a, const Result& b) {
    EXPECT_EQ(a.r.rc, b.r.rc);
    EXPECT_EQ(a.r.msg, b.r.msg);
    EXPECT_EQ(a.r.count, b.r.count);
    EXPECT_EQ(a.r.calls, b.r.calls);
    EXPECT_EQ(a.files, b.files);
}

// Callbacks of one file copied whole, as one file after another makes them.
void add_copy_calls(std::vector<Call>* calls, uint64_t* done, uint64_t total, const std::string& path,
                    uint32_t size, uint32_t written_sectors) {
    for (uint32_t i = 0; i < written_sectors; i += 64) {
        uint64_t upto = ((uint64_t)i + 1) * 2048;
        calls->push_back(Call{*done + (upto < size ? upto : size), total, path});
    }
    *done += size;
}

// Many files of every kind of size in nested folders, in each layout: every
// number of workers gives what one worker gives, which is the files' order.
TEST(ExtractPool, SameOutcomeWithAnyNumberOfWorkers) {
    std::vector<dg::Node> nodes;
    const uint32_t sizes[] = {0, 1, 2047, 2048, 2049, 64 * 2048, 64 * 2048 + 1, 300000};
    for (int i = 0; i < 120; i++) {
        dg::Node n;
        n.path = "D" + std::to_string(i % 5) + "/S" + std::to_string(i % 3) + "/F" + std::to_string(i) + ".BIN";
        n.data = dg::pattern(sizes[i % 8] + (uint32_t)i, (uint32_t)i);
        nodes.push_back(n);
    }
    dg::Node form2;
    form2.path = "XA/MOVIE.STR";
    form2.data = dg::pattern(5 * 2324, 99);
    form2.form2 = true;
    const dg::Layout layouts[] = {dg::PLAIN, dg::MODE1, dg::MODE2, dg::M2336};
    for (dg::Layout layout : layouts) {
        SCOPED_TRACE(layout);
        std::vector<dg::Node> disc_nodes = nodes;
        if (layout == dg::MODE2) disc_nodes.push_back(form2);
        TempDir t;
        std::string img = write_disc(t / "d.img", dg::build(disc_nodes), layout);
        Result one = run_with(1, img, t / "out1");
        ASSERT_EQ(one.r.rc, 0) << one.r.msg;
        ASSERT_EQ(one.r.count, (int)disc_nodes.size());
        for (const dg::Node& n : nodes) EXPECT_EQ(one.files[n.path], shown(n.data)) << n.path;
        for (int w : kWorkerCounts) {
            SCOPED_TRACE(w);
            expect_same(run_with(w, img, t / ("out" + std::to_string(w) + "x")), one);
        }
    }
}

// A disc for failures: a file A, then BIG (2048 sectors) whose data runs past
// the image's end after big_readable sectors, then files C to H of 3000 bytes,
// BAD, whose first sector lies beyond the image, and LAST.
const uint32_t kBigAt = 100, kBigSectors = 2048;

dg::Disc failing_disc(uint32_t big_readable) {
    std::vector<std::string> recs = {file_rec("A;1"), dg::dir_record(kBigAt, kBigSectors * 2048, 0, "BIG;1")};
    for (char c = 'C'; c <= 'H'; c++) recs.push_back(file_rec(std::string(1, c) + ";1", 3000));
    recs.push_back(dg::dir_record(900000, 5000, 0, "BAD;1"));
    recs.push_back(file_rec("LAST;1"));
    dg::Disc d = root_disc(recs);
    dg::put(d, kBigAt, dg::pattern(big_readable * 2048, 5));
    return d;
}

// Writes of the big file (its runs are the only 128-sector writes) fail from
// its 8th run on: the disk is full after 7 runs and half of the 8th.
std::atomic<int> g_big_writes;
size_t full_after_big_runs(FILE* f, const void* buf, size_t n) {
    if (n != 128 * 2048) return fwrite(buf, 1, n, f);
    int run = ++g_big_writes;
    return run < 8 ? fwrite(buf, 1, n, f) : run == 8 ? fwrite(buf, 1, n / 2, f) : 0;
}

// Several files fail at once: the result and message are those of the first
// in the disc's order, although the later ones fail at once and the first only
// after writing megabytes; the callbacks and the files left are those of
// copying one file after another: the files before it whole, it as far as it
// got, and nothing of the files after it that were not there before.
TEST(ExtractPool, FirstFailureInDiscOrderWins) {
    struct Case {
        const char* name;
        uint32_t big_readable;
        std::vector<std::string> blocked;  // folders made where the disc has files
        bool full_disk;
        int rc;
        std::string msg;       // after "Cannot write: <out>/" for result 5
        uint32_t big_written;  // sectors of BIG on disk at the end
        bool c_whole;          // C, after BIG, copied too
    };
    const uint32_t half_run = 7 * 128 + 64;
    const Case cases[] = {
        {"read error late in BIG, later files unwritable", 2000, {"C", "E", "G"}, false, 6,
         "Image read error: sector " + std::to_string(kBigAt + 2000) + " (BIG)", 2000, false},
        {"full disk late in BIG, a read error after it", kBigSectors, {}, true, 5, "BIG", half_run, false},
        {"several unwritable files", kBigSectors, {"D", "F", "H"}, false, 5, "D", kBigSectors, true},
    };
    const std::string data = dg::pattern(8192, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string img = write_disc(t / "d.iso", failing_disc(c.big_readable));
        const uint64_t total = 3 + kBigSectors * 2048 + 6 * 3000 + 5000 + 3;
        std::vector<Call> calls = {{3, total, "A"}};
        uint64_t done = 3;
        add_copy_calls(&calls, &done, total, "BIG", kBigSectors * 2048, c.big_written);
        Files want = {{"A", data.substr(0, 3)},
                      {"BIG", shown(dg::pattern(c.big_readable * 2048, 5).substr(0, c.big_written * 2048))}};
        if (c.c_whole) {
            add_copy_calls(&calls, &done, total, "C", 3000, 2);
            want["C"] = shown(data.substr(0, 3000));
        }
        for (int w : kWorkerCounts) {
            SCOPED_TRACE(w);
            std::string out = t / ("out" + std::to_string(w));
            for (const std::string& b : c.blocked) fs::create_directories(fs::u8path(out + "/" + b));
            g_big_writes = 0;
            if (c.full_disk) kx_write_fn = full_after_big_runs;
            Result run = run_with(w, img, out);
            kx_write_fn = plain_write;
            EXPECT_EQ(run.r.rc, c.rc);
            EXPECT_EQ(run.r.msg, c.rc == 5 ? "Cannot write: " + out + "/" + c.msg : c.msg);
            EXPECT_EQ(run.r.count, 10);
            EXPECT_EQ(run.r.calls, calls);
            EXPECT_EQ(run.files, want);
        }
    }
}

// Two unreadable files: the first in the disc's order is named and left
// empty; a file that was present whole after it is kept as it was.
TEST(ExtractPool, FirstUnreadableFileIsNamed) {
    TempDir t;
    dg::Disc d = root_disc({file_rec("A;1"), dg::dir_record(800000, 3000, 0, "U1;1"), file_rec("C;1", 3000),
                            dg::dir_record(900000, 3000, 0, "U2;1"), file_rec("KEPT;1", 5)});
    std::string img = write_disc(t / "d.iso", d);
    for (int w : kWorkerCounts) {
        SCOPED_TRACE(w);
        std::string out = t / ("out" + std::to_string(w));
        fs::create_directories(fs::u8path(out));
        dg::write_file(out + "/KEPT", "zzzzz");
        Result run = run_with(w, img, out);
        EXPECT_EQ(run.r.rc, 6);
        EXPECT_EQ(run.r.msg, "Image read error: sector 800000 (U1)");
        EXPECT_EQ(run.r.calls, (std::vector<Call>{{3, 3 + 3000 * 3 + 5, "A"}}));
        EXPECT_EQ(run.files, (Files{{"A", dg::pattern(8192, 7).substr(0, 3)}, {"U1", ""}, {"KEPT", "zzzzz"}}));
    }
}

#ifndef _WIN32
// A disk of a few megabytes of its own: a tmpfs mounted on a folder of the
// test's, unmounted at the end. Empty why when it is mounted.
struct SmallDisk {
    std::string dir;
    std::string why;
    SmallDisk(const std::string& at, const char* size) : dir(at) {
        fs::create_directories(fs::u8path(dir));
        std::string options = std::string("size=") + size;
        if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            why = std::string("cannot mount a tmpfs of its own (") + strerror(errno) + ")";
    }
    ~SmallDisk() {
        if (why.empty() && umount2(dir.c_str(), 0) != 0) umount2(dir.c_str(), MNT_DETACH);
    }
};

// A disc that does not fit an 8 MiB disk, although its directory says it
// does: its Form 2 files write 2324 bytes a sector where the directory counts
// 2048. On that disk one file after another keeps the files before the one
// that finds the disk full whole, that one as far as it got, and nothing
// after it; so must every number of workers, which would otherwise take the
// room of an earlier file for a later one and keep other files.
TEST(ExtractPool, FullDiskKeepsWhatOneAfterAnotherKeeps) {
    std::vector<dg::Node> nodes;
    for (int i = 0; i < 44; i++) {
        dg::Node n;
        n.path = "D" + std::to_string(i % 3) + "/F" + std::to_string(100 + i) + ".STR";
        n.form2 = i % 4 != 3;
        size_t sectors = 80 + (size_t)(i * 7 % 23);
        n.data = dg::pattern(sectors * (n.form2 ? 2324 : 2048) - (n.form2 ? 0 : 1000), (uint32_t)i);
        nodes.push_back(n);
    }
    TempDir t;
    std::string img = write_disc(t / "d.img", dg::build(nodes), dg::MODE2);
    // The disc's order: folder by folder, each in the order of its records.
    std::vector<dg::Node> disc_order = nodes;
    std::stable_sort(disc_order.begin(), disc_order.end(),
                     [](const dg::Node& a, const dg::Node& b) { return a.path.substr(0, 2) < b.path.substr(0, 2); });
    Result one;
    for (int w : {1, 8, 8, 8}) {
        SCOPED_TRACE(w);
        SmallDisk disk(t / ("disk" + std::to_string(w)), "8m");
        if (!disk.why.empty()) GTEST_SKIP() << disk.why;
        std::string out = disk.dir + "/out";
        Result run = run_with(w, img, out);
        // The message names the file that found the disk full, below out.
        ASSERT_EQ(run.r.msg.rfind("Cannot write: " + out + "/", 0), 0u) << run.r.msg;
        run.r.msg = run.r.msg.substr(out.size() + 15);
        if (w == 1) {
            one = run;
            EXPECT_EQ(one.r.rc, 5);
            size_t whole = 0;
            for (const dg::Node& n : disc_order) {
                if (n.path == one.r.msg) break;
                EXPECT_EQ(one.files[n.path], shown(n.data)) << n.path;
                whole++;
            }
            EXPECT_GT(whole, 20u);
            EXPECT_LT(whole, nodes.size() - 1);
            EXPECT_EQ(one.files.size(), whole + 1) << "the files before the full disk and the one that found it";
            continue;
        }
        expect_same(run, one);
    }
}
#endif

#ifdef _WIN32
// Which letter case a name keeps when entries differ only in case is the file
// system's own; under Wine it has changed between runs. The bytes must not, nor
// may two names be made where Windows holds one.
Files case_blind(const Files& files) {
    Files folded;
    for (const auto& f : files) {
        std::string name = f.first;
        for (char& c : name) c = (char)tolower((unsigned char)c);
        EXPECT_TRUE(folded.emplace(name, f.second).second) << "two files for " << name;
    }
    return folded;
}
#else
Files case_blind(const Files& files) { return files; }
#endif

// Entries that name one file, in any case, or a file where a later entry
// needs a folder, keep their order: the later duplicate wins or is passed
// over, and the entry under the file fails, not the file.
TEST(ExtractPool, EntriesOfOnePathKeepTheirOrder) {
    std::vector<std::string> recs;
    for (int i = 0; i < 40; i++) recs.push_back(file_rec(i % 2 ? "TWICE;1" : "twice;1", 3 + (uint32_t)(i % 7)));
    for (int i = 0; i < 20; i++) recs.push_back(file_rec("N" + std::to_string(i) + ";1", 100));
    recs.push_back(file_rec("X;1", 50));
    recs.push_back(dg::dir_record(DATA_SECTOR + 8, 2048, 2, "X"));
    dg::Disc d = root_disc(recs);
    dg::put(d, DATA_SECTOR + 8,
            dg::pack_records({dg::dir_record(DATA_SECTOR + 8, 2048, 2, std::string(1, '\0')),
                              dg::dir_record(18, 2048, 2, std::string(1, '\1')), file_rec("Y;1", 7)}));
    TempDir t;
    std::string img = write_disc(t / "d.iso", d);
    Result one = run_with(1, img, t / "one");
    EXPECT_EQ(one.r.rc, 5);
    EXPECT_EQ(one.r.msg, "Cannot write: " + t.path + "/one/X/Y");
    one.r.msg = "Cannot write: X/Y";
    one.files = case_blind(one.files);
    for (int w : kWorkerCounts) {
        SCOPED_TRACE(w);
        std::string out = t / ("out" + std::to_string(w));
        Result run = run_with(w, img, out);
        EXPECT_EQ(run.r.msg, "Cannot write: " + out + "/X/Y");
        run.r.msg = one.r.msg;
        run.files = case_blind(run.files);
        expect_same(run, one);
    }
}

// The callback runs on the calling thread only, and a file's bytes are on
// disk before a callback counts them.
struct Watch {
    std::thread::id caller;
    std::string dest;
    std::map<std::string, uint64_t> start;  // bytes done before each file
    int wrong_thread = 0, ahead = 0;
};

void watch(void* user, uint64_t done, uint64_t, const char* path) {
    Watch* w = (Watch*)user;
    if (std::this_thread::get_id() != w->caller) w->wrong_thread++;
    if (!path[0]) return;
    std::error_code ec;
    uint64_t on_disk = fs::file_size(fs::u8path(w->dest + "/" + path), ec);
    if (ec || on_disk < done - w->start[path]) w->ahead++;
}

TEST(ExtractPool, ProgressFromTheCallerOfWrittenBytesOnly) {
    std::vector<dg::Node> nodes(6);
    Watch w;
    uint64_t at = 0;
    for (size_t i = 0; i < nodes.size(); i++) {
        nodes[i].path = "F" + std::to_string(i);
        nodes[i].data = dg::pattern(600000 + 77 * i, (uint32_t)i);
        w.start[nodes[i].path] = at;
        at += nodes[i].data.size();
    }
    TempDir t;
    std::string img = write_disc(t / "d.iso", dg::build(nodes));
    w.caller = std::this_thread::get_id();
    w.dest = t / "out";
    Workers pool(8);
    char msg[300];
    int count = 0;
    EXPECT_EQ(kx_extract_image(img.c_str(), w.dest.c_str(), watch, &w, msg, (int)sizeof msg, &count), 0);
    EXPECT_EQ(w.wrong_thread, 0);
    EXPECT_EQ(w.ahead, 0);
}

// The room a file takes is counted in the volume's unit, which the system
// gives for any folder of it (the Windows layer asks the volume's root).
TEST(ExtractPool, VolumeUnitOfAFolder) {
    TempDir t;
    fs::create_directories(fs::u8path(t / "a/b"));
    for (const std::string& dir : {t.path, t / "a/b"}) {
        uint32_t unit = kx_alloc_unit(dir.c_str());
        EXPECT_GE(unit, 512u) << dir;
        EXPECT_EQ(unit & (unit - 1), 0u) << dir << ": " << unit;
    }
}

// The workers' own streams on the image read what the image's stream reads,
// from any offset, the image's stream untouched; natively the image's stream
// serves every worker.
TEST(ExtractPool, ReaderForEachWorker) {
    TempDir t;
    std::string bytes = dg::pattern(300000, 11);
    dg::write_file(t / "img", bytes);
    FILE* f = kx_open((t / "img").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    FILE* mine = kx_reader_for_thread(f);
#ifdef _WIN32
    ASSERT_NE(mine, nullptr);
#else
    EXPECT_EQ(mine, nullptr);
#endif
    for (FILE* s : {mine, f}) {
        if (!s) continue;
        for (uint64_t at : {0ull, 123457ull, 299990ull}) {
            char buf[16] = {0};
            size_t got = kx_read_at(s, at, buf, sizeof buf);
            EXPECT_EQ(std::string(buf, got), bytes.substr((size_t)at, sizeof buf));
        }
    }
    if (mine) {
        EXPECT_EQ(kx_close(mine), 0);
    }
    char first[4];
    EXPECT_EQ(kx_read_at(f, 0, first, 4), 4u) << "the image's stream still reads";
    kx_close(f);
}

// The pool itself, with entries that only sleep: a table of 40 entries where
// some fail, some take long, and some must not overlap.
struct Script {
    int fail_after_ms[40];  // -1: succeeds
    int take_ms[40];        // how long the entry runs, asking to stop every ms
    // The entry fails only once another has failed (or after 10 s), asking to
    // stop meanwhile: what fails first in time does not hang on the scheduler.
    bool fails_after_another[40] = {};
    bool grouped = true;    // the entries k % 5 == 0 conflict with each other
    std::thread::id caller;
    std::atomic<int> started[40];
    std::atomic<int> told_to_stop[40];
    std::atomic<int> undone[40];
    std::atomic<int> group_running;  // entries of the group k % 5 == 0 that run
    std::atomic<int> overlaps;
    std::atomic<int> first_failed_in_time;
    std::vector<std::pair<int32_t, int>> reports;  // entry, finished
    int wrong_thread = 0;
    // The disk's room, when given: what each entry may take, and what the
    // disk has free (the entries take nothing really).
    bool with_room = false;
    uint64_t room[40];
    uint64_t free_room = 0;
    std::atomic<int> running;
    std::atomic<uint64_t> room_running;  // room of the entries that run
    std::atomic<int> over_room;          // entries that ran beside others beyond the room
};

int sleeper_conflicts(void* ctx, int32_t earlier, int32_t later) {
    return ((Script*)ctx)->grouped && earlier % 5 == 0 && later % 5 == 0;
}
void sleeper_prepare(void* ctx, int32_t) {
    Script* s = (Script*)ctx;
    if (std::this_thread::get_id() != s->caller) s->wrong_thread++;
}
int sleeper_run(void* ctx, int32_t k, int, KxPoolTask* t) {
    Script* s = (Script*)ctx;
    s->started[k] = 1;
    int beside = s->running++;
    uint64_t taken = s->room_running += s->with_room ? s->room[k] : 0;
    if (beside > 0 && taken > s->free_room) s->over_room++;
    if (k % 5 == 0 && s->group_running++ > 0) s->overlaps++;
    int ms = s->fail_after_ms[k] >= 0 ? s->fail_after_ms[k] : s->take_ms[k];
    for (int i = 0; i < ms && !s->told_to_stop[k]; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (kx_pool_progress(t, (uint32_t)i + 1)) s->told_to_stop[k] = 1;
    }
    for (int i = 0; s->fails_after_another[k] && s->first_failed_in_time < 0 && i < 10000 && !s->told_to_stop[k]; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (kx_pool_progress(t, (uint32_t)ms)) s->told_to_stop[k] = 1;
    }
    if (k % 5 == 0) s->group_running--;
    s->room_running -= s->with_room ? s->room[k] : 0;
    s->running--;
    if (s->fail_after_ms[k] < 0 || s->told_to_stop[k]) return 0;
    int none = -1;
    s->first_failed_in_time.compare_exchange_strong(none, k);
    return 100 + k;
}
void sleeper_report(void* ctx, int32_t k, uint32_t, int finished) {
    Script* s = (Script*)ctx;
    if (std::this_thread::get_id() != s->caller) s->wrong_thread++;
    s->reports.push_back({k, finished});
}
void sleeper_undo(void* ctx, int32_t k) { ((Script*)ctx)->undone[k]++; }
uint64_t sleeper_room(void* ctx, int32_t k) { return ((Script*)ctx)->room[k]; }
int sleeper_free(void* ctx, uint64_t* bytes) {
    *bytes = ((Script*)ctx)->free_room;
    return 0;
}

struct PoolRun {
    int result;
    int32_t failed;
};

PoolRun run_script(Script* s, int workers) {
    s->caller = std::this_thread::get_id();
    s->group_running = 0;
    s->overlaps = 0;
    s->first_failed_in_time = -1;
    s->running = 0;
    s->room_running = 0;
    s->over_room = 0;
    for (int k = 0; k < 40; k++) s->started[k] = s->told_to_stop[k] = s->undone[k] = 0;
    KxPoolOps ops = {s,           sleeper_conflicts, sleeper_prepare, sleeper_run, sleeper_report, sleeper_undo,
                     s->with_room ? sleeper_room : nullptr, s->with_room ? sleeper_free : nullptr};
    PoolRun r;
    r.result = kx_pool_run(40, workers, &ops, &r.failed);
    return r;
}

// The entries reported finished, in the order of the reports.
std::vector<int32_t> finished_order(const Script& s) {
    std::vector<int32_t> out;
    for (const auto& r : s.reports)
        if (r.second) out.push_back(r.first);
    return out;
}

// Entry 6 fails after 30 ms and once 9 or 13 has failed, 9 and 13 at once:
// 6 is the result although it fails last. Entry 3 (before 6) runs 60 ms and is never told to stop; entry
// 7 (after 6, before 9) runs on until 6 fails and is told to stop then; the
// entries after 6 that ran are undone.
TEST(ExtractPoolCore, FirstFailureInTableOrder) {
    for (int workers : {4, 8}) {
        SCOPED_TRACE(workers);
        Script s;
        for (int k = 0; k < 40; k++) {
            s.fail_after_ms[k] = -1;
            s.take_ms[k] = 0;
        }
        s.fail_after_ms[6] = 30;
        s.fails_after_another[6] = true;
        s.fail_after_ms[9] = s.fail_after_ms[13] = 0;
        s.take_ms[3] = 60;
        s.take_ms[7] = 1000;
        PoolRun r = run_script(&s, workers);
        EXPECT_EQ(r.result, 106);
        EXPECT_EQ(r.failed, 6);
        EXPECT_GT(s.first_failed_in_time.load(), 6) << "9 or 13 failed first";
        EXPECT_EQ(finished_order(s), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(s.told_to_stop[3].load(), 0);
        EXPECT_EQ(s.told_to_stop[7].load(), 1);
        for (int k = 0; k < 40; k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(s.undone[k].load(), k > 6 && s.started[k] ? 1 : 0);
        }
        EXPECT_EQ(s.wrong_thread, 0);
    }
}

// After a failure no entry starts: entry 2 fails at once and every later
// entry takes 50 ms, so that only those claimed before the failure run (one
// each for the workers, and a second for those whose first was over at once),
// although all 40 were handed to the workers at the start.
TEST(ExtractPoolCore, NoEntryStartsAfterAFailure) {
    for (int workers : {2, 8}) {
        SCOPED_TRACE(workers);
        Script s;
        for (int k = 0; k < 40; k++) {
            s.fail_after_ms[k] = -1;
            s.take_ms[k] = k > 2 ? 50 : 0;
        }
        s.fail_after_ms[2] = 0;
        s.grouped = false;
        PoolRun r = run_script(&s, workers);
        EXPECT_EQ(r.result, 102);
        int started = 0;
        for (int k = 0; k < 40; k++) started += s.started[k];
        EXPECT_LE(started, 2 * workers + 3);
        EXPECT_EQ(finished_order(s), (std::vector<int32_t>{0, 1, 2}));
    }
}

// Entries that conflict never run at the same time, and every entry is
// reported once, finished, in table order; without a thread the calling thread
// runs them itself.
TEST(ExtractPoolCore, ConflictingEntriesAndNoThreads) {
    for (int workers : {0, 1, 8}) {
        SCOPED_TRACE(workers);
        Script s;
        for (int k = 0; k < 40; k++) {
            s.fail_after_ms[k] = -1;
            s.take_ms[k] = k % 5 == 0 ? 3 : k % 3;
        }
        PoolRun r = run_script(&s, workers);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.failed, 40);
        EXPECT_EQ(s.overlaps.load(), 0);
        std::vector<int32_t> all;
        for (int32_t k = 0; k < 40; k++) all.push_back(k);
        EXPECT_EQ(finished_order(s), all);
        for (size_t i = 1; i < s.reports.size(); i++) EXPECT_LE(s.reports[i - 1].first, s.reports[i].first);
        EXPECT_EQ(s.wrong_thread, 0);
    }
}

// With the disk's room given, entries run beside each other only while the
// room they may take is free: 10 free and 3 an entry let three run at once;
// entries 10 and 25 need more than the disk has and run alone, after every
// entry before them, as one after another would run them.
TEST(ExtractPoolCore, EntriesShareTheRoomOfTheDisk) {
    for (int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        Script s;
        s.grouped = false;
        s.with_room = true;
        s.free_room = 10;
        for (int k = 0; k < 40; k++) {
            s.fail_after_ms[k] = -1;
            s.take_ms[k] = 1 + k % 3;
            s.room[k] = k == 10 || k == 25 ? 12 : 3;
        }
        s.take_ms[10] = s.take_ms[25] = 5;
        PoolRun r = run_script(&s, workers);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(s.over_room.load(), 0);
        std::vector<int32_t> all;
        for (int32_t k = 0; k < 40; k++) all.push_back(k);
        EXPECT_EQ(finished_order(s), all);
    }
}

}  // namespace

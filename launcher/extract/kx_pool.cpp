// The extractor's pool of writers. Entries are handed out in table order:
// the calling thread prepares an entry and releases it, a worker claims the
// oldest released one, and the calling thread reports on the oldest entry
// not yet reported. Everything shared below is read and written under the
// file layer's one lock; the entries' own work, and the calls of ops, run
// outside it. One pool at a time, as one extraction at a time.
#include "kx_pool.h"

enum TaskState { QUEUED, RUNNING, DONE };

struct KxPoolTask {
    int32_t k;
    uint32_t progress;
    TaskState state;
    int result;
};

// The entry k lives in slot k % KX_POOL_WINDOW from its release until it has
// been reported; no entry is released further ahead than the window.
static KxPoolTask slots[KX_POOL_WINDOW];
static const KxPoolOps* ops;
static int32_t n_entries;
static int32_t released;  // entries prepared and released to the workers
static int32_t claimed;   // entries a worker has taken
static int32_t reported;  // entries wholly reported by the calling thread
static int32_t fail_at;   // the earliest failed entry so far, n_entries for none
static int quitting;
// The disk's room not yet promised to a released entry, and the room that
// entry need_for needs (asked once, however often it has to wait).
static uint64_t room_left;
static int32_t need_for;
static uint64_t need;

static KxPoolTask* slot_of(int32_t k) { return &slots[k % KX_POOL_WINDOW]; }

// Whether an entry waits for a worker. No entry after a failure starts.
static int claimable(void) { return claimed < released && claimed < fail_at; }

// Claims the oldest released entry and runs it; entered and left holding the lock.
static void run_claimed(int worker) {
    int32_t k = claimed++;
    KxPoolTask* t = slot_of(k);
    t->state = RUNNING;
    kx_unlock();
    int result = ops->run(ops->ctx, k, worker, t);
    kx_lock();
    t->state = DONE;
    t->result = result;
    if (result != 0 && k < fail_at) fail_at = k;
    kx_wake_one(KX_CALLER);
}

static void worker_main(void* arg) {
    int worker = (int)(intptr_t)arg;
    kx_lock();
    for (;;) {
        while (!claimable() && !quitting) kx_wait(KX_WORKERS);
        if (!claimable()) break;
        run_claimed(worker);
    }
    kx_unlock();
}

int kx_pool_progress(KxPoolTask* t, uint32_t progress) {
    kx_lock();
    t->progress = progress;
    if (t->k == reported) kx_wake_one(KX_CALLER);
    int stop = t->k > fail_at;
    kx_unlock();
    return stop;
}

// 1 when entry k would touch the file of an entry that still runs.
static int blocked(int32_t k) {
    for (int32_t j = reported; j < released; j++)
        if (slot_of(j)->state != DONE && ops->conflicts(ops->ctx, j, k)) return 1;
    return 0;
}

// Whether entry k may start as far as the disk's room goes, and if so
// promises it its room; entered and left holding the lock. Entries released
// together never need more than the room measured before them, so none can
// run out of room that an earlier one needs. An entry that needs more than
// is left waits while any entry before it still runs or waits to be
// reported; once none does, the disk holds what running them one after
// another leaves at this point, the room is measured afresh, and the entry
// starts whether it fits or not, as it would one after another.
static int take_room(int32_t k) {
    if (!ops->room || !ops->room_free) return 1;
    if (need_for != k) {
        kx_unlock();
        uint64_t bytes = ops->room(ops->ctx, k);
        kx_lock();
        need = bytes;
        need_for = k;
    }
    if (need > room_left) {
        if (released != reported) return 0;
        uint64_t now = 0;
        kx_unlock();
        if (ops->room_free(ops->ctx, &now) != 0) now = 0;
        kx_lock();
        room_left = now;
    }
    room_left = need < room_left ? room_left - need : 0;
    return 1;
}

// Prepares and releases entries while the window has room, no failure is
// known, the next entry is not blocked and the disk has room for it; holding
// the lock.
static void release_ready(void) {
    while (released < n_entries && released - reported < KX_POOL_WINDOW && fail_at == n_entries &&
           !blocked(released) && take_room(released)) {
        int32_t k = released;
        kx_unlock();
        ops->prepare(ops->ctx, k);
        kx_lock();
        KxPoolTask* t = slot_of(k);
        t->k = k;
        t->progress = 0;
        t->state = QUEUED;
        t->result = 0;
        released = k + 1;
        kx_wake_one(KX_WORKERS);
    }
}

// Reports on the oldest entry not yet reported when it has moved since last
// time (seen); holding the lock. 1 when a report was made.
static int report_oldest(uint32_t* seen, int* result) {
    KxPoolTask* t = slot_of(reported);
    if (reported >= released || t->state == QUEUED) return 0;
    if (t->state != DONE && t->progress == *seen) return 0;
    uint32_t progress = t->progress;
    int finished = t->state == DONE;
    int rc = t->result;
    *seen = progress;
    kx_unlock();
    ops->report(ops->ctx, reported, progress, finished);
    kx_lock();
    if (finished) {
        if (rc != 0)
            *result = rc;
        else
            reported++;
        *seen = 0;
    }
    return 1;
}

static int start_workers(int workers, int* ids) {
    int started = 0;
    for (int w = 0; w < workers && w < KX_POOL_MAX; w++) {
        int id = kx_thread_start(worker_main, (void*)(intptr_t)w);
        if (id < 0) break;
        ids[started++] = id;
    }
    return started;
}

int kx_pool_run(int32_t n, int workers, const KxPoolOps* pool_ops, int32_t* failed) {
    ops = pool_ops;
    n_entries = n;
    released = claimed = reported = 0;
    fail_at = n;
    quitting = 0;
    need_for = -1;
    room_left = 0;
    if (ops->room && ops->room_free && ops->room_free(ops->ctx, &room_left) != 0) room_left = 0;
    int ids[KX_POOL_MAX];
    int started = start_workers(workers, ids);

    kx_lock();
    int result = 0;
    uint32_t seen = 0;
    while (reported < n && result == 0) {
        release_ready();
        if (report_oldest(&seen, &result)) continue;
        if (started == 0 && claimable()) {
            run_claimed(0);
            continue;
        }
        kx_wait(KX_CALLER);
    }
    // The entry that failed first in table order is fail_at: every entry
    // before it has been reported done.
    quitting = 1;
    kx_wake_all(KX_WORKERS);
    kx_unlock();
    for (int w = 0; w < started; w++) kx_thread_join(ids[w]);

    *failed = result != 0 ? reported : n;
    for (int32_t k = reported + 1; result != 0 && k < claimed; k++) ops->undo(ops->ctx, k);
    return result;
}

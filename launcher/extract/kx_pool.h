// The extractor's pool of writers: the entries of a table run on worker
// threads, while the calling thread prepares them in table order and takes
// their progress and outcome in table order, so that what it reports is what
// running them one after another would have reported.
#pragma once

#include <stdint.h>

#include "kx_file.h"

enum {
    KX_POOL_MAX = 8,      // most workers of a pool (other threads may decode a CHD's hunks)
    KX_POOL_WINDOW = 64,  // entries prepared ahead of the one being reported
};

// One entry as a worker runs it (opaque).
struct KxPoolTask;

// What the pool does with an entry; ctx is handed to each.
struct KxPoolOps {
    void* ctx;
    // Calling thread: 1 when entry later may not start while entry earlier
    // still runs (they would touch the same file).
    int (*conflicts)(void* ctx, int32_t earlier, int32_t later);
    // Calling thread, in table order, before the entry may start.
    void (*prepare)(void* ctx, int32_t k);
    // A worker (worker 0 to KX_POOL_MAX - 1 tells its buffers apart): runs the
    // entry; 0, or the entry's failure. Reports through kx_pool_progress.
    int (*run)(void* ctx, int32_t k, int worker, KxPoolTask* t);
    // Calling thread, in table order: the entry has come as far as progress
    // (a count that only grows), and finished tells whether it has ended.
    void (*report)(void* ctx, int32_t k, uint32_t progress, int finished);
    // Calling thread, after every worker is done: an entry past the first
    // failure that ran, and that one after another would never have run.
    void (*undo)(void* ctx, int32_t k);
    // Calling thread, both or neither: the most room on the disk that entry
    // k may take, and the room free on it now (0, or -1 when the system does
    // not say, which counts as none). With them an entry starts beside
    // earlier ones only while the room they may all still take is free, so
    // that on a disk that fills up no entry takes the room of one before it.
    uint64_t (*room)(void* ctx, int32_t k);
    int (*room_free)(void* ctx, uint64_t* bytes);
};

// Runs entries 0 to n - 1 on up to workers threads (the calling thread runs
// them itself when none can be started). After the first failure no entry
// starts, later running ones are asked to stop, and the call returns once
// every worker is done: 0, or the result of the first failing entry in table
// order, whose index goes to *failed (n when none failed). With room given,
// an entry that needs more room than is left waits until every entry before
// it has been reported, and then starts alone, on the disk as running them
// one after another leaves it there.
int kx_pool_run(int32_t n, int workers, const KxPoolOps* ops, int32_t* failed);

// From run: the entry has come as far as progress. 1 when it should stop,
// because an entry before it failed: what it has done so far is left as it is.
int kx_pool_progress(KxPoolTask* t, uint32_t progress);

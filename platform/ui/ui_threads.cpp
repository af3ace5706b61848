// SPDX-License-Identifier: GPL-3.0-or-later
// Thread pools: worker threads that run scheduled functions, and waits that keep the panel
// thread's events flowing.
#include "ui_internal.h"

#include <QEventLoop>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace tarq_ui;

namespace {

// State shared between callers and workers, all guarded by m. Results are never erased, so a
// finished function can be waited on again. pending counts scheduled functions that have not yet
// returned.
struct Pool {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<int, std::pair<ThreadFunctionPtr, void *>>> queue;
    std::map<int, std::pair<bool, int>> results; // id -> (done, return value)
    std::vector<std::thread> threads;
    bool stopping = false;
    int nextId = 1;
    int pending = 0;

    void run() {
        for (;;) {
            std::pair<int, std::pair<ThreadFunctionPtr, void *>> job;
            {
                std::unique_lock<std::mutex> lock(m);
                // A worker sleeps until there is a job or the pool is stopping.
                cv.wait(lock, [&] { return stopping || !queue.empty(); });
                // The worker leaves only when the queue is empty. After stopping is set, workers
                // still drain any queued jobs first.
                if (queue.empty()) return;
                job = queue.front();
                queue.pop_front();
            }
            // The function runs without the lock, so other workers and schedulers are not held up
            // while it runs.
            int r = job.second.first(job.second.second);
            std::lock_guard<std::mutex> lock(m);
            results[job.first] = {true, r};
            pending--;
        }
    }
};

std::mutex poolsMutex;
std::map<int, std::shared_ptr<Pool>> pools;
int nextPool = 1;

std::shared_ptr<Pool> findPool(int h) {
    std::lock_guard<std::mutex> lock(poolsMutex);
    auto it = pools.find(h);
    // A shared_ptr copy is returned, so a pool erased by DiscardThreadPool stays alive while a
    // caller still uses it.
    return it == pools.end() ? nullptr : it->second;
}

// Waits for `done`; in the panel thread events keep flowing, so that workers calling toolkit
// functions (which run in the panel thread) can finish.
template <class Pred> void waitProcessing(Pred done) {
    // Only the application's main thread pumps events. Other threads just poll, sleeping 1 ms
    // between checks.
    const bool gui = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    while (!done()) {
        if (gui) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int NewThreadPool(int numThreads, int *poolHandle) {
    // Allowed thread counts are 1 to 64.
    if (!poolHandle || numThreads < 1 || numThreads > 64) return UI_ERR_BAD_VALUE;
    ensureApplication();
    auto pool = std::make_shared<Pool>();
    for (int i = 0; i < numThreads; i++)
        pool->threads.emplace_back([p = pool.get()] { p->run(); });
    std::lock_guard<std::mutex> lock(poolsMutex);
    *poolHandle = nextPool++;
    pools[*poolHandle] = pool;
    return UI_OK;
}

int ScheduleThreadPoolFunction(int poolHandle, ThreadFunctionPtr function, void *functionData,
                               int *functionId) {
    auto pool = findPool(poolHandle);
    if (!pool) return UI_ERR_BAD_POOL;
    if (!function) return UI_ERR_BAD_VALUE;
    std::lock_guard<std::mutex> lock(pool->m);
    // Once a pool is stopping, no new work is accepted.
    if (pool->stopping) return UI_ERR_BAD_POOL;
    int id = pool->nextId++;
    pool->queue.push_back({id, {function, functionData}});
    // The result entry is created now, so WaitForThreadPoolFunction can check the id even before
    // the function starts.
    pool->results[id] = {false, 0};
    pool->pending++;
    if (functionId) *functionId = id;
    pool->cv.notify_one();
    return UI_OK;
}

int WaitForThreadPoolFunction(int poolHandle, int functionId, int *returnValue) {
    auto pool = findPool(poolHandle);
    if (!pool) return UI_ERR_BAD_POOL;
    {
        std::lock_guard<std::mutex> lock(pool->m);
        // An id this pool never issued is reported as a bad pool.
        if (!pool->results.count(functionId)) return UI_ERR_BAD_POOL;
    }
    waitProcessing([&] {
        std::lock_guard<std::mutex> lock(pool->m);
        return pool->results[functionId].first;
    });
    std::lock_guard<std::mutex> lock(pool->m);
    if (returnValue) *returnValue = pool->results[functionId].second;
    return UI_OK;
}

int DiscardThreadPool(int poolHandle) {
    std::shared_ptr<Pool> pool;
    {
        std::lock_guard<std::mutex> lock(poolsMutex);
        auto it = pools.find(poolHandle);
        if (it == pools.end()) return UI_ERR_BAD_POOL;
        pool = it->second;
        // The pool is removed from the map first, so later lookups by this handle fail while it
        // winds down.
        pools.erase(it);
    }
    // All scheduled functions must return before the workers are told to stop.
    waitProcessing([&] {
        std::lock_guard<std::mutex> lock(pool->m);
        return pool->pending == 0;
    });
    {
        std::lock_guard<std::mutex> lock(pool->m);
        pool->stopping = true;
    }
    // Waking every worker lets each one see the empty queue and return, so the joins below finish.
    pool->cv.notify_all();
    for (auto &t : pool->threads)
        if (t.joinable()) t.join();
    return UI_OK;
}

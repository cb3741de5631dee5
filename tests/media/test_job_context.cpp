/*
 * Tests the two things a JobContext looks after: work in the background and the files a job has
 * made. Work goes in through run_in_background, start or map_in_parallel, is counted while it
 * runs, and is waited for when the context or its result goes. Files go in through callbacks that
 * make them and name their markers; end_workspace and end_output let go of one, while
 * end_everything removes the rest and refuses new ones until reopen().
 */
#include "media/job_context.h"
#include "support/fake_tools.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace trimora {
namespace {

// A gate that work waits at until the test opens it.
class Gate {
public:
    void open()
    {
        const std::lock_guard lock(mutex);
        // Never set back, so work that arrives after the opening passes straight through.
        is_open = true;
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // The condition covers a gate opened before the wait began, whose notification nobody
        // heard, and wake-ups without cause.
        changed.wait(lock, [this] { return is_open; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool is_open = false;
};

// Waits, in short steps, for a condition that another thread makes true.
template <typename Condition> bool eventually(Condition condition)
{
    // At most 1000 steps of 10 ms, so about 10 s before giving up; a condition that already holds
    // costs no sleep.
    for (int i = 0; i < 1000 && !condition(); ++i)
        std::this_thread::sleep_for(10ms);
    return condition();
}

TEST(JobContextWork, CountsUntilTheWorkAndWhatItHoldsHaveGone)
{
    JobContext context;
    Gate gate;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    // Moving the pointer in leaves the work with the sole strong reference, so the weak one
    // expires exactly when the captures are destroyed. The gate keeps the work from ending before
    // the count of 1 is read.
    context.run_in_background([&gate, held = std::move(held)] { gate.wait(); });
    EXPECT_EQ(context.background_tasks(), 1);
    gate.open();
    ASSERT_TRUE(eventually([&] { return context.background_tasks() == 0; }));
    EXPECT_TRUE(watched.expired()) << "the work's captures outlived the count";
}

TEST(JobContextWork, WorkThatThrowsIsCountedOutAndThrowsNowhere)
{
    JobContext context;
    // An exception that left a thread's function would end the whole test program, so reaching the
    // next line's count of zero also shows that it was caught.
    context.run_in_background([] { throw std::runtime_error("nobody hears this"); });
    EXPECT_TRUE(eventually([&] { return context.background_tasks() == 0; }));
}

TEST(JobContextWork, TheContextWaitsForItsWorkWhenItGoes)
{
    // Declared before the block because the work writes to it while the context is being
    // destroyed.
    std::atomic<bool> finished{false};
    {
        JobContext context;
        context.run_in_background([&] {
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

TEST(JobContextWork, AStartedResultGivesTheValueOrWhatTheWorkThrew)
{
    JobContext context;
    EXPECT_EQ(context.start([] { return 42; }).get(), 42);
    TaskResult<int> failing = context.start([]() -> int { throw std::runtime_error("broken"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(JobContextWork, DroppingAResultWaitsForItsWork)
{
    JobContext context;
    std::atomic<bool> finished{false};
    {
        // The result goes at the end of this block without get(), while the context lives on; the
        // wait checked below is therefore the result's own.
        TaskResult<void> result = context.start([&] {
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
    // Assigning over a result waits for the work it replaces too.
    std::atomic<bool> first_finished{false};
    TaskResult<void> result = context.start([&] {
        std::this_thread::sleep_for(50ms);
        first_finished = true;
    });
    result = context.start([] {});
    EXPECT_TRUE(first_finished);
}

TEST(JobContextWork, AParallelMapKeepsTheOrderAndItsBound)
{
    JobContext context;
    constexpr int bound = 4;
    // 23 is no multiple of 4, so the items do not divide evenly among the runs.
    std::vector<int> items(23);
    std::iota(items.begin(), items.end(), 0);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    bool bound_reached = false;
    const std::vector<int> squares = context.map_in_parallel(items, bound, [&](const int &item) {
        std::unique_lock lock(mutex);
        // Counted under the lock, so the peak is exact: a fifth run side by side would make it 5
        // and fail the check below.
        most = std::max(most, ++running);
        bound_reached = bound_reached || running == bound;
        changed.notify_all();
        // The first items wait until as many run as the bound lets, which they only do
        // side by side; the time limit keeps a broken map from hanging the test.
        if (item < bound)
            changed.wait_for(lock, 10s, [&] { return bound_reached; });
        // The wait gave the lock up so that others could enter, and holds it again here.
        --running;
        return item * item;
    });
    ASSERT_EQ(squares.size(), items.size());
    for (int item : items)
        EXPECT_EQ(squares[size_t(item)], item * item);
    EXPECT_TRUE(bound_reached);
    EXPECT_EQ(most, bound);
    // Polled, so the count need not be zero at the very moment the map returns.
    EXPECT_TRUE(eventually([&] { return context.background_tasks() == 0; }));
}

TEST(JobContextWork, AParallelMapOfBoolsGivesEachItsOwnAnswer)
{
    JobContext context;
    const std::vector<int> items{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // std::vector<bool> packs its elements as bits, so threads that set neighbouring ones directly
    // would race on the same memory. Alternating answers would show a lost one.
    const std::vector<bool> even =
        context.map_in_parallel(items, 4, [](const int &item) { return item % 2 == 0; });
    EXPECT_EQ(even, (std::vector<bool>{false, true, false, true, false, true, false, true, false}));
}

TEST(JobContextWork, AParallelMapRethrowsTheFirstFailureOnceEveryRunHasEnded)
{
    JobContext context;
    std::vector<int> items(40);
    std::iota(items.begin(), items.end(), 0);
    std::atomic<int> running{0};
    std::atomic<int> begun{0};
    Gate thrown;
    try {
        // With a bound of 3, items 0, 1 and 2 can run together: the first two wait at the gate for
        // the third to fail.
        context.map_in_parallel(items, 3, [&](const int &item) {
            ++running;
            ++begun;
            if (item == 2) {
                // Counted out by hand, since the throw skips the decrement at the end.
                --running;
                // Opened before the throw, or the runs waiting at the gate would never end and the
                // map could not return.
                thrown.open();
                throw std::runtime_error("item 2");
            }
            // The other runs go on a while after the failure, which is seen by then.
            thrown.wait();
            std::this_thread::sleep_for(20ms);
            --running;
            return item;
        });
        ADD_FAILURE() << "the failure was not rethrown";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "item 2");
    }
    // The context is still alive here, so a zero means that the map itself waited for the other
    // runs.
    EXPECT_EQ(running, 0) << "a run was still going";
    // No exact number is asked for, as a few more items may begin before the failure is noticed;
    // all 40 would mean that it stopped nothing.
    EXPECT_LT(begun, int(items.size())) << "items after the failure were still begun";
}

TEST(JobContextFiles, EndingRemovesWhatIsRegisteredAndRefusesMoreUntilReopened)
{
    const FakeToolFolder folder;
    JobContext context;
    const QString workspace = folder.file(u"trimora-Abc123"_s);
    ASSERT_TRUE(QDir().mkpath(workspace));
    write_plain_file(workspace, u"segment_0000.mp4"_s, "data");
    const QString ended_workspace = folder.file(u"trimora-Def456"_s);
    ASSERT_TRUE(QDir().mkpath(ended_workspace));
    const QString output = write_plain_file(folder.path(), u".trimora-X.clip.mp4"_s, "data");
    const QString marker = write_plain_file(folder.path(), u"output-1.marker"_s, "marker");
    const QString kept = write_plain_file(folder.path(), u".trimora-Y.clip.mp4"_s, "data");
    const QString kept_marker = write_plain_file(folder.path(), u"output-2.marker"_s, "marker");
    const QString workspace_marker = write_plain_file(folder.path(), u"output-3.marker"_s, "m");
    const QString ended_marker = write_plain_file(folder.path(), u"output-4.marker"_s, "m");

    // Files made beforehand, registered as a job makes and registers them.
    const auto registered_workspace = [&](const QString &made, const QString &its_marker) {
        // The answer is nested: the outer optional is empty when the context refuses, the inner
        // one is what the callback returned. Comparing with both filled tells a registered
        // workspace from either kind of failure.
        return context.make_workspace([&](QString &named) {
            named = its_marker;
            return std::optional(made);
        }) == std::optional(std::optional(made));
    };
    const auto registered_output = [&](const QString &made, const QString &its_marker) {
        return context.make_output(made, [&](QString &named) {
            // Through this reference the context learns which marker to remove together with the
            // file.
            named = its_marker;
            return true;
        }) == std::optional(true);
    };
    ASSERT_TRUE(registered_workspace(workspace, workspace_marker));
    ASSERT_TRUE(registered_workspace(ended_workspace, ended_marker));
    ASSERT_TRUE(registered_output(output, marker));
    ASSERT_TRUE(registered_output(kept, kept_marker));
    // A workspace that ends goes from the context; a kept output stays, its marker goes.
    context.end_workspace(ended_workspace);
    // True keeps the file itself; only the entry and the marker go.
    context.end_output(kept, true);
    EXPECT_FALSE(QFileInfo::exists(ended_workspace));
    EXPECT_FALSE(QFileInfo::exists(ended_marker));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(kept_marker));
    EXPECT_EQ(context.workspaces(), QStringList{workspace});
    EXPECT_EQ(context.outputs(), QStringList{output});

    const JobContext::Ended ended = context.end_everything();
    EXPECT_EQ(ended.workspaces, QStringList{workspace});
    EXPECT_EQ(ended.outputs, QStringList{output});
    for (const QString &path : {workspace, workspace_marker, output, marker})
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(context.ended());
    EXPECT_TRUE(context.workspaces().isEmpty());
    EXPECT_TRUE(context.outputs().isEmpty());
    EXPECT_FALSE(registered_workspace(workspace, {}));
    EXPECT_FALSE(registered_output(output, marker));
    // What a job would make once everything has ended is not made at all, so that a
    // program leaving at that moment keeps nothing.
    bool made = false;
    // The callback sets the flag as it returns, so the flag shows whether it was called at all,
    // which the empty answer alone would not.
    EXPECT_EQ(context.make_output(output, [&](QString &) { return made = true; }), std::nullopt);
    EXPECT_EQ(
        context.make_workspace([&](QString &) { return made = true, std::optional(workspace); }),
        std::nullopt);
    EXPECT_FALSE(made);

    context.reopen();
    // A callback that fails gives false, not an empty optional: the context was open, but nothing
    // was made and so nothing is registered.
    EXPECT_EQ(context.make_output(output,
                                  [](QString &named) {
                                      named = u"marker"_s;
                                      return false;
                                  }),
              std::optional(false));
    EXPECT_TRUE(context.outputs().isEmpty()) << "an output that could not be made";
    // The folder was removed by end_everything and is not made again: what counts for registering
    // is the path the callback returns. The empty marker name is accepted too.
    EXPECT_TRUE(registered_workspace(workspace, {}));
    EXPECT_EQ(context.workspaces(), QStringList{workspace});
    EXPECT_FALSE(context.ended());
    EXPECT_TRUE(registered_output(output, {}));
    EXPECT_EQ(context.outputs(), QStringList{output});
    // The file is already gone, and ending the output must still drop its entry.
    context.end_output(output, false);
    EXPECT_TRUE(context.outputs().isEmpty());
}

} // namespace
} // namespace trimora

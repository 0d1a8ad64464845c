// The platform services on their own: UTF-8 text, the event loop on the manual clock, the documents folder, the
// JSON table store, the credential store, device information, build settings and the mail outbox.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/os/BuildSettings.h"
#include "platform/os/Clock.h"
#include "platform/os/Credentials.h"
#include "platform/os/DeviceInfo.h"
#include "platform/os/Documents.h"
#include "platform/os/EventLoop.h"
#include "platform/os/FileRemover.h"
#include "platform/os/LoadSave.h"
#include "platform/os/MailService.h"
#include "platform/os/Print.h"
#include "platform/os/Services.h"
#include "platform/os/Utf8.h"
#include "support/Program.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;

namespace {

// Collects printed lines instead of the console, for the length of one test.
struct PrintCollector {
    std::vector<std::string> lines;
    // The print function that was in place before, kept so that the destructor can put it back.
    platform::PrintFunction old;
    // The installed function holds this object's address, so a collector must stay where it was
    // made until its destructor runs.
    PrintCollector() {
        old = platform::setPrintFunction([this](const std::vector<platform::PrintArg>& args) {
            std::string line;
            // Arguments are joined with one space. The space depends on the line so far being
            // non-empty, so an empty first argument adds none.
            for (const auto& a : args) line += (line.empty() ? "" : " ") + platform::toText(a);
            lines.push_back(line);
        });
    }
    // Puts back what the constructor found. Collectors that overlap must therefore end in the
    // reverse order of their making, or the print function of a dead one would stay installed.
    ~PrintCollector() { platform::setPrintFunction(old); }
    // Looks for the text inside single lines; a text spread over two print calls is not found.
    bool has(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST(Utf8, LengthSubstringCaseAndCodePoint) {
    const std::string s =
        "Caf\xC3\xA9 \xE2\x82\xAC"
        "5";  // "Café €5"
    // Ten bytes but seven characters: the accented letter takes two bytes and the euro sign three.
    EXPECT_EQ(utf8::len(s), 7u);
    // Positions count characters from 1 and both ends are included, so 4 to 4 is the one accented
    // letter.
    EXPECT_EQ(utf8::sub(s, 4, 4), "\xC3\xA9");
    // A negative position counts from the end: -2 is character 6 of 7, the euro sign, and without
    // an end the rest follows.
    EXPECT_EQ(utf8::sub(s, -2),
              "\xE2\x82\xAC"
              "5");
    // Here -3 is character 5, the space, which is still part of the result.
    EXPECT_EQ(utf8::sub(s, 1, -3), "Caf\xC3\xA9 ");
    // A start beyond the last character gives an empty text, not an error.
    EXPECT_EQ(utf8::sub(s, 9, 12), "");
    EXPECT_EQ(utf8::upper(s),
              "CAF\xC3\x89 \xE2\x82\xAC"
              "5");
    EXPECT_EQ(utf8::lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(utf8::codepoint(s, 4), char32_t(0xE9));
    EXPECT_EQ(utf8::codepoint(s, 6), char32_t(0x20AC));
    // Position 8 is one past the last of the seven characters, so there is no code point to
    // return.
    EXPECT_FALSE(utf8::codepoint(s, 8).has_value());
    // A stray byte counts as one character and survives case changes untouched.
    EXPECT_EQ(utf8::len("a\xFF"
                        "b"),
              3u);
    EXPECT_EQ(utf8::upper("a\xFF"
                          "b"),
              "A\xFF"
              "B");
    // The first byte announces three bytes but only two are there; each then counts as a character
    // of its own.
    EXPECT_EQ(utf8::len("\xE2\x82"), 2u);  // a cut-off sequence
}

TEST(EventLoop, TimersRunInDeadlineOrderOnTheManualClock) {
    platform::ManualClock clock;
    platform::EventLoop loop(clock);
    std::vector<std::string> order;
    loop.after(30, [&] { order.push_back("once30@" + std::to_string(clock.monotonicMs())); });
    auto rep = loop.every(20, [&] { order.push_back("every20@" + std::to_string(clock.monotonicMs())); });
    // Posted work needs no time to pass: it runs before any timer, while the clock still shows 0.
    loop.post([&] { order.push_back("posted@" + std::to_string(clock.monotonicMs())); });
    // The clock stands at each timer's own deadline while its callback runs, which is why the
    // entries read 20, 30, 40 and 60. After the last one it moves on to the full 65.
    loop.advance(65);
    EXPECT_EQ(order, (std::vector<std::string>{"posted@0", "every20@20", "once30@30", "every20@40", "every20@60"}));
    EXPECT_EQ(clock.monotonicMs(), 65);
    EXPECT_TRUE(loop.cancel(rep));
    // The first cancel used up the identifier, so a second one finds nothing and says so.
    EXPECT_FALSE(loop.cancel(rep));
    order.clear();
    loop.advance(100);
    EXPECT_TRUE(order.empty());
}

TEST(EventLoop, CallbacksMayCancelAndStartTimers) {
    platform::ManualClock clock;
    platform::EventLoop loop(clock);
    int ticks = 0, other = 0;
    // Declared before the timer is made, because the callback captures it by reference and reads
    // the identifier that every() returns afterwards.
    platform::TimerId rep = 0;
    platform::TimerId victim = loop.after(50, [&] { ++other; });
    rep = loop.every(10, [&] {
        if (++ticks == 3) {
            loop.cancel(rep);  // a repeating timer stops itself
            loop.cancel(victim);
            // The third tick is at 30 ms, so this timer falls due at 35, inside the advance. The
            // cancelled one would have run at 50 and made the sum 11 instead of 10.
            loop.after(5, [&] { other += 10; });
        }
    });
    loop.advance(200);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(other, 10);
    // With the repeating timer cancelled and the single ones cancelled or run, no deadline is left
    // to wait for.
    EXPECT_FALSE(loop.msUntilNextEvent().has_value());
}

TEST(EventLoop, AnEscapingExceptionReachesTheUnhandledErrorHandlerAndTheLoopGoesOn) {
    platform::ManualClock clock;
    platform::EventLoop loop(clock);
    std::vector<std::string> errors;
    // The message is the exception's own text; the trace names the kind of callback it came out
    // of.
    loop.onUnhandledError = [&](const std::string& message, const std::string& trace) {
        errors.push_back(message);
        EXPECT_NE(trace.find("timer"), std::string::npos);
    };
    int after = 0;
    loop.after(10, [] { throw std::runtime_error("boom in a timer"); });
    // Due ten milliseconds after the throwing timer and within the same advance, so it proves that
    // the exception did not end the round.
    loop.after(20, [&] { ++after; });
    loop.advance(30);
    EXPECT_EQ(errors, std::vector<std::string>{"boom in a timer"});
    EXPECT_EQ(after, 1);
}

TEST(EventLoop, RunReturnsWhenStoppedFromATimerOnTheRealClock) {
    platform::RealClock clock;
    platform::EventLoop loop(clock);
    int n = 0;
    // The repeating timer is never cancelled, so run() comes back because of stop() and not
    // because it ran out of work. No fourth tick may follow the stop.
    loop.every(1, [&] {
        if (++n == 3) loop.stop();
    });
    loop.run();
    EXPECT_EQ(n, 3);
}

// A descriptor that becomes readable ends the loop's wait at once, whether the loop waits itself or a backend's
// wait holds it (one that sees nothing but posted work, as the window's does), and the loop wakes once for it.
TEST(EventLoop, AWatchedDescriptorEndsTheWaitAndItsHandlerRuns) {
    // The second pass replaces the loop's wait by one that knows nothing of descriptors, so the
    // loop has to report a readable one through onWorkFromThread.
    for (const bool backendWait : {false, true}) {
        SCOPED_TRACE(backendWait ? "a backend's wait" : "the loop's own wait");
        platform::RealClock clock;
        platform::EventLoop loop(clock);
        std::mutex m;
        std::condition_variable cv;
        bool work = false;
        if (backendWait) {
            // The flag is set under the mutex that the wait uses, so a signal sent just before the
            // wait begins is still seen by its predicate.
            loop.onWorkFromThread = [&] {
                std::lock_guard<std::mutex> lock(m);
                work = true;
                cv.notify_all();
            };
            loop.onWait = [&](int timeoutMs) {
                std::unique_lock<std::mutex> lock(m);
                // A negative timeout means no deadline. It is held to five seconds here, so that a
                // lost wake-up makes the test slow, and caught by the time check, instead of
                // blocking in this wait.
                cv.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 5000 : timeoutMs), [&] { return work; });
                // Cleared while the lock is still held; left set, the next wait would return at
                // once and the loop would spin.
                work = false;
            };
        }
        int fds[2];
        // Non-blocking ends matter for the handler: its reading loop stops when the pipe is empty,
        // where a blocking read would hang the loop.
        ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        short seen = 0;
        loop.watch(fds[0], POLLIN, [&](short revents) {
            seen = revents;
            char c;
            // Empties the pipe. A byte left in it would keep the descriptor readable, and poll
            // would report it again.
            while (::read(fds[0], &c, 1) > 0) {}
            loop.stop();
        });
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            // The delay gives the loop time to enter its wait, so that the byte ends a wait
            // already begun rather than being found before it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            [[maybe_unused]] auto n = ::write(fds[1], "x", 1);
        });
        loop.run();
        writer.join();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_TRUE(seen & POLLIN);
        // The limit lies between the 50 ms of the writer and the 5000 ms of the backend's wait, so
        // a wait that merely timed out does not pass.
        EXPECT_LT(ms.count(), 2000);
        // A loop that looked at the descriptor at short intervals would also be quick, but its
        // count of wake-ups would be far higher in 50 ms.
        EXPECT_LE(loop.wakeUps(), 2u);
        // Ends the watch before the descriptor is closed, since the system may give the same
        // number to another file.
        loop.unwatch(fds[0]);
        // Both hooks refer to the mutex, the condition variable and the flag. These were declared
        // after the loop and so are destroyed before it; the hooks must be gone by then.
        loop.onWait = nullptr;
        loop.onWorkFromThread = nullptr;
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// On the manual clock nothing waits: running the loop looks at the descriptors, and an unwatched one is left alone.
TEST(EventLoop, RunningTheLoopOnTheManualClockLooksAtTheDescriptors) {
    platform::ManualClock clock;
    platform::EventLoop loop(clock);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    int calls = 0;
    loop.watch(fds[0], POLLIN, [&](short) {
        ++calls;
        char c;
        while (::read(fds[0], &c, 1) > 0) {}
    });
    // The pipe is still empty, so this look at the descriptors must come back at once and call
    // nothing.
    loop.runDue();
    EXPECT_EQ(calls, 0);
    [[maybe_unused]] auto n = ::write(fds[1], "x", 1);
    loop.runDue();
    EXPECT_EQ(calls, 1);
    n = ::write(fds[1], "x", 1);
    // Advancing the clock looks at the descriptors too, even though no timer is due in these 5 ms.
    loop.advance(5);
    EXPECT_EQ(calls, 2);
    loop.unwatch(fds[0]);
    // This byte stays unread in the pipe. The descriptor is readable during both calls below, and
    // the count stays at 2 because the watch has ended.
    n = ::write(fds[1], "x", 1);
    loop.advance(5);
    loop.runDue();
    EXPECT_EQ(calls, 2);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Documents, AtomicWriteAppendRemoveAndMetadata) {
    test::TempDir dir;
    // The folder does not exist yet; prepare() makes it.
    platform::Documents docs(dir.path() / "docs");
    std::string error;
    ASSERT_TRUE(docs.prepare(&error)) << error;
    ASSERT_TRUE(docs.write("a.json", "first"));
    ASSERT_TRUE(docs.write("a.json", "second"));
    EXPECT_EQ(docs.read("a.json").value(), "second");
    // The append adds to the text of the second write: 6 bytes of "second" and 5 of "+more" make
    // the 11 that size() reports.
    ASSERT_TRUE(docs.append("a.json", "+more"));
    EXPECT_EQ(docs.read("a.json").value(), "second+more");
    EXPECT_EQ(docs.size("a.json").value(), 11u);
    EXPECT_TRUE(docs.modificationTime("a.json").has_value());
    // The subfolder is made by the write itself, without a separate call.
    ASSERT_TRUE(docs.write("outbox/m.eml", "x"));
    EXPECT_TRUE(docs.exists("outbox/m.eml"));
    // No temporary file is left behind by the replacing writes.
    int files = 0;
    for (auto& e : fs::directory_iterator(docs.root())) files += e.is_regular_file();
    // The iteration does not enter subfolders, so the message in the outbox is not counted and
    // a.json is the one file left.
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(docs.remove("a.json"));
    EXPECT_FALSE(docs.exists("a.json"));
    // Removing a name that is already gone counts as a failure with a reason, not as quietly done.
    EXPECT_FALSE(docs.remove("a.json", &error));
    EXPECT_FALSE(error.empty());
}

TEST(FileRemover, RemovesWhatItIsAskedAndFinishSaysWhatFailed) {
    test::TempDir dir;
    platform::Documents docs(dir.path() / "docs");
    std::string error;
    ASSERT_TRUE(docs.prepare(&error)) << error;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(docs.write("J" + std::to_string(i) + ".json", "{}"));
    {
        // The inner block ends the remover before the last check, because its destructor has to
        // carry out the removals that are still queued.
        platform::FileRemover remover(docs);
        for (int i = 0; i < 40; ++i) remover.remove("J" + std::to_string(i) + ".json");
        remover.remove("missing.json");
        // A name that leads out of the folder is refused and reported like a missing file; it does
        // not stop the removals around it.
        remover.remove("../outside.json");
        // Waits until the removals asked for so far are done, which the checks on the files right
        // below depend on.
        const auto failures = remover.finish();
        for (int i = 0; i < 40; ++i) EXPECT_FALSE(docs.exists("J" + std::to_string(i) + ".json")) << i;
        // Forty removals succeeded and are not mentioned; the two failures come in the order in
        // which they were asked for.
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_EQ(failures[0].name, "missing.json");
        EXPECT_EQ(failures[1].name, "../outside.json");
        EXPECT_FALSE(failures[0].error.empty());
        EXPECT_TRUE(remover.finish().empty());  // each failure is told once
        // What is asked just before the end is still done.
        for (int i = 40; i < 50; ++i) remover.remove("J" + std::to_string(i) + ".json");
    }
    for (int i = 40; i < 50; ++i) EXPECT_FALSE(docs.exists("J" + std::to_string(i) + ".json")) << i;
}

// A file renamed aside is gone under its own name at once; the temporary is what the start-up clears, and the
// remover tells the outcome of each removal to the caller that asked for one.
TEST(FileRemover, AFileRenamedAsideIsRemovedAndEachOutcomeGoesToItsCaller) {
    test::TempDir dir;
    platform::Documents docs(dir.path() / "docs");
    std::string error;
    ASSERT_TRUE(docs.prepare(&error)) << error;
    ASSERT_TRUE(docs.write("ST1.json", "{}"));
    // The returned name is relative to the folder, like any document name, so it can be passed to
    // exists() and later to the remover.
    const auto aside = docs.renameToTemporary("ST1.json", &error);
    ASSERT_TRUE(aside) << error;
    EXPECT_FALSE(docs.exists("ST1.json"));
    EXPECT_TRUE(docs.exists(*aside));
    EXPECT_TRUE(platform::isTemporaryName(*aside)) << *aside;
    // The document has left its name, so there is nothing to rename a second time.
    EXPECT_FALSE(docs.renameToTemporary("ST1.json", &error));
    EXPECT_FALSE(docs.renameToTemporary("../outside.json"));

    std::vector<std::pair<std::string, bool>> told;  // written by the remover's thread, read after finish()
    {
        platform::FileRemover remover(docs);
        // The callback copies the name, because it may run on the remover's thread when the loop's
        // variable is already gone.
        for (const std::string& name : {*aside, std::string("missing.json")})
            remover.remove(name, [&told, name](bool removed, const std::string&) { told.emplace_back(name, removed); });
        // A removal asked for with a callback hands its failure to that callback. The missing file
        // is therefore not in this list, although its removal failed.
        EXPECT_TRUE(remover.finish().empty());  // told to the callers, not kept
    }
    EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{*aside, true}, {"missing.json", false}}));
    EXPECT_FALSE(docs.exists(*aside));
}

// A document written a piece at a time stays as it was until the commit; one let go uncommitted leaves no
// temporary file and the document untouched; a commit that cannot rename keeps the old one and says why.
TEST(Documents, AWriteStreamReplacesTheDocumentOnlyAtItsCommit) {
    test::TempDir dir;
    platform::Documents docs(dir.path() / "docs");
    std::string error;
    ASSERT_TRUE(docs.prepare(&error)) << error;
    ASSERT_TRUE(docs.write("p.json", "old"));
    // Lists the names in the folder, subfolders included. They are sorted because a directory is
    // read in no particular order.
    auto files = [&] {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(docs.root())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    {
        // The stream lives in this block and is let go at its end without a commit, which is what
        // discards the temporary file.
        auto out = docs.openWrite("p.json", &error);
        ASSERT_TRUE(out) << error;
        EXPECT_TRUE(out->append("new "));
        EXPECT_TRUE(out->append("text"));
        // Counts the bytes appended so far, four and four, not the size of the old document.
        EXPECT_EQ(out->size(), 8u);
        EXPECT_EQ(out->readBack(&error, 100).value_or("?"), "new text");
        // The second argument is a limit. Eight bytes do not fit into 4, so nothing is returned
        // rather than the first part.
        EXPECT_FALSE(out->readBack(&error, 4));
        // Until the commit the new text is in the temporary file alone, and readers go on getting
        // the old one.
        EXPECT_EQ(docs.read("p.json").value(), "old");
        EXPECT_EQ(files().size(), 2u);  // the document and the temporary file
    }
    EXPECT_EQ(docs.read("p.json").value(), "old");
    EXPECT_EQ(files(), std::vector<std::string>{"p.json"});
    {
        auto out = docs.openWrite("p.json", &error);
        ASSERT_TRUE(out) << error;
        EXPECT_TRUE(out->append("replaced"));
        EXPECT_TRUE(out->commit(&error)) << error;
    }
    EXPECT_EQ(docs.read("p.json").value(), "replaced");
    EXPECT_EQ(files(), std::vector<std::string>{"p.json"});
    // A folder in the document's place: the rename fails, and nothing is left behind.
    fs::create_directories(docs.root() / "q.json" / "in-the-way");
    {
        // Opening succeeds although a folder holds the name, because only the temporary file is
        // made here. The clash shows at the commit, when a file cannot be renamed over a folder.
        auto out = docs.openWrite("q.json", &error);
        ASSERT_TRUE(out) << error;
        EXPECT_TRUE(out->append("text"));
        // Emptied first, so that the message checked below must come from the commit.
        error.clear();
        EXPECT_FALSE(out->commit(&error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(fs::is_directory(docs.root() / "q.json"));
    EXPECT_EQ(files(), (std::vector<std::string>{"p.json", "q.json"}));
    EXPECT_FALSE(docs.openWrite("../outside.json", &error));
}

TEST(Documents, NamesThatLeaveTheFolderAreRefused) {
    test::TempDir dir;
    platform::Documents docs(dir.path() / "docs");
    ASSERT_TRUE(docs.prepare(nullptr));
    // Names are refused by their form, not by where they end up: "./x" and "a//b/.." would stay
    // inside the folder and are still turned down, as are absolute paths and the empty name.
    for (const char* bad : {"../escape.json", "/etc/passwd", "a/../../b", "", "./x", "a//b/.."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(docs.pathFor(bad).has_value());
        // The write must apply the same rule as pathFor, since callers hand it names directly.
        EXPECT_FALSE(docs.write(bad, "x"));
    }
    EXPECT_FALSE(fs::exists(dir.path() / "escape.json"));
}

TEST(Documents, AFolderThatCannotBeMadeOrWrittenIsReported) {
    test::TempDir dir;
    // A regular file stands where a parent folder would be needed, so the folder below it cannot
    // be created, not even by root.
    std::ofstream(dir.path() / "file") << "x";
    std::string error;
    EXPECT_FALSE(platform::Documents(dir.path() / "file" / "docs").prepare(&error));
    EXPECT_FALSE(error.empty());
    if (geteuid() != 0) {  // root writes anywhere
        fs::create_directories(dir.path() / "ro");
        // The folder exists but may not be written to, so prepare() has to test for more than its
        // presence.
        fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(platform::Documents(dir.path() / "ro").prepare(&error));
    }
}

TEST(LoadSave, MissingAndUnreadableFilesGiveNothingAndSayWhy) {
    test::TempDir dir;
    platform::Documents docs(dir.path());
    platform::Services s;
    s.documents = &docs;
    // LoadSave takes no folder as a parameter: it finds the documents through the installed
    // services, so they must be in place before the first call.
    platform::installServices(s);
    PrintCollector out;
    EXPECT_FALSE(LoadSave::loadTable("none.json").has_value());
    EXPECT_TRUE(out.has("none.json does not exist"));
    // The text breaks off inside a string, which makes the secret the last thing the parser read
    // and the likeliest part for its message to quote.
    docs.write("bad.json", "{\"TAK\": \"SECRET-IN-OLD-FILE");
    EXPECT_FALSE(LoadSave::loadTable("bad.json").has_value());
    EXPECT_TRUE(out.has("bad.json is not readable JSON"));
    // The parser's quote of what it last read never reaches the log: it may be a credential.
    EXPECT_FALSE(out.has("SECRET-IN-OLD-FILE"));
    // The ordered type keeps keys as they were inserted. That is why "b" comes before "a" in the
    // saved text, which is written without spaces.
    nlohmann::ordered_json t = {{"b", 1}, {"a", "x"}, {"site", "1"}};
    ASSERT_TRUE(LoadSave::saveTable(t, "t.json"));
    EXPECT_EQ(docs.read("t.json").value(), R"({"b":1,"a":"x","site":"1"})");
    EXPECT_EQ(LoadSave::loadTable("t.json").value(), t);
    // The services point at the local documents object, so they are taken out before it goes away.
    platform::installServices({});
}

TEST(LoadSave, PublicJsonTestSuiteTextsAreLoadedOrRefusedWithoutACrash) {
    const fs::path suite = test::testdataDir() / "JSONTestSuite" / "test_parsing";
    // The suite is separate test data; without it the test is skipped and does not fail.
    if (!fs::is_directory(suite)) GTEST_SKIP() << "no public test data at " << suite;
    test::TempDir dir;
    platform::Documents docs(dir.path());
    platform::Services s;
    s.documents = &docs;
    platform::installServices(s);
    PrintCollector out;
    int checked = 0;
    for (const auto& e : fs::directory_iterator(suite)) {
        const std::string name = e.path().filename().string();
        // Each text goes in turn under the same name, since the loader reads from the documents
        // folder.
        fs::copy_file(e.path(), dir.path() / "doc.json", fs::copy_options::overwrite_existing);
        auto loaded = LoadSave::loadTable("doc.json");
        // The first letter of a file name in this suite gives the expected result: y must be
        // accepted and n refused. The rest, named with i, may go either way and are run to show
        // that they do no harm.
        if (name[0] == 'y') {
            EXPECT_TRUE(loaded.has_value()) << name;
        }
        if (name[0] == 'n') {
            EXPECT_FALSE(loaded.has_value()) << name;
        }
        // What could be loaded must also be writable again, whichever group it came from; odd
        // strings can pass a parser and still trouble the writer.
        if (loaded) {
            EXPECT_TRUE(LoadSave::saveTable(*loaded, "copy.json")) << name;
        }
        ++checked;
    }
    // Keeps a folder that is nearly empty from passing as a success.
    EXPECT_GT(checked, 300);
    platform::installServices({});
}

TEST(LoadSave, TextsNestedTooDeeplyAreRefusedBeforeTheyAreWalked) {
    struct Case {
        std::string text;
        bool readable;
    };
    // The pair marks the limit exactly: 64 nested arrays are the deepest accepted text and 65 the
    // first refused, though both are valid JSON.
    const std::string deep64 = std::string(64, '[') + std::string(64, ']');
    const std::string deep65 = std::string(65, '[') + std::string(65, ']');
    const Case cases[] = {
        {deep64, true},
        {deep65, false},
        {std::string(100000, '['), false},  // an answer that once crashed Send data
        {R"({"a": [)" + std::string(40000, '{'), false},
        {R"({"msg": ")" + std::string(1000, '[') + R"("})", true},  // brackets inside a text do not count
        {R"({"msg": "\\", "b": [1]})", true},                       // an escaped backslash ends before the quote
    };
    for (const auto& c : cases) {
        std::string error;
        // Some of these texts are up to 100000 characters long, so a failure shows just the first
        // 40.
        EXPECT_EQ(LoadSave::decode(c.text, &error).has_value(), c.readable) << c.text.substr(0, 40);
        if (!c.readable) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(Credentials, TheKeyIsSealedInTheConfigFolderWithPrivateFiles) {
    test::TempDir dir;
    platform::CredentialStore store(dir.path() / "cfg");
    PrintCollector out;
    // Before anything is stored a read gives an empty text, the same answer as for a key that was
    // emptied.
    EXPECT_EQ(store.read("TAK"), "");
    ASSERT_TRUE(store.write("TAK", "TAK-7f3a-secret"));
    EXPECT_EQ(store.read("TAK"), "TAK-7f3a-secret");
    // A second store on the same folder has nothing in memory yet, so this value must come from
    // the files.
    EXPECT_EQ(platform::CredentialStore(dir.path() / "cfg").read("TAK"), "TAK-7f3a-secret");
    // The sealing key and the sealed values are in separate files. Both must be private, and
    // neither may hold the plain text.
    for (const auto& p : {store.keyPath(), store.storePath()}) {
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
        std::ifstream in(p, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content.find("TAK-7f3a-secret"), std::string::npos) << p;
    }
    // Storing an empty text is how a value is cleared; it is accepted like any other write.
    ASSERT_TRUE(store.write("TAK", ""));
    EXPECT_EQ(store.read("TAK"), "");
}

// Whatever a key holds (quotes, backslashes, control characters, letters beyond ASCII), it reads back as it was
// written, beside another value.
TEST(Credentials, EveryKindOfTextReadsBackAsWritten) {
    const std::vector<std::string> values{
        "plain", "a\"b\\c/d", "tab\there\nline", std::string("\x01\x1f ctl"), "\xc3\xbcn\xc3\xaf", "&<z>"};
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        test::TempDir dir;
        platform::CredentialStore store(dir.path() / "cfg");
        ASSERT_TRUE(store.write("TAK", value));
        // Storing the second value must not disturb the first, which is the one checked for its
        // exact text.
        ASSERT_TRUE(store.write("other", "x"));
        // Read through a new object, so that the values have gone through the files and back.
        platform::CredentialStore again(dir.path() / "cfg");
        EXPECT_EQ(again.read("TAK"), value);
        EXPECT_EQ(again.readSecret("TAK").view(), value);
        EXPECT_EQ(again.read("other"), "x");
    }
}

TEST(Credentials, ADamagedStoreOrKeyReadsAsEmptyAndIsLogged) {
    struct Case {
        const char* name;
        void (*damage)(platform::CredentialStore&);
    };
    const Case cases[] = {
        {"flipped byte",
         [](platform::CredentialStore& s) {
             // Opened for reading and writing together, because opening for output alone would
             // empty the file instead of changing one byte of it.
             std::fstream f(s.storePath(), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(30);
             f.put('\x5a');
         }},
        {"truncated", [](platform::CredentialStore& s) { fs::resize_file(s.storePath(), 10); }},
        {"key lost", [](platform::CredentialStore& s) { fs::remove(s.keyPath()); }},
        {"key replaced", [](platform::CredentialStore& s) { std::ofstream(s.keyPath()) << "short"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        platform::CredentialStore store(dir.path());
        ASSERT_TRUE(store.write("TAK", "abc"));
        // The damage is done behind the back of a store that has just written the value. The empty
        // read below thus shows that the files are consulted again and no copy is kept in use.
        c.damage(store);
        // Collecting starts after the write and the damage, so the message found below comes from
        // the read.
        PrintCollector out;
        EXPECT_EQ(store.read("TAK"), "");
        EXPECT_TRUE(out.has("credentials:"));
        // A new value can always be stored again.
        ASSERT_TRUE(store.write("TAK", "def"));
        // The same holds when the key file was removed or replaced: the write has to get a usable
        // key again before it can seal anything.
        EXPECT_EQ(store.read("TAK"), "def");
    }
}

TEST(DeviceInfo, IdentifierPlatformAndDigest) {
    EXPECT_EQ(platform::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(platform::md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    test::TempDir dir;
    // The file ends in a newline, as /etc/machine-id does; the identifier is expected without it.
    std::ofstream(dir.path() / "machine-id") << "abc123\n";
    platform::DeviceInfo::Sources src;
    src.machineIdFile = dir.path() / "machine-id";
    src.configFolder = dir.path() / "cfg";
    src.platformName = "Android";
    platform::DeviceInfo d(src);
    EXPECT_EQ(d.identifier(), "abc123");
    EXPECT_EQ(d.platformName(), "Android");
    EXPECT_FALSE(d.architecture().empty());
    // Without a machine identifier a random one is made once and kept.
    src.machineIdFile = dir.path() / "none";
    src.platformName.clear();
    // Both objects use one config folder. The first identifier() call makes the random value and
    // stores it there, and the second object reads it back, so the two agree.
    platform::DeviceInfo a(src), b(src);
    EXPECT_EQ(a.identifier().size(), 32u);
    EXPECT_EQ(a.identifier(), b.identifier());
    // The name was cleared in the sources, so the platform's own is reported instead of the
    // "Android" set before.
    EXPECT_EQ(a.platformName(), "Linux");
}

// A kept device identifier that is a FIFO or a link is never opened for its content (a FIFO would block the start
// for ever, /dev/zero would be read until memory runs out): it is logged and replaced by a new identifier.
TEST(DeviceInfo, AKeptIdentifierThatIsNoRegularFileIsReplacedWithoutBlocking) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        test::TempDir dir;
        const fs::path file = dir.path() / "cfg" / "device-id";
        fs::create_directories(file.parent_path());
        if (fifo)
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", file);
        // A reader blocked on the FIFO is set free by this writer after five seconds, so that the test ends.
        std::atomic<bool> done{false}, freed{false};
        std::thread unblock([&] {
            // At most 500 naps of 10 ms, which is the five seconds; the flag ends the wait early
            // in the normal case.
            for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) {
                // Opening a FIFO for writing without blocking fails at once when nobody reads it.
                // If a reader is stuck, the open succeeds, and the close then gives that reader
                // its end of file.
                int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                freed = true;
            }
        });
        PrintCollector out;
        platform::DeviceInfo::Sources src;
        src.machineIdFile = dir.path() / "none";
        src.configFolder = file.parent_path();
        const std::string id = platform::DeviceInfo(src).identifier();
        // Set before the join, so the helper thread leaves at its next look instead of using up
        // its five seconds.
        done = true;
        unblock.join();
        EXPECT_FALSE(freed) << "the start waited on the FIFO";
        EXPECT_EQ(id.size(), 32u);
        EXPECT_TRUE(out.has("device-id cannot be read: device-id is not a regular file; a new one is made"));
        // The status is taken without following a link, so a link that was merely pointed
        // elsewhere would not pass as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        // The stored file is one byte longer than the 32 characters of the identifier.
        EXPECT_EQ(test::slurp(file).size(), 33u);
    }
}

TEST(BuildSettings, ReadFromTheFileWithClearErrors) {
    test::TempDir dir;
    const auto f = dir.path() / "b.json";
    std::string error;
    std::ofstream(f) << R"({"productionHost":"p.example","apiKey":"0123456789abcdef0123456789abcdef",
                           "logPassword":42,"supportMailbox":"s@example","caFile":"/ca.pem"})";
    auto s = platform::BuildSettings::load(f, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.host, "p.example");  // the production host unless the build names another
    EXPECT_EQ(s.logPassword, 42);
    EXPECT_EQ(s.caFile, "/ca.pem");

    // Pairs of a text and a part of the message it must produce. Valid JSON of the wrong kind,
    // here an array, is reported in the same words as broken JSON.
    const std::pair<const char*, const char*> bad[] = {
        {"not json {", "is not a JSON object"},
        {"[1,2]", "is not a JSON object"},
        {R"({"productionHost":5,"apiKey":"x","logPassword":"1","supportMailbox":"m"})", "productionHost is not text"},
        {R"({"productionHost":"p","apiKey":"XYZ","logPassword":1,"supportMailbox":"m"})", "apiKey is not 32"},
        {R"({"productionHost":"p","apiKey":"0123456789abcdef0123456789abcdef","supportMailbox":"m"})",
         "logPassword is missing"},
    };
    for (const auto& [text, want] : bad) {
        SCOPED_TRACE(text);
        std::ofstream(f) << text;
        // Emptied for each case, so that a message left by the case before cannot satisfy the
        // check.
        error.clear();
        platform::BuildSettings::load(f, &error);
        EXPECT_NE(error.find(want), std::string::npos) << error;
        // The message may name the setting that is wrong but must not quote its value.
        EXPECT_EQ(error.find("XYZ"), std::string::npos) << "an API key value reached the message";
    }
    error.clear();
    auto none = platform::BuildSettings::load(dir.path() / "missing.json", &error);
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
    // Settings are returned even when the file cannot be read; their fields are then empty, so
    // callers have to look at the error.
    EXPECT_EQ(none.apiKey, "");
    // A path given outright is returned as it is, without a search.
    EXPECT_EQ(platform::BuildSettings::locate("/x/y.json"), fs::path("/x/y.json"));
}

TEST(BuildSettings, TheFirstPlaceFoundWins) {
    test::TempDir dir;
    const std::string good = R"({"productionHost":"p.example","apiKey":"0123456789abcdef0123456789abcdef",
                                 "logPassword":1,"supportMailbox":"m@example"})";
    platform::BuildSettings::Places places;
    places.userFolder = dir.path() / "user";
    places.systemFolder = dir.path() / "etc";
    places.programFolder = dir.path() / "bin";
    for (const auto& d : {places.userFolder, places.systemFolder, places.programFolder}) fs::create_directories(d);
    // Writes a complete settings file. The temporary stream closes at the end of the statement, so
    // the file is on disk before the next search.
    auto put = [&](const fs::path& folder) { std::ofstream(folder / "build-settings.json") << good; };
    // Searches anew on each call, so the checks below see the files and places as they are at that
    // moment.
    auto where = [&] { return platform::BuildSettings::locate(places); };

    EXPECT_EQ(where().place, "beside the program");  // nothing anywhere: the last place is reported
    // The places are filled from the last to the first, so each new file has to win over the ones
    // already there.
    put(places.programFolder);
    EXPECT_EQ(where().file, places.programFolder / "build-settings.json");
    put(places.systemFolder);
    EXPECT_EQ(where().file, places.systemFolder / "build-settings.json");
    // The location carries this mark along, because a link is judged differently in the system
    // folder than elsewhere.
    EXPECT_TRUE(where().systemFolder);
    put(places.userFolder);
    EXPECT_EQ(where().file, places.userFolder / "build-settings.json");
    EXPECT_EQ(where().place, "the user's config folder");
    places.environment = (dir.path() / "env.json").string();
    EXPECT_EQ(where().file, dir.path() / "env.json");  // named, so taken even though it is missing
    // The command line outranks the environment, which is still set at this point.
    places.commandLine = (dir.path() / "cli.json").string();
    EXPECT_EQ(where().place, "named by --build-settings");
    std::string error;
    auto named = platform::BuildSettings::find(places, &error);
    // A file named outright ends the search even when it is missing: the three folders all hold
    // good files by now, and none of them is used.
    EXPECT_FALSE(named.found);
    EXPECT_NE(error.find("cli.json"), std::string::npos) << error;

    // A damaged file found first is reported, never passed over for the next place.
    places.commandLine.clear();
    places.environment.clear();
    std::ofstream(places.userFolder / "build-settings.json") << "{";
    error.clear();
    // The result names the damaged file, although the system and program folders still hold good
    // ones.
    EXPECT_EQ(platform::BuildSettings::find(places, &error).file, places.userFolder / "build-settings.json");
    // The file is a single byte, so the error is at byte 2, where the text ends too early.
    EXPECT_NE(error.find("is not a JSON object: a syntax error at byte 2 (line 1)"), std::string::npos) << error;
    // Every place is named, in order, in what the messages say.
    const std::string all = platform::BuildSettings::describe(places);
    const auto u = all.find("user"), e = all.find("etc"), b = all.find("bin");
    // A text that is not found gives npos, the largest value. The chain of comparisons with the
    // last check therefore also proves that all three are present.
    EXPECT_TRUE(u < e && e < b && b != std::string::npos) << all;
}

TEST(BuildSettings, ALinkIsFollowedOnlyWhereRootMadeItInTheSystemFolder) {
    test::TempDir dir;
    const fs::path real = dir.path() / "site.json";
    std::ofstream(real) << R"({"productionHost":"p.example","apiKey":"0123456789abcdef0123456789abcdef",
                               "logPassword":1,"supportMailbox":"m@example"})";
    // Mode 0640 keeps other users from reading the target, so the check for an empty warning
    // further down is about a file that deserves none.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    for (const char* folder : {"user", "etc"}) fs::create_directories(dir.path() / folder);
    fs::permissions(dir.path() / "etc", fs::perms(0755));
    for (const char* folder : {"user", "etc"}) fs::create_symlink(real, dir.path() / folder / "build-settings.json");
    std::string error;
    // No mark for the system folder is given here, so the link is refused whoever owns it.
    auto user = platform::BuildSettings::load({dir.path() / "user" / "build-settings.json", "user"}, &error);
    EXPECT_FALSE(user.found);
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
    // A link made by an ordinary user belongs to that user, so the rule for root's links can be
    // tried only when the test runs as root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root makes the link of the system folder";
    error.clear();
    // The third field marks the system folder. With it, and with root owning the link in a folder
    // of mode 0755, the link is followed.
    auto system = platform::BuildSettings::load({dir.path() / "etc" / "build-settings.json", "etc", true}, &error);
    EXPECT_TRUE(system.found) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(system.host, "p.example");
    EXPECT_EQ(system.warning, "");  // owner and group only
    // A link in a folder that others may change could be anyone's doing: refused there too.
    fs::permissions(dir.path() / "etc", fs::perms(0777));
    error.clear();
    const platform::BuildSettings::Location open{dir.path() / "etc" / "build-settings.json", "etc", true};
    EXPECT_FALSE(platform::BuildSettings::load(open, &error).found);
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
}

// A file that others could have changed names the host the terminal access key goes to: refused at every place,
// the file named with why, and the later places are not used instead.
TEST(BuildSettings, AFileOrFolderOthersCanWriteIsRefusedAtEveryPlace) {
    test::TempDir dir;
    platform::BuildSettings::Places places;
    places.userFolder = dir.path() / "user";
    places.systemFolder = dir.path() / "etc";
    places.programFolder = dir.path() / "bin";
    for (const auto& d : {places.userFolder, places.systemFolder, places.programFolder}) {
        fs::create_directories(d);
        std::ofstream(d / "build-settings.json") << R"({"productionHost":"p.example","logPassword":1,
            "apiKey":"0123456789abcdef0123456789abcdef","supportMailbox":"m@example"})";
        // Modes are set outright because the umask has a say in what creating a folder or file
        // gives.
        fs::permissions(d, fs::perms(0755));
        fs::permissions(d / "build-settings.json", fs::perms(0640));
    }
    struct Case {
        fs::path folder;
        unsigned folderMode, fileMode;
        const char* why;  // empty: used
    };
    // The folder counts as much as the file, since whoever can write to it can replace the file.
    // The sticky bit in 01777 does not help: others can still add files there. One write bit for
    // others is enough, as in 0757 and 0602.
    const Case cases[] = {
        {places.systemFolder, 0755, 0640, ""},
        {places.systemFolder, 0777, 0640, "which users other than its owner can write (mode 0777)"},
        {places.systemFolder, 01777, 0640, "which users other than its owner can write (mode 1777)"},
        {places.systemFolder, 0755, 0666, "users other than its owner can write"},
        {places.userFolder, 0700, 0600, ""},
        {places.userFolder, 0757, 0600, "which users other than its owner can write (mode 0757)"},
        {places.programFolder, 0755, 0600, ""},
        {places.programFolder, 0755, 0602, "(mode 0602)"},
    };
    for (const auto& c : cases) {
        // The modes appear in decimal in this trace: 0755 is printed as 493.
        SCOPED_TRACE(c.folder.string() + " " + std::to_string(c.folderMode) + " " + std::to_string(c.fileMode));
        // Only the folder of the case holds a file, so it is the one found.
        for (const auto& d : {places.userFolder, places.systemFolder, places.programFolder})
            if (d != c.folder) fs::rename(d / "build-settings.json", d / "aside.json");
        fs::permissions(c.folder, fs::perms(c.folderMode));
        fs::permissions(c.folder / "build-settings.json", fs::perms(c.fileMode));
        std::string error;
        const auto s = platform::BuildSettings::find(places, &error);
        // A refused file is still named in the result, so the caller can tell which one stopped
        // the search.
        EXPECT_EQ(s.file, c.folder / "build-settings.json");
        if (*c.why) {
            EXPECT_FALSE(s.found);
            EXPECT_EQ(s.host, "");
            EXPECT_NE(error.find("build settings " + s.file.string() + " is refused: "), std::string::npos) << error;
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_EQ(error.find("0123456789abcdef"), std::string::npos) << error;
            // The search ended there: the places after it were not tried, and the message says so.
            EXPECT_EQ(error.find("looked for in"), std::string::npos) << error;
            // The program folder is the last place, so when its file is refused there are no later
            // ones for the message to list.
            if (c.folder != places.programFolder) {
                EXPECT_NE(error.find((places.programFolder / "build-settings.json").string() + ") were not tried"),
                          std::string::npos)
                    << error;
            }
        } else {
            EXPECT_TRUE(s.found) << error;
            EXPECT_EQ(error, "");
            EXPECT_EQ(s.host, "p.example");
        }
        // Undoes the case: the folder gets its usual mode back and the files set aside return to
        // their names, so that the next case starts with all three in place.
        fs::permissions(c.folder, fs::perms(0755));
        for (const auto& d : {places.userFolder, places.systemFolder, places.programFolder})
            if (d != c.folder) fs::rename(d / "aside.json", d / "build-settings.json");
    }
}

TEST(BuildSettings, AKeyEveryUserCanReadIsReported) {
    test::TempDir dir;
    const auto f = dir.path() / "b.json";
    std::ofstream(f) << R"({"productionHost":"p.example","apiKey":"0123456789abcdef0123456789abcdef",
                            "logPassword":1,"supportMailbox":"m@example"})";
    // The read bit for others decides. 0640 lets the group read and brings no warning, while 0604
    // shuts the group out and does.
    const std::pair<fs::perms, bool> cases[] = {
        {fs::perms(0600), false}, {fs::perms(0640), false}, {fs::perms(0644), true}, {fs::perms(0604), true}};
    for (const auto& [mode, reported] : cases) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::permissions(f, mode);
        std::string error;
        const auto s = platform::BuildSettings::load(f, &error);
        EXPECT_EQ(!s.warning.empty(), reported) << s.warning;
        // The warning is about the key being readable, so it must not carry the key itself into a
        // log.
        EXPECT_EQ(s.warning.find("0123456789abcdef"), std::string::npos);
        if (reported) {
            EXPECT_NE(s.warning.find("can read them"), std::string::npos) << s.warning;
        }
    }
}

TEST(Mail, WithoutAMailProgramTheMessageGoesToTheOutboxAsMime) {
    test::TempDir dir;
    platform::Documents docs(dir.path());
    platform::ManualClock clock;
    docs.write("log.txt", "line one\nline two\n");
    // The empty last argument stands for a desktop without a mail program, which sends the message
    // to the outbox.
    platform::DesktopMailService mail(docs, clock, "");
    const std::string where =
        mail.compose({"help@example.test", "Subject line", "Device Name: Acme\r\nBcc: evil@x\n", "log.txt"});
    ASSERT_FALSE(where.empty());
    std::ifstream in(where, std::ios::binary);
    std::string m((std::istreambuf_iterator<char>(in)), {});
    // Searching backwards from position 0 can match only at the start, so this says that the
    // message begins with the sender.
    EXPECT_EQ(m.rfind("From: ", 0), 0u);
    // The line breaks on both sides prove that this is a whole header line, ended the way mail
    // requires, and not a piece of another.
    EXPECT_NE(m.find("\r\nTo: help@example.test\r\n"), std::string::npos);
    EXPECT_NE(m.find("\r\nSubject: Subject line\r\n"), std::string::npos);
    EXPECT_NE(m.find("\r\nDate: "), std::string::npos);
    EXPECT_NE(m.find("Content-Type: multipart/mixed; boundary="), std::string::npos);
    EXPECT_NE(m.find("filename=\"log.txt\""), std::string::npos);
    // The attachment's 18 bytes become 24 characters, short enough to stay on one line of a mail,
    // so the encoded text can be looked up in one piece.
    EXPECT_NE(m.find(platform::base64Encode("line one\nline two\n")), std::string::npos);
    // The body is encoded, so nothing in it can become a header.
    EXPECT_EQ(m.find("\r\nBcc:"), std::string::npos);
    // Three bytes make four characters. With two bytes the last character is filled with "=", and
    // with exactly three no filling is needed.
    EXPECT_EQ(platform::base64Encode("Ma"), "TWE=");
    EXPECT_EQ(platform::base64Encode("Man"), "TWFu");
}

namespace {

// Gives the permission bits of the path itself, without following a link. A path that cannot be
// examined gives 0, which matches neither 0600 nor 0700 and so fails the comparison.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

}  // namespace

// A link or a special file under a document's name is never followed or opened for its content: reads, appends and
// the metadata refuse it, saying it is not a regular file, and a FIFO never blocks the caller.
TEST(Documents, LinksAndSpecialFilesAreNeverFollowedOrOpened) {
    // Each case puts something that is not a regular file at the given path. The functions capture
    // nothing, so plain function pointers can hold them.
    struct Case {
        const char* name;
        void (*make)(const fs::path& at, const fs::path& outside);
    };
    const Case cases[] = {
        {"link to a file outside",
         [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }},
        {"link to nowhere", [](const fs::path& at, const fs::path&) { fs::create_symlink("/nonexistent/x", at); }},
        {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directories(at / "inner"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path outside = dir.path() / "outside.txt";
        std::ofstream(outside) << "OUTSIDE-CONTENT";
        platform::Documents docs(dir.path() / "docs");
        ASSERT_TRUE(docs.prepare(nullptr));
        c.make(docs.root() / "ST1798000000.json", outside);

        // A reader blocked on the FIFO would be set free by this writer after five seconds; the read must be
        // refused long before.
        std::atomic<bool> done{false};
        std::thread unblock([&] {
            for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) {
                // Fails at once when no reader has the FIFO open, so the helper thread cannot get
                // stuck itself.
                int fd = ::open((docs.root() / "ST1798000000.json").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        });
        const auto began = std::chrono::steady_clock::now();
        std::string error;
        const auto text = docs.read("ST1798000000.json", &error);
        // Taken before the join, so the time covers the read alone and not the helper thread's
        // nap.
        const auto took = std::chrono::steady_clock::now() - began;
        done = true;
        unblock.join();
        EXPECT_FALSE(text.has_value());
        // Two seconds is well below the five after which the helper would free a blocked reader,
        // so a read that had to be freed fails here.
        EXPECT_LT(took, std::chrono::seconds(2));
        EXPECT_EQ(error, "ST1798000000.json is not a regular file");

        error.clear();
        EXPECT_FALSE(docs.append("ST1798000000.json", "APPENDED", &error));
        EXPECT_EQ(error, "ST1798000000.json is not a regular file");
        // exists() answers for regular files alone, while present() says that something holds the
        // name, even a link that points nowhere.
        EXPECT_FALSE(docs.exists("ST1798000000.json"));
        EXPECT_TRUE(docs.present("ST1798000000.json"));
        EXPECT_FALSE(docs.size("ST1798000000.json").has_value());
        EXPECT_FALSE(docs.modificationTime("ST1798000000.json").has_value());
        // In the case of the link outside, this shows that the append did not reach the file
        // behind it.
        EXPECT_EQ(test::slurp(outside), "OUTSIDE-CONTENT");
    }
}

TEST(Documents, AWriteReplacesALinkItselfAndNeverWritesThroughIt) {
    test::TempDir dir;
    const fs::path outside = dir.path() / "outside.txt";
    std::ofstream(outside) << "OUTSIDE-CONTENT";
    platform::Documents docs(dir.path() / "docs");
    ASSERT_TRUE(docs.prepare(nullptr));
    fs::create_symlink(outside, docs.root() / "configOptions.json");
    // The new text arrives by a rename onto the name, which replaces the link and leaves its
    // target alone.
    ASSERT_TRUE(docs.write("configOptions.json", "{}"));
    EXPECT_FALSE(fs::is_symlink(docs.root() / "configOptions.json"));
    EXPECT_EQ(docs.read("configOptions.json").value(), "{}");
    EXPECT_EQ(test::slurp(outside), "OUTSIDE-CONTENT");

    // A subfolder that is a link is not entered either.
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", docs.root() / "outbox");
    std::string error;
    EXPECT_FALSE(docs.write("outbox/m.eml", "x", &error));
    // The message names the part of the path that was refused, not the whole document name.
    EXPECT_EQ(error, "outbox is not a folder");
    EXPECT_FALSE(docs.read("outbox/m.eml").has_value());
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

// The documents folder, the config folder and what is written in them are the user's alone.
TEST(Documents, FoldersAreMade0700AndFiles0600) {
    test::TempDir dir;
    // Two levels are missing here, so prepare() has to make the parent as well.
    platform::Documents docs(dir.path() / "a" / "docs");
    ASSERT_TRUE(docs.prepare(nullptr));
    EXPECT_EQ(modeOf(docs.root()), 0700u);
    ASSERT_TRUE(docs.write("configOptions.json", "{}"));
    // The append creates a missing file, and it has to give it the same private mode as a write
    // does.
    ASSERT_TRUE(docs.append("brindledebuglog.txt", "line\n"));
    ASSERT_TRUE(docs.write("outbox/m.eml", "x"));
    EXPECT_EQ(modeOf(docs.root() / "configOptions.json"), 0600u);
    EXPECT_EQ(modeOf(docs.root() / "brindledebuglog.txt"), 0600u);
    EXPECT_EQ(modeOf(docs.root() / "outbox"), 0700u);
    EXPECT_EQ(modeOf(docs.root() / "outbox" / "m.eml"), 0600u);
    // A file that was readable by others becomes private with its next write.
    fs::permissions(docs.root() / "configOptions.json",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // A replacing write puts a new file in place of the old, so the mode set above does not carry
    // over.
    ASSERT_TRUE(docs.write("configOptions.json", "{\"site\":1}"));
    EXPECT_EQ(modeOf(docs.root() / "configOptions.json"), 0600u);

    // The config folder, whether the credential store or the device identifier makes it first.
    platform::CredentialStore store(dir.path() / "cfg-store");
    ASSERT_TRUE(store.write("TAK", "x"));
    EXPECT_EQ(modeOf(dir.path() / "cfg-store"), 0700u);
    platform::DeviceInfo::Sources src;
    src.machineIdFile = dir.path() / "no-machine-id";
    src.configFolder = dir.path() / "cfg-device";
    platform::DeviceInfo device(src);
    // Asking for the identifier is what creates the folder and the file in it, so this call comes
    // before the modes are read.
    EXPECT_EQ(device.identifier().size(), 32u);
    EXPECT_EQ(modeOf(dir.path() / "cfg-device"), 0700u);
    EXPECT_EQ(modeOf(dir.path() / "cfg-device" / "device-id"), 0600u);
}

TEST(Documents, OnlyTheTemporaryFilesOfInterruptedWritesAreLeftovers) {
    test::TempDir dir;
    platform::Documents docs(dir.path() / "docs");
    ASSERT_TRUE(docs.prepare(nullptr));
    // The form of a temporary name: a dot, the document's name, ".tmp-" and twelve lower-case
    // hexadecimal digits.
    const std::vector<std::string> leftovers{".PLUs.json.tmp-0123456789ab", ".uploadqueue.json.tmp-ffffffffffff"};
    // Names that come close to that form but miss it in one point, beside ordinary files. Removing
    // one of them would destroy something that is not a leftover.
    const std::vector<std::string> kept{
        "PLUs.json",
        ".PLUs.json.tmp-0123456789AB",   // upper case: not a name the app makes
        ".PLUs.json.tmp-0123456789a",    // eleven digits
        ".PLUs.json.tmp-0123456789abc",  // thirteen
        "PLUs.json.tmp-0123456789ab",    // no leading dot
        "..tmp-0123456789ab",            // no name
        ".notes.txt",
    };
    for (const auto& n : leftovers) std::ofstream(docs.root() / n) << "half a file";
    for (const auto& n : kept) std::ofstream(docs.root() / n) << "kept";
    // Only regular files are removed: a link of that name is left, and so is what it points to.
    std::ofstream(dir.path() / "target") << "target";
    fs::create_symlink(dir.path() / "target", docs.root() / ".SiteList.json.tmp-aaaaaaaaaaaa");
    fs::create_directories(docs.root() / "outbox");
    // The name has the right form but lies in a subfolder, which the clearing does not enter; the
    // exact list compared below would show it otherwise.
    std::ofstream(docs.root() / "outbox" / ".m.eml.tmp-0123456789ab") << "not in the folder itself";

    auto removed = docs.removeLeftoverTemporaries();
    // The order in which a folder is read is not fixed. The expected list is already written in
    // sorted order, so sorting the result is enough to compare them.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, leftovers);
    for (const auto& n : leftovers) EXPECT_FALSE(fs::exists(docs.root() / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(docs.root() / n)) << n;
    EXPECT_TRUE(fs::is_symlink(docs.root() / ".SiteList.json.tmp-aaaaaaaaaaaa"));
    EXPECT_TRUE(fs::exists(dir.path() / "target"));
    // A second pass has nothing left to do, and the link that was kept is not reported as removed.
    EXPECT_TRUE(docs.removeLeftoverTemporaries().empty());
}

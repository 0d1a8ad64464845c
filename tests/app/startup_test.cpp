// The whole application: the real start-up in-process on the manual clock, and the real program started, left
// running and ended by a signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "modules/comms/brComms.h"
#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/keycodes.h"
#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/logging.h"
#include "modules/core/referenceData.h"
#include "modules/core/screenChain.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "modules/dialogs/dialogStackState.h"
#include "platform/os/Credentials.h"
#include "platform/os/MailService.h"
#include "platform/ui/display/DisplayObject.h"
#include "support/LinkedApp.h"
#include "support/Program.h"
#include "support/TestApp.h"
#include "version.h"

namespace fs = std::filesystem;

using test::Program;
using test::slurp;

TEST(Program, StartsLogsAndEndsCleanlyOnSigtermAndSigint) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
            "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
        Program p(
            {"--headless", "--documents", (dir.path() / "docs").string(), "--config", (dir.path() / "cfg").string(),
             "--build-settings", (dir.path() / "build.json").string(), "--until-stopped"},
            dir.path());
        ASSERT_TRUE(p.waitForOutput("start-up complete")) << slurp(p.out) << slurp(p.err);
        EXPECT_EQ(p.stop(sig), 0);
        const std::string log = slurp(dir.path() / "docs" / "brindledebuglog.txt");
        EXPECT_NE(log.find("Brindle " BRINDLE_VERSION " starting"), std::string::npos) << log;
        EXPECT_NE(log.find("upload queue loaded from disk"), std::string::npos);
        EXPECT_NE(log.find("shutting down"), std::string::npos);
        EXPECT_EQ(slurp(p.err), "");
    }
}

// Two apps on one documents folder would write the queue over each other's: the second says which folder is in use,
// ends non-zero and leaves the folder as it was; once the first is gone (even killed), the folder is free again.
TEST(Program, OneAppAtATimeOnADocumentsFolder) {
    test::TempDir dir;
    std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
        "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
    const fs::path docs = dir.path() / "docs";
    auto start = [&](const std::string& name) {
        fs::create_directories(dir.path() / name);
        return std::make_unique<Program>(
            std::vector<std::string>{"--headless", "--documents", docs.string(), "--config",
                                     (dir.path() / "cfg").string(), "--build-settings",
                                     (dir.path() / "build.json").string(), "--until-stopped"},
            dir.path() / name);
    };
    // What the folder holds, each file with its size and modification time.
    auto folder = [&] {
        std::string all;
        for (const auto& e : fs::directory_iterator(docs))
            all += e.path().filename().string() + " " + std::to_string(fs::file_size(e.path())) + " " +
                   std::to_string(fs::last_write_time(e.path()).time_since_epoch().count()) + "\n";
        return all;
    };

    auto first = start("first");
    ASSERT_TRUE(first->waitForOutput("start-up complete")) << slurp(first->out) << slurp(first->err);
    const std::string before = folder();
    auto second = start("second");
    const auto status = second->waitAtMost(10);
    ASSERT_TRUE(status.has_value()) << "the second app runs on the folder the first holds";
    EXPECT_NE(*status, 0);
    EXPECT_EQ(slurp(second->err), "brindle: the documents folder " + docs.string() +
                                      " is in use by another Brindle; one Brindle at a time works in a documents "
                                      "folder\n");
    EXPECT_EQ(slurp(second->out).find("start-up complete"), std::string::npos);
    EXPECT_EQ(folder(), before);

    // A crash leaves no lock behind: the kernel drops it with the process.
    EXPECT_EQ(first->stop(SIGKILL), 128 + SIGKILL);
    auto third = start("third");
    ASSERT_TRUE(third->waitForOutput("start-up complete")) << slurp(third->out) << slurp(third->err);
    EXPECT_EQ(third->stop(), 0);
    EXPECT_EQ(slurp(third->err), "");
}

// A lock file that is no regular file (a link, a folder) cannot be locked: the app says so and starts all the same.
TEST(Startup, ALockFileThatIsNoRegularFileIsReportedAndTheAppStarts) {
    for (const char* kind : {"a link", "a folder"}) {
        SCOPED_TRACE(kind);
        test::TestApp t;
        const fs::path lock = t.docsPath() / "brindle.lock";
        if (std::string(kind) == "a link")
            fs::create_symlink(t.docsPath() / "elsewhere", lock);
        else
            fs::create_directory(lock);
        t.start();
        EXPECT_TRUE(test::TestApp::logContains("WARNING: the documents folder cannot be locked"));
        EXPECT_TRUE(test::TestApp::logContains("start-up complete"));
        EXPECT_FALSE(fs::exists(t.docsPath() / "elsewhere"));
    }
}

TEST(Program, StartsWithoutAUsableDocumentsFolderOrBuildSettingsAndSaysSo) {
    test::TempDir dir;
    std::ofstream(dir.path() / "blocker") << "a file where the folder should be";
    std::ofstream(dir.path() / "build.json") << "{ not json";
    Program p(
        {"--headless", "--documents", (dir.path() / "blocker" / "docs").string(), "--config",
         (dir.path() / "cfg").string(), "--build-settings", (dir.path() / "build.json").string(), "--until-stopped"},
        dir.path());
    ASSERT_TRUE(p.waitForOutput("start-up complete")) << slurp(p.out) << slurp(p.err);
    EXPECT_EQ(p.stop(), 0);
    const std::string out = slurp(p.out), err = slurp(p.err);
    EXPECT_NE(err.find("the documents folder"), std::string::npos) << err;
    EXPECT_NE(out.find("ERROR: the documents folder"), std::string::npos) << out;
    EXPECT_NE(err.find("is not a JSON object"), std::string::npos) << err;
    EXPECT_NE(out.find("ERROR: build settings"), std::string::npos) << out;
}

TEST(Program, RefusesAnUnknownArgument) {
    test::TempDir dir;
    Program p({"--bogus"}, dir.path());
    int status = 0;
    waitpid(p.pid, &status, 0);
    p.pid = -1;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(slurp(p.err).find("unknown argument: --bogus"), std::string::npos);
}

TEST(Startup, RestoresSettingsAndQueueAndSavesTheLogOnItsTimer) {
    test::TestApp t;
    t.writeDoc("configOptions.json", R"({"site": 4})");
    t.writeDoc("uploadqueue.json", R"({"ST": [{"fileName": "ST1.json"}]})");
    auto& a = t.start();
    EXPECT_EQ(settings::record.configOptions["site"], 4);
    EXPECT_EQ(uploadQueue::record.tPendingUploads["ST"].size(), 1u);
    EXPECT_TRUE(test::TestApp::logContains("upload queue loaded from disk"));
    EXPECT_EQ(settings::record.deviceID, platform::md5Hex("0f0e0d0c0b0a09080706050403020100"));
    for (int i = 0; i < 60; ++i) lib::print("line", i);
    a.loop().advance(29999);
    EXPECT_FALSE(t.docExists("brindledebuglog.txt"));
    a.loop().advance(1);
    EXPECT_NE(t.readDoc("brindledebuglog.txt").find("line 59"), std::string::npos);
}

// The terminal access key, the log password and the API key never reach a file of the documents folder, the log,
// or the config folder in the clear: an old settings file hands over its key, the settings are stored, the log is
// saved and e-mailed, and every file the run wrote is searched.
TEST(Security, NoSecretReachesAnyFileOrTheLog) {
    const std::string tak = "TAK-5e3c1f-known-key";
    test::TestApp t;
    t.writeDoc("configOptions.json", R"({"TAK": ")" + tak + R"(", "optionsMenuPassword": 97531})");
    auto& a = t.start();
    EXPECT_EQ(settings::record.tak.view(), tak);
    ASSERT_TRUE(settings::storeData().ok());
    EXPECT_EQ(a.credentials().read("TAK"), tak);
    for (int i = 0; i < 60; ++i) lib::print("filler", i);
    a.loop().advance(logging::debugInterval);
    logging::emailLog();
    logging::flushOnExit();

    ASSERT_TRUE(t.docExists("brindledebuglog.txt"));
    const std::vector<std::string> secrets{tak, std::to_string(test::kTestLogPassword), test::kTestApiKey, "97531"};
    int searched = 0;
    for (const auto& e : fs::recursive_directory_iterator(t.root())) {
        if (!e.is_regular_file() || e.path().filename() == "build-settings.json") continue;
        const std::string content = slurp(e.path());
        ++searched;
        for (const auto& s : secrets) EXPECT_EQ(content.find(s), std::string::npos) << s << " in " << e.path();
    }
    EXPECT_GE(searched, 6);  // settings, queue, log, time stamp, outbox message, credential files
    for (const auto& line : logBuffer::record.PTDEBUGLOG)
        for (const auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
    // After the move the settings file holds no key, and a restart reads it from the credential store.
    EXPECT_EQ(t.readDoc("configOptions.json").find("TAK"), std::string::npos);
}

TEST(Program, RunsAScriptHeadlessAndReportsTheFailingLine) {
    struct Case {
        const char* script;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {"expect-text \"Stock Take\"\ntap \"Order\"\nexpect-text \"View List\"\nscreenshot sub.png\ndump sub.json\n", 0,
         ""},
        {"tap \"Order\"\nexpect-text \"Stock Take\"\n", 1, "s.txt:2: expect-text \"Stock Take\": no visible object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        test::TempDir dir;
        std::ofstream(dir.path() / "s.txt") << c.script;
        std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
            "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
        Program p({"--headless", "--documents", (dir.path() / "docs").string(), "--config",
                   (dir.path() / "cfg").string(), "--build-settings", (dir.path() / "build.json").string(), "--script",
                   (dir.path() / "s.txt").string(), "--screenshots", dir.path().string()},
                  dir.path());
        int status = 0;
        waitpid(p.pid, &status, 0);
        p.pid = -1;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << slurp(p.err);
        EXPECT_NE(slurp(p.err).find(c.err), std::string::npos) << slurp(p.err);
        if (c.status == 0) {
            EXPECT_EQ(slurp(dir.path() / "sub.png").substr(1, 3), "PNG");
            EXPECT_NE(slurp(dir.path() / "sub.json").find("\"text\": \"View List\""), std::string::npos);
        }
    }
}

namespace {

const char* const kBuild = R"({"productionHost":"p.test","apiKey":"0123456789abcdef0123456789abcdef",
                               "logPassword":1,"supportMailbox":"m@test"})";

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Waits for the program to end by itself, at most seconds; its exit status, or -1 when it had to be killed.
int waitOrKill(Program& p, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
            p.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    p.stop(SIGKILL);
    return -1;
}

}  // namespace

// The real program starts through every stored document nested 100,000 deep, a FIFO and a link under job names and
// the temporary file of an interrupted write: the queue file is set aside, the readable job is queued again, the
// rest is refused with a log line each, and the leftover is removed.
TEST(Program, StartsThroughDeepLinkedAndLeftoverFilesAndRecoversTheQueue) {
    test::TempDir dir;
    const fs::path docs = dir.path() / "docs";
    fs::create_directories(docs);
    std::ofstream(dir.path() / "build.json") << kBuild;
    std::ofstream(dir.path() / "outside.json") << R"({"reference": "OUTSIDE-SECRET", "stockItems": []})";
    const std::string deep = nested(100000);
    for (const char* name : {"uploadqueue.json", "configOptions.json", "SiteList.json", "OrderList.json", "PLUs.json",
                             "ST1798000001.json"})
        std::ofstream(docs / name) << deep;
    std::ofstream(docs / "DL1798000002.json") << R"({"reference": "", "dateTime": 1798000002, "stockItems": [],
                                                     "orderID": -1, "dNote": "DN-5"})";
    ASSERT_EQ(mkfifo((docs / "WA1798000003.json").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "outside.json", docs / "PC1798000004.json");
    std::ofstream(docs / ".PLUs.json.tmp-0123456789ab") << std::string(100000, 'x');

    Program p({"--headless", "--documents", docs.string(), "--config", (dir.path() / "cfg").string(),
               "--build-settings", (dir.path() / "build.json").string(), "--until-stopped"},
              dir.path());
    ASSERT_TRUE(p.waitForOutput("start-up complete")) << slurp(p.out) << slurp(p.err);
    EXPECT_EQ(p.stop(), 0);
    const std::string log = slurp(docs / "brindledebuglog.txt");
    for (const char* line : {
             "uploadqueue.json cannot be read; it is kept as uploadqueue.json.damaged-",
             "configOptions.json cannot be read; the default settings are used",
             "SiteList.json is not readable JSON: the text is nested more than 64 levels deep",
             "upload queue: recovered DL1798000002.json from the job files",
             "upload queue: ST1798000001.json is not a readable job",
             "LoadSave: cannot read WA1798000003.json: WA1798000003.json is not a regular file",
             "LoadSave: cannot read PC1798000004.json: PC1798000004.json is not a regular file",
             "removed .PLUs.json.tmp-0123456789ab, left over from an interrupted write",
             "start-up complete",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log.substr(0, 4000);
    EXPECT_FALSE(fs::exists(docs / ".PLUs.json.tmp-0123456789ab"));
    int setAside = 0;
    for (const auto& e : fs::directory_iterator(docs))
        if (e.path().filename().string().rfind("uploadqueue.json.damaged-", 0) == 0) {
            ++setAside;
            EXPECT_EQ(slurp(e.path()), deep);
        }
    EXPECT_EQ(setAside, 1);
    const auto queue = nlohmann::ordered_json::parse(slurp(docs / "uploadqueue.json"));
    EXPECT_EQ(queue["DL"], nlohmann::ordered_json::parse(
                               R"([{"timestamp": 1798000002, "reference": "", "orderID": -1, "dNote": "DN-5",
                                    "site": "1"}])"));
    for (const char* prefix : {"ST", "PC", "OR", "WA"}) EXPECT_TRUE(queue[prefix].empty()) << prefix;
    EXPECT_EQ(log.find("OUTSIDE-SECRET"), std::string::npos);
    EXPECT_EQ(slurp(p.out).find("OUTSIDE-SECRET"), std::string::npos);
}

// The config folder and the build settings are read with the documents folder's care: a FIFO (which would hold
// every start in open() for ever), a link to /dev/zero (which would be read until memory runs out) or a file far
// too large under the name of the credential store, its key or the build settings is refused with a log line, and
// the program starts as it does when that file is damaged.
TEST(Program, StartsThroughAFifoALinkOrAHugeFileInTheConfigFolderOrAsBuildSettings) {
    enum class Make { Fifo, LinkToZero, Huge };
    struct Case {
        const char* file;  // under the test's folder
        Make make;
        const char* line;
    } const cases[] = {
        {"cfg/credentials.key", Make::Fifo, "credentials.key is not a regular file"},
        {"cfg/credentials.key", Make::LinkToZero, "credentials.key is not a regular file"},
        {"cfg/credentials.sealed", Make::Fifo, "credentials.sealed is not a regular file"},
        {"cfg/credentials.sealed", Make::LinkToZero, "credentials.sealed is not a regular file"},
        {"cfg/credentials.sealed", Make::Huge, "the file is larger than 1048576 bytes"},
        {"build.json", Make::Fifo, "build.json is not a regular file"},
        {"build.json", Make::LinkToZero, "build.json is not a regular file"},
        {"build.json", Make::Huge, "the file is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(static_cast<int>(c.make)));
        test::TempDir dir;
        fs::create_directories(dir.path() / "cfg");
        std::ofstream(dir.path() / "build.json") << kBuild;
        // A store and a key that are there, so that both are read at start-up.
        std::ofstream(dir.path() / "cfg" / "credentials.sealed") << std::string(100, 's');
        std::ofstream(dir.path() / "cfg" / "credentials.key") << std::string(32, 'k');
        const fs::path at = dir.path() / c.file;
        fs::remove(at);
        switch (c.make) {
            case Make::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
            case Make::LinkToZero: fs::create_symlink("/dev/zero", at); break;
            case Make::Huge:
                std::ofstream(at) << "{";
                fs::resize_file(at, std::uintmax_t{64} << 20);  // sparse: costs the disk nothing
                break;
        }
        Program p(
            {"--headless", "--documents", (dir.path() / "docs").string(), "--config", (dir.path() / "cfg").string(),
             "--build-settings", (dir.path() / "build.json").string(), "--until-stopped"},
            dir.path());
        const bool started = p.waitForOutput("start-up complete", 10);
        if (!started) p.stop(SIGKILL);
        ASSERT_TRUE(started) << slurp(p.out) << slurp(p.err);
        EXPECT_EQ(p.stop(), 0);
        const std::string out = slurp(p.out) + slurp(p.err);
        EXPECT_NE(out.find(c.line), std::string::npos) << out.substr(0, 4000);
    }
}

// Send data with a queue whose job files are a link to a file outside the folder and a FIFO: neither is opened
// (a FIFO would hold the event thread in open() for ever) nor posted; the link's target is left as it was.
TEST(Program, AnUploadNeverFollowsALinkNorWaitsOnAFifo) {
    test::TempDir dir;
    const fs::path docs = dir.path() / "docs";
    fs::create_directories(docs);
    std::ofstream(dir.path() / "build.json") << kBuild;
    const std::string outside = R"({"reference": "OUTSIDE-SECRET", "stockItems": []})";
    std::ofstream(dir.path() / "outside.json") << outside;
    std::ofstream(docs / "uploadqueue.json")
        << R"({"ST": [{"timestamp": 1798000001, "site": 1}], "WA": [{"timestamp": 1798000003, "site": 1}]})";
    fs::create_symlink(dir.path() / "outside.json", docs / "ST1798000001.json");
    ASSERT_EQ(mkfifo((docs / "WA1798000003.json").c_str(), 0600), 0);
    std::ofstream(dir.path() / "s.txt") << "tap \"Communications\"\n"
                                           "tap \"Send data\"\n"
                                           "wait 100\n"
                                           "wait 100\n"
                                           "expect-log \"ST1798000001.json is not a regular file\"\n"
                                           "expect-log \"WA1798000003.json is not a regular file\"\n"
                                           "expect-log-count 0 \"/stock/StockTake\"\n"
                                           "expect-log-count 0 \"/stock/Wastage\"\n";
    Program p({"--headless", "--documents", docs.string(), "--config", (dir.path() / "cfg").string(),
               "--build-settings", (dir.path() / "build.json").string(), "--script", (dir.path() / "s.txt").string()},
              dir.path());
    EXPECT_EQ(waitOrKill(p, 20), 0) << slurp(p.err) << slurp(p.out).substr(0, 4000);
    EXPECT_EQ(slurp(dir.path() / "outside.json"), outside);
    EXPECT_EQ(slurp(p.out).find("OUTSIDE-SECRET"), std::string::npos);
}

// The diagnostics log linked to a file outside: the link is replaced by a log of the app's own, the file outside
// is neither appended to nor e-mailed.
TEST(Security, TheDiagnosticsLogIsNeverWrittenOrMailedThroughALink) {
    test::TestApp t;
    const fs::path outside = t.root() / "outside.txt";
    std::ofstream(outside) << "OUTSIDE-SECRET\n";
    fs::create_symlink(outside, t.docsPath() / "brindledebuglog.txt");
    auto& a = t.start();
    for (int i = 0; i < 60; ++i) lib::print("filler", i);
    a.loop().advance(logging::debugInterval);
    logging::emailLog();
    logging::flushOnExit();
    EXPECT_EQ(slurp(outside), "OUTSIDE-SECRET\n");
    EXPECT_FALSE(fs::is_symlink(t.docsPath() / "brindledebuglog.txt"));
    EXPECT_NE(t.readDoc("brindledebuglog.txt").find("filler 59"), std::string::npos);
    EXPECT_NE(t.readDoc("brindledebuglog.txt").find("brindledebuglog.txt is not a regular file"), std::string::npos);
    int messages = 0;
    for (const auto& e : fs::directory_iterator(t.docsPath() / "outbox")) {
        ++messages;
        const std::string m = slurp(e.path());
        EXPECT_EQ(m.find(platform::base64Encode("OUTSIDE-SECRET")), std::string::npos);
        EXPECT_EQ(m.find("OUTSIDE-SECRET"), std::string::npos);
    }
    EXPECT_EQ(messages, 1);
}

// A script in the middle of a long sleep or await-text ends at once on SIGTERM or SIGINT, cleanly, and says where.
TEST(Program, AScriptEndsOnASignalInTheMiddleOfASleep) {
    struct Case {
        const char* line;
        int sig;
    };
    for (const Case c : {Case{"sleep 120000", SIGTERM}, Case{"await-text \"Never shown\" 120000", SIGTERM},
                         Case{"sleep 120000", SIGINT}}) {
        SCOPED_TRACE(c.line);
        test::TempDir dir;
        std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
            "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
        std::ofstream(dir.path() / "long.script") << "expect-text \"Stock Take\"\n"
                                                  << c.line << "\nexpect-text \"Stock Take\"\n";
        Program p({"--headless", "--documents", (dir.path() / "docs").string(), "--config",
                   (dir.path() / "cfg").string(), "--build-settings", (dir.path() / "build.json").string(), "--script",
                   (dir.path() / "long.script").string()},
                  dir.path());
        ASSERT_TRUE(p.waitForOutput("start-up complete")) << slurp(p.out) << slurp(p.err);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the long line
        ::kill(p.pid, c.sig);
        const auto status = p.waitAtMost(20);
        ASSERT_TRUE(status.has_value()) << "still running 20 s after the signal";
        EXPECT_EQ(*status, 1);
        const std::string err = slurp(p.err);
        EXPECT_NE(err.find("long.script:2: "), std::string::npos) << err;
        EXPECT_NE(err.find("stopped by a signal"), std::string::npos) << err;
        EXPECT_NE(slurp(dir.path() / "docs" / "brindledebuglog.txt").find("shutting down"), std::string::npos);
    }
}

// A network scanner's ESC, BEL and NUL bytes reach neither the console nor the log file as they are: both show them
// escaped, on the one line that logs the scan.
TEST(Program, AScannersControlBytesAreEscapedOnTheConsoleAndInTheLog) {
    test::TempDir dir;
    int port = 0;
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
        ::close(s);
    }
    std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
        "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
    fs::create_directories(dir.path() / "docs");
    std::ofstream(dir.path() / "docs" / "configOptions.json")
        << R"({"enableTCPScanner": true, "tcpScanerPort": )" << port << "}";
    // 0x9b alone is an 8-bit control sequence introducer to a terminal, and no UTF-8.
    const std::string escaped = R"(tcp scanner said: 50\x1b[2J\x07\x0012\x9b2J)";
    std::ofstream(dir.path() / "scan.script", std::ios::trunc) << "sleep 2500\nexpect-log \""
                                                               << R"(tcp scanner said: 50\\x1b[2J\\x07\\x0012\\x9b2J)"
                                                               << "\"\n";
    Program p(
        {"--headless", "--documents", (dir.path() / "docs").string(), "--config", (dir.path() / "cfg").string(),
         "--build-settings", (dir.path() / "build.json").string(), "--script", (dir.path() / "scan.script").string()},
        dir.path());
    ASSERT_TRUE(p.waitForOutput("network scanner: listening")) << slurp(p.out) << slurp(p.err);
    {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string code(
            "50\x1b[2J\x07\0"
            "12\x9b"
            "2J\n",
            14);
        ASSERT_EQ(::send(c, code.data(), code.size(), MSG_NOSIGNAL), static_cast<ssize_t>(code.size()));
        ::close(c);
    }
    const auto status = p.waitAtMost(30);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << slurp(p.err);
    const std::string console = slurp(p.out);
    const std::string log = slurp(dir.path() / "docs" / "brindledebuglog.txt");
    for (const std::string* text : {&console, &log}) {
        SCOPED_TRACE(text == &console ? "console" : "log file");
        EXPECT_NE(text->find(escaped), std::string::npos);
        EXPECT_EQ(text->find('\x1b'), std::string::npos);
        EXPECT_EQ(text->find('\x07'), std::string::npos);
        EXPECT_EQ(text->find('\0'), std::string::npos);
        EXPECT_EQ(text->find('\x9b'), std::string::npos);
    }
}

// A stored document of gigabytes is not read at all: a queue file too large to be one is set aside (its jobs come
// back from their files) and the settings keep their defaults, rather than the app running out of memory at every
// start.
TEST(Startup, ADocumentTooLargeToBeOneIsNotReadAndTheQueueIsSetAside) {
    test::TestApp t;
    t.writeDoc("ST1798000000.json", R"({"reference": "R", "dateTime": 1798000000, "stockItems": [], "orderID": -1})");
    t.writeDoc("uploadqueue.json", "{}");
    t.writeDoc("configOptions.json", "{}");
    for (const char* name : {"uploadqueue.json", "configOptions.json"})
        fs::resize_file(t.docsPath() / name, std::uint64_t{3} << 30);  // sparse: 3 GB that take no disk
    t.start();
    EXPECT_TRUE(test::TestApp::logContains("the file is larger than"));
    EXPECT_TRUE(test::TestApp::logContains("upload queue: recovered ST1798000000.json from the job files"));
    ASSERT_EQ(uploadQueue::record.tPendingUploads["ST"].size(), 1u);
    EXPECT_EQ(settings::record.configOptions["site"], "1");
    bool setAside = false;
    for (const auto& e : fs::directory_iterator(t.docsPath()))
        setAside = setAside || e.path().filename().string().rfind("uploadqueue.json.damaged-", 0) == 0;
    EXPECT_TRUE(setAside);
}

// The display tree's default anchor and the key table are the application's as well: the top-left corner its start-up
// chose and the platform's key table are gone once it has ended, and the next application chooses them again.
TEST(Startup, TheDefaultAnchorAndTheKeyTableEndWithTheApplication) {
    using platform::display::Anchor;
    for (int round = 0; round < 2; ++round) {
        {
            test::TestApp t;
            t.driver();
            ASSERT_EQ(platform::display::defaultAnchor(), Anchor::TopLeft);
            ASSERT_NE(g_keycodes, nullptr);
        }
        EXPECT_EQ(platform::display::defaultAnchor(), Anchor::Centre);
        EXPECT_EQ(g_keycodes, nullptr);
    }
}

// The modules' state is the application's: a second application in the same process starts from fresh state, and
// nothing of the first is left once it has ended.
TEST(Startup, NothingOfAnApplicationOutlivesItAndTheNextStartsAfresh) {
    {
        test::TestApp t;
        t.writeDoc("configOptions.json", R"({"site": 7})");
        t.writeDoc("PLUs.json", R"({"products": [{"plu": 101, "randomcode": "5012345678900", "name": "A"}]})");
        t.driver();
        ASSERT_EQ(settings::record.configOptions["site"], 7);
        ASSERT_NE(g_tPLUs, nullptr);
        ASSERT_NE(g_keycodes, nullptr);
        screenChain::record.sceneChain.push_back({"mainMenu", nlohmann::ordered_json::object()});
        comms::addMessage("a message of the first application");
        g_NumberListener = {"firstAppsListener", [](const std::string&) {}};
        ASSERT_FALSE(logBuffer::record.PTDEBUGLOG.empty());
    }
    EXPECT_TRUE(settings::record.configOptions.is_null());
    EXPECT_TRUE(uploadQueue::record.tPendingUploads.is_null());
    EXPECT_EQ(g_tPLUs, nullptr);
    EXPECT_FALSE(brLib::findPLU(std::string("5012345678900")).has_value());
    EXPECT_EQ(g_keycodes, nullptr);
    EXPECT_TRUE(screenChain::record.sceneChain.empty());
    EXPECT_TRUE(dialogStack::record.currentDialogs.empty());
    EXPECT_TRUE(comms::messages().empty());
    EXPECT_EQ(g_NumberListener.name, "");
    EXPECT_TRUE(logBuffer::record.PTDEBUGLOG.empty());
    lib::print("printed after the application ended");
    EXPECT_TRUE(logBuffer::record.PTDEBUGLOG.empty()) << "the log capture outlived its application";

    test::TestApp second;
    second.driver();
    EXPECT_EQ(settings::record.configOptions["site"], "1");
    EXPECT_EQ(g_tPLUs, nullptr);
    EXPECT_TRUE(comms::messages().empty());
    EXPECT_NE(g_NumberListener.name, "firstAppsListener");
    EXPECT_TRUE(test::TestApp::logContains("start-up complete"));
    EXPECT_FALSE(test::TestApp::logContains("printed after the application ended"));
}

// Each record of the shared state goes with its application, whatever the application left in it, and the next
// application makes it afresh.
TEST(Startup, EveryRecordOfTheSharedStateEndsWithItsApplication) {
    using namespace Enums;
    const nlohmann::ordered_json leftOver{{"left", "over"}};
    {
        test::TestApp t;
        t.driver();
        ASSERT_EQ(theme::record.toolbarButtonFont, "DejaVu Sans");
        ASSERT_EQ(jobKinds::record.filePrefix[JobTypes::Order], "OR");
        ASSERT_EQ(referenceData::record.dataFileName[GetData::PLUs], "PLUs.json");
        ASSERT_TRUE(dialogStack::record.dialogWidth.has_value());
        theme::record.xMargins = 99;
        theme::record.toolbarButtonFont = "left over";
        jobKinds::record.maxThingSize[JobTypes::Order] = 1;
        referenceData::record.data[GetData::Suppliers] = leftOver;
        settings::record.cameraOptions["strings"]["title"] = "left over";
        uploadQueue::record.tPendingUploads["OR"].push_back(leftOver);
    }
    EXPECT_EQ(theme::record.toolbarButtonFont, "");
    EXPECT_EQ(theme::record.xMargins, 5);
    EXPECT_TRUE(jobKinds::record.filePrefix.empty());
    EXPECT_TRUE(jobKinds::record.maxThingSize.empty());
    EXPECT_TRUE(referenceData::record.dataFileName.empty());
    EXPECT_TRUE(referenceData::record.data.empty());
    EXPECT_TRUE(settings::record.cameraOptions.is_null());
    EXPECT_TRUE(settings::record.host.empty());
    EXPECT_FALSE(dialogStack::record.dialogWidth.has_value());
    EXPECT_TRUE(uploadQueue::record.tPendingUploads.is_null());

    test::TestApp second;
    second.driver();
    EXPECT_EQ(theme::record.toolbarButtonFont, "DejaVu Sans");
    EXPECT_EQ(theme::record.xMargins, 5);
    EXPECT_EQ(jobKinds::record.maxThingSize[JobTypes::Order], 500);
    EXPECT_NE(referenceData::record.data[GetData::Suppliers], std::optional<nlohmann::ordered_json>(leftOver));
    EXPECT_EQ(settings::record.cameraOptions["strings"]["title"], "Barcode Scanner");
    EXPECT_EQ(uploadQueue::record.tPendingUploads["OR"], nlohmann::ordered_json::array());
}

namespace {

std::string randomHex(std::size_t n) {
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    std::string out;
    while (out.size() < n) out += "0123456789abcdef"[static_cast<unsigned char>(urandom.get()) & 15];
    return out;
}

}  // namespace

// The terminal access key and the API key never lie in a core dump of the running program, not even after a Get
// data has carried them to the back office: they are held in memory that dumps leave out.
TEST(Security, NeitherKeyIsInACoreDump) {
    const std::string pattern = slurp("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
        GTEST_SKIP() << "core dumps are not written into the working folder here (core_pattern " << pattern << ")";
    const std::string apiKey = randomHex(32), tak = "TAK-" + randomHex(24);
    test::BackOfficeSim sim(test::demoData(), apiKey, tak);
    ASSERT_TRUE(sim.ok());
    test::TempDir dir;
    const fs::path build = dir.path() / "build.json", cores = dir.path() / "cores", shots = dir.path() / "shots";
    fs::create_directories(cores);
    std::ofstream(build) << nlohmann::json{
        {"productionHost", test::kTestProductionHost},
        {"host", sim.host()},
        {"apiKey", apiKey},
        {"logPassword", 1},
        {"supportMailbox", "m@test"},
        {"caFile",
         sim.caFile().string()}}.dump();
    ASSERT_TRUE(platform::CredentialStore(dir.path() / "cfg").write("TAK", tak));
    // Get data, a stock take sent, Add Device and the settings stored on leaving the options: every way the keys
    // take, to the back office and to the credential store.
    std::ofstream(dir.path() / "get.script")
        << "tap \"Communications\"\ntap \"Get data\"\nawait-log 1 \"disabling swirly thing\" 30000\nkeyname back\n"
           "tap \"Stock Take\"\ntap \"Stock Take\"\ntype \"aisle3\"\nkey 13\ntype \"5012345000107\"\nkey 13\n"
           "tap \"Done\"\nkeyname back\ntap \"Communications\"\ntap \"Send data\"\n"
           "await-log 2 \"disabling swirly thing\" 30000\nkeyname back\ntap \"Options\"\ntap \"Add Device\"\n"
           "await-text \"Device Added\" 30000\nkeyname back\nexpect-text \"Stock Take\"\ndump ready.json\n"
           "await-text \"nothing shows this\" 60000\n";
    // The program in a folder of its own, allowed to dump its core there.
    Program p(
        {"-c", "cd \"$0\" || exit 126; ulimit -c unlimited 2>/dev/null || ulimit -c \"$(ulimit -H -c)\"; exec \"$@\"",
         cores.string(), BRINDLE_EXECUTABLE, "--headless", "--documents", (dir.path() / "docs").string(), "--config",
         (dir.path() / "cfg").string(), "--build-settings", build.string(), "--script",
         (dir.path() / "get.script").string(), "--screenshots", shots.string()},
        dir.path(), "/bin/sh");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(shots / "ready.json") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(shots / "ready.json")) << slurp(p.err);
    // The keys went to the back office.
    ASSERT_TRUE(fs::exists(dir.path() / "docs" / "SiteList.json"));
    std::string endpoints;
    for (const auto& f : sim.recorded()) endpoints += f.filename().string() + " ";
    EXPECT_NE(endpoints.find("stock_StockTake"), std::string::npos) << endpoints;
    EXPECT_NE(endpoints.find("auth_enable_device"), std::string::npos) << endpoints;
    EXPECT_EQ(p.stop(SIGABRT), 128 + SIGABRT);
    fs::path core;
    for (const auto& e : fs::directory_iterator(cores))
        if (e.path().filename().string().rfind("core", 0) == 0) core = e.path();
    if (core.empty()) GTEST_SKIP() << "no core dump was written (core_pattern " << pattern << ")";
    const std::string dumped = slurp(core);
    EXPECT_GT(dumped.size(), 1000000u);
    // Where a key lies, by what stands around it (the key itself left out).
    auto places = [&](const std::string& key) {
        std::string out;
        for (auto at = dumped.find(key); at != std::string::npos; at = dumped.find(key, at + 1)) {
            auto shown = [&](std::size_t from, std::size_t n) {
                std::string t = dumped.substr(from, n);
                for (char& c : t)
                    if (c < 0x20 || c > 0x7e) c = '.';
                return t;
            };
            const std::size_t before = std::min<std::size_t>(at, 48);
            out += "\n  [" + shown(at - before, before) + "]KEY[" + shown(at + key.size(), 48) + "]";
        }
        return out;
    };
    EXPECT_EQ(dumped.find(apiKey), std::string::npos) << "the API key is in the core dump at" << places(apiKey);
    EXPECT_EQ(dumped.find(tak), std::string::npos) << "the terminal access key is in the core dump at" << places(tak);
}

// The whole application: the real start-up in-process on the manual clock, and the real program started, left
// running and ended by a signal.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "modules/globalsettings.h"
#include "modules/lib.h"
#include "modules/logging.h"
#include "support/Program.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;

using test::Program;
using test::slurp;

TEST(Program, StartsLogsAndEndsCleanlyOnSigtermAndSigint) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        std::ofstream(dir.path() / "build.json") << R"({"productionHost":"p.test","apiKey":
            "0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"})";
        Program p({"--headless", "--documents", (dir.path() / "docs").string(), "--config", (dir.path() / "cfg").string(),
                   "--build-settings", (dir.path() / "build.json").string()},
                  dir.path());
        ASSERT_TRUE(p.waitForOutput("start-up complete")) << slurp(p.out) << slurp(p.err);
        EXPECT_EQ(p.stop(sig), 0);
        const std::string log = slurp(dir.path() / "docs" / "brindledebuglog.txt");
        EXPECT_NE(log.find("Brindle 1.192 starting"), std::string::npos) << log;
        EXPECT_NE(log.find("upload queue loaded from disk"), std::string::npos);
        EXPECT_NE(log.find("shutting down"), std::string::npos);
        EXPECT_EQ(slurp(p.err), "");
    }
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
        Program p({"--headless", "--documents", (dir.path() / "docs").string(), "--config", (dir.path() / "cfg").string(),
                   "--build-settings", (dir.path() / "build.json").string(), "--script",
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
    const std::string escaped = R"(tcp scanner said: 50\x1b[2J\x07\x0012)";
    std::ofstream(dir.path() / "scan.script", std::ios::trunc)
        << "sleep 2500\nexpect-log \"" << R"(tcp scanner said: 50\\x1b[2J\\x07\\x0012)" << "\"\n";
    Program p({"--headless", "--documents", (dir.path() / "docs").string(), "--config", (dir.path() / "cfg").string(),
               "--build-settings", (dir.path() / "build.json").string(), "--script",
               (dir.path() / "scan.script").string()},
              dir.path());
    ASSERT_TRUE(p.waitForOutput("network scanner: listening")) << slurp(p.out) << slurp(p.err);
    {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string code("50\x1b[2J\x07\0" "12\n", 11);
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
    }
}

TEST(Program, StartsWithoutAUsableDocumentsFolderOrBuildSettingsAndSaysSo) {
    test::TempDir dir;
    std::ofstream(dir.path() / "blocker") << "a file where the folder should be";
    std::ofstream(dir.path() / "build.json") << "{ not json";
    Program p({"--headless", "--documents", (dir.path() / "blocker" / "docs").string(), "--config", (dir.path() / "cfg").string(),
               "--build-settings", (dir.path() / "build.json").string()},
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
    EXPECT_EQ(Globals::configOptions["site"], 4);
    EXPECT_EQ(Globals::tPendingUploads["ST"].size(), 1u);
    EXPECT_TRUE(test::TestApp::logContains("upload queue loaded from disk"));
    EXPECT_EQ(Globals::deviceID, platform::md5Hex("0f0e0d0c0b0a09080706050403020100"));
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
    EXPECT_EQ(Globals::configOptions["TAK"], tak);
    Globals::storeData();
    EXPECT_EQ(a.credentials().read("TAK"), tak);
    for (int i = 0; i < 60; ++i) lib::print("filler", i);
    a.loop().advance(Globals::debugInterval);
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
    for (const auto& line : Globals::PTDEBUGLOG)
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
        Program p({"--headless", "--documents", (dir.path() / "docs").string(), "--config", (dir.path() / "cfg").string(),
                   "--build-settings", (dir.path() / "build.json").string(), "--script", (dir.path() / "s.txt").string(),
                   "--screenshots", dir.path().string()},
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

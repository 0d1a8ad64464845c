// The diagnostics log: the captured line format, the table dump, the entry and exit lines, the 50-line threshold,
// both rotation rules at their boundaries, and the log e-mail.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "modules/globalsettings.h"
#include "modules/lib.h"
#include "modules/logging.h"
#include "platform/MailService.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;

namespace {

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        app = &t.start();
        Globals::PTDEBUGLOG.clear();
    }

    // The time stamp of every line printed now: the manual clock starts at 1798000000.
    std::string stamp() const { return platform::formatLocalTime(app->clock().unixSeconds()); }

    void fillBuffer(std::size_t lines) {
        Globals::PTDEBUGLOG.clear();
        for (std::size_t i = 0; i < lines; ++i) lib::print("filler", static_cast<int>(i));
    }

    void setLogAge(std::int64_t secondsAgo) {
        const std::int64_t when = app->clock().unixSeconds() - secondsAgo;
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (t.docsPath() / "brindledebuglog.txt").c_str(), times, 0), 0);
    }

    test::TestApp t;
    app::Application* app = nullptr;
};

}  // namespace

TEST_F(Log, LinesAreTimeStampedWithEachValueInItsTextForm) {
    EXPECT_EQ(stamp(), "12/23/26 04:26:40");
    lib::print("key pressed");
    lib::print();
    lib::print("n", 42, 2.5, 1.0 / 3, 100.0, 1e15, -0.0, true, false, nullptr, std::optional<int>());
    lib::print(nlohmann::ordered_json{{"a", 1}});
    ASSERT_EQ(Globals::PTDEBUGLOG.size(), 4u);
    EXPECT_EQ(Globals::PTDEBUGLOG[0], "12/23/26 04:26:40      key pressed");  // six spaces
    EXPECT_EQ(Globals::PTDEBUGLOG[1], "12/23/26 04:26:40     ");
    EXPECT_EQ(Globals::PTDEBUGLOG[2],
              "12/23/26 04:26:40      n 42 2.5 0.33333333333333 100 1e+15 0 true false nil nil");
    EXPECT_EQ(Globals::PTDEBUGLOG[3].rfind("12/23/26 04:26:40      table: 0x", 0), 0u);

    app->loop().advance(61000);  // the stamp follows the clock
    lib::print("later");
    EXPECT_EQ(Globals::PTDEBUGLOG.back(), "12/23/26 04:27:41      later");

    lib::appDebug(false);  // with the switch off nothing is kept
    lib::print("unseen");
    lib::appDebug(true);
    EXPECT_FALSE(test::TestApp::logContains("unseen"));
}

TEST_F(Log, EntryAndExitLines) {
    lib::enterFunction("onSystemEvent");
    lib::exitFunction("onSystemEvent");
    lib::enterFunction();
    lib::enterFunction("addDialog", "DIALOGS");
    lib::exitFunction("reIndexPLUs", "BRLIB");
    const std::vector<std::string> want{">> Entering: onSystemEvent", "<< Exiting:  onSystemEvent",
                                        ">> Entering: UNDEFINED", ">> Entering: addDialog - (DIALOGS)",
                                        "<< Exiting:  reIndexPLUs - (BRLIB)"};
    ASSERT_EQ(Globals::PTDEBUGLOG.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Globals::PTDEBUGLOG[i], stamp() + "      " + want[i]);
}

TEST_F(Log, TableDumpIndentsNestedRecordsAndStarsOneMetAgain) {
    auto root = lib::Table::make();
    auto opts = lib::Table::make();
    opts->set("params", std::string("x"));
    root->set("name", std::string("subMenu"));
    root->set("n", 3LL);
    root->set("options", opts);
    root->set("self", root);
    lib::print_r(root);
    const std::string R = platform::identify(root.get()), O = platform::identify(opts.get());
    const std::vector<std::string> want{
        R + " {",
        "  [name] => \"subMenu\"",
        "  [n] => 3",
        "  [options] => " + R + " {",
        "                 [params] => \"x\"",
        "               }",
        "  [self] => " + R + " {",
        "              *" + R,
        "            }",
        "}",
        "",
    };
    ASSERT_EQ(Globals::PTDEBUGLOG.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string prefix = stamp() + (want[i].empty() ? "     " : "      ");
        EXPECT_EQ(Globals::PTDEBUGLOG[i], prefix + want[i]) << i;
    }
    (void)O;
    Globals::PTDEBUGLOG.clear();
    lib::print_r(lib::Value(std::string("plain")));
    ASSERT_EQ(Globals::PTDEBUGLOG.size(), 2u);
    EXPECT_EQ(Globals::PTDEBUGLOG[0], stamp() + "        plain");
    root->entries.clear();  // break the cycle so the records go
}

TEST_F(Log, SavedOnlyAboveFiftyLinesAndAFirstSaveStartsWithItsCreationTime) {
    fillBuffer(50);
    logging::saveLog();
    EXPECT_FALSE(t.docExists("brindledebuglog.txt"));
    EXPECT_EQ(Globals::PTDEBUGLOG.size(), 50u);

    fillBuffer(51);
    logging::saveLog();
    const std::string file = t.readDoc("brindledebuglog.txt");
    const std::string now = std::to_string(app->clock().unixSeconds());
    EXPECT_EQ(file.rfind(now + "\n" + stamp() + "      filler 0\n", 0), 0u) << file.substr(0, 120);
    EXPECT_NE(file.find("filler 50\n"), std::string::npos);
    // The lines of the check itself go out with the buffer.
    EXPECT_NE(file.find(">> Debug Log does not exist\n"), std::string::npos);
    EXPECT_NE(file.find(">> Creating Log File...\n"), std::string::npos);
    EXPECT_EQ(t.readDoc("logtime.txt"), now);
    ASSERT_EQ(Globals::PTDEBUGLOG.size(), 1u);
    EXPECT_EQ(Globals::PTDEBUGLOG[0], stamp() + "      >> Wrote to Debug Logs...");

    // A second save appends, with no second creation line.
    fillBuffer(51);
    logging::saveLog();
    const std::string again = t.readDoc("brindledebuglog.txt");
    EXPECT_EQ(again.rfind(file, 0), 0u);
    EXPECT_EQ(again.find(now + "\n", 1), std::string::npos);
}

TEST_F(Log, RotationByAgeAndSizeAtTheirBoundaries) {
    struct Case {
        const char* name;
        std::int64_t ageSeconds;
        std::uint64_t size;
        bool deleted;
    };
    const Case cases[] = {
        {"48 h 59 min old", 48 * 3600 + 59 * 60, 100, false},
        {"49 h old", 49 * 3600, 100, true},
        {"exactly the largest size", 60, 5000000, false},
        {"one byte over", 60, 5000001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.writeDoc("brindledebuglog.txt", "OLD-CONTENT\n");
        t.writeDoc("logtime.txt", "1");
        fs::resize_file(t.docsPath() / "brindledebuglog.txt", c.size);
        setLogAge(c.ageSeconds);
        fillBuffer(51);
        logging::saveLog();
        const std::string file = t.readDoc("brindledebuglog.txt");
        EXPECT_EQ(file.rfind("OLD-CONTENT", 0) == 0, !c.deleted);
        EXPECT_NE(file.find("filler 50\n"), std::string::npos);
        if (c.deleted) {
            // The file comes back by the append alone: no creation line and no time stamp file.
            EXPECT_EQ(file.rfind(stamp(), 0), 0u);
            EXPECT_NE(file.find(">> Log File Deleted"), std::string::npos);
            EXPECT_NE(file.find(">> Log File TimeStamp Deleted"), std::string::npos);
            EXPECT_FALSE(t.docExists("logtime.txt"));
        }
    }
}

TEST_F(Log, WhenBothRulesHoldTheSecondDeletionFindsNothing) {
    t.writeDoc("brindledebuglog.txt", "x");
    fs::resize_file(t.docsPath() / "brindledebuglog.txt", 5000001);
    setLogAge(50 * 3600);
    fillBuffer(51);
    logging::saveLog();
    const std::string file = t.readDoc("brindledebuglog.txt");
    EXPECT_NE(file.find("log file is over max size, delete it"), std::string::npos);
    EXPECT_NE(file.find(">> Attempted to delete Log File ... Log File does not exist..."), std::string::npos);
    EXPECT_NE(file.find(">> Attempted to delete Log File TimeStamp... File does not exist..."), std::string::npos);
    EXPECT_LT(file.size(), 10000u);
}

TEST_F(Log, EmailLogSavesThenHandsTheLogToTheMailService) {
    Globals::configOptions["deviceName"] = "Acme HT-5";
    fillBuffer(51);
    logging::emailLog();
    EXPECT_TRUE(t.docExists("brindledebuglog.txt"));  // the buffer was saved first
    ASSERT_TRUE(fs::is_directory(t.docsPath() / "outbox"));
    fs::path message;
    for (const auto& e : fs::directory_iterator(t.docsPath() / "outbox")) message = e.path();
    std::ifstream in(message, std::ios::binary);
    const std::string m((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(m.find("To: " + test::kTestMailbox + "\r\n"), std::string::npos);
    EXPECT_NE(m.find("Subject: Brindle Debug Log File\r\n"), std::string::npos);
    const auto& dev = app->device();
    const std::string body = "Version: 1.192\n"
                             "Device Name: Acme HT-5\n"
                             "Device Model: " + dev.model() + "\n"
                             "Platform: Linux (" + dev.platformVersion() + ")\n"
                             "Architecture: " + dev.architecture() + "\n"
                             "\n"
                             "Please include any relevant information and description of the problem before submitting:\n"
                             "If you experienced a 'crash' or 'lockup', please include the time & date of the problem.\n";
    std::string crlf;
    for (char ch : body) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_NE(m.find(platform::base64Encode(crlf)), std::string::npos);
    EXPECT_NE(m.find(platform::base64Encode(t.readDoc("brindledebuglog.txt"))), std::string::npos);
    EXPECT_TRUE(test::TestApp::logContains("mail: log e-mail handed to " + message.string()));
}

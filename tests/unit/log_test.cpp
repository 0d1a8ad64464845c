// The diagnostics log: the captured line format, the table dump, the entry and exit lines, the 50-line threshold,
// both rotation rules at their boundaries, and the log e-mail.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/logging.h"
#include "modules/core/settings.h"
#include "platform/os/MailService.h"
#include "support/TestApp.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts its own app and begins with
// an empty buffer. Tests then look at the buffer in logBuffer::record directly and at the files
// under t.docsPath().
class Log : public ::testing::Test {
protected:
    void SetUp() override {
        // Stamps are formatted in local time. Fixing the zone before the app starts gives the same
        // text on every machine, and tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        app = &t.start();
        // Drops whatever starting the app has logged, so tests can count lines and index them from
        // 0.
        logBuffer::record.PTDEBUGLOG.clear();
    }

    // The time stamp of every line printed now: the manual clock starts at 1798000000.
    std::string stamp() const { return platform::formatLocalTime(app->clock().unixSeconds()); }

    // Leaves exactly the given number of lines, "filler 0" up to one less than the count: 51 lines
    // end with "filler 50". The clearing matters, because the save threshold depends on the exact
    // number.
    void fillBuffer(std::size_t lines) {
        logBuffer::record.PTDEBUGLOG.clear();
        for (std::size_t i = 0; i < lines; ++i) lib::print("filler", static_cast<int>(i));
    }

    // Ages the log against the app's manual clock, not the system's. The file must already exist,
    // and any later write to it would renew its modification time.
    void setLogAge(std::int64_t secondsAgo) {
        const std::int64_t when = app->clock().unixSeconds() - secondsAgo;
        // The first entry is the access time and the second the modification time, both in whole
        // seconds.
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
    // Numbers are kept to 14 significant digits, a whole double loses its decimal point, and minus
    // zero prints as 0. A null pointer and an empty optional both print as nil.
    lib::print("n", 42, 2.5, 1.0 / 3, 100.0, 1e15, -0.0, true, false, nullptr, std::optional<int>());
    // A JSON object is logged as an address, which differs from run to run, so only the part
    // before it is compared.
    lib::print(nlohmann::ordered_json{{"a", 1}});
    ASSERT_EQ(logBuffer::record.PTDEBUGLOG.size(), 4u);
    EXPECT_EQ(logBuffer::record.PTDEBUGLOG[0], "12/23/26 04:26:40      key pressed");  // six spaces
    EXPECT_EQ(logBuffer::record.PTDEBUGLOG[1], "12/23/26 04:26:40     ");
    EXPECT_EQ(logBuffer::record.PTDEBUGLOG[2],
              "12/23/26 04:26:40      n 42 2.5 0.33333333333333 100 1e+15 0 true false nil nil");
    EXPECT_EQ(logBuffer::record.PTDEBUGLOG[3].rfind("12/23/26 04:26:40      table: 0x", 0), 0u);

    // The loop advances in milliseconds: 61000 is 61 seconds, which takes 04:26:40 to 04:27:41.
    app->loop().advance(61000);  // the stamp follows the clock
    lib::print("later");
    EXPECT_EQ(logBuffer::record.PTDEBUGLOG.back(), "12/23/26 04:27:41      later");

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
    // "Exiting:" is followed by two spaces so that names line up with those after "Entering:". A
    // missing name becomes UNDEFINED, and the second argument follows in brackets.
    const std::vector<std::string> want{">> Entering: onSystemEvent", "<< Exiting:  onSystemEvent",
                                        ">> Entering: UNDEFINED", ">> Entering: addDialog - (DIALOGS)",
                                        "<< Exiting:  reIndexPLUs - (BRLIB)"};
    ASSERT_EQ(logBuffer::record.PTDEBUGLOG.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(logBuffer::record.PTDEBUGLOG[i], stamp() + "      " + want[i]);
}

TEST_F(Log, TableDumpIndentsNestedRecordsAndStarsOneMetAgain) {
    auto root = lib::Table::make();
    auto opts = lib::Table::make();
    opts->set("params", std::string("x"));
    root->set("name", std::string("subMenu"));
    root->set("n", 3LL);
    root->set("options", opts);
    // The record now contains itself. Without a check for records already met, the dump would
    // never end.
    root->set("self", root);
    lib::print_r(root);
    const std::string R = platform::identify(root.get()), O = platform::identify(opts.get());
    // Nested lines are indented to the column where their value starts: "  [options] => " is 15
    // characters, so the closing brace stands after 15 spaces and the fields after 17. The nested
    // headers are expected to carry the root's identity. The dump ends with an empty line.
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
    ASSERT_EQ(logBuffer::record.PTDEBUGLOG.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Each printed value brings its own leading space, so an empty line has five spaces after
        // the stamp and others have six.
        const std::string prefix = stamp() + (want[i].empty() ? "     " : "      ");
        EXPECT_EQ(logBuffer::record.PTDEBUGLOG[i], prefix + want[i]) << i;
    }
    (void)O;
    logBuffer::record.PTDEBUGLOG.clear();
    // A value that is not a table is printed on one line, indented by two more spaces, and is also
    // followed by an empty line.
    lib::print_r(lib::Value(std::string("plain")));
    ASSERT_EQ(logBuffer::record.PTDEBUGLOG.size(), 2u);
    EXPECT_EQ(logBuffer::record.PTDEBUGLOG[0], stamp() + "        plain");
    root->entries.clear();  // break the cycle so the records go
}

// Every printed line passes the capture, so text from outside (a back-office message, a scanner's bytes) can neither
// start a line of its own, nor drive a terminal, nor make a line of megabytes; the app's own lines stay as they are.
TEST_F(Log, ControlCharactersAreEscapedAndLongLinesCut) {
    using Args = std::vector<platform::PrintArg>;
    // One byte short of the limit of 4000, so whatever follows has a single byte of room. A
    // two-byte é or the two-character escape of a line feed does not fit and is dropped whole.
    const std::string x3999(3999, 'x');
    struct Case {
        const char* name;
        // Built from std::string because a value may hold a NUL, which would end a plain C string.
        // That is also why the row with ESC, BEL and NUL passes its length of 16.
        Args args;
        // The number in the cut note counts bytes of the input, not of the escaped text: a dropped
        // line feed counts as 1. In the last row 3000 a's and 1000 b's use up the 4000, with the
        // 42 and the spaces not counted, so 2000 b's and the 4 bytes of "tail" make 2004.
        std::string logged;  // after the time stamp and its six spaces
    };
    // Among the malformed bytes are an overlong form, a surrogate and a code point above the
    // Unicode range. They look like UTF-8 sequences, yet each of their bytes is escaped alone,
    // while the valid emoji in the same row passes unchanged.
    const std::vector<Case> cases = {
        {"the app's own line", Args{std::string("tcp scanner said: 5012345678900 \xC3\xA9")},
         "tcp scanner said: 5012345678900 \xC3\xA9"},
        {"a line break cannot forge a line",
         Args{std::string("ALERTED USER: "), std::string("Offline\n12/23/26 04:26:40      forged")},
         "ALERTED USER:  Offline\\n12/23/26 04:26:40      forged"},
        {"ESC, BEL and NUL",
         Args{std::string("said: 50\x1b[2J\x07\0"
                          "12",
                          16)},
         "said: 50\\x1b[2J\\x07\\x0012"},
        {"tab, carriage return, DEL", Args{std::string("a\tb\rc\x7f")}, "a\\tb\\rc\\x7f"},
        {"C1 controls, not other UTF-8",
         Args{std::string("\xC2\x9B"
                          "2J \xC2\xA0 \xE2\x82\xAC")},
         "\\u009b2J \xC2\xA0 \xE2\x82\xAC"},
        {"bytes of no well-formed UTF-8, each alone",
         Args{std::string("\x9b"
                          "2J \xC3(\x80 \xE2\x82 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xFF \xF0\x9F\x98\x80")},
         "\\x9b2J \\xc3(\\x80 \\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80 \\xff \xF0\x9F\x98\x80"},
        {"a cut character at the end", Args{std::string("said: 50\xE2\x82")}, "said: 50\\xe2\\x82"},
        {"exactly the longest line", Args{std::string(4000, 'y')}, std::string(4000, 'y')},
        {"one byte more is cut", Args{std::string(4001, 'y')}, std::string(4000, 'y') + " ... (1 bytes cut)"},
        {"never inside a character", Args{x3999 + "\xC3\xA9z"}, x3999 + " ... (3 bytes cut)"},
        {"an escape that does not fit is cut whole", Args{x3999 + "\n"}, x3999 + " ... (1 bytes cut)"},
        {"later values count too", Args{std::string(3000, 'a'), 42, std::string(3000, 'b'), std::string("tail")},
         std::string(3000, 'a') + " 42 " + std::string(1000, 'b') + " ... (2004 bytes cut)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logBuffer::record.PTDEBUGLOG.clear();
        platform::printValues(c.args);
        // One print call must give one entry, whatever the values contain.
        ASSERT_EQ(logBuffer::record.PTDEBUGLOG.size(), 1u);
        EXPECT_EQ(logBuffer::record.PTDEBUGLOG[0], stamp() + "      " + c.logged);
    }

    // 20 MB from outside costs one line of 4000 bytes, not 20 MB more in the buffer and the file.
    logBuffer::record.PTDEBUGLOG.clear();
    // The label "msg:" takes 4 of the 4000 bytes, so 3996 of the 20971520 remain and 20967524 are
    // reported as cut. With stamp, spaces and note the line is about 4050 bytes, under the 4100
    // checked.
    const std::string huge(20 << 20, 'm');
    lib::print("msg:", huge);
    ASSERT_EQ(logBuffer::record.PTDEBUGLOG.size(), 1u);
    EXPECT_LT(logBuffer::record.PTDEBUGLOG[0].size(), 4100u);
    EXPECT_NE(logBuffer::record.PTDEBUGLOG[0].find(" ... (" + std::to_string(huge.size() - 3996) + " bytes cut)"),
              std::string::npos);
}

// print_r of whatever an answer holds stays bounded: a record nested 100,000 deep or a list of 200,000 entries is
// dumped in at most about a thousand lines, and a line says how much was left out.
TEST_F(Log, TableDumpsOfDeepOrHugeRecordsAreBounded) {
    using json = nlohmann::ordered_json;
    json deep = json::array();
    // Moving the old value into the new array wraps it once more without copying. Copying the
    // whole nest at each of the 100,000 steps would take far too long.
    for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
    json huge = json::array();
    for (int i = 0; i < 200000; ++i) huge.push_back({{"plu", i}, {"name", "product"}});
    struct Case {
        const char* name;
        // A pointer, so that the two very large values are not copied into the table of cases.
        const json* value;
        std::string lastWords;  // the line that says what was left out
    };
    const std::vector<Case> cases = {
        {"nested 100,000 deep", &deep, "... (1 more, nested too deep)"},
        // 250 records of four lines each fill the thousand; the other 199,750 and their two fields each are counted.
        {"200,000 entries", &huge, "  ... (" + std::to_string((200000 - 250) * 3) + " more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logBuffer::record.PTDEBUGLOG.clear();
        lib::print_r(*c.value);
        const auto& lines = logBuffer::record.PTDEBUGLOG;
        // The margin above a thousand leaves room for the lines that say what was left out and
        // those that close the dump.
        EXPECT_LT(lines.size(), 1100u);
        std::size_t bytes = 0;
        for (const auto& l : lines) bytes += l.size();
        // Bounding the lines alone is not enough, since indentation grows with depth and could
        // make a few lines very long.
        EXPECT_LT(bytes, 200000u);
        bool said = false;
        for (const auto& l : lines) said = said || l.find(c.lastWords) != std::string::npos;
        EXPECT_TRUE(said) << "no line with: " << c.lastWords;
        // Guards the index below: with fewer than two lines the unsigned subtraction would wrap
        // round.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], stamp() + "      }");  // the dump still closes
    }
    // A small record is dumped whole, as ever.
    logBuffer::record.PTDEBUGLOG.clear();
    // Seven lines: the opening line, the header of "a", its two entries, two closing braces and
    // the final empty line. Array entries are numbered from 1.
    lib::print_r(json{{"a", json::array({1, "two"})}});
    ASSERT_EQ(logBuffer::record.PTDEBUGLOG.size(), 7u);
    EXPECT_NE(logBuffer::record.PTDEBUGLOG[2].find("[1] => 1"), std::string::npos);
    EXPECT_NE(logBuffer::record.PTDEBUGLOG[3].find("[2] => \"two\""), std::string::npos);
}

TEST_F(Log, SavedOnlyAboveFiftyLinesAndAFirstSaveStartsWithItsCreationTime) {
    // Fifty is not above the threshold, so no file appears and the buffer keeps its lines for a
    // later save.
    fillBuffer(50);
    logging::saveLog();
    EXPECT_FALSE(t.docExists("brindledebuglog.txt"));
    EXPECT_EQ(logBuffer::record.PTDEBUGLOG.size(), 50u);

    fillBuffer(51);
    logging::saveLog();
    const std::string file = t.readDoc("brindledebuglog.txt");
    const std::string now = std::to_string(app->clock().unixSeconds());
    // A new log opens with the creation time in Unix seconds on a line of its own, followed
    // directly by the buffered lines. logtime.txt holds the same number without a line break.
    EXPECT_EQ(file.rfind(now + "\n" + stamp() + "      filler 0\n", 0), 0u) << file.substr(0, 120);
    EXPECT_NE(file.find("filler 50\n"), std::string::npos);
    // The lines of the check itself go out with the buffer.
    EXPECT_NE(file.find(">> Debug Log does not exist\n"), std::string::npos);
    EXPECT_NE(file.find(">> Creating Log File...\n"), std::string::npos);
    EXPECT_EQ(t.readDoc("logtime.txt"), now);
    // The buffer is emptied by the write, and the message about the write is printed afterwards.
    // It is therefore the only line left and is not yet in the file.
    ASSERT_EQ(logBuffer::record.PTDEBUGLOG.size(), 1u);
    EXPECT_EQ(logBuffer::record.PTDEBUGLOG[0], stamp() + "      >> Wrote to Debug Logs...");

    // A second save appends, with no second creation line.
    fillBuffer(51);
    logging::saveLog();
    const std::string again = t.readDoc("brindledebuglog.txt");
    // The earlier file must be an unchanged prefix of the new one, which shows that the save
    // appended. The clock has not moved, so a second creation line would hold the same number; the
    // search from index 1 skips the first.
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
    // Each row tests one rule while the other value stays well inside its limit. Age counts from
    // 49 hours on: 176340 seconds keep the file and 176400 delete it. Size must exceed 5000000
    // bytes.
    const Case cases[] = {
        {"48 h 59 min old", 48 * 3600 + 59 * 60, 100, false},
        {"49 h old", 49 * 3600, 100, true},
        {"exactly the largest size", 60, 5000000, false},
        {"one byte over", 60, 5000001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written again for each row, because a row that rotates leaves a new log
        // and no logtime.txt behind.
        t.writeDoc("brindledebuglog.txt", "OLD-CONTENT\n");
        t.writeDoc("logtime.txt", "1");
        // Growing the file keeps its first bytes, so OLD-CONTENT still marks the old log. This has
        // to come before setLogAge, as resizing changes the modification time.
        fs::resize_file(t.docsPath() / "brindledebuglog.txt", c.size);
        setLogAge(c.ageSeconds);
        fillBuffer(51);
        logging::saveLog();
        const std::string file = t.readDoc("brindledebuglog.txt");
        // The old marker at the start is the sign that the file survived and was appended to.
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
    // With 50 hours and one byte too many, both rules ask for a deletion in the same save. The
    // later one must cope with files that are already gone and just log it.
    setLogAge(50 * 3600);
    fillBuffer(51);
    logging::saveLog();
    const std::string file = t.readDoc("brindledebuglog.txt");
    EXPECT_NE(file.find("log file is over max size, delete it"), std::string::npos);
    EXPECT_NE(file.find(">> Attempted to delete Log File ... Log File does not exist..."), std::string::npos);
    EXPECT_NE(file.find(">> Attempted to delete Log File TimeStamp... File does not exist..."), std::string::npos);
    // Only the buffer's lines may remain; the five million old bytes must not come back.
    EXPECT_LT(file.size(), 10000u);
}

TEST_F(Log, EmailLogSavesThenHandsTheLogToTheMailService) {
    settings::record.configOptions["deviceName"] = "Acme HT-5";
    // Enough lines to pass the save threshold. With 50 or fewer the save inside emailLog would
    // write no file.
    fillBuffer(51);
    logging::emailLog();
    EXPECT_TRUE(t.docExists("brindledebuglog.txt"));  // the buffer was saved first
    ASSERT_TRUE(fs::is_directory(t.docsPath() / "outbox"));
    fs::path message;
    // Keeps the last entry met, which is the message itself as long as the outbox holds just one.
    for (const auto& e : fs::directory_iterator(t.docsPath() / "outbox")) message = e.path();
    // Binary mode keeps the line ends as they are on disk, since the header checks look for CRLF.
    std::ifstream in(message, std::ios::binary);
    const std::string m((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(m.find("To: " + test::kTestMailbox + "\r\n"), std::string::npos);
    EXPECT_NE(m.find("Subject: Brindle Debug Log File\r\n"), std::string::npos);
    const auto& dev = app->device();
    const std::string body =
        "Version: " BRINDLE_VERSION
        "\n"
        "Device Name: Acme HT-5\n"
        "Device Model: " +
        dev.model() +
        "\n"
        "Platform: Linux (" +
        dev.platformVersion() +
        ")\n"
        "Architecture: " +
        dev.architecture() +
        "\n"
        "\n"
        "Please include any relevant information and description of the problem before submitting:\n"
        "If you experienced a 'crash' or 'lockup', please include the time & date of the problem.\n";
    std::string crlf;
    // The body is encoded with CRLF line ends, so the expected text must be converted before it is
    // encoded. Encoding it with bare line feeds would give different base64.
    for (char ch : body) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_NE(m.find(platform::base64Encode(crlf)), std::string::npos);
    // The log is read again after the mail was made, so this also shows that nothing was written
    // to the file once it had been attached.
    EXPECT_NE(m.find(platform::base64Encode(t.readDoc("brindledebuglog.txt"))), std::string::npos);
    EXPECT_TRUE(test::TestApp::logContains("mail: log e-mail handed to " + message.string()));
}

// The options screen through the real start-up, headless on 320 x 480 on the manual clock: its rows and their
// labels, the prompts each kind of row opens, the password that guards the screen, the log e-mail, device
// registration against the back-office simulator, what leaving the screen writes, and where the settings take
// effect. No key or password may reach the log or a file in the clear.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "modules/comms/brComms.h"
#include "modules/core/constants.h"
#include "modules/core/lib.h"
#include "modules/core/logBuffer.h"
#include "modules/core/logging.h"
#include "modules/core/screenChain.h"
#include "modules/core/settings.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/dialogs.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/ScrollView.h"
#include "scenes/settings/options.h"
#include "support/DumpQuery.h"
#include "support/LinkedApp.h"
#include "support/TestApp.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr int kEnter = 13;
constexpr int kEsc = 27;  // Back

// The screen's list, scrolled so that the row showing label can be touched, then the row touched.
bool tapRow(test::TestApp& t, const std::string& label) {
    auto found = t.application().stage().findText(label);
    if (found.empty()) return false;
    auto* list = dynamic_cast<platform::widgets::ScrollView*>(found.back()->parent()->parent());
    if (list) list->scrollToY(found.back()->y() - 40);
    return t.driver().tapText(label);
}

bool openOptions(test::TestApp& t) {
    return t.driver().tapText("Options") && t.application().scenes().currentName() == "options";
}

std::string numberShown(test::TestApp& t) {
    auto found = test::find(test::dialogLayer(t), [](const json& n) { return n.value("id", "") == "numberEntry"; });
    return found.size() == 1 ? found[0].value("text", "") : "no number prompt";
}

std::string textShown(test::TestApp& t) {
    auto found = test::find(test::dialogLayer(t), [](const json& n) { return n.value("id", "") == "textFieldText"; });
    return found.size() == 1 ? found[0].value("text", "") : "no text prompt";
}

// Every log line so far, buffered or already in the log file.
std::string wholeLog(test::TestApp& t) {
    std::string all;
    if (t.docExists(logging::debugLogFile)) all = t.readDoc(logging::debugLogFile);
    for (const auto& line : logBuffer::record.PTDEBUGLOG) all += line + "\n";
    return all;
}

std::vector<std::string> outbox(test::TestApp& t) {
    std::vector<std::string> messages;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(t.docsPath() / "outbox", ec)) {
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        messages.push_back(text.str());
    }
    return messages;
}

// A port nothing listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST(OptionsScreen, SixteenRowsInOrderWithTheirLabelsAndLayout) {
    test::TestApp t;
    t.writeDoc("configOptions.json", json{{"TAK", "ABCDEFGHJKLM"},
                                          {"deviceName", "Till 2"},
                                          {"site", 7},
                                          {"showSiteSelection", false},
                                          {"tcpScanerPort", 4001},
                                          {"lastAuthStatus", 2},
                                          {"onlyPriceLookupMode", true}}
                                         .dump());
    t.driver();
    ASSERT_TRUE(openOptions(t));
    EXPECT_TRUE(t.driver().hasText("Version: " + constants::version));

    const std::vector<std::string> expected{"Device Authorised",
                                            "TAK: ************",
                                            "Device Name: Till 2",
                                            "Site: 7",
                                            "Show site selector: No",
                                            "Convert UPC: Yes",
                                            "Enable Camera: No",
                                            "Enable TCP Scanning: No",
                                            "Scanner Port: 4001",
                                            "Alpha random codes: No",
                                            "Search record numbers: Yes",
                                            "Allow Invalid Check Digit: No",
                                            "Set Password",
                                            "Price Check Only: Yes",
                                            "Scan sound: Yes",
                                            "Email Logs"};
    auto buttons = test::find(platform::display::dumpTree(t.application().stage()), [](const json& n) {
        return n.value("id", "").rfind("option", 0) == 0 && n["type"] == "button";
    });
    ASSERT_EQ(buttons.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(buttons[i].value("text", ""), expected[i]);
        const auto& b = buttons[i]["bounds"];
        EXPECT_DOUBLE_EQ(b["y"].get<double>(), 20 + 45.0 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(b["height"].get<double>(), 35);
        EXPECT_DOUBLE_EQ(b["width"].get<double>(), 320 * 0.9 - 10);
        EXPECT_DOUBLE_EQ(b["x"].get<double>(), (320 - (320 * 0.9 - 10)) / 2);
    }
    // The last rows are below the screen's edge until the list is scrolled.
    EXPECT_FALSE(t.driver().tapText("Email Logs"));
    EXPECT_TRUE(tapRow(t, "Email Logs"));

    // Row 1 follows the last authorisation status; the key's row shows nothing of an empty key.
    const auto& row1 = scenes::optionRows::rows()[0];
    for (const auto& [status, label] : std::vector<std::pair<json, std::string>>{{0, "Add Device"},
                                                                                 {-1, "Add Device"},
                                                                                 {1, "Device Added"},
                                                                                 {2, "Device Authorised"},
                                                                                 {json(), "Add Device"}}) {
        settings::record.configOptions["lastAuthStatus"] = status;
        EXPECT_EQ(scenes::optionRows::label(row1), label) << status;
    }
    settings::record.tak = platform::Secret("");
    EXPECT_EQ(scenes::optionRows::label(scenes::optionRows::rows()[1]), "TAK: ");
}

TEST(OptionsScreen, FlagsFlipAndNumberAndTextRowsTakeWhatTheirPromptsHandBack) {
    test::TestApp t;
    t.writeDoc("configOptions.json", json{{"TAK", "ABCDEFGHJKLM"}, {"site", 1}}.dump());
    auto& d = t.driver();
    ASSERT_TRUE(openOptions(t));

    ASSERT_TRUE(tapRow(t, "Convert UPC: Yes"));
    EXPECT_EQ(settings::record.configOptions["convertUPC"], false);
    EXPECT_TRUE(d.hasText("Convert UPC: No"));
    // A settings file from before the scan sound reads it as on; a touch turns the tones off.
    ASSERT_TRUE(tapRow(t, "Scan sound: Yes"));
    EXPECT_EQ(settings::record.configOptions["scanSound"], false);
    EXPECT_TRUE(d.hasText("Scan sound: No"));

    // The site prompt opens with the site; replaced by 3 the setting is the number 3.
    ASSERT_TRUE(tapRow(t, "Site: 1"));
    EXPECT_EQ(numberShown(t), "1");
    EXPECT_TRUE(d.hasText("Site"));
    d.key(kEsc);
    d.type("3");
    d.key(kEnter);
    EXPECT_EQ(settings::record.configOptions["site"], json(3));
    EXPECT_TRUE(d.hasText("Site: 3"));
    // 0 (OK on an empty entry too) and an abandoned prompt leave it.
    for (const std::string typed : {"0", ""}) {
        ASSERT_TRUE(tapRow(t, "Site: 3"));
        d.key(kEsc);
        d.type(typed);
        d.key(kEnter);
        EXPECT_EQ(settings::record.configOptions["site"], json(3)) << typed;
    }
    ASSERT_TRUE(tapRow(t, "Site: 3"));
    d.key(kEsc);
    d.key(kEsc);
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    EXPECT_EQ(settings::record.configOptions["site"], json(3));

    // The key's prompt opens empty; an empty OK and a cancel keep the key, a new text replaces it.
    ASSERT_TRUE(tapRow(t, "TAK: ************"));
    EXPECT_EQ(textShown(t), "");
    d.key(kEnter);
    EXPECT_EQ(settings::record.tak.view(), "ABCDEFGHJKLM");
    ASSERT_TRUE(tapRow(t, "TAK: ************"));
    d.type("Q");
    d.key(kEsc);
    EXPECT_EQ(settings::record.tak.view(), "ABCDEFGHJKLM");
    ASSERT_TRUE(tapRow(t, "TAK: ************"));
    d.type("NEWKEY7");
    d.key(kEnter);
    EXPECT_EQ(settings::record.tak.view(), "NEWKEY7");
    EXPECT_TRUE(d.hasText("TAK: *******"));

    // The device name's prompt opens with the name; an empty OK empties it.
    ASSERT_TRUE(tapRow(t, "Device Name: "));
    d.type("TILL4");
    d.key(kEnter);
    EXPECT_TRUE(d.hasText("Device Name: TILL4"));
    ASSERT_TRUE(tapRow(t, "Device Name: TILL4"));
    EXPECT_EQ(textShown(t), "TILL4");
    d.key(kEsc);
    EXPECT_TRUE(d.hasText("Device Name: TILL4"));

    EXPECT_EQ(wholeLog(t).find("ABCDEFGHJKLM"), std::string::npos);
    EXPECT_EQ(wholeLog(t).find("NEWKEY7"), std::string::npos);
}

// Any host on the network can send the scanner port a line: none of the options' prompts takes it.
TEST(OptionsScreen, ANetworkScannersCodeGoesIntoNoneOfItsPrompts) {
    const int port = freePort();
    test::TestApp t;
    t.writeDoc("configOptions.json",
               json{{"TAK", "ABCDEFGHJKLM"}, {"site", 1}, {"enableTCPScanner", true}, {"tcpScanerPort", port}}.dump());
    auto& d = t.driver();
    ASSERT_TRUE(openOptions(t));
    for (const std::string& row : std::vector<std::string>{"Site: 1", "Scanner Port: " + std::to_string(port),
                                                           "TAK: ************", "Device Name: "}) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(tapRow(t, row));
        ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
        const std::string entry = numberShown(t) + " | " + textShown(t);
        const std::size_t said = d.logCount("tcp scanner said: *");
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::send(fd, "4242\n", 5, 0), 5);
        ::close(fd);
        for (int i = 0; i < 250 && d.logCount("tcp scanner said: *") == said; ++i) d.sleep(20);
        ASSERT_EQ(d.logCount("tcp scanner said: *"), said + 1);
        EXPECT_EQ(d.logCount("network scanner: code refused, the open prompt does not take scanned codes"), said + 1);
        // Nothing was typed and nothing completed the prompt.
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 1);
        EXPECT_EQ(numberShown(t) + " | " + textShown(t), entry);
        for (int i = 0; i < 2 && dialogStack::record.nDialogsOnScreen > 0; ++i) d.key(kEsc);
        ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 0);
    }
    EXPECT_EQ(settings::record.configOptions["site"], json(1));
    EXPECT_EQ(settings::record.configOptions["tcpScanerPort"], json(port));
    EXPECT_EQ(settings::record.tak.view(), "ABCDEFGHJKLM");
    EXPECT_EQ(settings::record.configOptions["deviceName"], json(""));
    EXPECT_EQ(wholeLog(t).find("4242"), std::string::npos);
}

TEST(OptionsScreen, ThePasswordGuardsEveryEntryAndIsNeverKeptOrLoggedInTheClear) {
    test::TestApp t;
    auto& d = t.driver();
    auto& scenes = t.application().scenes();

    // No password: no prompt.
    ASSERT_TRUE(openOptions(t));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);

    // An abandoned Set Password changes nothing; 0 is a password.
    ASSERT_TRUE(tapRow(t, "Set Password"));
    EXPECT_EQ(numberShown(t), "");
    d.key(kEsc);
    EXPECT_FALSE(settings::hasOptionsPassword());
    ASSERT_TRUE(tapRow(t, "Set Password"));
    d.type("0");
    d.key(kEnter);
    EXPECT_TRUE(settings::hasOptionsPassword());
    d.key(kEsc);
    ASSERT_EQ(scenes.currentName(), "mainMenu");

    // The next entry asks; the digits show as "*"; 0 passes.
    ASSERT_TRUE(openOptions(t));
    ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
    EXPECT_TRUE(d.hasText("Enter password"));
    d.type("0");
    EXPECT_EQ(numberShown(t), "*");
    d.key(kEnter);
    EXPECT_EQ(scenes.currentName(), "options");
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);

    // A new password of several digits; wrong numbers and abandoned prompts go straight back, silently.
    ASSERT_TRUE(tapRow(t, "Set Password"));
    d.type("97531");
    EXPECT_EQ(numberShown(t), "97531");
    d.key(kEnter);
    d.key(kEsc);
    struct Attempt {
        std::vector<int> keys;  // after the digits
        std::string digits;
        bool passes;
    };
    for (const auto& a : std::vector<Attempt>{{{kEnter}, "86204", false},
                                              {{kEnter}, "", false},
                                              {{kEsc, kEsc}, "975", false},
                                              {{kEsc}, "", false},
                                              {{kEnter}, "97531", true}}) {
        SCOPED_TRACE(a.digits);
        ASSERT_EQ(scenes.currentName(), "mainMenu");
        ASSERT_TRUE(openOptions(t));
        ASSERT_EQ(dialogStack::record.nDialogsOnScreen, 1);
        d.type(a.digits);
        for (int k : a.keys) d.key(k);
        EXPECT_EQ(scenes.currentName(), a.passes ? "options" : "mainMenu");
        EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        EXPECT_TRUE(screenChain::record.sceneChain.empty() != a.passes);
    }
    d.key(kEsc);
    const std::string settings = t.readDoc("configOptions.json");
    EXPECT_EQ(settings.find("97531"), std::string::npos);
    EXPECT_NE(settings.find("$argon2id$"), std::string::npos);
    EXPECT_EQ(wholeLog(t).find("97531"), std::string::npos);
    EXPECT_EQ(wholeLog(t).find("86204"), std::string::npos);
    EXPECT_EQ(wholeLog(t).find("ALERTED USER"), std::string::npos);

    // OK on an empty Set Password removes it, and it stays removed after a restart.
    ASSERT_TRUE(openOptions(t));
    d.type("97531");
    d.key(kEnter);
    ASSERT_TRUE(tapRow(t, "Set Password"));
    d.key(kEnter);
    EXPECT_FALSE(settings::hasOptionsPassword());
    d.key(kEsc);
    EXPECT_EQ(t.readDoc("configOptions.json").find("optionsMenuPassword"), std::string::npos);
    ASSERT_TRUE(openOptions(t));
    EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
}

TEST(OptionsScreen, LeavingWritesTheSettingsAndTheQueueWithoutTheKey) {
    test::TestApp t;
    t.writeDoc("configOptions.json", json{{"TAK", "KEY-5e1f0c-opts"}}.dump());
    auto& d = t.driver();
    ASSERT_TRUE(openOptions(t));
    ASSERT_TRUE(tapRow(t, "Enable Camera: No"));
    // Nothing is written while the screen shows.
    t.writeDoc("configOptions.json", "{}");
    EXPECT_FALSE(t.docExists("uploadqueue.json"));
    d.key(kEsc);
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    ASSERT_TRUE(t.docExists("uploadqueue.json"));
    const json written = json::parse(t.readDoc("configOptions.json"));
    EXPECT_EQ(written["enableCamera"], true);
    EXPECT_FALSE(written.contains("TAK"));
    EXPECT_FALSE(written.contains("optionsMenuPassword"));  // absent while no password is set
    for (const auto& name : {"configOptions.json", "uploadqueue.json"})
        EXPECT_EQ(t.readDoc(name).find("KEY-5e1f0c-opts"), std::string::npos) << name;
    EXPECT_EQ(wholeLog(t).find("KEY-5e1f0c-opts"), std::string::npos);
}

TEST(OptionsScreen, EmailLogsOnlyWithTheLogPassword) {
    test::TestApp t;
    auto& d = t.driver();
    ASSERT_TRUE(openOptions(t));
    struct Case {
        std::string digits;
        int finish;
        bool sends;
    };
    const std::string right = std::to_string(test::kTestLogPassword);
    for (const auto& c : std::vector<Case>{{"1234", kEnter, false}, {"", kEsc, false}, {right, kEnter, true}}) {
        SCOPED_TRACE(c.digits);
        ASSERT_TRUE(tapRow(t, "Email Logs"));
        d.type(c.digits);
        if (!c.digits.empty()) {
            EXPECT_EQ(numberShown(t), std::string(c.digits.size(), '*'));
        }
        d.key(c.finish);
        EXPECT_EQ(outbox(t).size(), c.sends ? 1u : 0u);
        EXPECT_EQ(d.hasText("Incorrect password"), !c.sends);
        if (!c.sends) {
            EXPECT_TRUE(d.hasText("Error"));  // the alert's default title
            ASSERT_TRUE(d.tapText("OK"));
            EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        }
    }
    EXPECT_NE(wholeLog(t).find("Emailing Log File!"), std::string::npos);
    const auto mail = outbox(t);
    ASSERT_EQ(mail.size(), 1u);
    // The row says where the message went, without a dialog.
    bool said = false;
    for (const auto& text : t.driver().visibleTexts()) said = said || text.rfind("Email Logs: sent to outbox/", 0) == 0;
    EXPECT_TRUE(said);
    EXPECT_NE(mail[0].find("To: " + test::kTestMailbox), std::string::npos);
    EXPECT_NE(mail[0].find("filename=\"" + logging::debugLogFile + "\""), std::string::npos);
    EXPECT_EQ(wholeLog(t).find(right), std::string::npos);
    EXPECT_EQ(t.application().scenes().currentName(), "options");
}

std::string base64Decode(const std::string& text) {
    static const std::string tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = tbl.find(c);
        if (at == std::string::npos) continue;
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

// The decoded attachment of an outbox message, or "no attachment".
std::string attachmentOf(const std::string& mail) {
    const auto at = mail.find("filename=\"" + logging::debugLogFile + "\"");
    if (at == std::string::npos) return "no attachment";
    const auto start = mail.find("\r\n\r\n", at);
    const auto end = mail.find("\r\n--", start);
    if (start == std::string::npos || end == std::string::npos) return "no attachment";
    return base64Decode(mail.substr(start + 4, end - start - 4));
}

// The log e-mail carries every line printed so far: the ones still in the buffer are written to the file first,
// and the file is made when the app has not written one yet.
TEST(OptionsScreen, EmailLogsAttachesTheLinesStillInTheBuffer) {
    for (const bool earlierFile : {false, true}) {
        SCOPED_TRACE(earlierFile ? "a log file from earlier" : "no log file yet");
        test::TestApp t;
        const std::string earlier = "1797990000\nline-from-an-earlier-run\n";
        if (earlierFile) t.writeDoc(logging::debugLogFile, earlier);
        auto& d = t.driver();
        ASSERT_LE(logBuffer::record.PTDEBUGLOG.size(), logging::maxDebugTableSize);
        lib::print("line-3f81-only-in-the-buffer");
        ASSERT_TRUE(openOptions(t));
        ASSERT_TRUE(tapRow(t, "Email Logs"));
        d.type(std::to_string(test::kTestLogPassword));
        d.key(kEnter);
        const auto mail = outbox(t);
        ASSERT_EQ(mail.size(), 1u);
        const std::string attached = attachmentOf(mail[0]);
        EXPECT_NE(attached.find("line-3f81-only-in-the-buffer"), std::string::npos) << attached;
        EXPECT_NE(attached.find("start-up complete"), std::string::npos);
        if (earlierFile) {
            EXPECT_EQ(attached.rfind(earlier, 0), 0u);
        }
        EXPECT_EQ(attached.find(std::to_string(test::kTestLogPassword)), std::string::npos);
    }
}

// The mail program gets its standard streams and nothing else the app has open: not the connection to the back
// office that the last Get data left open, not the log or a job file.
TEST(OptionsScreen, TheMailProgramInheritsOnlyItsStandardStreams) {
    const std::string tak = "TAK-6a0c3e-in-options-test";
    test::LinkedApp l(tak, tak);
    ASSERT_TRUE(l.sim.ok());
    test::TempDir bin;
    const fs::path mailer = bin.path() / "xdg-email", listing = bin.path() / "descriptors";
    {
        std::ofstream out(mailer);
        out << "#!/bin/sh\nls -l /proc/$$/fd >\"" << listing.string() << ".new\"\nmv \"" << listing.string()
            << ".new\" \"" << listing.string() << "\"\n";
    }
    fs::permissions(mailer, fs::perms::owner_all);
    l.t.options.mailSearchPath = bin.path().string();
    l.t.restart();
    auto& d = l.t.driver();
    ASSERT_TRUE(d.tapText("Communications"));
    ASSERT_TRUE(d.tapText("Get data"));
    ASSERT_TRUE(l.waitFor([] { return !comms::busy(); }));
    ASSERT_TRUE(l.t.docExists("SiteList.json"));
    d.key(kEsc);
    ASSERT_TRUE(openOptions(l.t));
    ASSERT_TRUE(tapRow(l.t, "Email Logs"));
    d.type(std::to_string(test::kTestLogPassword));
    d.key(kEnter);
    ASSERT_TRUE(l.waitFor([&] { return fs::exists(listing); })) << "the mail program was not started";
    // The shell keeps its script open and may keep copies of the standard streams it was given: none of those is
    // a descriptor of the app.
    std::set<std::string> own{mailer.string()};
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        own.insert(fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string());
    }
    std::ifstream in(listing);
    std::string line, extra;
    while (std::getline(in, line)) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const auto nameStart = line.rfind(' ', arrow - 1) + 1;
        const int fd = std::stoi(line.substr(nameStart, arrow - nameStart));
        if (fd > 2 && !own.count(line.substr(arrow + 4))) extra += line.substr(nameStart) + "\n";
    }
    EXPECT_EQ(extra, "");
}

TEST(OptionsScreen, SettingsTakeEffectWhenTheMainMenuShowsAgain) {
    const int first = freePort();
    int second = freePort();
    while (second == first) second = freePort();
    test::TestApp t;
    t.writeDoc("configOptions.json", json{{"enableTCPScanner", true}, {"tcpScanerPort", first}}.dump());
    auto& d = t.driver();
    ASSERT_TRUE(accepts(first));

    ASSERT_TRUE(openOptions(t));
    ASSERT_TRUE(tapRow(t, "Scanner Port: " + std::to_string(first)));
    d.key(kEsc);
    d.type(std::to_string(second));
    d.key(kEnter);
    ASSERT_TRUE(tapRow(t, "Price Check Only: No"));
    // The screen restarts nothing itself.
    EXPECT_TRUE(accepts(first));
    EXPECT_FALSE(accepts(second));
    d.key(kEsc);
    ASSERT_EQ(t.application().scenes().currentName(), "mainMenu");
    EXPECT_FALSE(accepts(first));
    EXPECT_TRUE(accepts(second));
    EXPECT_TRUE(test::TestApp::logContains("network scanner: listening on port " + std::to_string(second)));
    EXPECT_TRUE(d.hasText("Product Check"));
    EXPECT_TRUE(d.hasText("Options"));
    EXPECT_FALSE(d.hasText("Stock Take"));
    EXPECT_FALSE(d.hasText("Communications"));

    // Turned off, the listener closes when the main menu shows.
    ASSERT_TRUE(openOptions(t));
    ASSERT_TRUE(tapRow(t, "Enable TCP Scanning: Yes"));
    d.key(kEsc);
    EXPECT_FALSE(accepts(second));
}

TEST(OptionsScreen, TheScannerPortPromptRefusesANumberThatIsNoPort) {
    test::TestApp t;
    t.writeDoc("configOptions.json", json{{"tcpScanerPort", 4001}}.dump());
    auto& d = t.driver();
    ASSERT_TRUE(openOptions(t));
    struct Case {
        std::string typed;
        bool taken;
    };
    std::string shown = "4001";
    for (const auto& c : std::vector<Case>{
             {"99999999", false}, {"65536", false}, {"65535", true}, {"1", true}, {"70000", false}, {"4002", true}}) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(tapRow(t, "Scanner Port: " + shown));
        d.key(kEsc);
        d.type(c.typed);
        d.key(kEnter);
        if (c.taken) {
            shown = c.typed;
            EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        } else {
            EXPECT_TRUE(d.hasText("The scanner port must be a number from 1 to 65535; it stays at " + shown + "."));
            ASSERT_TRUE(d.tapText("OK"));
            EXPECT_EQ(dialogStack::record.nDialogsOnScreen, 0);
        }
        EXPECT_EQ(settings::record.configOptions["tcpScanerPort"], json(std::stoi(shown)));
        EXPECT_TRUE(d.hasText("Scanner Port: " + shown));
    }
}

TEST(OptionsScreen, AddDeviceAgainstTheBackOffice) {
    const std::string tak = "TAK-7d2e91-in-options-test";
    test::LinkedApp l(tak, tak);
    ASSERT_TRUE(l.sim.ok());
    auto& t = l.t;
    auto& d = t.driver();
    const std::string name = "Back \"store\" \\ scanner";
    settings::record.configOptions["deviceName"] = name;
    auto idle = [&] { return !comms::busy() && !t.application().activity().active(); };

    ASSERT_TRUE(openOptions(t));
    ASSERT_TRUE(tapRow(t, "Add Device"));
    ASSERT_TRUE(l.waitFor([&] { return idle() && d.hasText("Device Added"); }));
    EXPECT_EQ(settings::record.configOptions["lastAuthStatus"], 1);

    // An answer that arrives after the screen was left is kept, and shown on the next entry.
    ASSERT_TRUE(tapRow(t, "Device Added"));
    d.key(kEsc);
    ASSERT_EQ(t.application().scenes().currentName(), "mainMenu");
    ASSERT_TRUE(l.waitFor(idle));
    EXPECT_EQ(settings::record.configOptions["lastAuthStatus"], 2);
    ASSERT_TRUE(openOptions(t));
    EXPECT_TRUE(d.hasText("Device Authorised"));
    d.key(kEsc);
    EXPECT_EQ(json::parse(t.readDoc("configOptions.json"))["lastAuthStatus"], 2);

    const auto requests = l.recordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.value("endpoint", ""), "auth/enable_device");
        EXPECT_EQ(r.value("method", ""), "POST");
        EXPECT_EQ(json::parse(r.value("body", ""), nullptr, false), (json{{"DeviceName", name}}));
    }
    EXPECT_EQ(wholeLog(t).find(tak), std::string::npos);
}

TEST(OptionsScreen, AFailedAddDeviceReadsAddDevice) {
    const std::string tak = "TAK-7d2e92-in-options-test";
    test::LinkedApp l(tak, tak, {"auth/enable_device=drop"});
    ASSERT_TRUE(l.sim.ok());
    auto& t = l.t;
    settings::record.configOptions["lastAuthStatus"] = 2;
    ASSERT_TRUE(openOptions(t));
    ASSERT_TRUE(tapRow(t, "Device Authorised"));
    ASSERT_TRUE(l.waitFor([&] { return !comms::busy() && dialogStack::record.nDialogsOnScreen == 1; }));
    EXPECT_EQ(settings::record.configOptions["lastAuthStatus"], -1);
    EXPECT_TRUE(t.driver().hasText("Add Device"));
}

// Settings hold text as typed: a device name or a key with signs is neither escaped on the way in nor again on an
// unchanged OK, and the Add Device body carries the name as typed.
TEST(OptionsScreen, TextRowsKeepTheTextAsTyped) {
    test::TestApp t;
    auto& d = t.driver();
    ASSERT_TRUE(openOptions(t));
    auto tapAll = [&](const std::vector<std::string>& labels) {
        for (const auto& label : labels) ASSERT_TRUE(d.tapText(label)) << label;
    };
    ASSERT_TRUE(tapRow(t, "Device Name: "));
    tapAll({"a", "123...", "?!(...", "&", "\"", "abc...", "b", "OK"});
    EXPECT_EQ(settings::record.configOptions["deviceName"], "a&\"b");
    EXPECT_TRUE(d.hasText("Device Name: a&\"b"));
    // The prompt reopens with the name as typed, and an unchanged OK keeps it.
    ASSERT_TRUE(tapRow(t, "Device Name: a&\"b"));
    EXPECT_EQ(textShown(t), "a&\"b");
    ASSERT_TRUE(d.tapText("OK"));
    EXPECT_EQ(settings::record.configOptions["deviceName"], "a&\"b");
    EXPECT_EQ(comms::authDeviceBody(settings::record.configOptions["deviceName"].get<std::string>()),
              R"({"DeviceName":"a&\"b"})");

    ASSERT_TRUE(tapRow(t, "TAK: "));
    tapAll({"k", "123...", "?!(...", "&", "<", "abc...", "z", "OK"});
    EXPECT_EQ(settings::record.tak.view(), "k&<z");
    EXPECT_TRUE(d.hasText("TAK: ****"));

    d.key(kEsc);
    EXPECT_EQ(json::parse(t.readDoc("configOptions.json"))["deviceName"], "a&\"b");
    EXPECT_EQ(t.application().credentials().read("TAK"), "k&<z");
}

// The mouse wheel scrolls the options screen (and, through the same list widgets, every list): one notch a row,
// never past either end, and not through a dialog standing over it.
TEST(OptionsScreen, TheMouseWheelScrollsTheRows) {
    test::TestApp t;
    t.driver();
    ASSERT_TRUE(openOptions(t));
    auto rowTop = [&](const std::string& label) {
        auto found = t.application().stage().findText(label);
        return found.empty() ? -1.0 : found.back()->contentBounds().y;
    };
    const double top = rowTop("Email Logs");
    ASSERT_GT(top, 0);
    t.driver().wheel(160, 240, 36);
    EXPECT_DOUBLE_EQ(rowTop("Email Logs"), top - 36);
    t.driver().wheel(160, 240, 10000);
    const double bottom = rowTop("Email Logs");
    EXPECT_LT(bottom, top - 36);
    EXPECT_GE(bottom, 0) << "never past the end";
    t.driver().wheel(160, 240, 36);
    EXPECT_DOUBLE_EQ(rowTop("Email Logs"), bottom);
    lib::AlertOptions alert;
    alert.msg = "over the list";
    lib::showAlert(alert);
    t.driver().wheel(160, 240, -36);
    EXPECT_DOUBLE_EQ(rowTop("Email Logs"), bottom) << "a dialog over the list takes the wheel";
    t.driver().key(13);
    t.driver().wheel(160, 240, -10000);
    EXPECT_DOUBLE_EQ(rowTop("Email Logs"), top);
}

/*
 * Gives a test a private set of folders, settings and a machine id, with the application and its
 * driver built on them when first asked for. The calls chain: driver() calls start(), which calls
 * create(), and create() hands over options as they stand at that moment, so a test changes
 * options before the first of these calls. stop() drops driver and application but keeps the
 * folders, which is how restart() finds the files of the earlier run. The log queries read the
 * shared logBuffer record, not state of one TestApp.
 */
#include "support/TestApp.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "modules/core/logBuffer.h"
#include "modules/data/brLib.h"

namespace test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindle-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    // With an error_code the filesystem calls report instead of throwing, as an exception leaving
    // a destructor would end the test process.
    std::error_code ec;
    // A test may have taken write permission away from a folder; give it back so the tree can go.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The walk covers what lies below the folder, so the folder itself gets its permission here.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

TestApp::TestApp(const std::string& host) {
    nlohmann::json build = {{"productionHost", kTestProductionHost},
                            {"host", host},
                            {"apiKey", kTestApiKey},
                            {"logPassword", kTestLogPassword},
                            {"supportMailbox", kTestMailbox}};
    const fs::path buildFile = m_dir.path() / "build-settings.json";
    std::ofstream(buildFile) << build.dump(2);

    fs::create_directories(docsPath());
    options.documents = docsPath();
    options.config = configPath();
    options.buildSettings = buildFile.string();
    options.platformName = "Linux";
    options.machineIdFile = m_dir.path() / "machine-id";
    std::ofstream(options.machineIdFile) << "0f0e0d0c0b0a09080706050403020100\n";
    options.mailSearchPath = "";
    options.mailSearchPathSet = true;
    options.manualClock = true;
    options.headless = true;
}

TestApp::~TestApp() {
    // The driver was built on the application, so it goes first.
    m_driver.reset();
    m_app.reset();
}

app::Driver& TestApp::driver() {
    if (!m_driver) m_driver = std::make_unique<app::Driver>(start());
    return *m_driver;
}

void TestApp::writeDoc(const std::string& name, const std::string& text) const {
    fs::create_directories((docsPath() / name).parent_path());
    std::ofstream(docsPath() / name, std::ios::binary) << text;
}

std::string TestApp::readDoc(const std::string& name) const {
    std::ifstream in(docsPath() / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TestApp::docExists(const std::string& name) const { return fs::exists(docsPath() / name); }

app::Application& TestApp::create() {
    if (!m_app) m_app = std::make_unique<app::Application>(options);
    return *m_app;
}

app::Application& TestApp::start() {
    auto& a = create();
    std::string error;
    if (!a.start(&error)) throw std::runtime_error("the app did not start: " + error);
    // Runs what the start-up left due on the loop, as the manual clock does not move by itself.
    a.loop().runDue();
    // A first start writes the product snapshot on a thread of its own once the main menu shows; the tests look at
    // the folder as it is once that write is over.
    brLib::waitForProductsSnapshot();
    return a;
}

app::Application& TestApp::restart() {
    stop();
    return start();
}

void TestApp::stop() {
    m_driver.reset();
    m_app.reset();
}

const std::vector<std::string>& TestApp::bufferedLines() { return logBuffer::record.PTDEBUGLOG; }

bool TestApp::logContains(const std::string& text) {
    for (const auto& line : logBuffer::record.PTDEBUGLOG)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

fs::path testdataDir() { return BRINDLE_TESTDATA_DIR; }

}  // namespace test

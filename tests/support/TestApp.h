#pragma once
// The real application for tests: its own temporary documents and config folders, build settings with known test
// values, the manual clock, and mail that always goes to the outbox.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/Driver.h"

namespace test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Values the tests look for: none of them may ever show up in the documents folder or the log.
inline const std::string kTestApiKey = "0123456789abcdef0123456789abcdef";
inline const long long kTestLogPassword = 86420975;
inline const std::string kTestMailbox = "support@brindle.test";
inline const std::string kTestProductionHost = "backoffice.brindle.test";

class TestApp {
public:
    // host: the back office the build talks to (the production host unless a test says otherwise).
    explicit TestApp(const std::string& host = kTestProductionHost);
    ~TestApp();

    std::filesystem::path docsPath() const { return m_dir.path() / "docs"; }
    std::filesystem::path configPath() const { return m_dir.path() / "config"; }
    const std::filesystem::path& root() const { return m_dir.path(); }

    void writeDoc(const std::string& name, const std::string& text) const;
    std::string readDoc(const std::string& name) const;
    bool docExists(const std::string& name) const;

    // Creates the application (without starting it), so a test can prepare files first.
    app::Application& create();
    // Creates it if need be and runs the start-up.
    app::Application& start();
    // Ends the running application and starts a new one on the same folders, as a device switched off and on.
    app::Application& restart();
    // Ends the running application (a later start() makes a new one).
    void stop();
    app::Application& application() { return *m_app; }
    // Drives the started application: taps, keys, time, what is on the screen.
    app::Driver& driver();

    // Every line printed since start-up that is still in the buffer.
    static const std::vector<std::string>& bufferedLines();
    static bool logContains(const std::string& text);

    app::AppOptions options;

private:
    TempDir m_dir;
    std::unique_ptr<app::Application> m_app;
    std::unique_ptr<app::Driver> m_driver;
};

std::filesystem::path testdataDir();

}  // namespace test

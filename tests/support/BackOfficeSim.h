/*
 * Starts a simulator process for a test and tells the test how to reach it. The constructor does
 * all the work in order: certificate, key files, command line, launch, then reading the port from
 * the program's output. Any step that reports failure leaves ok() false and skips the rest, so a
 * test checks ok() before using port() or host(). Everything the simulator is given or records,
 * apart from the data folder, lies in one temporary folder.
 */
#pragma once
// The back-office simulator for tests: the real binary on 127.0.0.1 over HTTPS, with a certificate made for it at
// test time, its recorded requests in a folder of its own.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/Program.h"
#include "support/TestApp.h"

namespace test {

class BackOfficeSim {
public:
    // data: the folder of reference documents it serves; faults: --fault RULEs; options: more of its options.
    BackOfficeSim(const fs::path& data, const std::string& apiKey, const std::string& tak,
                  const std::vector<std::string>& faults = {}, const std::vector<std::string>& options = {})
        : m_dir() {
        const fs::path key = m_dir.path() / "key.pem";
        m_cert = m_dir.path() / "cert.pem";
        // The address is also given as a subjectAltName because TLS clients match an IP address
        // against that entry. The certificate is self-signed, so the same file serves as the CA
        // file a client is given.
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key.string() + "' -out '" + m_cert.string() + "' >/dev/null 2>&1";
        m_ok = std::system(make.c_str()) == 0;
        if (!m_ok) return;
        // The keys go to the simulator in files of mode 0600, never on its command line.
        const fs::path apiKeyFile = m_dir.path() / "api-key", takFile = m_dir.path() / "tak";
        m_ok = writeSecret(apiKeyFile, apiKey) && writeSecret(takFile, tak);
        if (!m_ok) return;
        // Port 0 asks the system for a free port, so simulators running side by side do not
        // collide; the real number is read back below.
        std::vector<std::string> args{"--port",         "0",
                                      "--cert",         m_cert.string(),
                                      "--key",          key.string(),
                                      "--data",         data.string(),
                                      "--record",       record().string(),
                                      "--api-key-file", apiKeyFile.string(),
                                      "--tak-file",     takFile.string()};
        for (const auto& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        args.insert(args.end(), options.begin(), options.end());
        m_program = std::make_unique<Program>(args, m_dir.path(), BRINDLE_SIM_EXECUTABLE);
        m_ok = m_program->waitForOutput("listening on https://127.0.0.1:");
        if (!m_ok) return;
        const std::string out = slurp(m_program->out);
        const auto at = out.find("listening on https://127.0.0.1:");
        // 31 is the length of the searched text, so the number starts right after its last colon,
        // and stoi stops at the first character that is not a digit.
        m_port = std::stoi(out.substr(at + 31));
    }

    bool ok() const { return m_ok; }
    int port() const { return m_port; }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    const fs::path& caFile() const { return m_cert; }
    fs::path record() const { return m_dir.path() / "record"; }
    std::vector<fs::path> recorded() const {
        std::vector<fs::path> files;
        // With the error code, a record folder that cannot be opened gives an empty list instead
        // of an exception. Directory order is unspecified, hence the sort by path.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(record(), ec)) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

private:
    static bool writeSecret(const fs::path& file, const std::string& value) {
        {
            // The inner block closes the file before its mode is changed.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << value << '\n';
            if (!out) return false;
        }
        std::error_code ec;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
        return !ec;
    }

    // Declared first, so destroyed last: the folder object outlives m_program, whose key and
    // record files lie under it.
    TempDir m_dir;
    fs::path m_cert;
    std::unique_ptr<Program> m_program;
    bool m_ok = false;
    int m_port = 0;
};

}  // namespace test
